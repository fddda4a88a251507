// The data bus on the hot path: reads and writes of a 64 KiB RAM mapped through one
// bank slot, with tracing and conditions off (the common case), as the processor
// does them through the concrete bus.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "core/BankSlot.h"
#include "core/NativeDataBus.h"
#include "core/NativeMemory.h"
#include "core/SystemTrace.h"

namespace {

struct Machine {
    Machine()
    {
        trace.RegisterModule(0, "Global");
        trace.RegisterModule(1, "CPU");
        trace.RegisterModule(2, "Memory");
        slot.set(&ram, &ram);
        bus.map(0x0000, 0xFFFF, &slot);
    }
    SystemTrace trace{nullptr, "C64"};
    NativeMemory ram{true, "RAM", 0x0000, 0xFFFF, nullptr, 0, &trace};
    BankSlot slot;
    NativeDataBus bus{&trace};
};

void BM_BusRead(benchmark::State& state)
{
    Machine m;
    uint32_t address = 0;
    int32_t sum = 0;
    for (auto _ : state) {
        sum += m.bus.read(static_cast<int32_t>(address & 0xFFFF));
        address += 0x0101;  // walk pages and offsets, as code and data do
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusRead);

void BM_BusWrite(benchmark::State& state)
{
    Machine m;
    uint32_t address = 0;
    for (auto _ : state) {
        m.bus.write(static_cast<int32_t>(address & 0xFFFF), static_cast<int32_t>(address & 0xFF));
        address += 0x0101;
    }
    benchmark::DoNotOptimize(m.ram.peek(0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusWrite);

// With a condition on an unrelated register the hooks are on: the cost of a
// breakpoint session, for comparison.
void BM_BusReadWithConditions(benchmark::State& state)
{
    Machine m;
    m.trace.AddCondition(SystemMaskC64, 1, {{TraceVarCpuA, TraceOpEqual, 1}}, TraceActionBreak, "", false, true, false);
    uint32_t address = 0;
    int32_t sum = 0;
    for (auto _ : state) {
        sum += m.bus.read(static_cast<int32_t>(address & 0xFFFF));
        address += 0x0101;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusReadWithConditions);

}  // namespace
