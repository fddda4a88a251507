// The expansion unit's per-cycle cost: idle (the clock's one test) and a swap of
// 64 KB running through the data bus without pause, as the C64's IO2 slot clocks it.
#include <benchmark/benchmark.h>

#include "QuietOwner.h"

#include "core/BankSlot.h"
#include "core/NativeDataBus.h"
#include "core/NativeMemory.h"
#include "core/SystemTrace.h"
#include "machine/REU1750.h"

namespace {

void runUnit(benchmark::State& state, bool busy)
{
    QuietOwner owner;
    SystemTrace trace(nullptr, "C64");
    trace.SetConsoleOutput(nullptr);
    trace.RegisterModule(0, "Global", TraceLevel::Error);
    NativeDataBus bus(&trace);
    NativeMemory ram(true, "RAM", 0, 0xFFFF, nullptr, 0, &trace);
    BankSlot ramSlot(&ram, &ram);
    bus.map(0, 0xFFFF, &ramSlot);
    REU1750 reu(512, &bus, &trace, &owner, &owner);
    NativeDevice& slotView = reu;  // the IO slot calls through the device interface
    uint64_t cycle = 0;
    for (auto _ : state) {
        if (busy && !reu.isTransferActive()) {
            reu.write(0xDF07, 0);
            reu.write(0xDF08, 0xFF);
            reu.write(0xDF01, 0x92);  // swap, started at once
        }
        for (int32_t i = 0; i < 1000; ++i)
            slotView.clock(cycle++);
    }
    benchmark::DoNotOptimize(owner.sink);
    state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(cycle), benchmark::Counter::kIsRate);
    state.counters["x real time"] =
        benchmark::Counter(static_cast<double>(cycle) / 985248.0, benchmark::Counter::kIsRate);
}

void Idle(benchmark::State& state) { runUnit(state, false); }
void Swapping(benchmark::State& state) { runUnit(state, true); }

}  // namespace

BENCHMARK(Idle);
BENCHMARK(Swapping);
