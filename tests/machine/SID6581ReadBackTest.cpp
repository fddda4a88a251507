// Voice 3 read back through OSC3 ($D41B) and ENV3 ($D41C) as a program reads them,
// cycle by cycle, against the 6581's documented rules worked out here step by step:
// - the oscillator: a 24-bit accumulator that adds FREQ every cycle (datasheet:
//   Fout = FREQ x Fclk / 2^24); OSC3 reads the top 8 of the selected waveform's 12 bits;
// - the accumulator powers up at $555555; the reset line leaves it as it is, TEST
//   clears it;
// - sawtooth: accumulator bits 23..12; triangle: bits 22..11, inverted while bit 23 is
//   set (with RING MOD and sawtooth off: bit 23 XOR the modulating voice's bit 23
//   inverted; voice 3's is voice 2);
//   pulse: high while bits 23..12 >= PW; TEST holds the pulse high;
// - combined waveforms: the outputs are wired together, a low pulse pulls every bit low;
//   noise with pulse reads 0 (6581);
// - noise: a 23-bit LFSR, bit 0 takes bit 22 XOR bit 17, clocked by accumulator bit 19
//   rising; output bits 11..4 are LFSR bits 20, 18, 14, 11, 9, 5, 2, 0;
// - TEST and the reset line: the accumulator is held at 0 and the LFSR stands (its
//   cells fill with ones only after a long hold); releasing TEST completes a shift
//   whose feedback sees bit 22 as one (bit 0 = NOT bit 17). Reset fills the cells and
//   ends like a TEST release, which leaves all ones shifted once: OSC3 of noise reads
//   $FE straight after power-on, as the SID/oscinit program measures on real chips;
// - hard sync: in the cycle the sync source's bit 23 rises, the synced accumulator
//   restarts from 0; what OSC3 shows in that cycle is the sum it reached, the next
//   cycle shows FREQ. A source that is itself restarted in that cycle shows no rise.
// The LFSR's shift and the pulse comparator settle a cycle or two after their cause;
// the cycles where that is still open are left out of the comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ComputerTestSupport.h"
#include "machine/SID6581.h"

namespace {

using zarn::test::makeComputer;

constexpr uint32_t AccMask = 0xFFFFFF;
constexpr uint32_t Msb = 0x800000;
constexpr uint32_t LfsrMask = 0x7FFFFF;
constexpr uint32_t PowerOnAcc = 0x555555;  // the accumulator's even bits come up set

uint32_t lfsrShift(uint32_t lfsr) { return ((lfsr << 1) & LfsrMask) | (((lfsr >> 22) ^ (lfsr >> 17)) & 1); }
// The shift that a TEST release (or the end of a reset) completes: bit 22 reads as one.
uint32_t lfsrReleaseShift(uint32_t lfsr) { return ((lfsr << 1) & LfsrMask) | ((~lfsr >> 17) & 1); }

// The reset state: every cell one, then the release's shift.
const uint32_t ResetLfsr = lfsrReleaseShift(LfsrMask);

int32_t noiseByte(uint32_t lfsr)
{
    const int32_t taps[8] = {20, 18, 14, 11, 9, 5, 2, 0};
    int32_t value = 0;
    for (int32_t tap : taps)
        value = (value << 1) | static_cast<int32_t>((lfsr >> tap) & 1);
    return value;
}

int32_t triangleByte(uint32_t acc, bool msb)
{
    const uint32_t folded = msb ? ~acc : acc;
    return static_cast<int32_t>((folded >> 11) & 0xFFF) >> 4;
}

// One voice by the rules above. `osc3` is -1 where the rule leaves the cycle open.
struct DocVoice {
    uint16_t freq = 0, pw = 0;
    uint8_t control = 0;
    uint32_t acc = PowerOnAcc, before = PowerOnAcc, lfsr = ResetLfsr;
    uint32_t sinceShift = 99;  // cycles since the LFSR last shifted
    bool rose = false;         // bit 23 rose in this cycle

    bool test() const { return (control & OSC::Test) != 0; }
    void setControl(uint8_t value)
    {
        const bool test = (value & OSC::Test) != 0;
        if (test && !this->test()) {
            acc = before = 0;
            EXPECT_GE(sinceShift, 3u) << "fixture: TEST must not cut a shift short";
        } else if (!test && this->test()) {
            lfsr = lfsrReleaseShift(lfsr);
        }
        control = value;
    }
    void cycle()
    {
        rose = false;
        ++sinceShift;
        if (test())
            return;
        const uint32_t next = (acc + freq) & AccMask;
        if (!(acc & 0x80000) && (next & 0x80000)) {
            lfsr = lfsrShift(lfsr);
            sinceShift = 0;
        }
        rose = !(acc & Msb) && (next & Msb);
        before = acc;
        acc = next;
    }
    // 1 high, 0 low, -1 while the comparator may still show the cycle before.
    int32_t pulse() const
    {
        const bool now = test() || (acc >> 12) >= pw;
        const bool then = test() || (before >> 12) >= pw;
        return now == then ? int32_t{now} : -1;
    }
    int32_t osc3(uint32_t modulatorAcc) const
    {
        const uint8_t wave = control >> 4;
        const bool ringMsb = (control & OSC::RingMod) ? ((acc ^ ~modulatorAcc) & Msb) != 0 : (acc & Msb) != 0;
        switch (wave) {
        case 1: return triangleByte(acc, ringMsb);
        case 2: return static_cast<int32_t>(acc >> 16);
        case 4: return pulse() < 0 ? -1 : pulse() * 0xFF;
        case 8: return sinceShift < 2 ? -1 : noiseByte(lfsr);
        case 12: return 0;  // noise + pulse, 6581
        default:
            // A low pulse pulls the whole combination low; nothing else is pinned down.
            return (wave & 4) && pulse() == 0 ? 0 : -1;
        }
    }
};

// ---- Power-on and reset ----------------------------------------------------------------

struct Phase {
    uint8_t control;
    uint32_t cycles;
};
struct OscRow {
    const char* name;
    uint16_t freq;
    uint16_t pw;
    std::vector<Phase> phases;
};

enum class Start { PowerOn, Soft, SoftTwice, Hard, HardTwice };

const char* startName(Start s)
{
    switch (s) {
    case Start::PowerOn: return "power-on";
    case Start::Soft: return "soft reset";
    case Start::SoftTwice: return "second soft reset";
    case Start::Hard: return "hard reset";
    case Start::HardTwice: return "second hard reset";
    }
    return "";
}

// Every voice busy: noise shifting fast, combined noise writing back, TEST pulses, sync,
// ring and a full envelope, so that a reset has everything to clear.
void stirUp(Computer& c64, uint64_t& cycle)
{
    NativeDataBus& bus = *c64.getDataBus();
    const auto run = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            c64.clock(++cycle);
    };
    for (int32_t v = 0; v < 3; ++v) {
        bus.write(0xD400 + 7 * v, 0x35 + v);
        bus.write(0xD401 + 7 * v, 0x9A - 0x21 * v);
        bus.write(0xD402 + 7 * v, 0x55);
        bus.write(0xD403 + 7 * v, 0x07);
        bus.write(0xD405 + 7 * v, 0x00);
        bus.write(0xD406 + 7 * v, 0xF0);
    }
    bus.write(0xD40B, 0x47);
    bus.write(0xD412, 0x81);
    run(2000);
    bus.write(0xD412, 0xF1);
    run(300);
    bus.write(0xD412, 0x89);
    run(50);
    bus.write(0xD412, 0x17);
    run(500);
    ASSERT_NE(bus.read(0xD41C), 0) << "fixture: voice 3's envelope is up";
}

TEST(SID6581ReadBack, Voice3AfterPowerOnAndEveryReset)
{
    const std::vector<OscRow> rows = {
        {"noise, no frequency: the reset LFSR as it stands", 0x0000, 0x000, {{0x80, 200}}},
        {"sawtooth", 0x1234, 0x000, {{0x20, 4000}}},
        {"triangle", 0x1234, 0x000, {{0x10, 4000}}},
        {"pulse, width 0: always high", 0x1234, 0x000, {{0x40, 300}}},
        {"pulse, width $800", 0x1234, 0x800, {{0x40, 4000}}},
        {"pulse, width $123", 0x4321, 0x123, {{0x40, 3000}}},
        {"pulse, width $FFF", 0x4321, 0xFFF, {{0x40, 3000}}},
        {"noise", 0x1234, 0x000, {{0x80, 12000}}},
        {"noise, shifting every 16 cycles", 0xFFFF, 0x000, {{0x80, 4000}}},
        {"pulse+triangle", 0x4321, 0xA00, {{0x50, 3000}}},
        {"pulse+sawtooth", 0x4321, 0xA00, {{0x60, 3000}}},
        {"pulse+sawtooth+triangle", 0x4321, 0xA00, {{0x70, 3000}}},
        {"noise+pulse", 0x4321, 0xA00, {{0xC0, 600}}},
        {"sawtooth, TEST held and released twice",
         0x1234, 0x000, {{0x28, 400}, {0x20, 3000}, {0x28, 100}, {0x20, 900}}},
        {"triangle, TEST held and released", 0x1234, 0x000, {{0x18, 300}, {0x10, 3000}}},
        {"pulse, TEST holds it high", 0x1234, 0x800, {{0x48, 300}, {0x40, 3000}, {0x48, 50}, {0x40, 600}}},
        {"noise, TEST at once", 0x1234, 0x000, {{0x88, 100}, {0x80, 6000}}},
        {"noise, TEST held while it runs, released twice",
         0x1234, 0x000, {{0x80, 5040}, {0x88, 1000}, {0x80, 3000}, {0x88, 10}, {0x80, 3000}}},
    };
    for (Start start : {Start::PowerOn, Start::Soft, Start::SoftTwice, Start::Hard, Start::HardTwice}) {
        // A failing row stops only itself (ASSERT leaves the lambda).
        const auto runRow = [&](const OscRow& row) {
            const std::string where = std::string(startName(start)) + ", " + row.name;
            auto c64 = makeComputer();
            NativeDataBus& bus = *c64->getDataBus();
            uint64_t cycle = 0;
            const bool hard = start == Start::Hard || start == Start::HardTwice;
            const int32_t resets = start == Start::PowerOn ? 0 : start == Start::Soft || start == Start::Hard ? 1 : 2;
            for (int32_t r = 0; r < resets; ++r) {
                stirUp(*c64, cycle);
                c64->reset(hard);
            }
            // Every register is 0 now: whatever the time, the accumulator and the LFSR stand.
            for (int32_t i = 0; i < 1000; ++i)
                c64->clock(++cycle);
            bus.write(0xD40E, row.freq & 0xFF);
            bus.write(0xD40F, row.freq >> 8);
            bus.write(0xD410, row.pw & 0xFF);
            bus.write(0xD411, row.pw >> 8);
            DocVoice doc;
            doc.freq = row.freq;
            doc.pw = row.pw;
            // Power-on and the power cycle give the accumulator its power-on value; the
            // reset line leaves it where the stirring left it.
            doc.acc = doc.before = hard || start == Start::PowerOn
                                       ? PowerOnAcc
                                       : c64->getSID()->voice(2).oscillator().accumulator;
            uint32_t at = 0, compared = 0;
            for (const Phase& phase : row.phases) {
                bus.write(0xD412, phase.control);
                doc.setControl(phase.control);
                for (uint32_t i = 0; i < phase.cycles; ++i, ++at) {
                    c64->clock(++cycle);
                    doc.cycle();
                    const int32_t expected = doc.osc3(0);
                    ASSERT_EQ(bus.read(0xD41C), 0) << where << ", cycle " << at << ": ENV3, no gate since the reset";
                    if (expected < 0)
                        continue;
                    ++compared;
                    ASSERT_EQ(bus.read(0xD41B), expected) << where << ", cycle " << at << " after the first write";
                }
            }
            EXPECT_GT(compared, at / 2) << where << ": too few cycles compared";
        };
        for (const OscRow& row : rows)
            runRow(row);
    }
}

// A SID on its own, clocked from cycle 1.
struct LoneSid {
    SID6581 sid{"SID", nullptr, nullptr};
    uint64_t cycle = 0;
    void run(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            sid.clock(++cycle);
    }
};

// The accumulator's power-on value, seen through OSC3 with FREQ 0: sawtooth shows bits
// 23..16 ($555555: $55), triangle bits 22..15 ($AA), a pulse of width 0 is high, noise
// reads the reset LFSR ($FE), no waveform reads 0. The reset line leaves the phase a
// running voice reached ($0100 x 256 steps on: $565555, sawtooth $56, triangle $AC); a
// power cycle brings back $555555; TEST clears it (both read 0).
TEST(SID6581ReadBack, AccumulatorPowersUpAt555555AndOnlyTestClearsIt)
{
    enum class Before { Nothing, Run, RunThenTest };
    enum class Reset { None, Soft, Hard };
    const struct {
        const char* name;
        Before before;
        Reset reset;
        uint8_t control;
        int32_t osc3;
    } rows[] = {
        {"power-on, sawtooth", Before::Nothing, Reset::None, 0x20, 0x55},
        {"power-on, triangle", Before::Nothing, Reset::None, 0x10, 0xAA},
        {"power-on, pulse width 0", Before::Nothing, Reset::None, 0x40, 0xFF},
        {"power-on, noise", Before::Nothing, Reset::None, 0x80, 0xFE},
        {"power-on, no waveform", Before::Nothing, Reset::None, 0x00, 0x00},
        {"reset line, sawtooth", Before::Nothing, Reset::Soft, 0x20, 0x55},
        {"power cycle, triangle", Before::Nothing, Reset::Hard, 0x10, 0xAA},
        {"run, then the reset line: sawtooth keeps the phase", Before::Run, Reset::Soft, 0x20, 0x56},
        {"run, then the reset line: triangle keeps the phase", Before::Run, Reset::Soft, 0x10, 0xAC},
        {"run, then a power cycle: sawtooth", Before::Run, Reset::Hard, 0x20, 0x55},
        {"run, then a power cycle: triangle", Before::Run, Reset::Hard, 0x10, 0xAA},
        {"run, no reset: sawtooth", Before::Run, Reset::None, 0x20, 0x56},
        {"TEST: sawtooth", Before::RunThenTest, Reset::None, 0x20, 0x00},
        {"TEST: triangle", Before::RunThenTest, Reset::None, 0x10, 0x00},
        {"TEST, then the reset line: sawtooth", Before::RunThenTest, Reset::Soft, 0x20, 0x00},
    };
    for (const auto& row : rows) {
        auto c64 = makeComputer();
        NativeDataBus& bus = *c64->getDataBus();
        uint64_t cycle = 0;
        const auto run = [&](uint32_t n) {
            for (uint32_t i = 0; i < n; ++i)
                c64->clock(++cycle);
        };
        if (row.before != Before::Nothing) {
            bus.write(0xD40F, 0x01);  // FREQ $0100 for 256 steps: $10000 on
            run(256);
            bus.write(0xD40F, 0x00);
            if (row.before == Before::RunThenTest) {
                bus.write(0xD412, OSC::Test);
                run(10);
                bus.write(0xD412, 0x00);
            }
        }
        if (row.reset != Reset::None)
            c64->reset(row.reset == Reset::Hard);
        bus.write(0xD412, row.control);
        run(100);
        EXPECT_EQ(bus.read(0xD41B), row.osc3) << row.name;
    }
}

// Ring modulation on voice 3 (modulator voice 2), FREQ 0 on both: the triangle folds
// where voice 3's bit 23 XOR voice 2's bit 23 inverted is 1. With both accumulators
// cleared by TEST, triangle + RING + GATE reads $FF (folded at 0), plain triangle $00.
// With sawtooth selected the ring bit changes nothing. Accumulators with bit 23 set
// come from FREQ $8000 for 256 steps after TEST ($800000: triangle $00 unfolded, $FF
// folded).
TEST(SID6581ReadBack, RingModulationFoldsOnTheModulatorsInvertedTopBit)
{
    const struct {
        const char* name;
        bool voice3Msb;
        bool voice2Msb;
        uint8_t control;
        uint16_t pw;
        int32_t osc3;
    } rows[] = {
        {"both 0: triangle + ring + gate", false, false, 0x15, 0, 0xFF},
        {"both 0: triangle + ring", false, false, 0x14, 0, 0xFF},
        {"both 0: triangle + gate", false, false, 0x11, 0, 0x00},
        {"both 0: sawtooth + ring", false, false, 0x24, 0, 0x00},
        {"both 0: sawtooth + triangle + ring", false, false, 0x34, 0, 0x00},
        {"both 0: pulse (width 0) + triangle + ring", false, false, 0x54, 0, 0xFF},
        {"modulator's bit 23 set: triangle + ring", false, true, 0x14, 0, 0x00},
        {"own bit 23 set: triangle + ring", true, false, 0x14, 0, 0x00},
        {"own bit 23 set: triangle", true, false, 0x10, 0, 0xFF},
        {"both set: triangle + ring", true, true, 0x14, 0, 0xFF},
    };
    for (const auto& row : rows) {
        LoneSid lone;
        SID6581& sid = lone.sid;
        sid.write(0xD40B, OSC::Test);
        sid.write(0xD412, OSC::Test);
        lone.run(10);
        sid.write(0xD40B, 0x00);
        sid.write(0xD412, 0x00);
        if (row.voice2Msb)
            sid.write(0xD408, 0x80);
        if (row.voice3Msb)
            sid.write(0xD40F, 0x80);
        lone.run(256);
        sid.write(0xD408, 0x00);
        sid.write(0xD40F, 0x00);
        sid.write(0xD410, row.pw & 0xFF);
        sid.write(0xD411, row.pw >> 8);
        sid.write(0xD412, row.control);
        lone.run(10);
        EXPECT_EQ(sid.read(0xD41B), row.osc3) << row.name;
    }
}

// With sawtooth selected, a running voice reads the same with and without the ring bit,
// whatever its modulator does; without sawtooth the ring bit changes the triangle.
TEST(SID6581ReadBack, RingBitLeavesSawtoothCombinationsAlone)
{
    for (const uint8_t wave : {0x20, 0x30, 0x60, 0x70, 0x10, 0x50}) {
        SID6581 plain("SID", nullptr, nullptr), ringed("SID", nullptr, nullptr);
        for (SID6581* sid : {&plain, &ringed}) {
            sid->write(0xD407, 0x35);  // voice 2 FREQ $4735
            sid->write(0xD408, 0x47);
            sid->write(0xD40E, 0x21);  // voice 3 FREQ $1221
            sid->write(0xD40F, 0x12);
            sid->write(0xD410, 0x00);  // PW $800
            sid->write(0xD411, 0x08);
        }
        plain.write(0xD412, wave);
        ringed.write(0xD412, static_cast<uint8_t>(wave | OSC::RingMod));
        int32_t differing = 0;
        for (uint64_t cycle = 1; cycle <= 5000; ++cycle) {
            plain.clock(cycle);
            ringed.clock(cycle);
            differing += plain.read(0xD41B) != ringed.read(0xD41B);
        }
        if (wave & 0x20)
            EXPECT_EQ(differing, 0) << "wave " << std::hex << int{wave};
        else
            EXPECT_GT(differing, 0) << "wave " << std::hex << int{wave};
    }
}

// The 6581's noise + pulse, voice 3 with PW 0 (pulse always high): OSC3 reads 0, with
// TEST or without. Its zeros reach the LFSR's tapped cells as the LFSR is clocked (FREQ
// $FFFF clocks it every 16 steps), after which pure noise with TEST held (no shift)
// reads 0 too, as after noise + sawtooth; held for a few cycles without a clock (FREQ 0,
// TEST just released) it leaves the LFSR as it was: pure noise then reads the all-ones
// LFSR shifted once by the release ($FE). Noise alone at FREQ $FFFF reads the LFSR as
// it ran. The LFSR is all ones first (noise + TEST held for two frames reads $FF).
TEST(SID6581ReadBack, NoiseWithPulseReadsZeroAndWritesItBackAsTheLfsrClocks)
{
    const struct {
        const char* name;
        uint16_t freq;
        uint8_t wave;     // with TEST released, then with TEST
        uint32_t cycles;  // held without TEST
        int32_t during;   // OSC3 while it is held (-1: not compared)
        int32_t after;    // pure noise, TEST held, afterwards (-1: the LFSR as it ran)
    } rows[] = {
        {"noise + pulse, LFSR clocked", 0xFFFF, 0xC0, 200, 0x00, 0x00},
        {"noise + sawtooth, LFSR clocked", 0xFFFF, 0xA0, 200, -1, 0x00},
        {"noise + pulse, FREQ 0: no clock", 0x0000, 0xC0, 12, 0x00, 0xFE},
        {"noise alone", 0xFFFF, 0x80, 200, -1, -1},
    };
    for (const auto& row : rows) {
        LoneSid lone;
        SID6581& sid = lone.sid;
        sid.write(0xD412, 0x88);
        lone.run(120000);
        ASSERT_EQ(sid.read(0xD41B), 0xFF) << row.name << ": fixture, the LFSR all ones";
        sid.write(0xD40E, row.freq & 0xFF);
        sid.write(0xD40F, row.freq >> 8);
        DocVoice doc;  // pure noise: the LFSR as it runs
        doc.lfsr = LfsrMask;
        doc.freq = row.freq;
        doc.setControl(0x88);
        sid.write(0xD412, row.wave);
        doc.setControl(0x80);
        for (uint32_t i = 0; i < row.cycles; ++i) {
            lone.run(1);
            doc.cycle();
            if (row.during >= 0)
                ASSERT_EQ(sid.read(0xD41B), row.during) << row.name << ", cycle " << i;
        }
        sid.write(0xD412, static_cast<uint8_t>(row.wave | OSC::Test));
        lone.run(5);
        if (row.during >= 0)
            EXPECT_EQ(sid.read(0xD41B), row.during) << row.name << ", with TEST";
        sid.write(0xD412, 0x88);
        lone.run(5);
        EXPECT_EQ(sid.read(0xD41B), row.after >= 0 ? row.after : noiseByte(doc.lfsr)) << row.name << ", noise after";
    }
}

// ---- Ring modulation and hard sync -------------------------------------------------------

struct LinkRow {
    const char* name;
    uint16_t freq[3];
    uint8_t control[3];
    uint16_t pw3;
    uint32_t cycles;
    bool voice3Synced;  // the rule restarts voice 3 in the stretch (a check of the fixture)
};

TEST(SID6581ReadBack, RingModulationAndHardSyncThroughOsc3)
{
    // Voice 2 at $1111 first rises in cycle 1921, then every 3840 or 3841 cycles; the
    // sync rows put voice 3 at a different point of its own cycle each time it rises.
    const LinkRow rows[] = {
        {"triangle, ring by voice 2", {0x3001, 0x0C35, 0x0777}, {0x00, 0x00, 0x14}, 0, 12000, false},
        {"triangle, ring by a voice 2 whose top bit flips nearly every cycle",
         {0x3001, 0x9ABC, 0x0123}, {0x00, 0x00, 0x14}, 0, 3000, false},
        {"triangle, ring by a still voice 2 (voice 1 runs)",
         {0x9ABC, 0x0000, 0x0777}, {0x00, 0x00, 0x14}, 0, 12000, false},
        {"triangle without ring ignores voice 2", {0x3001, 0x9ABC, 0x0777}, {0x00, 0x00, 0x10}, 0, 12000, false},
        {"sawtooth, ring bit: no effect", {0x3001, 0x0C35, 0x0777}, {0x00, 0x00, 0x24}, 0, 12000, false},
        {"pulse, ring bit: no effect", {0x3001, 0x0C35, 0x0777}, {0x00, 0x00, 0x44}, 0x600, 12000, false},
        {"sawtooth synced just below its top bit", {0x3001, 0x1111, 0x0876}, {0x00, 0x00, 0x22}, 0, 12000, true},
        {"sawtooth synced in its upper half", {0x3001, 0x1111, 0x0CCB}, {0x00, 0x00, 0x22}, 0, 12000, true},
        {"sawtooth synced just before it wraps", {0x3001, 0x1111, 0x1107}, {0x00, 0x00, 0x22}, 0, 12000, true},
        {"sawtooth synced just after it wrapped", {0x3001, 0x1111, 0x1220}, {0x00, 0x00, 0x22}, 0, 12000, true},
        {"sawtooth synced after two turns", {0x3001, 0x1111, 0x2345}, {0x00, 0x00, 0x22}, 0, 12000, true},
        {"sawtooth synced in its lowest quarter, often", {0x3001, 0x4001, 0x0BCD}, {0x00, 0x00, 0x22}, 0, 20000, true},
        {"sawtooth synced as its own top bit rises", {0x3001, 0x1000, 0x1000}, {0x00, 0x00, 0x22}, 0, 9000, true},
        {"triangle synced at its peak", {0x3001, 0x1111, 0x0876}, {0x00, 0x00, 0x12}, 0, 12000, true},
        {"triangle synced on its way down", {0x3001, 0x1111, 0x0CCB}, {0x00, 0x00, 0x12}, 0, 12000, true},
        {"pulse synced", {0x3001, 0x1111, 0x2345}, {0x00, 0x00, 0x42}, 0x600, 12000, true},
        {"pulse synced while high", {0x3001, 0x1111, 0x0CCB}, {0x00, 0x00, 0x42}, 0x600, 12000, true},
        {"triangle synced and ring-modulated", {0x3001, 0x1111, 0x2345}, {0x00, 0x00, 0x16}, 0, 12000, true},
        {"triangle synced and ring-modulated in its upper half",
         {0x3001, 0x1111, 0x0CCB}, {0x00, 0x00, 0x16}, 0, 12000, true},
        {"triangle synced and ring-modulated, often", {0x3001, 0x4001, 0x0BCD}, {0x00, 0x00, 0x16}, 0, 20000, true},
        // Voice 1 restarts voice 2 halfway up, then always just as its top bit rises.
        {"sawtooth, voice 2 restarted by voice 1 as its top bit rises: no sync",
         {0x2000, 0x1000, 0x0345}, {0x00, 0x02, 0x22}, 0, 9000, false},
        {"sawtooth, voice 2 restarted by voice 1, sometimes as its top bit rises",
         {0x1000, 0x3000, 0x0345}, {0x00, 0x02, 0x22}, 0, 20000, true},
        {"triangle ring-modulated by a voice 2 that voice 1 restarts",
         {0x1000, 0x3000, 0x0345}, {0x00, 0x02, 0x16}, 0, 20000, true},
    };
    const auto runRow = [](const LinkRow& row) {
        SID6581 sid("SID", nullptr, nullptr);
        DocVoice doc[3];
        // TEST first: every accumulator starts from 0.
        for (int32_t v = 0; v < 3; ++v) {
            sid.write(0xD404 + 7 * v, OSC::Test);
            doc[v].setControl(OSC::Test);
        }
        for (int32_t v = 0; v < 3; ++v) {
            sid.write(0xD400 + 7 * v, row.freq[v] & 0xFF);
            sid.write(0xD401 + 7 * v, row.freq[v] >> 8);
            doc[v].freq = row.freq[v];
        }
        sid.write(0xD410, row.pw3 & 0xFF);
        sid.write(0xD411, row.pw3 >> 8);
        doc[2].pw = row.pw3;
        for (int32_t v = 0; v < 3; ++v) {
            sid.write(0xD404 + 7 * v, row.control[v]);
            doc[v].setControl(row.control[v]);
        }
        uint32_t syncs = 0, compared = 0;
        for (uint32_t cycle = 1; cycle <= row.cycles; ++cycle) {
            sid.clock(cycle);
            for (DocVoice& d : doc)
                d.cycle();
            const int32_t expected = doc[2].osc3(doc[1].acc);
            // Voice v restarts voice v+1 when its top bit rose, unless v was restarted
            // itself in this cycle (then its bit 23 never read one).
            bool restarted[3];
            for (int32_t v = 0; v < 3; ++v) {
                const int32_t source = (v + 2) % 3;
                restarted[v] = (row.control[v] & OSC::Sync) && doc[source].rose;
            }
            for (int32_t v = 0; v < 3; ++v) {
                const int32_t source = (v + 2) % 3;
                if (restarted[v] && !restarted[source]) {
                    doc[v].acc = 0;
                    syncs += v == 2;
                }
            }
            if (expected < 0)
                continue;
            ++compared;
            ASSERT_EQ(sid.read(0xD41B), expected) << row.name << ", cycle " << cycle;
        }
        EXPECT_GT(compared, row.cycles / 2) << row.name;
        EXPECT_EQ(syncs > 0, row.voice3Synced) << row.name << ": voice 3 restarted " << syncs << " times";
    };
    for (const LinkRow& row : rows)
        runRow(row);
}

}  // namespace
