// The C64 alone at the idle BASIC screen (READY., cursor blinking, the Kernal's
// keyboard scan every 1/60 s), tracing off, on one core: emulated cycles per second
// and the ratio to a real PAL machine (985,248 Hz). Needs the genuine ROMs from the
// shared folder (ZARN_SHARED_DIR/roms); without them the benchmark reports an error.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "machine/Computer.h"
#include "platform/Files.h"

namespace {

constexpr double PalHz = 985248.0;

bool readRom(const char* name, std::vector<uint8_t>& out)
{
    const std::filesystem::path path = std::filesystem::path(ZARN_SHARED_DIR) / "roms" / name;
    return zarn::platform::ReadWholeFile(path, 65536, out);
}

void C64IdleAtReady(benchmark::State& state)
{
    std::vector<uint8_t> kernal, basic, chars;
    if (!readRom("kernal.901227-03.bin", kernal) || !readRom("basic.901226-01.bin", basic) ||
        !readRom("characters.901225-01.bin", chars)) {
        state.SkipWithError("ROM images missing (set ZARN_SHARED_DIR)");
        return;
    }
    const std::filesystem::path logs = std::filesystem::temp_directory_path() / "zarn-c64bench";
    std::filesystem::create_directories(logs);
    Computer c64(kernal.data(), kernal.size(), chars.data(), chars.size(), basic.data(), basic.size(),
                 logs.string() + "/", nullptr);
    c64.getTrace().SetConsoleOutput(nullptr);
    RunStatusWord status{0};
    c64.setRunStatus(&status);
    c64.reset(true);
    uint64_t cycle = 0;
    while (cycle < 3000000)  // boot to READY.
        c64.clock(cycle++);

    constexpr uint64_t Batch = 100000;
    for (auto _ : state)
        for (uint64_t i = 0; i < Batch; ++i)
            c64.clock(cycle++);
    const double cycles = static_cast<double>(state.iterations()) * Batch;
    state.counters["cycles/s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["x real time"] = benchmark::Counter(cycles / PalHz, benchmark::Counter::kIsRate);
}
BENCHMARK(C64IdleAtReady)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
