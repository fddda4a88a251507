// The C64 alone at the idle BASIC screen (READY., cursor blinking, the Kernal's
// keyboard scan every 1/60 s), tracing off, on one core: emulated cycles per second
// and the ratio to a real PAL machine (985,248 Hz). Needs the genuine ROMs from the
// shared folder (ZARN_SHARED_DIR/roms); without them the benchmark reports an error.
#include <benchmark/benchmark.h>

#include "BenchRun.h"

#include "BootedC64.h"

namespace {

void C64IdleAtReady(benchmark::State& state)
{
    BootedC64 booted;
    if (!booted.boot(state, "zarn-c64bench"))
        return;
    Computer& c64 = *booted.c64;
    uint64_t cycle = booted.cycle;

    constexpr uint64_t Batch = 100000;
    for (auto _ : state)
        for (uint64_t i = 0; i < Batch; ++i)
            c64.clock(cycle++);
    const double cycles = static_cast<double>(state.iterations()) * Batch;
    state.counters["cycles/s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["x real time"] = benchmark::Counter(cycles / PalHz, benchmark::Counter::kIsRate);
}
BENCHMARK(C64IdleAtReady)->Unit(benchmark::kMillisecond)->MinTime(BenchMinTime(2.0));

}  // namespace
