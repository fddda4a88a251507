// The zarn program with sound, headless: OpenAL Soft writes what it plays into a
// WAV file. A BASIC program's SID tone is heard at its frequency, a machine that
// plays nothing stays silent, a missing device is reported and the program runs
// on, -silent makes no player, and the exit codes stay what they are without
// sound. The tone needs the genuine ROMs (skipped without them).
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BasicProgram.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "WaveOutput.h"

namespace {

using namespace zarn::test;

// Voice 1: triangle at frequency register 7493 (440.03 Hz on PAL), no attack or
// decay, sustain 15, gate on; volume 15. The tone holds after the program ends.
const std::vector<std::string> ToneProgram = {
    "10 POKE 54296,15:POKE 54277,0:POKE 54278,240:POKE 54272,69:POKE 54273,29:POKE 54276,17"};
const double ToneHz = 7493 * 985248.0 / 16777216.0;

class SoundProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = scratchDir();
        run_ = ScratchRun(scratch_);
        wav_ = scratch_ / "output.wav";
        std::ofstream(scratch_ / "alsoft.conf") << WaveDriverConfig(wav_);
        run_.environment = {{"ALSOFT_DRIVERS", "wave"}, {"ALSOFT_CONF", (scratch_ / "alsoft.conf").string()}};
    }

    bool haveRoms() const
    {
        for (const char* rom : GenuineRomFiles)
            if (sharedFile(rom).empty())
                return false;
        return true;
    }
    void addRoms()
    {
        AddGenuineRomArguments(run_.arguments);
    }
    std::string program(const std::string& name, const std::vector<std::string>& lines)
    {
        const auto path = scratch_ / name;
        WriteBytes(path, BasicProgram(lines));
        return path.string();
    }
    // Runs the program until its sound output shows `enough`, then asks it to end.
    // The emulation runs from the start of the clock, before the window and the
    // sound open, and opening the window can take seconds on a loaded machine: a
    // cycle limit would end some runs before anything was heard.
    template <typename Enough> ProgramResult runUntilHeard(Enough enough)
    {
        const int child = StartProgram(run_);
        EXPECT_GT(child, 0);
        if (child <= 0)
            return {};
        zarn::test::ProgressWatch watch(std::chrono::seconds(300));
        for (Wave wave; !watch.Expired();
             std::this_thread::sleep_for(std::chrono::milliseconds(200)))
            if (ReadWave(wav_, wave) && enough(wave))  // the header's length is set at the end only
                break;
        kill(child, SIGTERM);
        return WaitProgram(run_, child);
    }
    std::string log() const
    {
        std::ifstream in(scratch_ / "ZARN.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path scratch_, wav_;
    ProgramRun run_;
};

TEST_F(SoundProgramTest, ASidToneFromABasicProgramIsHeardAtItsFrequency)
{
    if (!haveRoms())
        GTEST_SKIP() << "ROM images missing in " << (sharedDir() / "roms") << " (set ZARN_SHARED_DIR)";
    // READY by 2.45 M cycles, RUN typed, then the tone, which holds: the run ends
    // once enough of its periods were heard. A machine slower than real time (a
    // sanitizer build on a loaded machine) leaves gaps of silence between the
    // buffers, across which the tone's phase jumps: its periods are counted between
    // the gaps.
    run_.arguments = {"-con", "no", "-l", program("tone.prg", ToneProgram), "-ar"};
    addRoms();
    constexpr size_t Periods = 400;  // about a second of the tone
    const ProgramResult result =
        runUntilHeard([](const Wave& wave) { return CountPeriods(wave.mono, wave.rate, Periods).hz > 0.0; });
    EXPECT_EQ(result.exitCode, 0) << result.output;

    Wave wave;
    ASSERT_TRUE(ReadWave(wav_, wave)) << result.output;
    EXPECT_GT(Peak(wave.mono), 0.02f);
    const CountedTone heard = CountPeriods(wave.mono, wave.rate, Periods);
    EXPECT_NEAR(heard.hz, ToneHz, ToneHz * 0.01) << heard.periods << " periods";
    EXPECT_NE(log().find("XAudio2: Sound output closed: "), std::string::npos);
}

TEST_F(SoundProgramTest, AMachineThatPlaysNothingIsSilent)
{
    run_.arguments = {"-con", "no"};
    const ProgramResult result = runUntilHeard([](const Wave& wave) { return wave.mono.size() > 44100; });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    Wave wave;
    ASSERT_TRUE(ReadWave(wav_, wave)) << result.output;
    EXPECT_GT(wave.mono.size(), 44100u / 2);
    EXPECT_EQ(Peak(wave.mono), 0.0f);
}

// Without a sound device the program runs on; the log keeps the failed call and adds
// the sound libraries' own reason (once only the standard error had it).
TEST_F(SoundProgramTest, WithoutASoundDeviceTheProgramRunsOnAndTheLogSaysWhy)
{
    const auto emptyAlsaSettings = scratch_ / "no-cards.conf";
    std::ofstream(emptyAlsaSettings) << "";
    struct Case {
        std::vector<std::pair<std::string, std::string>> environment;
        const char* reason;
    };
    const Case cases[] = {
        {{{"ALSOFT_DRIVERS", "no-such-driver"}}, "OpenAL opened no playback device (Invalid Value)"},
        // ALSA with no card at all: its settings name none.
        {{{"ALSOFT_DRIVERS", "alsa"}, {"ALSA_CONFIG_PATH", emptyAlsaSettings.string()}},
         "ALCplaybackAlsa_open: Could not open playback device 'default': No such file or directory; ALSA: Unknown "
         "PCM default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        run_.environment = c.environment;
        run_.arguments = {"-con", "no", "-limitcycles", "1000000"};
        const ProgramResult result = RunProgram(run_);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        // The emulation thread may print between the step and its failure.
        const size_t step = result.output.find("Start Audio\n");
        ASSERT_NE(step, std::string::npos) << result.output;
        EXPECT_NE(result.output.find("Failed to start audio device, check ZARN.log file\n", step), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("Closing Application\n"), std::string::npos);
        const std::string failed = "XAudio2: XAudio2Create() failed -> 0x80004005: Unspecified error\n";
        const std::string text = log();
        const size_t at = text.find(failed);
        ASSERT_NE(at, std::string::npos) << text;
        // The next entry: "<time>          XAudio2: No sound device: <reason>".
        const size_t next = at + failed.size();
        const std::string entry = text.substr(next, text.find('\n', next) - next);
        EXPECT_TRUE(entry.ends_with(std::string("XAudio2: No sound device: ") + c.reason)) << text;
    }
}

TEST_F(SoundProgramTest, SilentModeMakesNoPlayer)
{
    run_.arguments = {"-silent", "-con", "no", "-limitcycles", "1000000"};
    const ProgramResult result = RunProgram(run_);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_FALSE(std::filesystem::exists(wav_));
    EXPECT_EQ(log().find("XAudio2"), std::string::npos);
    EXPECT_EQ(result.output.find("Failed to start audio device"), std::string::npos);
}

TEST_F(SoundProgramTest, ATestResultEndsTheRunWithItsCodeWhileSoundPlays)
{
    if (!haveRoms())
        GTEST_SKIP() << "ROM images missing in " << (sharedDir() / "roms") << " (set ZARN_SHARED_DIR)";
    run_.arguments = {"-test", "-warp", "-con",  "no", "-limitcycles", "8000000",
                      "-l",    program("result.prg", {"10 POKE 54296,15:POKE 55295,42"}), "-ar"};
    addRoms();
    const ProgramResult result = RunProgram(run_);
    EXPECT_EQ(result.exitCode, 42) << result.output;
    EXPECT_NE(log().find("XAudio2: Open() succeeded"), std::string::npos);
}

}  // namespace
