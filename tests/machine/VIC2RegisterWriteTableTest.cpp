// Colour, mode and memory-pointer writes in every cycle of a display line, checked pixel
// by pixel against a picture drawn from the scene alone (VicScene's reference for the
// display state, the idle byte's decoding for the idle state), on PAL (6569) and NTSC
// (6567R8).
//
// Where a write shows is taken from the chips' cycle tables, not from the emulation:
// the X counter starts a line at $194 on the 6569 and at $19C on the 6567R8, counts 8 X
// a cycle and wraps to 0 after $1F7 (6569) / $1FF (6567R8). The pixel shown lags the
// counter by 8: cell 0, fetched in the first half of cycle 16, shows from X 24 in the
// second half of cycle 17. The processor writes in the second half of its cycle; from
// there
//   - a colour register ($D020-$D024) shows the new colour from the second pixel;
//   - a display mode bit (ECM, BMM, MCM) gives the new mode from the fifth pixel; the
//     four pixels after it mix both modes and are not checked;
//   - $D018 reaches the g-access of the next cycle: cell j (g-access in cycle 16 + j)
//     shows at X 24 + 8 j, so the cells fetched from cycle c + 1 on show the new base.
// Everything before that point is the old value's picture, everything after it the
// new one's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "VicScene.h"

namespace {
namespace table {  // its own names beside the other tests of the unity build

using zarn::test::VicHarness;
using zarn::test::VicScene;

constexpr int32_t FirstLine = 60;  // the first line written in each frame
constexpr int32_t LinesPerFrame = 40;
constexpr uint8_t IdleByte = 0xB4;  // at $3FFF and at $39FF (the idle fetch with ECM)

// The X counter at the start of `cycle` (1-based), from the cycle tables.
int32_t CounterX(bool ntsc, int32_t cycle)
{
    const int32_t count = ntsc ? 0x200 : 0x1F8;
    return ((ntsc ? 0x19C : 0x194) + 8 * (cycle - 1)) % count;
}

// The X of pixel `pixel` (0-7) shown in `cycle`.
int32_t ShownX(bool ntsc, int32_t cycle, int32_t pixel)
{
    const int32_t count = ntsc ? 0x200 : 0x1F8;
    return (CounterX(ntsc, cycle) + pixel - 8 + count) % count;
}

TEST(VIC2RegisterWriteTable, CycleTablesPlaceTheDisplayWindow)
{
    // The anchors the tables give on both standards: the display window's first pixel
    // in the second half of cycle 17, its last (X 343) in the first half of cycle 57,
    // the right compare X 344 with the second half of cycle 57.
    for (const bool ntsc : {false, true}) {
        EXPECT_EQ(ShownX(ntsc, 17, 4), 24) << ntsc;
        EXPECT_EQ(ShownX(ntsc, 57, 3), 343) << ntsc;
        EXPECT_EQ(ShownX(ntsc, 57, 4), 344) << ntsc;
        EXPECT_EQ(ShownX(ntsc, 1, 0), ntsc ? 404 : 396) << ntsc;
    }
    EXPECT_EQ(CounterX(false, 63), 0x18C);
    EXPECT_EQ(CounterX(true, 65), 0x19C);  // the 6567R8's last cycle repeats its first X
}

// The frame column that shows X (a PAL row starts at X 401, an NTSC row at X 404); an
// NTSC row draws X 404-411 twice and X 0-4 over X 507-511, so only the last pixel drawn
// into a column is checked.
size_t Column(bool ntsc, int32_t x)
{
    const int32_t firstX = ntsc ? 404 : 401;
    return static_cast<size_t>(x >= firstX ? x - firstX : x + 103);
}

// For each frame column, the last pixel of the line drawn there.
std::vector<int32_t> LastPixels(bool ntsc, int32_t cycles)
{
    std::vector<int32_t> last(VIC2::FrameStride, -1);
    for (int32_t n = 0; n < 8 * cycles; ++n)
        last[Column(ntsc, ShownX(ntsc, n / 8 + 1, n % 8))] = n;
    return last;
}

// The idle state's picture: the idle byte on every cell with the video matrix read as 0.
uint8_t IdlePixel(const VicScene& s, int32_t x, int32_t line)
{
    if (line < 51 || line > 250 || x < 24 || x > 343)
        return static_cast<uint8_t>(s.border);
    const int32_t bit = (x - 24) % 8;
    switch (s.mode()) {
    case 0:
    case 2:
    case 4:  // a colour nybble of 0 keeps multicolour text cells hires
        return ((IdleByte << bit) & 0x80) ? 0 : static_cast<uint8_t>(s.background[0]);
    case 5:
        return ((IdleByte >> (6 - (bit & 6))) & 3) ? 0 : static_cast<uint8_t>(s.background[0]);
    default:  // hires bitmap: both colours from the zero matrix byte; invalid modes black
        return 0;
    }
}

uint8_t Reference(const VicScene& s, bool idle, int32_t x, int32_t line)
{
    return idle ? IdlePixel(s, x, line) : s.expected(x, line);
}

enum class Rule { Colour, Mode, Fetch };

struct Write {
    std::string name;
    VicScene before;  // the scene with the old value ...
    VicScene after;   // ... and with the new one (the same memory unless the fetch moves)
    int32_t address;
    int32_t a;
    int32_t b;
    Rule rule;
};

// Memory for both scenes: text, ECM and bitmap fetches read the same bytes (characters
// at the bitmap's $2000, each cell's code its own number, the bitmap repeating every
// 512 bytes), so a mode switch changes the decoding only; colour RAM mixes hires and
// multicolour text cells.
VicScene BaseScene()
{
    VicScene s;
    s.fillRandom(0x7AB1E);
    s.d018 = 0x18;
    for (int32_t i = 0; i < 1000; ++i)
        s.screen[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    for (size_t i = 512; i < s.bitmap.size(); ++i)
        s.bitmap[i] = s.bitmap[i % 512];
    std::copy(s.bitmap.begin(), s.bitmap.begin() + 2048, s.chars.begin());
    return s;
}

// A second character set at $3000 for the $D018 rows.
std::vector<uint8_t> OtherChars()
{
    VicScene s;
    s.fillRandom(0x3000);
    return s.chars;
}

VicScene WithMode(VicScene s, int32_t d011, int32_t d016)
{
    s.d011 = d011;
    s.d016 = d016;
    return s;
}

// The scene's memory and registers with the old value, the second character set and
// the idle byte.
void Load(const VicScene& scene, VicHarness& h)
{
    scene.load(h);
    const std::vector<uint8_t> other = OtherChars();
    for (int32_t i = 0; i < 2048; ++i)
        h.ram.poke(0x3000 + i, other[static_cast<size_t>(i)]);
    h.ram.poke(0x3FFF, IdleByte);
    h.ram.poke(0x39FF, IdleByte);
}

// Whether pixel X of a line written in `cycle` shows the new value (1), the old (0) or
// is one of the mixing pixels (-1). `n` counts the line's pixels from cycle 1.
int32_t Side(const Write& w, bool ntsc, int32_t cycle, int32_t n, int32_t x)
{
    const int32_t half = 8 * (cycle - 1) + 4;  // the first pixel of the write's half-cycle
    switch (w.rule) {
    case Rule::Colour:
        return n >= half + 1 ? 1 : 0;
    case Rule::Mode:
        return n < half + 4 ? 0 : n < half + 8 ? -1 : 1;
    case Rule::Fetch: {
        (void)ntsc;
        const int32_t firstNewCell = std::max(0, cycle + 1 - 16);
        return x >= 24 && x <= 343 && x >= 24 + 8 * firstNewCell && n >= half ? 1 : 0;
    }
    }
    return 0;
}

// Writes the register in every cycle of a line (one line a cycle, the value alternating
// between a and b) and checks each line pixel by pixel; returns the failing lines.
int32_t CheckEveryCycle(const Write& w, bool ntsc, bool idle)
{
    VicHarness h(ntsc);
    Load(w.before, h);
    h.vic->write(w.address, w.a);
    const int32_t cycles = h.cyclesPerLine();
    h.run(int64_t{cycles} * h.linesPerFrame());
    const std::vector<int32_t> last = LastPixels(ntsc, cycles);
    int32_t failures = 0;
    const auto check = [&](const uint8_t* frame, int32_t k, int32_t cycle) {
        const int32_t line = FirstLine + k;
        const VicScene& from = k % 2 ? w.after : w.before;
        const VicScene& to = k % 2 ? w.before : w.after;
        for (int32_t n = 0; n < 8 * cycles; ++n) {
            const int32_t x = ShownX(ntsc, n / 8 + 1, n % 8);
            const size_t column = Column(ntsc, x);
            const int32_t side = Side(w, ntsc, cycle, n, x);
            if (last[column] != n || side < 0)
                continue;
            const uint8_t want = Reference(side ? to : from, idle, x, line);
            const uint8_t got = frame[static_cast<size_t>(line) * VIC2::FrameStride + column];
            if (got != want) {
                if (failures++ < 12)
                    ADD_FAILURE() << w.name << (ntsc ? " NTSC" : " PAL") << (idle ? " idle" : " display")
                                  << ": written in cycle " << cycle << " (counter X " << CounterX(ntsc, cycle)
                                  << "), X " << x << " is " << int{got} << ", expected " << int{want}
                                  << (side ? " (new)" : " (old)");
                return;
            }
        }
    };
    h.writeInEveryCycle(FirstLine, LinesPerFrame, w.address, w.a, w.b,
                        idle ? (w.address == 0xD011 ? w.a : w.before.d011) : -1, check);
    return failures;
}

int32_t CheckAll(const std::vector<Write>& writes)
{
    int32_t failures = 0;
    for (const Write& w : writes)
        for (const bool ntsc : {false, true})
            for (const bool idle : {false, true})
                failures += CheckEveryCycle(w, ntsc, idle);
    return failures;
}

// The modes of the rows: text, multicolour text, bitmap, multicolour bitmap, ECM.
struct Mode {
    const char* name;
    int32_t d011;
    int32_t d016;
};
constexpr Mode Modes[] = {{"text", 0x1B, 0xC8},
                          {"multicolour text", 0x1B, 0xD8},
                          {"bitmap", 0x3B, 0xC8},
                          {"multicolour bitmap", 0x3B, 0xD8},
                          {"ECM", 0x5B, 0xC8}};

TEST(VIC2RegisterWriteTable, ColourRegistersInEveryModeAndCycle)
{
    const VicScene base = BaseScene();
    std::vector<Write> writes;
    for (const Mode& m : Modes) {
        const VicScene scene = WithMode(base, m.d011, m.d016);
        // The border beside an open display window.
        VicScene border = scene;
        border.border = 3;
        writes.push_back({std::string("$D020 in ") + m.name, scene, border, 0xD020, scene.border, 3, Rule::Colour});
        for (int32_t r = 0; r < 4; ++r) {
            VicScene changed = scene;
            changed.background[r] = 9;
            writes.push_back({"$D02" + std::to_string(1 + r) + " in " + m.name, scene, changed, 0xD021 + r,
                              scene.background[r], 9, Rule::Colour});
        }
    }
    EXPECT_EQ(CheckAll(writes), 0);
}

TEST(VIC2RegisterWriteTable, ModeBitsInEveryModeAndCycle)
{
    const VicScene base = BaseScene();
    std::vector<Write> writes;
    const auto add = [&](const std::string& name, const Mode& from, const Mode& to, int32_t address) {
        const int32_t a = address == 0xD011 ? from.d011 : from.d016;
        const int32_t b = address == 0xD011 ? to.d011 : to.d016;
        writes.push_back({name, WithMode(base, from.d011, from.d016), WithMode(base, to.d011, to.d016), address, a, b,
                          Rule::Mode});
    };
    add("MCM in text", Modes[0], Modes[1], 0xD016);
    add("MCM in bitmap", Modes[2], Modes[3], 0xD016);
    add("MCM in ECM", Modes[4], {"ECM multicolour", 0x5B, 0xD8}, 0xD016);
    add("BMM in text", Modes[0], Modes[2], 0xD011);
    add("BMM in multicolour", Modes[1], Modes[3], 0xD011);
    add("ECM in text", Modes[0], Modes[4], 0xD011);
    add("ECM in multicolour text", Modes[1], {"ECM multicolour", 0x5B, 0xD8}, 0xD011);
    add("ECM in bitmap", Modes[2], {"ECM bitmap", 0x7B, 0xC8}, 0xD011);
    add("ECM and BMM together", Modes[0], {"ECM bitmap", 0x7B, 0xC8}, 0xD011);
    EXPECT_EQ(CheckAll(writes), 0);
}

TEST(VIC2RegisterWriteTable, MemoryPointersInEveryModeAndCycle)
{
    const VicScene base = BaseScene();
    std::vector<Write> writes;
    // Characters at $2000 -> $3000 (the second set).
    for (const Mode& m : {Modes[0], Modes[1], Modes[4]}) {
        const VicScene scene = WithMode(base, m.d011, m.d016);
        VicScene moved = scene;
        moved.d018 = 0x1C;
        moved.chars = OtherChars();
        writes.push_back({std::string("character base in ") + m.name, scene, moved, 0xD018, 0x18, 0x1C, Rule::Fetch});
    }
    // Bitmap at $2000 -> $0000: the screen at $0400 and the characters at $1000 there.
    for (const Mode& m : {Modes[2], Modes[3]}) {
        const VicScene scene = WithMode(base, m.d011, m.d016);
        VicScene moved = scene;
        moved.d018 = 0x10;
        std::fill(moved.bitmap.begin(), moved.bitmap.end(), 0);
        std::copy(scene.screen.begin(), scene.screen.end(), moved.bitmap.begin() + VicScene::ScreenBase);
        std::copy(scene.chars.begin(), scene.chars.end(), moved.bitmap.begin() + VicScene::CharBase);
        writes.push_back({std::string("bitmap base in ") + m.name, scene, moved, 0xD018, 0x18, 0x10, Rule::Fetch});
    }
    EXPECT_EQ(CheckAll(writes), 0);
}

constexpr int32_t Fetched = 0x4000;  // the processor's fetch address while BA is low
constexpr uint8_t FetchedByte = 0x5E;

// The scene with the processor fetching FetchedByte, after a first frame.
void StartWithTheBus(const VicScene& scene, VicHarness& h)
{
    Load(scene, h);
    h.ram.poke(Fetched, FetchedByte);
    h.pc = Fetched;
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
}

// $D011's YSCROLL written in every cycle of a display line (RC 1 of a character row) so
// that the line becomes a bad line (Y & 7 = YSCROLL) from the next cycle on. From the
// cycle tables and the sequencer:
//   - BA goes low in the first cycle of the condition (cycles 12-54 only); the c-access
//     of cycle k (15-54) fills the cell k - 15, but in the first three cycles after BA
//     went low the processor still has the bus: the VIC reads $FF as the character and
//     the colour nybble of the byte the processor fetches;
//   - a condition in cycle 14 resets RC to 0: the row's first line repeats, from the
//     video matrix the row already uses (VCBASE advances only after RC 7);
//   - a condition from cycle 55 on comes after the c-accesses: the line is unchanged.
// The other c-accesses read the row the line shows already. In idle state (no bad line
// in the frame: DEN was off in line $30) the write changes nothing.
TEST(VIC2RegisterWriteTable, ScrollYMakesABadLineFromTheNextCycle)
{
    const VicScene base = BaseScene();
    int32_t failures = 0;
    for (const Mode& m : Modes)
        for (const bool ntsc : {false, true})
            for (const bool idle : {false, true}) {
                const VicScene scene = WithMode(base, m.d011, m.d016);
                const int32_t d011 = scene.d011;  // YSCROLL 3: rows start at lines 51 + 8 r
                VicHarness h(ntsc);
                StartWithTheBus(scene, h);
                const int32_t cycles = h.cyclesPerLine();
                const std::vector<int32_t> last = LastPixels(ntsc, cycles);
                // A write before cycle 14 moves the rows below it: one such case a frame,
                // in its last row; the others (rows 0-19) leave the next row as it was.
                std::vector<int32_t> late;
                for (int32_t c = 14; c <= cycles; ++c)
                    late.push_back(c);
                size_t next = 0;
                for (int32_t early = 1; early <= 13; ++early) {
                    if (idle)
                        h.skipBadLines(d011);
                    std::vector<std::pair<int32_t, int32_t>> cases;  // (row, cycle)
                    for (int32_t row = 0; row < 20 && next < late.size() && row < 4 + (early <= 2 ? 1 : 0); ++row)
                        cases.push_back({row, late[next++]});
                    cases.push_back({20, early});
                    for (const auto& [row, c] : cases) {
                        const int32_t line = 52 + 8 * row;
                        h.writeAt(line, c, 0xD011, (d011 & ~7) | (line & 7));
                        h.writeAt(line + 1, 1, 0xD011, d011);
                    }
                    h.runTo(240, 1);
                    const uint8_t* frame = h.vic->getCurrentFrame();
                    for (const auto& [row, c] : cases) {
                        const int32_t line = 52 + 8 * row;
                        const int32_t b = c + 1;  // the first cycle of the condition
                        VicScene want = scene;
                        const int32_t shown = b <= 14 ? line - 1 : line;
                        for (int32_t k = std::max(b, 15); k <= std::min(b + 2, 54); ++k) {
                            const size_t cell = static_cast<size_t>(40 * row + k - 15);
                            want.screen[cell] = 0xFF;
                            want.colour[cell] = FetchedByte & 15;
                        }
                        for (int32_t n = 0; n < 8 * cycles; ++n) {
                            const int32_t x = ShownX(ntsc, n / 8 + 1, n % 8);
                            const size_t column = Column(ntsc, x);
                            if (last[column] != n)
                                continue;
                            const uint8_t expected = idle ? IdlePixel(scene, x, line) : want.expected(x, shown);
                            const uint8_t got = frame[static_cast<size_t>(line) * VIC2::FrameStride + column];
                            if (got != expected) {
                                if (failures++ < 12)
                                    ADD_FAILURE() << "YSCROLL in " << m.name << (ntsc ? " NTSC" : " PAL")
                                                  << (idle ? " idle" : " display") << ": line " << line
                                                  << " written in cycle " << c << ", X " << x << " is " << int{got}
                                                  << ", expected " << int{expected};
                                break;
                            }
                        }
                    }
                }
                EXPECT_EQ(next, late.size());
            }
    EXPECT_EQ(failures, 0);
}

// The same write in idle state between two rows (the row before ended with RC 7 and
// YSCROLL kept the next bad line away): the bad line condition from cycle b ends the
// idle state. The c-accesses run from cycle b as above and fill the matrix line from
// VMLI 0; the g-access of cycle b is still an idle one, display state (VC from VCBASE,
// VMLI from 0, both counted per g-access) starts with the g-access of cycle b + 1. So
// the row starts at the cell fetched in cycle b + 1 (X 24 + 8 (b - 15)), its first
// three cells showing the processor's bus ($FF), the rest the matrix from VCBASE + 3
// on; the cells before it show the idle byte. RC stays 7 unless the condition came by
// cycle 14 (a plain bad line). This is the DMA delay the dmadelay test programs
// measure on both standards.
TEST(VIC2RegisterWriteTable, ScrollYEndsTheIdleStateInEveryCycle)
{
    constexpr int32_t Row = 2;                 // the row before the gap ...
    constexpr int32_t Last = 51 + 8 * Row + 7;  // ... and its last line (RC 7)
    constexpr int32_t Line = Last + 2;          // the idle line written
    const VicScene base = BaseScene();
    int32_t failures = 0;
    for (const Mode& m : Modes)
        for (const bool ntsc : {false, true}) {
            const VicScene scene = WithMode(base, m.d011, m.d016);
            const int32_t d011 = scene.d011;
            VicHarness h(ntsc);
            StartWithTheBus(scene, h);
            const int32_t cycles = h.cyclesPerLine();
            const std::vector<int32_t> last = LastPixels(ntsc, cycles);
            for (int32_t c = 1; c <= cycles; ++c) {
                h.writeAt(0, 1, 0xD011, d011);
                h.writeAt(Last, 60, 0xD011, (d011 & ~7) | ((Last + 4) & 7));
                h.writeAt(Line, c, 0xD011, (d011 & ~7) | (Line & 7));
                h.runTo(Line + 2, 1);
                const uint8_t* frame = h.vic->getCurrentFrame();
                const int32_t b = c + 1;
                const int32_t next = Row + 1;  // the row VCBASE points at
                VicScene want = scene;
                // The first display cell: the one fetched in cycle b + 1 (cell 0 when
                // the condition came before cycle 16).
                const int32_t first = std::max(b, 15) - 15;
                for (int32_t j = first; j < 40 && b <= 54; ++j) {
                    const int32_t i = j - first;  // VMLI, VC - VCBASE
                    const size_t cell = static_cast<size_t>(40 * next + j);
                    const size_t source = static_cast<size_t>(40 * next + i);
                    if (std::max(b, 15) + i <= b + 2) {  // filled while the processor had the bus
                        want.screen[cell] = 0xFF;
                        want.colour[cell] = FetchedByte & 15;
                    } else {
                        want.screen[cell] = scene.screen[source];
                        want.colour[cell] = scene.colour[source];
                    }
                    for (size_t r = 0; r < 8; ++r)
                        want.bitmap[cell * 8 + r] = scene.bitmap[source * 8 + r];
                }
                const int32_t shown = b <= 14 ? 51 + 8 * next : 51 + 8 * next + 7;
                for (int32_t n = 0; n < 8 * cycles; ++n) {
                    const int32_t x = ShownX(ntsc, n / 8 + 1, n % 8);
                    const size_t column = Column(ntsc, x);
                    if (last[column] != n)
                        continue;
                    const bool display = b <= 54 && x >= 24 + 8 * first;
                    const uint8_t expected = display ? want.expected(x, shown) : IdlePixel(scene, x, Line);
                    const uint8_t got = frame[static_cast<size_t>(Line) * VIC2::FrameStride + column];
                    if (got != expected) {
                        if (failures++ < 12)
                            ADD_FAILURE() << "YSCROLL in idle " << m.name << (ntsc ? " NTSC" : " PAL")
                                          << " written in cycle " << c << ", X " << x << " is " << int{got}
                                          << ", expected " << int{expected};
                        break;
                    }
                }
            }
        }
    EXPECT_EQ(failures, 0);
}

}  // namespace table
}  // namespace
