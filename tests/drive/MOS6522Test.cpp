// The VIA alone, cycle by cycle: a harness owns the chip, answers its port reads,
// records what it reports and follows its IRQ output.
//
// Cycle convention of the drive: in every cycle the processor's access comes first,
// then the VIA's clock. "Seen at cycle c" is what a processor read in cycle c gets:
// the state after the clock of cycle c - 1.
//
// Expected values come from the data sheets: MOS 6522 and Rockwell R6522 (timer 1
// and timer 2 timing diagrams: the IRQ N + 1.5 cycles after the write of the high
// counter byte, the counter reading N ... 0, $FFFF, then N again; the IFR set/clear
// table; the PCR handshake and pulse modes; the ACR latch bits).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "drive/MOS6522.h"
#include "TraceLines.h"

namespace {

struct Report {
    std::string name;
    int32_t pin;
    uint32_t value;
    uint32_t mask;
    bool operator==(const Report&) const = default;
};

class Owner final : public IDeviceCallback, public IInterruptLines {
public:
    void onOutputChanged(NativeDevice*, const char* name, int32_t pin, uint32_t value, uint32_t mask) override
    {
        reports.push_back({name, pin, value, mask});
    }
    bool onReadInput(NativeDevice*, int32_t pin, int32_t kind, uint32_t& value, uint32_t& mask) override
    {
        value = 0;
        mask = 0;
        if (kind != 0)
            return false;
        if (pin == MOS6522::PIN_PA)
            value = portA;
        else if (pin == MOS6522::PIN_PB)
            value = portB;
        else
            return false;
        mask = 0xFF;
        return true;
    }
    void setIRQ(uint32_t source, const char* name) override
    {
        irqSource = source;
        irqName = name;
        irq = true;
        ++irqSets;
    }
    void clearIRQ(uint32_t source, const char*) override
    {
        irqSource = source;
        irq = false;
    }
    void setNMI(uint32_t, const char*) override { ADD_FAILURE() << "a VIA never raises NMI"; }
    void clearNMI(uint32_t, const char*) override { ADD_FAILURE() << "a VIA never raises NMI"; }

    uint32_t portA = 0, portB = 0;
    std::vector<Report> reports;
    bool irq = false;
    int irqSets = 0;
    uint32_t irqSource = 0;
    std::string irqName;
};

constexpr int32_t Base = 0x1800;

struct Harness {
    Harness() : via("VIA1", Base, Base + 0x3FF, 1, nullptr)
    {
        via.setDeviceCallback(&owner);
        via.setInterruptLines(&owner);
    }
    void write(int reg, int value) { via.write(Base + reg, value); }
    int read(int reg) { return via.read(Base + reg); }
    int peek(int reg) { return via.peek(Base + reg); }
    // A cycle with a processor write, then the chip's clock.
    void writeCycle(int reg, int value)
    {
        write(reg, value);
        via.clock(0);
    }
    void clocks(int n)
    {
        for (int i = 0; i < n; ++i)
            via.clock(0);
    }
    uint16_t counter1() { return static_cast<uint16_t>(peek(MOS6522::T1CL) | peek(MOS6522::T1CH) << 8); }
    uint16_t counter2() { return static_cast<uint16_t>(peek(MOS6522::T2CL) | peek(MOS6522::T2CH) << 8); }
    bool flag(uint32_t bit) { return (peek(MOS6522::IFR) & bit) != 0; }

    Owner owner;
    MOS6522 via;
};

// --- Timer 1 ---

struct T1Case {
    const char* name;
    uint16_t latch;
    bool freeRun;
};

class Timer1 : public ::testing::TestWithParam<T1Case> {};

// The counter seen at every cycle after the write of T1C-H at cycle 0, and the
// cycles at which IFR bit 6 appears (it is cleared through IFR at once each time).
TEST_P(Timer1, CountsNToFFFFThenReloadsAndFlagsAtFFFF)
{
    const T1Case& c = GetParam();
    Harness h;
    h.write(MOS6522::ACR, c.freeRun ? 0xC0 : 0x80);  // PB7 output on
    h.write(MOS6522::T1LL, c.latch & 0xFF);
    h.owner.reports.clear();
    h.writeCycle(MOS6522::T1CH, c.latch >> 8);
    ASSERT_EQ(h.owner.reports.size(), 1u);
    EXPECT_EQ(h.owner.reports[0], (Report{"Port B.7", 3, 0, 0x80})) << "the T1C-H write pulls PB7 low";
    h.owner.reports.clear();

    const int period = c.latch + 2;  // N, N-1, ..., 0, $FFFF
    std::vector<int> flagged, pb7Changes;
    bool pb7 = false;
    const int last = 3 * period + 1;
    for (int cycle = 1; cycle <= last; ++cycle) {
        const int phase = (cycle - 1) % period;
        const uint16_t expected = phase <= c.latch ? static_cast<uint16_t>(c.latch - phase) : 0xFFFF;
        ASSERT_EQ(h.counter1(), expected) << "cycle " << cycle;
        if (h.flag(MOS6522::IRQ_T1)) {
            flagged.push_back(cycle);
            h.write(MOS6522::IFR, MOS6522::IRQ_T1);
        }
        if (h.via.getPB7() != pb7) {
            pb7 = h.via.getPB7();
            pb7Changes.push_back(cycle);
        }
        if (cycle < last)
            h.via.clock(0);
    }
    if (c.freeRun) {
        EXPECT_EQ(flagged, (std::vector<int>{period, 2 * period, 3 * period}));
        EXPECT_EQ(pb7Changes, flagged) << "free-run inverts PB7 at every time-out";
        EXPECT_EQ(h.owner.reports.size(), 3u);
    } else {
        EXPECT_EQ(flagged, (std::vector<int>{period})) << "one-shot: one flag per load";
        EXPECT_EQ(pb7Changes, (std::vector<int>{period})) << "one-shot: PB7 rises once";
        ASSERT_EQ(h.owner.reports.size(), 1u);
        EXPECT_EQ(h.owner.reports[0], (Report{"Port B.0-7", 3, 0x80, 0x80}));
    }
}

INSTANTIATE_TEST_SUITE_P(Via, Timer1,
                         ::testing::Values(T1Case{"OneShotLatch0", 0, false}, T1Case{"OneShotLatch1", 1, false},
                                           T1Case{"OneShotLatch5", 5, false}, T1Case{"OneShotLatch300", 300, false},
                                           T1Case{"FreeRunLatch0", 0, true}, T1Case{"FreeRunLatch1", 1, true},
                                           T1Case{"FreeRunLatch5", 5, true}, T1Case{"FreeRunLatch300", 300, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Via, Timer1IrqFollowsTheFlagWithDeviceIdAndName)
{
    Harness h;
    h.write(MOS6522::IER, 0x80 | MOS6522::IRQ_T1);
    h.write(MOS6522::T1LL, 3);
    h.writeCycle(MOS6522::T1CH, 0);
    h.clocks(3);  // seen: 2, 1, 0
    EXPECT_FALSE(h.owner.irq);
    h.clocks(1);  // seen at cycle 5 = N + 2: $FFFF
    EXPECT_TRUE(h.owner.irq);
    EXPECT_EQ(h.owner.irqSource, 1u);
    EXPECT_EQ(h.owner.irqName, "VIA1");
    EXPECT_EQ(h.peek(MOS6522::IFR), 0xC0) << "bit 7 shows the asserted output";
    EXPECT_EQ(h.read(MOS6522::T1CH), 0xFF) << "reading T1C-H leaves the flag";
    EXPECT_TRUE(h.owner.irq);
    EXPECT_EQ(h.read(MOS6522::T1CL), 0xFF);
    EXPECT_FALSE(h.owner.irq) << "reading T1C-L clears the flag and releases IRQ";
    EXPECT_EQ(h.peek(MOS6522::IFR), 0x00);
}

TEST(Via, Timer1OneShotReloadRearmsOnlyByWritingTheHighCounter)
{
    Harness h;
    h.write(MOS6522::T1LL, 2);
    h.writeCycle(MOS6522::T1CH, 0);
    h.clocks(3);
    EXPECT_TRUE(h.flag(MOS6522::IRQ_T1));
    h.read(MOS6522::T1CL);
    h.write(MOS6522::T1LL, 2);  // latch writes do not re-arm
    h.clocks(20);
    EXPECT_FALSE(h.flag(MOS6522::IRQ_T1));
    h.writeCycle(MOS6522::T1CH, 0);
    h.clocks(3);
    EXPECT_TRUE(h.flag(MOS6522::IRQ_T1));
}

// A one-shot time-out closes the flag for good: switching to free-run afterwards
// stays silent (and PB7 still), only a write of T1C-H opens it again.
TEST(Via, Timer1FreeRunAfterAOneShotTimeOutFlagsOnlyAfterAHighCounterWrite)
{
    Harness h;
    h.write(MOS6522::T1LL, 1);
    h.writeCycle(MOS6522::T1CH, 0);
    h.clocks(4);
    ASSERT_TRUE(h.flag(MOS6522::IRQ_T1));
    h.read(MOS6522::T1CL);
    h.write(MOS6522::ACR, 0xC0);  // free-run with PB7
    const int pb7 = h.via.getPins(MOS6522::PIN_PB) & 0x80;
    for (int cycle = 0; cycle < 50; ++cycle) {
        h.via.clock(0);
        ASSERT_FALSE(h.flag(MOS6522::IRQ_T1)) << "cycle " << cycle;
        ASSERT_EQ(h.via.getPins(MOS6522::PIN_PB) & 0x80, pb7) << "cycle " << cycle;
    }
    h.writeCycle(MOS6522::T1CH, 0);
    for (int period = 0; period < 3; ++period) {
        h.clocks(3);
        ASSERT_TRUE(h.flag(MOS6522::IRQ_T1)) << "free-run flags every period, period " << period;
        h.read(MOS6522::T1CL);
    }
}

// PB7 as port B reads it (DDRB 0, the owner answering 0) over the first three
// periods after the T1C-H write, for each order of that write and the ACR write. A
// load made while ACR bit 7 is off leaves PB7 high, and only time-outs under ACR bit
// 7 toggle it.
TEST(Via, Timer1DrivesPB7AsTheLoadAndTheAcrFoundIt)
{
    struct Case {
        const char* name;
        uint8_t acrBefore, acrAfter;  // ACR at the T1C-H write, then from the next cycle
        int pb7[3];                   // before the first time-out, after it, after the second
    };
    const Case cases[] = {
        {"OneShotWithPB7", 0x80, 0x80, {0, 1, 1}},
        {"FreeRunWithPB7", 0xC0, 0xC0, {0, 1, 0}},
        {"OneShotPB7AfterTheLoad", 0x00, 0x80, {1, 0, 0}},
        {"FreeRunPB7AfterTheLoad", 0x00, 0xC0, {1, 0, 1}},
        {"FreeRunWithoutPB7", 0x40, 0x40, {1, 1, 1}},
    };
    constexpr int latch = 5, period = latch + 2;
    for (const Case& c : cases) {
        Harness h;
        h.write(MOS6522::ACR, c.acrBefore);
        h.write(MOS6522::T1LL, latch);
        h.writeCycle(MOS6522::T1CH, 0);
        h.write(MOS6522::ACR, c.acrAfter);
        const int seen[3] = {
            h.via.getPB7(),
            (h.clocks(period), h.via.getPB7()),
            (h.clocks(period), h.via.getPB7()),
        };
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(seen[i], c.pb7[i]) << c.name << " sample " << i;
        if (c.acrAfter & 0x80) {
            EXPECT_EQ(h.peek(MOS6522::ORB) & 0x80, c.pb7[2] << 7) << c.name << ": port B reads the timer's PB7";
        }
    }
}

TEST(Via, Timer1LatchWritesDoNotTouchTheCounter)
{
    Harness h;
    h.write(MOS6522::T1LL, 0x10);
    h.writeCycle(MOS6522::T1CH, 0x00);
    h.write(MOS6522::T1LL, 0x34);
    h.writeCycle(MOS6522::T1LH, 0x12);
    EXPECT_EQ(h.counter1(), 0x0F);
    EXPECT_EQ(h.peek(MOS6522::T1LL), 0x34);
    EXPECT_EQ(h.peek(MOS6522::T1LH), 0x12);
    h.clocks(0x0F + 1);  // to $FFFF, then the reload takes the new latch
    EXPECT_EQ(h.counter1(), 0xFFFF);
    h.clocks(1);
    EXPECT_EQ(h.counter1(), 0x1234);
}

// --- Timer 2 ---

TEST(Via, Timer2IntervalFlagsOnceAtFFFFAndCountsOn)
{
    Harness h;
    const int n = 7;
    h.write(MOS6522::T2CL, n);
    h.writeCycle(MOS6522::T2CH, 0);
    for (int cycle = 1; cycle <= n + 1; ++cycle) {
        ASSERT_EQ(h.counter2(), n - (cycle - 1)) << "cycle " << cycle;
        ASSERT_FALSE(h.flag(MOS6522::IRQ_T2));
        h.via.clock(0);
    }
    EXPECT_EQ(h.counter2(), 0xFFFF);
    EXPECT_TRUE(h.flag(MOS6522::IRQ_T2));
    h.read(MOS6522::T2CL);
    EXPECT_FALSE(h.flag(MOS6522::IRQ_T2));
    h.clocks(1);
    EXPECT_EQ(h.counter2(), 0xFFFE) << "no reload: T2 has no high latch";
    h.clocks(0x10000);
    EXPECT_EQ(h.counter2(), 0xFFFE);
    EXPECT_FALSE(h.flag(MOS6522::IRQ_T2)) << "one flag per load";
}

// The counting mode changes one clock after the ACR write: the write's own cycle
// still counts (or does not) the old way.
// While the shift register runs on T2, T2's low byte reloads from T2L-L after it
// passes zero (showing $FF for that one clock), so a count of $0103 flags after
// two low-byte rounds instead of 260 clocks; the other shift modes leave T2 alone.
TEST(Via, Timer2LowByteReloadsWhileTheShiftRegisterRunsOnIt)
{
    struct Case {
        uint8_t acr;
        int flagCycle;  // the first cycle after the T2C-H write that shows IFR bit 5
    };
    const Case cases[] = {
        {0x04, 10},         // shift in under T2
        {0x10, 10},         // shift out free-running at the T2 rate
        {0x14, 10},         // shift out under T2
        {0x00, 0x103 + 2},  // shift register off
        {0x08, 0x103 + 2},  // shift in under the system clock
        {0x18, 0x103 + 2},  // shift out under the system clock
    };
    for (const Case& c : cases) {
        Harness h;
        h.write(MOS6522::ACR, c.acr);
        h.write(MOS6522::T2CL, 3);
        h.writeCycle(MOS6522::T2CH, 1);
        std::vector<uint16_t> counts;
        int cycle = 1;
        for (; cycle < 400 && !h.flag(MOS6522::IRQ_T2); ++cycle) {
            counts.push_back(h.counter2());
            h.via.clock(0);
        }
        EXPECT_EQ(cycle, c.flagCycle) << "ACR $" << std::hex << int(c.acr);
        EXPECT_EQ(h.counter2(), 0xFFFF) << "ACR $" << std::hex << int(c.acr);
        if (c.flagCycle == 10) {
            EXPECT_EQ(counts, (std::vector<uint16_t>{0x103, 0x102, 0x101, 0x100, 0xFF, 0x03, 0x02, 0x01, 0x00}));
        }
    }
}

TEST(Via, Timer2TakesANewCountingModeOneClockLate)
{
    struct Case {
        int acrBefore, acrAfter;
        int counterAfterFiveClocks;  // from $1000, counting the write's cycle
    };
    for (const Case& c : {Case{0x00, 0x20, 0x0FFF}, Case{0x20, 0x00, 0x1000 - 4}, Case{0x00, 0x00, 0x1000 - 5},
                          Case{0x20, 0x20, 0x1000}}) {
        Harness h;
        h.write(MOS6522::ACR, c.acrBefore);
        h.write(MOS6522::T2CL, 0x00);
        h.write(MOS6522::T2CH, 0x10);
        if (c.acrBefore == 0)
            h.clocks(1);  // the load's own clock
        ASSERT_EQ(h.counter2(), 0x1000);
        h.writeCycle(MOS6522::ACR, c.acrAfter);
        h.clocks(4);
        EXPECT_EQ(h.counter2(), c.counterAfterFiveClocks) << "ACR $" << std::hex << c.acrBefore << " -> $" << c.acrAfter;
    }
}

TEST(Via, Timer2CountsFallingPB6EdgesOnlyInPulseMode)
{
    Harness h;
    h.write(MOS6522::ACR, 0x20);
    h.write(MOS6522::T2CL, 2);
    h.write(MOS6522::T2CH, 0);
    auto pb6 = [&](bool high) { h.via.setPins(MOS6522::PIN_PB, high ? 0x40 : 0x00, 0x40); };
    h.clocks(50);
    EXPECT_EQ(h.counter2(), 2) << "clocks do not count";
    pb6(true);
    pb6(false);
    EXPECT_EQ(h.counter2(), 1);
    pb6(false);
    EXPECT_EQ(h.counter2(), 1) << "a level is no edge";
    h.via.setPins(MOS6522::PIN_PB, 0x00, 0x3F);
    EXPECT_EQ(h.counter2(), 1) << "other port B bits do not count";
    pb6(true);
    pb6(false);
    EXPECT_EQ(h.counter2(), 0);
    EXPECT_FALSE(h.flag(MOS6522::IRQ_T2));
    pb6(true);
    pb6(false);
    EXPECT_EQ(h.counter2(), 0xFFFF);
    EXPECT_TRUE(h.flag(MOS6522::IRQ_T2)) << "flag when counting down past zero";
    h.read(MOS6522::T2CL);
    for (int i = 0; i < 3; ++i) {
        pb6(true);
        pb6(false);
    }
    EXPECT_EQ(h.counter2(), 0xFFFC);
    EXPECT_FALSE(h.flag(MOS6522::IRQ_T2)) << "one flag per load";
    h.write(MOS6522::DDRB, 0x40);
    pb6(true);
    pb6(false);
    EXPECT_EQ(h.counter2(), 0xFFFC) << "PB6 as an output does not count";
}

// A chip left alone takes its counting clocks in one go when next looked at; one
// told before every clock to take it in full never owes one. Over random register writes,
// PB6 edges and runs of clocks (long enough to wrap both timers), the two must
// agree on every register and raise their IRQ and pin reports on the same clocks.
TEST(Via, OwedClocksMatchClockingOneByOne)
{
    std::mt19937 random(0x6522);
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    for (int round = 0; round < 40; ++round) {
        Harness lazy, stepped;
        for (Harness* h : {&lazy, &stepped})
            h->write(MOS6522::IER, 0xFF);
        for (int op = 0; op < 60; ++op) {
            static constexpr int Regs[] = {MOS6522::T1CL, MOS6522::T1CH, MOS6522::T1LL, MOS6522::T1LH,
                                           MOS6522::T2CL, MOS6522::T2CH, MOS6522::ACR,  MOS6522::PCR,
                                           MOS6522::IFR,  MOS6522::ORA,  MOS6522::ORB};
            const int reg = Regs[pick(std::size(Regs))];
            // Small counts make time-outs frequent; ACR covers PB7, free-run, PB6 and the shift modes.
            const int value = (reg == MOS6522::T1CH || reg == MOS6522::T2CH || reg == MOS6522::T1LH)
                                  ? (pick(4) == 0 ? static_cast<int>(pick(256)) : 0)
                                  : static_cast<int>(pick(256));
            const uint32_t kind = pick(8);
            const bool pb6 = pick(2) != 0;
            for (Harness* h : {&lazy, &stepped}) {
                if (kind == 0)
                    h->read(reg);
                else if (kind == 1)
                    h->via.setPins(MOS6522::PIN_PB, pb6 ? 0x40 : 0x00, 0x40);
                else
                    h->write(reg, value);
            }
            const uint32_t clocks = pick(10) == 0 ? 60000 + pick(20000) : pick(1500);
            for (uint32_t c = 0; c < clocks; ++c) {
                lazy.via.clock(0);
                stepped.via.fullClockNext();
                stepped.via.clock(0);
                ASSERT_EQ(lazy.owner.irq, stepped.owner.irq) << "round " << round << " op " << op << " clock " << c;
                ASSERT_EQ(lazy.owner.reports.size(), stepped.owner.reports.size())
                    << "round " << round << " op " << op << " clock " << c;
            }
            ASSERT_EQ(lazy.via.getCounter1(), stepped.via.getCounter1()) << "round " << round << " op " << op;
            for (int r = 0; r < 16; ++r)
                ASSERT_EQ(lazy.peek(r), stepped.peek(r)) << "register " << r << " round " << round << " op " << op;
        }
    }
}

// The drive leaves the clocks out over runs of cycles (beginRun/endRun), a run
// ending by the chip's next full clock, and clocks single cycles between runs.
// Accesses at random cycles inside runs must find what a chip clocked in every
// cycle shows: every read, the counters, the IRQ and the pin reports.
TEST(Via, RunsWithoutClocksMatchClockingEveryCycle)
{
    struct Access {
        uint32_t kind;  // 0 read, 1 PB6 level, 2 write, 3 all registers peeked, else none
        int reg, value;
        bool pb6;
    };
    struct Seen {
        int read;
        uint16_t counter1, counter2;
        bool irq;
        size_t reports;
        bool operator==(const Seen&) const = default;
    };
    constexpr uint64_t Cycles = 60000;
    std::mt19937 random(0x1C00);
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::vector<Access> script(Cycles);
    for (Access& a : script) {
        static constexpr int Regs[] = {MOS6522::T1CL, MOS6522::T1CH, MOS6522::T1LL, MOS6522::T1LH,
                                       MOS6522::T2CL, MOS6522::T2CH, MOS6522::ACR,  MOS6522::PCR,
                                       MOS6522::IFR,  MOS6522::ORA,  MOS6522::ORB,  MOS6522::IER};
        const uint32_t roll = pick(100);
        a.kind = roll < 2 ? 0 : roll < 3 ? 1 : roll < 5 ? 2 : roll < 6 ? 3 : 4;
        a.reg = Regs[pick(std::size(Regs))];
        a.value = (a.reg == MOS6522::T1CH || a.reg == MOS6522::T2CH || a.reg == MOS6522::T1LH)
                      ? (pick(8) == 0 ? static_cast<int>(pick(256)) : 0)
                      : static_cast<int>(pick(256));
        a.pb6 = pick(2) != 0;
    }
    const auto access = [](Harness& h, const Access& a) {
        int read = -1;
        if (a.kind == 0) {
            read = h.read(a.reg);
        } else if (a.kind == 1) {
            h.via.setPins(MOS6522::PIN_PB, a.pb6 ? 0x40 : 0x00, 0x40);
        } else if (a.kind == 2) {
            h.write(a.reg, a.value);
        } else if (a.kind == 3) {
            uint32_t registers = 0;
            for (int r = 0; r < 16; ++r)
                registers = registers * 31 + static_cast<uint32_t>(h.peek(r));
            read = static_cast<int>(registers & 0x7FFFFFFF);
        }
        return Seen{read, h.via.getCounter1(), h.via.getCounter2(), h.owner.irq, h.owner.reports.size()};
    };

    Harness stepped, runs;
    std::vector<Seen> seen(Cycles);
    stepped.write(MOS6522::IER, 0xFF);
    for (uint64_t cycle = 0; cycle < Cycles; ++cycle) {
        seen[cycle] = access(stepped, script[cycle]);
        stepped.via.clock(0);
    }

    uint64_t now = 0, runEnd = 0;
    runs.via.attachRuns(&now, &runEnd);
    runs.write(MOS6522::IER, 0xFF);
    uint64_t cycle = 0;
    while (cycle < Cycles) {
        if (pick(4) == 0) {  // a cycle clocked on its own, as the drive's odd slots are
            now = cycle;
            ASSERT_EQ(access(runs, script[cycle]), seen[cycle]) << "cycle " << cycle;
            runs.via.clock(0);
            ++cycle;
            continue;
        }
        runEnd = std::min<uint64_t>({Cycles, cycle + 1 + pick(400), cycle + runs.via.runCyclesMax()});
        runs.via.beginRun(cycle);
        for (; cycle < runEnd; ++cycle) {
            now = cycle;
            ASSERT_EQ(access(runs, script[cycle]), seen[cycle]) << "cycle " << cycle;
        }
        runs.via.endRun(cycle);
    }
    EXPECT_EQ(runs.owner.reports, stepped.owner.reports);
    for (int r = 0; r < 16; ++r)
        EXPECT_EQ(runs.peek(r), stepped.peek(r)) << "register " << r;
}

// --- IFR clearing by register access ---

struct ClearCase {
    const char* name;
    uint32_t pcr;
    uint32_t flags;  // flags raised before the access
    bool write;
    int reg;
    uint32_t left;  // flags left after the access
};

class FlagClearing : public ::testing::TestWithParam<ClearCase> {};

void raise(Harness& h, uint32_t flags)
{
    // A high then low level on each control line: a falling edge, the power-on choice.
    const std::pair<uint32_t, int> lines[] = {{MOS6522::IRQ_CA1, MOS6522::PIN_CA1},
                                              {MOS6522::IRQ_CA2, MOS6522::PIN_CA2},
                                              {MOS6522::IRQ_CB1, MOS6522::PIN_CB1},
                                              {MOS6522::IRQ_CB2, MOS6522::PIN_CB2}};
    for (auto [flag, pin] : lines) {
        if (flags & flag) {
            h.via.setPins(pin, 1, 1);
            h.via.setPins(pin, 0, 1);
        }
    }
    if (flags & MOS6522::IRQ_T1) {
        h.write(MOS6522::T1LL, 0);
        h.writeCycle(MOS6522::T1CH, 0);
        h.clocks(1);
    }
    if (flags & MOS6522::IRQ_T2) {
        h.write(MOS6522::T2CL, 0);
        h.writeCycle(MOS6522::T2CH, 0);
        h.clocks(1);
    }
}

TEST_P(FlagClearing, ClearsExactlyTheDataSheetsFlags)
{
    const ClearCase& c = GetParam();
    Harness h;
    h.write(MOS6522::PCR, c.pcr);
    h.write(MOS6522::IER, 0xFF);
    raise(h, c.flags);
    ASSERT_EQ(h.peek(MOS6522::IFR), 0x80 | c.flags);
    if (c.write)
        h.write(c.reg, 0);
    else
        h.read(c.reg);
    EXPECT_EQ(h.peek(MOS6522::IFR) & 0x7F, c.left);
    EXPECT_EQ(h.owner.irq, c.left != 0);
}

constexpr uint32_t CA = MOS6522::IRQ_CA1 | MOS6522::IRQ_CA2;
constexpr uint32_t CB = MOS6522::IRQ_CB1 | MOS6522::IRQ_CB2;
constexpr uint32_t T1 = MOS6522::IRQ_T1, T2 = MOS6522::IRQ_T2;

INSTANTIATE_TEST_SUITE_P(
    Via, FlagClearing,
    ::testing::Values(ClearCase{"ReadORA", 0x00, CA | CB, false, MOS6522::ORA, CB},
                      ClearCase{"WriteORA", 0x00, CA | CB, true, MOS6522::ORA, CB},
                      ClearCase{"ReadORAIndependentCA2", 0x02, CA, false, MOS6522::ORA, MOS6522::IRQ_CA2},
                      ClearCase{"ReadORANoHandshake", 0x00, CA, false, MOS6522::ORA_NH, CA},
                      ClearCase{"WriteORANoHandshake", 0x00, CA, true, MOS6522::ORA_NH, CA},
                      ClearCase{"ReadORB", 0x00, CA | CB, false, MOS6522::ORB, CA},
                      ClearCase{"WriteORB", 0x00, CA | CB, true, MOS6522::ORB, CA},
                      ClearCase{"WriteORBIndependentCB2", 0x20, CB, true, MOS6522::ORB, MOS6522::IRQ_CB2},
                      ClearCase{"ReadT1CL", 0x00, T1 | T2, false, MOS6522::T1CL, T2},
                      ClearCase{"ReadT1CH", 0x00, T1, false, MOS6522::T1CH, T1},
                      ClearCase{"WriteT1CH", 0x00, T1 | T2, true, MOS6522::T1CH, T2},
                      ClearCase{"WriteT1LH", 0x00, T1, true, MOS6522::T1LH, 0},
                      ClearCase{"WriteT1LL", 0x00, T1, true, MOS6522::T1LL, T1},
                      ClearCase{"ReadT2CL", 0x00, T1 | T2, false, MOS6522::T2CL, T1},
                      ClearCase{"ReadT2CH", 0x00, T2, false, MOS6522::T2CH, T2},
                      ClearCase{"WriteT2CH", 0x00, T1 | T2, true, MOS6522::T2CH, T1},
                      ClearCase{"ReadIFR", 0x00, CA | T1, false, MOS6522::IFR, CA | T1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Via, IfrWriteClearsTheWrittenBitsOnly)
{
    Harness h;
    h.write(MOS6522::IER, 0xFF);
    raise(h, CA | CB);
    h.write(MOS6522::IFR, MOS6522::IRQ_CA1 | 0x80);
    EXPECT_EQ(h.peek(MOS6522::IFR), 0x80 | MOS6522::IRQ_CA2 | CB);
    h.write(MOS6522::IFR, 0x7F);
    EXPECT_EQ(h.peek(MOS6522::IFR), 0x00);
    EXPECT_FALSE(h.owner.irq);
}

// --- IER ---

TEST(Via, IerSetsAndClearsByBit7)
{
    Harness h;
    h.write(MOS6522::IER, 0x82);
    EXPECT_EQ(h.peek(MOS6522::IER), 0x82);
    h.write(MOS6522::IER, 0x90);
    EXPECT_EQ(h.peek(MOS6522::IER), 0x92) << "a set leaves other enables";
    h.write(MOS6522::IER, 0x02);
    EXPECT_EQ(h.peek(MOS6522::IER), 0x90);
    h.write(MOS6522::IER, 0x7F);
    EXPECT_EQ(h.peek(MOS6522::IER), 0x80) << "reads back with bit 7 set";

    raise(h, MOS6522::IRQ_CA1);
    EXPECT_FALSE(h.owner.irq) << "a disabled flag does not interrupt";
    EXPECT_EQ(h.peek(MOS6522::IFR), MOS6522::IRQ_CA1);
    h.write(MOS6522::IER, 0x82);
    EXPECT_TRUE(h.owner.irq) << "enabling a raised flag interrupts at once";
    EXPECT_EQ(h.peek(MOS6522::IFR), 0x82);
    h.write(MOS6522::IER, 0x02);
    EXPECT_FALSE(h.owner.irq);
    EXPECT_EQ(h.peek(MOS6522::IFR), MOS6522::IRQ_CA1) << "disabling keeps the flag";
}

// --- CA1/CB1 edges and latching ---

struct EdgeCase {
    const char* name;
    int pin;
    uint32_t pcr;
    std::vector<int> levels;        // levels driven in turn, from 0
    std::vector<bool> flagAfter;    // the flag after each
};

class ControlEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ControlEdges, OnlyTheSelectedEdgeSetsTheFlag)
{
    const EdgeCase& c = GetParam();
    Harness h;
    h.write(MOS6522::PCR, c.pcr);
    const uint32_t bit = c.pin == MOS6522::PIN_CA1   ? MOS6522::IRQ_CA1
                         : c.pin == MOS6522::PIN_CB1 ? MOS6522::IRQ_CB1
                         : c.pin == MOS6522::PIN_CA2 ? MOS6522::IRQ_CA2
                                                     : MOS6522::IRQ_CB2;
    for (size_t i = 0; i < c.levels.size(); ++i) {
        h.via.setPins(c.pin, c.levels[i] ? 0x80 : 0, 0x80);
        EXPECT_EQ(h.flag(bit), c.flagAfter[i]) << "step " << i;
        h.write(MOS6522::IFR, 0x7F);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Via, ControlEdges,
    ::testing::Values(EdgeCase{"CA1Falling", 1, 0x00, {1, 0, 0, 1, 0}, {false, true, false, false, true}},
                      EdgeCase{"CA1Rising", 1, 0x01, {1, 0, 1, 1}, {true, false, true, false}},
                      EdgeCase{"CB1Falling", 4, 0x00, {1, 0, 1}, {false, true, false}},
                      EdgeCase{"CB1Rising", 4, 0x10, {1, 0, 1}, {true, false, true}},
                      EdgeCase{"CA2Falling", 2, 0x00, {1, 0}, {false, true}},
                      EdgeCase{"CA2Rising", 2, 0x04, {1, 0}, {true, false}},
                      EdgeCase{"CA2AsOutputIgnored", 2, 0x08, {1, 0}, {false, false}},
                      EdgeCase{"CB2Falling", 5, 0x00, {1, 0}, {false, true}},
                      EdgeCase{"CB2Rising", 5, 0x40, {1, 0}, {true, false}},
                      EdgeCase{"CB2AsOutputIgnored", 5, 0xC0, {1, 0}, {false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Via, PortALatchHoldsTheValueOfTheLastActiveCA1Edge)
{
    Harness h;
    h.owner.portA = 0x5A;
    h.via.setPins(MOS6522::PIN_CA1, 1, 1);
    h.via.setPins(MOS6522::PIN_CA1, 0, 1);  // active (falling) edge latches $5A
    h.owner.portA = 0xA5;
    EXPECT_EQ(h.read(MOS6522::ORA), 0xA5) << "latching off: the current value";
    h.write(MOS6522::ACR, 0x01);  // latch port A
    EXPECT_EQ(h.read(MOS6522::ORA), 0x5A);
    h.via.setPins(MOS6522::PIN_CA1, 1, 1);  // inactive edge: no new latch
    EXPECT_EQ(h.read(MOS6522::ORA), 0x5A);
    h.via.setPins(MOS6522::PIN_CA1, 0, 1);
    EXPECT_EQ(h.read(MOS6522::ORA), 0xA5);
}

TEST(Via, PortBLatchHoldsTheValueOfTheLastActiveCB1Edge)
{
    Harness h;
    h.write(MOS6522::ACR, 0x02);
    h.write(MOS6522::PCR, 0x10);  // CB1 rising
    h.owner.portB = 0x81;
    h.via.setPins(MOS6522::PIN_CB1, 1, 1);
    h.owner.portB = 0x18;
    EXPECT_EQ(h.read(MOS6522::ORB), 0x81);
    h.write(MOS6522::ACR, 0x00);
    EXPECT_EQ(h.read(MOS6522::ORB), 0x18);
}

// --- CA2/CB2 outputs ---

TEST(Via, Ca2HandshakeGoesLowOnOraAccessAndHighOnCA1)
{
    Harness h;
    h.write(MOS6522::PCR, 0x08);  // CA2 handshake output, CA1 falling
    h.owner.reports.clear();
    h.write(MOS6522::ORA, 0x11);
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CA2), 0u) << "data ready: CA2 low";
    h.clocks(5);
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CA2), 0u) << "held until data taken";
    h.via.setPins(MOS6522::PIN_CA1, 1, 1);
    h.via.setPins(MOS6522::PIN_CA1, 0, 1);
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CA2), 1u) << "data taken: CA2 high";
    h.read(MOS6522::ORA);
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CA2), 0u) << "read handshake on port A";
    EXPECT_EQ(h.owner.reports, (std::vector<Report>{{"Port A.0-7", 0, 0x11, 0x00},
                                                    {"CA2 Data Ready", 2, 0, 1},
                                                    {"CA2 Data Taken", 2, 1, 1},
                                                    {"CA2 Data Ready", 2, 0, 1}}));
}

TEST(Via, Ca2PulseIsLowForOneCycle)
{
    Harness h;
    h.write(MOS6522::PCR, 0x0A);
    h.owner.reports.clear();
    h.writeCycle(MOS6522::ORA, 0);  // cycle 0
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CA2), 0u) << "low through cycle 1";
    h.clocks(1);
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CA2), 1u) << "high again from cycle 2";
    h.clocks(3);
    EXPECT_EQ(h.owner.reports, (std::vector<Report>{{"Port A.0-7", 0, 0, 0},
                                                    {"CA2 Data Ready", 2, 0, 1},
                                                    {"CA2 Data Taken (Pulsed)", 2, 1, 1}}));
}

TEST(Via, Cb2HandshakeAndPulseOnOrbWritesOnly)
{
    Harness h;
    h.write(MOS6522::PCR, 0x80);  // CB2 handshake output, CB1 falling
    h.read(MOS6522::ORB);
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CB2), 0u) << "power-on level";
    h.write(MOS6522::PCR, 0xE0);  // fixed high first, to see the handshake pull it low
    h.write(MOS6522::PCR, 0x80);
    h.read(MOS6522::ORB);
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CB2), 1u) << "port B has no read handshake";
    h.write(MOS6522::ORB, 1);
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CB2), 0u);
    h.via.setPins(MOS6522::PIN_CB1, 1, 1);
    h.via.setPins(MOS6522::PIN_CB1, 0, 1);
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CB2), 1u);

    h.write(MOS6522::PCR, 0xA0);  // pulse
    h.owner.reports.clear();
    h.writeCycle(MOS6522::ORB, 2);
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CB2), 0u);
    h.clocks(1);
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CB2), 1u);
    EXPECT_EQ(h.owner.reports, (std::vector<Report>{{"Port B.0-7", 3, 2, 0},
                                                    {"CB2 Data Ready", 5, 0, 1},
                                                    {"CB2 Data Taken (Pulsed)", 5, 1, 1}}));
}

TEST(Via, FixedOutputsFollowThePcr)
{
    Harness h;
    h.write(MOS6522::PCR, 0xCC);
    h.write(MOS6522::PCR, 0xEE);
    EXPECT_EQ(h.owner.reports, (std::vector<Report>{{"PCR CA2 Fixed Output", 2, 0, 1},
                                                    {"PCR CB2 Fixed Output", 5, 0, 1},
                                                    {"PCR CA2 Fixed Output", 2, 1, 1},
                                                    {"PCR CB2 Fixed Output", 5, 1, 1}}));
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CA2), 1u);
    EXPECT_EQ(h.via.getPins(MOS6522::PIN_CB2), 1u);
}

// --- Ports ---

TEST(Via, PortWritesReportValueAndDirections)
{
    Harness h;
    h.write(MOS6522::DDRB, 0x1A);
    h.write(MOS6522::ORB, 0xFF);
    h.write(MOS6522::DDRA, 0xFF);
    h.write(MOS6522::ORA_NH, 0x42);
    EXPECT_EQ(h.owner.reports, (std::vector<Report>{{"Port B.0-7", 3, 0x00, 0x1A},
                                                    {"Port B.0-7", 3, 0xFF, 0x1A},
                                                    {"Port A.0-7", 0, 0x00, 0xFF},
                                                    {"Port A.0-7", 0, 0x42, 0xFF}}));
    h.owner.portB = 0x85;
    EXPECT_EQ(h.read(MOS6522::ORB), 0x9F) << "output bits read ORB, inputs the owner's answer";
    EXPECT_EQ(h.peek(0x10 + MOS6522::DDRB), 0x1A) << "registers repeat every 16 addresses";
}

TEST(Via, WithoutOwnerPortsReadZeroAndIfrStillTracksTheOutput)
{
    MOS6522 via("VIA2", Base, Base + 15, 2, nullptr);
    EXPECT_EQ(via.read(Base + MOS6522::ORA), 0);
    via.write(Base + MOS6522::ORB, 0x55);
    via.write(Base + MOS6522::IER, 0x82);
    via.setPins(MOS6522::PIN_CA1, 1, 1);
    via.setPins(MOS6522::PIN_CA1, 0, 1);
    EXPECT_EQ(via.peek(Base + MOS6522::IFR), 0x82);
}

TEST(Via, RegisterNames)
{
    Harness h;
    EXPECT_STREQ(h.via.getRegisterName(Base + 0), "Dataport B");
    EXPECT_STREQ(h.via.getRegisterName(Base + 5), "Timer 1 High Latch/Counter");
    EXPECT_STREQ(h.via.getRegisterName(Base + 13, false), "Interrupt Flags");
    EXPECT_STREQ(h.via.getRegisterName(Base + 13, true), "Clear Interrupt mask");
    EXPECT_STREQ(h.via.getRegisterName(Base + 15), "Unused");
    EXPECT_EQ(h.via.getRegisterName(Base + 16), nullptr);
}

// --- State ---

// A chip in the middle of things: T1 free-running with PB7, T2 one-shot armed,
// latched port A, a handshake pending, an enabled flag raised.
void busyChip(Harness& h)
{
    h.owner.portA = 0x3C;
    h.write(MOS6522::DDRB, 0x0F);
    h.write(MOS6522::ORB, 0x09);
    h.write(MOS6522::ACR, 0xC1);
    h.write(MOS6522::PCR, 0x89);  // CB2 handshake, CA1 rising
    h.write(MOS6522::IER, 0x80 | MOS6522::IRQ_CA1 | MOS6522::IRQ_T1 | MOS6522::IRQ_T2);
    h.write(MOS6522::T1LL, 0x21);
    h.writeCycle(MOS6522::T1CH, 0x00);
    h.write(MOS6522::T2CL, 0x90);
    h.writeCycle(MOS6522::T2CH, 0x01);
    h.via.setPins(MOS6522::PIN_CA1, 1, 1);
    h.write(MOS6522::ORB, 0x0A);
    h.write(MOS6522::SR, 0x77);
    h.clocks(17);
}

// Runs both chips side by side and compares every register as seen each cycle.
void expectSameRun(Harness& a, Harness& b, int cycles)
{
    for (Harness* h : {&a, &b}) {
        h->owner.reports.clear();
        h->owner.irqSets = 0;
    }
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (int reg = 0; reg < 16; ++reg)
            ASSERT_EQ(a.peek(reg), b.peek(reg)) << "register " << reg << " at cycle " << cycle;
        ASSERT_EQ(a.owner.irq, b.owner.irq) << "cycle " << cycle;
        if (cycle % 97 == 0) {  // let the IRQ output fall and rise again
            a.write(MOS6522::IFR, 0x7F);
            b.write(MOS6522::IFR, 0x7F);
        }
        ASSERT_EQ(a.via.getPB7(), b.via.getPB7()) << "cycle " << cycle;
        a.via.clock(0);
        b.via.clock(0);
    }
    EXPECT_EQ(a.owner.reports, b.owner.reports);
    EXPECT_EQ(a.owner.irqSets, b.owner.irqSets);
}

TEST(Via, ConfigurationRoundTrip)
{
    Harness a;
    busyChip(a);
    ConfigurationMap map;
    a.via.saveConfiguration(map);
    for (const char* key : {"IER", "IFR", "PCR", "ACR", "IRB", "ORB", "IRA", "ORA", "DDB", "DDA", "SR", "T1CH",
                            "T1LL", "T1LH", "T2LL", "T2CL", "T2CH", "CA1", "CB1", "CA2", "CB2", "Counter1",
                            "Counter2", "PB7state"})
        EXPECT_NE(map.Find(key), nullptr) << key;
    uint32_t acr = 0;
    EXPECT_TRUE(map.GetUInt("ACR", acr));
    EXPECT_EQ(acr, 0xC1u);

    Harness b;
    b.via.loadConfiguration(map);
    EXPECT_TRUE(b.owner.reports.empty()) << "loading reports no pins";
    EXPECT_EQ(b.owner.irqSets, 0) << "loading leaves the interrupt output alone";
    b.owner.irq = a.owner.irq;  // the processor restores its own IRQ input
    expectSameRun(a, b, 600);
}

// On the clock after a time-out timer 1 shows $FFFF and holds -1, a state of its own
// (the next clock reloads it rather than counting on from $FFFF): a snapshot saved
// there holds Counter1 = -1 and loads as it was saved, refused by nothing.
TEST(Via, ASnapshotOnTheReloadClockHoldsCounter1AtMinusOne)
{
    Harness a;
    a.write(MOS6522::ACR, 0x40);  // free run
    a.write(MOS6522::T1LL, 5);
    a.writeCycle(MOS6522::T1CH, 0);
    a.clocks(6);  // 5, ..., 0, then the reload clock
    ASSERT_EQ(a.counter1(), 0xFFFF);
    ConfigurationMap map;
    a.via.saveConfiguration(map);
    int32_t counter1 = 0;
    ASSERT_TRUE(map.GetInt("Counter1", counter1));
    EXPECT_EQ(counter1, -1);

    ConfigurationFault fault;
    map.CheckReads(&fault);
    Harness b;
    b.via.loadConfiguration(map);
    map.CheckReads(nullptr);
    EXPECT_FALSE(fault.Found()) << fault.Text();
    b.owner.irq = a.owner.irq;
    expectSameRun(a, b, 40);
}

TEST(Via, ChunkRoundTripAndLayout)
{
    Harness a;
    busyChip(a);
    PlaybackRecorder recorder(nullptr);
    a.via.saveState(recorder);
    ASSERT_EQ(recorder.WriteOffset(), 9u + 67u);
    recorder.SetReadOffset(0);
    EXPECT_EQ(recorder.ReadChunkHeader(), MakeChunkTag("6522"));
    EXPECT_EQ(recorder.ReadInt32(), a.via.peek(Base + MOS6522::IER) & 0x7Fu) << "IER first";
    recorder.SetReadOffset(9 + 12);
    EXPECT_EQ(recorder.ReadInt32(), 0xC1u) << "ACR at offset 12 of the payload";
    recorder.SetReadOffset(59);  // Counter1
    const uint32_t counter1 = recorder.ReadInt32();
    EXPECT_EQ(counter1 & 0xFFFF, a.via.getCounter1());

    recorder.SetReadOffset(0);
    Harness b;
    ASSERT_TRUE(b.via.restoreState(recorder));
    EXPECT_EQ(recorder.ReadOffset(), 76u);
    EXPECT_TRUE(b.owner.reports.empty());
    b.owner.irq = a.owner.irq;
    expectSameRun(a, b, 600);
}

TEST(Via, RestoreRefusesAnotherTagAndACutChunk)
{
    Harness a;
    busyChip(a);
    PlaybackRecorder recorder(nullptr);
    recorder.BeginChunk(MakeChunkTag("6526"));
    recorder.WriteEnd();
    recorder.EndChunk();
    Harness b;
    b.write(MOS6522::SR, 0x12);
    recorder.SetReadOffset(0);
    EXPECT_FALSE(b.via.restoreState(recorder));
    EXPECT_EQ(b.peek(MOS6522::SR), 0x12);

    PlaybackRecorder cut(nullptr);
    cut.BeginChunk(MakeChunkTag("6522"));
    for (int i = 0; i < 30; ++i)
        cut.WriteByte(0xFF);
    cut.EndChunk();
    cut.SetReadOffset(0);
    EXPECT_FALSE(b.via.restoreState(cut));
    EXPECT_EQ(b.peek(MOS6522::SR), 0x12);
}

TEST(Via, RestoredValuesAreBroughtIntoRange)
{
    ConfigurationMap map;
    map.SetUInt("ACR", 0x1FF);
    map.SetUInt("IER", 0xFFFFFFFF);
    map.SetInt("Counter1", -100000);
    map.SetInt("Counter2", 0x7FFFFFFF);
    Harness h;
    h.via.loadConfiguration(map);
    EXPECT_EQ(h.peek(MOS6522::ACR), 0xFF);
    EXPECT_EQ(h.peek(MOS6522::IER), 0xFF);
    EXPECT_EQ(h.counter1(), 0xFFFF);
    h.clocks(1);
    EXPECT_EQ(h.counter1(), 0x0000) << "reloads from the latch";
    EXPECT_LE(h.counter2(), 0xFFFF);
}

TEST(Via, TraceLinesGoToTheViaModule)
{
    zarn::test::TraceLines t(MOS6522::TraceModuleVIA, "VIA", TraceLevel::Verbose);
    MOS6522 via("VIA1", Base, Base + 15, 1, &t.trace);
    via.write(Base + MOS6522::ORB, 0x12);
    via.write(Base + MOS6522::T1LL, 0x34);
    via.write(Base + MOS6522::T1CH, 0x12);
    EXPECT_EQ(t.lines, (std::vector<std::string>{"V VIA Set Port B to $12", "V VIA Set Timer 1 Low Latch to $34",
                                                 "V VIA Set Counter 1 to $1234"}));
    t.lines.clear();
    t.trace.SetTraceLevel(MOS6522::TraceModuleVIA, 2);
    via.write(Base + MOS6522::ORB, 0x12);
    EXPECT_TRUE(t.lines.empty());
    PlaybackRecorder recorder(nullptr);
    recorder.BeginChunk(MakeChunkTag("6526"));
    recorder.EndChunk();
    recorder.SetReadOffset(0);
    EXPECT_FALSE(via.restoreState(recorder));
    EXPECT_EQ(t.lines, (std::vector<std::string>{"E VIA restoreState(6522)"}));
}

}  // namespace
