// The C64's wires between its chips: interrupts, RDY, CIA2's VIC bank and serial
// lines, the expansion slots' open bus, the test-result port, reset, PAL/NTSC, the
// saved state, and the services that reach into the machine.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <set>

#include "ComputerTestSupport.h"
#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "machine/ClockDemand.h"

namespace {

using zarn::test::makeComputer;

TEST(ComputerWiring, CIA1InterruptsAreIRQAndCIA2InterruptsAreNMI)
{
    auto c64 = makeComputer();
    MOS6502& cpu = *c64->getCPU();
    c64->setIRQ(Computer::IdCIA1, "CIA1");
    EXPECT_EQ(cpu.TriggerIRQ, Computer::IdCIA1);
    c64->setIRQ(Computer::IdCIA2, "CIA2");
    EXPECT_EQ(cpu.TriggerNMI, Computer::IdCIA2);
    EXPECT_EQ(cpu.TriggerIRQ, Computer::IdCIA1);
    c64->setIRQ(Computer::IdVIC, "VIC");  // other sources use the processor directly
    EXPECT_EQ(cpu.TriggerIRQ, Computer::IdCIA1);
    c64->setNMI(Computer::IdIO1, "IO1");  // NMI requests of any source pass
    EXPECT_EQ(cpu.TriggerNMI, Computer::IdCIA2 | Computer::IdIO1);
    c64->clearIRQ(Computer::IdCIA2, "CIA2");
    c64->clearNMI(Computer::IdIO1, "IO1");
    c64->clearIRQ(Computer::IdCIA1, "CIA1");
    EXPECT_EQ(cpu.TriggerNMI, 0);
    EXPECT_EQ(cpu.TriggerIRQ, 0);
}

TEST(ComputerWiring, CIA1TimerRaisesTheProcessorsIRQThroughTheBoard)
{
    auto c64 = makeComputer();
    NativeDataBus& bus = *c64->getDataBus();
    bus.write(0xDC0D, 0x81);  // timer A interrupt enabled
    bus.write(0xDC04, 0x10);
    bus.write(0xDC05, 0x00);
    bus.write(0xDC0E, 0x11);  // load and start
    uint64_t cycle = 0;
    while (cycle < 100 && c64->getCPU()->TriggerIRQ == 0)
        c64->clock(cycle++);
    EXPECT_EQ(c64->getCPU()->TriggerIRQ, Computer::IdCIA1);
}

// Lorenz's icr01, CIA2 part: timer A one-shot with latch N and its NMI enabled, then
// LDA $DD0D and LDX $DD0D right after the start. N = 1 reads $81 in the cycle the output
// asserts ("reading icr=81 must pass nmi"); N = 2 reads the flag in its own cycle, which
// cancels the interrupt; N = 3 reads nothing, then $81.
TEST(ComputerWiring, CIA2ICRReadAgainstTheProcessorsNMI)
{
    struct Case {
        uint8_t latch, a, x;
        bool nmi;
    } cases[] = {{1, 0x81, 0x00, true}, {2, 0x01, 0x00, false}, {3, 0x00, 0x81, true}};
    for (const Case& c : cases) {
        auto c64 = makeComputer();
        c64->reset(true);
        uint64_t cycle = 0;
        MOS6502& cpu = *c64->getCPU();
        while (cycle < 20 && (cpu.TriggerReset || cpu.NextOpIndex != 0))
            c64->clock(cycle++);
        NativeMemory& ram = c64->getRAM();
        const uint8_t program[] = {
            0xA9, 0x7F, 0x8D, 0x0D, 0xDD,  // LDA #$7F, STA $DD0D
            0xA9, 0x81, 0x8D, 0x0D, 0xDD,  // LDA #$81, STA $DD0D: timer A to NMI
            0xA9, c.latch, 0x8D, 0x04, 0xDD, 0xA9, 0x00, 0x8D, 0x05, 0xDD,  // latch, loaded
            0xA9, 0x09, 0x8D, 0x0E, 0xDD,  // LDA #$09, STA $DD0E: one-shot, start
            0xAD, 0x0D, 0xDD, 0xAE, 0x0D, 0xDD,  // LDA $DD0D, LDX $DD0D
            0x4C, 0x1F, 0x10};                   // $101F: JMP $101F
        for (size_t i = 0; i < sizeof program; ++i)
            ram.poke(0x1000 + static_cast<int32_t>(i), program[i]);
        cpu.ProgramCount = 0x1000;
        const int32_t stack = cpu.RegS;
        for (int i = 0; i < 200; ++i)
            c64->clock(cycle++);
        EXPECT_EQ(cpu.RegA, c.a) << "latch " << int(c.latch);
        EXPECT_EQ(cpu.RegX, c.x) << "latch " << int(c.latch);
        // The stand-in Kernal's NMI vector leads to its idle loop at $E100.
        EXPECT_EQ(cpu.ProgramCount >= 0xE100 && cpu.ProgramCount <= 0xE102, c.nmi) << "latch " << int(c.latch);
        if (c.nmi) {
            EXPECT_EQ(cpu.RegS, (stack - 3) & 0xFF);
            EXPECT_EQ(ram.peek(0x0100 + stack) << 8 | ram.peek(0x00FF + stack), 0x101F) << "after LDX";
        }
    }
}

class Probe final : public NativeDevice {
public:
    Probe() : NativeDevice("Probe", 0xDF00, 0xDFFF, 8, nullptr) {}
    void setBusAvailable(bool available) override { busAvailable = available; }
    void busRequestedLate() override { ++lateRequests; }
    bool busAvailable = true;
    int32_t lateRequests = 0;
};

TEST(ComputerWiring, VicBAAndExpansionDMAHoldTheProcessorIndependently)
{
    auto c64 = makeComputer();
    Probe device;
    c64->getIO2().setDevice(&device, "Probe");
    MOS6502& cpu = *c64->getCPU();
    c64->onOutputChanged(c64->getVIC(), "BA", PinVicBA, 1, 1);
    EXPECT_FALSE(cpu.Ready);
    EXPECT_FALSE(device.busAvailable);
    c64->onOutputChanged(&device, "REU_DMA", PinReuDMA, 1, 1);
    c64->onOutputChanged(c64->getVIC(), "BA", PinVicBA, 0, 1);
    EXPECT_FALSE(cpu.Ready);  // the DMA still holds it
    EXPECT_TRUE(device.busAvailable);
    c64->onOutputChanged(&device, "REU_DMA", PinReuDMA, 0, 1);
    EXPECT_TRUE(cpu.Ready);
}

// A sprite 0 DMA that starts in its own BA cycle holds the processor at once, but
// the expansion port sees BA only from the next cycle's report; the device is told
// in that cycle that the request came after the port's sampling.
TEST(ComputerWiring, ExpansionPortSeesALateSpriteRequestOneReportLater)
{
    const struct {
        uint32_t value, mask;
        bool ready, portFree;
        int32_t lateRequests;
    } steps[] = {
        {1 | VIC2::BAPortLate, 1, false, true, 1},  // cycle 55 of the sprite's first line
        {1, VIC2::BAPortOnly, false, false, 1},     // cycle 56
        {0, 1, true, true, 1},
        {1, 1, false, false, 1},  // an ordinary request reaches both at once
        {1, VIC2::BAPortOnly, false, false, 1},
        {0, 1, true, true, 1},
    };
    auto c64 = makeComputer();
    Probe device;
    c64->getIO2().setDevice(&device, "Probe");
    MOS6502& cpu = *c64->getCPU();
    int step = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(step++);
        c64->onOutputChanged(c64->getVIC(), "BA", PinVicBA, s.value, s.mask);
        EXPECT_EQ(cpu.Ready, s.ready);
        EXPECT_EQ(device.busAvailable, s.portFree);
        EXPECT_EQ(device.lateRequests, s.lateRequests);
    }
}

class ClockCounter final : public NativeDevice {
public:
    ClockCounter() : NativeDevice("Counter", 0xDE00, 0xDFFF, 8, nullptr) {}
    void clock(uint64_t) override { ++clocks; }
    int32_t clocks = 0;
};

// A machine with one of its I/O slots (1 or 2) at hand, clocked some cycles at a time.
struct SlotRig {
    explicit SlotRig(int32_t slot) : c64(makeComputer()), io(slot == 1 ? c64->getIO1() : c64->getIO2()) {}
    void run(int32_t cycles)
    {
        for (int32_t i = 0; i < cycles; ++i)
            c64->clock(cycle++);
    }
    std::unique_ptr<Computer> c64;
    NativeDeviceIO& io;
    uint64_t cycle = 0;
};

// `body` on a new machine for each of the two slots.
template <typename Body>
void forEachSlot(Body&& body)
{
    for (int32_t slot = 1; slot <= 2; ++slot) {
        SCOPED_TRACE(slot);
        SlotRig rig(slot);
        body(rig);
    }
}

// The cycle skips the I/O slots while they are empty: a device plugged into either,
// before or after the machine runs, gets every cycle until it is pulled out.
TEST(ComputerWiring, AnIOSlotDeviceGetsEveryCycleWhilePluggedIn)
{
    forEachSlot([](SlotRig& rig) {
        ClockCounter device;
        rig.run(10);
        rig.io.setDevice(&device, "Counter");
        rig.run(100);
        EXPECT_EQ(device.clocks, 100);
        rig.io.setDevice(nullptr);
        rig.run(50);
        EXPECT_EQ(device.clocks, 100);
        rig.io.setDevice(&device, "Counter");
        rig.run(7);
        EXPECT_EQ(device.clocks, 107);
        rig.io.setDevice(nullptr);
    });
}

// A device that says when it has work, as the RAM expansion does between transfers.
class DemandCounter final : public NativeDevice, public IClockedOnDemand {
public:
    DemandCounter() : NativeDevice("Counter", 0xDE00, 0xDFFF, 8, nullptr) {}
    void clock(uint64_t) override { ++clocks; }
    void lendClockDemand(ClockDemand* word, uint32_t bit) override
    {
        demand = word;
        demandBit = bit;
        setBusy(busy);
    }
    void setBusy(bool on)
    {
        busy = on;
        if (demand)
            demand->set(demandBit, on);
    }
    ClockDemand* demand = nullptr;
    uint32_t demandBit = 0;
    bool busy = true;
    int32_t clocks = 0;
};

// A device that holds the slot's bit itself gets the cycles it asks for, from the
// moment it is plugged in; pulled out, it holds the bit no longer.
TEST(ComputerWiring, AnIOSlotDeviceOnDemandGetsTheCyclesItAsksFor)
{
    forEachSlot([](SlotRig& rig) {
        DemandCounter device;
        rig.io.setDevice(&device, "Counter", &device);
        rig.run(10);
        EXPECT_EQ(device.clocks, 10);
        device.setBusy(false);
        rig.run(20);
        EXPECT_EQ(device.clocks, 10);
        device.setBusy(true);
        rig.run(5);
        EXPECT_EQ(device.clocks, 15);
        rig.io.setDevice(nullptr);
        EXPECT_EQ(device.demand, nullptr);
        // Plugged in as a plain device, it gets every cycle, busy or not.
        device.setBusy(false);
        rig.io.setDevice(&device, "Counter");
        rig.run(4);
        EXPECT_EQ(device.clocks, 19);
        rig.io.setDevice(nullptr);
    });
}

class FakeSerialBus final : public ISerialBusPort {
public:
    void setCPULines(uint32_t bits) override { lines.push_back(bits); }
    uint8_t getClockLevel() const override { return clock; }
    uint8_t getDataLevel() const override { return data; }
    bool loadConfiguration(ConfigurationMap&) override { return true; }
    void saveConfiguration(ConfigurationMap&) override {}
    void saveState(PlaybackRecorder&) override {}
    bool restoreState(PlaybackRecorder&) override { return true; }
    std::vector<uint32_t> lines;
    uint8_t clock = 1, data = 1;
};

TEST(ComputerWiring, CIA2PortASelectsTheVicBankAndDrivesTheSerialBus)
{
    auto c64 = makeComputer();
    FakeSerialBus iec;
    c64->setSerialBus(&iec);
    NativeDataBus& bus = *c64->getDataBus();
    bus.write(0xDD02, 0x3F);
    bus.write(0xDD00, 0x00);
    EXPECT_EQ(c64->getVIC()->registers().VICBankIndex, 3);
    EXPECT_EQ(c64->getVIC()->registers().VICBankAddress, 0xC000);
    bus.write(0xDD00, 0x03);
    EXPECT_EQ(c64->getVIC()->registers().VICBankIndex, 0);
    bus.write(0xDD00, 0x01);
    EXPECT_EQ(c64->getVIC()->registers().VICBankAddress, 0x8000);
    bus.write(0xDD02, 0x3C);  // bank bits are inputs: bank 0 whatever the latch holds
    bus.write(0xDD00, 0x00);
    EXPECT_EQ(c64->getVIC()->registers().VICBankIndex, 0);

    bus.write(0xDD02, 0x3F);
    bus.write(0xDD00, 0x28);  // ATN and DATA out: both lines pulled low
    ASSERT_FALSE(iec.lines.empty());
    EXPECT_EQ(iec.lines.back(), 0x28u);
    iec.data = 0;  // a drive holds DATA low; CLOCK is released
    EXPECT_EQ(bus.read(0xDD00) & 0xF8, 0x40 | 0x28);
    iec.data = 1;
    iec.clock = 0;
    EXPECT_EQ(bus.read(0xDD00) & 0xC0, 0x80);
    c64->setSerialBus(nullptr);  // no bus: a line is low only where the C64 pulls it
    EXPECT_EQ(bus.read(0xDD00) & 0xC0, 0x40);
}

// The port levels as the owner's onReadInput answers them, question by question.
uint8_t askedLevels(Computer& c64, MOS6526New& cia, int32_t port, uint8_t driven)
{
    uint8_t level = driven;
    uint32_t value = 0, mask = 0;
    for (int32_t kind = 0; c64.onReadInput(&cia, port, kind, value, mask); ++kind)
        level = static_cast<uint8_t>((level & ~mask) | (value & mask));
    return level;
}

TEST(ComputerWiring, PortReadsAnswerAsTheReadInputQuestions)
{
    auto c64 = makeComputer();
    FakeSerialBus iec;
    NativeDataBus& bus = *c64->getDataBus();
    std::mt19937 random(6526);
    const auto byte = [&] { return static_cast<uint8_t>(random()); };
    for (int32_t round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        c64->setSerialBus(round % 4 == 3 ? nullptr : &iec);
        iec.clock = random() & 1;
        iec.data = random() & 1;
        c64->getKeyboard().releaseKey(0xFFFF);
        c64->getKeyboard().pressKey((byte() & byte()) | (byte() & byte()) << 8);
        c64->setJoystick(1, random() & 0x1F);
        c64->setJoystick(2, random() & 0x1F);
        for (int32_t base : {0xDC00, 0xDD00}) {
            bus.write(base + 2, byte());
            bus.write(base + 3, byte());
            bus.write(base, byte());
            bus.write(base + 1, byte());
        }
        for (MOS6526New* cia : {&c64->getCIA1(), &c64->getCIA2()}) {
            const int32_t base = cia == &c64->getCIA1() ? 0xDC00 : 0xDD00;
            const MOS6526New::State& s = cia->getState();
            const uint8_t drivenA = static_cast<uint8_t>(~s.pa.ddr | s.pa.pr);
            const uint8_t drivenB = static_cast<uint8_t>(~s.pb.ddr | s.pb.pr);
            EXPECT_EQ(bus.read(base), askedLevels(*c64, *cia, MOS6526New::PortA, drivenA)) << std::hex << base;
            EXPECT_EQ(bus.read(base + 1), askedLevels(*c64, *cia, MOS6526New::PortB, drivenB)) << std::hex << base;
        }
    }
}

// Nothing drives the data lines for an empty IO1/IO2 read: it sees the byte the VIC-II
// fetched in the first half of the cycle, as the machine's other open-bus reads do.
TEST(ComputerWiring, EmptyExpansionSlotsReadOpenBusAndIgnoreWrites)
{
    auto c64 = makeComputer();
    NativeDataBus& bus = *c64->getDataBus();
    for (int32_t a = 0; a < 0x4000; ++a)
        c64->getRAM().poke(a, (a * 37 + (a >> 7) * 11 + 5) & 0xFF);
    bus.write(0xDF01, 0x77);
    std::set<int32_t> seen;
    uint64_t cycle = 0;
    for (int i = 0; i < 63 * 312; ++i) {
        c64->clock(cycle++);
        const int32_t fetched = c64->getOpenBus().lastVicByte();
        EXPECT_EQ(bus.read(0xDE00), fetched) << i;
        EXPECT_EQ(bus.read(0xDF01), fetched) << i;
        seen.insert(fetched);
    }
    EXPECT_GT(seen.size(), 20u);
}

TEST(ComputerWiring, TestResultAtD7FFReachesTheMachinesRunStatusWord)
{
    auto c64 = makeComputer();
    RunStatusWord status{0};
    c64->setRunStatus(&status);
    c64->getDataBus()->write(0xD7FF, 7);
    EXPECT_EQ(status.load(), 0u);  // not in test mode
    status = RunStatusTestMode;
    c64->getDataBus()->write(0xD7FF, 7);
    EXPECT_EQ(status.load(), RunStatusTestMode | RunStatusTestResult | 7u);
    EXPECT_EQ(ProcessRunStatus().load() & RunStatusTestResult, 0u);
}

TEST(ComputerWiring, NTSCSwitchSetsTheKernalFlagAndTheChips)
{
    auto c64 = makeComputer();
    c64->setNTSC(true);
    EXPECT_EQ(c64->getRAM().peek(0x02A6), 0);
    EXPECT_EQ(c64->getCIA1().getTodCyclesPerTenth(), MOS6526New::NtscCyclesPerTenth);
    c64->setNTSC(false);
    EXPECT_EQ(c64->getRAM().peek(0x02A6), 1);
    EXPECT_EQ(c64->getCIA2().getTodCyclesPerTenth(), MOS6526New::PalCyclesPerTenth);
}

TEST(ComputerWiring, PendingResetLandsAtTheNextCycleAndSoftResetKeepsRam)
{
    auto c64 = makeComputer();
    c64->getRAM().poke(0x4000, 0x5A);
    c64->requestReset(true);
    c64->requestReset(false);  // the last request decides
    c64->clock(0);
    EXPECT_EQ(c64->getPendingReset(), 0);
    EXPECT_EQ(c64->getRAM().peek(0x4000), 0x5A);
    EXPECT_TRUE(c64->getCPU()->TriggerReset || c64->getCPU()->ProgramCount >= 0xE100);
}

// RAM at power-on, as real machines show it: blocks of 64 bytes alternating $FF and $00
// (the first $FF) with random bytes at $13, $53, $93 and $D3 of each page, which
// copy-protection checks rely on; but no page starts with ten equal bytes, which
// programs that refuse to run on an emulator's uniform RAM look for in pages $40-$90:
// one of the bytes $01-$09 of each page has one bit off its block's value. After
// construction (pages $40-$CF: the VIC-II's start-up picture covers $0400-$21FF and
// $D800-$DBE7) and after a power cycle (every page).
TEST(ComputerWiring, RamPowersUpInBlocksButNoPageStartsWithTenEqualBytes)
{
    for (const bool powerCycle : {false, true}) {
        auto c64 = makeComputer();
        NativeMemory& ram = c64->getRAM();
        if (powerCycle) {
            for (int32_t a = 0; a < 0x10000; a += 7)
                ram.poke(a, 0x5A);
            c64->reset(true);
        }
        int32_t uniformStarts = 0;
        for (int32_t page = powerCycle ? 0x00 : 0x40; page <= (powerCycle ? 0xFF : 0xCF); ++page) {
            int32_t differing = 0;
            for (int32_t offset = 0; offset < 0x100; ++offset) {
                if (offset == 0x13 || offset == 0x53 || offset == 0x93 || offset == 0xD3)
                    continue;
                const int32_t block = (offset & 0x40) ? 0x00 : 0xFF;
                const int32_t value = ram.peek(page * 0x100 + offset);
                if (value == block)
                    continue;
                ++differing;
                EXPECT_TRUE(offset >= 1 && offset <= 9) << "page " << page << " offset " << offset;
                EXPECT_EQ(__builtin_popcount(static_cast<uint32_t>(value ^ block)), 1)
                    << "page " << page << " offset " << offset;
            }
            EXPECT_EQ(differing, 1) << "page " << page << (powerCycle ? ", power cycle" : "");
            bool equal = true;
            for (int32_t offset = 1; offset < 10; ++offset)
                equal = equal && ram.peek(page * 0x100 + offset) == ram.peek(page * 0x100);
            uniformStarts += equal;
        }
        EXPECT_EQ(uniformStarts, 0);
    }
}

TEST(ComputerWiring, DebuggerNamesForROMRoutinesAndSystemLocations)
{
    auto c64 = makeComputer();
    SystemTrace& trace = c64->getTrace();
    ASSERT_NE(trace.GetOperationComment(0x0073), nullptr);
    EXPECT_STREQ(trace.GetOperationComment(0x0073)->c_str(), "Basic Char-GET");
    ASSERT_NE(trace.FindSymbol("BasicIdle"), nullptr);
    EXPECT_EQ(trace.FindSymbol("BasicIdle")->comment, "Basic idle loop");
    EXPECT_STREQ(c64->getDataBus()->entry(0x0007).getLabel(), "Search character");
    EXPECT_STREQ(c64->getDataBus()->entry(0x0021).getLabel(), "String Stack (0x0019-0x0021)");
}

TEST(ComputerServices, SaveBasicProgramWritesLoadAddressAndBytes)
{
    auto c64 = makeComputer();
    NativeMemory& ram = c64->getRAM();
    ram.poke(0x2B, 0x01);
    ram.poke(0x2C, 0x08);
    ram.poke(0x2D, 0x03);
    ram.poke(0x2E, 0x08);
    ram.poke(0x0801, 0xAB);
    ram.poke(0x0802, 0xCD);
    const auto dir = zarn::test::scratchDir();
    ASSERT_EQ(c64->saveBasicProgram(dir / "prog.prg"), 0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(zarn::platform::ReadWholeFile(dir / "prog.prg", 100, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, 0x08, 0xAB, 0xCD}));
    // A folder that does not exist: the error, and nothing written.
    EXPECT_EQ(c64->saveBasicProgram(dir / "missing" / "prog.prg"), ENOENT);
}

TEST(ComputerServices, SidEnvelopeHelperAndRegisterRead)
{
    auto c64 = makeComputer();
    c64->setSIDEnvelope(1, 2, 3, 4, 5);
    EXPECT_EQ(c64->readSIDRegister(0x0C), 0x23);
    EXPECT_EQ(c64->readSIDRegister(0x0D), 0x45);
}

// Fills a machine with recognisable state.
void dirty(Computer& c64)
{
    NativeDataBus& bus = *c64.getDataBus();
    bus.write(0x0001, 0x35);  // mode 5
    c64.getRAM().poke(0x1234, 0x42);
    c64.getColorRAM().poke(0xD800, 0x07);
    bus.write(0xDC02, 0xFF);
    bus.write(0xDC00, 0xFE);  // column 0 driven low
    c64.getKeyboard().pressKey(0x0201);
    c64.setJoystick(2, JoystickPort::Fire | JoystickPort::Left);
    bus.write(0xDD02, 0x3F);
    bus.write(0xDD00, 0x02);
}

void expectSameMachine(Computer& a, Computer& b)
{
    EXPECT_EQ(a.getMemoryConfiguration(), b.getMemoryConfiguration());
    EXPECT_EQ(a.getCPUPort().getDataLatch(), b.getCPUPort().getDataLatch());
    EXPECT_EQ(a.getKeyboard().getMatrixRow(1), b.getKeyboard().getMatrixRow(1));
    EXPECT_EQ(a.getKeyboard().getColumnDrive(), b.getKeyboard().getColumnDrive());
    EXPECT_EQ(a.getJoystick(2), b.getJoystick(2));
    EXPECT_EQ(a.getCPU()->ProgramCount, b.getCPU()->ProgramCount);
    for (int32_t address = 0; address < 0x10000; ++address)
        ASSERT_EQ(a.getRAM().peek(address), b.getRAM().peek(address)) << std::hex << address;
    EXPECT_EQ(a.getColorRAM().peek(0xD800), b.getColorRAM().peek(0xD800));
    EXPECT_EQ(a.getDataBus()->read(0xDC01), b.getDataBus()->read(0xDC01));
}

// Both machines run 2000 more cycles and still match.
void runOnAlike(Computer& a, Computer& b)
{
    for (uint64_t cycle = 1000; cycle < 3000; ++cycle) {
        a.clock(cycle);
        b.clock(cycle);
    }
    expectSameMachine(a, b);
}

TEST(ComputerState, ConfigurationRoundTripRunsOnAlike)
{
    auto a = makeComputer();
    dirty(*a);
    for (uint64_t cycle = 0; cycle < 1000; ++cycle)
        a->clock(cycle);
    ConfigurationMap map("C64");
    a->saveConfiguration(map);
    auto b = makeComputer();
    ASSERT_TRUE(b->loadConfiguration(map));
    expectSameMachine(*a, *b);
    EXPECT_EQ(b->getVIC()->registers().VICBankIndex, 1);
    runOnAlike(*a, *b);
}

TEST(ComputerState, KeyframeRoundTripRunsOnAlike)
{
    PlaybackRecorder recorder(nullptr);
    auto a = makeComputer({}, &recorder);
    dirty(*a);
    for (uint64_t cycle = 0; cycle < 1000; ++cycle)
        a->clock(cycle);
    recorder.StartRecording(0);
    a->saveState();
    recorder.StopRecording();
    auto b = makeComputer({}, &recorder);
    recorder.SetReadOffset(0);
    ASSERT_TRUE(b->restoreState());
    expectSameMachine(*a, *b);
    EXPECT_EQ(b->getCycle(), a->getCycle());
    runOnAlike(*a, *b);
}

TEST(ComputerState, RestoreWithAnotherBlockFirstFails)
{
    PlaybackRecorder recorder(nullptr);
    auto a = makeComputer({}, &recorder);
    recorder.StartRecording(0);
    a->getKeyboard().saveState(recorder);
    recorder.StopRecording();
    recorder.SetReadOffset(0);
    EXPECT_FALSE(a->restoreState());
}

}  // namespace
