// VIC-II cycle timing: raster interrupts, $D012 around the frame start, bad-line BA
// and c-accesses, sprite BA windows, display/idle state and the NTSC switch.
//
// Expected cycles come from the 6569 and 6567R8 cycle charts (Christian Bauer, "The MOS
// 6567/6569 video controller", section 3.6.3) as this chip's tables lay them out.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "VicScene.h"
#include "core/BankSlot.h"
#include "core/MOS6502.h"
#include "core/NativeDataBus.h"
#include "core/TraceCondition.h"

namespace {

using zarn::test::LineEvent;
using zarn::test::SceneSprite;
using zarn::test::VicHarness;
using zarn::test::VicScene;

std::optional<LineEvent> FirstEvent(const std::vector<LineEvent>& events, bool level, int32_t fromLine,
                                    int32_t fromCycle = 1)
{
    for (const LineEvent& e : events)
        if (e.level == level && (e.line > fromLine || (e.line == fromLine && e.cycle >= fromCycle)))
            return e;
    return std::nullopt;
}

// --- Raster interrupt -------------------------------------------------------------

struct RasterCase {
    const char* name;
    bool ntsc;
    int32_t compare;
    int32_t line;   // -1: never
    int32_t cycle;
};

class RasterIrq : public ::testing::TestWithParam<RasterCase> {};

TEST_P(RasterIrq, RaisedAtTheChartsCycle)
{
    const RasterCase& c = GetParam();
    VicHarness h(c.ntsc);
    h.writeAt(5, 10, 0xD011, 0x1B | ((c.compare >> 1) & 0x80));
    h.writeAt(5, 11, 0xD012, c.compare & 0xFF);
    h.writeAt(5, 12, 0xD019, 0x0F);  // the power-on compare 0 matched line 0
    h.writeAt(5, 13, 0xD01A, 0x01);
    ASSERT_TRUE(h.irqEvents.empty());
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame() * 2);
    if (c.line < 0) {
        EXPECT_TRUE(h.irqEvents.empty());
        return;
    }
    ASSERT_FALSE(h.irqEvents.empty());
    EXPECT_TRUE(h.irqEvents[0].level);
    EXPECT_EQ(h.irqEvents[0].line, c.line);
    EXPECT_EQ(h.irqEvents[0].cycle, c.cycle);
    EXPECT_EQ(h.irqEvents[0].half, 0);
    EXPECT_EQ(h.irqSource, uint32_t{VIC2::DeviceId});
    EXPECT_EQ(h.vic->peek(0xD019), 0xF1);
}

// Line 0 begins one cycle late: its compare matches in cycle 2, every other line in cycle 1.
INSTANTIATE_TEST_SUITE_P(Charts, RasterIrq,
                         ::testing::Values(RasterCase{"PalLine0", false, 0, 0, 2},
                                           RasterCase{"PalLine100", false, 100, 100, 1},
                                           RasterCase{"PalLine300", false, 300, 300, 1},
                                           RasterCase{"PalLastLine", false, 311, 311, 1},
                                           RasterCase{"PalNoLine312", false, 312, -1, 0},
                                           RasterCase{"NtscLine0", true, 0, 0, 2},
                                           RasterCase{"NtscLastLine", true, 262, 262, 1},
                                           RasterCase{"NtscNoLine263", true, 263, -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VIC2Timing, RasterRegisterAroundTheFrameStart)
{
    for (bool ntsc : {false, true}) {
        VicHarness h(ntsc);
        const int32_t last = h.linesPerFrame() - 1;
        h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());  // into frame 1
        int32_t seen[3] = {};
        h.cycle([&] { seen[0] = h.currentLine(); });  // cycle 1 of line 0
        h.cycle([&] { seen[1] = h.currentLine(); });  // cycle 2
        h.runTo(100, 1);
        h.cycle([&] { seen[2] = h.currentLine(); });
        EXPECT_EQ(seen[0], last) << "ntsc " << ntsc;
        EXPECT_EQ(seen[1], 0) << "ntsc " << ntsc;
        EXPECT_EQ(seen[2], 100) << "ntsc " << ntsc;
    }
}

TEST(VIC2Timing, CompareWriteOnTheCurrentLineRaisesOnceAndAcknowledgeHolds)
{
    VicHarness h;
    h.writeAt(5, 10, 0xD012, 200);
    h.writeAt(5, 11, 0xD019, 0x0F);
    h.writeAt(5, 12, 0xD01A, 0x01);
    ASSERT_TRUE(h.irqEvents.empty());
    h.writeAt(50, 30, 0xD012, 50);  // the line running now
    ASSERT_EQ(h.irqEvents.size(), 1u);
    EXPECT_TRUE(h.irqEvents[0].level);
    EXPECT_EQ(h.irqEvents[0].cycle, 30);
    h.writeAt(50, 31, 0xD019, 0x0F);  // acknowledge while the line still matches
    ASSERT_EQ(h.irqEvents.size(), 2u);
    EXPECT_FALSE(h.irqEvents[1].level);
    EXPECT_EQ(h.vic->peek(0xD019) & 1, 0);
    h.writeAt(50, 32, 0xD012, 50);  // the same compare again: no new interrupt
    h.runTo(50, 1);
    EXPECT_EQ(h.irqEvents.size(), 2u);
    h.run(1);  // cycle 1 of line 50 in the next frame
    ASSERT_EQ(h.irqEvents.size(), 3u);
    EXPECT_EQ(h.irqEvents[2].line, 50);
    EXPECT_EQ(h.irqEvents[2].cycle, 1);
}

// The line-start compare takes $D012 as it was before the line's last cycle.
struct LateCompareCase {
    const char* name;
    bool ntsc;
    int32_t before;      // compare before the write
    int32_t written;     // compare written on line 100
    int32_t lastCycle;   // write in cycle lastCycle - back
    int32_t back;
    int32_t firstLine;   // first line raising the interrupt (-1: none up to line 103)
};

class LateCompareWrite : public ::testing::TestWithParam<LateCompareCase> {};

TEST_P(LateCompareWrite, CountsForTheNextLineOnlyBeforeTheLastCycle)
{
    const LateCompareCase& c = GetParam();
    VicHarness h(c.ntsc);
    h.writeAt(5, 10, 0xD012, c.before);
    h.writeAt(5, 11, 0xD019, 0x0F);
    h.writeAt(5, 12, 0xD01A, 0x01);
    h.writeAt(100, c.lastCycle - c.back, 0xD012, c.written);
    h.runTo(104, 1);
    if (c.firstLine < 0) {
        EXPECT_TRUE(h.irqEvents.empty());
        return;
    }
    ASSERT_FALSE(h.irqEvents.empty());
    EXPECT_EQ(h.irqEvents[0].line, c.firstLine);
    EXPECT_EQ(h.irqEvents[0].cycle, 1);
}

INSTANTIATE_TEST_SUITE_P(Writes, LateCompareWrite,
                         ::testing::Values(LateCompareCase{"PalCycle62", false, 200, 101, 63, 1, 101},
                                           LateCompareCase{"PalCycle63", false, 200, 101, 63, 0, -1},
                                           LateCompareCase{"PalCycle63KeepsTheOldLine", false, 101, 200, 63, 0, 101},
                                           LateCompareCase{"PalCycle63NextButOne", false, 200, 102, 63, 0, 102},
                                           LateCompareCase{"NtscCycle65", true, 200, 101, 65, 0, -1},
                                           LateCompareCase{"NtscCycle64", true, 200, 101, 65, 1, 101}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VIC2Timing, DisabledRasterInterruptLatchesWithoutTheLine)
{
    VicHarness h;
    h.writeAt(5, 11, 0xD012, 100);
    h.runTo(101, 1);
    EXPECT_TRUE(h.irqEvents.empty());
    EXPECT_EQ(h.vic->peek(0xD019), 0x71);  // latched, IRQ bit 7 clear
    h.writeAt(101, 5, 0xD01A, 0x01);       // enabling a pending cause asserts the line
    ASSERT_EQ(h.irqEvents.size(), 1u);
    EXPECT_EQ(h.vic->peek(0xD019), 0xF1);
}

// --- Bad lines ----------------------------------------------------------------------

TEST(VIC2Timing, BadLineBusRequestStartsThreeCyclesBeforeTheMatrixFetches)
{
    VicHarness h;
    for (int32_t i = 0; i < 1000; ++i)
        h.ram.poke(0x0400 + i, (i * 7) & 0xFF);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());  // frame 1
    h.baEvents.clear();
    h.runTo(51, 56);  // the first bad line ($33 with YSCROLL 3), after its last c-access
    for (int32_t i = 0; i < 40; ++i)
        ASSERT_EQ(h.vic->lineBuffers().BufferVideoMatrix[i], (i * 7) & 0xFF) << i;
    h.runTo(300, 1);
    // 25 bad lines, $33 to $F3, each with BA from cycle 12 to cycle 54.
    ASSERT_EQ(h.baEvents.size(), 50u);
    for (int32_t row = 0; row < 25; ++row) {
        const LineEvent& on = h.baEvents[2 * row];
        const LineEvent& off = h.baEvents[2 * row + 1];
        EXPECT_TRUE(on.level);
        EXPECT_EQ(on.line, 51 + 8 * row);
        EXPECT_EQ(on.cycle, 12);
        EXPECT_EQ(on.half, 0);
        EXPECT_FALSE(off.level);
        EXPECT_EQ(off.line, 51 + 8 * row);
        EXPECT_EQ(off.cycle, 55);
    }
    EXPECT_EQ(h.vic->timing().VCBase, 1000);  // 25 rows of 40, taken over at RC 7
    EXPECT_EQ(h.vic->timing().State, VIC2::StateIdle);
}

TEST(VIC2Timing, MatrixFetchesBeforeTheBusIsFreeSeeOpenBusAndTheProcessorsFetch)
{
    VicHarness h;
    for (int32_t i = 0; i < 1000; ++i)
        h.ram.poke(0x0400 + i, i & 0xFF);
    h.pc = 0x1234;
    h.ram.poke(0x1234, 0xA7);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    h.runTo(64, 1);
    const int32_t vcBase = h.vic->timing().VCBase;
    h.baEvents.clear();
    // Line $40 is a display line of the second text row; YSCROLL 0 written in cycle 20
    // makes it a bad line from cycle 21, after the g-accesses of cycles 16-21 moved
    // VMLI to 6. BA is low from cycle 21; the processor keeps the bus for that cycle
    // and the two after it.
    h.writeAt(64, 20, 0xD011, 0x18);
    h.runTo(64, 56);
    const auto& lines = h.vic->lineBuffers();
    for (int32_t i = 6; i < 9; ++i) {
        EXPECT_EQ(lines.BufferVideoMatrix[i], 255) << i;
        EXPECT_EQ(lines.BufferColorMatrix[i], 7) << i;
    }
    for (int32_t i = 9; i < 40; ++i)
        EXPECT_EQ(lines.BufferVideoMatrix[i], (vcBase + i) & 0xFF) << i;
    ASSERT_FALSE(h.baEvents.empty());
    EXPECT_TRUE(h.baEvents[0].level);
    EXPECT_EQ(h.baEvents[0].line, 64);
    EXPECT_EQ(h.baEvents[0].cycle, 21);
}

// A bad line forced by a $D011 write in an idle line: the chip sees the write from the
// next cycle, resets RC only if that is cycle 14 at the latest, and counts VC only for
// the g-accesses after it (cycles 16-55), which shifts the rows after it.
struct ForcedBadLineCase {
    const char* name;
    int32_t writeCycle;
    int32_t rc;          // RC after the line's cycle 58
    int32_t displayed;   // g-accesses in display state (VC - VCBASE)
    int32_t firstFetch;  // VMLI of the first matrix fetch of the bus (not $FF)
};

class ForcedBadLine : public ::testing::TestWithParam<ForcedBadLineCase> {};

TEST_P(ForcedBadLine, CountsFromTheCycleAfterTheWrite)
{
    const ForcedBadLineCase& c = GetParam();
    VicHarness h;
    for (int32_t i = 0; i < 1000; ++i)
        h.ram.poke(0x0400 + i, 0x80 | (i & 0x3F));
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    // YSCROLL 4: the row ends in line 58 ($3A) and line 59 is idle.
    h.writeAt(57, 40, 0xD011, 0x1C);
    h.runTo(59, 1);
    ASSERT_EQ(h.vic->timing().State, VIC2::StateIdle);
    const int32_t vcBase = h.vic->timing().VCBase;
    h.writeAt(59, c.writeCycle, 0xD011, 0x1B);  // YSCROLL 3 = line 59 & 7
    h.runTo(59, 57);
    EXPECT_EQ(h.vic->timing().VC - vcBase, c.displayed);
    // BA went low in the cycle after the write: the matrix fetches of that cycle and the
    // next two (those from cycle 15 on) read $FF.
    const auto& lines = h.vic->lineBuffers();
    for (int32_t i = 0; i < c.firstFetch; ++i)
        EXPECT_EQ(lines.BufferVideoMatrix[i], 255) << i;
    EXPECT_EQ(lines.BufferVideoMatrix[c.firstFetch], 0x80 | ((vcBase + c.firstFetch) & 0x3F));
    h.runTo(59, 60);
    EXPECT_EQ(h.vic->timing().RC, c.rc);
}

INSTANTIATE_TEST_SUITE_P(Writes, ForcedBadLine,
                         ::testing::Values(ForcedBadLineCase{"Cycle13", 13, 1, 40, 2},
                                           ForcedBadLineCase{"Cycle14", 14, 0, 40, 3},
                                           ForcedBadLineCase{"Cycle15", 15, 0, 39, 3},
                                           ForcedBadLineCase{"Cycle30", 30, 0, 24, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VIC2Timing, NoDisplayEnableOnLine30MeansNoBadLinesThatFrame)
{
    VicHarness h;
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    h.writeAt(10, 5, 0xD011, 0x0B);   // DEN off before line $30
    h.writeAt(100, 5, 0xD011, 0x1B);  // on again after it
    h.baEvents.clear();
    h.runTo(311, 63);
    EXPECT_TRUE(h.baEvents.empty());
    EXPECT_EQ(h.vic->timing().State, VIC2::StateIdle);
    h.runTo(52, 1);  // next frame: DEN was set on line $30 again
    EXPECT_EQ(h.baEvents.size(), 2u);
}

// The bad line condition for a $D011 write in every cycle of the line, PAL and NTSC:
// the chip takes YSCROLL and DEN at the start of each cycle, so a write counts from the
// next cycle; a line from $30 is bad while its low three bits equal YSCROLL, if DEN was
// set in any cycle of line $30 (DEN later in the frame does not matter). BA is low in
// the cycles 12-54 of the condition. Checked over the written line and the eight after.
struct BadLineWrite {
    const char* name;
    int32_t before;
    int32_t after;
    int32_t line;
};

const BadLineWrite BadLineWrites[] = {
    {"DEN set in line $30", 0x08, 0x18, 0x30},
    {"DEN cleared in line $30", 0x18, 0x08, 0x30},
    {"YSCROLL made line $40 bad", 0x19, 0x18, 0x40},
    {"YSCROLL made line $40 not bad", 0x18, 0x19, 0x40},
    {"YSCROLL moved the bad line on by one", 0x18, 0x1F, 0x3F},
    {"DEN cleared in line $40", 0x18, 0x08, 0x40},
};

TEST(VIC2Timing, BadLineConditionTakesADollarD011WriteFromTheNextCycle)
{
    int32_t failures = 0;
    for (const bool ntsc : {false, true}) {
        for (const BadLineWrite& w : BadLineWrites) {
            VicHarness h(ntsc);
            const int32_t cycles = h.cyclesPerLine();
            h.vic->write(0xD011, w.before);
            h.run(int64_t{cycles} * h.linesPerFrame());
            for (int32_t cycle = 1; cycle <= cycles; ++cycle) {
                h.runTo(w.line, 1);
                h.baEvents.clear();
                h.writeAt(w.line, cycle, 0xD011, w.after);
                h.runTo(w.line + 9, 1);
                h.vic->write(0xD011, w.before);  // for the next frame's line $30 on
                std::vector<std::pair<int32_t, int32_t>> want;  // (line, cycle) of each BA change
                bool low = false;
                for (int32_t line = w.line; line <= w.line + 8; ++line) {
                    for (int32_t c = 1; c <= cycles; ++c) {
                        const bool written = line > w.line || c > cycle;
                        const int32_t d011 = written ? w.after : w.before;
                        const bool den30 = (w.before & 0x10) || (w.line == 0x30 && written && (w.after & 0x10));
                        const bool bad = c >= 12 && c <= 54 && (line & 7) == (d011 & 7) && den30;
                        if (bad != low)
                            want.push_back({line, c});
                        low = bad;
                    }
                }
                bool same = want.size() == h.baEvents.size();
                for (size_t i = 0; same && i < want.size(); ++i)
                    same = h.baEvents[i].line == want[i].first && h.baEvents[i].cycle == want[i].second &&
                           h.baEvents[i].half == 0;
                if (!same && failures++ < 10) {
                    std::string got;
                    for (const auto& e : h.baEvents)
                        got += " " + std::to_string(e.line) + "/" + std::to_string(e.cycle) + (e.level ? "+" : "-");
                    ADD_FAILURE() << (ntsc ? "NTSC " : "PAL ") << w.name << " in cycle " << cycle << ": BA" << got;
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(VIC2Timing, RowCounterWrapsAndVideoCounterBaseFollowsAtRowEnd)
{
    VicHarness h;
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    h.runTo(51, 59);
    EXPECT_EQ(h.vic->timing().RC, 1);
    EXPECT_EQ(h.vic->timing().VCBase, 0);
    h.runTo(58, 59);  // RC was 7 in cycle 58: VCBASE takes VC, idle state holds RC
    EXPECT_EQ(h.vic->timing().RC, 7);
    EXPECT_EQ(h.vic->timing().VCBase, 40);
    EXPECT_EQ(h.vic->timing().State, VIC2::StateIdle);
    h.runTo(59, 15);  // the next bad line resets RC in cycle 14 and enters display state
    EXPECT_EQ(h.vic->timing().RC, 0);
    EXPECT_EQ(h.vic->timing().State, VIC2::StateDisplay);
}

// --- Sprite BA windows -------------------------------------------------------------

struct SpriteBaCase {
    bool ntsc;
    int32_t sprite;
    int32_t onCycle;
    int32_t offCycle;
    bool offNextLine;
};

class SpriteBaWindow : public ::testing::TestWithParam<SpriteBaCase> {};

// BA goes high three cycles before the sprite's pointer fetch and stays until its last
// data fetch.
TEST_P(SpriteBaWindow, FollowsTheChart)
{
    const SpriteBaCase& c = GetParam();
    VicHarness h(c.ntsc);
    h.writeAt(5, 10, 0xD011, 0x0B);  // no bad lines
    h.writeAt(5, 11, 0xD001 + 2 * c.sprite, 100);
    h.writeAt(5, 12, 0xD015, 1 << c.sprite);
    h.runTo(110, 1);
    auto on = FirstEvent(h.baEvents, true, 105);
    ASSERT_TRUE(on);
    auto off = FirstEvent(h.baEvents, false, on->line, on->cycle);
    ASSERT_TRUE(off);
    EXPECT_EQ(on->line, 105);
    EXPECT_EQ(on->cycle, c.onCycle);
    EXPECT_EQ(on->half, 0);
    EXPECT_EQ(off->line, c.offNextLine ? 106 : 105);
    EXPECT_EQ(off->cycle, c.offCycle);
}

INSTANTIATE_TEST_SUITE_P(
    Charts, SpriteBaWindow,
    ::testing::Values(SpriteBaCase{false, 0, 55, 60, false}, SpriteBaCase{false, 1, 57, 62, false},
                      SpriteBaCase{false, 2, 59, 1, true}, SpriteBaCase{false, 3, 61, 3, true},
                      SpriteBaCase{false, 4, 63, 5, true}, SpriteBaCase{false, 5, 2, 7, false},
                      SpriteBaCase{false, 6, 4, 9, false}, SpriteBaCase{false, 7, 6, 11, false},
                      SpriteBaCase{true, 0, 56, 61, false}, SpriteBaCase{true, 1, 58, 63, false},
                      SpriteBaCase{true, 2, 60, 65, false}, SpriteBaCase{true, 3, 62, 2, true},
                      SpriteBaCase{true, 4, 64, 4, true}, SpriteBaCase{true, 5, 1, 6, false},
                      SpriteBaCase{true, 6, 3, 8, false}, SpriteBaCase{true, 7, 5, 10, false}),
    [](const auto& info) {
        return std::string(info.param.ntsc ? "Ntsc" : "Pal") + "Sprite" + std::to_string(info.param.sprite);
    });

// Every set of sprites with DMA, both standards: BA is low in exactly the union of the
// enabled sprites' windows (three cycles before the pointer fetch to the last data
// fetch), so neighbouring slots, and slots one apart, share one low stretch and the
// unused slot between them is lost to the processor too.
TEST(VIC2Timing, SpriteBaLowInTheUnionOfTheEnabledSpritesWindows)
{
    for (bool ntsc : {false, true}) {
        // Sprite 0's window opens in cycle 55 (6569) / 56 (6567R8); each further sprite
        // two cycles later, running on into the next line.
        const int32_t firstOn = ntsc ? 56 : 55;
        for (int32_t mask = 0; mask < 256; ++mask) {
            VicHarness h(ntsc);
            const int32_t perLine = h.cyclesPerLine();
            for (int32_t n = 0; n < 8; ++n)
                h.writeAt(2, 11 + n, 0xD001 + 2 * n, 5);
            h.writeAt(2, 20, 0xD015, mask);
            // Cycles from line 8 cycle 40 on (no bad lines up there), against the windows
            // of line 8's checks.
            h.runTo(8, 40);
            std::string seen, expected;
            for (int32_t i = 40; i < perLine + 20; ++i) {
                h.cycle([&] { seen += h.vic->timing().BA ? 'B' : '.'; });
                bool low = false;
                for (int32_t n = 0; n < 8; ++n)
                    low |= (mask >> n & 1) && i >= firstOn + 2 * n && i <= firstOn + 2 * n + 4;
                expected += low ? 'B' : '.';
            }
            EXPECT_EQ(seen, expected) << (ntsc ? "NTSC" : "PAL") << " sprites $" << std::hex << mask;
        }
    }
}

TEST(VIC2Timing, SpriteDmaRunsTwentyOneLinesFromItsY)
{
    VicHarness h;
    h.writeAt(5, 10, 0xD011, 0x0B);
    h.writeAt(5, 11, 0xD001, 50);
    h.writeAt(5, 12, 0xD015, 0x01);
    h.runTo(50, 55);
    EXPECT_FALSE(h.vic->sprite(0).s.DMA);
    h.runTo(50, 56);
    EXPECT_TRUE(h.vic->sprite(0).s.DMA);
    h.runTo(71, 16);
    EXPECT_TRUE(h.vic->sprite(0).s.DMA);
    h.runTo(71, 17);  // MCBASE reached 63 in cycle 16 of the 21st data line
    EXPECT_FALSE(h.vic->sprite(0).s.DMA);
    h.runTo(71, 59);
    EXPECT_FALSE(h.vic->sprite(0).s.Visible);
}

// The DMA check (cycles 55/56) and the display check (cycle 58) compare the sprite's Y
// with the low eight bits of the raster line: a Y below the frame's line count minus
// 256 matches a second time in the lower border. A DMA still running from that match
// (NTSC: 21 lines from line 256 + Y reach past line Y of the next frame) keeps the
// check at Y from starting another.
struct SpriteYCase {
    bool ntsc;
    int32_t y;
    std::vector<int32_t> starts;  // lines of a frame in which DMA and display start
};

class SpriteYCompare : public ::testing::TestWithParam<SpriteYCase> {};

TEST_P(SpriteYCompare, MatchesTheLowEightBitsOfTheRasterLine)
{
    const SpriteYCase& c = GetParam();
    VicHarness h(c.ntsc);
    h.writeAt(5, 10, 0xD011, 0x0B);  // no bad lines
    h.writeAt(5, 11, 0xD001, c.y);
    h.writeAt(5, 12, 0xD015, 0x01);
    h.runTo(0, 1);  // a whole frame from its first line
    std::vector<int32_t> starts;
    std::vector<int32_t> shown;
    bool dma = h.vic->sprite(0).s.DMA;
    bool visible = h.vic->sprite(0).s.Visible;
    for (int32_t line = 0; line < h.linesPerFrame(); ++line) {
        h.runTo(line, 59);
        if (h.vic->sprite(0).s.DMA && !dma)
            starts.push_back(line);
        if (h.vic->sprite(0).s.Visible && !visible)
            shown.push_back(line);  // the display came on in this line's cycle 58
        dma = h.vic->sprite(0).s.DMA;
        visible = h.vic->sprite(0).s.Visible;
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(shown, c.starts);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SpriteYCompare,
    ::testing::Values(SpriteYCase{false, 0, {0, 256}}, SpriteYCase{false, 30, {30, 286}},
                      SpriteYCase{false, 55, {55, 311}}, SpriteYCase{false, 56, {56}},
                      SpriteYCase{false, 200, {200}}, SpriteYCase{false, 255, {255}},
                      SpriteYCase{true, 0, {256}}, SpriteYCase{true, 6, {262}}, SpriteYCase{true, 7, {7}},
                      SpriteYCase{true, 30, {30}}, SpriteYCase{true, 255, {255}}),
    [](const auto& info) {
        return std::string(info.param.ntsc ? "Ntsc" : "Pal") + "Y" + std::to_string(info.param.y);
    });

// --- Writes between the sprite DMA start and the display check ---------------------

struct DmaStartCase {
    const char* name;
    bool ntsc;
    int32_t enable;  // $D015 before the write
    int32_t cycle;   // cycle of line 100 (sprite 0's Y) in which the processor writes
    int32_t address;
    int32_t value;
    bool shownInLine101;
    bool shownInLine102;
    int32_t mcInLine102;  // after the line's three data fetches
};

class SpriteDmaStart : public ::testing::TestWithParam<DmaStartCase> {};

// The DMA fetches whether the display came on or not, so a sprite that lost its display
// still ends after 21 lines; the display needs the enable bit still set in cycle 58.
TEST_P(SpriteDmaStart, WriteAroundTheChecks)
{
    const DmaStartCase& c = GetParam();
    VicHarness h(c.ntsc);
    h.writeAt(5, 10, 0xD011, 0x0B);  // no bad lines
    h.writeAt(5, 11, 0xD001, 100);
    h.writeAt(5, 12, 0xD015, c.enable);
    if (c.address)
        h.writeAt(100, c.cycle, c.address, c.value);
    h.runTo(101, 1);
    EXPECT_EQ(h.vic->sprite(0).s.Visible, c.shownInLine101);
    h.runTo(102, 1);
    EXPECT_EQ(h.vic->sprite(0).s.Visible, c.shownInLine102);
    EXPECT_EQ(h.vic->sprite(0).s.MC, c.mcInLine102);
    h.runTo(125, 1);
    EXPECT_FALSE(h.vic->sprite(0).s.DMA);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SpriteDmaStart,
    ::testing::Values(DmaStartCase{"PalNoWrite", false, 1, 0, 0, 0, true, true, 6},
                      DmaStartCase{"PalDisabledInCycle55", false, 1, 55, 0xD015, 0, false, false, 6},
                      DmaStartCase{"PalYMovedAwayInCycle57", false, 1, 57, 0xD001, 99, false, false, 6},
                      DmaStartCase{"PalYMovedToTheNextLineInCycle57", false, 1, 57, 0xD001, 101, false, true, 6},
                      DmaStartCase{"NtscEnabledInCycle56", true, 0, 56, 0xD015, 1, true, true, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// A write in every cycle of the sprite's Y line: the DMA check reads $D015 and the Y
// register in the first phases of cycles 55 and 56 (6567R8: 56 and 57), so a write in
// the processor's phase of the cycle before the last check still counts. Enabling the
// sprite or moving its Y onto the line starts the DMA up to that cycle; moving Y away
// stops the start only while no check has matched yet.
TEST(VIC2Timing, SpriteDmaStartAgainstAWriteInEveryCycleOfTheLine)
{
    enum Write { Enable, YOnto, YAway };
    for (const bool ntsc : {false, true}) {
        const int32_t firstCheck = ntsc ? 56 : 55;
        for (const Write write : {Enable, YOnto, YAway}) {
            const int32_t cycles = ntsc ? 65 : 63;
            for (int32_t c = 1; c <= cycles; ++c) {
                SCOPED_TRACE(std::string(ntsc ? "NTSC" : "PAL") + " write " + std::to_string(write) + " in cycle " +
                             std::to_string(c));
                VicHarness h(ntsc);
                h.writeAt(5, 10, 0xD011, 0x0B);  // no bad lines
                h.writeAt(5, 11, 0xD001, write == YOnto ? 50 : 100);
                h.writeAt(5, 12, 0xD015, write == Enable ? 0x00 : 0x01);
                if (write == Enable)
                    h.writeAt(100, c, 0xD015, 0x01);
                else
                    h.writeAt(100, c, 0xD001, write == YOnto ? 100 : 99);
                h.runTo(101, 1);
                const bool expected = write == YAway ? c >= firstCheck : c <= firstCheck;
                EXPECT_EQ(h.vic->sprite(0).s.DMA, expected);
                // The display needs the Y match and the enable bit again in cycle 58.
                const bool y100InCycle58 = write != YAway || c >= 58;
                EXPECT_EQ(h.vic->sprite(0).s.Visible, expected && y100InCycle58);
            }
        }
    }
}

// A $D015 write near a sprite's fetches (for sprites 3-7 in cycles 1-11 of the line
// after the DMA check) acts through the line's checks, not the fetch slots: the DMA
// starts in the checks of cycles 55/56 (6567R8: 56/57) when the sprite is enabled and
// its Y matches; the display comes on in cycle 58 with the DMA running, Y matching and
// the sprite still enabled; the DMA stops only in cycle 16 of the line in which MCBASE
// reaches 63, so clearing $D015 while it runs changes neither BA nor the drawn rows.
struct SpriteDmaRun {
    std::vector<std::tuple<int32_t, int32_t, int32_t, bool>> ba;
    std::vector<uint8_t> rows;  // the sprite's lines 100-123 of the frame
};

// Sprite n at Y 100 (lines 101-121), X 100, random data (its first byte `firstByte`
// when that is >= 0); $D015 written in (line, cycle) when line >= 0.
SpriteDmaRun RunSpriteDma(bool ntsc, int32_t n, bool enabled, int32_t line, int32_t cycle, int32_t value,
                          int32_t firstByte = -1)
{
    VicScene scene;
    SceneSprite s{n, 100, 100, 1, false, false, false, false, {}};
    for (int32_t i = 0; i < 63; ++i)
        s.data[i] = static_cast<uint8_t>(i * 73 + 41);
    if (firstByte >= 0)
        s.data[0] = static_cast<uint8_t>(firstByte);
    scene.sprites = {s};
    VicHarness h(ntsc);
    scene.load(h);
    if (!enabled)
        h.vic->write(0xD015, 0);
    if (line >= 0)
        h.writeAt(line, cycle, 0xD015, value);
    h.runTo(124, 1);
    SpriteDmaRun run;
    for (const LineEvent& e : h.baEvents)
        run.ba.emplace_back(e.line, e.cycle, e.half, e.level);
    const uint8_t* frame = h.vic->getCurrentFrame();
    run.rows.assign(frame + 100 * VIC2::FrameStride, frame + 124 * VIC2::FrameStride);
    return run;
}

TEST(VIC2Timing, SpriteEnableWrittenInEveryCycleAroundTheDma)
{
    int32_t failures = 0;
    for (const bool ntsc : {false, true}) {
        const int32_t cycles = ntsc ? 65 : 63;
        const int32_t firstCheck = ntsc ? 56 : 55;
        for (int32_t n = 0; n < 8; ++n) {
            const SpriteDmaRun shown = RunSpriteDma(ntsc, n, true, -1, 0, 0);
            const SpriteDmaRun none = RunSpriteDma(ntsc, n, false, -1, 0, 0);
            // A late start pulls sprite 0's BA too late for its first s-access: the
            // processor's $FF in place of the first byte.
            const SpriteDmaRun lateRows = n == 0 ? RunSpriteDma(ntsc, n, true, -1, 0, 0, 0xFF) : shown;
            ASSERT_NE(shown.ba, none.ba);
            ASSERT_NE(shown.rows, none.rows);
            // Enabled between the two checks, the DMA starts in the second: sprite 0's BA,
            // low from the first check's cycle when the sprite was enabled before, falls
            // a cycle later.
            auto lateStart = shown.ba;
            for (auto& [line, cycle, half, low] : lateStart)
                if (line == 100 && cycle == firstCheck && low)
                    ++cycle;
            const auto check = [&](const char* what, int32_t line, int32_t c, const SpriteDmaRun& run,
                                   const decltype(shown.ba)& expectedBa, bool display) {
                const bool ba = run.ba == expectedBa;
                const bool late = &expectedBa == &lateStart;
                const bool rows = run.rows == (display ? (late ? lateRows : shown).rows : none.rows);
                if ((!ba || !rows) && failures++ < 10)
                    ADD_FAILURE() << (ntsc ? "NTSC" : "PAL") << " sprite " << n << " " << what << " in line " << line
                                  << " cycle " << c << ":" << (ba ? "" : " BA differs") << (rows ? "" : " rows differ");
            };
            for (int32_t c = 1; c <= cycles; ++c) {
                // The Y line: an enable counts up to the cycle before the last check; a
                // disable after the first check leaves the DMA running, and after cycle
                // 58's check the display too.
                check("enabled", 100, c, RunSpriteDma(ntsc, n, false, 100, c, 1 << n),
                      c < firstCheck ? shown.ba : c == firstCheck ? lateStart : none.ba, c <= firstCheck);
                check("disabled", 100, c, RunSpriteDma(ntsc, n, true, 100, c, 0), c >= firstCheck ? shown.ba : none.ba,
                      c >= 58);
                // While the DMA runs (between the pointer and data fetches too) and in
                // its last line: nothing changes.
                for (const int32_t line : {105, 121})
                    check("disabled", line, c, RunSpriteDma(ntsc, n, true, line, c, 0), shown.ba, true);
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// Sprite n's s-accesses in the second half of a cycle need BA low for three cycles
// before them, as the c-accesses do. Sprite 0's BA falls in the cycle of the DMA check
// that starts its DMA, three cycles before its pointer fetch (6569: cycle 55, pointer in
// 58; 6567R8: 56 and 59). A DMA started only by the second check (6569: 56, 6567R8: 57)
// pulls BA too late for the first s-access of the first line (the second half of the
// pointer's cycle): the processor still drives the bus and the VIC reads $FF; MC counts
// on, the line's other two bytes and the next line are the sprite's own. The other
// sprites' BA falls after both checks. The DMA switched on by the enable bit or by Y,
// written in each cycle around the checks (a write in the cycle before a check counts
// there); every sprite, PAL and NTSC.
TEST(VIC2Timing, FirstSpriteFetchWhileTheProcessorHasTheBusReadsFF)
{
    enum Write { Enable, YOnto };
    constexpr int32_t Data = 0x3000;  // pointer $C0
    const auto byteAt = [](int32_t i) { return static_cast<uint8_t>(5 * i + 1); };  // never $FF
    for (const bool ntsc : {false, true}) {
        const int32_t firstCheck = ntsc ? 56 : 55;
        for (const Write write : {Enable, YOnto})
            for (int32_t n = 0; n < 8; ++n)
                for (int32_t c = firstCheck - 2; c <= firstCheck + 2; ++c) {
                    SCOPED_TRACE(std::string(ntsc ? "NTSC" : "PAL") + (write == Enable ? " enable" : " Y") +
                                 " written in cycle " + std::to_string(c) + ", sprite " + std::to_string(n));
                    VicHarness h(ntsc);
                    for (int32_t i = 0; i < 63; ++i)
                        h.ram.poke(Data + i, byteAt(i));
                    h.ram.poke(0x07F8 + n, Data / 64);
                    h.writeAt(5, 10, 0xD011, 0x0B);  // no bad lines
                    h.writeAt(5, 11, 0xD001 + 2 * n, write == YOnto ? 50 : 100);
                    h.writeAt(5, 12, 0xD015, write == Enable ? 0x00 : 1 << n);
                    if (write == Enable)
                        h.writeAt(100, c, 0xD015, 1 << n);
                    else
                        h.writeAt(100, c, 0xD001 + 2 * n, 100);
                    h.runTo(101, 12);  // every sprite's first line fetched
                    const Sprite::State& s = h.vic->sprite(n).s;
                    if (c > firstCheck) {
                        EXPECT_FALSE(s.DMA);
                        continue;
                    }
                    ASSERT_TRUE(s.DMA);
                    const uint8_t first = n == 0 && c == firstCheck ? 0xFF : byteAt(0);
                    EXPECT_EQ(s.SpriteLine[0], first);
                    EXPECT_EQ(s.SpriteLine[1], byteAt(1));
                    EXPECT_EQ(s.SpriteLine[2], byteAt(2));
                    h.runTo(102, 12);
                    for (int32_t k = 0; k < 3; ++k)
                        EXPECT_EQ(s.SpriteLine[k], byteAt(3 + k)) << "second line, byte " << k;
                }
    }
}

// A sprite slot without DMA (sprite 0 at Y 100 but disabled: its slot in line 100 is
// armed) loads the data bus of the processor's half of its cycles: the byte the
// processor read or wrote there. Sprite 0's first s-access is the second half of cycle
// 58 (6569), its third that of cycle 59; the second is the VIC's idle access ($3FFF).
// A real 6502 runs one instruction so that its cycle k falls in cycle 58; the bytes
// each cycle puts on the bus are those of 64doc's cycle tables: opcode and operand
// fetches, the dummy read of an indexed access in the unindexed page (of a VIC
// register, $D000, in STA $D000,Y), I/O register reads ($D012: the raster line),
// writes, and the two writes of a read-modify-write; a jammed processor reads $FFFF.
TEST(VIC2Timing, SpriteSlotWithoutDmaTakesTheProcessorsBusByte)
{
    constexpr int32_t Code = 0x2000;
    const struct {
        const char* name;
        std::vector<uint8_t> code;
        int32_t k;  // the instruction's cycle in cycle 58
        uint8_t first, third;
    } rows[] = {
        {"opcode, then operand: LDA #$5B", {0xA9, 0x5B}, 1, 0xA9, 0x5B},
        {"operand, then the next opcode: LDA #$5B; NOP", {0xA9, 0x5B, 0xEA}, 2, 0x5B, 0xEA},
        {"zero page read: LDA $F0", {0xA5, 0xF0}, 3, 0x3C, 0xEA},
        {"dummy read of a VIC register, then the write: STA $D000,Y", {0x99, 0x00, 0xD0}, 4, 0x37, 0xC4},
        {"I/O read: LDA $D012", {0xAD, 0x12, 0xD0}, 4, 100, 0xEA},
        {"write: STA $1234", {0x8D, 0x34, 0x12}, 4, 0xC4, 0xEA},
        {"dummy read on a page crossing, then the read: LDA $10FF,X", {0xBD, 0xFF, 0x10}, 4, 0x99, 0x77},
        {"read-modify-write: the old value, then the new: INC $1000", {0xEE, 0x00, 0x10}, 5, 0x99, 0x9A},
        {"push: PHA, then the next opcode", {0x48}, 3, 0xC4, 0xEA},
        {"jammed: KIL, then its reads of $FFFF", {0x02}, 1, 0x02, 0x4D},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VicHarness h;
        NativeDataBus bus(&h.trace);
        BankSlot ramSlot(&h.ram, &h.ram), vicSlot(h.vic.get(), h.vic.get());
        bus.map(0x0000, 0xFFFF, &ramSlot);
        bus.map(0xD000, 0xD3FF, &vicSlot);
        MOS6502 cpu(nullptr, bus, nullptr);
        h.vic->setProcessor(&cpu);
        h.ram.poke(0xFFFC, Code & 0xFF);
        h.ram.poke(0xFFFD, Code >> 8);
        cpu.init();
        for (size_t i = 0; i < 8; ++i)
            h.ram.poke(Code + static_cast<int32_t>(i), i < row.code.size() ? row.code[i] : 0xEA);
        h.ram.poke(0xF0, 0x3C);
        h.ram.poke(0x1000, 0x99);
        h.ram.poke(0x1100, 0x77);
        h.ram.poke(0x3FFF, 0xE1);
        h.ram.poke(0xFFFF, 0x4D);
        cpu.RegA = 0xC4;
        cpu.RegX = 1;
        cpu.RegY = 0;
        cpu.RegS = 0xFF;
        h.writeAt(5, 10, 0xD011, 0x0B);  // no bad lines
        h.writeAt(5, 11, 0xD000, 0x37);
        h.writeAt(5, 12, 0xD001, 100);
        h.runTo(100, 58 - row.k + 1);
        uint64_t cycle = 0;
        for (int32_t i = 0; i < row.k + 1; ++i)
            h.cycle([&] { cpu.clock(++cycle); });
        const Sprite::State& s = h.vic->sprite(0).s;
        ASSERT_FALSE(s.DMA);
        EXPECT_EQ(s.SpriteLine[0], row.first);
        EXPECT_EQ(s.SpriteLine[1], 0xE1);
        EXPECT_EQ(s.SpriteLine[2], row.third);
    }
}

// $D017 cleared in every cycle of a line in which the Y-expansion flip-flop is clear
// (the second line of an expanded sprite's pair): before cycle 15 it sets the
// flip-flop in time for MCBASE to take MC in cycle 16; in cycle 15 MCBASE takes the
// mixture of both (the crunch); later, MCBASE stays for this line.
TEST(VIC2Timing, YExpansionClearedInEveryCycleOfALine)
{
    for (const bool ntsc : {false, true}) {
        const int32_t cycles = ntsc ? 65 : 63;
        for (int32_t c = 1; c <= cycles; ++c) {
            SCOPED_TRACE(std::string(ntsc ? "NTSC" : "PAL") + " cycle " + std::to_string(c));
            VicHarness h(ntsc);
            h.writeAt(5, 10, 0xD011, 0x0B);  // no bad lines
            h.writeAt(5, 11, 0xD001, 100);
            h.writeAt(5, 12, 0xD017, 0x01);
            h.writeAt(5, 13, 0xD015, 0x01);
            // DMA from line 100; MCBASE 0 in line 101, 3 in line 102; MC 6 in line 103.
            h.writeAt(103, c, 0xD017, 0x00);
            h.runTo(104, 1);
            const int32_t mcBase = c < 15 ? 6 : c == 15 ? ((6 & 3 & 0x2A) | ((6 | 3) & 0x15)) : 3;
            EXPECT_EQ(h.vic->sprite(0).s.MCBase, mcBase);
        }
    }
}

TEST(VIC2Timing, SwitchingToNtscBelowItsLastLineEndsTheFrameAtTheLineEnd)
{
    VicHarness h;
    h.runTo(300, 30);
    h.vic->setNTSC(true);
    EXPECT_EQ(h.vic->timing().Rasterline, 263);
    EXPECT_EQ(h.vic->timing().RasterCycle, 58);
    EXPECT_EQ(h.vic->timing().FrameCount, 0u);
    h.run(65 - 29);  // to the end of the 130 half-cycle line
    EXPECT_TRUE(h.vic->timing().FrameDone);
    h.run(2);
    EXPECT_EQ(h.vic->timing().Rasterline, 0);
    // The picture is handed over once the lines shown below it are drawn.
    EXPECT_EQ(h.vic->timing().FrameCount, 0u);
    h.run(65 * VIC2::NtscWrappedLines);
    EXPECT_EQ(h.vic->timing().FrameCount, 1u);
}

// Breakpoint conditions on the raster line (VIC.RL) and the interrupt causes (VIC.IRQ)
// are fed while a condition exists.
TEST(VIC2Timing, FeedsRasterLineAndInterruptConditions)
{
    const struct {
        int32_t variable;
        int64_t value;
        int32_t line;
        int32_t cycle;
    } cases[] = {{TraceVarVicRL, 100, 100, 1}, {TraceVarVicRL, 0, 0, 2}, {TraceVarVicIRQ, 1, 120, 1}};
    for (const auto& c : cases) {
        VicHarness h;
        h.writeAt(5, 10, 0xD012, 120);
        h.writeAt(5, 11, 0xD019, 0x0F);
        h.writeAt(5, 12, 0xD01A, 0x01);
        TraceCondition condition;
        condition.variable = c.variable;
        condition.op = TraceOpEqual;
        condition.value = c.value;
        ASSERT_TRUE(h.trace.AddCondition(1, 1, {condition}, TraceActionBreak, "", false, true, false));
        h.runTo(c.line, c.cycle);
        EXPECT_FALSE(h.trace.IsPaused()) << c.variable << " " << c.value;
        h.run(1);
        EXPECT_TRUE(h.trace.IsPaused()) << c.variable << " " << c.value;
    }
}

}  // namespace
