// Video recording of the program's desktop window under a private Xvfb, with the sound
// through OpenAL's wave driver: a recording of the READY screen as ffprobe and ffmpeg
// (Debian's command-line tools) read it back, the settings it follows, and the start
// that cannot make its file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MenuStart.h"
#include "ProgramRunner.h"
#include "app/PngPicture.h"
#include "TestSupport.h"
#include "WaveOutput.h"
#include "XvfbServer.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "display/MediaEncoder.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t ReadyCycles = 2500000;  // the genuine Kernal shows READY. by then

std::vector<std::string> romArguments()
{
    std::vector<std::string> words;
    zarn::test::AddGenuineRomArguments(words);
    return words;
}

std::string run(const std::string& command)
{
    return zarn::test::CommandOutput(command);
}

bool haveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// ffprobe's "key=value" lines of one stream (by type).
std::map<std::string, std::string> probe(const std::filesystem::path& file, const char* selectStreams)
{
    const std::string text = run(std::string("ffprobe -v error -select_streams ") + selectStreams +
                                 " -show_entries stream=codec_name,profile,width,height,sample_rate,channels,start_time,duration"
                                 " -of default=nw=1 '" +
                                 file.string() + "'");
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

// The picture 1.5 s into a 1280 x 720 film, as ffmpeg decodes it.
struct FilmFrame {
    static constexpr size_t Bytes = 1280u * 720u * 3u;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const
    {
        const size_t p = (static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)) * 3;
        return 0xFF000000u | rgb[p] << 16 | rgb[p + 1] << 8 | rgb[p + 2];
    }
};

FilmFrame frameOf(const std::filesystem::path& file, const std::filesystem::path& rgb)
{
    run("ffmpeg -v error -y -ss 1.5 -i '" + file.string() + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" +
        rgb.string() + "'");
    std::ifstream in(rgb, std::ios::binary);
    return {std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
}

class VideoRecordingThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarn::test::UseWaveOutput();
        scratch_ = zarn::test::scratchDir();
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }

    // The program as main starts it, up to the clock, with the window and sound (or,
    // `sound` false, with a sound device that cannot be opened).
    std::unique_ptr<MainApplication> start(bool sound = true)
    {
        std::vector<std::string> words = romArguments();
        words.insert(words.end(), {"-con", "no"});
        std::vector<const char*> argv;
        for (const std::string& w : words)
            argv.push_back(w.c_str());
        testing::internal::CaptureStdout();
        auto app = zarn::test::StartApplicationWithMenu(argv);
        EXPECT_TRUE(app->InitDrives());
        app->SetupPALNTSC();
        opened_ = app->OpenDisplay();
        // The pictures are judged in the plain screen view.
        if (opened_)
            app->GetDesktopWindow()->SelectViewMode(ZARNRuntime::ViewScreen2D);
        EXPECT_EQ(app->StartAudio(), sound);
        EXPECT_TRUE(app->StartClock());
        testing::internal::GetCapturedStdout();
        // A recording needs the window's device, which a software renderer under a
        // sanitizer on a busy machine may make only after OpenDisplay has stopped waiting.
        if (opened_) {
            EXPECT_TRUE(zarn::test::WaitUntil([&] { return app->GetDesktopWindow()->GetTotalPresents() > 0; }, 300s));
        }
        return app;
    }

    static void stop(MainApplication& app)
    {
        app.StopSystem();
        app.WaitForEmulation();
        app.StopAudio();
        app.CloseDisplay();
    }

    ConfigurationMap& recordingSection(MainApplication& app)
    {
        ConfigurationMap* section = app.GetSettings()->FindMap("Recording");
        return section ? *section : *app.GetSettings()->AddMap("Recording");
    }

    // The body of the recording without a sound device, in a process of its own.
    void recordWithoutSoundDevice();

    std::filesystem::path scratch_;
    bool opened_ = false;
};

TEST_F(VideoRecordingThreadTest, ThreeSecondsOfTheReadyScreenGiveAPlayableMp4)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    if (!haveTool("ffprobe") || !haveTool("ffmpeg"))
        GTEST_SKIP() << "ffprobe and ffmpeg are needed to read the file back";
    auto app = start();
    ASSERT_TRUE(opened_);
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return app->GetClock()->GetCycle() > ReadyCycles; }));
    ConfigurationMap& recording = recordingSection(*app);
    recording.SetInt("ResolutionIndex", 1);
    recording.SetInt("RecordingInterval", 1);

    const std::filesystem::path folder = scratch_ / "videos";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(app->StartVideoRecording((folder / "ready.avi").string(), 60));
    EXPECT_TRUE(app->IsVideoRecording());
    MediaEncoder* encoder = app->GetDesktopWindow()->GetMediaEncoder();
    // Three seconds of the machine's sound, which paces the pictures, and a picture
    // that reaches past 2.6 s: a window that draws slowly on a busy machine may have
    // drawn its last one well before the sound's third second.
    ASSERT_TRUE(zarn::test::WaitUntil([&] {
        return encoder->GetAudioTime() >= 3 * MediaEncoder::TimeUnits &&
               encoder->GetVideoTime() >= 26 * MediaEncoder::TimeUnits / 10;
    }));
    app->StopVideoRecording();
    EXPECT_FALSE(app->IsVideoRecording());
    // Where the encoder's clocks stood when the recording ended: on a busy machine the
    // stop comes some tenths after the wait, and the tracks run on until then.
    const double videoClock = static_cast<double>(encoder->GetVideoTime()) / MediaEncoder::TimeUnits;
    const double audioClock = static_cast<double>(encoder->GetAudioTime()) / MediaEncoder::TimeUnits;
    const uint64_t dropped = encoder->GetDroppedFrames();
    const std::filesystem::path file = encoder->GetLastFile();
    stop(*app);

    // "<folder>/<name>-yyyyMMdd-HHmmss.mp4": the given extension is not used.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(ready-\d{8}-\d{6}\.mp4)")))
        << file.filename();
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no partial file stays beside the recording";
    // The last folder used is remembered.
    std::string last;
    EXPECT_TRUE(recording.GetWString("LastRecordingPath", last));
    EXPECT_EQ(last, folder.string());

    auto video = probe(file, "v:0");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["profile"], "Main");
    EXPECT_EQ(video["width"], "1280");
    EXPECT_EQ(video["height"], "720");
    // The pictures are stamped on the sound's clock also when the window drew fewer of
    // them than the machine made, so the video ends by the encoder's video clock; a
    // window on a busy machine may draw its last picture a few tenths before the stop,
    // and give its first some tenths late, so the video's length is judged from its
    // start; that start comes before the middle picture read below.
    const auto seconds = [](const std::string& text) { return std::stod(text.empty() ? "0" : text); };
    const double videoStart = seconds(video["start_time"]);
    const double videoEnd = videoStart + seconds(video["duration"]);
    EXPECT_GE(videoStart, 0.0);
    EXPECT_LT(videoStart, 1.5);
    // A window that draws a few pictures a second (a sanitizer on busy cores) leaves the
    // last picture's time out of the length, and an encoder that falls behind drops
    // pictures: the video must still reach well past the middle picture read below.
    EXPECT_GT(videoEnd, 1.8) << "from " << videoStart << ", " << dropped << " dropped";
    EXPECT_LE(videoEnd, videoClock + 0.1) << "from " << videoStart;
    auto audio = probe(file, "a:0");
    const double audioDuration = seconds(audio["duration"]);
    EXPECT_GT(audioDuration, 2.9);
    EXPECT_NEAR(audioDuration, audioClock, 0.1);
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "44100");
    EXPECT_EQ(audio["channels"], "2");

    // A picture from the middle: the blue text window inside the picture, black
    // beside it.
    const FilmFrame frame = frameOf(file, scratch_ / "frame.rgb");
    ASSERT_EQ(frame.rgb.size(), FilmFrame::Bytes);
    EXPECT_TRUE(zarn::test::ColourNear(frame.at(640, 420), 0xFF0000AA, 40)) << std::hex << frame.at(640, 420);
    EXPECT_TRUE(zarn::test::ColourNear(frame.at(60, 360), 0xFF000000, 24)) << std::hex << frame.at(60, 360);
    EXPECT_TRUE(zarn::test::ColourNear(frame.at(1220, 360), 0xFF000000, 24)) << std::hex << frame.at(1220, 360);
}

// Without a sound device the player's samples, made at the emulation's pace, still
// time the pictures: "rec v film.mp4 2" ends by itself once its pictures reach 3 whole
// seconds, with every picture the encoder counted in the file and the sound under
// them. The 5:4 window keeps its shape in the 16:9 film, with black bars beside it.
// (Without a device the recording held one picture and never ended; every window
// was stretched into a box 79 % of the film's width.)
TEST_F(VideoRecordingThreadTest, WithoutASoundDeviceATimedRecordingEndsOnTimeInTheWindowsShape)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    if (!haveTool("ffprobe") || !haveTool("ffmpeg"))
        GTEST_SKIP() << "ffprobe and ffmpeg are needed to read the file back";
    // OpenAL takes its driver once per process: the run without a device gets a
    // process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            recordWithoutSoundDevice();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

void VideoRecordingThreadTest::recordWithoutSoundDevice()
{
    setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
    auto app = start(false);
    ASSERT_TRUE(opened_);
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return app->GetClock()->GetCycle() > ReadyCycles; }));
    recordingSection(*app).SetInt("ResolutionIndex", 1);
    const std::filesystem::path folder = scratch_ / "silent";
    std::filesystem::create_directories(folder);
    const uint64_t from = app->GetClock()->GetCycle();
    ASSERT_TRUE(app->StartVideoRecording((folder / "film.mp4").string(), 2));
    MediaEncoder* encoder = app->GetDesktopWindow()->GetMediaEncoder();
    // The end, or a sound clock that has not moved in 8 s of emulation.
    constexpr uint64_t EightSeconds = 8 * 985248;
    ASSERT_TRUE(zarn::test::WaitUntil([&] {
        return !app->IsVideoRecording() ||
               (app->GetClock()->GetCycle() - from > EightSeconds && encoder->GetAudioTime() == 0);
    }, 300s));
    ASSERT_FALSE(app->IsVideoRecording()) << "sound clock " << encoder->GetAudioTime();
    const double videoClock = static_cast<double>(encoder->GetVideoTime()) / MediaEncoder::TimeUnits;
    const uint64_t frames = encoder->GetEncodedFrames();
    const std::filesystem::path file = encoder->GetLastFile();
    stop(*app);

    ASSERT_FALSE(file.empty());
    // A picture at 10 a second; a window that draws fewer leaves gaps, its pictures
    // stamped on the sound's clock, so that the film still ends past 3 s. Every
    // picture counted is in the file, the last one ending where the video clock stood.
    EXPECT_GE(videoClock, 3.0);
    EXPECT_GE(frames, 2u);
    EXPECT_EQ(run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                  "-of default=nw=1:nk=1 '" + file.string() + "'"),
              std::to_string(frames) + "\n");
    double videoEnd = 0;
    std::istringstream packets(run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time "
                                   "-of csv=p=0 '" + file.string() + "'"));
    for (std::string line; std::getline(packets, line);)
        if (const size_t comma = line.find(','); comma != std::string::npos)
            videoEnd = std::max(videoEnd, std::stod(line.substr(0, comma)) + std::stod(line.substr(comma + 1)));
    EXPECT_NEAR(videoEnd, videoClock, 0.01);
    auto audio = probe(file, "a:0");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_GT(std::stod(audio["duration"].empty() ? "0" : audio["duration"]), 2.8);

    // The window's 1280 x 1024 in the film's 1280 x 720: 900 x 720 from x = 190. The
    // plain view's picture spans the window's width, its border at the box's edges.
    const FilmFrame frame = frameOf(file, scratch_ / "silent.rgb");
    ASSERT_EQ(frame.rgb.size(), FilmFrame::Bytes);
    for (int x : {150, 180, 1100, 1130})
        EXPECT_TRUE(zarn::test::ColourNear(frame.at(x, 360), 0xFF000000, 24))
            << x << ": " << std::hex << frame.at(x, 360);
    for (int x : {205, 1075})
        EXPECT_TRUE(zarn::test::ColourNear(frame.at(x, 360), 0xFF0088FF, 40))
            << x << ": " << std::hex << frame.at(x, 360);
    EXPECT_TRUE(zarn::test::ColourNear(frame.at(640, 360), 0xFF0000AA, 40)) << std::hex << frame.at(640, 360);
}

TEST_F(VideoRecordingThreadTest, AStartThatCannotMakeItsFileFailsAndLeavesNothing)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    auto app = start();
    ASSERT_TRUE(opened_);
    const std::filesystem::path missing = scratch_ / "no-such-folder";
    EXPECT_FALSE(app->StartVideoRecording((missing / "clip.mp4").string(), -1));
    EXPECT_FALSE(app->IsVideoRecording());
    EXPECT_FALSE(std::filesystem::exists(missing));
    // The menu's start item is enabled again.
    stop(*app);
}

TEST_F(VideoRecordingThreadTest, AltVStartsAndStopsTheRecordingInTheRecordingFolder)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    auto app = start();
    ASSERT_TRUE(opened_);
    const std::filesystem::path folder = scratch_ / "menu-videos";
    std::filesystem::create_directories(folder);
    ConfigurationMap& recording = recordingSection(*app);
    recording.SetWString("RecordingPath", folder.string());
    recording.SetWString("RecordingName", "menu");
    recording.SetInt("ResolutionIndex", 2);

    EXPECT_TRUE(app->OnAltKey('V', true));
    ASSERT_TRUE(app->IsVideoRecording());
    MediaEncoder* encoder = app->GetDesktopWindow()->GetMediaEncoder();
    EXPECT_EQ(encoder->GetFormat().targetWidth, 640);
    EXPECT_EQ(encoder->GetFormat().targetHeight, 360);
    EXPECT_EQ(encoder->GetFormat().divisor, 5);  // the default interval
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return encoder->GetEncodedFrames() >= 2; }, 300s));
    EXPECT_TRUE(app->OnAltKey('V', true));
    EXPECT_FALSE(app->IsVideoRecording());
    const std::filesystem::path file = encoder->GetLastFile();
    stop(*app);
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(menu-\d{8}-\d{6}\.mp4)")))
        << file.filename();
    EXPECT_GT(std::filesystem::file_size(file), 0u);
}

}  // namespace
