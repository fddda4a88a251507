// The video encoder: the arithmetic of a recording (bit rates, frame and block
// durations, the pictures a window's pass hands over, the end of a recording, the
// doubling of the sound's rate, the picture's place in the frame, size rounding) and,
// with its thread, whole recordings of synthetic pictures and sound read back with
// ffprobe and ffmpeg: the restart rule, frames dropped instead of waited for, sound
// kept in order for an encoder that is behind, the file left by a stop and by a start
// that fails.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "display/DisplayCallbacks.h"
#include "display/FilmPictures.h"
#include "display/MediaEncoder.h"
#include "hostio/AudioPlayerDX.h"
#include "hostio/FakeAudioEngine.h"
#include "machine/ComputerTestSupport.h"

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
    // Pictures due after each of ten calls, each bringing `frames` emulated frames (a
    // layer picture stands for two; a window that skipped pictures brings several).
    const struct {
        double rate;
        int32_t divisor;
        uint64_t frames;
        const char* taken;
    } cases[] = {
        {50, 1, 1, "1111111111"}, {50, 2, 1, "0101010101"}, {60, 5, 1, "0000100001"},
        {50, 2, 2, "1111111111"}, {50, 4, 2, "0101010101"}, {50, 0, 1, "1111111111"},
        {50, 1, 3, "3333333333"}, {50, 5, 7, "1121211212"}, {50, 5, 0, "0000000000"},
    };
    for (const auto& c : cases) {
        FramePacer pacer;
        pacer.Reset(c.rate, c.divisor);
        std::string taken;
        for (int i = 0; i < 10; ++i)
            taken += static_cast<char>('0' + pacer.Take(c.frames));
        EXPECT_EQ(taken, c.taken) << c.rate << " / " << c.divisor << ", " << c.frames << " frames a call";
    }
}

// One pass of the window: the pictures due since the last (layer pictures standing
// for two frames), of which those that start within the sound written go now and the
// rest wait, as do those of a hand-off the encoder refused. Times in pictures of 20 ms.
TEST(MediaEncoderRules, AWindowsPassHandsOverThePicturesDueThatTheSoundHasRoomFor)
{
    const int64_t picture = MediaEncoder::FrameDuration(50, 1);
    const struct {
        const char* name;
        uint64_t screen, layer;
        bool paused;
        int32_t interval;
        int64_t waiting, handed, video, audio;
        bool encoding, taken;
        int64_t pictures, waitingAfter, handedAfter;
    } rows[] = {
        // name                                   scr lay pause int wait hand vid aud    enc   taken  pic wait hand
        {"a screen frame, sound to spare",          1, 0, false, 1, 0,   0,   0,  10,   true, true,  1,  0,   1},
        {"a layer picture stands for two frames",   0, 3, false, 1, 0,   0,   0,  10,   true, true,  6,  0,   6},
        {"screen and layer frames together",        2, 1, false, 1, 0,   0,   0,  10,   true, true,  4,  0,   4},
        {"every fifth frame",                       7, 0, false, 5, 0,   0,   0,  10,   true, true,  1,  0,   1},
        {"a picture may start at the sound's end",  5, 0, false, 1, 0,   0,   0,  2,    true, true,  3,  2,   3},
        {"pictures level with the sound: one more", 4, 0, false, 1, 0,   2,   2,  2,    true, true,  1,  3,   3},
        {"pictures ahead of the sound wait",        4, 0, false, 1, 0,   3,   3,  2,    true, true,  0,  4,   3},
        {"handed but not written count",            5, 0, false, 1, 0,   10,  4,  10,   true, true,  1,  4,   11},
        {"the waiting go first",                    1, 0, false, 1, 3,   0,   0,  10,   true, true,  4,  0,   4},
        {"a refused hand-off waits for the next",   3, 0, false, 1, 1,   2,   2,  10,   true, false, 4,  4,   2},
        {"no encoding: all wait",                   2, 0, false, 1, 0,   0,   0,  10,   false, true, 0,  2,   0},
        {"a paused pass stands for a frame",        0, 0, true,  1, 0,   0,   0,  10,   true, true,  1,  0,   1},
        {"paused with frames counts them",          2, 0, true,  1, 0,   0,   0,  10,   true, true,  2,  0,   2},
        {"at most 500 at once, the rest a gap",     700, 0, false, 1, 0, 0,   0,  1000, true, true,  500, 0, 500},
        {"500 waiting and one more",                1, 0, false, 1, 500, 0,   0,  1000, true, true,  500, 0, 500},
        {"nothing due",                             0, 0, false, 1, 0,   5,   5,  10,   true, true,  0,  0,   5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FilmPictures::Pass pass;
        pass.screenFrames = r.screen;
        pass.layerFrames = r.layer;
        pass.paused = r.paused;
        pass.encoding = r.encoding;
        pass.videoTime = r.video * picture;
        pass.audioTime = r.audio * picture;
        pass.frameDuration = picture;
        FramePacer pacer;
        pacer.Reset(50, r.interval);
        const FilmPictures::Count before{r.waiting, r.handed};
        const FilmPictures::Plan plan = FilmPictures::PlanHandOff(before, pacer.Take(FilmPictures::Frames(pass)), pass);
        EXPECT_EQ(plan.pictures, r.pictures);
        FilmPictures::Count after{plan.waiting, before.handed};
        if (plan.pictures > 0)
            after = FilmPictures::AfterHandOff(after, plan.pictures, r.taken);
        EXPECT_EQ(after.waiting, r.waitingAfter);
        EXPECT_EQ(after.handed, r.handedAfter);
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

// The window's picture keeps its proportions in the 1280 x 720 film, with black bars
// where the shapes differ (a fixed 1010 x 720 box once stretched every window).
TEST(MediaEncoderRules, ThePictureKeepsTheWindowsProportionsInTheFrame)
{
    struct Case {
        int32_t width, height;               // the window's back buffer
        int32_t dstX, dstY, dstW, dstH;      // its place in the frame
    };
    const Case cases[] = {
        {1280, 1024, 190, 0, 900, 720},  // 5:4, bars left and right
        {1280, 720, 0, 0, 1280, 720},    // the film's own shape fills it
        {1000, 1000, 280, 0, 720, 720},  // square
        {1920, 800, 0, 94, 1280, 532},   // wider than the film, bars above and below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const auto mono = MediaEncoder::Layout(c.width, c.height, 1280, 720, false);
        ASSERT_EQ(mono.size(), 1u);
        EXPECT_EQ(mono[0].srcX, 0);
        EXPECT_EQ(mono[0].srcWidth, c.width);
        EXPECT_EQ(mono[0].srcHeight, c.height);
        EXPECT_EQ(mono[0].dstX, c.dstX);
        EXPECT_EQ(mono[0].dstY, c.dstY);
        EXPECT_EQ(mono[0].dstWidth, c.dstW);
        EXPECT_EQ(mono[0].dstHeight, c.dstH);
        const double window = static_cast<double>(c.width) / c.height;
        EXPECT_NEAR(static_cast<double>(mono[0].dstWidth) / mono[0].dstHeight, window, window * 0.005);
    }

    // Stereo: each eye, half the back buffer, fitted into its half of the frame.
    const auto stereo = MediaEncoder::Layout(1280, 1024, 1280, 720, true);
    ASSERT_EQ(stereo.size(), 2u);
    EXPECT_EQ(stereo[0].srcX, 0);
    EXPECT_EQ(stereo[0].srcWidth, 640);
    EXPECT_EQ(stereo[1].srcX, 640);
    EXPECT_EQ(stereo[1].srcWidth, 640);
    EXPECT_EQ(stereo[0].dstX, 94);
    EXPECT_EQ(stereo[1].dstX, 640 + 94);
    for (const auto& view : stereo) {
        EXPECT_EQ(view.dstWidth, 450);
        EXPECT_EQ(view.dstHeight, 720);
        EXPECT_EQ(view.dstY, 0);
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
    void OnRecordingFailed(int32_t result, const std::string& why) override
    {
        ++failed;
        lastFailure = result;
        std::lock_guard<std::mutex> lock(reasonLock);
        reason = why;
    }
    std::string Reason()
    {
        std::lock_guard<std::mutex> lock(reasonLock);
        return reason;
    }
    std::mutex reasonLock;
    std::string reason;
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

    // Until the encoder has written what it was handed, however much of it reached the
    // film: a count that falls short fails the check after it at once.
    static bool written(MediaEncoder& encoder)
    {
        return zarn::test::WaitUntil([&] { return !encoder.HasPendingWork(); }, 300s);
    }

    // A grey (or `level`) picture with the renderer's bottom-up rows, and one block of
    // sound per picture (the sound clock paces the pictures).
    bool feed(MediaEncoder& encoder, int32_t frames, uint8_t level = 128)
    {
        std::vector<int16_t> block(4410, 1000);
        for (int32_t i = 1; i <= frames; ++i) {
            encoder.OnAudio(block.data(), 8820);
            if (!written(encoder))
                return false;
            EXPECT_EQ(encoder.GetAudioTime(), i * MediaEncoder::BlockDuration(8820));
            EXPECT_LE(encoder.GetVideoTime(), encoder.GetAudioTime());
            encoder.HandOffFrame([level](EncoderVideoBuffer& buffer) {
                std::fill(buffer.Pixels(), buffer.Pixels() + buffer.Width() * buffer.Height() * 4, level);
                return true;
            });
            if (!written(encoder))
                return false;
            EXPECT_EQ(encoder.GetEncodedFrames(), static_cast<uint64_t>(i));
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

// A window that shows a picture only after a second of sound (a slow renderer) hands
// it over standing for every picture due meanwhile: the film keeps the machine's time
// with the picture shown before, and the new picture comes last. (A late picture once
// jumped ahead to the sound's time, leaving the film short of pictures.)
TEST_F(MediaEncoderThreadTest, APictureFarBehindTheSoundRepeatsThePictureBeforeForTheFramesBetween)
{
    Recorder recorder;
    MediaEncoder encoder(&recorder);
    // Interval 5 at 50 Hz: 100 ms per picture, as long as one block of sound.
    ASSERT_TRUE(encoder.Start(false, 64, 64, 50, 5, folder_.string(), "late", 60.0, 64, 64, 1.0));
    const int64_t block = MediaEncoder::BlockDuration(8820);
    const int64_t picture = MediaEncoder::FrameDuration(50, 5);
    ASSERT_EQ(block, picture);
    std::vector<int16_t> sound(4410, 0);
    for (int32_t i = 1; i <= 10; ++i) {
        encoder.OnAudio(sound.data(), 8820);
        ASSERT_TRUE(written(encoder));
        ASSERT_EQ(encoder.GetAudioTime(), i * block);
    }
    const auto draw = [&](uint8_t level, int32_t pictures, uint64_t frames) {
        encoder.HandOffFrame(
            [level](EncoderVideoBuffer& buffer) {
                std::fill(buffer.Pixels(), buffer.Pixels() + buffer.Width() * buffer.Height() * 4, level);
                return true;
            },
            pictures);
        const bool done = written(encoder);
        EXPECT_EQ(encoder.GetEncodedFrames(), frames);
        return done;
    };
    ASSERT_TRUE(draw(40, 1, 1));
    EXPECT_EQ(encoder.GetVideoTime(), picture);
    ASSERT_TRUE(draw(220, 9, 10));
    EXPECT_EQ(encoder.GetVideoTime(), 10 * picture);
    encoder.Stop();
    EXPECT_EQ(recorder.failed, 0);
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is needed to read the file back";
    const auto grey = folder_ / "late.grey";
    zarn::test::CommandOutput("ffmpeg -v error -y -i '" + encoder.GetLastFile() +
                              "' -f rawvideo -pix_fmt gray '" + grey.string() + "'");
    std::ifstream in(grey, std::ios::binary);
    const std::vector<uint8_t> frames((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(frames.size(), 10u * 64 * 64);
    std::string levels;
    for (size_t frame = 0; frame < 10; ++frame)
        levels += frames[frame * 64 * 64 + 32 * 64 + 32] < 128 ? 'd' : 'L';
    EXPECT_EQ(levels, "dddddddddL");
}

// The picture's area of the file is the picture only: the black beside it stays black
// down to the picture's edge (the scaler's wide writes once left a grey line there).
TEST_F(MediaEncoderThreadTest, TheFramesEdgesBesideThePictureStayBlack)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is needed to read the file back";
    // A 5:4 window in a 16:9 film: black bars left and right.
    struct Case {
        int32_t width, height;
    };
    for (const Case& c : {Case{1280, 720}, Case{640, 360}}) {
        SCOPED_TRACE(c.width);
        Recorder recorder;
        MediaEncoder encoder(&recorder);
        const int32_t sourceWidth = c.height * 5 / 4, sourceHeight = c.height;
        ASSERT_TRUE(encoder.Start(false, sourceWidth, sourceHeight, 50, 5, folder_.string(), "edge", 60.0, c.width,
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
        const auto placed = MediaEncoder::Layout(sourceWidth, sourceHeight, c.width, c.height, false);
        ASSERT_EQ(placed.size(), 1u);
        ASSERT_GT(placed[0].dstX, 24) << "bars beside the picture";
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
    ASSERT_TRUE(feed(encoder, 1));
    ASSERT_TRUE(encoder.Start(true, 640, 480, 50, 5, folder_.string(), "b", 60.0, 640, 360, 1.0));
    EXPECT_EQ(recorder.started, 2);
    EXPECT_EQ(recorder.stopped, 1);
    EXPECT_TRUE(encoder.GetFormat().stereo);
    ASSERT_TRUE(feed(encoder, 1));
    encoder.Stop();
    EXPECT_EQ(recorder.stopped, 2);
    EXPECT_EQ(recorder.failed, 0);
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
        ASSERT_TRUE(written(encoder));
        encoder.HandOffFrame([](EncoderVideoBuffer&) { return true; });
        ASSERT_TRUE(written(encoder));
    }
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return !encoder.IsRunning(); }, 300s));
    EXPECT_EQ(encoder.GetEncodedFrames(), 2u);
    EXPECT_EQ(recorder.stopped, 1);
    EXPECT_TRUE(std::filesystem::exists(encoder.GetLastFile()));
}

// Without a sound device the player still hands the SID's samples over, made at the
// emulation's pace: they time the pictures. The machine is clocked here frame by
// frame, and a picture handed over as the renderer does (every fifth frame, while the
// video is not ahead of the sound), so that the count does not depend on the host's
// speed. A 2-second recording ends by itself with the picture that brings it to 3
// whole seconds: 30 pictures at 10 a second, with the sound under them. (Without the
// samples it held one picture and never ended.)
TEST_F(MediaEncoderThreadTest, WithoutASoundDeviceTheEmulationsSamplesTimeARecordingThatEndsOnTime)
{
    struct CountedCapture final : IAudioCapture {
        explicit CountedCapture(MediaEncoder& target) : encoder(target) {}
        void OnAudio(const int16_t* samples, uint32_t byteCount) override
        {
            ++blocks;
            encoder.OnAudio(samples, byteCount);
        }
        MediaEncoder& encoder;
        std::atomic<int64_t> blocks{0};
    };
    auto c64 = zarn::test::makeComputer(folder_.parent_path());
    auto engine = std::make_unique<zarn::test::FakeAudioEngine>();
    engine->createResult = zarn::platform::AudioFailed;  // no sound device
    ZARNRuntime::AudioPlayerDX player(c64.get(), std::move(engine));
    ASSERT_FALSE(player.Open());
    Recorder recorder;
    MediaEncoder encoder(&recorder);
    CountedCapture capture(encoder);
    player.SetCapture(&capture);
    ASSERT_TRUE(encoder.Start(false, 320, 256, 50, 5, folder_.string(), "silent", 2.0, 320, 256, 1.0));

    constexpr uint64_t PalFrameCycles = 312 * 63;
    const int64_t block = MediaEncoder::BlockDuration(8820);
    FramePacer pacer;
    pacer.Reset(50, 5);
    SID6581& sid = *c64->getSID();
    uint64_t cycle = 1;
    uint64_t handed = 0;
    // At most 10 s of emulation: the recording needs 3.
    for (int32_t frame = 0; frame < 500 && encoder.IsRunning(); ++frame) {
        for (uint64_t i = 0; i < PalFrameCycles; ++i)
            sid.clock(cycle++);
        // A recording that has reached its length takes no more sound.
        ASSERT_TRUE(written(encoder));
        ASSERT_TRUE(encoder.GetAudioTime() == capture.blocks * block || !encoder.IsEncoding())
            << encoder.GetAudioTime() << " for " << capture.blocks << " blocks";
        if (pacer.Take(1) == 0 || encoder.GetVideoTime() > encoder.GetAudioTime())
            continue;
        if (!encoder.HandOffFrame([](EncoderVideoBuffer& buffer) {
                std::fill(buffer.Pixels(), buffer.Pixels() + buffer.Width() * buffer.Height() * 4, 200);
                return true;
            }))
            break;  // the recording has just ended
        ++handed;
        ASSERT_TRUE(written(encoder));
        ASSERT_TRUE(encoder.GetEncodedFrames() == handed || !encoder.IsEncoding()) << encoder.GetEncodedFrames();
    }
    // Its pictures have reached 3 s: the thread finishes the file and ends.
    ASSERT_GE(encoder.GetVideoTime(), 3 * MediaEncoder::TimeUnits)
        << "after 10 s of emulation; sound " << encoder.GetAudioTime();
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return !encoder.IsRunning(); }, 300s));
    player.SetCapture(nullptr);
    EXPECT_EQ(encoder.GetEncodedFrames(), 30u);
    EXPECT_EQ(encoder.GetVideoTime(), 3 * MediaEncoder::TimeUnits);
    EXPECT_EQ(encoder.GetDroppedAudioBlocks(), 0u);
    EXPECT_EQ(recorder.stopped, 1);
    EXPECT_EQ(recorder.failed, 0) << recorder.Reason();
    const std::filesystem::path file = encoder.GetLastFile();
    ASSERT_TRUE(std::filesystem::exists(file));
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffprobe is needed to read the file back";
    EXPECT_EQ(probe(file, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"), "30");
    EXPECT_NEAR(std::stod(probe(file, "-select_streams v:0 -show_entries stream=duration")), 3.0, 0.01);
    EXPECT_GT(std::stod(probe(file, "-select_streams a:0 -show_entries stream=duration")), 2.8);
}

// A recording that no sound ever reached has at most one picture and no sound: it
// is reported as failed, with why, and leaves no file (it once ended as a success).
TEST_F(MediaEncoderThreadTest, ARecordingThatNoSoundReachedFailsAndLeavesNothing)
{
    Recorder recorder;
    MediaEncoder encoder(&recorder);
    ASSERT_TRUE(encoder.Start(false, 64, 64, 50, 5, folder_.string(), "mute", 60.0, 64, 64, 1.0));
    ASSERT_TRUE(encoder.HandOffFrame([](EncoderVideoBuffer&) { return true; }));
    ASSERT_TRUE(written(encoder));
    EXPECT_EQ(encoder.GetEncodedFrames(), 1u);
    encoder.Stop();
    EXPECT_EQ(recorder.stopped, 0);
    EXPECT_EQ(recorder.failed, 1);
    EXPECT_NE(recorder.Reason().find("no sound"), std::string::npos) << recorder.Reason();
    EXPECT_TRUE(encoder.GetLastFile().empty());
    EXPECT_EQ(filesInFolder(), 0u);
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

// Sound made while the encoder is behind (held here, as a busy machine holds it)
// reaches the film in the order it was made: each block a tone a step higher than the
// one before, read back block by block. Five seconds behind lose nothing; once the
// encoder has no room left, it writes one block and the block made next takes the
// slot it freed. The blocks that found no room are counted and go into the film as
// silence in their place, so that the film's sound lasts as long as the sound the
// machine made. (Four slots once dropped all but 0.4 s of it, and a slot handed out
// again was written before the older blocks.)
TEST_F(MediaEncoderThreadTest, SoundMadeWhileTheEncoderIsBehindReachesTheFilmInOrderAndKeepsItsTime)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is needed to read the sound back";
    Recorder recorder;
    MediaEncoder encoder(&recorder);
    ASSERT_TRUE(encoder.Start(false, 64, 64, 50, 5, folder_.string(), "pitch", 0.0, 64, 64, 1.0));
    const auto pitch = [](int32_t block) { return 300.0 + 50.0 * block; };
    double phase = 0;
    const auto tone = [&](int32_t block) {
        std::vector<int16_t> samples(4410);
        for (size_t i = 0; i < samples.size(); i += 2) {
            samples[i] = samples[i + 1] = static_cast<int16_t>(8000 * std::sin(phase));
            phase += 2 * M_PI * pitch(block) / MediaEncoder::CaptureRate;
        }
        return samples;
    };
    const int64_t blockTime = MediaEncoder::BlockDuration(8820);

    encoder.LimitEncoder(0);
    // Up to the first block that finds no room (a minute at most).
    int32_t made = 0;
    while (encoder.GetDroppedAudioBlocks() == 0 && made < 600)
        encoder.OnAudio(tone(made++).data(), 8820);
    const int32_t ring = made - 1;
    EXPECT_GE(ring, 50) << "blocks of 100 ms kept for an encoder that is behind";
    encoder.LimitEncoder(1);
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return encoder.GetAudioTime() == blockTime; }, 300s));
    for (int32_t i = 0; i < 3; ++i)
        encoder.OnAudio(tone(made++).data(), 8820);
    const std::vector<int32_t> lost = {ring, ring + 2, ring + 3};
    EXPECT_EQ(encoder.GetDroppedAudioBlocks(), lost.size());
    encoder.LimitEncoder(-1);
    ASSERT_TRUE(written(encoder));
    EXPECT_EQ(encoder.GetAudioTime(), (ring + 2) * blockTime);
    const int32_t blocks = made + 5;
    for (; made < blocks; ++made) {
        encoder.OnAudio(tone(made).data(), 8820);
        ASSERT_TRUE(written(encoder));
        // The lost blocks' silence comes first, before the first block after them.
        EXPECT_EQ(encoder.GetAudioTime(), (made + 1) * blockTime);
    }
    // Pictures for all of it.
    ASSERT_TRUE(encoder.HandOffFrame(
        [](EncoderVideoBuffer& buffer) {
            std::fill(buffer.Pixels(), buffer.Pixels() + buffer.Width() * buffer.Height() * 4, 128);
            return true;
        },
        blocks));
    encoder.Stop();
    EXPECT_EQ(recorder.failed, 0) << recorder.Reason();
    EXPECT_EQ(encoder.GetDroppedAudioBlocks(), lost.size());

    const std::filesystem::path file = encoder.GetLastFile();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_NEAR(std::stod(probe(file, "-select_streams a:0 -show_entries stream=duration")), blocks * 0.1, 0.1);
    const auto pcm = folder_ / "pitch.pcm";
    zarn::test::CommandOutput("ffmpeg -v error -y -i '" + file.string() + "' -map 0:a -ac 1 -ar 44100 -f s16le '" +
                              pcm.string() + "'");
    std::ifstream in(pcm, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> sound(bytes.size() / 2);
    std::memcpy(sound.data(), bytes.data(), sound.size() * 2);
    constexpr size_t BlockFrames = 4410;  // 100 ms at 44100 Hz
    ASSERT_GE(sound.size(), static_cast<size_t>(blocks) * BlockFrames - BlockFrames / 2);
    // Each block's pitch from the half-cycles in its middle 40 ms, as far from its
    // neighbours as the encoder's delay allows; a block lost reads as silence (0).
    for (int32_t block = 0; block < blocks; ++block) {
        const bool silent = std::find(lost.begin(), lost.end(), block) != lost.end();
        const size_t from = block * BlockFrames + 3 * BlockFrames / 10, to = block * BlockFrames + 7 * BlockFrames / 10;
        std::vector<size_t> flips;
        int32_t side = 0, loudest = 0;
        for (size_t i = from; i < to && i < sound.size(); ++i) {
            loudest = std::max(loudest, std::abs(static_cast<int32_t>(sound[i])));
            const int32_t now = sound[i] > 2000 ? 1 : sound[i] < -2000 ? -1 : side;
            if (side != 0 && now != side)
                flips.push_back(i);
            side = now;
        }
        const double heard =
            loudest < 500 || flips.size() < 3
                ? 0.0
                : (flips.size() - 1) / 2.0 * 44100.0 / static_cast<double>(flips.back() - flips.front());
        EXPECT_NEAR(heard, silent ? 0.0 : pitch(block), 15.0) << "block " << block;
    }
}

TEST_F(MediaEncoderThreadTest, SoundSlotsAreTakenInTurnAndDroppedWhenAllAreBusy)
{
    Recorder recorder;
    MediaEncoder encoder(&recorder);
    EXPECT_EQ(encoder.GetFreeAudioBuffer(), nullptr);  // not encoding
    ASSERT_TRUE(encoder.Start(false, 64, 64, 50, 1, folder_.string(), "slots", 60.0, 64, 64, 1.0));
    std::vector<EncoderAudioBuffer*> taken;
    for (int32_t i = 0; i < MediaEncoder::AudioSlotCount; ++i)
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
    ASSERT_TRUE(written(encoder));
    EXPECT_EQ(encoder.GetAudioTime(), MediaEncoder::AudioSlotCount * MediaEncoder::BlockDuration(8));
    EXPECT_NE(encoder.GetFreeAudioBuffer(), nullptr);
    encoder.Stop();
}

}  // namespace
