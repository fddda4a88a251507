// What one edit of the 3D template costs: every edge move, rotation or translation step
// rebuilds the whole layer (38,400,000 bytes) and then its groups; a thickness step
// only rewrites the selected group.
#include <benchmark/benchmark.h>

#include <mutex>

#include "display/Template3D.h"

namespace {

struct NoUploads : ILayerUploadTarget {
    void UploadLayerData(int32_t) override {}
};

// A layer with three groups, one of them rotated, as a template being edited has.
struct Edited {
    std::recursive_mutex lock;
    NoUploads uploads;
    Template3D templ{lock, &uploads, nullptr};
    Edited()
    {
        templ.SelectLayer(1);
        templ.SelectAll(false);
        templ.AddLayerGroup(1);
        templ.SelectAll(true);
        templ.MoveLayerEdgeX(120);
        templ.MoveLayerEdgeY(-80);
        templ.AddLayerGroup(1)->yRot = 20;
        templ.AddLayerGroup(1);
    }
};

void RebuildAfterOneEdgeMove(benchmark::State& state)
{
    Edited e;
    int32_t step = 1;
    for (auto _ : state) {
        e.templ.MoveLayerEdgeX(step);
        step = -step;
        benchmark::DoNotOptimize(e.templ.GetBlocks());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(LayerGeometry::BlockBytes));
}
BENCHMARK(RebuildAfterOneEdgeMove)->Unit(benchmark::kMillisecond);

void ThicknessStepOfTheSelectedGroup(benchmark::State& state)
{
    Edited e;
    e.templ.SetEditField(7);
    bool up = true;
    for (auto _ : state) {
        e.templ.StepLayerValue(up);
        up = !up;
        benchmark::DoNotOptimize(e.templ.GetBlocks());
    }
}
BENCHMARK(ThicknessStepOfTheSelectedGroup)->Unit(benchmark::kMillisecond);

}  // namespace
