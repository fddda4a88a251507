// The clock's own loop over the C64 booted to READY (alone, and with drive 8 on and
// idle), for 60 seconds of C64 time, at speed 50 and at the warp speed of -warp
// (999). Google Benchmark's "Time" column is the wall time of the run, "CPU" the
// processor time of the thread that runs the loop: at speed 50 the loop waits for
// its timer once per 50 ms of C64 time and the wall time is at least 1.2 s; at the
// warp speed it never waits, and wall time and processor time are the same. The
// counters: "x real time" (C64 seconds per wall second), "cpu / wall" and the
// timer waits of the run. Needs the ROM images of ZARN_SHARED_DIR/roms.
//
//   build/bench/zarn_bench_WarpSpeed
#include <benchmark/benchmark.h>

#include "BenchRun.h"
#include "BootedC64.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "core/PlaybackRecorder.h"
#include "core/SystemClock.h"
#include "drive/DiscDrive1541.h"
#include "drive/DriveSetup.h"

namespace {

constexpr uint64_t Seconds60 = 60ull * SystemClock::PalCorrectionCycles * 20;  // 59,114,880 cycles
constexpr uint64_t SmokeCycles = 2ull * SystemClock::PalCorrectionCycles;

std::string romPath(const char* name) { return std::string(ZARN_SHARED_DIR) + "/roms/" + name; }

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void ClockRun(benchmark::State& state)
{
    const auto speed = static_cast<float>(state.range(0));
    const bool drive = state.range(1) != 0;
    BootedC64 machine;
    if (!machine.boot(state, "zarn-warpspeed"))
        return;
    PlaybackRecorder recorder(nullptr);
    SystemClock clock(&recorder, &machine.status);
    clock.AttachSystem(machine.c64.get(), 0);
    // Drive 8 as the program wires it: on the C64's serial bus, idle without a disc.
    RomStatus roms;
    roms.clock = &clock;
    roms.logFolder = (std::filesystem::temp_directory_path() / "zarn-warpspeed").string() + "/";
    SerialBus bus(&machine.c64->getTrace());
    SerialBusPort port(bus);
    std::unique_ptr<DiscDrive1541> drive8;
    if (drive) {
        drive8 = CreateDiscDrive(roms, &bus, 8, romPath("1541-c000.325302-01.bin"),
                                 romPath("1541-e000.901229-06aa.bin"), &recorder);
        if (!roms.c000Found || !roms.e000Found) {
            state.SkipWithError("drive ROM images missing (set ZARN_SHARED_DIR)");
            RemoveDiscDrive(&bus, drive8);
            return;
        }
        machine.c64->setSerialBus(&port);
        drive8->getTrace().SetConsoleOutput(nullptr);
        drive8->powerOn();
        clock.AttachSystem(drive8.get(), 1);
        drive8->requestReset(true);
    }
    const uint64_t cycles = BenchSmokeRun() ? SmokeCycles : Seconds60;
    clock.SetSpeed(speed);
    clock.SetCycleLimit(cycles);
    double wall = 0, cpu = 0;
    uint64_t waits = 0;
    for (auto _ : state) {
        const uint64_t waitsBefore = clock.GetTimerWaits();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadSeconds();
        clock.Run();  // from cycle 0 to the limit, paced as the program's loop is
        cpu += threadSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        waits += clock.GetTimerWaits() - waitsBefore;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["x real time"] = static_cast<double>(cycles) * runs / PalHz / wall;
    state.counters["cpu / wall"] = cpu / wall;
    state.counters["waits"] = static_cast<double>(waits) / runs;
    if (drive8) {
        RemoveDiscDrive(&bus, drive8);
        machine.c64->setSerialBus(nullptr);
    }
}

}  // namespace

BENCHMARK(ClockRun)
    ->ArgNames({"speed", "drive"})
    ->Args({50, 0})
    ->Args({999, 0})
    ->Args({50, 1})
    ->Args({999, 1})
    ->Iterations(BenchIterations(3))
    ->Unit(benchmark::kMillisecond);
