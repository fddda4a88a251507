// The CIA alone, cycle by cycle: a bench owns the chip and plays its owner (port
// levels, pin reports, the IRQ line). Each cycle the chip is clocked first and the
// processor's register access follows in the same cycle, as in the C64.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "RecorderStream.h"
#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "machine/MOS6526New.h"

namespace {

using Cia = MOS6526New;

struct PinReport {
    uint64_t cycle;
    std::string name;
    int32_t pin;
    uint32_t value;
    uint32_t mask;
    bool operator==(const PinReport&) const = default;
};

struct IrqEvent {
    uint64_t cycle;
    bool set;
    uint32_t source;
    bool operator==(const IrqEvent&) const = default;
};

class Bench : public IDeviceCallback, public IInterruptLines {
public:
    explicit Bench(int32_t deviceId = 1) : cia("CIA1", 0xDC00, 0xDCFF, deviceId, nullptr)
    {
        cia.setDeviceCallback(this);
        cia.setInterruptLines(this);
    }

    // Ends the current cycle and clocks the chip for the next one.
    void run(int32_t cycles = 1)
    {
        for (int32_t i = 0; i < cycles; ++i)
            cia.clock(++now);
    }
    void write(uint8_t reg, uint8_t value) { cia.write(0xDC00 + reg, value); }
    uint8_t read(uint8_t reg) { return static_cast<uint8_t>(cia.read(0xDC00 + reg)); }
    uint16_t counterA() { return static_cast<uint16_t>(cia.peek(0xDC04) | cia.peek(0xDC05) << 8); }
    uint16_t counterB() { return static_cast<uint16_t>(cia.peek(0xDC06) | cia.peek(0xDC07) << 8); }

    // Timer latch written while the timer is stopped: the counter follows 2 cycles
    // later; one more cycle lets the latch and the counter part again.
    void loadTimerA(uint16_t value)
    {
        write(Cia::TALO, value & 0xFF);
        write(Cia::TAHI, value >> 8);
        run(3);
    }
    void loadTimerB(uint16_t value)
    {
        write(Cia::TBLO, value & 0xFF);
        write(Cia::TBHI, value >> 8);
        run(3);
    }

    void onOutputChanged(NativeDevice*, const char* name, int32_t pin, uint32_t value, uint32_t mask) override
    {
        pins.push_back({now, name, pin, value, mask});
        if (pinHook)
            pinHook();
    }
    bool onReadInput(NativeDevice*, int32_t pin, int32_t kind, uint32_t& value, uint32_t& mask) override
    {
        asked.push_back(kind);
        const std::vector<std::pair<uint32_t, uint32_t>>& answers = pin == Cia::PortA ? portA : portB;
        if (kind >= static_cast<int32_t>(answers.size()))
            return false;
        value = answers[kind].first;
        mask = answers[kind].second;
        return true;
    }
    void setIRQ(uint32_t source, const char*) override { irq.push_back({now, true, source}); }
    void clearIRQ(uint32_t source, const char*) override { irq.push_back({now, false, source}); }
    void setNMI(uint32_t, const char*) override { ADD_FAILURE() << "the CIA raises only IRQ"; }
    void clearNMI(uint32_t, const char*) override { ADD_FAILURE() << "the CIA raises only IRQ"; }

    Cia cia;
    uint64_t now = 0;
    std::vector<PinReport> pins;
    std::vector<IrqEvent> irq;
    std::vector<int32_t> asked;
    std::vector<std::pair<uint32_t, uint32_t>> portA, portB;  // (value, mask) per answer index
    std::function<void()> pinHook;  // called after each pin report, within the chip's cycle
};

using zarn::test::fillStream;
using zarn::test::streamBytes;

// A tenths read with nothing latched changes nothing, but a TOD read ends the chip's
// quiet cycles: a chip read so every cycle runs its delay line in full every cycle.
void lookInFull(Bench& b) { b.read(Cia::TOD10TH); }

// Reads that change nothing (ports, timers) leave the quiet cycles running: the
// counters they return (B above A) must already count every cycle.
uint32_t readPlainRegisters(Bench& b)
{
    b.read(Cia::PRA);
    b.read(Cia::PRB);
    return static_cast<uint32_t>(b.read(Cia::TALO) | b.read(Cia::TAHI) << 8 | b.read(Cia::TBLO) << 16 |
                                 b.read(Cia::TBHI) << 24);
}

// Cycles (from the bench's start) in which ICR showed the given source; reads clear it.
std::vector<uint64_t> flaggedCycles(Bench& b, uint8_t source, int32_t cycles)
{
    std::vector<uint64_t> at;
    for (int32_t i = 0; i < cycles; ++i) {
        b.run();
        if (b.read(Cia::ICR) & source)
            at.push_back(b.now);
    }
    return at;
}

// Timer A one-shot from 9, with or without its interrupt: it underflows 11 cycles on.
void startOneShotA9(Bench& b, bool enabled)
{
    b.loadTimerA(9);
    if (enabled)
        b.write(Cia::ICR, Cia::IcrIR | Cia::IcrTA);
    b.write(Cia::CRA, Cia::CrStart | Cia::CrOneShot);
}

// The bench's IRQ calls with their cycles counted from k.
std::vector<IrqEvent> irqSince(const Bench& b, uint64_t k)
{
    std::vector<IrqEvent> relative;
    for (IrqEvent e : b.irq)
        relative.push_back({e.cycle - k, e.set, e.source});
    return relative;
}

struct CntPulse {
    int32_t low, high;  // cycles CNT is held low, then high (at least 1)
};

// A device outside clocks CNT `count` times, pulse i as pulses[i % size].
// `beforePulse(i)` comes before CNT goes low, `afterRise(i)` in the cycle of the
// clock that saw the rise, `each` after every cycle. Returns the cycles of those
// clocks.
std::vector<uint64_t> driveCnt(Bench& b, const std::vector<CntPulse>& pulses, int32_t count,
                               const std::function<void()>& each = {},
                               const std::function<void(int32_t)>& beforePulse = {},
                               const std::function<void(int32_t)>& afterRise = {})
{
    std::vector<uint64_t> rises;
    auto step = [&](int32_t cycles) {
        for (int32_t i = 0; i < cycles; ++i) {
            b.run();
            if (each)
                each();
        }
    };
    for (int32_t i = 0; i < count; ++i) {
        const CntPulse& pulse = pulses[static_cast<size_t>(i) % pulses.size()];
        if (beforePulse)
            beforePulse(i);
        b.cia.setCountInput(false);
        step(pulse.low);
        b.cia.setCountInput(true);
        step(1);
        rises.push_back(b.now);
        if (afterRise)
            afterRise(i);
        step(pulse.high - 1);
    }
    return rises;
}

// ---- Timers ----

struct PeriodCase {
    const char* source;
    uint16_t latch;
};

// Datasheet: on underflow the counter reloads from the latch and counts on, so a
// latch of N gives one underflow every N+1 cycles; a started timer is first tested
// two cycles after the CRA write (Lorenz cia1ta/cia2ta, old CIA).
TEST(MOS6526NewTimer, ContinuousUnderflowsEveryLatchPlusOneCycles)
{
    const PeriodCase cases[] = {
        {"latch 0: every cycle", 0}, {"latch 1", 1}, {"latch 5", 5}, {"latch $100", 0x100},
    };
    for (const PeriodCase& c : cases) {
        SCOPED_TRACE(c.source);
        Bench b;
        b.loadTimerA(c.latch);
        b.write(Cia::CRA, Cia::CrStart);
        const uint64_t start = b.now;
        const std::vector<uint64_t> at = flaggedCycles(b, Cia::IcrTA, 4 * (c.latch + 1) + 3);
        ASSERT_GE(at.size(), 3u);
        EXPECT_EQ(at[0], start + 2 + c.latch);
        for (size_t i = 1; i < at.size(); ++i)
            EXPECT_EQ(at[i] - at[i - 1], c.latch + 1u);
    }
}

// The counter after a CRA start in cycle w: tested for zero in w+2, first decremented
// in w+3; after an underflow it reads the latch in that cycle and the next.
TEST(MOS6526NewTimer, StartAndReloadCounterValuesCycleByCycle)
{
    Bench b;
    b.loadTimerA(3);
    b.write(Cia::CRA, Cia::CrStart);  // cycle w
    std::vector<uint16_t> seen;
    for (int32_t i = 0; i < 10; ++i) {
        b.run();
        seen.push_back(b.counterA());
    }
    //                                w+1 w+2 w+3 w+4 w+5(underflow) w+6 w+7 w+8 w+9(underflow) w+10
    const std::vector<uint16_t> expected{3, 3, 2, 1, 3, 3, 2, 1, 3, 3};
    // w+5: the counter reached 0 and reloaded in the same clock.
    EXPECT_EQ(seen, expected);
}

// Datasheet: force load (CRA bit 4) transfers the latch; here two cycles after the
// write, and a latch write in the cycle of the load reaches the counter as well.
TEST(MOS6526NewTimer, ForceLoadAndLatchWriteInTheLoadCycle)
{
    Bench b;
    b.loadTimerA(0x1234);
    b.write(Cia::TALO, 0x78);
    b.write(Cia::TAHI, 0x56);  // stopped: this also loads, two cycles on
    b.run(2);
    ASSERT_EQ(b.counterA(), 0x5678);
    b.run();

    b.write(Cia::TALO, 0x11);  // latch only
    b.write(Cia::CRA, Cia::CrForceLoad);
    EXPECT_EQ(b.cia.peek(0xDC0E), 0) << "force load is a strobe, not stored";
    b.run();
    EXPECT_EQ(b.counterA(), 0x5678);
    b.run();
    EXPECT_EQ(b.counterA(), 0x5611) << "loaded in w+2";
    b.write(Cia::TALO, 0x22);
    EXPECT_EQ(b.counterA(), 0x5622) << "latch write during the load cycle reaches the counter";
    b.run();
    b.write(Cia::TALO, 0x33);
    EXPECT_EQ(b.counterA(), 0x5622) << "one cycle later only the latch changes";
}

// Datasheet: writing the high byte of a stopped timer loads the counter; while the
// timer runs only the latch changes.
TEST(MOS6526NewTimer, HighByteWriteLoadsOnlyWhileStopped)
{
    Bench b;
    b.loadTimerA(0x2000);
    b.write(Cia::TAHI, 0x30);
    b.run();
    EXPECT_EQ(b.counterA(), 0x2000);
    b.run();
    EXPECT_EQ(b.counterA(), 0x3000);

    b.write(Cia::CRA, Cia::CrStart);
    b.run(10);
    const uint16_t running = b.counterA();
    b.write(Cia::TAHI, 0x40);
    b.run(2);
    EXPECT_EQ(b.counterA(), running - 2);
    EXPECT_EQ(b.cia.getState().ta.latch, 0x4000);
}

// Datasheet: one-shot stops the timer at the underflow (CRA bit 0 reads clear) and
// the counter holds the latch (Lorenz oneshot).
TEST(MOS6526NewTimer, OneShotStopsAtUnderflow)
{
    Bench b;
    b.loadTimerA(4);
    b.write(Cia::CRA, Cia::CrStart | Cia::CrOneShot);
    const std::vector<uint64_t> at = flaggedCycles(b, Cia::IcrTA, 30);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(b.read(Cia::CRA) & Cia::CrStart, 0);
    EXPECT_EQ(b.counterA(), 4);
}

// Clearing the one-shot bit is still in force for the underflow of the next cycle
// (Lorenz flipos).
TEST(MOS6526NewTimer, OneShotClearedOneCycleBeforeUnderflowStillStops)
{
    Bench b;
    b.loadTimerA(6);
    b.write(Cia::CRA, Cia::CrStart | Cia::CrOneShot);
    b.run(7);  // underflow falls in the next cycle (w+8)
    b.write(Cia::CRA, Cia::CrStart);
    b.run();
    EXPECT_EQ(b.cia.peek(0xDC0D) & Cia::IcrTA, Cia::IcrTA);
    EXPECT_EQ(b.read(Cia::CRA) & Cia::CrStart, 0);
}

struct CascadeCase {
    const char* source;
    uint8_t crb;
    bool counts;
    bool cntLow = false;  // a device outside holds CNT low
};

// Datasheet: CRB INMODE 10 counts timer A underflows, 11 only while CNT is high (it
// is, from reset on, while nothing outside pulls it low); timer B with latch M underflows at every (M+1)th of them, one
// cycle later (Lorenz cia1tab). ICR is read every cycle: counting the underflows of a
// timer A that underflows every fourth cycle, timer B keeps its flag through a read in
// the cycle before its own (its count reached 0 three cycles before).
TEST(MOS6526NewTimer, TimerBCascadesTimerAUnderflows)
{
    const CascadeCase cases[] = {
        {"mode TA", Cia::CrStart | 0x40, true},
        {"mode TA while CNT", Cia::CrStart | 0x60, true},
        {"mode TA, stopped", 0x40, false},
        {"mode CNT: no CNT input", Cia::CrStart | 0x20, false},
        {"mode TA while CNT, CNT held low", Cia::CrStart | 0x60, false, true},
        {"mode TA, CNT held low", Cia::CrStart | 0x40, true, true},
    };
    for (const CascadeCase& c : cases) {
        SCOPED_TRACE(c.source);
        Bench b;
        b.cia.setCountInput(!c.cntLow);
        b.loadTimerA(3);
        b.loadTimerB(2);
        b.write(Cia::CRB, c.crb);
        b.write(Cia::CRA, Cia::CrStart);
        std::vector<uint64_t> aAt, bAt;
        for (int32_t i = 0; i < 40; ++i) {
            b.run();
            const uint8_t icr = b.read(Cia::ICR);
            if (icr & Cia::IcrTA)
                aAt.push_back(b.now);
            if (icr & Cia::IcrTB)
                bAt.push_back(b.now);
        }
        if (!c.counts) {
            EXPECT_TRUE(bAt.empty());
            EXPECT_EQ(b.counterB(), 2);
            continue;
        }
        ASSERT_GE(aAt.size(), 6u);
        ASSERT_GE(bAt.size(), 2u);
        EXPECT_EQ(bAt[0], aAt[2] + 1);
        EXPECT_EQ(bAt[1], aAt[5] + 1);
    }
}

// Datasheet: with CRA bit 5 set (timer A) or CRB bits 6-5 = 01 (timer B) the timer
// counts positive CNT transitions instead of machine cycles. A rise counts as a timer
// A underflow does in timer B's cascade modes: the timer with latch N underflows
// (flag, reload) in the clock after the one that saw its (N+1)th rise and the
// interrupt follows a cycle later; a rise that does not underflow shows in the
// counter two clocks after it was seen. One-shot stops at the underflow, continuous
// reloads and counts on; machine cycles in between count nothing.
TEST(MOS6526NewTimer, CountsRisingCntEdges)
{
    struct Rate {
        const char* name;
        std::vector<CntPulse> pulses;
    };
    const Rate rates[] = {
        {"CNT toggled every cycle", {{1, 1}}},
        {"slow, uneven", {{5, 2}, {1, 7}, {3, 1}, {12, 4}}},
    };
    constexpr uint16_t Latch = 3;
    constexpr int32_t Rises = 11;
    for (const int32_t deviceId : {1, 2})
        for (const bool timerB : {false, true})
            for (const bool oneShot : {false, true})
                for (const Rate& rate : rates) {
                    SCOPED_TRACE(testing::Message() << "CIA " << deviceId << ", timer " << (timerB ? 'B' : 'A')
                                                    << (oneShot ? ", one-shot, " : ", continuous, ") << rate.name);
                    Bench b(deviceId);
                    const uint8_t source = timerB ? Cia::IcrTB : Cia::IcrTA;
                    const uint8_t cr = timerB ? Cia::CRB : Cia::CRA;
                    if (timerB)
                        b.loadTimerB(Latch);
                    else
                        b.loadTimerA(Latch);
                    b.write(Cia::ICR, Cia::IcrIR | source);
                    b.write(cr, Cia::CrStart | (timerB ? Cia::CrbInCnt : Cia::CraInMode) |
                                    (oneShot ? Cia::CrOneShot : 0));
                    b.run(3);
                    // The flag's first cycle (seen without reading it) and the IRQ's,
                    // whose handler reads ICR at once; the counter after every clock.
                    std::vector<uint64_t> flagged, raised;
                    std::vector<std::pair<uint64_t, uint16_t>> counters;
                    bool wasFlagged = false;
                    const auto watch = [&] {
                        const bool isFlagged = (b.cia.peek(0xDC0D) & source) != 0;
                        if (isFlagged && !wasFlagged)
                            flagged.push_back(b.now);
                        wasFlagged = isFlagged;
                        counters.emplace_back(b.now, timerB ? b.counterB() : b.counterA());
                        if (!b.irq.empty() && b.irq.back().set && b.irq.back().cycle == b.now) {
                            raised.push_back(b.now);
                            EXPECT_EQ(b.read(Cia::ICR), Cia::IcrIR | source);
                            wasFlagged = false;
                        }
                    };
                    const std::vector<uint64_t> rises = driveCnt(b, rate.pulses, Rises, watch);
                    for (int32_t i = 0; i < 4; ++i) {
                        b.run();
                        watch();
                    }
                    EXPECT_EQ(counters.front().second, Latch) << "machine cycles count nothing";

                    std::vector<uint64_t> expectedFlagged, expectedRaised, seen;
                    std::vector<uint16_t> counts, expectedCounts;
                    for (int32_t k = 0; k < Rises; ++k) {
                        const int32_t counted = (k + 1) % (Latch + 1);
                        const bool underflows = oneShot ? k == Latch : counted == 0;
                        if (underflows) {
                            expectedFlagged.push_back(rises[k] + 1);
                            expectedRaised.push_back(rises[k] + 2);
                        }
                        const bool stopped = oneShot && k >= Latch;
                        const int32_t left = stopped || counted == 0 ? Latch : Latch - counted;
                        expectedCounts.push_back(static_cast<uint16_t>(left));
                        for (const auto& [cycle, counter] : counters)
                            if (cycle == rises[k] + 2)
                                counts.push_back(counter);
                    }
                    EXPECT_EQ(flagged, expectedFlagged);
                    EXPECT_EQ(raised, expectedRaised);
                    EXPECT_EQ(counts, expectedCounts) << "the counter two clocks after each rise";
                    EXPECT_EQ(b.read(cr) & Cia::CrStart, oneShot ? 0 : Cia::CrStart);
                }
}

// A timer counting CNT stops and force-loads as one counting machine cycles does: a
// rise seen before the stop still counts, none after it; a force load puts the latch
// into the counter over the count of the rise before it. A control write that keeps
// the timer counting CNT loses no rise.
TEST(MOS6526NewTimer, CntCountingStopsAndForceLoads)
{
    struct Case {
        const char* name;
        int32_t atRise;                  // CRA is written in the cycle that saw this rise
        uint8_t cra;
        std::vector<uint16_t> counters;  // two cycles after each rise
    };
    const Case cases[] = {
        {"stopped at the third rise", 2, Cia::CraInMode, {2, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"force load of latch 6 at the second rise", 1, Cia::CrStart | Cia::CraInMode | Cia::CrForceLoad,
         {2, 6, 5, 4, 3, 2, 1, 0, 6}},
        {"PB6 turned on at the second rise", 1, Cia::CrStart | Cia::CraInMode | Cia::CrPbOn,
         {2, 1, 0, 6, 5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.loadTimerA(3);
        b.write(Cia::CRA, Cia::CrStart | Cia::CraInMode);
        b.run();
        b.write(Cia::TALO, 6);  // running: the latch only
        std::vector<std::pair<uint64_t, uint16_t>> counters;
        const std::vector<uint64_t> rises = driveCnt(
            b, {{2, 3}}, static_cast<int32_t>(c.counters.size()), [&] { counters.emplace_back(b.now, b.counterA()); },
            {}, [&](int32_t i) {
                if (i == c.atRise)
                    b.write(Cia::CRA, c.cra);
            });
        std::vector<uint16_t> counts;
        for (const uint64_t rise : rises)
            for (const auto& [cycle, counter] : counters)
                if (cycle == rise + 2)
                    counts.push_back(counter);
        EXPECT_EQ(counts, c.counters);
    }
}

// CNT is one open-drain pin: while the serial port sends, its clock's rises (every
// second timer A underflow) are rises of the pin, which a timer counting CNT counts
// as it counts a device's, in the clock after; a device outside holding CNT low
// keeps the pin low and the timer counts nothing.
TEST(MOS6526NewTimer, TimerCountsThePortsOwnCnt)
{
    for (const bool heldLow : {false, true}) {
        SCOPED_TRACE(heldLow ? "CNT held low outside" : "nothing outside");
        Bench b;
        b.cia.setCountInput(!heldLow);
        b.run();
        b.loadTimerB(2);
        b.write(Cia::CRB, Cia::CrStart | Cia::CrbInCnt);
        b.loadTimerA(3);
        b.write(Cia::CRA, Cia::CrStart | Cia::CraSpOut);
        b.run(5);
        b.write(Cia::SDR, 0x55);
        std::vector<uint64_t> portRises, flagged;
        bool cnt = b.cia.getState().countPinLevel;
        for (int32_t i = 0; i < 100; ++i) {
            b.run();
            if (!cnt && b.cia.getState().countPinLevel)
                portRises.push_back(b.now);
            cnt = b.cia.getState().countPinLevel;
            if (b.read(Cia::ICR) & Cia::IcrTB)
                flagged.push_back(b.now);
        }
        ASSERT_EQ(portRises.size(), 8u) << "the port sends its byte either way";
        if (heldLow) {
            EXPECT_TRUE(flagged.empty());
            EXPECT_EQ(b.counterB(), 2);
        } else {
            EXPECT_EQ(flagged, (std::vector<uint64_t>{portRises[2] + 1, portRises[5] + 1}));
        }
    }
}

// ---- Cycles left alone ----

struct QuietCase {
    const char* source;
    std::vector<std::tuple<uint64_t, uint8_t, uint8_t>> writes;  // (cycle, register, value)
    bool interrupts;
    std::vector<uint64_t> cntFlips = {};  // cycles before which a device outside turns CNT over
};

// A chip that nobody touches counts through most cycles without running its delay
// line; one whose TOD is read every cycle runs it fully every cycle; one whose ports
// and timers are read every cycle stays quiet. All must reach the same state in every
// cycle and raise the same interrupts in the same cycles, around underflows, TOD
// tenths, the alarm and writes in between.
TEST(MOS6526NewTimer, CyclesLeftAloneMatchCyclesLookedAt)
{
    // Bursts of CNT pulses of uneven length, long quiet stretches between them.
    std::vector<uint64_t> unevenCntClock;
    for (const uint64_t burst : {1000u, 70000u, 100001u, 180000u})
        for (uint64_t i = 0; i < 40; ++i)
            unevenCntClock.push_back(burst + i * 5 + i % 3);
    const QuietCase cases[] = {
        {"the Kernal's 1/60 s interrupt", {{0, Cia::TALO, 0x25}, {0, Cia::TAHI, 0x40}, {0, Cia::ICR, 0x81},
                                           {0, Cia::CRA, 0x11}, {100000, Cia::CRA, 0x00}, {150000, Cia::CRA, 0x11}}, true},
        {"both timers with PB6 toggling and PB7 pulses", {{0, Cia::TALO, 0x00}, {0, Cia::TAHI, 0x01},
                                                          {0, Cia::TBLO, 0x00}, {0, Cia::TBHI, 0x03},
                                                          {0, Cia::ICR, 0x83}, {0, Cia::CRA, 0x17},
                                                          {0, Cia::CRB, 0x13}}, true},
        {"timer B counting timer A underflows", {{0, Cia::TALO, 0x05}, {0, Cia::TAHI, 0x00}, {0, Cia::TBLO, 0x20},
                                                 {0, Cia::TBHI, 0x00}, {0, Cia::CRB, 0x51}, {0, Cia::CRA, 0x11},
                                                 {0, Cia::ICR, 0x82}}, true},
        {"one-shot timer B restarted", {{0, Cia::TBLO, 0x00}, {0, Cia::TBHI, 0x10}, {0, Cia::ICR, 0x82},
                                        {0, Cia::CRB, 0x19}, {20000, Cia::CRB, 0x19}}, true},
        {"latch 0 and a wrapping counter", {{0, Cia::TALO, 0x00}, {0, Cia::TAHI, 0x00}, {0, Cia::CRA, 0x11},
                                            {7, Cia::CRA, 0x00}, {9, Cia::TALO, 0x02}, {9, Cia::CRA, 0x01}}, false},
        // The clock stands at 1:00:00.0 from power-on until its tenths are written.
        {"TOD alarm two tenths after the start, timers stopped",
         {{0, Cia::CRB, 0x80}, {0, Cia::TODHR, 0x01}, {0, Cia::TODMIN, 0x00}, {0, Cia::TODSEC, 0x00},
          {0, Cia::TOD10TH, 0x02}, {0, Cia::CRB, 0x00}, {0, Cia::ICR, 0x84}, {0, Cia::TOD10TH, 0x00}}, true},
        {"TOD stopped by an hours write", {{0, Cia::TODHR, 0x01}, {120000, Cia::TOD10TH, 0x00}}, false},
        {"timer A counting CNT, one-shot timer B counting CNT restarted",
         {{0, Cia::TALO, 0x03}, {0, Cia::TAHI, 0x00}, {0, Cia::TBLO, 0x05}, {0, Cia::TBHI, 0x00}, {0, Cia::ICR, 0x83},
          {0, Cia::CRA, 0x21}, {0, Cia::CRB, 0x29}, {100000, Cia::CRB, 0x29}},
         true, unevenCntClock},
    };
    constexpr uint64_t Cycles = 260000;
    for (const QuietCase& c : cases) {
        SCOPED_TRACE(c.source);
        Bench alone, watched, polled;
        // Answered directly, as the C64 answers its port reads.
        polled.cia.setPortInput([](void*, int32_t, uint8_t driven) { return driven; }, nullptr);
        size_t next = 0;
        size_t nextFlip = 0;
        bool cntHigh = true;
        for (uint64_t cycle = 0; cycle < Cycles; ++cycle) {
            for (; nextFlip < c.cntFlips.size() && c.cntFlips[nextFlip] == cycle; ++nextFlip) {
                cntHigh = !cntHigh;
                for (Bench* b : {&alone, &watched, &polled})
                    b->cia.setCountInput(cntHigh);
            }
            for (; next < c.writes.size() && std::get<0>(c.writes[next]) == cycle; ++next)
                for (Bench* b : {&alone, &watched, &polled})
                    b->write(std::get<1>(c.writes[next]), std::get<2>(c.writes[next]));
            lookInFull(watched);
            alone.run();
            watched.run();
            polled.run();
            const Cia::State& full = watched.cia.getState();
            ASSERT_EQ(readPlainRegisters(polled), full.ta.counter | static_cast<uint32_t>(full.tb.counter) << 16)
                << "cycle " << cycle;
            ASSERT_TRUE(alone.cia.getState() == full) << "cycle " << cycle;
            ASSERT_TRUE(polled.cia.getState() == full) << "cycle " << cycle;
        }
        EXPECT_EQ(alone.irq, watched.irq);
        EXPECT_EQ(alone.pins, watched.pins);
        EXPECT_EQ(polled.irq, watched.irq);
        EXPECT_EQ(!alone.irq.empty(), c.interrupts);
    }
}

// The counting a chip does while left alone reaches whatever looks at it next: a
// chip looked at only after long stretches shows, each way it can be looked at,
// what a chip looked at every cycle shows.
TEST(MOS6526NewTimer, EveryWayOfLookingSeesTheCyclesLeftAlone)
{
    using Look = std::string (*)(Cia&);
    const std::pair<const char*, Look> looks[] = {
        {"state",
         [](Cia& c) {
             const Cia::State& s = c.getState();
             return std::to_string(s.ta.counter) + " " + std::to_string(s.tb.counter) + " " +
                    std::to_string(s.tod.cycles) + " " + std::to_string(s.icr.flags);
         }},
        {"timer registers",
         [](Cia& c) {
             std::string out;
             for (uint8_t reg : {Cia::TALO, Cia::TAHI, Cia::TBLO, Cia::TBHI})
                 out += std::to_string(c.read(0xDC00 + reg)) + " ";
             return out;
         }},
        {"saved chunk",
         [](Cia& c) {
             Cia::ChunkPayload payload;
             c.encodeChunkPayload(payload);
             return std::string(payload.begin(), payload.end());
         }},
        {"configuration keys",
         [](Cia& c) {
             ConfigurationMap map;
             c.saveConfiguration(map);
             std::string out, value;
             for (const char* key : {"TimerA", "TimerB", "CyclesCountForTensSec"})
                 out += (map.GetString(key, value) ? value : "-") + " ";
             return out;
         }},
    };
    // Both timers count on cycles (A with the Kernal's interrupt), the TOD runs.
    const std::pair<uint8_t, uint8_t> setup[] = {{Cia::TALO, 0x25}, {Cia::TAHI, 0x40}, {Cia::ICR, 0x81},
                                                 {Cia::CRA, 0x11},  {Cia::TBLO, 0x00}, {Cia::TBHI, 0xC0},
                                                 {Cia::CRB, 0x11},  {Cia::TOD10TH, 0x00}};
    const int32_t stretches[] = {1, 2, 5, 300, 16421, 9000, 65000, 3, 70000, 19704};
    for (const auto& [name, look] : looks) {
        SCOPED_TRACE(name);
        Bench alone, watched;
        for (const auto& [reg, value] : setup) {
            alone.write(reg, value);
            watched.write(reg, value);
        }
        for (int32_t stretch : stretches) {
            for (int32_t i = 0; i < stretch; ++i) {
                lookInFull(watched);
                alone.run();
                watched.run();
            }
            ASSERT_EQ(look(alone.cia), look(watched.cia)) << "after " << alone.now << " cycles";
        }
        EXPECT_EQ(alone.irq, watched.irq);
        EXPECT_FALSE(alone.irq.empty());
    }
}

// Two chips on one countdown (as in the C64: the first one's clock clocks both, the
// first first) must do in every cycle what two chips clocked one after the other do:
// each one's accesses end or settle only its own quiet cycles, the other's run goes on.
// Each chip's pin reports look at the other within the cycle (the first at the
// second before the second's part of it), and an ICR read there ends the other's
// quiet cycles.
struct SharedCase {
    const char* source;
    std::vector<std::tuple<uint64_t, int, uint8_t, uint8_t>> writes;  // (cycle, chip, register, value)
    int32_t pollEvery;  // the second chip's port A is read every so many cycles; 0: never
    bool lookFromPins;  // each chip's pin reports read the other's timer A and ICR
};

TEST(MOS6526NewTimer, ChipsSharingACountdownMatchChipsClockedAlone)
{
    const SharedCase cases[] = {
        {"the Kernal's interrupt on the first, the second idle and polled",
         {{0, 0, Cia::TALO, 0x25}, {0, 0, Cia::TAHI, 0x40}, {0, 0, Cia::ICR, 0x81}, {0, 0, Cia::CRA, 0x11},
          {5000, 1, Cia::PRA, 0x07}, {5000, 1, Cia::DDRA, 0x3F}, {40000, 1, Cia::PRA, 0x17}},
         7, false},
        {"the second's timers end the runs sooner, the first toggles PB6",
         {{0, 0, Cia::TALO, 0x00}, {0, 0, Cia::TAHI, 0x30}, {0, 0, Cia::CRA, 0x17}, {0, 1, Cia::TALO, 0x10},
          {0, 1, Cia::TAHI, 0x02}, {0, 1, Cia::ICR, 0x81}, {0, 1, Cia::CRA, 0x11}, {0, 1, Cia::TBLO, 0x00},
          {0, 1, Cia::TBHI, 0x09}, {0, 1, Cia::CRB, 0x19}, {30000, 1, Cia::CRB, 0x19}},
         0, true},
        {"writes to either chip in the middle of the other's run, both TODs running",
         {{0, 0, Cia::TOD10TH, 0x00}, {0, 1, Cia::TOD10TH, 0x00}, {0, 0, Cia::TALO, 0x00}, {0, 0, Cia::TAHI, 0x80},
          {0, 0, Cia::ICR, 0x81}, {0, 0, Cia::CRA, 0x13}, {0, 1, Cia::TBLO, 0x77}, {0, 1, Cia::TBHI, 0x41},
          {0, 1, Cia::CRB, 0x17}, {0, 1, Cia::ICR, 0x82}, {12345, 1, Cia::TBLO, 0x10}, {20001, 0, Cia::CRA, 0x12},
          {20002, 1, Cia::CRB, 0x00}, {33333, 0, Cia::CRA, 0x13}, {33334, 1, Cia::CRB, 0x17}},
         0, true},
    };
    constexpr uint64_t Cycles = 120000;
    for (const SharedCase& c : cases) {
        SCOPED_TRACE(c.source);
        Bench alone[2] = {Bench(1), Bench(2)};
        Bench shared[2] = {Bench(1), Bench(2)};
        shared[0].cia.shareQuietCycles(shared[1].cia);
        std::vector<uint8_t> seenAlone, seenShared;
        if (c.lookFromPins) {
            const auto look = [](Bench& other, std::vector<uint8_t>& seen) {
                seen.push_back(other.read(Cia::TALO));
                seen.push_back(other.read(Cia::ICR));
            };
            alone[0].pinHook = [&] { look(alone[1], seenAlone); };
            alone[1].pinHook = [&] { look(alone[0], seenAlone); };
            shared[0].pinHook = [&] { look(shared[1], seenShared); };
            shared[1].pinHook = [&] { look(shared[0], seenShared); };
        }
        std::vector<uint8_t> polledAlone, polledShared;
        size_t next = 0;
        for (uint64_t cycle = 0; cycle < Cycles; ++cycle) {
            for (; next < c.writes.size() && std::get<0>(c.writes[next]) == cycle; ++next) {
                const auto& [at, chip, reg, value] = c.writes[next];
                alone[chip].write(reg, value);
                shared[chip].write(reg, value);
            }
            if (c.pollEvery && cycle % c.pollEvery == 0) {
                polledAlone.push_back(alone[1].read(Cia::PRA));
                polledShared.push_back(shared[1].read(Cia::PRA));
            }
            for (Bench* b : {&alone[0], &alone[1], &shared[0], &shared[1]})
                ++b->now;
            alone[0].cia.clock();
            alone[1].cia.clock();
            shared[0].cia.clock();
            for (int chip : {0, 1})
                ASSERT_TRUE(alone[chip].cia.getState() == shared[chip].cia.getState())
                    << "chip " << chip << " cycle " << cycle;
        }
        for (int chip : {0, 1}) {
            EXPECT_EQ(alone[chip].irq, shared[chip].irq) << "chip " << chip;
            EXPECT_EQ(alone[chip].pins, shared[chip].pins) << "chip " << chip;
        }
        EXPECT_EQ(seenAlone, seenShared);
        EXPECT_EQ(polledAlone, polledShared);
        EXPECT_FALSE(alone[0].irq.empty() && alone[1].irq.empty());
        EXPECT_EQ(!seenAlone.empty(), c.lookFromPins);
    }
}

// ---- Interrupt control ----

// Old 6526: the IRQ output follows the flag one cycle later; an ICR read in the
// underflow cycle returns the flag without bit 7 and cancels the interrupt (Lorenz
// icr01, irq: old CIA).
TEST(MOS6526NewInterrupts, ReadInUnderflowCycleCancelsTheIrq)
{
    struct Case {
        const char* source;
        int32_t readAfter;  // cycles after the underflow
        uint8_t expected;
        std::vector<IrqEvent> irq;  // relative cycles
    };
    const Case cases[] = {
        {"read in the underflow cycle", 0, 0x01, {}},
        {"read one cycle later", 1, 0x81, {{1, true, 1}, {1, false, 1}}},
        {"read two cycles later", 2, 0x81, {{1, true, 1}, {2, false, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Bench b;
        startOneShotA9(b, true);
        b.run(11);  // underflow in w+11
        ASSERT_EQ(b.cia.peek(0xDC0D) & Cia::IcrTA, Cia::IcrTA);
        const uint64_t k = b.now;
        b.run(c.readAfter);
        EXPECT_EQ(b.read(Cia::ICR), c.expected);
        EXPECT_EQ(b.read(Cia::ICR), 0) << "the next read finds nothing";
        b.run(5);
        EXPECT_EQ(irqSince(b, k), c.irq);
    }
}

// Old 6526: a read clears the IR latch a cycle late. The read in the next cycle, as a
// read-modify-write of ICR makes, still shows IR when the first found it or its
// interrupt on the way, but no flags and no new IRQ (dd0dtest).
TEST(MOS6526NewInterrupts, ReadInTheCycleAfterARead)
{
    struct Case {
        const char* source;
        bool enabled;        // TA in the mask
        int32_t firstAfter;  // cycles after the underflow
        int32_t gap;         // cycles from the first read to the second
        uint8_t first, second;
        std::vector<IrqEvent> irq;  // relative cycles
    };
    const Case cases[] = {
        {"underflow cycle, then the next", true, 0, 1, 0x01, 0x80, {}},
        {"underflow cycle, then two later", true, 0, 2, 0x01, 0x00, {}},
        {"a cycle later, then the next", true, 1, 1, 0x81, 0x80, {{1, true, 1}, {1, false, 1}}},
        {"three cycles later, then the next", true, 3, 1, 0x81, 0x80, {{1, true, 1}, {3, false, 1}}},
        {"before the underflow, then in it", true, -1, 1, 0x00, 0x01, {}},
        {"a cycle later, then two after", true, 1, 2, 0x81, 0x00, {{1, true, 1}, {1, false, 1}}},
        {"masked: a cycle later, then the next", false, 1, 1, 0x01, 0x00, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Bench b;
        startOneShotA9(b, c.enabled);
        b.run(11 + c.firstAfter);  // underflow in w+11
        const uint64_t k = b.now - c.firstAfter;
        EXPECT_EQ(b.read(Cia::ICR), c.first);
        b.run(c.gap);
        EXPECT_EQ(b.read(Cia::ICR), c.second);
        b.run(2);
        EXPECT_EQ(b.read(Cia::ICR), 0) << "IR shows in the next cycle only";
        b.run(5);
        EXPECT_EQ(irqSince(b, k), c.irq);
    }
}

// Old 6526: timer B sets its flag in the clock phase in which an ICR read clears the
// flags, so a read in the cycle before its underflow loses that flag; an enabled
// source's IRQ still comes, and the handler reads IR alone (cia-timer, cia-int,
// cia3a). Timer A's flag comes later and survives. Only that one underflow is lost.
TEST(MOS6526NewInterrupts, ReadJustBeforeTimerBUnderflowLosesItsFlag)
{
    struct Case {
        const char* name;
        bool timerB;
        bool enabled;       // the source's mask bit
        int32_t readAfter;  // cycles after the underflow (negative: before)
        uint8_t read;       // what the read returns
        uint8_t after;      // ICR a few cycles later, not clearing
        std::vector<IrqEvent> irq;  // relative cycles
    };
    const Case cases[] = {
        {"B enabled, read a cycle before", true, true, -1, 0x00, 0x80, {{1, true, 1}}},
        {"B masked, read a cycle before", true, false, -1, 0x00, 0x00, {}},
        {"B enabled, read two cycles before", true, true, -2, 0x00, 0x82, {{1, true, 1}}},
        {"B masked, read two cycles before", true, false, -2, 0x00, 0x02, {}},
        {"B enabled, read in the underflow cycle", true, true, 0, 0x02, 0x00, {}},
        {"A enabled, read a cycle before", false, true, -1, 0x00, 0x81, {{1, true, 1}}},
        {"A masked, read a cycle before", false, false, -1, 0x00, 0x01, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        const uint8_t source = c.timerB ? Cia::IcrTB : Cia::IcrTA;
        if (c.timerB)
            b.loadTimerB(9);
        else
            b.loadTimerA(9);
        if (c.enabled)
            b.write(Cia::ICR, Cia::IcrIR | source);
        // Continuous: the underflow after the lost one is flagged again.
        b.write(c.timerB ? Cia::CRB : Cia::CRA, Cia::CrStart);
        const uint64_t k = b.now + 11;  // first underflow
        b.run(11 + c.readAfter);
        EXPECT_EQ(b.read(Cia::ICR), c.read);
        b.run(4 - c.readAfter);
        EXPECT_EQ(b.cia.peek(0xDC0D), c.after);
        EXPECT_EQ(irqSince(b, k), c.irq);
        b.read(Cia::ICR);
        b.run(10);
        EXPECT_EQ(b.cia.peek(0xDC0D), (c.enabled ? 0x80 : 0x00) | source) << "the next underflow";
    }
}

// Old 6526: the read of ICR in the cycle before timer B's flag shows (the cycle whose
// clock phase sets it) loses that flag when the timer counts down to 0 in that same
// clock, as it does counting machine cycles, and counting timer A's underflows (with
// CNT high or not) while timer A underflows in every cycle (latch 0). Neither that read
// nor a later one shows it; an enabled source's IRQ comes all the same (a read in the
// flag's own cycle cancels it, as for every source). A timer B whose count reached 0
// earlier, as one counting sparser timer A underflows or CNT rises does, keeps its
// flag: a program that polls ICR for it (floating3b, timer A at $FFxx) sees every
// one. A read two cycles before misses the flag that comes after it; from the flag's
// cycle on a read shows it (and clears it). Every read cycle from three before the
// flag to two after, CRB's input modes, the source masked and enabled.
TEST(MOS6526NewInterrupts, ReadInTheCycleBeforeTimerBsFlagLosesItWhenItCountsToZeroThere)
{
    struct Mode {
        const char* name;
        uint8_t crb;
        uint16_t latchA;
        int32_t cntPeriod;  // CNT rises every this many cycles (0: it stays high)
        bool loses;
    };
    const Mode modes[] = {
        {"machine cycles", Cia::CrStart, 3, 0, true},
        {"CNT rises every 4th cycle", Cia::CrStart | Cia::CrbInCnt, 3, 4, false},
        {"CNT rises every 2nd cycle", Cia::CrStart | Cia::CrbInCnt, 3, 2, false},
        {"timer A underflows, every cycle", Cia::CrStart | Cia::CrbInTimerA, 0, 0, true},
        {"timer A underflows, every 4th cycle", Cia::CrStart | Cia::CrbInTimerA, 3, 0, false},
        {"timer A underflows while CNT is high, every cycle", Cia::CrStart | Cia::CrbInMode, 0, 0, true},
        {"timer A underflows while CNT is high, every 4th cycle", Cia::CrStart | Cia::CrbInMode, 3, 0, false},
    };
    for (const Mode& mode : modes) {
        // Timer B after 13 counts when it counts every cycle, else after 3 (12 cycles
        // or more); the bench's cycle i from the start drives CNT.
        const auto start = [&](Bench& b, bool enabled) {
            b.loadTimerA(mode.latchA);
            b.loadTimerB(mode.loses ? 12 : 2);
            if (enabled)
                b.write(Cia::ICR, Cia::IcrIR | Cia::IcrTB);
            b.write(Cia::CRA, Cia::CrStart);
            b.write(Cia::CRB, mode.crb);
        };
        const auto step = [&](Bench& b, int32_t i) {
            if (mode.cntPeriod)
                b.cia.setCountInput(i % mode.cntPeriod < mode.cntPeriod / 2);
            b.run();
        };
        int32_t flagAt = 0;  // cycles from the start to the flag's first cycle
        {
            Bench probe;
            start(probe, false);
            while (!(probe.cia.peek(0xDC0D) & Cia::IcrTB) && flagAt < 100)
                step(probe, flagAt++);
            ASSERT_LT(flagAt, 100) << mode.name;
            ASSERT_GT(flagAt, 3) << mode.name;
        }
        for (const bool enabled : {false, true})
            for (int32_t at = -3; at <= 2; ++at) {
                SCOPED_TRACE(testing::Message() << mode.name << (enabled ? ", enabled" : ", masked")
                                                << ", read at " << at);
                Bench b;
                start(b, enabled);
                const uint64_t flagCycle = b.now + static_cast<uint64_t>(flagAt);
                int32_t i = 0;
                while (i < flagAt + at)
                    step(b, i++);
                const uint8_t read = b.read(Cia::ICR) & Cia::IcrTB;
                while (i < flagAt + 4)
                    step(b, i++);
                const uint8_t later = b.cia.peek(0xDC0D) & Cia::IcrTB;
                const bool lost = at == -1 && mode.loses;
                EXPECT_EQ(read, at >= 0 ? Cia::IcrTB : 0);
                EXPECT_EQ(later, at < 0 && !lost ? Cia::IcrTB : 0);
                const bool raised = std::any_of(b.irq.begin(), b.irq.end(), [&](const IrqEvent& e) {
                    return e.set && e.cycle > flagCycle - 1 && e.cycle <= flagCycle + 1;
                });
                EXPECT_EQ(raised, enabled && at != 0) << "a read in the flag's cycle cancels the IRQ";
            }
    }
}

// Disabling the source in the cycle it is flagged is too late: the IRQ comes all the
// same (cia-icr-test2), a cycle earlier it never comes.
TEST(MOS6526NewInterrupts, DisablingTheSourceInItsUnderflowCycleIsTooLate)
{
    struct Case {
        int32_t writeAfter;  // cycles after the underflow
        std::vector<IrqEvent> irq;
    };
    const Case cases[] = {{-1, {}}, {0, {{1, true, 1}}}, {1, {{1, true, 1}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writeAfter);
        Bench b;
        startOneShotA9(b, true);
        b.run(11 + c.writeAfter);
        const uint64_t k = b.now - c.writeAfter;
        b.write(Cia::ICR, Cia::IcrTA);
        b.run(5);
        EXPECT_EQ(irqSince(b, k), c.irq);
        EXPECT_EQ(b.cia.peek(0xDC0D), c.irq.empty() ? 0x01 : 0x81);
    }
}

// Old 6526, as dd0dtest and cia-icr-test2 show it: a write clearing the mask of a
// source in the cycle its flag is set is too late when the cycle before was a plain
// program fetch (STA): the interrupt comes and IR is set. When the ICR was written in
// the cycle before too (the double write of a read-modify-write, INC/DEC/ASL abs and
// abs,X), the clearing write is in time: no interrupt, and IR is never set. A write
// to another register in the cycle before (only a DMA can make one) does not count.
// A cycle earlier any write is in time, a cycle later every one is too late. The
// instruction's reads of ICR come before its writes, as the 6510 makes them; its
// second write is the one that clears the source's mask bit (INC of $00 writes $01).
TEST(MOS6526NewInterrupts, MaskClearedInTheFlagCycleByADoubleWrite)
{
    enum Access { ReadIcr, WriteBack, WriteOther };  // WriteBack: what the last read gave
    struct Pattern {
        const char* name;
        std::vector<Access> before;  // the cycles before the clearing write, in order
        bool icrWrittenBefore;
    };
    const Pattern patterns[] = {
        {"STA abs", {}, false},
        {"INC abs", {ReadIcr, WriteBack}, true},
        {"INC abs,X", {ReadIcr, ReadIcr, WriteBack}, true},
        {"SDR written by DMA, then ICR", {WriteOther}, false},
    };
    const std::pair<const char*, uint8_t> sources[] = {{"timer A", Cia::IcrTA}, {"timer B", Cia::IcrTB}};
    const auto start = [](Bench& b, uint8_t source) {
        if (source == Cia::IcrTA) {
            b.loadTimerA(20);
            b.write(Cia::CRA, Cia::CrStart | Cia::CrOneShot);
        } else {
            b.loadTimerB(20);
            b.write(Cia::CRB, Cia::CrStart | Cia::CrOneShot);
        }
    };
    for (const int32_t deviceId : {1, 2}) {
        for (const auto& [sourceName, source] : sources) {
            int32_t flagAt = 0;  // cycles from the start to the flag
            {
                Bench probe(deviceId);
                start(probe, source);
                while (!(probe.cia.peek(0xDC0D) & source) && flagAt < 100) {
                    probe.run();
                    ++flagAt;
                }
                ASSERT_LT(flagAt, 100);
            }
            for (const Pattern& pattern : patterns) {
                for (int32_t at = -2; at <= 1; ++at) {
                    SCOPED_TRACE(testing::Message() << "CIA " << deviceId << ", " << sourceName << ", "
                                                    << pattern.name << ", clearing write at " << at);
                    Bench b(deviceId);
                    b.write(Cia::ICR, Cia::IcrIR | source);
                    start(b, source);
                    const uint64_t flagCycle = b.now + flagAt;
                    const int32_t first = at - static_cast<int32_t>(pattern.before.size());
                    b.run(flagAt + first);
                    uint8_t lastRead = 0;
                    bool readJustBefore = false;  // a read in the cycle before the flag
                    for (size_t i = 0; i < pattern.before.size(); ++i) {
                        switch (pattern.before[i]) {
                        case ReadIcr:
                            lastRead = b.read(Cia::ICR);
                            readJustBefore |= b.now + 1 == flagCycle;
                            break;
                        case WriteBack: b.write(Cia::ICR, lastRead); break;
                        case WriteOther: b.write(Cia::SDR, 0x00); break;
                        }
                        b.run();
                    }
                    ASSERT_EQ(b.now, flagCycle + at);
                    ASSERT_EQ(lastRead, 0) << "the reads come before the flag";
                    b.write(Cia::ICR, source);
                    b.run(static_cast<int32_t>(flagCycle + 4 - b.now));
                    const uint8_t later = b.read(Cia::ICR);
                    b.run(3);

                    const bool inTime = at < 0 || (at == 0 && pattern.icrWrittenBefore);
                    // Old 6526: timer B's flag is lost to a read in the cycle before, its interrupt is not.
                    const bool flagLost = source == Cia::IcrTB && readJustBefore;
                    const uint32_t id = static_cast<uint32_t>(deviceId);
                    const std::vector<IrqEvent> raised{{1, true, id}, {4, false, id}};
                    EXPECT_EQ(irqSince(b, flagCycle), inTime ? std::vector<IrqEvent>{} : raised);
                    EXPECT_EQ(later, (inTime ? 0 : Cia::IcrIR) | (flagLost ? 0 : source));
                }
            }
        }
    }
}

// Enabling a source whose flag is already set asserts IRQ two cycles after the write
// (Lorenz imr); with the output already asserted nothing new happens.
TEST(MOS6526NewInterrupts, EnablingAFlaggedSource)
{
    Bench b;
    b.loadTimerA(0);
    b.write(Cia::CRA, Cia::CrStart | Cia::CrOneShot);
    b.run(3);
    ASSERT_EQ(b.cia.peek(0xDC0D), Cia::IcrTA);
    ASSERT_TRUE(b.irq.empty());
    b.write(Cia::ICR, Cia::IcrIR | Cia::IcrTA);
    const uint64_t w = b.now;
    b.run(1);
    EXPECT_TRUE(b.irq.empty());
    b.run(1);
    ASSERT_EQ(b.irq.size(), 1u);
    EXPECT_EQ(b.irq[0], (IrqEvent{w + 2, true, 1}));
    EXPECT_EQ(b.cia.peek(0xDC0D), 0x81);

    b.write(Cia::ICR, Cia::IcrIR | Cia::IcrTA);
    b.run(4);
    EXPECT_EQ(b.irq.size(), 1u) << "output already asserted";
}

// Bit 7 of an ICR write chooses set or clear for the written mask bits.
TEST(MOS6526NewInterrupts, MaskSetAndClear)
{
    Bench b;
    b.write(Cia::ICR, 0x80 | 0x1F | 0x60);
    EXPECT_EQ(b.cia.getState().icr.mask, 0x1F);
    b.write(Cia::ICR, 0x05);
    EXPECT_EQ(b.cia.getState().icr.mask, 0x1A);
}

// The interrupt source is the chip's device id (CIA2 is 2, routed to NMI by the C64).
TEST(MOS6526NewInterrupts, SourceIsTheDeviceId)
{
    Bench b(2);
    b.loadTimerA(0);
    b.write(Cia::ICR, Cia::IcrIR | Cia::IcrTA);
    b.write(Cia::CRA, Cia::CrStart);
    b.run(4);
    ASSERT_FALSE(b.irq.empty());
    EXPECT_EQ(b.irq[0].source, 2u);
}

// ---- PB6/PB7 timer outputs ----

std::vector<uint64_t> pbHighCycles(const Bench& b, uint8_t bit)
{
    std::vector<uint64_t> at;
    for (const PinReport& p : b.pins)
        if (p.pin == Cia::PortB && (p.value & bit))
            at.push_back(p.cycle);
    return at;
}

// Datasheet: pulse mode puts one cycle high on PB6 per underflow (Lorenz cia1pb6).
TEST(MOS6526NewPbOutputs, Pb6PulseIsOneCycleWide)
{
    Bench b;
    b.loadTimerA(4);
    b.write(Cia::CRA, Cia::CrStart | Cia::CrPbOn);
    b.pins.clear();
    const uint64_t w = b.now;
    std::vector<uint8_t> levels;
    for (int32_t i = 0; i < 12; ++i) {
        b.run();
        levels.push_back(b.read(Cia::PRB) & 0x40);
    }
    // underflows in w+6 and w+11
    const std::vector<uint8_t> expected{0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0x40, 0};
    EXPECT_EQ(levels, expected);
    EXPECT_EQ(pbHighCycles(b, 0x40), (std::vector<uint64_t>{w + 6, w + 11}));
    ASSERT_FALSE(b.pins.empty());
    EXPECT_EQ(b.pins.back().mask & 0x40, 0x40u) << "PB6 is an output while CRA bit 1 is set";
}

// Datasheet: toggle mode inverts PB7 at each underflow, and starting the timer sets
// the output high (Lorenz cia1pb7).
TEST(MOS6526NewPbOutputs, Pb7ToggleStartsHighAndInverts)
{
    Bench b;
    b.loadTimerB(2);
    b.write(Cia::CRB, Cia::CrStart | Cia::CrPbOn | Cia::CrToggle);
    ASSERT_FALSE(b.pins.empty());
    EXPECT_EQ(b.pins.back().value & 0x80, 0x80u) << "high right after the start";
    std::vector<uint8_t> levels;
    for (int32_t i = 0; i < 10; ++i) {
        b.run();
        levels.push_back(b.read(Cia::PRB) & 0x80);
    }
    // underflows in w+4, w+7, w+10
    const std::vector<uint8_t> expected{0x80, 0x80, 0x80, 0, 0, 0, 0x80, 0x80, 0x80, 0};
    EXPECT_EQ(levels, expected);
}

// The toggle flip-flop flips at every underflow, also while the port shows no timer or
// its pulses: switched to toggle mode later, with the timer still running (no start to
// set it high), the output shows where the flip-flop stands.
TEST(MOS6526NewPbOutputs, ToggleFlipFlopRunsWhileTheOutputDoesNotToggle)
{
    struct Case {
        const char* name;
        bool timerB;
        uint8_t control;  // from the start until the switch
        int32_t underflows;
        int expected;  // PRB's bit
    } cases[] = {
        {"PB6 off, one underflow", false, Cia::CrStart, 1, 0},
        {"PB6 off, two underflows", false, Cia::CrStart, 2, 0x40},
        {"PB7 pulsing, one underflow", true, Cia::CrStart | Cia::CrPbOn, 1, 0},
        {"PB7 pulsing, three underflows", true, Cia::CrStart | Cia::CrPbOn, 3, 0},
        {"PB7 pulsing, four underflows", true, Cia::CrStart | Cia::CrPbOn, 4, 0x80},
    };
    for (const Case& c : cases) {
        Bench b;
        const int32_t control = c.timerB ? Cia::CRB : Cia::CRA;
        const uint8_t bit = c.timerB ? 0x80 : 0x40;
        c.timerB ? b.loadTimerB(4) : b.loadTimerA(4);
        b.write(control, c.control);
        // Underflows 6, 11, 16 ... cycles after the start: stop midway to the next.
        b.run(5 * c.underflows + 3);
        b.write(control, Cia::CrStart | Cia::CrPbOn | Cia::CrToggle);
        EXPECT_EQ(b.read(Cia::PRB) & bit, c.expected) << c.name;
    }
}

// With PB6 off, PRB and DDRB alone drive the line again.
TEST(MOS6526NewPbOutputs, PortBLatchTakesOverWhenOutputOff)
{
    Bench b;
    b.write(Cia::DDRB, 0xFF);
    b.write(Cia::PRB, 0x40);
    b.write(Cia::CRA, Cia::CrPbOn);
    EXPECT_EQ(b.read(Cia::PRB), 0x00) << "timer output low overrides PRB bit 6";
    b.write(Cia::CRA, 0);
    EXPECT_EQ(b.read(Cia::PRB), 0x40);
    EXPECT_EQ(b.pins.back(), (PinReport{b.now, "Dataport B", 2, 0x40, 0xFF}));
}

// ---- Serial port ----

// What a byte sent through the serial port looks like from outside: the SP level at
// each falling CNT edge, and the cycles in which ICR showed the SP flag.
struct SerialTrace {
    std::vector<int> bits;
    std::vector<uint64_t> flagged;
};

SerialTrace watchSerial(Bench& b, int32_t cycles, uint8_t secondByte = 0, bool sendSecond = false)
{
    SerialTrace t;
    bool cnt = b.cia.getState().countPinLevel;
    for (int32_t i = 0; i < cycles; ++i) {
        b.run();
        const Cia::State& s = b.cia.getState();
        if (cnt && !s.countPinLevel)
            t.bits.push_back(s.serial.spPinLevel ? 1 : 0);
        cnt = s.countPinLevel;
        if (b.read(Cia::ICR) & Cia::IcrSP)
            t.flagged.push_back(b.now);
        if (sendSecond && i == 0)
            b.write(Cia::SDR, secondByte);
    }
    return t;
}

// Datasheet: in output mode timer A clocks the byte out, MSB first, one CNT edge per
// underflow (two underflows a bit); SP is flagged once the byte is out, and a byte
// written meanwhile follows without a gap (cia-sdr-delay, cia-sdr-icr, old CIA).
TEST(MOS6526NewSerial, SendsMsbFirstAndFlagsEachByte)
{
    Bench b;
    b.loadTimerA(3);  // an underflow every 4 cycles
    b.write(Cia::CRA, Cia::CrStart | Cia::CraSpOut);
    b.run(10);
    const uint64_t start = b.now;
    b.write(Cia::SDR, 0xA5);
    const SerialTrace t = watchSerial(b, 200, 0x3C, true);
    EXPECT_EQ(t.bits, (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0}));
    ASSERT_EQ(t.flagged.size(), 2u);
    EXPECT_EQ(t.flagged[1] - t.flagged[0], 16u * 4) << "the second byte follows at once";
    EXPECT_GT(t.flagged[0], start + 15u * 4) << "not before the eighth bit went out";
    EXPECT_LE(t.flagged[0], start + 17u * 4 + 4);
    EXPECT_TRUE(b.cia.getState().countPinLevel) << "CNT idles high";
    EXPECT_EQ(b.read(Cia::SDR), 0x3C) << "SDR reads what was written";
}

// Once SP is flagged all eight bits are out: a byte written before the last CNT rise
// goes into the shifter at once, CNT goes high and the next underflow already puts
// its first bit out, one underflow sooner than a byte that waited (cia-sdr-load).
TEST(MOS6526NewSerial, AByteWrittenAfterTheFlagStartsAtOnce)
{
    Bench b;
    b.loadTimerA(50);  // an underflow every 51 cycles
    b.write(Cia::CRA, Cia::CrStart | Cia::CraSpOut);
    b.run(10);
    b.write(Cia::SDR, 0x55);
    uint64_t first = 0;
    for (int32_t i = 0; i < 17 * 51 && !first; ++i) {
        b.run();
        if (b.read(Cia::ICR) & Cia::IcrSP)
            first = b.now;
    }
    ASSERT_NE(first, 0u);
    b.write(Cia::SDR, 0xAA);
    EXPECT_TRUE(b.cia.getState().countPinLevel);
    const SerialTrace t = watchSerial(b, 17 * 51);
    EXPECT_EQ(t.bits, (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0}));
    ASSERT_EQ(t.flagged.size(), 1u);
    EXPECT_EQ(t.flagged[0] - first, 15u * 51);
}

// In input mode nothing drives CNT here: a byte written is only stored; turning the
// port to input in the middle of a byte stops it without an SP flag and lets CNT go
// high.
TEST(MOS6526NewSerial, InputModeNeverShifts)
{
    struct Case {
        const char* source;
        int32_t outputCycles;  // cycles the byte is sent before the port turns to input
    };
    const Case cases[] = {{"input from the start", 0}, {"turned to input after 3 bits", 26}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Bench b;
        b.loadTimerA(3);
        b.write(Cia::CRA, Cia::CrStart | (c.outputCycles ? Cia::CraSpOut : 0));
        b.write(Cia::SDR, 0x00);
        b.run(c.outputCycles);
        b.write(Cia::CRA, Cia::CrStart);
        const SerialTrace t = watchSerial(b, 200);
        EXPECT_TRUE(t.bits.empty());
        EXPECT_TRUE(t.flagged.empty());
        EXPECT_TRUE(b.cia.getState().countPinLevel);
    }
}

// The byte is sent and the port turned to input, timed as the cia-sdr-icr programs
// (old CIA, date code 4485) do: CRA starts timer A with a force load and the port
// sending, SDR is written 4 cycles later and ICR read 4 cycles after that; a second
// ICR read comes 24 + `stop` cycles after the first, and 10 cycles after it CRA
// turns the port to input.
struct SentByte {
    bool spAtOnce;    // the first read showed SP: the byte before was cut short
    bool spAtStop;    // the second read showed SP: the byte was done
};

SentByte sendAndTurnToInput(Bench& b, int32_t stop)
{
    b.read(Cia::ICR);
    b.write(Cia::CRA, Cia::CrStart | Cia::CrForceLoad | Cia::CraSpOut);
    b.run(4);
    b.write(Cia::SDR, 0x55);
    b.run(4);
    SentByte sent{};
    sent.spAtOnce = (b.read(Cia::ICR) & Cia::IcrSP) != 0;
    b.run(24 + stop);
    sent.spAtStop = (b.read(Cia::ICR) & Cia::IcrSP) != 0;
    b.run(10);
    b.write(Cia::CRA, 0);
    b.run(40);
    return sent;
}

// Each character is one value of `stop` from 0 on: '1' where the next byte written
// flags SP at once (the port was turned to input while a bit was out), and where
// the byte was done by the second read. The figures are the programs' own tables
// for these timer values: with timer A at 2 the underflow in the cycle after the
// SDR write comes too early for the byte; below 4, the next bit falls before the
// one before it is taken; reloading 0, the byte never ends.
TEST(MOS6526NewSerial, TurningToInputCutsTheByteShortWhileABitIsOut)
{
    struct Case {
        uint16_t timerA;
        const char* cutShort;
        const char* done;
    };
    const Case cases[] = {
        {0, "111111111111111111111111111111", "000000000000000000000000000000"},
        {2, "111111111011111000000000000000", "000000000000000000000011111111"},
        {3, "111101111111011111110011111100", "000000000000000000000000000000"},
        {4, "111100111111110011111111001111", "000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "timer A " << c.timerA);
        std::string cutShort, done;
        for (int32_t stop = 0; stop < 30; ++stop) {
            Bench b;
            b.loadTimerA(c.timerA);
            sendAndTurnToInput(b, 0);  // settles what the power-on state leaves
            const SentByte first = sendAndTurnToInput(b, stop);
            const SentByte next = sendAndTurnToInput(b, 0);
            cutShort += next.spAtOnce ? '1' : '0';
            done += first.spAtStop ? '1' : '0';
        }
        EXPECT_EQ(cutShort, c.cutShort);
        EXPECT_EQ(done, c.done);
    }
}

// A device outside sends `bits` bits of `byte` (MSB first, then again from the top)
// into the port: SP is set while CNT is low, CNT held low for `low` cycles and high
// for `high`; right after each rise SP turns over, which the bit taken must not see.
// Returns the cycles of the clocks that saw CNT rise (the one after it was driven) and
// calls `each` after every cycle.
std::vector<uint64_t> sendIn(Bench& b, uint8_t byte, int32_t bits, int32_t low, int32_t high,
                             const std::function<void()>& each = {})
{
    const auto bit = [byte](int32_t i) { return ((byte >> (7 - i % 8)) & 1) != 0; };
    return driveCnt(
        b, {{low, high}}, bits, each, [&](int32_t i) { b.cia.setSerialInput(bit(i)); },
        [&](int32_t i) { b.cia.setSerialInput(!bit(i)); });
}

// Datasheet: while the port receives, SP is shifted in on each rising CNT edge; after
// the eighth the byte is in SDR and SP is flagged (here four cycles after the clock
// that saw the edge, as the sending side flags its byte four cycles after its eighth
// falling edge). While the port sends, a device driving CNT shifts nothing in.
TEST(MOS6526NewSerial, ReceivesOnRisingCntEdges)
{
    struct Case {
        const char* name;
        int32_t low, high;  // cycles CNT is held low and high per bit
        int32_t bits;
        bool sending;  // CRA bit 6: the port sends
        int32_t bytes;  // bytes complete (flags seen, ICR read each cycle)
    };
    const Case cases[] = {
        {"CNT toggled every cycle", 1, 1, 8, false, 1},
        {"slow clock, uneven", 7, 3, 8, false, 1},
        {"a bit short of a byte", 2, 2, 7, false, 0},
        {"two bytes back to back", 1, 2, 16, false, 2},
        {"the port sends", 2, 2, 8, true, 0},
    };
    for (const int32_t deviceId : {1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "CIA " << deviceId << ", " << c.name);
            Bench b(deviceId);
            b.write(Cia::SDR, 0x11);
            b.write(Cia::ICR, Cia::IcrIR | Cia::IcrSP);
            if (c.sending)
                b.write(Cia::CRA, Cia::CraSpOut);  // timer A stopped: the port sends nothing
            std::vector<uint64_t> flagged;
            const std::vector<uint64_t> rises = sendIn(b, 0xA6, c.bits, c.low, c.high, [&] {
                if (b.read(Cia::ICR) & Cia::IcrSP)
                    flagged.push_back(b.now);
            });
            for (int32_t i = 0; i < 6; ++i) {
                b.run();
                if (b.read(Cia::ICR) & Cia::IcrSP)
                    flagged.push_back(b.now);
            }
            std::vector<uint64_t> expected;
            for (int32_t n = 1; n <= c.bytes; ++n)
                expected.push_back(rises[8 * n - 1] + 4);
            EXPECT_EQ(flagged, expected);
            EXPECT_EQ(b.read(Cia::SDR), c.bytes ? 0xA6 : 0x11);
            EXPECT_EQ(b.cia.getState().countPinLevel, true);
        }
    }
}

// An ICR read at every cycle around the one in which a source's flag first shows, for
// timer A, timer B and the serial port sending (timer A clocking it) or receiving (a
// byte clocked in from outside), on the IRQ chip and the NMI chip alike (old 6526, as
// cia-icr-test, cia-timer and cia-sdr-icr measure it): before it the read sees
// nothing and the interrupt follows; in that very cycle the read gets the flag
// without IR and the interrupt never comes; from the next cycle on the line is up and
// the read shows IR too. Timer B alone sets its flag in the phase of a read one cycle
// earlier, which loses the flag but not the interrupt.
TEST(MOS6526NewInterrupts, ReadAtEachCycleAroundTheFlag)
{
    struct Source {
        const char* name;
        uint8_t bit;
        void (*start)(Bench&);
    };
    const Source sources[] = {
        {"timer A", Cia::IcrTA,
         [](Bench& b) {
             b.loadTimerA(20);
             b.write(Cia::CRA, Cia::CrStart | Cia::CrOneShot);
         }},
        {"timer B", Cia::IcrTB,
         [](Bench& b) {
             b.loadTimerB(20);
             b.write(Cia::CRB, Cia::CrStart | Cia::CrOneShot);
         }},
        {"serial port", Cia::IcrSP,
         [](Bench& b) {
             b.loadTimerA(2);
             b.write(Cia::CRA, Cia::CrStart | Cia::CraSpOut);
             b.run(5);
             b.write(Cia::SDR, 0x81);
         }},
        {"serial port receiving", Cia::IcrSP, [](Bench& b) { sendIn(b, 0x81, 8, 1, 1); }},
    };
    for (const int32_t deviceId : {1, 2}) {
        for (const Source& source : sources) {
            // The first cycle in which ICR shows the flag, seen without reading it.
            int32_t flagAt = 0;
            {
                Bench probe(deviceId);
                source.start(probe);
                while (!(probe.cia.peek(0xDC0D) & source.bit) && flagAt < 500) {
                    probe.run();
                    ++flagAt;
                }
                ASSERT_LT(flagAt, 500) << source.name;
            }
            for (int32_t offset = -3; offset <= 3; ++offset) {
                SCOPED_TRACE(testing::Message() << "CIA " << deviceId << ", " << source.name << ", read at "
                                                << offset << " from the flag");
                Bench b(deviceId);
                b.write(Cia::ICR, Cia::IcrIR | source.bit);
                source.start(b);
                b.run(flagAt + offset);
                const uint8_t read = b.read(Cia::ICR) & (Cia::IcrIR | source.bit);
                const bool raisedBefore = !b.irq.empty();
                b.run(6);
                const bool raisedAfter = b.irq.size() > (raisedBefore ? 2u : 0u);
                const uint8_t later = b.read(Cia::ICR) & (Cia::IcrIR | source.bit);
                if (offset < 0) {
                    EXPECT_EQ(read, 0);
                    EXPECT_FALSE(raisedBefore);
                    EXPECT_TRUE(raisedAfter) << "the interrupt follows";
                    const bool lost = source.bit == Cia::IcrTB && offset == -1;
                    EXPECT_EQ(later, lost ? Cia::IcrIR : Cia::IcrIR | source.bit);
                } else if (offset == 0) {
                    EXPECT_EQ(read, source.bit);
                    EXPECT_FALSE(raisedBefore);
                    EXPECT_FALSE(raisedAfter) << "a read in the flag's cycle cancels the interrupt";
                    EXPECT_EQ(later, 0);
                } else {
                    EXPECT_EQ(read, Cia::IcrIR | source.bit);
                    EXPECT_TRUE(raisedBefore);
                    EXPECT_FALSE(raisedAfter);
                    EXPECT_EQ(later, 0);
                }
                for (const IrqEvent& e : b.irq)
                    EXPECT_EQ(e.source, static_cast<uint32_t>(deviceId));
            }
        }
    }
}

// ---- Ports ----

// Datasheet: DDR bit 1 = output; inputs float high; outside devices pull lines
// (here: the owner answers twice, then declines).
TEST(MOS6526NewPorts, ReadCombinesDirectionsLatchAndOutsideLevels)
{
    Bench b;
    b.write(Cia::PRA, 0x5A);
    b.write(Cia::DDRA, 0x0F);
    EXPECT_EQ(b.pins[0], (PinReport{0, "Dataport A", 1, 0x5A, 0x00}));
    EXPECT_EQ(b.pins[1], (PinReport{0, "Dataport Direction A", 1, 0x5A, 0x0F}));
    EXPECT_EQ(b.read(Cia::PRA), 0xFA);
    b.portA = {{0x00, 0x20}, {0x00, 0x01}};
    b.asked.clear();
    EXPECT_EQ(b.read(Cia::PRA), 0xDA);
    EXPECT_EQ(b.asked, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(b.read(Cia::DDRA), 0x0F);

    b.write(Cia::DDRB, 0xF0);
    EXPECT_EQ(b.pins.back(), (PinReport{0, "Dataport Direction B", 2, 0x00, 0xF0}));
    EXPECT_EQ(b.read(Cia::PRB), 0x0F);
}

TEST(MOS6526NewPorts, PinsOperations)
{
    Bench b;
    b.cia.setPins(1, 0x1FF, 0x3F0);
    EXPECT_EQ(b.pins.back(), (PinReport{0, "Dataport A", 1, 0xFF, 0xF0}));
    EXPECT_EQ(b.cia.getState().pa.pr, 0) << "no register changes";
    b.cia.setPins(2, 0x12, 0x34);
    EXPECT_EQ(b.pins.back(), (PinReport{0, "Dataport B", 2, 0x12, 0x34}));
    try {
        b.cia.setPins(3, 0, 0);
        FAIL() << "port 3 must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No pin for device");
    }
    b.write(Cia::DDRB, 0x00);
    b.write(Cia::CRA, Cia::CrPbOn);
    EXPECT_EQ(b.read(Cia::PRB), 0xBF) << "the register read shows the timer output";
    EXPECT_EQ(b.cia.getPins(2), 0xFFu) << "getPins leaves the timer outputs out";
}

// Without an owner the chip runs on: no reports, no outside levels, IRQLine only.
TEST(MOS6526NewPorts, WorksWithoutOwner)
{
    Cia cia("CIA1", 0xDC00, 0xDCFF, 1, nullptr);
    cia.write(0xDC03, 0x00);
    EXPECT_EQ(cia.read(0xDC01), 0xFF);
    cia.write(0xDC04, 0);
    cia.write(0xDC05, 0);
    cia.write(0xDC0D, 0x81);
    cia.write(0xDC0E, 0x01);
    for (int32_t i = 0; i < 5; ++i)
        cia.clock(i);
    EXPECT_TRUE(cia.getState().icr.line);
    EXPECT_EQ(cia.read(0xDC0D), 0x81);
}

// ---- Time of day ----

constexpr int32_t Tenth = Cia::PalCyclesPerTenth;
constexpr int32_t PalLine = Tenth / 5;  // one period of the 50 Hz mains

// Runs up to and including the next power-line tick.
void runToLineTick(Bench& b) { b.run(b.cia.getState().tod.linePeriod - b.cia.getState().tod.cycles); }

// CRA bit 7 set: the divider matches the 50 Hz mains, a tenth every five periods.
Bench& fiftyHz(Bench& b)
{
    b.write(Cia::CRA, Cia::CraTod50Hz);
    return b;
}

void setTod(Bench& b, uint8_t hr, uint8_t min, uint8_t sec, uint8_t tenths)
{
    b.write(Cia::TODHR, hr);
    b.write(Cia::TODMIN, min);
    b.write(Cia::TODSEC, sec);
    b.write(Cia::TOD10TH, tenths);
}

std::vector<uint8_t> readTod(Bench& b)
{
    return {b.read(Cia::TODHR), b.read(Cia::TODMIN), b.read(Cia::TODSEC), b.read(Cia::TOD10TH)};
}

// Datasheet: an hours write stops TOD until the tenths write; registers are BCD and
// the writes go straight into the counters.
TEST(MOS6526NewTod, SetRunsAndCarries)
{
    Bench b;
    fiftyHz(b);
    setTod(b, 0x05, 0x59, 0x59, 0x09);
    EXPECT_EQ(readTod(b), (std::vector<uint8_t>{0x05, 0x59, 0x59, 0x09}));
    b.run(Tenth);
    EXPECT_EQ(readTod(b), (std::vector<uint8_t>{0x06, 0x00, 0x00, 0x00}));

    b.write(Cia::TODSEC, 0x30);
    EXPECT_EQ(b.read(Cia::TODSEC), 0x30) << "a seconds write while running takes effect at once";

    b.write(Cia::TODHR, 0x07);
    EXPECT_EQ(b.read(Cia::TODHR), 0x07);
    EXPECT_EQ(b.read(Cia::TOD10TH), 0x00);
    b.run(3 * Tenth);
    EXPECT_EQ(readTod(b), (std::vector<uint8_t>{0x07, 0x00, 0x30, 0x00})) << "stopped after the hours write";
    b.write(Cia::TOD10TH, 0x03);
    b.run(Tenth);
    EXPECT_EQ(b.read(Cia::TOD10TH), 0x04) << "running again";
}

// Hours run 1-12 with AM/PM: 11:59:59.9 AM is followed by 12:00:00.0 PM and 12:59:59.9
// by 1:00:00.0 of the same half; setting the time to 12 turns AM/PM over, setting the
// alarm does not.
TEST(MOS6526NewTod, TwelveHourClock)
{
    struct Case {
        uint8_t written, reads, next;  // hours register written, read back, after 59:59.9
    };
    const Case cases[] = {{0x11, 0x11, 0x92}, {0x91, 0x91, 0x12}, {0x12, 0x92, 0x81}, {0x92, 0x12, 0x01},
                          {0x09, 0x09, 0x10}, {0x00, 0x00, 0x01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.written));
        Bench b;
        fiftyHz(b);
        setTod(b, c.written, 0x59, 0x59, 0x09);
        EXPECT_EQ(b.read(Cia::TODHR), c.reads);
        b.read(Cia::TOD10TH);
        b.run(Tenth);
        EXPECT_EQ(readTod(b), (std::vector<uint8_t>{c.next, 0x00, 0x00, 0x00}));
    }
    Bench b;
    setTod(b, 0x01, 0x00, 0x00, 0x00);
    b.write(Cia::CRB, Cia::CrbAlarm);
    b.write(Cia::TODHR, 0x12);
    EXPECT_EQ(b.cia.getState().tod.alarm.pm, false);
    EXPECT_FALSE(b.cia.getState().tod.stopped);
}

// The TOD comes up at 1:00:00.0 and stands still until a program sets it; the alarm
// is 0:00:00.0, so setting that time from power-on matches at the hours write.
TEST(MOS6526NewTod, PowerOnStoppedAtOneOClock)
{
    Bench b;
    fiftyHz(b);
    b.run(3 * Tenth);
    EXPECT_EQ(readTod(b), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00}));
    b.write(Cia::TODHR, 0x00);
    EXPECT_EQ(b.cia.peek(0xDC0D), Cia::IcrAlarm);
}

// Each digit counts as wide as its register bits and carries only when it steps from
// its last valid value: a digit written out of range runs on to its wrap, no carry.
TEST(MOS6526NewTod, DigitsOutOfRange)
{
    struct Case {
        std::vector<uint8_t> set, after;  // hours, minutes, seconds, tenths
    };
    const Case cases[] = {
        {{0x01, 0x00, 0x00, 0x0F}, {0x01, 0x00, 0x00, 0x00}},  // tenths $F wraps, no carry
        {{0x01, 0x00, 0x0F, 0x09}, {0x01, 0x00, 0x00, 0x00}},  // seconds' ones digit
        {{0x01, 0x00, 0x69, 0x09}, {0x01, 0x00, 0x70, 0x00}},  // seconds' tens digit 6 runs on
        {{0x01, 0x00, 0x79, 0x09}, {0x01, 0x00, 0x00, 0x00}},  // ... and wraps at 8, no carry
        {{0x01, 0x7F, 0x59, 0x09}, {0x01, 0x70, 0x00, 0x00}},  // minutes like seconds
        {{0x1F, 0x59, 0x59, 0x09}, {0x10, 0x00, 0x00, 0x00}},  // hours' ones digit wraps
        {{0x19, 0x59, 0x59, 0x09}, {0x1A, 0x00, 0x00, 0x00}},  // 19 runs on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.set));
        Bench b;
        fiftyHz(b);
        setTod(b, c.set[0], c.set[1], c.set[2], c.set[3]);
        b.run(Tenth);
        EXPECT_EQ(readTod(b), c.after);
    }
}

// The mains drives the TOD pin; CRA bit 7 divides it by 5, else by 6. Starting the
// clock (the tenths write) restarts the divider, not the mains.
TEST(MOS6526NewTod, DividerCountsMainsPeriods)
{
    for (const bool fifty : {true, false}) {
        SCOPED_TRACE(fifty ? "50 Hz" : "60 Hz");
        const int32_t periods = fifty ? 5 : 6;
        Bench b;
        if (fifty)
            fiftyHz(b);
        b.run(PalLine / 3);
        setTod(b, 0x01, 0x00, 0x00, 0x00);
        for (int32_t i = 1; i < periods; ++i)
            runToLineTick(b);
        EXPECT_EQ(b.read(Cia::TOD10TH), 0x00);
        b.run(b.cia.getState().tod.linePeriod - b.cia.getState().tod.cycles - 1);
        EXPECT_EQ(b.read(Cia::TOD10TH), 0x00);
        b.run(1);
        EXPECT_EQ(b.read(Cia::TOD10TH), 0x01) << "on the mains tick " << periods << " after the start";
        b.run(periods * PalLine - 1);
        EXPECT_EQ(b.read(Cia::TOD10TH), 0x01);
        b.run(1);
        EXPECT_EQ(b.read(Cia::TOD10TH), 0x02);
    }
}

// Switching from 60 to 50 Hz after 5 mains periods: the count is past the new limit,
// runs on to 6 and restarts without a tenth, so the next tenth comes 6 periods later;
// switched after 4 it comes on the next period (hzsync6).
TEST(MOS6526NewTod, SwitchingTo50HzPastTheCountSkipsATenth)
{
    struct Case {
        int32_t periodsAt60Hz;
        int32_t periodsToTheTenth;
    };
    for (const Case c : {Case{4, 1}, Case{5, 6}}) {
        SCOPED_TRACE(testing::Message() << c.periodsAt60Hz << " periods at 60 Hz");
        Bench b;
        b.run(PalLine / 3);
        setTod(b, 0x01, 0x00, 0x00, 0x00);
        for (int32_t i = 0; i < c.periodsAt60Hz; ++i)
            runToLineTick(b);
        fiftyHz(b);
        int32_t periods = 0;
        while (b.read(Cia::TOD10TH) == 0x00 && periods < 10) {
            runToLineTick(b);
            ++periods;
        }
        EXPECT_EQ(periods, c.periodsToTheTenth);
    }
}

// Datasheet: reading TODHR latches the TOD registers until TOD10TH is read, so a carry
// between the reads cannot show a time that never was.
TEST(MOS6526NewTod, HoursReadLatchesUntilTenthsRead)
{
    Bench b;
    fiftyHz(b);
    setTod(b, 0x01, 0x59, 0x59, 0x09);
    EXPECT_EQ(b.read(Cia::TODHR), 0x01);
    b.run(Tenth);  // carry to 2:00:00.0 happens meanwhile
    EXPECT_EQ(b.read(Cia::TODMIN), 0x59);
    EXPECT_EQ(b.read(Cia::TODSEC), 0x59);
    EXPECT_EQ(b.cia.peek(0xDC08), 0x09) << "peek leaves the latch alone";
    EXPECT_EQ(b.read(Cia::TOD10TH), 0x09);
    EXPECT_EQ(readTod(b), (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(b.read(Cia::TODSEC), 0x00) << "a seconds read alone does not latch";
}

// Datasheet: with CRB bit 7 set the same writes set the alarm; the alarm flags (and,
// enabled, interrupts) when the time matches it, by counting or by a write.
TEST(MOS6526NewTod, AlarmSetAndMatch)
{
    Bench b;
    fiftyHz(b);
    setTod(b, 0x03, 0x00, 0x00, 0x00);
    b.write(Cia::CRB, Cia::CrbAlarm);
    setTod(b, 0x03, 0x00, 0x00, 0x02);
    b.write(Cia::CRB, 0);
    EXPECT_EQ(readTod(b), (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x00})) << "the time is not touched";
    EXPECT_EQ(b.read(Cia::ICR), Cia::IcrAlarm) << "03:00:00.0 matched while the alarm was half set";
    b.write(Cia::ICR, Cia::IcrIR | Cia::IcrAlarm);
    b.run(Tenth);
    EXPECT_EQ(b.cia.peek(0xDC0D), 0);
    b.run(Tenth);
    EXPECT_EQ(b.cia.peek(0xDC0D) & Cia::IcrAlarm, Cia::IcrAlarm);
    b.run(1);
    EXPECT_EQ(b.cia.peek(0xDC0D), 0x80 | Cia::IcrAlarm);
    ASSERT_EQ(b.irq.size(), 1u);

    EXPECT_EQ(b.read(Cia::ICR), 0x80 | Cia::IcrAlarm);
    setTod(b, 0x04, 0x00, 0x00, 0x01);
    b.write(Cia::TODHR, 0x03);
    EXPECT_EQ(b.cia.peek(0xDC0D), 0);
    b.write(Cia::TOD10TH, 0x02);
    EXPECT_EQ(b.cia.peek(0xDC0D) & Cia::IcrAlarm, Cia::IcrAlarm) << "writing the alarm time";
}

// Setting the alarm does not stop the clock, even when the tenths write never comes.
TEST(MOS6526NewTod, AlarmHoursWriteKeepsTheClockRunning)
{
    Bench b;
    fiftyHz(b);
    setTod(b, 0x01, 0x00, 0x00, 0x00);
    b.write(Cia::CRB, Cia::CrbAlarm);
    b.write(Cia::TODHR, 0x02);
    b.run(Tenth);
    EXPECT_EQ(b.read(Cia::TOD10TH), 0x01);
}

// Datasheet: CRA bit 7 tells the chip the mains frequency on its TOD pin (1: 50 Hz, a
// tenth every 5 periods; 0: 60 Hz, every 6). Set against the mains it has, the clock
// runs fast or slow: 60 mains periods make 1.2 s or 1.0 s of TOD time on either mains.
TEST(MOS6526NewTod, CraFrequencyAgainstTheMains)
{
    struct Case {
        bool ntscMains;
        bool cra50Hz;
        uint8_t seconds, tenths;  // after 60 mains periods
    };
    const Case cases[] = {{false, true, 0x01, 0x02}, {false, false, 0x01, 0x00},
                          {true, true, 0x01, 0x02}, {true, false, 0x01, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ntscMains ? "60 Hz mains, " : "50 Hz mains, ") << "CRA "
                                        << (c.cra50Hz ? "50 Hz" : "60 Hz"));
        Bench b;
        b.cia.setNTSC(c.ntscMains);
        if (c.cra50Hz)
            fiftyHz(b);
        runToLineTick(b);
        setTod(b, 0x01, 0x00, 0x00, 0x00);
        for (int32_t i = 0; i < 60; ++i)
            runToLineTick(b);
        EXPECT_EQ(readTod(b), (std::vector<uint8_t>{0x01, 0x00, c.seconds, c.tenths}));
        EXPECT_EQ(b.cia.getState().tod.linePeriod,
                  c.ntscMains ? Cia::NtscCyclesPerTenth / 6 : Cia::PalCyclesPerTenth / 5);
    }
}

// setNTSC switches to the 60 Hz mains: a tenth is six of its periods.
TEST(MOS6526NewTod, NtscRate)
{
    Bench b;
    b.cia.setNTSC(true);
    EXPECT_EQ(b.cia.getTodCyclesPerTenth(), 102273);
    EXPECT_EQ(b.cia.getState().tod.linePeriod, 102273 / 6);
    setTod(b, 0x01, 0x00, 0x00, 0x00);
    for (int32_t i = 0; i < 5; ++i)
        runToLineTick(b);
    EXPECT_EQ(b.read(Cia::TOD10TH), 0x00);
    runToLineTick(b);
    EXPECT_EQ(b.read(Cia::TOD10TH), 0x01);
    b.cia.reset();
    EXPECT_EQ(b.cia.getTodCyclesPerTenth(), 102273) << "reset keeps the rate";
    EXPECT_EQ(b.cia.getState().tod.linePeriod, 102273 / 6);
}

// ---- Reset, names ----

TEST(MOS6526NewReset, KeepsCountersAndReleasesIrq)
{
    Bench b;
    b.loadTimerA(0x1234);
    b.write(Cia::DDRA, 0xFF);
    b.write(Cia::ICR, 0x81);
    b.pins.clear();
    b.cia.reset();
    EXPECT_EQ(b.counterA(), 0x1234);
    EXPECT_EQ(b.cia.getState().ta.latch, 0xFFFF);
    EXPECT_EQ(b.cia.getState().pa.ddr, 0);
    EXPECT_EQ(b.cia.getState().icr.mask, 0);
    EXPECT_EQ(b.irq.back(), (IrqEvent{b.now, false, 1}));
    EXPECT_TRUE(b.pins.empty());
}

TEST(MOS6526NewNames, RegisterAndBitNames)
{
    Bench b;
    EXPECT_STREQ(b.cia.getRegisterName(0xDC10, false), "Dataport A") << "registers repeat every 16";
    EXPECT_STREQ(b.cia.getRegisterName(0xDC0D, true), "Set Interrupt mask");
    EXPECT_STREQ(b.cia.getRegisterName(0xDC0D, false), "Get Interrupt mask and clear");
    EXPECT_STREQ(b.cia.getRegisterName(0xDC08, false), "Clock 10seconds");
    int32_t mask = 0;
    EXPECT_STREQ(b.cia.getBitNames(0xDC0D, 5, mask), "IRQ[ ],IRQ[X]");
    EXPECT_EQ(mask, 128);
    EXPECT_STREQ(b.cia.getBitNames(0xDC0F, 5, mask), "TB Clock,TB CNT,TB TA,TB TA+CNT");
    EXPECT_EQ(mask, 96);
    EXPECT_EQ(b.cia.getBitNames(0xDC0F, 6, mask), nullptr);
    EXPECT_EQ(b.cia.getBitNames(0xDC04, 0, mask), nullptr);
    EXPECT_EQ(b.cia.getBitNames(0xDC0E, 8, mask), nullptr);
    const char* const* cra = b.cia.getBitNames(0xDC0E);
    ASSERT_NE(cra, nullptr);
    EXPECT_STREQ(cra[0], "60Hz,50HZ") << "bit 7 first";
    EXPECT_STREQ(cra[7], "Stop,Run");
}

// ---- Saved state ----

// A chip in the middle of a timer start, a pending interrupt, a PB pulse and a TOD set.
void busyChip(Bench& b)
{
    b.write(Cia::DDRA, 0x3F);
    b.write(Cia::PRA, 0x15);
    b.loadTimerA(2);
    b.loadTimerB(3);
    b.write(Cia::ICR, Cia::IcrIR | Cia::IcrTA | Cia::IcrTB);
    b.write(Cia::CRB, Cia::CrStart | 0x40 | Cia::CrPbOn | Cia::CrToggle);
    b.write(Cia::CRA, Cia::CrStart | Cia::CrPbOn);
    b.write(Cia::TODHR, 0x91);
    b.write(Cia::TODMIN, 0x42);
    b.run(4);  // timer A just underflowed: pulse high, interrupt pending
}

// Runs two chips side by side, reading ICR every 7th cycle, and compares state,
// pin reports and IRQ calls.
void expectSameFuture(Bench& a, Bench& b, int32_t cycles)
{
    a.pins.clear(), b.pins.clear(), a.irq.clear(), b.irq.clear();
    for (int32_t i = 0; i < cycles; ++i) {
        a.run(), b.run();
        if (i % 7 == 0) {
            ASSERT_EQ(a.read(Cia::ICR), b.read(Cia::ICR)) << "cycle " << i;
        }
        if (i == 20)
            a.write(Cia::TOD10TH, 0x04), b.write(Cia::TOD10TH, 0x04);
        ASSERT_TRUE(a.cia.getState() == b.cia.getState()) << "cycle " << i;
    }
    EXPECT_EQ(a.pins, b.pins);
    EXPECT_EQ(a.irq, b.irq);
}

TEST(MOS6526NewState, ChunkRoundTripContinuesOnTheSameCycles)
{
    Bench a;
    busyChip(a);
    ASSERT_NE(a.cia.getState().delay.queue, 0u);
    PlaybackRecorder recorder(nullptr);
    a.cia.saveState(recorder);
    const std::vector<uint8_t> bytes = streamBytes(recorder);
    ASSERT_EQ(bytes.size(), 143u) << "the chunk is always 143 bytes";
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "6526");
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[5] | bytes[6] << 8 | bytes[7] << 16 | bytes[8] << 24, 134);
    EXPECT_EQ(bytes[9] | bytes[10] << 8 | bytes[11] << 16, Cia::PalCyclesPerTenth) << "NTSCCount at offset 9";

    Bench b;
    b.now = a.now;
    recorder.SetReadOffset(0);
    ASSERT_TRUE(b.cia.restoreState(recorder));
    EXPECT_TRUE(b.pins.empty()) << "restoring reports no pins";
    EXPECT_TRUE(b.irq.empty()) << "restoring leaves the IRQ line to the owner";
    EXPECT_TRUE(a.cia.getState() == b.cia.getState());
    expectSameFuture(a, b, 200);
}

TEST(MOS6526NewState, ConfigurationRoundTripContinuesOnTheSameCycles)
{
    Bench a;
    busyChip(a);
    ConfigurationMap map;
    a.cia.saveConfiguration(map);
    std::string value;
    ASSERT_TRUE(map.GetString("ShiftRegisterDirectionOutut", value));
    ASSERT_TRUE(map.GetString("IndicateTimerAUnderflowPinB6", value));
    EXPECT_EQ(value, "1");
    ASSERT_TRUE(map.GetString("DelayQueue", value));
    EXPECT_EQ(value, std::to_string(a.cia.getState().delay.queue));

    Bench b;
    b.now = a.now;
    b.cia.loadConfiguration(map);
    EXPECT_TRUE(b.pins.empty());
    EXPECT_TRUE(b.irq.empty());
    EXPECT_TRUE(a.cia.getState() == b.cia.getState());
    expectSameFuture(a, b, 200);
}

// Field offsets of the "6526" chunk as the recording format fixes them.
TEST(MOS6526NewState, ChunkLayout)
{
    Bench a;
    busyChip(a);
    a.write(Cia::SDR, 0xA5);
    a.write(Cia::PRB, 0x3C);
    const Cia::State& s = a.cia.getState();
    PlaybackRecorder recorder(nullptr);
    a.cia.saveState(recorder);
    const std::vector<uint8_t> bytes = streamBytes(recorder);
    ASSERT_EQ(bytes.size(), 143u);
    auto u32 = [&](size_t at) {
        return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
               uint32_t{bytes[at + 3]} << 24;
    };
    const std::pair<size_t, uint32_t> fields[] = {
        {13, uint32_t(s.tod.cycles)}, {17, s.ta.counter},    {29, s.tb.latch},     {33, s.icr.mask},
        {43, 0xA5},                   {47, s.pa.ddr},        {59, 0x3C},           {95, 11},
        {99, 11},                    {107, s.pb67.enable},  {111, s.pb67.toggle}, {115, s.ta.cr},
        {119, s.tb.cr},               {123, s.delay.queue},  {127, s.delay.init},  {131, s.pb67.level},
        {135, 0},                     {139, 0},
    };
    for (const auto& [offset, value] : fields)
        EXPECT_EQ(u32(offset), value) << "offset " << offset;
    EXPECT_EQ(s.tod.clock.hr, 0x11) << "the busy chip's clock is being set ($91: 11 PM)";
    EXPECT_EQ(bytes[41], 0x08 | (s.icr.line ? 0x02 : 0)) << "CountPinLevel, IRQLine";
    EXPECT_EQ(bytes[42], 0x01 | 0x02 | 0x04 | 0x10) << "StopClock, Clock50Hz, ClockPM, LatchPM (the clock's)";
}

// The saved forms keep the TOD in plain numbers: hours 12 and 0, the divider's count
// in the middle of a tenth and an alarm come back as they were.
TEST(MOS6526NewState, TodRoundTrip)
{
    for (const uint8_t hours : {0x12, 0x00, 0x91}) {
        SCOPED_TRACE(static_cast<int>(hours));
        Bench a;
        fiftyHz(a);
        setTod(a, hours, 0x34, 0x56, 0x07);
        a.write(Cia::CRB, Cia::CrbAlarm);
        setTod(a, 0x92, 0x00, 0x59, 0x09);
        a.write(Cia::CRB, 0);
        for (int32_t i = 0; i < 3; ++i)
            runToLineTick(a);
        a.run(100);
        ASSERT_EQ(a.cia.getState().tod.lineTicks, 3);

        PlaybackRecorder recorder(nullptr);
        a.cia.saveState(recorder);
        recorder.SetReadOffset(0);
        Bench b;
        ASSERT_TRUE(b.cia.restoreState(recorder));
        EXPECT_TRUE(a.cia.getState() == b.cia.getState()) << "chunk";

        ConfigurationMap map;
        a.cia.saveConfiguration(map);
        Bench c;
        c.cia.loadConfiguration(map);
        EXPECT_TRUE(a.cia.getState() == c.cia.getState()) << "configuration";
    }
}

// A restored chip whose IRQ output was asserted releases it at the next ICR read.
TEST(MOS6526NewState, RestoredAssertedLineIsReleasedByIcrRead)
{
    Bench a;
    a.loadTimerA(0);
    a.write(Cia::ICR, 0x81);
    a.write(Cia::CRA, Cia::CrStart | Cia::CrOneShot);
    a.run(5);
    ASSERT_TRUE(a.cia.getState().icr.line);
    PlaybackRecorder recorder(nullptr);
    a.cia.saveState(recorder);
    recorder.SetReadOffset(0);
    Bench b;
    ASSERT_TRUE(b.cia.restoreState(recorder));
    EXPECT_EQ(b.read(Cia::ICR), 0x81);
    EXPECT_EQ(b.irq, (std::vector<IrqEvent>{{0, false, 1}}));
}

// A wrong tag or a field wider than its register changes nothing.
TEST(MOS6526NewState, BadChunksChangeNothing)
{
    struct Case {
        const char* source;
        size_t offset;  // from the start of the chunk
        uint8_t value;
    };
    const Case cases[] = {
        {"wrong tag", 0, '7'},
        {"TimerA above 16 bits", 19, 0x01},
        {"IRQEnableMask above 5 bits", 33, 0x20},
        {"ClockSec beyond any BCD write", 71, 86},
        {"NTSCCount of 0", 9, 0},
        {"PB67Enable outside bits 6-7", 107, 0x01},
        {"DelayInit with a non-feed bit", 128, 0x01},
        {"end marker not zero", 140, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Bench a;
        busyChip(a);
        PlaybackRecorder saved(nullptr);
        a.cia.saveState(saved);
        std::vector<uint8_t> bytes = streamBytes(saved);
        if (c.offset == 9)
            bytes[10] = bytes[11] = 0;
        bytes[c.offset] = c.value;
        PlaybackRecorder recorder(nullptr);
        fillStream(recorder, bytes);
        Bench b;
        b.write(Cia::PRB, 0x77);
        const Cia::State before = b.cia.getState();
        EXPECT_FALSE(b.cia.restoreState(recorder));
        EXPECT_TRUE(b.cia.getState() == before);
    }
    // A chunk cut short.
    Bench a;
    PlaybackRecorder saved(nullptr);
    a.cia.saveState(saved);
    std::vector<uint8_t> bytes = streamBytes(saved);
    bytes.resize(100);
    PlaybackRecorder recorder(nullptr);
    fillStream(recorder, bytes);
    Bench b;
    const Cia::State before = b.cia.getState();
    EXPECT_FALSE(b.cia.restoreState(recorder));
    EXPECT_TRUE(b.cia.getState() == before);
}

// Missing keys keep their fields; values beyond their registers are not taken (a
// checked load names them), and force load, a strobe, is never kept.
TEST(MOS6526NewState, ConfigurationKeepsFieldsWithinTheirRegisters)
{
    Bench b;
    b.loadTimerA(0x4321);
    ConfigurationMap map;
    map.SetInt("IRQEnableMask", 0xFF);
    map.SetInt("NTSCCount", 0);
    map.SetInt("TimerAControl", 0x11);
    map.SetBool("IndicateTimerBUnderflowPinB7", true);
    b.cia.loadConfiguration(map);
    const Cia::State& s = b.cia.getState();
    EXPECT_EQ(s.ta.counter, 0x4321) << "missing key";
    EXPECT_EQ(s.icr.mask, 0) << "5 bits of sources";
    EXPECT_EQ(s.tod.cyclesPerTenth, Cia::PalCyclesPerTenth) << "a rate of 0 is refused";
    EXPECT_EQ(s.ta.cr, 0x01);
    EXPECT_EQ(s.pb67.enable, 0x80);
}

// ---- Trace lines ----

class TraceLines : public ITraceCallback {
public:
    void OnTrace(SystemTrace*, SystemBase*, const char* level, const char*, const char* module, uint64_t, int32_t,
                 const char* text) override
    {
        lines.push_back(std::string(level) + " " + (module ? module : "?") + " " + text);
    }
    void OnConditionDo(SystemTrace*, uint32_t, int32_t, const char*, bool) override {}
    void OnConditionScript(SystemTrace*, uint32_t, int32_t, const char*) override {}
    std::vector<std::string> lines;
};

struct TracedCia {
    TracedCia(TraceLevel level)
    {
        trace.SetConsoleOutput(nullptr);
        const char* modules[] = {"Global", "CPU", "Memory", "Computer", "CIA"};
        for (int32_t i = 0; i < 5; ++i)
            trace.RegisterModule(i, modules[i], i == Cia::TraceModuleCia ? level : TraceLevel::Error);
        trace.AddTraceCallback(&listener);
    }
    ~TracedCia() { trace.RemoveTraceCallback(&listener); }
    SystemTrace trace{nullptr, "C64"};
    TraceLines listener;
    Cia cia{"CIA1", 0xDC00, 0xDCFF, 1, &trace};
};

// The chip's trace texts in the "CIA" module, formatted only at their level.
TEST(MOS6526NewTrace, LinesByLevel)
{
    {
        TracedCia t(TraceLevel::Debug);
        t.cia.write(0xDC04, 0x34);
        t.cia.write(0xDC0E, 0x11);
        t.cia.write(0xDC0D, 0x81);
        t.cia.read(0xDC05);
        const std::vector<std::string> expected{
            "D CIA CIA1: Write Timer A Latch-L[52] at[65535] -> 65332",
            "V CIA CIA1: Timer A [ON]",
            "V CIA CIA1: Timer A [Force Load]",
            "V CIA CIA1: IR Control [TA Enable]",
            "D CIA CIA1: Read Timer A-H[255] at[65535]",
        };
        EXPECT_EQ(t.listener.lines, expected);
    }
    {
        TracedCia t(TraceLevel::Warning);
        t.cia.write(0xDC04, 0x34);
        t.cia.write(0xDC0E, 0x11);
        for (int32_t i = 0; i < 10; ++i)
            t.cia.clock(i);
        EXPECT_TRUE(t.listener.lines.empty());
    }
}

TEST(MOS6526NewTrace, WrongChunkTagIsReported)
{
    TracedCia t(TraceLevel::Warning);
    PlaybackRecorder recorder(nullptr);
    recorder.BeginChunk(MakeChunkTag("6522"));
    recorder.WriteEnd();
    recorder.EndChunk();
    recorder.SetReadOffset(0);
    const Cia::State before = t.cia.getState();
    EXPECT_FALSE(t.cia.restoreState(recorder));
    EXPECT_TRUE(t.cia.getState() == before);
    EXPECT_EQ(t.listener.lines, (std::vector<std::string>{"E CIA restoreState(6526)"}));
}

}  // namespace
