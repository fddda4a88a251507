// The video encoder: the arithmetic of a recording (bit rates, frame and block
// durations, the end of a recording, the doubling of the sound's rate, the picture's
// place in the frame, size rounding) and, with its thread, whole recordings of
// synthetic pictures read back with ffprobe: the restart rule, frames dropped
// instead of waited for, the file left by a stop and by a start that fails.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "display/DisplayCallbacks.h"
#include "display/MediaEncoder.h"

namespace {

using namespace std::chrono_literals;

TEST(MediaEncoderRules, BitRatesAndFrameDurationsPerRate)
{
    struct Case {
        int32_t width, height, fps, divisor;
        double quality;
        bool stereo;
        int32_t bitRate;
        int64_t frameDuration;
    };
    const Case cases[] = {
        {1280, 720, 50, 1, 1.0, false, 9216000, 200000},   // PAL
        {1280, 720, 60, 1, 1.0, false, 11059200, 166666},  // NTSC
        {1280, 720, 50, 2, 1.0, false, 4608000, 400000},   // every second frame
        {1280, 720, 50, 5, 1.0, false, 1843200, 1000000},  // the default interval
        {1280, 720, 50, 1, 1.0, true, 13824000, 200000},   // stereo: 1.5 times
        {1920, 1080, 50, 1, 0.5, false, 10368000, 200000},
        {640, 360, 60, 3, 1.0, false, 921600, 500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " fps " << c.fps << " / " << c.divisor);
        EXPECT_EQ(MediaEncoder::BitRate(c.width, c.height, c.fps, c.divisor, c.quality, c.stereo), c.bitRate);
        EXPECT_EQ(MediaEncoder::FrameDuration(c.fps, c.divisor), c.frameDuration);
    }
}

TEST(MediaEncoderRules, TheRateDivisorTakesEveryNthFrameLayerPicturesCountTwice)
{
    const struct {
        double rate;
        int32_t divisor;
        bool layers;
        const char* taken;  // of ten frames
    } cases[] = {
        {50, 1, false, "1111111111"}, {50, 2, false, "0101010101"}, {60, 5, false, "0000100001"},
        {50, 2, true, "1111111111"},  {50, 4, true, "0101010101"},  {50, 0, false, "1111111111"},
    };
    for (const auto& c : cases) {
        FramePacer pacer;
        pacer.Reset(c.rate, c.divisor);
        std::string taken;
        for (int i = 0; i < 10; ++i)
            taken += pacer.Take(c.layers) ? '1' : '0';
        EXPECT_EQ(taken, c.taken) << c.rate << " / " << c.divisor << (c.layers ? " layers" : "");
    }
}

TEST(MediaEncoderRules, BlocksLastByTheirFramesAt22050Hz)
{
    EXPECT_EQ(MediaEncoder::BlockDuration(8820), 1000000);  // 2205 frames: 100 ms
    EXPECT_EQ(MediaEncoder::BlockDuration(1000), 113378);   // the silence of a paused pass
    EXPECT_EQ(MediaEncoder::BlockDuration(0), 0);
}

TEST(MediaEncoderRules, TheMaximumEndsAfterItsWholeSecondsArePassed)
{
    const int64_t second = MediaEncoder::TimeUnits;
    EXPECT_FALSE(MediaEncoder::MaximumReached(60.0, 60 * second));
    EXPECT_FALSE(MediaEncoder::MaximumReached(60.0, 61 * second - 1));
    EXPECT_TRUE(MediaEncoder::MaximumReached(60.0, 61 * second));
    // Below one second there is no limit.
    EXPECT_FALSE(MediaEncoder::MaximumReached(0.5, 3600 * second));
    EXPECT_FALSE(MediaEncoder::MaximumReached(0.0, 3600 * second));
    EXPECT_TRUE(MediaEncoder::MaximumReached(1.0, 2 * second));
}

TEST(MediaEncoderRules, UpsamplingPutsTruncatedMidpointsBetweenFrames)
{
    const int16_t block[] = {100, 200, 300, 400};
    int16_t previous[2] = {0, 0};
    int16_t out[8] = {};
    MediaEncoder::Upsample(block, 2, out, previous);
    EXPECT_EQ(std::vector<int16_t>(out, out + 8), (std::vector<int16_t>{50, 100, 100, 200, 200, 300, 300, 400}));
    EXPECT_EQ(previous[0], 300);
    EXPECT_EQ(previous[1], 400);

    // Each half is truncated before the sum: (1, 1) after (1, 1) has the midpoint 0,
    // and negative halves go toward zero.
    const int16_t ones[] = {1, 1, -3, 32767};
    int16_t last[2] = {1, 1};
    MediaEncoder::Upsample(ones, 2, out, last);
    EXPECT_EQ(std::vector<int16_t>(out, out + 8), (std::vector<int16_t>{0, 0, 1, 1, -1, 16383, -3, 32767}));
}

TEST(MediaEncoderRules, SizesRoundDownToFourAndTwo)
{
    EXPECT_EQ(MediaEncoder::RoundWidth(1283), 1280);
    EXPECT_EQ(MediaEncoder::RoundWidth(1280), 1280);
    EXPECT_EQ(MediaEncoder::RoundWidth(1279), 1276);
    EXPECT_EQ(MediaEncoder::RoundHeight(721), 720);
    EXPECT_EQ(MediaEncoder::RoundHeight(720), 720);
}

TEST(MediaEncoderRules, MonoIsCentredAt79PercentWidthStereoViewsAt72PercentHeight)
{
    const auto mono = MediaEncoder::Layout(1280, 1024, 1280, 720, false);
    ASSERT_EQ(mono.size(), 1u);
    EXPECT_EQ(mono[0].srcWidth, 1280);
    EXPECT_EQ(mono[0].srcHeight, 1024);
    EXPECT_EQ(mono[0].dstWidth, 1010);  // 79 % of 1280, even
    EXPECT_EQ(mono[0].dstX, 134);
    EXPECT_EQ(mono[0].dstY, 0);
    EXPECT_EQ(mono[0].dstHeight, 720);

    const auto stereo = MediaEncoder::Layout(1280, 1024, 1280, 720, true);
    ASSERT_EQ(stereo.size(), 2u);
    // Left half of the back buffer into the left half of the frame, right into right.
    EXPECT_EQ(stereo[0].srcX, 0);
    EXPECT_EQ(stereo[0].srcWidth, 640);
    EXPECT_EQ(stereo[1].srcX, 640);
    EXPECT_EQ(stereo[1].srcWidth, 640);
    EXPECT_EQ(stereo[0].dstX, 0);
    EXPECT_EQ(stereo[1].dstX, 640);
    for (const auto& view : stereo) {
        EXPECT_EQ(view.dstWidth, 640);
        EXPECT_EQ(view.dstHeight, 518);  // 72 % of 720, even
        EXPECT_EQ(view.dstY, 100);       // centred
    }
    EXPECT_TRUE(MediaEncoder::Layout(0, 1024, 1280, 720, false).empty());
}

TEST(MediaEncoderRules, FileNameCarriesDateAndTime)
{
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 4;
    local.tm_hour = 7;
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    EXPECT_EQ(MediaEncoder::FileName("/videos", "clip", when), "/videos/clip-20261204-070509.mp4");
}

// ---------------------------------------------------------------- with the thread

class Recorder final : public IRecorderCallback {
public:
    void OnRecordingStarted() override { ++started; }
    void OnRecordingStopped(int32_t) override { ++stopped; }
    void OnRecordingFailed(int32_t result) override
    {
        ++failed;
        lastFailure = result;
    }
    std::atomic<int32_t> started{0}, stopped{0}, failed{0}, lastFailure{0};
};

std::string probe(const std::filesystem::path& file, const std::string& entries)
{
    const std::string command = "ffprobe -v error " + entries + " -of default=nw=1:nk=1 '" + file.string() + "'";
    std::string output = zarn::test::CommandOutput(command);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}

class MediaEncoderThreadTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = zarn::test::scratchDir() / "videos"; std::filesystem::create_directories(folder_); }

    // A grey (or `level`) picture with the renderer's bottom-up rows, and one block of
    // sound per picture (the sound clock paces the pictures).
    bool feed(MediaEncoder& encoder, int32_t frames, uint8_t level = 128)
    {
        std::vector<int16_t> block(4410, 1000);
        for (int32_t i = 1; i <= frames; ++i) {
            encoder.OnAudio(block.data(), 8820);
            if (!zarn::test::WaitUntil([&] { return encoder.GetAudioTime() >= i * MediaEncoder::BlockDuration(8820); },
                                       300s))
                return false;
            EXPECT_LE(encoder.GetVideoTime(), encoder.GetAudioTime());
            encoder.HandOffFrame([level](EncoderVideoBuffer& buffer) {
                std::fill(buffer.Pixels(), buffer.Pixels() + buffer.Width() * buffer.Height() * 4, level);
                return true;
            });
            if (!zarn::test::WaitUntil([&] { return encoder.GetEncodedFrames() >= static_cast<uint64_t>(i); }, 300s))
                return false;
        }
        return true;
    }

    size_t filesInFolder() const
    {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_))
            ++count;
        return count;
    }

    std::filesystem::path folder_;
};

TEST_F(MediaEncoderThreadTest, ARecordingStopsIntoAFinishedFileOfTheTargetSize)
{
    Recorder recorder;
    MediaEncoder encoder(&recorder);
    ASSERT_TRUE(encoder.Start(false, 643, 483, 50, 5, folder_.string(), "clip", 60.0, 643, 361, 1.0));
    EXPECT_EQ(recorder.started, 1);
    EXPECT_TRUE(encoder.IsRunning());
    const MediaEncoder::Format format = encoder.GetFormat();
    EXPECT_EQ(format.sourceWidth, 640);
    EXPECT_EQ(format.targetWidth, 640);
    EXPECT_EQ(format.targetHeight, 360);
    EXPECT_EQ(format.bitRate, 460800);
    // Same rounded size and stereo flag: no restart.
    EXPECT_TRUE(encoder.Start(false, 640, 482, 50, 5, folder_.string(), "other", 60.0, 640, 360, 1.0));
    EXPECT_EQ(recorder.started, 1);

    ASSERT_TRUE(feed(encoder, 20));
    EXPECT_EQ(encoder.GetDroppedFrames(), 0u);
    encoder.Stop();
    EXPECT_FALSE(encoder.IsRunning());
    EXPECT_EQ(recorder.stopped, 1);
    EXPECT_EQ(recorder.failed, 0);

    const std::filesystem::path file = encoder.GetLastFile();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(clip-\d{8}-\d{6}\.mp4)")));
    EXPECT_EQ(filesInFolder(), 1u);
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffprobe is needed to read the file back";
    EXPECT_EQ(probe(file, "-select_streams v:0 -show_entries stream=codec_name,profile,width,height"),
              "h264\nMain\n640\n360");
    EXPECT_EQ(probe(file, "-select_streams a:0 -show_entries stream=codec_name,sample_rate,channels"),
              "aac\n44100\n2");
    // Ten pictures per second (interval 5 at 50 Hz), each after 100 ms of sound.
    EXPECT_EQ(probe(file, "-select_streams v:0 -show_entries stream=r_frame_rate"), "10/1");
}

TEST_F(MediaEncoderThreadTest, APictureFarBehindTheSoundIsStampedOneSoundBlockBeforeIt)
{
    Recorder recorder;
    MediaEncoder encoder(&recorder);
    // Interval 5 at 50 Hz: 100 ms per picture, as long as one block of sound.
    ASSERT_TRUE(encoder.Start(false, 64, 64, 50, 5, folder_.string(), "late", 60.0, 64, 64, 1.0));
    const int64_t block = MediaEncoder::BlockDuration(8820);
    const int64_t picture = MediaEncoder::FrameDuration(50, 5);
    ASSERT_EQ(block, picture);
    // Ten blocks of sound before the window draws its first picture (a slow renderer).
    std::vector<int16_t> sound(4410, 0);
    for (int32_t i = 1; i <= 10; ++i) {
        encoder.OnAudio(sound.data(), 8820);
        ASSERT_TRUE(zarn::test::WaitUntil([&] { return encoder.GetAudioTime() == i * block; }, 300s));
    }
    const auto draw = [&](uint64_t frames) {
        encoder.HandOffFrame([](EncoderVideoBuffer&) { return true; });
        return zarn::test::WaitUntil([&] { return encoder.GetEncodedFrames() == frames; }, 300s);
    };
    // The picture is stamped at 0.9 s, not at 0, and the next one follows it; a picture
    // already within the block keeps its own time.
    ASSERT_TRUE(draw(1));
    EXPECT_EQ(encoder.GetVideoTime() - picture, 9 * block);
    ASSERT_TRUE(draw(2));
    EXPECT_EQ(encoder.GetVideoTime() - picture, 10 * block);
    encoder.Stop();
    EXPECT_EQ(recorder.failed, 0);
}

// The picture's area of the file is the picture only: the black beside it stays black
// down to the picture's edge (the scaler's wide writes once left a grey line there).
TEST_F(MediaEncoderThreadTest, TheFramesEdgesBesideThePictureStayBlack)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is needed to read the file back";
    struct Case {
        int32_t width, height;
    };
    for (const Case& c : {Case{1280, 720}, Case{640, 360}}) {
        SCOPED_TRACE(c.width);
        Recorder recorder;
        MediaEncoder encoder(&recorder);
        ASSERT_TRUE(encoder.Start(false, c.width, c.height, 50, 5, folder_.string(), "edge", 60.0, c.width,
                                  c.height, 1.0));
        ASSERT_TRUE(feed(encoder, 3, 255));
        encoder.Stop();
        const std::filesystem::path raw = folder_ / "frame.gray";
        const std::string command = "ffmpeg -v error -y -i '" + encoder.GetLastFile() +
                                    "' -frames:v 1 -f rawvideo -pix_fmt gray '" + raw.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(raw, std::ios::binary);
        const std::vector<uint8_t> luma((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(luma.size(), static_cast<size_t>(c.width) * c.height);
        const auto placed = MediaEncoder::Layout(c.width, c.height, c.width, c.height, false);
        ASSERT_EQ(placed.size(), 1u);
        const int32_t left = placed[0].dstX, right = placed[0].dstX + placed[0].dstWidth;  // one past
        int32_t grey = 0;
        for (int32_t y = 0; y < c.height; ++y) {
            const uint8_t* row = luma.data() + static_cast<size_t>(y) * c.width;
            EXPECT_GT(row[right - 3], 200) << "inside the picture, row " << y;
            EXPECT_GT(row[left + 2], 200) << "inside the picture, row " << y;
            for (int32_t x = right + 2; x < std::min(c.width, right + 24); ++x)
                grey += row[x] > 40;
            for (int32_t x = std::max(0, left - 24); x < left - 2; ++x)
                grey += row[x] > 40;
        }
        EXPECT_EQ(grey, 0) << "bright pixels beside the picture";
    }
}

TEST_F(MediaEncoderThreadTest, AnotherSizeRestartsTheRecording)
{
    Recorder recorder;
    MediaEncoder encoder(&recorder);
    ASSERT_TRUE(encoder.Start(false, 640, 480, 50, 5, folder_.string(), "a", 60.0, 640, 360, 1.0));
    ASSERT_TRUE(encoder.Start(true, 640, 480, 50, 5, folder_.string(), "b", 60.0, 640, 360, 1.0));
    EXPECT_EQ(recorder.started, 2);
    EXPECT_EQ(recorder.stopped, 1);
    EXPECT_TRUE(encoder.GetFormat().stereo);
    encoder.Stop();
    EXPECT_EQ(recorder.stopped, 2);
}

TEST_F(MediaEncoderThreadTest, TheMaximumTimeEndsTheRecordingByItself)
{
    Recorder recorder;
    MediaEncoder encoder(&recorder);
    // Interval 50 at 50 Hz: one picture per second; the recording ends with the
    // picture that brings the video to 2 whole seconds.
    ASSERT_TRUE(encoder.Start(false, 320, 200, 50, 50, folder_.string(), "short", 1.0, 320, 200, 1.0));
    std::vector<int16_t> second(44100, 0);  // 1 s at 22050 Hz stereo
    for (int32_t i = 0; i < 5 && encoder.IsRunning(); ++i) {
        encoder.OnAudio(second.data(), static_cast<uint32_t>(second.size() * 2));
        zarn::test::WaitUntil([&] { return encoder.GetVideoTime() <= encoder.GetAudioTime() || !encoder.IsRunning(); },
                              300s);
        encoder.HandOffFrame([](EncoderVideoBuffer&) { return true; });
        zarn::test::WaitUntil([&] { return encoder.GetEncodedFrames() > static_cast<uint64_t>(i) || !encoder.IsRunning(); },
                              300s);
    }
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return !encoder.IsRunning(); }, 300s));
    EXPECT_EQ(encoder.GetEncodedFrames(), 2u);
    EXPECT_EQ(recorder.stopped, 1);
    EXPECT_TRUE(std::filesystem::exists(encoder.GetLastFile()));
}

TEST_F(MediaEncoderThreadTest, ABusyEncoderDropsFramesInsteadOfWaiting)
{
    Recorder recorder;
    MediaEncoder encoder(&recorder);
    // A large picture keeps the encoder busy for a while with each one, while a
    // hand-off that copies nothing takes microseconds.
    ASSERT_TRUE(encoder.Start(false, 1920, 1080, 50, 1, folder_.string(), "busy", 60.0, 1280, 720, 1.0));
    std::atomic<int32_t> copies{0};
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < 50; ++i)
        encoder.HandOffFrame([&](EncoderVideoBuffer&) {
            ++copies;
            return true;
        });
    // Without sound nothing waits: the hand-offs returned at once, and the frames the
    // encoder had no buffer for were counted.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(static_cast<uint64_t>(copies.load()) + encoder.GetDroppedFrames(), 50u);
    EXPECT_GT(encoder.GetDroppedFrames(), 0u);
    encoder.Stop();
}

TEST_F(MediaEncoderThreadTest, AFileThatCannotBeMadeFailsTheStartAndLeavesNothing)
{
    Recorder recorder;
    MediaEncoder encoder(&recorder);
    const auto missing = folder_ / "missing";
    EXPECT_FALSE(encoder.Start(false, 640, 480, 50, 5, missing.string(), "clip", 60.0, 640, 360, 1.0));
    EXPECT_FALSE(encoder.IsRunning());
    EXPECT_EQ(recorder.started, 0);
    EXPECT_EQ(recorder.failed, 1);
    EXPECT_FALSE(std::filesystem::exists(missing));
    // Producers are refused.
    EXPECT_EQ(encoder.GetFreeAudioBuffer(), nullptr);
    EXPECT_FALSE(encoder.HandOffFrame([](EncoderVideoBuffer&) { return true; }));
    // No picture to record is a failure too.
    EXPECT_FALSE(encoder.Start(false, 640, 480, 50, 5, folder_.string(), "clip", 60.0, 0, 0, 1.0));
    EXPECT_EQ(recorder.failed, 2);
    EXPECT_EQ(filesInFolder(), 0u);
}

TEST_F(MediaEncoderThreadTest, SoundSlotsAreTakenRoundRobinAndDroppedWhenAllAreBusy)
{
    Recorder recorder;
    MediaEncoder encoder(&recorder);
    EXPECT_EQ(encoder.GetFreeAudioBuffer(), nullptr);  // not encoding
    ASSERT_TRUE(encoder.Start(false, 64, 64, 50, 1, folder_.string(), "slots", 60.0, 64, 64, 1.0));
    std::vector<EncoderAudioBuffer*> taken;
    for (int32_t i = 0; i < MediaEncoder::BufferCount; ++i)
        taken.push_back(encoder.GetFreeAudioBuffer());
    for (EncoderAudioBuffer* slot : taken)
        ASSERT_NE(slot, nullptr);
    EXPECT_EQ(encoder.GetFreeAudioBuffer(), nullptr);
    const std::vector<int16_t> block(4, 0);
    encoder.OnAudio(block.data(), 8);
    EXPECT_EQ(encoder.GetDroppedAudioBlocks(), 1u);
    for (EncoderAudioBuffer* slot : taken) {
        EXPECT_EQ(slot->SetSamples(block.data(), 8), 0);
        encoder.QueueAudioBuffer(slot);
    }
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return encoder.GetAudioTime() == 4 * MediaEncoder::BlockDuration(8); }, 300s));
    EXPECT_NE(encoder.GetFreeAudioBuffer(), nullptr);
    encoder.Stop();
}

}  // namespace
