// The whole machine as the program runs it: the system clock's loop over the C64
// and its drives, with the recorder present but idle, tracing off. Six figures:
//   C64IdleAtReady        the C64 alone at the BASIC prompt (cursor blinking,
//                         keyboard scan every 1/60 s)
//   C64Drive8Loading      the C64 with drive 8 loading a 60-block file with the
//                         Kernal's serial routines, over and over (a one-line BASIC
//                         program LOADs itself, which in program mode runs again)
//   C64Drive8Idle         the C64 at the BASIC prompt with drive 8 on, empty and
//                         idle in its DOS loop (motor off)
//   C64SpriteScreen       eight sprites on the text screen (expanded, multicolour,
//                         overlapping) while a BASIC loop moves one of them
//   C64ReuSwapping        a 512 KB REU in the expansion port, after a reset of the
//                         C64, while a BASIC loop swaps the screen with the unit's
//                         memory over and over (autoload keeps the addresses)
//   StartUp               building recorder, clock, C64 and drives 8 and 9, running
//                         1000 cycles and tearing it all down again
// Each workload is built once with fixed seeds, booted, run a fixed number of
// cycles and then hashed (memory, frame, processors, drive head): the label
// "state ..." must not change when the emulation is made faster.
//
// Options beside Google Benchmark's: --cycles=N runs every workload for exactly N
// cycles (for instruction counts: valgrind --tool=callgrind
// --toggle-collect='*timedBatch*' counts the timed batches only). Needs the ROM images of
// ZARN_SHARED_DIR/roms.
#include <benchmark/benchmark.h>

#include "BenchRun.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/PlaybackRecorder.h"
#include "core/SystemClock.h"
#include "drive/D64.h"
#include "drive/DiscDrive1541.h"
#include "drive/DriveSetup.h"
#include "drive/SerialBus.h"
#include "machine/Computer.h"
#include "machine/REU1750.h"
#include "platform/Files.h"

namespace {

constexpr double PalHz = 985248.0;
constexpr uint64_t BootCycles = 3000000;
constexpr uint64_t Batch = 100000;  // cycles per benchmark iteration
constexpr uint64_t Seed = 0x5EED;

std::string romPath(const char* name) { return std::string(ZARN_SHARED_DIR) + "/roms/" + name; }

// ---- BASIC programs and the disc ------------------------------------------------

// Tokenised BASIC lines from $0801: each line is its number and its token bytes.
std::vector<uint8_t> basicProgram(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& lines)
{
    std::vector<uint8_t> out;
    uint16_t address = 0x0801;
    for (const auto& [number, tokens] : lines) {
        const uint16_t next = static_cast<uint16_t>(address + 4 + tokens.size() + 1);
        out.insert(out.end(), {static_cast<uint8_t>(next & 0xFF), static_cast<uint8_t>(next >> 8),
                               static_cast<uint8_t>(number & 0xFF), static_cast<uint8_t>(number >> 8)});
        out.insert(out.end(), tokens.begin(), tokens.end());
        out.push_back(0);
        address = next;
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<uint8_t> text(const char* s) { return {s, s + std::strlen(s)}; }

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 10 LOAD"BENCH",8
std::vector<uint8_t> loaderProgram()
{
    constexpr uint8_t Load = 0x93;
    return basicProgram({{10, concat({{Load}, text("\"BENCH\",8")})}});
}

// 10 FORI=0TO255:POKE53248,I:NEXT:GOTO10 ("=" is a token too: as a plain character
// BASIC stops at once with a syntax error)
std::vector<uint8_t> spriteProgram()
{
    constexpr uint8_t For = 0x81, Next = 0x82, Goto = 0x89, Poke = 0x97, To = 0xA4, Equal = 0xB2;
    return basicProgram({{10, concat({{For}, text("I"), {Equal}, text("0"), {To}, text("255:"), {Poke},
                                      text("53248,I:"), {Next}, text(":"), {Goto}, text("10")})}});
}

// 10 POKE57090,0:POKE57091,4:POKE57092,0:POKE57093,0:POKE57095,232:POKE57096,3
// 20 POKE57089,178:POKE53280,PEEK(1024):GOTO20
// The screen's 1000 bytes at $0400 and the unit's from 0 (the bank as the register
// holds it): swapped with autoload, so every swap after the first takes its
// addresses from the base registers.
std::vector<uint8_t> reuProgram()
{
    constexpr uint8_t Goto = 0x89, Poke = 0x97, Peek = 0xC2;
    return basicProgram(
        {{10, concat({{Poke}, text("57090,0:"), {Poke}, text("57091,4:"), {Poke}, text("57092,0:"), {Poke},
                      text("57093,0:"), {Poke}, text("57095,232:"), {Poke}, text("57096,3")})},
         {20, concat({{Poke}, text("57089,178:"), {Poke}, text("53280,"), {Peek}, text("(1024):"), {Goto},
                      text("20")})}});
}

// A 35-track D64 with one PRG "BENCH": the loader program at $0801 followed by
// varied bytes, `blocks` sectors long, laid out with the DOS's interleave of 10
// from track 17 downwards.
std::vector<uint8_t> benchDisc(uint32_t blocks)
{
    std::vector<uint8_t> d64(D64::Size35, 0);
    const auto sectorAt = [&](uint32_t track, uint32_t sector) {
        size_t offset = 0;
        for (uint32_t t = 1; t < track; ++t)
            offset += D64::sectorsOfTrack(t) * D64::SectorSize;
        return d64.data() + offset + sector * D64::SectorSize;
    };
    std::vector<uint8_t> file = {0x01, 0x08};
    const std::vector<uint8_t> program = loaderProgram();
    file.insert(file.end(), program.begin(), program.end());
    for (size_t i = file.size(); i < blocks * 254u; ++i)
        file.push_back(static_cast<uint8_t>(i * 13 + (i >> 7)));

    // Sector chain.
    std::vector<std::pair<uint32_t, uint32_t>> chain;
    for (uint32_t track = 17; chain.size() < blocks && track >= 1; --track) {
        const uint32_t n = D64::sectorsOfTrack(track);
        std::vector<bool> used(n, false);
        uint32_t sector = 0;
        for (uint32_t k = 0; k < n && chain.size() < blocks; ++k) {
            while (used[sector])
                sector = (sector + 1) % n;
            used[sector] = true;
            chain.emplace_back(track, sector);
            sector = (sector + 10) % n;
        }
    }
    for (size_t b = 0; b < chain.size(); ++b) {
        uint8_t* s = sectorAt(chain[b].first, chain[b].second);
        const size_t start = b * 254;
        const size_t count = std::min<size_t>(254, file.size() - start);
        if (b + 1 < chain.size()) {
            s[0] = static_cast<uint8_t>(chain[b + 1].first);
            s[1] = static_cast<uint8_t>(chain[b + 1].second);
        } else {
            s[0] = 0;
            s[1] = static_cast<uint8_t>(count + 1);
        }
        std::memcpy(s + 2, file.data() + start, count);
    }

    // BAM: every sector of the file's tracks taken, the rest free.
    uint8_t* bam = sectorAt(18, 0);
    bam[0] = 18;
    bam[1] = 1;
    bam[2] = 0x41;
    for (uint32_t track = 1; track <= 35; ++track) {
        const uint32_t n = D64::sectorsOfTrack(track);
        uint32_t bits = (1u << n) - 1;
        for (const auto& [t, s] : chain)
            if (t == track)
                bits &= ~(1u << s);
        if (track == 18)
            bits &= ~3u;
        uint8_t* e = bam + 4 * track;
        e[0] = static_cast<uint8_t>(__builtin_popcount(bits));
        e[1] = static_cast<uint8_t>(bits);
        e[2] = static_cast<uint8_t>(bits >> 8);
        e[3] = static_cast<uint8_t>(bits >> 16);
    }
    std::memset(bam + 0x90, 0xA0, 0x1B);
    std::memcpy(bam + 0x90, "SPEED", 5);
    std::memcpy(bam + 0xA2, "ZS", 2);
    std::memcpy(bam + 0xA5, "2A", 2);

    // Directory: one entry.
    uint8_t* dir = sectorAt(18, 1);
    dir[0] = 0;
    dir[1] = 0xFF;
    dir[2] = 0x82;  // PRG, closed
    dir[3] = static_cast<uint8_t>(chain[0].first);
    dir[4] = static_cast<uint8_t>(chain[0].second);
    std::memset(dir + 5, 0xA0, 16);
    std::memcpy(dir + 5, "BENCH", 5);
    dir[30] = static_cast<uint8_t>(blocks & 0xFF);
    dir[31] = static_cast<uint8_t>(blocks >> 8);
    return d64;
}

// ---- The machine ------------------------------------------------------------------

class QuietRecorderCallback final : public IPlaybackRecorderCallback {
public:
    void OnRecorderStateChanged() override {}
    void OnPlaybackStopped() override {}
};

// What the program builds in its set-up: recorder, clock, C64, serial bus and the
// drives asked for, wired the same way.
struct Machine {
    explicit Machine(int32_t drives)
    {
        status.logFolder = (std::filesystem::temp_directory_path() / "zarn-machinespeed").string() + "/";
        std::filesystem::create_directories(status.logFolder);
        recorder = std::make_unique<PlaybackRecorder>(&recorderCallback);
        clock = std::make_unique<SystemClock>(recorder.get(), &runStatus);
        status.clock = clock.get();
        std::vector<uint8_t> kernal, basic, chars;
        romsFound = zarn::platform::ReadWholeFile(romPath("kernal.901227-03.bin"), 65536, kernal) &&
                    zarn::platform::ReadWholeFile(romPath("basic.901226-01.bin"), 65536, basic) &&
                    zarn::platform::ReadWholeFile(romPath("characters.901225-01.bin"), 65536, chars);
        c64 = std::make_unique<Computer>(kernal.data(), kernal.size(), chars.data(), chars.size(), basic.data(),
                                         basic.size(), status.logFolder, recorder.get());
        c64->getTrace().SetConsoleOutput(nullptr);
        c64->setRunStatus(&runStatus);
        clock->AttachSystem(c64.get(), 0);
        serialBus = std::make_unique<SerialBus>(&c64->getTrace());
        serialPort = std::make_unique<SerialBusPort>(*serialBus);
        c64->setSerialBus(serialPort.get());
        for (int32_t i = 0; i < drives; ++i) {
            auto& drive = i == 0 ? drive8 : drive9;
            drive = CreateDiscDrive(status, serialBus.get(), static_cast<uint8_t>(8 + i), romPath("1541-c000.325302-01.bin"),
                                    romPath("1541-e000.901229-06aa.bin"), recorder.get());
            drive->getTrace().SetConsoleOutput(nullptr);
            drive->setClock(clock.get());
            drive->powerOn();
            clock->AttachSystem(drive.get(), 1 + i);
            drive->requestReset(true);
        }
        if (drives > 0)
            romsFound = romsFound && status.c000Found && status.e000Found;
    }
    ~Machine()
    {
        if (reu)
            c64->getIO2().setDevice(nullptr);
        for (auto* drive : {&drive9, &drive8})
            if (*drive)
                RemoveDiscDrive(serialBus.get(), *drive);
        c64->setSerialBus(nullptr);
        clock->DetachSystem(0);
    }

    // A power-on that does not depend on the clock: the RAM pattern and the disc
    // noise from fixed seeds.
    void seed()
    {
        c64->getTrace().GetRandom().reseed(Seed);
        c64->reset(true);
        for (DiscDrive1541* drive : {drive8.get(), drive9.get()}) {
            if (!drive)
                continue;
            drive->getTrace().GetRandom().reseed(Seed + drive->getDeviceNumber());
            drive->getMechanics().random().reseed(Seed * 3 + drive->getDeviceNumber());
            drive->reset(true);
        }
    }

    void run(uint64_t cycles) { clock->RunCycles(cycles); }

    // As the program attaches it: in the IO2 slot, the processor port's RAM beside it.
    void attachReu(int32_t sizeKB)
    {
        reu = std::make_unique<REU1750>(sizeKB, c64->getDataBus(), &c64->getTrace(), c64.get(), c64->getCPU());
        reu->setPortRam(&c64->getRAM());
        c64->getIO2().setDevice(reu.get(), REU1750::ClassName, reu.get());
    }

    void pokeProgram(const std::vector<uint8_t>& program)
    {
        NativeMemory& ram = c64->getRAM();
        for (size_t i = 0; i < program.size(); ++i)
            ram.poke(0x0801 + static_cast<int32_t>(i), program[i]);
        const int32_t end = 0x0801 + static_cast<int32_t>(program.size());
        ram.poke(0x2D, end & 0xFF);  // start of variables
        ram.poke(0x2E, end >> 8);
    }

    // FNV-1a over everything a change of speed must leave as it was.
    uint64_t stateHash()
    {
        uint64_t h = 0xCBF29CE484222325ull;
        const auto add = [&h](uint64_t v) {
            for (int32_t i = 0; i < 8; ++i) {
                h ^= (v >> (8 * i)) & 0xFF;
                h *= 0x100000001B3ull;
            }
        };
        const auto addProcessor = [&](const MOS6502& cpu) {
            for (int64_t v : {int64_t(cpu.ProgramCount), int64_t(cpu.RegA), int64_t(cpu.RegX), int64_t(cpu.RegY),
                              int64_t(cpu.RegS), int64_t(cpu.OpCode), int64_t(cpu.NextOpIndex),
                              int64_t(cpu.FlagN) << 7 | int64_t(cpu.FlagV) << 6 | int64_t(cpu.FlagD) << 3 |
                                  int64_t(cpu.FlagI) << 2 | int64_t(cpu.FlagZ) << 1 | int64_t(cpu.FlagC)})
                add(static_cast<uint64_t>(v));
        };
        add(clock->GetCycle());
        const int32_t* ram = c64->getRAM().getCells();
        for (int32_t i = 0; i < 0x10000; ++i)
            add(static_cast<uint32_t>(ram[i]));
        for (int32_t i = 0; i < 0x400; ++i)
            add(static_cast<uint32_t>(c64->getColorRAM().peek(0xD800 + i)));
        const uint8_t* frame = c64->getVIC()->getCurrentFrame();
        for (int32_t i = 0; i < VIC2::FrameBytes; ++i)
            add(frame[i]);
        addProcessor(*c64->getCPU());
        for (DiscDrive1541* drive : {drive8.get(), drive9.get()}) {
            if (!drive)
                continue;
            const int32_t* cells = drive->getRAM().getCells();
            for (int32_t i = 0; i < DiscDrive1541::RamBytes; ++i)
                add(static_cast<uint32_t>(cells[i]));
            addProcessor(*drive->getCPU());
            const DiscDriveMechanic1541G& m = drive->getMechanics();
            add(m.currentTrack());
            add(static_cast<uint64_t>(m.bytePosition()) << 32 | static_cast<uint32_t>(m.bitPosition()));
        }
        if (reu) {
            for (uint8_t byte : reu->getMemory())
                add(byte);
            for (uint32_t v : {reu->getStatus(), reu->getCommand(), reu->getComputerBase(), reu->getReuBase(),
                               reu->getTransferLen()})
                add(v);
        }
        return h;
    }

    QuietRecorderCallback recorderCallback;
    RunStatusWord runStatus{0};
    RomStatus status;
    bool romsFound = false;
    std::unique_ptr<PlaybackRecorder> recorder;
    std::unique_ptr<SystemClock> clock;
    std::unique_ptr<Computer> c64;
    std::unique_ptr<SerialBus> serialBus;
    std::unique_ptr<SerialBusPort> serialPort;
    std::unique_ptr<DiscDrive1541> drive8;
    std::unique_ptr<DiscDrive1541> drive9;
    std::unique_ptr<REU1750> reu;
};

// ---- Workloads --------------------------------------------------------------------

// A workload is prepared once per process (boot, set-up, the fixed run and its hash)
// and then run on by every benchmark call.
struct Workload {
    std::unique_ptr<Machine> machine;
    std::string label;
};

std::string hashLabel(uint64_t hash)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "state %016" PRIx64, hash);
    return buffer;
}

// The machine at READY with `drives` drives on and idle, hashed a million cycles on.
Workload readyWorkload(int drives)
{
    Workload n{std::make_unique<Machine>(drives), {}};
    n.machine->seed();
    n.machine->run(BootCycles + 1000000);
    n.label = hashLabel(n.machine->stateHash());
    return n;
}

Workload& idleWorkload()
{
    static Workload w = readyWorkload(0);
    return w;
}

Workload& driveIdleWorkload()
{
    static Workload w = readyWorkload(1);
    return w;
}

Workload& loadingWorkload()
{
    static Workload w = [] {
        Workload n{std::make_unique<Machine>(1), {}};
        Machine& m = *n.machine;
        const std::vector<uint8_t> d64 = benchDisc(60);
        std::vector<uint8_t> g64;
        D64::convertToGCR(d64.data(), d64.size(), g64);
        m.drive8->insertDisc("bench.d64", g64.data(), g64.size());
        m.seed();
        m.run(BootCycles);
        m.pokeProgram(loaderProgram());
        m.c64->typeText("RUN\n");
        m.run(10000000);
        n.label = hashLabel(m.stateHash());
        return n;
    }();
    return w;
}

Workload& spriteWorkload()
{
    static Workload w = [] {
        Workload n{std::make_unique<Machine>(0), {}};
        Machine& m = *n.machine;
        m.seed();
        m.run(BootCycles);
        NativeMemory& ram = m.c64->getRAM();
        for (int32_t i = 0; i < 63; ++i)  // sprite data at $0340 (block 13)
            ram.poke(0x0340 + i, (i % 3 == 1) ? 0x3C : (i & 4) ? 0xFF : 0xA5);
        VIC2& vic = *m.c64->getVIC();
        for (int32_t n8 = 0; n8 < 8; ++n8) {
            ram.poke(0x07F8 + n8, 13);
            vic.write(0xD000 + 2 * n8, 30 + 34 * n8);
            vic.write(0xD001 + 2 * n8, 60 + 16 * n8);
            vic.write(0xD027 + n8, n8 + 2);
        }
        vic.write(0xD010, 0x80);  // sprite 7 beyond x = 255
        vic.write(0xD015, 0xFF);  // all on
        vic.write(0xD017, 0x55);  // y-expanded
        vic.write(0xD01D, 0x33);  // x-expanded
        vic.write(0xD01C, 0x0F);  // multicolour
        vic.write(0xD01B, 0xA0);  // behind the text
        vic.write(0xD025, 1);
        vic.write(0xD026, 7);
        m.pokeProgram(spriteProgram());
        m.c64->typeText("RUN\n");
        m.run(2000000);
        n.label = hashLabel(m.stateHash());
        return n;
    }();
    return w;
}

// The reset line must clear the unit's bank register as well: a program before the
// reset leaves bank 3 there, and the swaps after it (which never write the bank) use
// bank 0 only if the reset cleared it.
Workload& reuWorkload()
{
    static Workload w = [] {
        Workload n{std::make_unique<Machine>(0), {}};
        Machine& m = *n.machine;
        m.attachReu(512);
        m.seed();
        m.run(BootCycles);
        m.c64->getDataBus()->write(0xDF06, 3);
        m.c64->reset(false);
        m.run(BootCycles);
        m.pokeProgram(reuProgram());
        m.c64->typeText("RUN\n");
        m.run(2000000);
        n.label = hashLabel(m.stateHash());
        return n;
    }();
    return w;
}

void report(benchmark::State& state, const Workload& w)
{
    const double cycles = static_cast<double>(state.iterations()) * Batch;
    state.counters["cycles/s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
    state.counters["x PAL"] = benchmark::Counter(cycles / PalHz, benchmark::Counter::kIsRate);
    state.SetLabel(w.label);
}

// The timed part alone, for callgrind's --toggle-collect=*timedBatch*.
[[gnu::noinline]] void timedBatch(Machine& machine) { machine.run(Batch); }

void runWorkload(benchmark::State& state, Workload& (*get)())
{
    Workload& w = get();
    if (!w.machine->romsFound) {
        state.SkipWithError("ROM images missing (set ZARN_SHARED_DIR)");
        return;
    }
    for (auto _ : state)
        timedBatch(*w.machine);
    report(state, w);
}

void C64IdleAtReady(benchmark::State& state) { runWorkload(state, idleWorkload); }
void C64Drive8Idle(benchmark::State& state) { runWorkload(state, driveIdleWorkload); }
void C64Drive8Loading(benchmark::State& state) { runWorkload(state, loadingWorkload); }
void C64SpriteScreen(benchmark::State& state) { runWorkload(state, spriteWorkload); }
void C64ReuSwapping(benchmark::State& state) { runWorkload(state, reuWorkload); }

void StartUp(benchmark::State& state)
{
    for (auto _ : state) {
        Machine m(2);
        if (!m.romsFound) {
            state.SkipWithError("ROM images missing (set ZARN_SHARED_DIR)");
            return;
        }
        m.run(1000);
        benchmark::DoNotOptimize(m.c64->getCPU()->ProgramCount);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // --cycles=N: a fixed amount of work per workload instead of a time.
    uint64_t fixedCycles = 0;
    int32_t kept = 1;
    for (int32_t i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--cycles=", 9) == 0)
            fixedCycles = std::strtoull(argv[i] + 9, nullptr, 10);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    const struct {
        const char* name;
        void (*run)(benchmark::State&);
    } workloads[] = {{"C64IdleAtReady", C64IdleAtReady},
                     {"C64Drive8Idle", C64Drive8Idle},
                     {"C64Drive8Loading", C64Drive8Loading},
                     {"C64SpriteScreen", C64SpriteScreen},
                     {"C64ReuSwapping", C64ReuSwapping}};
    for (const auto& w : workloads) {
        auto* b = benchmark::RegisterBenchmark(w.name, w.run)->Unit(benchmark::kMillisecond);
        if (fixedCycles)
            b->Iterations(static_cast<benchmark::IterationCount>((fixedCycles + Batch - 1) / Batch));
        else
            b->MinTime(BenchMinTime(1.0));
    }
    auto* startUp = benchmark::RegisterBenchmark("StartUp", StartUp)->Unit(benchmark::kMillisecond);
    if (fixedCycles)
        startUp->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
