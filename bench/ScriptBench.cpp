// The C64 idling at READY with a script loaded, against the same machine without
// one: the script hears every frame end (OnFrameEnd), runs a timer every frame
// (OnTimer) and a SCRIPT breakpoint condition on a raster line (once a frame). The
// slow variant's OnFrameEnd works about 100 ms per frame, so it skips frame ends
// while the emulation keeps its pace. Needs the genuine ROMs (ZARN_SHARED_DIR/roms).
#include <benchmark/benchmark.h>

#include "BenchRun.h"

#include <filesystem>
#include <fstream>

#include "BootedC64.h"
#include "core/Log.h"
#include "machine/IRenderScreen.h"
#include "script/AngleScriptController.h"

namespace {

class FrameGlue final : public IRenderScreen {
public:
    explicit FrameGlue(AngleScriptController* scripts) : scripts_(scripts) {}
    void onNewFrame() override {}
    void onRasterLine(int32_t, int32_t, const uint8_t*) override {}
    void onFrameReady(int32_t, int32_t, int32_t, const uint8_t*, const uint8_t*) override {}
    void onFrameEnd() override
    {
        if (scripts_)
            scripts_->PostFrameEnd();
    }

private:
    AngleScriptController* scripts_;
};

class Quiet final : public IAnglescriptRuntimeCallback {
    void OnScriptMessage(int32_t, const std::string&) override {}
    void OnScriptException(const std::string&) override {}
};

const char* const BusyScript = R"(
int frames = 0, timers = 0, hits = 0;
void OnLoad(bool again) { SetTimer(0, 1, true); array<string> c = {"VIC.RL = 100"}; C64.SetCondition(1, c, "line"); }
void OnFrameEnd() { frames++; }
void OnTimer(int id) { timers++; }
void OnCondition(int system, int n, string text) { hits++; }
)";

const char* const SlowScript = R"(
double sink = 0;
void OnLoad(bool again) { SetTimer(0, 1, true); }
void OnFrameEnd() { for (int i = 0; i < 4000000; i++) sink += i; }
void OnTimer(int id) { sink += id; }
)";

void RunAtReady(benchmark::State& state, const char* script)
{
    BootedC64 booted;
    if (!booted.boot(state, "zarn-scriptbench"))
        return;
    Computer& c64 = *booted.c64;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zarn-scriptbench";
    SetLogFilePath((folder / "ZARN.log").string());
    AngleScriptController scripts;
    scripts.Init(&c64, nullptr, nullptr, nullptr, nullptr, nullptr);
    Quiet quiet;
    FrameGlue glue(script ? &scripts : nullptr);
    c64.getVIC()->setRenderScreen(&glue);
    if (script) {
        const std::filesystem::path path = folder / "bench.as";
        std::ofstream(path) << script;
        const std::string error = scripts.LoadScript(path.string(), &quiet);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    uint64_t cycle = booted.cycle;
    constexpr uint64_t Batch = 100000;
    for (auto _ : state)
        for (uint64_t i = 0; i < Batch; ++i)
            c64.clock(cycle++);
    const double cycles = static_cast<double>(state.iterations()) * Batch;
    state.counters["cycles/s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["x real time"] = benchmark::Counter(cycles / PalHz, benchmark::Counter::kIsRate);
    scripts.Unload();
    scripts.Detach();
    c64.getTrace().RemoveCondition(1);
    c64.getVIC()->setRenderScreen(nullptr);
}

void C64AtReadyWithoutScript(benchmark::State& state) { RunAtReady(state, nullptr); }
void C64AtReadyWithScript(benchmark::State& state) { RunAtReady(state, BusyScript); }
void C64AtReadyWithSlowScript(benchmark::State& state) { RunAtReady(state, SlowScript); }

// One run of fixed length each, so that the set-up (booting, loading the script)
// and the unload are outside the measurement and the three runs compare directly.
BENCHMARK(C64AtReadyWithoutScript)->Unit(benchmark::kMillisecond)->Iterations(BenchIterations(300));
BENCHMARK(C64AtReadyWithScript)->Unit(benchmark::kMillisecond)->Iterations(BenchIterations(300));
BENCHMARK(C64AtReadyWithSlowScript)->Unit(benchmark::kMillisecond)->Iterations(BenchIterations(300));

}  // namespace
