// The VIC-II alone: half-cycles per second on an idle text screen (the start-up
// picture of a running C64: 25 bad lines per frame, no sprites), and with eight sprites
// on screen. Reports the ratio to real time (PAL: 2 x 985,248 half-cycles per second).
#include <cstdint>

#include <benchmark/benchmark.h>

#include "core/BankSlot.h"
#include "core/NativeDataBus.h"
#include "core/NativeMemory.h"
#include "core/SystemTrace.h"
#include "machine/VIC2.h"

namespace {

constexpr double PalHalfCyclesPerSecond = 2.0 * 985248.0;

struct Machine {
    Machine()
    {
        trace.RegisterModule(0, "Global");
        slot.set(&ram, &ram);
        bus.map(0x0000, 0xFFFF, &slot);
        vic.attachBus(&bus, &ram, &color, nullptr);
        vic.setNTSC(false);
        for (int32_t i = 0; i < 1000; ++i) {
            ram.poke(0x0400 + i, 32);  // an empty screen, as after start-up
            color.poke(0xD800 + i, 14);
        }
    }
    SystemTrace trace{nullptr, "C64"};
    NativeMemory ram{true, "RAM", 0x0000, 0xFFFF, nullptr, 0, &trace};
    NativeMemory color{true, "Color", 0xD800, 0xDBFF, nullptr, 0, &trace};
    BankSlot slot;
    NativeDataBus bus{&trace};
    VIC2 vic{"VIC2", &trace};
};

void Report(benchmark::State& state)
{
    const double halfCycles = static_cast<double>(state.iterations()) * 2;
    state.counters["half_cycles_per_s"] = benchmark::Counter(halfCycles, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] =
        benchmark::Counter(halfCycles / PalHalfCyclesPerSecond, benchmark::Counter::kIsRate);
}

// One iteration is one machine cycle: both half-cycles.
void BM_VicIdleTextScreen(benchmark::State& state)
{
    Machine m;
    for (auto _ : state) {
        m.vic.clock();
        m.vic.clock();
    }
    benchmark::DoNotOptimize(m.vic.getCurrentFrame()[0]);
    Report(state);
}
BENCHMARK(BM_VicIdleTextScreen);

void BM_VicEightSprites(benchmark::State& state)
{
    Machine m;
    for (int32_t n = 0; n < 8; ++n) {
        m.vic.write(0xD000 + 2 * n, 40 + 30 * n);
        m.vic.write(0xD001 + 2 * n, 60 + 20 * n);
        m.vic.write(0xD027 + n, n + 1);
        m.ram.poke(0x07F8 + n, 0x80 + n);
    }
    for (int32_t a = 0x2000; a < 0x2200; ++a)
        m.ram.poke(a, 0x5A);
    m.vic.write(0xD015, 0xFF);
    m.vic.write(0xD01D, 0x0F);
    for (auto _ : state) {
        m.vic.clock();
        m.vic.clock();
    }
    benchmark::DoNotOptimize(m.vic.getCurrentFrame()[0]);
    Report(state);
}
BENCHMARK(BM_VicEightSprites);

}  // namespace
