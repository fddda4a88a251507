// The voxel view's cost to the emulation: the C64 idling at READY in warp, plain; with
// a voxel manager attached but the view off (the VIC-II in its flat mode); and with
// the capture on (the VIC-II in voxel mode, the three workers recording every second
// frame) with the default hooks and with a script answering every OnChar. Reports the
// ratio to real time. Needs the genuine ROMs (ZARN_SHARED_DIR/roms).
#include <benchmark/benchmark.h>

#include "BenchRun.h"

#include <filesystem>
#include <fstream>

#include "BootedC64.h"
#include "core/Log.h"
#include "script/AngleScriptController.h"
#include "voxel/VoxelManager.h"

namespace {

class Quiet final : public IAnglescriptRuntimeCallback {
    void OnScriptMessage(int32_t, const std::string&) override {}
    void OnScriptException(const std::string&) override {}
};

// The hooks as the application passes them on to the script controller.
class ScriptHooks final : public IVoxelManagerCallback {
public:
    explicit ScriptHooks(AngleScriptController& scripts) : scripts_(scripts) {}
    bool OnSprite(int32_t view, SpriteInfo* s, BlockManipulation* b) override { return scripts_.OnSprite(view, s, b); }
    int32_t OnChar(int32_t view, CharInfo* c, BlockManipulation* b, BlockManipulation* f) override
    {
        return scripts_.OnChar(view, c, b, f);
    }
    bool OnGetDepthMap(int32_t view, int32_t i, bool front, int32_t& w, int32_t& h, float*& d) override
    {
        return scripts_.GetDepthMap(view, i, front, w, h, d);
    }
    bool OnGetModel(int32_t view, int32_t m, ModelDescription* d) override { return scripts_.OnGetModel(view, m, d); }
    void OnCharsFinished(int32_t view, WorldManipulation* w) override { scripts_.OnCharsFinished(view, w); }
    void OnSpritesFinished(int32_t view, WorldManipulation* w) override { scripts_.OnSpritesFinished(view, w); }

private:
    AngleScriptController& scripts_;
};

const char* const CharScript = R"(
int OnChar(int view, CharInfo& info, BlockManipulation& back, BlockManipulation& fore)
{
    back.zTranslation += info.row * 0.001;
    return info.forecolor == 128 ? 1 : 3;
}
)";

enum class Mode { Plain, ViewOff, Capture, CaptureScript };

void RunAtReady(benchmark::State& state, Mode mode)
{
    BootedC64 booted;
    if (!booted.boot(state, "zarn-voxelbench"))
        return;
    Computer& c64 = *booted.c64;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zarn-voxelbench";
    SetLogFilePath((folder / "ZARN.log").string());
    AngleScriptController scripts;
    scripts.Init(&c64, nullptr, nullptr, nullptr, nullptr, nullptr);
    Quiet quiet;
    ScriptHooks hooks(scripts);
    if (mode == Mode::CaptureScript) {
        const std::filesystem::path path = folder / "voxels.as";
        std::ofstream(path) << CharScript;
        const std::string error = scripts.LoadScript(path.string(), &quiet);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    auto voxels = std::make_unique<VoxelManager>();
    if (mode != Mode::Plain) {
        VoxelWindowResources resources;
        resources.target = {true, false};
        resources.rasterizer = true;
        voxels->SetResources(resources);
        if (voxels->Init(folder, 1, mode == Mode::CaptureScript ? &hooks : nullptr, false) < 0) {
            state.SkipWithError("voxel manager set-up failed");
            return;
        }
        c64.getVIC()->setVICOutput(voxels.get());
        if (mode != Mode::ViewOff)
            c64.getVIC()->setRenderMode(VIC2::RenderVoxel);
    }
    uint64_t cycle = booted.cycle;
    constexpr uint64_t Batch = 100000;
    for (auto _ : state) {
        for (uint64_t i = 0; i < Batch; ++i)
            c64.clock(cycle++);
        // The render thread's part: take the newest packets, as a window would.
        voxels->Render(VoxelIdentity(), VoxelIdentity(), false);
    }
    const double cycles = static_cast<double>(state.iterations()) * Batch;
    state.counters["x real time"] = benchmark::Counter(cycles / PalHz, benchmark::Counter::kIsRate);
    c64.getVIC()->setRenderMode(VIC2::RenderFlat);
    c64.getVIC()->setVICOutput(nullptr);
    voxels->StopThreads();
    scripts.Unload();
    scripts.Detach();
}

void C64AtReadyPlain(benchmark::State& state) { RunAtReady(state, Mode::Plain); }
void C64AtReadyVoxelViewOff(benchmark::State& state) { RunAtReady(state, Mode::ViewOff); }
void C64AtReadyVoxelCapture(benchmark::State& state) { RunAtReady(state, Mode::Capture); }
void C64AtReadyVoxelCaptureScript(benchmark::State& state) { RunAtReady(state, Mode::CaptureScript); }

// Fixed lengths (300 x 100,000 cycles, about 30 PAL seconds), so the runs compare;
// wall time, as the emulation thread's waits for the workers count.
BENCHMARK(C64AtReadyPlain)->Unit(benchmark::kMillisecond)->Iterations(BenchIterations(300))->UseRealTime();
BENCHMARK(C64AtReadyVoxelViewOff)->Unit(benchmark::kMillisecond)->Iterations(BenchIterations(300))->UseRealTime();
BENCHMARK(C64AtReadyVoxelCapture)->Unit(benchmark::kMillisecond)->Iterations(BenchIterations(300))->UseRealTime();
BENCHMARK(C64AtReadyVoxelCaptureScript)->Unit(benchmark::kMillisecond)->Iterations(BenchIterations(300))->UseRealTime();

}  // namespace
