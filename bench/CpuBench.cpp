// The processor alone on a flat 64 KiB bus: emulated cycles per second.
#include <benchmark/benchmark.h>

#include <array>
#include <fstream>
#include <memory>

#include "core/MOS6502.h"
#include "core/SystemTrace.h"

namespace {

class FlatBus final : public INativeMemory {
public:
    int32_t getStart() const override { return 0; }
    int32_t getEnd() const override { return 0xFFFF; }
    bool isWriteable(int32_t) const override { return true; }
    int32_t read(int32_t address) override { return ram[address & 0xFFFF]; }
    int32_t readWord(int32_t address) override { return read(address) | (read(address + 1) << 8); }
    void write(int32_t address, int32_t value) override { ram[address & 0xFFFF] = static_cast<uint8_t>(value); }
    int32_t peek(int32_t address) override { return ram[address & 0xFFFF]; }
    void poke(int32_t address, int32_t value) override { ram[address & 0xFFFF] = static_cast<uint8_t>(value); }
    SystemTrace* getTrace() const override { return nullptr; }

    std::array<uint8_t, 0x10000> ram{};
};

constexpr double PalHz = 985248.0;

// A mix of loads, stores, read-modify-writes, indexed and indirect modes, branches,
// subroutine calls and stack use, looping forever.
void loadMixedProgram(FlatBus& bus)
{
    const uint8_t program[] = {
        0xA2, 0x00,        // $0200 LDX #0
        0xBD, 0x00, 0x30,  // loop: LDA $3000,X
        0x7D, 0x80, 0x30,  // ADC $3080,X
        0x9D, 0x00, 0x40,  // STA $4000,X
        0xFE, 0x00, 0x41,  // INC $4100,X
        0xB1, 0x10,        // LDA ($10),Y
        0x91, 0x12,        // STA ($12),Y
        0x20, 0x00, 0x03,  // JSR $0300
        0xC8,              // INY
        0xE8,              // INX
        0xD0, 0xE7,        // BNE loop
        0x4C, 0x00, 0x02,  // JMP $0200
    };
    for (size_t i = 0; i < sizeof program; ++i)
        bus.ram[0x0200 + i] = program[i];
    const uint8_t subroutine[] = {0x48, 0x8A, 0x0A, 0x68, 0x60};  // PHA TXA ASL A PLA RTS
    for (size_t i = 0; i < sizeof subroutine; ++i)
        bus.ram[0x0300 + i] = subroutine[i];
    bus.ram[0x10] = 0x00;
    bus.ram[0x11] = 0x50;
    bus.ram[0x12] = 0x00;
    bus.ram[0x13] = 0x60;
    bus.ram[0xFFFC] = 0x00;
    bus.ram[0xFFFD] = 0x02;
}

void runCycles(benchmark::State& state, FlatBus& bus, SystemTrace* trace = nullptr)
{
    MOS6502 cpu(nullptr, bus, trace);
    cpu.init();
    constexpr uint64_t batch = 1'000'000;
    uint64_t cycle = 0;
    for (auto _ : state) {
        for (uint64_t i = 0; i < batch; ++i)
            cpu.clock(++cycle);
        benchmark::DoNotOptimize(cpu.RegA);
    }
    const double cycles = static_cast<double>(state.iterations()) * batch;
    state.counters["cycles/s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["x PAL"] = benchmark::Counter(cycles / PalHz, benchmark::Counter::kIsRate);
}

void BM_MixedProgram(benchmark::State& state)
{
    FlatBus bus;
    loadMixedProgram(bus);
    runCycles(state, bus);
}
BENCHMARK(BM_MixedProgram)->Unit(benchmark::kMillisecond);

// As a system runs it: with a trace context whose tracing, conditions, grid and pause
// are all off (the per-cycle and per-instruction tests of the hooks).
void BM_MixedProgramWithTraceContext(benchmark::State& state)
{
    FlatBus bus;
    loadMixedProgram(bus);
    auto trace = std::make_unique<SystemTrace>(nullptr, "C64");
    trace->RegisterModule(0, "Global");
    trace->RegisterModule(1, "CPU");
    trace->RegisterModule(2, "Memory");
    trace->SetConsoleOutput(nullptr);
    runCycles(state, bus, trace.get());
}
BENCHMARK(BM_MixedProgramWithTraceContext)->Unit(benchmark::kMillisecond);

// Klaus Dormann's functional test from the shared test data, when it is there.
void BM_FunctionalTest(benchmark::State& state)
{
    FlatBus bus;
    std::ifstream in(ZARN_SHARED_DIR "/testdata/cpu/6502_functional_test.bin", std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bus.ram.data()), bus.ram.size())) {
        state.SkipWithError("6502_functional_test.bin not found");
        return;
    }
    bus.ram[0xFFFC] = 0x00;
    bus.ram[0xFFFD] = 0x04;
    runCycles(state, bus);
}
BENCHMARK(BM_FunctionalTest)->Unit(benchmark::kMillisecond);

}  // namespace
