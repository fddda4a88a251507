// The processor on a flat bus: cycle counts, the bus access of every cycle, interrupt
// and RDY timing, decimal mode and the undocumented opcodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>

#include "MOS6502TestBus.h"

namespace {

// "R1234" for a read, "W1234=56" for a write.
std::vector<std::string> busTrace(const std::vector<BusAccess>& log)
{
    std::vector<std::string> out;
    char text[16];
    for (const BusAccess& a : log) {
        if (a.write)
            snprintf(text, sizeof text, "W%04X=%02X", a.address, a.value);
        else
            snprintf(text, sizeof text, "R%04X", a.address);
        out.push_back(text);
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Every opcode takes the nominal cycles of its record when no page is crossed and no
// branch is taken.

TEST(MOS6502, EveryOpcodeTakesItsNominalCycles)
{
    for (int op = 0; op < 256; ++op) {
        const OpcodeInfo& info = OpcodeInfoTable[op];
        if (info.operation == Operation::KIL)
            continue;
        CpuHarness h;
        h.bus.load(0x0200, {static_cast<uint8_t>(op), 0x10, 0x30});
        h.bus.load(0x0010, {0x20, 0x30});  // pointer for the indirect modes: $3020
        h.bus.setVector(0xFFFE, 0x4000);
        h.start(0x0200);
        h.cpu.RegS = 0xF0;
        // Make every branch fall through.
        h.cpu.FlagN = op == 0x10;
        h.cpu.FlagV = op == 0x50;
        h.cpu.FlagC = op == 0x90;
        h.cpu.FlagZ = op == 0xD0;
        EXPECT_EQ(h.step(), info.cycles) << "opcode $" << std::hex << op << " " << info.mnemonic;
        EXPECT_EQ(h.bus.log.size(), static_cast<size_t>(info.cycles)) << "one bus access per cycle, opcode $"
                                                                       << std::hex << op;
    }
}

TEST(MOS6502, ReadsTakeOneMoreCycleOnAPageCrossing)
{
    for (int op = 0; op < 256; ++op) {
        const OpcodeInfo& info = OpcodeInfoTable[op];
        const bool indexed = info.mode == AddressMode::AbsoluteX || info.mode == AddressMode::AbsoluteY ||
                             info.mode == AddressMode::IndirectY;
        if (!indexed)
            continue;
        CpuHarness h;
        h.bus.load(0x0200, {static_cast<uint8_t>(op), 0x10, 0x30});
        h.bus.load(0x0010, {0xF0, 0x30});
        h.start(0x0200);
        h.cpu.RegX = h.cpu.RegY = 0xFF;
        const int extra = busPatternOf(info.operation) == BusPattern::Read ? 1 : 0;
        EXPECT_EQ(h.step(), info.cycles + extra) << "opcode $" << std::hex << op << " " << info.mnemonic;
    }
}

// ---------------------------------------------------------------------------------------
// Bus access per cycle.

struct TraceCase {
    const char* name;
    std::vector<uint8_t> program;  // at $0200
    std::function<void(CpuHarness&)> setup;
    std::vector<std::string> expected;
    int32_t pcAfter;  // -1: not checked
};

class MOS6502BusTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(MOS6502BusTrace, MatchesTheChip)
{
    const TraceCase& c = GetParam();
    CpuHarness h;
    int32_t a = 0x0200;
    for (uint8_t b : c.program)
        h.bus.ram[a++] = b;
    h.start(0x0200);
    h.cpu.RegS = 0xFF;
    if (c.setup)
        c.setup(h);
    h.bus.log.clear();
    h.step();
    EXPECT_EQ(busTrace(h.bus.log), c.expected);
    if (c.pcAfter >= 0) {
        EXPECT_EQ(h.cpu.ProgramCount, c.pcAfter);
    }
}

// Sources: "64doc" cycle tables; Lorenz test suite (shxay, shyax, shaay, shaiy, lasay).
const TraceCase traceCases[] = {
    {"LdaAbsXCrossesPage", {0xBD, 0xFF, 0x12}, [](CpuHarness& h) { h.cpu.RegX = 1; },
     {"R0200", "R0201", "R0202", "R1200", "R1300"}, 0x0203},
    {"LdaAbsXSamePage", {0xBD, 0xFF, 0x12}, [](CpuHarness& h) { h.cpu.RegX = 0; },
     {"R0200", "R0201", "R0202", "R12FF"}, 0x0203},
    {"StaAbsXCrossesPage", {0x9D, 0xFF, 0x12}, [](CpuHarness& h) { h.cpu.RegX = 1; h.cpu.RegA = 0x55; },
     {"R0200", "R0201", "R0202", "R1200", "W1300=55"}, 0x0203},
    {"StaAbsXAlwaysFiveCycles", {0x9D, 0x34, 0x12}, [](CpuHarness& h) { h.cpu.RegA = 0x55; },
     {"R0200", "R0201", "R0202", "R1234", "W1234=55"}, 0x0203},
    {"IncAbsWritesTwice", {0xEE, 0x34, 0x12}, [](CpuHarness& h) { h.bus.ram[0x1234] = 0x41; },
     {"R0200", "R0201", "R0202", "R1234", "W1234=41", "W1234=42"}, 0x0203},
    {"IncAbsXSevenCycles", {0xFE, 0xFF, 0x12}, [](CpuHarness& h) { h.cpu.RegX = 1; h.bus.ram[0x1300] = 7; },
     {"R0200", "R0201", "R0202", "R1200", "R1300", "W1300=07", "W1300=08"}, 0x0203},
    {"SloAbsXSevenCycles", {0x1F, 0x34, 0x12}, [](CpuHarness& h) { h.bus.ram[0x1234] = 0x41; },
     {"R0200", "R0201", "R0202", "R1234", "R1234", "W1234=41", "W1234=82"}, 0x0203},
    {"SloIndYEightCycles", {0x13, 0x12},
     [](CpuHarness& h) { h.bus.load(0x12, {0x34, 0x12}); h.bus.ram[0x1234] = 0x41; },
     {"R0200", "R0201", "R0012", "R0013", "R1234", "R1234", "W1234=41", "W1234=82"}, 0x0202},
    {"IncZeroPageX", {0xF6, 0x80}, [](CpuHarness& h) { h.cpu.RegX = 0x90; h.bus.ram[0x10] = 1; },
     {"R0200", "R0201", "R0080", "R0010", "W0010=01", "W0010=02"}, 0x0202},
    {"LdaZeroPageXWraps", {0xB5, 0x80}, [](CpuHarness& h) { h.cpu.RegX = 0x90; },
     {"R0200", "R0201", "R0080", "R0010"}, 0x0202},
    {"LdaIndirectX", {0xA1, 0x80},
     [](CpuHarness& h) { h.cpu.RegX = 0x7F; h.bus.load(0xFF, {0x34}); h.bus.ram[0x00] = 0x12; },
     {"R0200", "R0201", "R0080", "R00FF", "R0000", "R1234"}, 0x0202},
    {"LdaIndirectYCrossesPage", {0xB1, 0xFF},
     [](CpuHarness& h) { h.cpu.RegY = 0x10; h.bus.ram[0xFF] = 0xF8; h.bus.ram[0x00] = 0x12; },
     {"R0200", "R0201", "R00FF", "R0000", "R1208", "R1308"}, 0x0202},
    {"JmpIndirectStaysInPage", {0x6C, 0xFF, 0x10},
     [](CpuHarness& h) { h.bus.ram[0x10FF] = 0x34; h.bus.ram[0x1000] = 0x12; h.bus.ram[0x1100] = 0x56; },
     {"R0200", "R0201", "R0202", "R10FF", "R1000"}, 0x1234},
    {"BranchNotTaken", {0xD0, 0x10}, [](CpuHarness& h) { h.cpu.FlagZ = true; }, {"R0200", "R0201"}, 0x0202},
    {"BranchTakenSamePage", {0xD0, 0x10}, nullptr, {"R0200", "R0201", "R0202"}, 0x0212},
    {"BranchTakenBackwards", {0xD0, 0xFE}, nullptr, {"R0200", "R0201", "R0202"}, 0x0200},
    {"ImpliedReadsNextByte", {0xEA}, nullptr, {"R0200", "R0201"}, 0x0201},
    {"AccumulatorShiftReadsNextByte", {0x0A}, [](CpuHarness& h) { h.cpu.RegA = 0x81; }, {"R0200", "R0201"}, 0x0201},
    {"Jsr", {0x20, 0x34, 0x12}, nullptr, {"R0200", "R0201", "R01FF", "W01FF=02", "W01FE=02", "R0202"}, 0x1234},
    {"Rts", {0x60}, [](CpuHarness& h) { h.cpu.RegS = 0xFD; h.bus.load(0x1FE, {0x33, 0x12}); },
     {"R0200", "R0201", "R01FD", "R01FE", "R01FF", "R1233"}, 0x1234},
    {"Rti", {0x40}, [](CpuHarness& h) { h.cpu.RegS = 0xFC; h.bus.load(0x1FD, {0x00, 0x34, 0x12}); },
     {"R0200", "R0201", "R01FC", "R01FD", "R01FE", "R01FF"}, 0x1234},
    {"Pha", {0x48}, [](CpuHarness& h) { h.cpu.RegA = 0x77; }, {"R0200", "R0201", "W01FF=77"}, 0x0201},
    {"PhpSetsBAndBit5", {0x08}, [](CpuHarness& h) { h.cpu.FlagC = true; }, {"R0200", "R0201", "W01FF=31"}, 0x0201},
    {"Pla", {0x68}, [](CpuHarness& h) { h.cpu.RegS = 0xFE; }, {"R0200", "R0201", "R01FE", "R01FF"}, 0x0201},
    {"Brk", {0x00}, [](CpuHarness& h) { h.bus.setVector(0xFFFE, 0x9000); },
     {"R0200", "R0201", "W01FF=02", "W01FE=02", "W01FD=30", "RFFFE", "RFFFF"}, 0x9000},
    // LAS reads and writes nothing; A = X = S = M & S.
    {"LasWritesNothing", {0xBB, 0x34, 0x12},
     [](CpuHarness& h) { h.cpu.RegS = 0xF0; h.bus.ram[0x1234] = 0x3C; },
     {"R0200", "R0201", "R0202", "R1234"}, 0x0203},
    // SHX abs,Y: X & (H+1); a page crossing puts that value in the address high byte.
    {"ShxAbsYSamePage", {0x9E, 0x34, 0x12}, [](CpuHarness& h) { h.cpu.RegX = 0xFF; },
     {"R0200", "R0201", "R0202", "R1234", "W1234=13"}, 0x0203},
    {"ShxAbsYCrossesPage", {0x9E, 0xFF, 0x12}, [](CpuHarness& h) { h.cpu.RegX = 0x05; h.cpu.RegY = 1; },
     {"R0200", "R0201", "R0202", "R1200", "W0100=01"}, 0x0203},
    {"ShyAbsXCrossesPage", {0x9C, 0xFF, 0x12}, [](CpuHarness& h) { h.cpu.RegY = 0x12; h.cpu.RegX = 2; },
     {"R0200", "R0201", "R0202", "R1201", "W1201=12"}, 0x0203},
    {"ShaAbsY", {0x9F, 0x34, 0x12}, [](CpuHarness& h) { h.cpu.RegA = 0xF7; h.cpu.RegX = 0x7F; },
     {"R0200", "R0201", "R0202", "R1234", "W1234=13"}, 0x0203},
    {"ShaIndYAlwaysSixCycles", {0x93, 0x10},
     [](CpuHarness& h) { h.bus.load(0x10, {0x34, 0x12}); h.cpu.RegA = 0xFF; h.cpu.RegX = 0xFF; },
     {"R0200", "R0201", "R0010", "R0011", "R1234", "W1234=13"}, 0x0202},
    {"ShaIndYCrossesPage", {0x93, 0x10},
     [](CpuHarness& h) { h.bus.load(0x10, {0xFF, 0x12}); h.cpu.RegA = 0x0F; h.cpu.RegX = 0xFF; h.cpu.RegY = 2; },
     {"R0200", "R0201", "R0010", "R0011", "R1201", "W0301=03"}, 0x0202},
};

INSTANTIATE_TEST_SUITE_P(Cycles, MOS6502BusTrace, ::testing::ValuesIn(traceCases),
                         [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

TEST(MOS6502, BranchAcrossAPageReadsTheUncorrectedAddress)
{
    CpuHarness h;
    h.bus.load(0x02F0, {0xD0, 0x20});
    h.start(0x02F0);
    EXPECT_EQ(h.step(), 4);
    EXPECT_EQ(busTrace(h.bus.log), (std::vector<std::string>{"R02F0", "R02F1", "R02F2", "R0212"}));
    EXPECT_EQ(h.cpu.ProgramCount, 0x0312);
}

TEST(MOS6502, BranchWrapsAroundTheAddressSpace)
{
    CpuHarness h;
    h.bus.load(0xFFF0, {0xD0, 0x20});
    h.start(0xFFF0);
    EXPECT_EQ(h.step(), 4);
    EXPECT_EQ(h.cpu.ProgramCount, 0x0012);
}

TEST(MOS6502, ShsSetsSToAAndXAndStoresSAndHighPlusOne)
{
    CpuHarness h;
    h.bus.load(0x0200, {0x9B, 0x34, 0x12});
    h.start(0x0200);
    h.cpu.RegA = 0xF3;
    h.cpu.RegX = 0x3F;
    h.step();
    EXPECT_EQ(h.cpu.RegS, 0x33);
    EXPECT_EQ(h.bus.ram[0x1234], 0x33 & 0x13);
}

TEST(MOS6502, LasLoadsMAndS)
{
    CpuHarness h;
    h.bus.load(0x0200, {0xBB, 0x34, 0x12});
    h.bus.ram[0x1234] = 0x3C;
    h.start(0x0200);
    h.cpu.RegS = 0xF0;
    h.step();
    EXPECT_EQ(h.cpu.RegA, 0x30);
    EXPECT_EQ(h.cpu.RegX, 0x30);
    EXPECT_EQ(h.cpu.RegS, 0x30);
    EXPECT_EQ(h.bus.ram[0x1234], 0x3C);
}

// ---------------------------------------------------------------------------------------
// RDY: a read or internal cycle waits while it is low; a write completes.

TEST(MOS6502, ReadyHoldsReadsButNotWrites)
{
    CpuHarness h;
    h.bus.load(0x0200, {0xEE, 0x34, 0x12, 0xEA});  // INC $1234; NOP
    h.bus.ram[0x1234] = 0x41;
    h.start(0x0200);
    h.run(3);              // opcode and both address bytes
    h.cpu.Ready = false;   // cycle 4 reads: it waits
    h.run(2);
    EXPECT_EQ(h.bus.log.size(), 3u);
    h.cpu.Ready = true;
    h.run(1);              // the read
    h.cpu.Ready = false;   // the two writes go ahead
    h.run(2);
    EXPECT_EQ(busTrace(h.bus.log),
              (std::vector<std::string>{"R0200", "R0201", "R0202", "R1234", "W1234=41", "W1234=42"}));
    EXPECT_EQ(h.bus.log[3].cycle, 6u);
    EXPECT_EQ(h.bus.log[4].cycle, 7u);
    EXPECT_EQ(h.bus.log[5].cycle, 8u);
    h.run(3);  // the next fetch waits
    EXPECT_EQ(h.bus.log.size(), 6u);
    EXPECT_EQ(h.cpu.NextOpIndex, 0);
    h.cpu.Ready = true;
    h.run(1);
    EXPECT_EQ(busTrace(h.bus.log).back(), "R0203");
}

// A bad line or sprite DMA holding an SH- store in its dummy read makes the written data
// lose the "& (H+1)" term, while a page-crossing address keeps it in its high byte; RDY
// low in an earlier cycle does not (VICE test programs sha, shs, shxy with DMA).
TEST(MOS6502, ReadyLowInTheDummyReadDropsTheHighByteTerm)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> program;
        int32_t x, y;
        int32_t heldCycle;  // the cycle (1 = opcode fetch) that RDY holds for two cycles; 0: none
        std::string write;
    };
    const Case cases[] = {
        {"SHA abs,Y held in the dummy read", {0x9F, 0x34, 0x12}, 0x7F, 0, 4, "W1234=77"},
        {"SHA abs,Y held in the high byte fetch", {0x9F, 0x34, 0x12}, 0x7F, 0, 3, "W1234=13"},
        {"SHA abs,Y not held", {0x9F, 0x34, 0x12}, 0x7F, 0, 0, "W1234=13"},
        {"SHX abs,Y crossing a page, held", {0x9E, 0xFF, 0x12}, 0x7F, 1, 4, "W1300=7F"},
        {"SHY abs,X held", {0x9C, 0x34, 0x12}, 1, 0xE1, 4, "W1235=E1"},
        {"SHA (zp),Y held in the dummy read", {0x93, 0x10}, 0x7F, 1, 5, "W1235=77"},
        {"SHS abs,Y held", {0x9B, 0x34, 0x12}, 0x7F, 1, 4, "W1235=77"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuHarness h;
        for (size_t i = 0; i < c.program.size(); ++i)
            h.bus.ram[0x0200 + i] = c.program[i];
        h.bus.load(0x0010, {0x34, 0x12});
        h.start(0x0200);
        h.cpu.RegA = 0xF7;
        h.cpu.RegX = c.x;
        h.cpu.RegY = c.y;
        if (c.heldCycle) {
            h.run(c.heldCycle - 1);
            h.cpu.Ready = false;
            h.run(2);
            h.cpu.Ready = true;
        }
        do
            h.run(1);
        while (h.cpu.NextOpIndex != 0);
        EXPECT_EQ(busTrace(h.bus.log).back(), c.write);
    }
}

// BRK at $0200 with the IRQ vector at $9000, S = $FF, stopped before its first push.
void startBrkAndRunTwoCycles(CpuHarness& h)
{
    h.bus.load(0x0200, {0x00, 0x00});
    h.bus.setVector(0xFFFE, 0x9000);
    h.start(0x0200);
    h.cpu.RegS = 0xFF;
    h.run(2);
}

TEST(MOS6502, ReadyLowDuringPushesOfBrk)
{
    CpuHarness h;
    startBrkAndRunTwoCycles(h);
    h.cpu.Ready = false;
    h.run(4);  // three pushes, then the vector read waits
    EXPECT_EQ(busTrace(h.bus.log), (std::vector<std::string>{"R0200", "R0201", "W01FF=02", "W01FE=02", "W01FD=30"}));
    h.cpu.Ready = true;
    h.run(2);
    EXPECT_EQ(h.cpu.ProgramCount, 0x9000);
}

// ---------------------------------------------------------------------------------------
// Interrupts. The harness asserts a line before clocking the processor in a cycle, as
// the C64's CIAs do.

struct InterruptHarness : CpuHarness {
    // Runs the program at $0200 with the given lines and reports the cycle in which the
    // IRQ (or NMI) sequence started, 0 if none within the limit.
    uint64_t runUntilInterrupt(int limit, const std::function<void(uint64_t)>& beforeClock, int32_t row)
    {
        for (int i = 0; i < limit; ++i) {
            const uint64_t next = cycle + 1;
            if (beforeClock)
                beforeClock(next);
            const bool atBoundary = cpu.NextOpIndex == 0;
            clock();
            if (atBoundary && cpu.OpCode == row)
                return next;
        }
        return 0;
    }
    // The cycle the IRQ (with `nmi`: the NMI) sequence started when its line is raised in
    // cycle `raised` and RDY is held low from cycle `holdFrom` to `holdTo` (0 for
    // `holdFrom`: never held).
    uint64_t irqStartWithHold(int limit, uint64_t raised, uint64_t holdFrom, uint64_t holdTo, bool nmi = false)
    {
        return runUntilInterrupt(
            limit,
            [&](uint64_t cyc) {
                cpu.Ready = cyc < holdFrom || cyc > holdTo;
                if (cyc == raised)
                    nmi ? cpu.setNMI(2, "CIA2") : cpu.setIRQ(1, "CIA1");
            },
            nmi ? MOS6502::NMIRow : MOS6502::IRQRow);
    }
};

TEST(MOS6502Interrupts, IrqStartsTwoCyclesAfterItIsRaisedAtTheEarliest)
{
    // NOPs: boundaries at cycles 1, 3, 5, 7 ...
    struct Case {
        uint64_t raised, started;
    } cases[] = {{2, 5}, {3, 5}, {4, 7}, {5, 7}};
    for (const Case& c : cases) {
        InterruptHarness h;
        h.bus.ram.fill(0xEA);
        h.bus.setVector(0xFFFE, 0x9000);
        h.start(0x0200);
        const uint64_t started = h.runUntilInterrupt(
            20, [&](uint64_t cyc) { if (cyc == c.raised) h.cpu.setIRQ(1, "CIA1"); }, MOS6502::IRQRow);
        EXPECT_EQ(started, c.started) << "raised in cycle " << c.raised;
    }
}

// RDY holding an opcode fetch freezes the decision taken before it: an IRQ that was not
// yet due in the first cycle held waits one more instruction, while one arriving while
// RDY holds an instruction's own last cycle is taken after it (VICE irqdma programs).
TEST(MOS6502Interrupts, ReadyHoldingTheOpcodeFetchDefersAnIrqArrivingThen)
{
    // NOPs: boundaries at cycles 1, 3, 5, 7 ... until the hold.
    struct Case {
        const char* name;
        uint64_t holdFrom, holdTo, raised, started;
    } cases[] = {
        {"due before the held fetch", 5, 8, 3, 9},
        {"due one cycle into the held fetch", 5, 8, 4, 11},
        {"raised during the held fetch", 5, 8, 7, 11},
        {"raised while the NOP's last cycle is held", 4, 7, 6, 9},
        {"raised after the hold", 5, 8, 10, 13},
    };
    for (const Case& c : cases) {
        InterruptHarness h;
        h.bus.ram.fill(0xEA);
        h.bus.setVector(0xFFFE, 0x9000);
        h.start(0x0200);
        const uint64_t started = h.irqStartWithHold(30, c.raised, c.holdFrom, c.holdTo);
        EXPECT_EQ(started, c.started) << c.name;
    }
}

TEST(MOS6502Interrupts, IrqWaitsForIClear)
{
    InterruptHarness h;
    h.bus.ram.fill(0xEA);
    h.start(0x0200);
    h.cpu.FlagI = true;
    h.cpu.setIRQ(1, "CIA1");
    EXPECT_EQ(h.runUntilInterrupt(40, nullptr, MOS6502::IRQRow), 0u);
    h.cpu.clearIRQ(1, "CIA1");
    EXPECT_EQ(h.cpu.TriggerIRQ, 0);
}

// The lines' countdowns are state (snapshots carry them): each runs in every cycle its
// line is asserted, masked or not, and stops where a released line leaves it.
TEST(MOS6502Interrupts, LineCountdownsRunWhileTheLineIsAsserted)
{
    struct Case {
        const char* name;
        bool nmi;
        int releasedAfter;              // cycles after which the source lets go (0: held)
        std::array<int32_t, 6> counts;  // the countdown after each cycle
    } cases[] = {
        {"IRQ held under SEI", false, 0, {2, 1, 0, 0, 0, 0}},
        {"IRQ released after one cycle", false, 1, {2, 2, 2, 2, 2, 2}},
        {"NMI held under SEI", true, 0, {2, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        InterruptHarness h;
        h.bus.ram.fill(0xEA);
        h.bus.setVector(0xFFFA, 0x0200);
        h.start(0x0200);
        h.cpu.FlagI = true;
        if (c.nmi)
            h.cpu.setNMI(1, "CIA2");
        else
            h.cpu.setIRQ(1, "CIA1");
        for (size_t i = 0; i < c.counts.size(); ++i) {
            h.clock();
            if (static_cast<int>(i) + 1 == c.releasedAfter)
                h.cpu.clearIRQ(1, "CIA1");
            EXPECT_EQ(c.nmi ? h.cpu.TriggerNMICount : h.cpu.TriggerIRQCount, c.counts[i])
                << c.name << ", cycle " << i + 1;
        }
    }
}

// The poll is in the last-but-one cycle, before CLI/SEI/PLP change I: one more
// instruction runs. RTI changes I before its poll.
TEST(MOS6502Interrupts, FlagChangesShowOneInstructionLater)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> program;
        bool flagI;
        uint8_t stackedStatus;
        uint64_t expected;
    } cases[] = {
        {"CLI then NOP", {0x58, 0xEA, 0xEA}, true, 0, 5},
        {"SEI still takes a pending IRQ", {0x78, 0xEA, 0xEA}, false, 0, 3},
        {"PLP clearing I", {0x28, 0xEA, 0xEA}, true, 0x20, 7},
        {"PLP setting I", {0x28, 0xEA, 0xEA}, false, 0x24, 5},
        {"RTI clearing I acts at once", {0x40}, true, 0x20, 7},
    };
    for (const Case& c : cases) {
        InterruptHarness h;
        h.bus.ram.fill(0xEA);
        int32_t a = 0x0200;
        for (uint8_t b : c.program)
            h.bus.ram[a++] = b;
        h.bus.load(0x01F0, {0x00, c.stackedStatus, 0x00, 0x02});  // RTI returns to $0200
        h.start(0x0200);
        h.cpu.RegS = 0xF0;
        h.cpu.FlagI = c.flagI;
        h.cpu.setIRQ(1, "CIA1");  // in time for the boundary after the first instruction
        EXPECT_EQ(h.runUntilInterrupt(20, nullptr, MOS6502::IRQRow), c.expected) << c.name;
    }
}

// Held in its last cycle, CLI lets the poll going on through the hold see I clear; SEI
// masks an IRQ that becomes due during the hold but still takes one due before it.
TEST(MOS6502Interrupts, ReadyHoldingTheLastCycleOfCliOrSeiPollsTheNewFlag)
{
    // CLI or SEI fetched in cycle 1, its last cycle in 2; NOPs follow.
    struct Case {
        const char* name;
        uint8_t opcode;
        bool flagI;
        uint64_t holdFrom, holdTo, raised, started;  // raised 0: before the first cycle
    } cases[] = {
        {"CLI unheld waits one instruction", 0x58, true, 0, 0, 0, 5},
        {"CLI held: taken after it", 0x58, true, 2, 4, 0, 6},
        {"CLI held: raised during the hold", 0x58, true, 2, 4, 3, 6},
        {"SEI held: due before the hold is taken", 0x78, false, 2, 4, 0, 6},
        {"SEI held: raised during the hold is masked", 0x78, false, 2, 4, 3, 0},
        {"SEI held: raised in its first held cycle is masked", 0x78, false, 2, 4, 2, 0},
    };
    for (const Case& c : cases) {
        InterruptHarness h;
        h.bus.ram.fill(0xEA);
        h.bus.ram[0x0200] = c.opcode;
        h.bus.setVector(0xFFFE, 0x9000);
        h.start(0x0200);
        h.cpu.FlagI = c.flagI;
        if (c.raised == 0)
            h.cpu.setIRQ(1, "CIA1");
        const uint64_t started = h.irqStartWithHold(30, c.raised, c.holdFrom, c.holdTo);
        EXPECT_EQ(started, c.started) << c.name;
    }
}

TEST(MOS6502Interrupts, IrqAfterSeiPushesIClear)
{
    InterruptHarness h;
    h.bus.ram.fill(0xEA);
    h.bus.ram[0x0200] = 0x78;
    h.bus.setVector(0xFFFE, 0x9000);
    h.start(0x0200);
    h.cpu.RegS = 0xFF;
    h.cpu.setIRQ(1, "CIA1");
    ASSERT_EQ(h.runUntilInterrupt(10, nullptr, MOS6502::IRQRow), 3u);
    h.run(6);
    EXPECT_EQ(h.bus.ram[0x01FD] & 0x14, 0x04) << "I set by SEI, B clear";
    EXPECT_EQ(h.cpu.ProgramCount, 0x9000);
}

TEST(MOS6502Interrupts, TakenBranchInItsPageDelaysTheIrqAndTheNmi)
{
    struct Case {
        const char* name;
        int32_t origin;
        uint64_t raised, expected;
        uint64_t holdFrom = 0, holdTo = 0;  // cycles RDY holds; 0: none
        bool nmi = false;
    } cases[] = {
        // BNE to the next instruction (3 cycles at 1-3), then NOPs.
        {"raised in fetch cycle", 0x0200, 1, 4},
        {"raised in second cycle waits one instruction", 0x0200, 2, 6},
        // Its third cycle held in 3-5 (run in 6): the poll of the second cycle is past.
        {"third cycle held, raised before", 0x0200, 1, 7, 3, 5},
        {"third cycle held, raised in the second", 0x0200, 2, 9, 3, 5},
        {"third cycle held, raised during the hold", 0x0200, 4, 9, 3, 5},
        // Across a page: 4 cycles (1-4), the usual poll in cycle 3.
        {"page crossing raised in cycle 3", 0x02FD, 3, 5},
        {"page crossing raised in cycle 4", 0x02FD, 4, 7},
        {"page crossing, cycle 3 held, raised during the hold", 0x02FD, 4, 8, 3, 5},
        // The NMI's edge is polled in the same cycles.
        {"NMI raised in fetch cycle", 0x0200, 1, 4, 0, 0, true},
        {"NMI raised in second cycle waits one instruction", 0x0200, 2, 6, 0, 0, true},
        {"NMI, third cycle held, raised in the second", 0x0200, 2, 9, 3, 5, true},
        {"NMI page crossing raised in cycle 4", 0x02FD, 4, 7, 0, 0, true},
    };
    for (const Case& c : cases) {
        InterruptHarness h;
        h.bus.ram.fill(0xEA);
        h.bus.load(c.origin, {0xD0, 0x01});
        h.start(c.origin);
        const uint64_t started = h.irqStartWithHold(20, c.raised, c.holdFrom, c.holdTo, c.nmi);
        EXPECT_EQ(started, c.expected) << c.name;
    }
}

// The IRQ is decided by the line's level at the poll in an instruction's last-but-one
// cycle: released after it (an interrupt source's register read in the last cycle, an
// outside source letting go then) the IRQ still starts, and the handler finds the
// source quiet. A taken branch in its page polls in its first cycle. NMI is an edge,
// held once seen.
TEST(MOS6502Interrupts, LineLevelAtThePollDecides)
{
    constexpr int32_t Source = 0xDC0D;  // reading it releases the line
    struct Case {
        const char* name;
        std::vector<uint8_t> program;  // at $0200, NOPs after it; X = $0D, Y = $0D
        uint64_t raised;    // asserted before the processor's clock of this cycle
        uint64_t released;  // released before the processor's clock of this cycle; 0: by reading Source
        uint64_t started;   // cycle the interrupt sequence starts, 0 for none
        uint64_t holdFrom = 0, holdTo = 0;  // RDY low in these cycles
        bool nmi = false;
    } cases[] = {
        // LDA $DC0D: cycles 1-4, read in 4.
        {"LDA abs, raised in its fetch", {0xAD, 0x0D, 0xDC}, 1, 0, 5},
        {"LDA abs, raised in its last-but-one cycle", {0xAD, 0x0D, 0xDC}, 3, 0, 5},
        {"LDA abs, raised in the read's own cycle", {0xAD, 0x0D, 0xDC}, 4, 0, 0},
        {"BIT abs", {0x2C, 0x0D, 0xDC}, 2, 0, 5},
        {"LDA abs,X in its page", {0xBD, 0x00, 0xDC}, 3, 0, 5},
        // LDA $DBFF,Y with Y = $0E: 5 cycles, $DB0D in 4, $DC0D in 5.
        {"LDA abs,Y across a page, raised in 4", {0xA0, 0x0E, 0xB9, 0xFF, 0xDB}, 6, 0, 8},
        {"LDA abs,Y across a page, raised in 5", {0xA0, 0x0E, 0xB9, 0xFF, 0xDB}, 7, 0, 0},
        // LDA ($FB),Y with ($FB) = $DC00: 5 cycles, read in 5.
        {"LDA (zp),Y", {0xB1, 0xFB}, 4, 0, 6},
        // INC $DC0D: 6 cycles, the read in 4 comes before the poll in 5.
        {"INC abs reads before its poll", {0xEE, 0x0D, 0xDC}, 2, 0, 0},
        {"LDA abs, the next opcode fetch held", {0xAD, 0x0D, 0xDC}, 3, 0, 9, 5, 8},
        // NOP: cycles 1-2, polls in 1.
        {"NOP, released in its last cycle", {0xEA}, 1, 2, 3},
        {"NOP, released in its first cycle", {0xEA}, 1, 1, 0},
        {"NOP, raised in its last cycle", {0xEA}, 2, 3, 0},
        // RTS: cycles 1-6, polls in 5.
        {"RTS, released in its last cycle", {0x60}, 5, 6, 7},
        {"RTS, released in its last-but-one cycle", {0x60}, 4, 5, 0},
        // BNE to the next instruction: cycles 1-3, polls in 1.
        {"taken branch, released in its second cycle", {0xD0, 0x00}, 1, 2, 4},
        {"taken branch, raised in its second cycle", {0xD0, 0x00}, 2, 3, 0},
        {"NMI, LDA abs releases after the edge", {0xAD, 0x0D, 0xDC}, 2, 0, 5, 0, 0, true},
        {"NMI, a pulse between two cycles", {0xEA}, 2, 2, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        InterruptHarness h;
        h.bus.ram.fill(0xEA);
        std::copy(c.program.begin(), c.program.end(), h.bus.ram.begin() + 0x0200);
        h.bus.load(0x00FB, {0x00, 0xDC});
        h.bus.setVector(0xFFFE, 0x9000);
        h.bus.setVector(0xFFFA, 0x8000);
        h.start(0x0200);
        h.cpu.RegX = 0x0D;
        h.cpu.RegY = 0x0D;
        h.cpu.RegS = 0xF0;
        auto line = [&](bool on) {
            if (c.nmi)
                on ? h.cpu.setNMI(2, "CIA2") : h.cpu.clearNMI(2, "CIA2");
            else
                on ? h.cpu.setIRQ(1, "CIA1") : h.cpu.clearIRQ(1, "CIA1");
        };
        const int32_t row = c.nmi ? MOS6502::NMIRow : MOS6502::IRQRow;
        uint64_t started = 0;
        bool asserted = false;
        for (int i = 0; i < 30 && started == 0; ++i) {
            const uint64_t next = h.cycle + 1;
            h.cpu.Ready = next < c.holdFrom || next > c.holdTo;
            if (next == c.raised) {
                line(true);
                asserted = true;
            }
            if (next == c.released) {
                line(false);
                asserted = false;
            }
            const bool atBoundary = h.cpu.NextOpIndex == 0;
            const size_t logged = h.bus.log.size();
            h.clock();
            if (atBoundary && h.cpu.OpCode == row)
                started = next;
            for (size_t a = logged; a < h.bus.log.size(); ++a) {
                if (c.released == 0 && asserted && !h.bus.log[a].write && h.bus.log[a].address == Source) {
                    line(false);  // in the processor's own cycle, as the chip's register read does
                    asserted = false;
                }
            }
        }
        EXPECT_EQ(started, c.started) << c.name;
    }
}

TEST(MOS6502Interrupts, IrqSequence)
{
    InterruptHarness h;
    h.bus.ram.fill(0xEA);
    h.bus.setVector(0xFFFE, 0x9000);
    h.start(0x0200);
    h.cpu.RegS = 0xFF;
    h.cpu.FlagC = true;
    h.cpu.setIRQ(1, "CIA1");
    h.cpu.IRQCycle = 0;
    h.bus.log.clear();
    EXPECT_EQ(h.step(), 7);
    EXPECT_EQ(busTrace(h.bus.log),
              (std::vector<std::string>{"R0200", "R0200", "W01FF=02", "W01FE=00", "W01FD=21", "RFFFE", "RFFFF"}));
    EXPECT_EQ(h.cpu.ProgramCount, 0x9000);
    EXPECT_EQ(h.cpu.OpCodeProgramCount, 0x9000);
    EXPECT_TRUE(h.cpu.FlagI);
    EXPECT_EQ(h.cpu.TriggerIRQ, 1) << "level: stays until the source clears it";
}

TEST(MOS6502Interrupts, NmiIsAnEdge)
{
    InterruptHarness h;
    h.bus.ram.fill(0xEA);
    h.bus.setVector(0xFFFA, 0x8000);
    h.bus.ram[0x8000] = 0xEA;
    h.start(0x0200);
    h.cpu.FlagI = true;  // NMI ignores I
    h.run(1);
    h.cpu.setNMI(2, "CIA2");
    const uint64_t armed = h.cpu.NMICycle;
    h.run(1);
    h.cpu.setNMI(4, "IO1");  // a second source neither re-arms nor delays it
    EXPECT_EQ(h.cpu.NMICycle, armed);
    EXPECT_EQ(h.runUntilInterrupt(10, nullptr, MOS6502::NMIRow), 5u);
    h.run(6);
    EXPECT_EQ(h.cpu.ProgramCount, 0x8000);
    EXPECT_EQ(h.cpu.TriggerNMI, 0);
    // Sources still asserted do not trigger again.
    EXPECT_EQ(h.runUntilInterrupt(20, nullptr, MOS6502::NMIRow), 0u);
}

TEST(MOS6502Interrupts, NmiClearedBeforeItIsTakenIsDropped)
{
    InterruptHarness h;
    h.bus.ram.fill(0xEA);
    h.start(0x0200);
    h.run(1);
    h.cpu.setNMI(2, "CIA2");
    h.cpu.clearNMI(2, "CIA2");
    EXPECT_EQ(h.runUntilInterrupt(20, nullptr, MOS6502::NMIRow), 0u);
}

// The edge detector holds an NMI once the processor has run a cycle with the line
// asserted. Lorenz's icr01: reading CIA2's ICR in the cycle its output asserts returns
// $81, releases the line, and "reading icr=81 must pass nmi".
TEST(MOS6502Interrupts, NmiSeenByTheProcessorSurvivesTheLineReleasing)
{
    struct Case {
        const char* name;
        int cyclesBeforeRelease;  // processor cycles run with the line asserted
        uint64_t started;         // cycle the NMI sequence starts, 0 for none
    } cases[] = {
        {"released before the processor ran", 0, 0},
        {"released in the processor's first cycle (an ICR read)", 1, 5},
        {"released two cycles later", 2, 5},
    };
    for (const Case& c : cases) {
        InterruptHarness h;
        h.bus.ram.fill(0xEA);  // NOPs: boundaries at cycles 1, 3, 5 ...
        h.start(0x0200);
        h.run(2);
        h.cpu.setNMI(2, "CIA2");  // asserted before the processor's clock of cycle 3
        h.run(c.cyclesBeforeRelease);
        h.cpu.clearNMI(2, "CIA2");
        EXPECT_EQ(h.runUntilInterrupt(20, nullptr, MOS6502::NMIRow), c.started) << c.name;
    }
}

// The interrupt sequences do not poll: an NMI raised too late to take over BRK (or an
// IRQ) waits until the handler's first instruction has run. Lorenz's nmi, BRK part: NMI
// raised in BRK's push of P, either vector read or the cycle after returns to $14A8 (the
// handler's NOP at $14A7 done); raised a cycle later still, it follows the second one.
TEST(MOS6502Interrupts, NmiDuringAnInterruptSequenceWaitsForTheHandlersFirstInstruction)
{
    struct Case {
        bool brk;         // BRK at $0200, else an IRQ sequence starting in cycle 1
        uint64_t raised;  // NMI asserted before the processor's clock of this cycle
        int32_t pushed;   // return address the NMI pushes
    } cases[] = {
        {true, 5, 0x9001},  {true, 6, 0x9001},  {true, 7, 0x9001}, {true, 8, 0x9001},
        {true, 9, 0x9002},  {false, 6, 0x9001}, {false, 8, 0x9001},
    };
    for (const Case& c : cases) {
        InterruptHarness h;
        h.bus.ram.fill(0xEA);  // the handler at $9000 is NOPs
        if (c.brk)
            h.bus.load(0x0200, {0x00, 0x00});
        h.bus.setVector(0xFFFE, 0x9000);
        h.bus.setVector(0xFFFA, 0x8000);
        h.start(0x0200);
        h.cpu.RegS = 0xFF;
        if (!c.brk) {
            h.cpu.setIRQ(1, "CIA1");
            h.cpu.IRQCycle = 0;
        }
        const uint64_t started = h.runUntilInterrupt(
            20, [&](uint64_t cyc) { if (cyc == c.raised) h.cpu.setNMI(2, "CIA2"); }, MOS6502::NMIRow);
        ASSERT_NE(started, 0u) << "raised " << c.raised;
        h.run(6);
        EXPECT_EQ(h.cpu.ProgramCount, 0x8000);
        EXPECT_EQ(h.bus.ram[0x01FC] << 8 | h.bus.ram[0x01FB], c.pushed)
            << (c.brk ? "BRK" : "IRQ") << ", raised " << c.raised;
    }
}

TEST(MOS6502Interrupts, BrkIsTakenOverByAnEarlyNmi)
{
    struct Case {
        uint64_t raised;
        bool hijacked;
    } cases[] = {{1, true}, {4, true}, {5, false}};
    for (const Case& c : cases) {
        InterruptHarness h;
        h.bus.ram.fill(0xEA);
        h.bus.load(0x0200, {0x00, 0x00});
        h.bus.setVector(0xFFFE, 0x9000);
        h.bus.setVector(0xFFFA, 0x8000);
        h.start(0x0200);
        h.cpu.RegS = 0xFF;
        for (uint64_t cyc = 1; cyc <= 7; ++cyc) {
            if (cyc == c.raised)
                h.cpu.setNMI(2, "CIA2");
            h.clock();
        }
        EXPECT_EQ(h.bus.ram[0x01FD], 0x30) << "B stays set, raised " << c.raised;
        if (c.hijacked) {
            EXPECT_EQ(h.cpu.ProgramCount, 0x8000) << "raised " << c.raised;
            EXPECT_EQ(h.cpu.TriggerNMI, 0);
            EXPECT_EQ(busTrace({h.bus.log.end() - 2, h.bus.log.end()}), (std::vector<std::string>{"RFFFA", "RFFFB"}));
        } else {
            EXPECT_EQ(h.cpu.ProgramCount, 0x9000) << "raised " << c.raised;
            EXPECT_NE(h.cpu.TriggerNMI, 0) << "taken after BRK";
        }
    }
}

TEST(MOS6502Interrupts, IrqSequenceIsTakenOverByAnNmi)
{
    InterruptHarness h;
    h.bus.ram.fill(0xEA);
    h.bus.setVector(0xFFFE, 0x9000);
    h.bus.setVector(0xFFFA, 0x8000);
    h.start(0x0200);
    h.cpu.setIRQ(1, "CIA1");
    h.cpu.IRQCycle = 0;
    h.clock();  // IRQ sequence cycle 1
    ASSERT_EQ(h.cpu.OpCode, MOS6502::IRQRow);
    h.cpu.setNMI(2, "CIA2");
    h.run(6);
    EXPECT_EQ(h.cpu.ProgramCount, 0x8000);
    EXPECT_EQ(h.cpu.TriggerNMI, 0);
}

// ---------------------------------------------------------------------------------------
// KIL and reset.

TEST(MOS6502, KilHaltsUntilReset)
{
    InterruptHarness h;
    h.bus.load(0x0200, {0x02});
    h.bus.setVector(0xFFFE, 0x9000);
    h.start(0x0200);
    h.cpu.RegS = 0x80;
    h.cpu.RegA = 0x11;
    h.cpu.setIRQ(1, "CIA1");
    h.cpu.setNMI(2, "CIA2");
    h.run(50);
    EXPECT_EQ(h.cpu.ProgramCount, 0x0201);
    EXPECT_EQ(h.bus.log.back().address, 0xFFFF);
    EXPECT_FALSE(h.bus.log.back().write);
    h.bus.setVector(0xFFFC, 0xE000);
    h.cpu.reset(false);
    h.run(2);
    EXPECT_EQ(h.cpu.ProgramCount, 0xE000);
    EXPECT_EQ(h.cpu.RegS, 0x7D);
    EXPECT_TRUE(h.cpu.FlagI);
    EXPECT_EQ(h.cpu.RegA, 0x11);
}

TEST(MOS6502, SoftResetWaitsForTheInstructionToFinish)
{
    CpuHarness h;
    startBrkAndRunTwoCycles(h);
    h.cpu.reset(false);
    h.bus.setVector(0xFFFC, 0xE000);
    h.run(5);
    EXPECT_EQ(h.cpu.ProgramCount, 0x9000) << "BRK completes";
    h.bus.log.clear();
    h.run(1);
    EXPECT_EQ(h.cpu.ProgramCount, 0xE000);
    EXPECT_EQ(h.cpu.RegS, 0xFC - 3);
    EXPECT_EQ(busTrace(h.bus.log), (std::vector<std::string>{"RFFFC", "RFFFD"}));
}

TEST(MOS6502, PowerOnAndHardReset)
{
    CpuHarness h;
    h.bus.setVector(0xFFFC, 0xFCE2);
    h.cpu.RegA = 5;
    h.cpu.init();
    EXPECT_EQ(h.cpu.ProgramCount, 0xFCE2);
    EXPECT_EQ(h.cpu.RegA, 0);
    EXPECT_EQ(h.cpu.RegS, 0);
    h.cpu.reset(true);
    h.run(1);
    EXPECT_EQ(h.cpu.RegS, 0xFD);
    EXPECT_TRUE(h.cpu.FlagI);
    EXPECT_EQ(h.cpu.ProgramCount, 0xFCE2);
}

// ---------------------------------------------------------------------------------------
// Arithmetic.

struct AluCase {
    const char* name;
    uint8_t opcode, a, m;
    bool c, d;
    uint8_t x;
    uint8_t resultA;
    const char* flags;  // "NVZC" each 0/1
};

std::string flagText(const MOS6502& cpu)
{
    std::string f;
    f += cpu.FlagN ? '1' : '0';
    f += cpu.FlagV ? '1' : '0';
    f += cpu.FlagZ ? '1' : '0';
    f += cpu.FlagC ? '1' : '0';
    return f;
}

TEST(MOS6502, ImmediateArithmetic)
{
    // Decimal results from the NMOS chip (Bruce Clark's decimal-mode tutorial, appendix
    // B); ARR/ANE from Lorenz's arrb/aneb.
    const AluCase cases[] = {
        {"ADC binary overflow", 0x69, 0x50, 0x50, false, false, 0, 0xA0, "1100"},
        {"ADC binary carry", 0x69, 0xFF, 0x01, false, false, 0, 0x00, "0011"},
        {"ADC decimal 99+1", 0x69, 0x99, 0x01, false, true, 0, 0x00, "1001"},
        {"ADC decimal 58+46+1", 0x69, 0x58, 0x46, true, true, 0, 0x05, "1101"},
        {"ADC decimal 12+34", 0x69, 0x12, 0x34, false, true, 0, 0x46, "0000"},
        {"SBC binary", 0xE9, 0x50, 0xF0, true, false, 0, 0x60, "0000"},
        {"SBC binary overflow", 0xE9, 0x50, 0xB0, true, false, 0, 0xA0, "1100"},
        {"SBC decimal 0-1", 0xE9, 0x00, 0x01, true, true, 0, 0x99, "1000"},
        {"SBC decimal 46-12", 0xE9, 0x46, 0x12, true, true, 0, 0x34, "0001"},
        {"SBC decimal 32-2-1", 0xE9, 0x32, 0x02, false, true, 0, 0x29, "0001"},
        {"SBC $EB is SBC", 0xEB, 0x10, 0x01, true, false, 0, 0x0F, "0001"},
        {"CMP equal", 0xC9, 0x40, 0x40, false, false, 0, 0x40, "0011"},
        {"CMP less", 0xC9, 0x40, 0x41, true, false, 0, 0x40, "1000"},
        {"ANC sets C from N", 0x0B, 0xF0, 0x80, false, false, 0, 0x80, "1001"},
        {"ASR", 0x4B, 0xFF, 0x03, false, false, 0, 0x01, "0001"},
        {"ARR C from bit 6", 0x6B, 0xFF, 0xC0, false, false, 0, 0x60, "0001"},
        {"ARR V from bits 6 xor 5", 0x6B, 0xFF, 0x80, false, false, 0, 0x40, "0101"},
        {"ARR old C into bit 7", 0x6B, 0xFF, 0xFF, true, false, 0, 0xFF, "1001"},
        {"ARR decimal", 0x6B, 0xFF, 0xFF, false, true, 0, 0xD5, "0001"},
        {"ANE sets N and Z", 0x8B, 0x00, 0xFF, false, false, 0xFF, 0xEF, "1000"},
        {"ANE zero", 0x8B, 0xFF, 0x0F, false, false, 0xF0, 0x00, "0010"},
        {"LXA", 0xAB, 0x00, 0x3C, false, false, 0, 0x2C, "0000"},
        {"SBX", 0xCB, 0xFF, 0x01, false, false, 0x0F, 0xFF, "0001"},
    };
    for (const AluCase& c : cases) {
        CpuHarness h;
        h.bus.load(0x0200, {c.opcode, c.m});
        h.start(0x0200);
        h.cpu.RegA = c.a;
        h.cpu.RegX = c.x;
        h.cpu.FlagC = c.c;
        h.cpu.FlagD = c.d;
        h.step();
        EXPECT_EQ(h.cpu.RegA, c.resultA) << c.name;
        EXPECT_EQ(flagText(h.cpu), c.flags) << c.name;
    }
}

TEST(MOS6502, SbxLoadsXFromTheDifference)
{
    CpuHarness h;
    h.bus.load(0x0200, {0xCB, 0x01});
    h.start(0x0200);
    h.cpu.RegA = 0xFF;
    h.cpu.RegX = 0x0F;
    h.step();
    EXPECT_EQ(h.cpu.RegX, 0x0E);
    EXPECT_EQ(h.cpu.RegA, 0xFF);
}

TEST(MOS6502, StatusFlagsEditor)
{
    CpuHarness h;
    h.cpu.setStatusFlags(0xFF, 0xCF);
    EXPECT_EQ(h.cpu.getStatusByte(false), 0xEF);
    EXPECT_EQ(h.cpu.formatFlags(), "ZNVCBDI");
    h.cpu.setStatusFlags(0x01, 0x00);
    EXPECT_EQ(h.cpu.formatFlags(), "ZNV_BDI");
    h.cpu.setStatusFlags(0xFF, 0x00);
    EXPECT_EQ(h.cpu.formatFlags(), "____B__");
}

TEST(MOS6502, EveryInstructionTextFillsItsOperands)
{
    CpuHarness h;
    h.bus.load(0x1000, {0x00, 0xAB, 0xCD});
    h.cpu.OpCodeProgramCount = 0x1000;
    for (int op = 0; op < 256; ++op) {
        h.cpu.OpCode = op;
        const std::string text = h.cpu.formatInstruction();
        EXPECT_EQ(text.find('%'), std::string::npos) << text;
        EXPECT_EQ(text.find("AB") != std::string::npos, strstr(OpcodeInfoTable[op].mnemonic, "%1") != nullptr) << text;
    }
}

TEST(MOS6502, ExpandDescription)
{
    CpuHarness h;
    h.bus.load(0x1000, {0xBD, 0x34, 0x12});
    h.cpu.RegA = 0x0F;
    h.cpu.RegX = 0xA0;
    h.cpu.FlagC = true;
    EXPECT_EQ(h.cpu.expandDescription("LDA %2%1,X", 0x1001, 3), "LDA 1234,X");
    EXPECT_EQ(h.cpu.expandDescription("Add to Accu[%A] with %FC, X[%X] %FI", 0x1001, 3),
              "Add to Accu[0F] with Carry=1, X[A0] Interrupt=Enabled");
    // Without a named memory at the operand address the memory placeholders show X.
    EXPECT_EQ(h.cpu.expandDescription("Memory[%MR16] Zeropage[%MW8]", 0x1001, 3), "Memory[XXXXX] Zeropage[XXX]");
    h.cpu.OpCode = 0xBD;
    h.cpu.OpCodeProgramCount = 0x1000;
    EXPECT_EQ(h.cpu.formatInstruction(), "LDA 1234,X");
    EXPECT_EQ(h.cpu.formatDebugLine(), "LDA 1234,X; \t[___CB__] \tA:0F X:A0 Y:00 S:00");
}

}  // namespace
