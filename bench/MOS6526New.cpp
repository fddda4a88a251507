// The CIA's per-cycle cost: both of the C64's chips clocked as the machine does,
// idle (only TOD counting) and busy (both timers, PB6 pulses, interrupts served).
#include <benchmark/benchmark.h>

#include "QuietOwner.h"

#include "core/SystemTrace.h"
#include "machine/MOS6526New.h"

namespace {

// Both benchmarks share this routine: it builds two chips on one owner and one trace, programs
// them alike if busy is set, then clocks them in batches of 1000 cycles. Set-up stays outside the
// timed loop, and the chips run on from batch to batch.
void runPair(benchmark::State& state, bool busy)
{
    QuietOwner owner;
    SystemTrace trace(nullptr, "C64");  // the C64's modules, "CIA" at its usual Warning
    trace.SetConsoleOutput(nullptr);
    const char* modules[] = {"Global", "CPU", "Memory", "Computer", "CIA"};
    for (int32_t i = 0; i < 5; ++i)
        trace.RegisterModule(i, modules[i], i == MOS6526New::TraceModuleCia ? TraceLevel::Warning : TraceLevel::Error);
    MOS6526New cia1("CIA1", 0xDC00, 0xDCFF, 1, &trace);
    MOS6526New cia2("CIA2", 0xDD00, 0xDDFF, 2, &trace);
    for (MOS6526New* cia : {&cia1, &cia2}) {
        cia->setDeviceCallback(&owner);
        cia->setInterruptLines(&owner);
        if (busy) {
            cia->write(cia->getStart() + MOS6526New::TALO, 0x40);
            cia->write(cia->getStart() + MOS6526New::TAHI, 0x00);
            cia->write(cia->getStart() + MOS6526New::TBLO, 0x10);
            cia->write(cia->getStart() + MOS6526New::TBHI, 0x00);
            // With bit 7 set, the write enables the interrupts named in the low bits, here timers
            // A and B; without it, it would disable them.
            cia->write(cia->getStart() + MOS6526New::ICR, 0x83);
            // Timer B counts A's underflows, so it starts first: A underflows every 64 + 1 = 65
            // cycles, B every 17 of those, 1105 cycles.
            cia->write(cia->getStart() + MOS6526New::CRB, 0x41);
            cia->write(cia->getStart() + MOS6526New::CRA, 0x03);
        }
    }
    uint64_t cycle = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < 1000; ++i) {
            cia1.clock(++cycle);
            cia2.clock(cycle);
            // Reading ICR clears its flags, so a later underflow can interrupt again.
            if (busy && (cycle & 63) == 0) {  // an interrupt handler's ICR read
                benchmark::DoNotOptimize(cia1.read(0xDC0D));
                benchmark::DoNotOptimize(cia2.read(0xDD0D));
            }
        }
    }
    benchmark::DoNotOptimize(owner.sink);
    // One item is a cycle of both chips, two clock calls.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1000 / 985248.0, benchmark::Counter::kIsRate);
}

void BM_CiaPairIdle(benchmark::State& state) { runPair(state, false); }
void BM_CiaPairBusy(benchmark::State& state) { runPair(state, true); }

}  // namespace

BENCHMARK(BM_CiaPairIdle);
BENCHMARK(BM_CiaPairBusy);
