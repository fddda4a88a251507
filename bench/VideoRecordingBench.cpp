// Emulation speed while the desktop window is recorded to MP4 at 1280 x 720, every
// emulated frame (interval 1), against the same run without a recording: in warp (how
// much the recording costs the emulation thread) and at normal speed (whether it keeps
// real time). The program runs as main starts it, with the genuine ROMs, sound to
// OpenAL's null device, and needs an X server (DISPLAY), for example:
//   xvfb-run -s "-screen 0 1280x1024x24" build/bench/zarn_bench_VideoRecordingBench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ArgumentMap.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "display/MediaEncoder.h"

namespace {

// Runs the whole application inside the benchmark process and measures it from outside.
// RunMachine() builds a command line, takes MainApplication through its start-up steps, waits
// until the machine has booted and optionally starts a recording. The emulation advances by itself
// after StartClock(); the benchmark loop just reads the cycle counter before and after a sleep.
// Teardown then stops the recording, the emulation, the sound and the window, in that order.
constexpr double PalHz = 985248.0;
// About 2.5 seconds of emulated PAL time (2,500,000 / 985,248), which pass sooner in warp.
constexpr uint64_t ReadyCycles = 2500000;
constexpr auto Measured = std::chrono::seconds(4);

void RunMachine(benchmark::State& state, bool warp, bool record)
{
    const std::filesystem::path roms = std::filesystem::path(ZARN_SHARED_DIR) / "roms";
    if (!std::getenv("DISPLAY") || !std::filesystem::exists(roms / "kernal.901227-03.bin")) {
        state.SkipWithError("needs an X server (DISPLAY) and the ROM images");
        // After SkipWithError() the library ends this loop at once, so its body never runs.
        for (auto _ : state) {
        }
        return;
    }
    const std::filesystem::path work = std::filesystem::temp_directory_path() / "zarn-video-bench";
    std::filesystem::create_directories(work);
    // Both variables are set before the application exists, because OpenAL reads its driver choice
    // when it starts up. They stay set for the rest of the process.
    setenv("XDG_DOCUMENTS_DIR", work.c_str(), 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    const std::vector<std::string> files = {"kernal.901227-03.bin", "basic.901226-01.bin", "characters.901225-01.bin",
                                            "1541-c000.325302-01.bin", "1541-e000.901229-06aa.bin"};
    // Runs parallel to files: options[i] is the switch for files[i], so the order of both lists
    // must match.
    const std::vector<std::string> options = {"-rk", "-rb", "-rc", "-r1541c", "-r1541e"};
    std::vector<std::string> words = {"zarn", "-con", "no"};
    if (warp)
        words.push_back("-warp");
    for (size_t i = 0; i < files.size(); ++i) {
        words.push_back(options[i]);
        words.push_back((roms / files[i]).string());
    }
    // Holds pointers into the strings of words, so words must be complete before this is filled
    // and must stay unchanged while argv is used; another push_back could move the strings.
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    ArgumentMap arguments;
    ParseCommandLine(arguments, static_cast<int32_t>(argv.size()), argv.data());
    auto app = std::make_unique<MainApplication>(arguments);
    app->InitWithoutConfig();
    app->LoadConfigurationFile();
    app->InitWithConfiguration();
    app->InitPlaybackRecorder();
    app->InitComputer();
    app->InitDrives();
    app->SetupPALNTSC();
    if (!app->OpenDisplay()) {
        state.SkipWithError("the window did not open");
        for (auto _ : state) {
        }
        return;
    }
    app->StartAudio();
    app->StartClock();
    while (app->GetClock()->GetCycle() < ReadyCycles)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    MediaEncoder* encoder = app->GetDesktopWindow()->GetMediaEncoder();
    if (record) {
        ConfigurationMap* recording = app->GetSettings()->FindMap("Recording");
        if (!recording)
            recording = app->GetSettings()->AddMap("Recording");
        // The settings have to be in place before StartVideoRecording() is called.
        recording->SetInt("ResolutionIndex", 1);
        recording->SetInt("RecordingInterval", 1);
        if (!app->StartVideoRecording((work / "bench.mp4").string(), 0))
            state.SkipWithError("the recording did not start");
    }
    for (auto _ : state) {
        const uint64_t c0 = app->GetClock()->GetCycle();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(Measured);
        const uint64_t c1 = app->GetClock()->GetCycle();
        // The real elapsed time is used because a sleep may last longer than asked. 78,819,840
        // cycles in 4 s give 19.7 Mcycles_per_s and an x_real_time of 20.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double rate = static_cast<double>(c1 - c0) / seconds;
        // Plain values, not kIsRate: that would divide by this thread's CPU time, which is close
        // to nothing while it sleeps.
        state.counters["Mcycles_per_s"] = rate / 1e6;
        state.counters["x_real_time"] = rate / PalHz;
    }
    state.counters["frames_encoded"] = static_cast<double>(encoder->GetEncodedFrames());
    state.counters["frames_dropped"] = static_cast<double>(encoder->GetDroppedFrames());
    app->StopVideoRecording();
    app->StopSystem();
    // The emulation has to end before the sound and the window it uses are taken down.
    app->WaitForEmulation();
    app->StopAudio();
    app->CloseDisplay();
    std::filesystem::remove_all(work);
}

void BM_WarpWithoutRecording(benchmark::State& state) { RunMachine(state, true, false); }
void BM_WarpRecording1280x720(benchmark::State& state) { RunMachine(state, true, true); }
void BM_RealTimeRecording1280x720(benchmark::State& state) { RunMachine(state, false, true); }

}  // namespace

// One fixed iteration keeps the library from calling RunMachine() again with higher counts to fill
// its minimum time; each call boots a new machine and each pass sleeps four seconds.
BENCHMARK(BM_WarpWithoutRecording)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WarpRecording1280x720)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RealTimeRecording1280x720)->Iterations(1)->Unit(benchmark::kSecond);
