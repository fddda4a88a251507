// Sprite Y expansion and the sprite crunch: $D017 written in every cycle of the lines
// of an expanded pair, and the crunch at every MC value of a sprite's 21 lines.
//
// The expected rows come from a small model of the chip's steps (Christian Bauer, "The
// MOS 6567/6569 video controller", section 3.8.1), run cycle by cycle next to the VIC:
//  - the expansion flip-flop is set while the sprite's $D017 bit is clear;
//  - the DMA check (first phases of cycles 55 and 56; 6567R8 56 and 57) turns the DMA
//    on, clears MCBASE and sets the flip-flop; the flip-flop is inverted if the $D017
//    bit is set in the first phase of cycle 56 (6567R8 57), so an expanded sprite shows
//    each row twice. The article puts the inversion in cycle 55, before the check; the
//    VICE programs spritecrunch2-26/-28 (screenshots of the real chip) show it a cycle
//    later: a bit set in cycle 55 still inverts the flip-flop in that line.
//  - in the first phases of cycles 15 and 16 MCBASE advances by 2 and 1 (to MC) if the
//    flip-flop is set; after that MCBASE 63 ends the DMA;
//  - the $D017 bit cleared in cycle 15 while the flip-flop is clear gives
//    MCBASE = (0x2A & (MCBASE & MC)) | (0x15 & (MCBASE | MC)) in cycle 16 (the crunch);
//  - cycle 58: MC takes MCBASE, the display turns on with DMA and a Y match; the three
//    s-accesses then read MC, MC+1, MC+2 (six bits).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VicHarness.h"

namespace {

using zarn::test::VicHarness;

constexpr int32_t ExpandedY = 100;
constexpr int32_t RowData = 0x2000;

struct D017Write {
    int32_t line;
    int32_t cycle;
    int32_t value;  // $D017, the same bit for every sprite
};

// What a line shows: display on, and the offset of the row in the data register (-1
// without DMA).
struct ShownRow {
    bool shown;
    int32_t offset;
    bool operator==(const ShownRow&) const = default;
};

std::string DescribeRows(const std::vector<ShownRow>& rows, int32_t firstLine)
{
    std::string s;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].shown || rows[i].offset >= 0)
            s += std::to_string(firstLine + static_cast<int32_t>(i)) + ":" + (rows[i].shown ? "" : "hidden ") +
                 std::to_string(rows[i].offset) + " ";
    return s;
}

// The chip's steps for one sprite at Y 100, enabled all along, from line 0 to lastLine;
// the row each line from ExpandedY + 1 on shows.
std::vector<ShownRow> ModelRows(bool ntsc, bool expandedAtStart, const std::vector<D017Write>& writes, int32_t lastLine)
{
    const int32_t cycles = ntsc ? 65 : 63;
    const int32_t check = ntsc ? 56 : 55;  // the first DMA check; the second and the toggle follow
    bool bit = expandedAtStart;
    bool flipFlop = true, dma = false, shown = false;
    int32_t mc = 0, mcBase = 0;
    std::vector<ShownRow> rows;
    for (int32_t line = 0; line < lastLine; ++line) {
        bool crunch = false;
        for (int32_t c = 1; c <= cycles; ++c) {
            // First phase.
            if ((c == check || c == check + 1) && !dma && line == ExpandedY) {
                dma = true;
                mcBase = 0;
                flipFlop = true;
            }
            if (c == check + 1 && bit)
                flipFlop = !flipFlop;
            if (c == 15 && flipFlop)
                mcBase = (mcBase + 2) & 63;
            if (c == 16 && flipFlop) {
                mcBase = crunch ? (0x2A & (mcBase & mc)) | (0x15 & (mcBase | mc)) : (mcBase + 1) & 63;
                if (mcBase == 63)
                    dma = shown = false;
            }
            if (c == 58) {
                mc = mcBase;
                if (dma && line == ExpandedY)
                    shown = true;
                if (line >= ExpandedY)
                    rows.push_back({shown, dma ? mc : -1});
                if (dma)
                    mc = (mc + 3) & 63;
            }
            // Second phase: the processor's write.
            for (const D017Write& w : writes)
                if (w.line == line && w.cycle == c) {
                    bit = (w.value & 1) != 0;
                    if (!bit) {
                        crunch = c == 15 && !flipFlop;
                        flipFlop = true;
                    }
                }
        }
    }
    return rows;
}

// The same run on the VIC with all eight sprites at Y 100 (each one's data byte i holds
// i), the rows of sprite n: taken in cycle 13, after the line's s-accesses of every
// sprite and before the X compare reaches the sprites at X 200.
std::vector<std::vector<ShownRow>> VicRows(bool ntsc, bool expandedAtStart, const std::vector<D017Write>& writes,
                                      int32_t lastLine)
{
    VicHarness h(ntsc);
    for (int32_t i = 0; i < 64; ++i)
        h.ram.poke(RowData + i, i);
    for (int32_t n = 0; n < 8; ++n)
        h.ram.poke(0x07F8 + n, RowData / 64);
    h.writeAt(5, 9, 0xD018, 0x14);   // screen (and the pointers) at $0400
    h.writeAt(5, 10, 0xD011, 0x0B);  // no bad lines
    for (int32_t n = 0; n < 8; ++n) {
        h.writeAt(5, 11 + 2 * n, 0xD000 + 2 * n, 200);
        h.writeAt(5, 12 + 2 * n, 0xD001 + 2 * n, ExpandedY);
    }
    h.writeAt(6, 10, 0xD017, expandedAtStart ? 0xFF : 0x00);
    h.writeAt(6, 11, 0xD015, 0xFF);
    std::vector<std::vector<ShownRow>> rows(8);
    for (int32_t line = ExpandedY; line <= lastLine; ++line) {
        for (const bool late : {false, true}) {
            for (const D017Write& w : writes)
                if (w.line == line && (w.cycle >= 13) == late)
                    h.writeAt(w.line, w.cycle, 0xD017, w.value ? 0xFF : 0x00);
            if (late || line == ExpandedY)
                continue;
            h.runTo(line, 13);
            for (int32_t n = 0; n < 8; ++n) {
                const auto& s = h.vic->sprite(n).s;
                rows[n].push_back({s.Visible, s.DMA ? s.SpriteLine[0] : -1});
            }
        }
    }
    return rows;
}

// Sprite 0's rows (each sprite's checked against the rule).
std::vector<ShownRow> ExpectRowsByTheRule(bool ntsc, bool expandedAtStart, const std::vector<D017Write>& writes,
                                     int32_t lastLine)
{
    const std::vector<ShownRow> expected = ModelRows(ntsc, expandedAtStart, writes, lastLine);
    const auto rows = VicRows(ntsc, expandedAtStart, writes, lastLine);
    for (int32_t n = 0; n < 8; ++n)
        EXPECT_EQ(DescribeRows(rows[n], ExpandedY + 1), DescribeRows(expected, ExpandedY + 1)) << "sprite " << n;
    return rows[0];
}

// The lines whose $D017 writes the tables try: the DMA line, then the two lines of the
// pair that shows row 1 and of the pair that shows row 20, whose MCBASE steps to 63
// (expansion flip-flop clear in the first line of a pair, set in the second).
constexpr int32_t D017WriteLines[] = {ExpandedY, ExpandedY + 3, ExpandedY + 4, ExpandedY + 41, ExpandedY + 42};

void ExpansionWrittenInCycles(bool ntsc, int32_t firstCycle, int32_t lastCycle)
{
    for (const bool set : {false, true})
        for (const int32_t line : D017WriteLines)
            for (int32_t c = firstCycle; c <= lastCycle; ++c) {
                SCOPED_TRACE(std::string(ntsc ? "NTSC" : "PAL") + (set ? " set" : " cleared") + " in line " +
                             std::to_string(line) + " cycle " + std::to_string(c));
                ExpectRowsByTheRule(ntsc, !set, {{line, c, set ? 1 : 0}}, ExpandedY + 50);
            }
}

TEST(VIC2SpriteExpansion, DollarD017WrittenInEveryCycleOfAnExpandedPair)
{
    for (const bool ntsc : {false, true})
        ExpansionWrittenInCycles(ntsc, 1, ntsc ? 65 : 63);
}

// The sanitizers' twin: the cycles where the rule turns (the MCBASE steps, the checks,
// the toggle and the display check).
TEST(VIC2SpriteExpansion, DollarD017WrittenAroundTheExpansionSteps)
{
    for (const bool ntsc : {false, true}) {
        ExpansionWrittenInCycles(ntsc, 14, 16);
        ExpansionWrittenInCycles(ntsc, 54, 58);
    }
}

// The crunch in the first line of each row's pair (flip-flop clear), i.e. at MC 3, 6,
// ..., 63 with MCBASE three less: the sprite goes on unexpanded from the mixed MCBASE and
// its DMA ends only where MCBASE meets 63, so a MCBASE that steps past 63 runs on through
// the six-bit wrap for up to 64 more lines.
void CrunchAtEveryRow(bool ntsc, int32_t firstRow, int32_t lastRow)
{
    for (int32_t row = firstRow; row <= lastRow; ++row) {
        SCOPED_TRACE(std::string(ntsc ? "NTSC" : "PAL") + " crunch at row " + std::to_string(row));
        ExpectRowsByTheRule(ntsc, true, {{ExpandedY + 1 + 2 * row, 15, 0}}, ExpandedY + 42 + 66);
    }
}

TEST(VIC2SpriteExpansion, CrunchAtEveryRowOfTheSprite)
{
    for (const bool ntsc : {false, true})
        CrunchAtEveryRow(ntsc, 0, 20);
    // The known long sprite: the crunch at MCBASE 3, MC 6 gives MCBASE 7, then 10, ...,
    // 61, 0 (through the wrap), ... so it runs far past its 21 rows.
    const std::vector<ShownRow> rows = ExpectRowsByTheRule(false, true, {{ExpandedY + 3, 15, 0}}, ExpandedY + 120);
    int32_t lines = 0;
    for (const ShownRow& r : rows)
        lines += r.shown;
    EXPECT_GT(lines, 42);
}

}  // namespace
