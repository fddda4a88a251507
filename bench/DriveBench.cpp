// A 1541 drive in emulated cycles per second: alone, idling at the DOS's idle loop
// (motor off) and reading sectors one job after another (the motor turns and the
// mechanics run their 16 steps in every cycle); and with the C64 at READY on the
// same bus, the drive reading sectors, clocked as the system clock does.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/MOS6502.h"
#include "drive/D64.h"
#include "drive/DiscDrive1541.h"
#include "drive/DriveSetup.h"
#include "drive/SerialBus.h"
#include "machine/Computer.h"
#include "platform/Files.h"

namespace {

constexpr double PalHz = 985248.0;
constexpr uint64_t BootCycles = 3000000;

struct Rig {
    Rig() : bus(nullptr)
    {
        status.logFolder = (std::filesystem::temp_directory_path() / "").string();
        drive = CreateDiscDrive(status, &bus, 8, ZARN_SHARED_DIR "/roms/1541-c000.325302-01.bin",
                                ZARN_SHARED_DIR "/roms/1541-e000.901229-06aa.bin", nullptr);
        drive->getTrace().SetConsoleOutput(nullptr);
        // A formatted disc of sectors full of varied bytes.
        std::vector<uint8_t> d64(D64::Size35);
        for (size_t i = 0; i < d64.size(); ++i)
            d64[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        std::vector<uint8_t> g64;
        D64::convertToGCR(d64.data(), d64.size(), g64);
        drive->insertDisc("bench.d64", g64.data(), g64.size());
        run(BootCycles);
    }
    ~Rig() { RemoveDiscDrive(&bus, drive); }
    void run(uint64_t cycles)
    {
        for (uint64_t i = 0; i < cycles; ++i)
            drive->clock(++cycle);
    }

    RomStatus status;
    SerialBus bus;
    std::unique_ptr<DiscDrive1541> drive;
    uint64_t cycle = 0;
};

void report(benchmark::State& state, double cycles)
{
    state.counters["cycles/s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["x PAL"] = benchmark::Counter(cycles / PalHz, benchmark::Counter::kIsRate);
}

// Runs the benchmark's batches through `run`, giving the DOS's controller a new read
// job (buffer 0, another track and sector each time) whenever it answered the last.
template <typename Run>
void readSectors(benchmark::State& state, Rig& rig, Run&& run)
{
    NativeMemory& ram = rig.drive->getRAM();
    uint8_t track = 1, sector = 0;
    constexpr uint64_t batch = 1'000'000;
    for (auto _ : state) {
        for (uint64_t done = 0; done < batch; done += 1000) {
            if (ram.peek(0) < 0x80) {
                track = static_cast<uint8_t>(track % 35 + 1);
                sector = static_cast<uint8_t>((sector + 7) % 17);
                ram.poke(6, track);
                ram.poke(7, sector);
                ram.poke(0, 0x80);
            }
            run(1000);
        }
    }
    benchmark::DoNotOptimize(rig.drive->getCPU()->RegA);
    state.counters["rotating"] = rig.drive->getMechanics().isRotating() ? 1 : 0;
    report(state, static_cast<double>(state.iterations()) * batch);
}

void BM_DriveIdle(benchmark::State& state)
{
    Rig rig;
    if (!rig.status.c000Found || !rig.status.e000Found) {
        state.SkipWithError("1541 ROM files not found");
        return;
    }
    constexpr uint64_t batch = 1'000'000;
    for (auto _ : state)
        rig.run(batch);
    report(state, static_cast<double>(state.iterations()) * batch);
}
BENCHMARK(BM_DriveIdle)->Unit(benchmark::kMillisecond);

void BM_DriveReadingSectors(benchmark::State& state)
{
    Rig rig;
    if (!rig.status.c000Found || !rig.status.e000Found) {
        state.SkipWithError("1541 ROM files not found");
        return;
    }
    readSectors(state, rig, [&](uint64_t cycles) { rig.run(cycles); });
}
BENCHMARK(BM_DriveReadingSectors)->Unit(benchmark::kMillisecond);

// The C64 at its READY prompt and drive 8 reading sectors: one machine cycle is a
// C64 cycle and a drive cycle.
void BM_C64WithDriveReadingSectors(benchmark::State& state)
{
    Rig rig;
    std::vector<uint8_t> kernal, basic, chars;
    const bool roms = zarn::platform::ReadWholeFile(ZARN_SHARED_DIR "/roms/kernal.901227-03.bin", 8192, kernal) &&
                      zarn::platform::ReadWholeFile(ZARN_SHARED_DIR "/roms/basic.901226-01.bin", 8192, basic) &&
                      zarn::platform::ReadWholeFile(ZARN_SHARED_DIR "/roms/characters.901225-01.bin", 4096, chars);
    if (!roms || !rig.status.c000Found || !rig.status.e000Found) {
        state.SkipWithError("ROM files not found");
        return;
    }
    Computer c64(kernal.data(), kernal.size(), chars.data(), chars.size(), basic.data(), basic.size(),
                 rig.status.logFolder, nullptr);
    c64.getTrace().SetConsoleOutput(nullptr);
    SerialBusPort port(rig.bus);
    c64.setSerialBus(&port);
    uint64_t cycle = 0;
    const auto run = [&](uint64_t cycles) {
        for (uint64_t i = 0; i < cycles; ++i) {
            c64.clock(++cycle);
            rig.drive->clock(cycle);
        }
    };
    run(BootCycles);
    readSectors(state, rig, run);
    benchmark::DoNotOptimize(c64.getCPU()->RegA);
}
BENCHMARK(BM_C64WithDriveReadingSectors)->Unit(benchmark::kMillisecond);

}  // namespace
