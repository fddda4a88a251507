// What sound costs the emulation: the C64 at READY with a SID tone sounding, with
// and without the audio player (OpenAL Soft on its null driver, so that the
// engine's thread and mixer run as they do with a sound card). Two speeds: warp
// (speed 999: a sample every 44,600 cycles) and speed 1 run flat out (a sample
// every 45 cycles, the most the player can be asked to take; most are dropped as
// overflows since nothing waits). Needs the genuine ROMs (ZARN_SHARED_DIR/roms).
#include <benchmark/benchmark.h>

#include "BenchRun.h"

#include <cstdlib>
#include <memory>

#include "BootedC64.h"
#include "hostio/AudioPlayerDX.h"

namespace {

void C64WithSound(benchmark::State& state)
{
    const bool withPlayer = state.range(0) != 0;
    const double speed = state.range(1) != 0 ? 999.0 : 1.0;
    setenv("ALSOFT_DRIVERS", "null", 0);
    SetLogFilePath((std::filesystem::temp_directory_path() / "zarn-soundbench.log").string());
    BootedC64 booted;
    if (!booted.boot(state, "zarn-soundbench"))
        return;
    Computer& c64 = *booted.c64;
    uint64_t cycle = booted.cycle;
    // Triangle on voice 1, pulse on voice 2, full volume: every sample carries sound.
    const uint8_t tone[][2] = {{0x18, 0x0F}, {0x05, 0x00}, {0x06, 0xF0}, {0x00, 0x45}, {0x01, 0x1D},
                               {0x04, 0x11}, {0x0C, 0x00}, {0x0D, 0xF0}, {0x08, 0x0E}, {0x0B, 0x41}};
    for (const auto& [reg, value] : tone)
        c64.getSID()->write(0xD400 + reg, value);
    c64.setSpeed(speed);

    std::unique_ptr<ZARNRuntime::AudioPlayerDX> player;
    if (withPlayer) {
        player = std::make_unique<ZARNRuntime::AudioPlayerDX>(&c64);
        if (!player->Open()) {
            state.SkipWithError("no sound device (OpenAL Soft's null driver)");
            return;
        }
    }
    constexpr uint64_t Batch = 100000;
    for (auto _ : state)
        for (uint64_t i = 0; i < Batch; ++i)
            c64.clock(cycle++);
    if (player) {
        state.counters["dropped"] = static_cast<double>(player->GetDroppedSamples());
        player->DetachFromSid();
        player->Close();
    }
    const double cycles = static_cast<double>(state.iterations()) * Batch;
    state.counters["cycles/s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["x real time"] = benchmark::Counter(cycles / PalHz, benchmark::Counter::kIsRate);
}
BENCHMARK(C64WithSound)
    ->ArgNames({"player", "warp"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(BenchMinTime(3.0));

}  // namespace
