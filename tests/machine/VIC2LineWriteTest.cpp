// Register writes at every cycle of the line, on PAL (6569, 63 cycles) and NTSC
// (6567R8, 65 cycles), in display and idle state.
//
// The X of each cycle follows the chips' cycle tables: a line starts at X $194 on the
// 6569 and at X $19C on the 6567R8, eight X per cycle, and X wraps to 0 after $1F7 on
// the 6569 and after $1FF on the 6567R8. So the first cycles of an NTSC line have X 8
// higher than the same PAL cycles, and from cycle 14 on (X 0) both standards agree.
// The pixels shown lag the X counter by 8, so the pixel output in the first half of
// cycle 1 has X 396 (PAL) / 404 (NTSC).
//
// A write by the processor comes in the second half of its cycle. A colour register
// ($D020-$D02E) shows the new colour from the second pixel of that half; a display
// mode bit (ECM, BMM in $D011, MCM in $D016) from the fifth, after a few pixels where
// the sequencer mixes both modes. Everything before that pixel is the old picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "VicScene.h"

namespace {

using zarn::test::SceneSprite;
using zarn::test::VicHarness;
using zarn::test::LastShownPixels;
using zarn::test::ShownPixelX;
using zarn::test::ShownXColumn;
using zarn::test::VicScene;

constexpr int32_t FirstLine = 60;      // the first line written in each frame
constexpr int32_t LinesPerFrame = 40;  // one case a line: a Y-expanded sprite covers 42

struct LineWrite {
    std::string name;
    VicScene scene;
    int32_t address;
    int32_t a;       // the value before the first case line ...
    int32_t b;       // ... and the one written there; the lines after alternate
    int32_t delay;   // pixels from the write's half-cycle that keep the old value
    int32_t settle;  // pixels after those that mix both (not checked)
};

// The scene, with the idle byte the same at $3FFF and at $39FF (ECM's idle address).
void Load(const VicScene& scene, VicHarness& h)
{
    scene.load(h);
    h.ram.poke(0x3FFF, 0xB4);
    h.ram.poke(0x39FF, 0xB4);
}

// The frame drawn with the register holding `value` all the time.
std::vector<uint8_t> WholeFrame(const LineWrite& w, bool ntsc, bool idle, int32_t value)
{
    VicHarness h(ntsc);
    Load(w.scene, h);
    h.vic->write(w.address, value);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    if (idle)
        h.skipBadLines(w.address == 0xD011 ? value : w.scene.d011);
    h.runTo(FirstLine + LinesPerFrame + 2, 1);
    const uint8_t* frame = h.vic->getCurrentFrame();
    return {frame, frame + VIC2::FrameBytes};
}

// Writes the register in every cycle of a line (one line per cycle, the value
// alternating between a and b) and checks each line pixel by pixel against the two
// whole frames: the old value's picture up to the rule's pixel, the new one after it.
int32_t CheckEveryCycle(const LineWrite& w, bool ntsc, bool idle)
{
    const std::vector<uint8_t> withA = WholeFrame(w, ntsc, idle, w.a);
    const std::vector<uint8_t> withB = WholeFrame(w, ntsc, idle, w.b);
    VicHarness h(ntsc);
    Load(w.scene, h);
    h.vic->write(w.address, w.a);
    const int32_t cycles = h.cyclesPerLine();
    const int32_t pixels = 8 * cycles;
    const std::vector<int32_t> lastPixel = LastShownPixels(ntsc, pixels);
    h.run(int64_t{cycles} * h.linesPerFrame());
    int32_t failures = 0;
    const auto check = [&](const uint8_t* frame, int32_t k, int32_t cycle) {
        const int32_t line = FirstLine + k;
        const std::vector<uint8_t>& before = k % 2 ? withB : withA;
        const std::vector<uint8_t>& after = k % 2 ? withA : withB;
        const int32_t write = 8 * (cycle - 1) + 4;  // the first pixel of the second half
        for (int32_t n = 0; n < pixels; ++n) {
            const int32_t x = ShownPixelX(ntsc, n);
            const size_t column = static_cast<size_t>(ShownXColumn(ntsc, x));
            if (lastPixel[column] != n)
                continue;
            const bool old = n < write + w.delay;
            if (!old && n < write + w.delay + w.settle)
                continue;
            const size_t at = static_cast<size_t>(line) * VIC2::FrameStride + column;
            const uint8_t want = old ? before[at] : after[at];
            if (frame[at] != want) {
                if (failures++ < 10)
                    ADD_FAILURE() << w.name << (ntsc ? " NTSC" : " PAL") << (idle ? " idle" : " display")
                                  << ": written in cycle " << cycle << ", X " << x << " is " << int{frame[at]}
                                  << ", expected " << int{want} << (old ? " (old)" : " (new)");
                return;
            }
        }
    };
    h.writeInEveryCycle(FirstLine, LinesPerFrame, w.address, w.a, w.b,
                        idle ? (w.address == 0xD011 ? w.a : w.scene.d011) : -1, check);
    return failures;
}

// Every case on both standards, in display state and, where `idle` allows, idle state.
template <typename IdleToo>
int32_t CheckEveryCycleEverywhere(const std::vector<LineWrite>& writes, IdleToo idleToo)
{
    int32_t failures = 0;
    for (const LineWrite& w : writes)
        for (const bool ntsc : {false, true})
            for (const bool idle : {false, true})
                if (!idle || idleToo(w))
                    failures += CheckEveryCycle(w, ntsc, idle);
    return failures;
}

bool Always(const LineWrite&)
{
    return true;
}

// Eight X-expanded, Y-expanded sprites side by side over the case lines, each pixel
// showing `pattern` (multicolour pairs when `multicolour`).
void AddSprites(VicScene& scene, bool multicolour, uint8_t pattern)
{
    for (int32_t n = 0; n < 8; ++n) {
        SceneSprite s{n, 24 + 48 * n, FirstLine - 1, 2 + n, multicolour, true, true, false, {}};
        std::fill(std::begin(s.data), std::end(s.data), pattern);
        scene.sprites.push_back(s);
    }
}

std::vector<LineWrite> ColourWrites()
{
    std::vector<LineWrite> writes;
    // The border: DEN off all frame keeps the whole line in the border.
    VicScene border;
    border.d011 = 0x0B;
    writes.push_back({"$D020", border, 0xD020, 14, 3, 1, 0});
    // Background 0-3: ECM cells of the blank character 0 choosing that register.
    for (int32_t r = 0; r < 4; ++r) {
        VicScene scene;
        scene.fillCells(static_cast<uint8_t>(r << 6), 1, 0);
        scene.d011 = 0x5B;
        writes.push_back({"$D02" + std::to_string(1 + r), scene, 0xD021 + r, scene.background[r], 9, 1, 0});
    }
    VicScene multi0, multi1, own;
    AddSprites(multi0, true, 0x55);
    AddSprites(multi1, true, 0xFF);
    AddSprites(own, false, 0xFF);
    writes.push_back({"$D025", multi0, 0xD025, multi0.spriteMulti0, 9, 1, 0});
    writes.push_back({"$D026", multi1, 0xD026, multi1.spriteMulti1, 9, 1, 0});
    for (int32_t n = 0; n < 8; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "$D02%X", 7 + n);
        writes.push_back({name, own, 0xD027 + n, 2 + n, 9, 1, 0});
    }
    return writes;
}

TEST(VIC2LineWrite, ColourRegisterShowsFromTheSecondPixelOfTheWritesHalfCycle)
{
    // Idle state changes what the background registers show only.
    const auto background = [](const LineWrite& w) { return w.address >= 0xD021 && w.address <= 0xD024; };
    EXPECT_EQ(CheckEveryCycleEverywhere(ColourWrites(), background), 0);
}

std::vector<LineWrite> ModeWrites()
{
    VicScene scene;
    scene.fillRandom(0x600D);
    // ECM fetches characters 0-63 only: the set repeats every 64 codes, so the bytes
    // fetched are the same in both modes.
    for (size_t i = 64 * 8; i < scene.chars.size(); ++i)
        scene.chars[i] = scene.chars[i % (64 * 8)];
    for (auto& c : scene.colour)
        c |= 8;  // multicolour text: multicolour cells
    // Bitmap, text and ECM fetches read the same byte: characters at the bitmap's
    // $2000, each cell's code its own number, the bitmap repeating every 512 bytes.
    VicScene same = scene;
    same.d018 = 0x18;
    for (int32_t i = 0; i < 1000; ++i)
        same.screen[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    for (size_t i = 512; i < same.bitmap.size(); ++i)
        same.bitmap[i] = same.bitmap[i % 512];
    std::vector<LineWrite> writes;
    const auto add = [&](const char* name, const VicScene& s, int32_t address, int32_t a, int32_t b,
                         int32_t settle = 4) {
        writes.push_back({name, s, address, a, b, 4, settle});
    };
    add("MCM in text", scene, 0xD016, 0xC8, 0xD8);
    add("MCM in bitmap", same, 0xD016, 0xC8, 0xD8);
    add("ECM in text", scene, 0xD011, 0x1B, 0x5B);
    add("ECM in multicolour text", [&] {
        VicScene s = scene;
        s.d016 = 0xD8;
        return s;
    }(), 0xD011, 0x1B, 0x5B);
    add("BMM in text", same, 0xD011, 0x1B, 0x3B);
    add("BMM in multicolour", [&] {
        VicScene s = same;
        s.d016 = 0xD8;
        return s;
    }(), 0xD011, 0x1B, 0x3B);
    add("ECM in bitmap", same, 0xD011, 0x3B, 0x7B);
    // ECM and BMM cleared together hold the old (invalid, black) mode for one pixel
    // only, then the new mode shows (vicii_reg_timing-a5's E+B row: text from the
    // second pixel); set together they show from the first.
    add("ECM and BMM together in text", same, 0xD011, 0x1B, 0x7B, 1);
    add("ECM and BMM together in multicolour", [&] {
        VicScene s = same;
        s.d016 = 0xD8;
        return s;
    }(), 0xD011, 0x1B, 0x7B, 1);
    return writes;
}

TEST(VIC2LineWrite, ModeBitsTakeTheNewModeFromTheFifthPixelOfTheWritesHalfCycle)
{
    EXPECT_EQ(CheckEveryCycleEverywhere(ModeWrites(), Always), 0);
}

}  // namespace

namespace {

// $D018's character or bitmap base: the g-access of the cycle after the write is the
// first to read from the new base (the processor writes in the second half, the VIC
// fetches in the first). With XSCROLL 0 cell j, fetched in cycle 16 + j, shows at X
// 24 + 8 j: 16 pixels after the write's half-cycle begins, for a write in any cycle.
TEST(VIC2LineWrite, MemoryPointersReachTheNextCyclesGraphicsFetch)
{
    VicScene scene;
    scene.fillRandom(0xD018);
    for (auto& c : scene.colour)
        c |= 8;
    std::vector<LineWrite> writes;
    // Characters at $1000 or $3000 (in the bitmap's random bytes); bitmap at $2000 or $0000.
    for (const auto& [name, d011, d016, a, b] :
         {std::tuple{"character base in text", 0x1B, 0xC8, 0x14, 0x1C},
          std::tuple{"character base in multicolour text", 0x1B, 0xD8, 0x14, 0x1C},
          std::tuple{"character base in ECM", 0x5B, 0xC8, 0x14, 0x1C},
          std::tuple{"bitmap base", 0x3B, 0xC8, 0x18, 0x10},
          std::tuple{"bitmap base in multicolour", 0x3B, 0xD8, 0x18, 0x10}}) {
        VicScene s = scene;
        s.d011 = d011;
        s.d016 = d016;
        s.d018 = a;
        writes.push_back({name, s, 0xD018, a, b, 16, 0});
    }
    EXPECT_EQ(CheckEveryCycleEverywhere(writes, Always), 0);
}

}  // namespace

namespace {

// CSEL and the side border: the main border flip-flop is set where X meets the right
// compare (344 with 40 columns, 335 with 38) and cleared where it meets the left one
// (24 or 31) below an open vertical border. A write reaches the compares from the next
// cycle: those in the write's own half-cycle still use the old value. So on both
// standards only a switch to 38 columns in cycle 56 opens the right border (X 336-343
// lie between the two compares), and a switch to 40 columns in cycle 57 (X 344) misses
// both compares. Checked for a write in every cycle, both ways, in display and idle state.
TEST(VIC2LineWrite, ColumnSelectReachesTheBorderComparesFromTheNextCycle)
{
    constexpr int32_t Border = 14, Background = 6;
    int32_t failures = 0;
    for (const bool ntsc : {false, true}) {
        for (const bool idle : {false, true}) {
            for (const int32_t from : {0xC8, 0xC0}) {
                VicScene scene;
                scene.fillCells(0, 1, 0);  // character 0 is empty: background everywhere
                scene.d016 = from;
                VicHarness h(ntsc);
                scene.load(h);
                const int32_t cycles = h.cyclesPerLine();
                const int32_t pixels = 8 * cycles;
                const std::vector<int32_t> lastPixel = LastShownPixels(ntsc, pixels);
                h.run(int64_t{cycles} * h.linesPerFrame());
                if (idle)
                    h.skipBadLines(scene.d011);
                // Every other line: the one before each case closes its border normally.
                for (int32_t c = 1; c <= cycles; ++c) {
                    h.writeAt(FirstLine + 2 * c, c, 0xD016, from ^ 0x08);
                    h.writeAt(FirstLine + 2 * c + 1, 60, 0xD016, from);
                }
                h.runTo(FirstLine + 2 * cycles + 3, 1);
                const uint8_t* frame = h.vic->getCurrentFrame();
                for (int32_t c = 1; c <= cycles; ++c) {
                    const int32_t line = FirstLine + 2 * c;
                    const int32_t write = 8 * (c - 1) + 4;
                    bool border = true;  // closed by the line before
                    for (int32_t n = 0; n < pixels; ++n) {
                        const int32_t x = ShownPixelX(ntsc, n);
                        const bool forty = ((n < write + 4 ? from : from ^ 0x08) & 0x08) != 0;
                        if (x == (forty ? 344 : 335))
                            border = true;
                        else if (x == (forty ? 24 : 31))
                            border = false;
                        const size_t column = static_cast<size_t>(ShownXColumn(ntsc, x));
                        if (lastPixel[column] != n)
                            continue;
                        const uint8_t got = frame[static_cast<size_t>(line) * VIC2::FrameStride + column];
                        if (got != (border ? Border : Background)) {
                            if (failures++ < 10)
                                ADD_FAILURE() << (ntsc ? "NTSC" : "PAL") << (idle ? " idle" : " display")
                                              << (from & 8 ? " 40->38" : " 38->40") << " columns in cycle " << c
                                              << ": X " << x << " is " << int{got} << ", expected "
                                              << (border ? "border" : "background");
                            break;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace

namespace {

// MCM switched on inside a byte: from the fifth pixel of the write's half-cycle (s)
// the byte is decoded as pairs, but the two pixels s and s + 1 show their own bit as
// the pair's high bit, and the pairs then start at s + 2 (the pair clock starts with
// the switch), not where the byte's load put them: this differs when the load lies an
// odd number of pixels before the switch (odd XSCROLL against the cycle's pixels). A
// pair of that byte shows its low bit only from s + 4 on, and only where it lines up
// with the byte's own pairs (an even number of pixels after the load); the others show
// the high bit alone. Checked at every pixel of the byte (XSCROLL 0-7 x every cycle of
// the display window), text and bitmap, PAL and NTSC, in all four pair colours.
TEST(VIC2LineWrite, MulticolourSwitchedOnInsideAByteStartsItsPairsAtTheSwitch)
{
    constexpr uint8_t Patterns[8] = {0xB4, 0x5A, 0xC3, 0x69, 0x96, 0x3C, 0xA5, 0x2D};
    int32_t failures = 0;
    for (const bool ntsc : {false, true}) {
        for (const bool bitmap : {false, true}) {
            VicScene scene;
            std::fill(scene.screen.begin(), scene.screen.end(), 0x2B);
            std::fill(scene.colour.begin(), scene.colour.end(), 8 | 4);
            for (int32_t i = 0; i < 1000; ++i)
                for (int32_t r = 0; r < 8; ++r) {
                    scene.bitmap[static_cast<size_t>(i * 8 + r)] = Patterns[r];
                    scene.chars[static_cast<size_t>(0x2B * 8 + r)] = Patterns[r];
                }
            scene.d011 = bitmap ? 0x3B : 0x1B;
            scene.d018 = bitmap ? 0x18 : 0x14;
            // The pair colours: text 00-10 the background registers, 11 colour RAM & 7;
            // bitmap 01/10 the matrix byte's nybbles, 11 colour RAM.
            const uint8_t colours[4] = {static_cast<uint8_t>(scene.background[0]),
                                        bitmap ? uint8_t{0x02} : static_cast<uint8_t>(scene.background[1]),
                                        bitmap ? uint8_t{0x0B} : static_cast<uint8_t>(scene.background[2]),
                                        bitmap ? uint8_t{0x0C} : uint8_t{0x04}};
            VicHarness h(ntsc);
            scene.load(h);
            h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
            struct Case {
                int32_t line, scroll, cycle;
            };
            std::vector<Case> cases;
            for (int32_t scroll = 0; scroll < 8; ++scroll)
                for (int32_t cycle = 17; cycle <= 55; ++cycle)
                    cases.push_back({0, scroll, cycle});
            constexpr int32_t PerFrame = 95;  // lines 56-246, every other one
            for (size_t base = 0; base < cases.size(); base += PerFrame) {
                const size_t count = std::min<size_t>(PerFrame, cases.size() - base);
                for (size_t k = 0; k < count; ++k) {
                    Case& c = cases[base + k];
                    c.line = 56 + 2 * static_cast<int32_t>(k);
                    h.writeAt(c.line - 1, h.cyclesPerLine(), 0xD016, 0xC8 | c.scroll);
                    h.writeAt(c.line, c.cycle, 0xD016, 0xD8 | c.scroll);
                    h.writeAt(c.line + 1, 2, 0xD016, 0xC8);
                }
                h.runTo(250, 1);
                const uint8_t* frame = h.vic->getCurrentFrame();
                for (size_t k = 0; k < count; ++k) {
                    const Case& c = cases[base + k];
                    const int32_t s = 8 * c.cycle - 108;  // X of the fifth pixel of the second half
                    const int32_t load = s - ((s - 24 - c.scroll) % 8 + 8) % 8;
                    const int32_t pixel = s - load;
                    if (pixel == 0 || load < 24)
                        continue;  // the whole byte is multicolour, or no byte was loaded yet
                    const uint8_t byte = Patterns[(c.line - 51) % 8];
                    for (int32_t n = pixel; n < 8 && load + n < 344; ++n) {
                        const int32_t from = n < pixel + 2 ? n : n - ((n - pixel) & 1);
                        const bool high = (byte << from) & 0x80;
                        const bool low = from >= pixel + 4 && from % 2 == 0 && ((byte << (from + 1)) & 0x80);
                        const uint8_t want = colours[2 * high + low];
                        const int32_t x = load + n;
                        const uint8_t got =
                            frame[static_cast<size_t>(c.line) * VIC2::FrameStride + static_cast<size_t>(ShownXColumn(ntsc, x))];
                        if (got != want) {
                            if (failures++ < 10)
                                ADD_FAILURE() << (ntsc ? "NTSC" : "PAL") << (bitmap ? " bitmap" : " text")
                                              << ", XSCROLL " << c.scroll << ", MCM on in cycle " << c.cycle << ": X "
                                              << x << " (pixel " << n << " of the byte) is " << int{got}
                                              << ", expected " << int{want};
                            break;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace

namespace {

// RSEL, DEN and the vertical border flip-flop. The flip-flop is set when the line is
// the bottom compare line (251 with 25 rows, 247 with 24) and cleared when it is the
// top one (51 / 55) with DEN set. The compare runs in every cycle and a match counts
// for the rest of the line, even when the register changes back; the flip-flop takes
// it at the left compare X (24 with 40 columns, 31 with 38), where the main flip-flop
// is cleared unless the vertical one is set, or at the line's end for a match after
// that X (the line keeps its graphics, the next one has the new state). A write
// counts from the cycle after it.
struct VerticalCase {
    const char* name;
    int32_t d011;  // from the frame before on
    struct Write {
        int32_t line;
        int32_t delay;  // cycles after the case's cycle (it may run into the next line)
        int32_t value;
    } writes[2];
    int32_t firstLine;  // the lines checked
};

constexpr int32_t VerticalLines = 10;

const VerticalCase VerticalCases[] = {
    {"RSEL cleared in line 247", 0x1B, {{247, 0, 0x13}, {0, -1, 0}}, 244},
    {"RSEL cleared for one cycle in line 247", 0x1B, {{247, 0, 0x13}, {247, 1, 0x1B}}, 244},
    {"RSEL cleared in line 246", 0x1B, {{246, 0, 0x13}, {0, -1, 0}}, 244},
    {"RSEL cleared in line 249", 0x1B, {{249, 0, 0x13}, {0, -1, 0}}, 244},
    {"RSEL set in line 247", 0x13, {{247, 0, 0x1B}, {0, -1, 0}}, 244},
    {"RSEL set in line 251", 0x13, {{251, 0, 0x1B}, {0, -1, 0}}, 244},
    {"DEN set in line 51", 0x0B, {{51, 0, 0x1B}, {0, -1, 0}}, 47},
    {"DEN set for one cycle in line 51", 0x0B, {{51, 0, 0x1B}, {51, 1, 0x0B}}, 47},
    {"DEN cleared in line 51", 0x1B, {{51, 0, 0x0B}, {0, -1, 0}}, 47},
    {"RSEL set in line 51", 0x13, {{51, 0, 0x1B}, {0, -1, 0}}, 47},
    {"RSEL set in line 55", 0x13, {{55, 0, 0x1B}, {0, -1, 0}}, 47},
    {"DEN set in line 55 with 24 rows", 0x03, {{55, 0, 0x13}, {0, -1, 0}}, 47},
};

// The register in half-cycle `half` of `line` when the case writes in `cycle`.
int32_t RegisterAt(const VerticalCase& v, int32_t cycles, int32_t cycle, int32_t line, int32_t half)
{
    int32_t value = v.d011;
    for (const VerticalCase::Write& w : v.writes) {
        if (w.delay < 0)
            continue;
        // Counts from the first half of the cycle after the write.
        const int32_t at = w.line * 2 * cycles + 2 * (cycle - 1 + w.delay) + 2;
        if (line * 2 * cycles + half >= at)
            value = w.value;
    }
    return value;
}

// Whether each checked line shows its graphics between the left and right compares.
std::vector<bool> OpenLines(const VerticalCase& v, int32_t cycles, int32_t cycle, bool columns40)
{
    const int32_t leftHalf = columns40 ? 33 : 34;  // X 24 / X 31
    bool vertical = true;  // the border closed the frame before
    std::vector<bool> open;
    for (int32_t line = 40; line < v.firstLine + VerticalLines; ++line) {
        bool atLeft = false, atEnd = false, value = false;
        for (int32_t half = 0; half < 2 * cycles; ++half) {
            const int32_t d011 = RegisterAt(v, cycles, cycle, line, half);
            const bool set = line == (d011 & 8 ? 251 : 247);
            const bool clear = line == (d011 & 8 ? 51 : 55) && (d011 & 0x10);
            if (set || clear) {
                (half <= leftHalf ? atLeft : atEnd) = true;
                value = set;
            }
        }
        if (atLeft)
            vertical = value;
        if (line >= v.firstLine)
            open.push_back(!vertical);
        if (atEnd)
            vertical = value;
    }
    return open;
}

TEST(VIC2LineWrite, VerticalBorderTakesTheTopAndBottomComparesInEveryCycle)
{
    constexpr uint8_t Border = 14, Graphics = 0;
    int32_t failures = 0;
    for (const bool ntsc : {false, true}) {
        for (const bool columns40 : {true, false}) {
            for (const VerticalCase& v : VerticalCases) {
                // Every cell and the idle byte all foreground in black: a line shows
                // black between the side compares, background only where the
                // vertical flip-flop kept the sequencer from loading.
                VicScene scene;
                scene.fillCells(1, 0, 0xFF);
                scene.d011 = v.d011;
                scene.d016 = columns40 ? 0xC8 : 0xC0;
                VicHarness h(ntsc);
                scene.load(h);
                h.ram.poke(0x3FFF, 0xFF);
                const int32_t cycles = h.cyclesPerLine();
                const int32_t pixels = 8 * cycles;
                const std::vector<int32_t> lastPixel = LastShownPixels(ntsc, pixels);
                h.run(int64_t{cycles} * h.linesPerFrame());
                for (int32_t cycle = 1; cycle <= cycles; ++cycle) {
                    for (const VerticalCase::Write& w : v.writes) {
                        if (w.delay < 0)
                            continue;
                        const int32_t c = cycle + w.delay;
                        h.writeAt(w.line + (c - 1) / cycles, (c - 1) % cycles + 1, 0xD011, w.value);
                    }
                    h.runTo(v.firstLine + VerticalLines, 1);
                    const uint8_t* frame = h.vic->getCurrentFrame();
                    const std::vector<bool> open = OpenLines(v, cycles, cycle, columns40);
                    for (int32_t k = 0; k < VerticalLines; ++k) {
                        const int32_t line = v.firstLine + k;
                        for (int32_t n = 0; n < pixels; ++n) {
                            const int32_t x = ShownPixelX(ntsc, n);
                            const size_t column = static_cast<size_t>(ShownXColumn(ntsc, x));
                            if (lastPixel[column] != n)
                                continue;
                            const bool inside = x >= (columns40 ? 24 : 31) && x < (columns40 ? 344 : 335);
                            const uint8_t want = inside && open[static_cast<size_t>(k)] ? Graphics : Border;
                            const uint8_t got = frame[static_cast<size_t>(line) * VIC2::FrameStride + column];
                            if (got != want) {
                                if (failures++ < 20)
                                    ADD_FAILURE() << (ntsc ? "NTSC " : "PAL ") << (columns40 ? "40" : "38")
                                                  << " columns, " << v.name << " in cycle " << cycle << ": line "
                                                  << line << " X " << x << " is " << int{got} << ", expected "
                                                  << int{want};
                                break;
                            }
                        }
                    }
                    // The next case starts from the same registers, the border closed
                    // again at the bottom line.
                    h.writeAt(v.firstLine + VerticalLines + 1, 1, 0xD011, v.d011 | 0x08);
                    h.writeAt(255, 1, 0xD011, v.d011);
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace

namespace {

// The lower border opened by RSEL in every display mode and with every YSCROLL. Bad
// lines come where RASTER & 7 = YSCROLL in $30-$F7, so the 25 rows run from line
// $30 + YSCROLL to line $F7 + YSCROLL: a YSCROLL pushes the last row into lines
// 247-254, in display state. After the last row's eighth line the sequencer is idle:
// its g-accesses read $3FFF ($39FF with ECM) and show that byte in the current mode
// with the matrix and colour data taken as 0 (the "0" bits of text and MC text in
// background 0, everything else black; the invalid modes all black). RSEL cleared in
// a line between 247 and 251 lets both bottom compares pass: the vertical flip-flop
// stays clear and the display window runs on to the end of the frame.
constexpr uint8_t IdleByte = 0xB4;     // at $3FFF: pairs 10 11 01 00
constexpr uint8_t EcmIdleByte = 0x2D;  // at $39FF: pairs 00 10 11 01

// What the idle state shows at display X px in the scene's mode: the idle byte with a
// zero matrix and zero colours.
uint8_t IdlePixel(const VicScene& scene, int32_t px)
{
    VicScene idle;
    idle.d011 = scene.d011;
    idle.d016 = scene.d016;
    std::copy(std::begin(scene.background), std::end(scene.background), std::begin(idle.background));
    const uint8_t byte = (scene.d011 & 0x40) ? EcmIdleByte : IdleByte;
    std::fill(idle.chars.begin(), idle.chars.begin() + 8, byte);
    std::fill(idle.bitmap.begin(), idle.bitmap.begin() + 8, byte);
    return idle.graphics(px % 8, 0).colour;
}

// The lower border: closed at line 251 (25 rows), at line 247 (24 rows), or opened by
// RSEL cleared in line 249 and set again in line 252.
struct LowerBorder {
    const char* name;
    int32_t rsel;        // RSEL all frame (but for the opening writes)
    int32_t closedFrom;  // the first line under the vertical border, 0 for none
};

constexpr LowerBorder LowerBorders[] = {
    {"25 rows", 0x08, 251},
    {"24 rows", 0x00, 247},
    {"opened", 0x08, 0},
};

// Every mode, PAL and NTSC, each lower border, with each of `yscrolls`: lines 230 to
// the end of the frame and the next frame's lines up to 69 checked pixel by pixel
// (lines before $30 + YSCROLL are idle, the border open above the top compare only
// when the lower one stayed open);
// returns the number of failing cases.
int32_t CheckOpenedLowerBorder(std::initializer_list<int32_t> yscrolls)
{
    int32_t failures = 0;
    for (const bool ntsc : {false, true}) {
        for (int32_t mode = 0; mode < 8; ++mode) {
            for (const int32_t yscroll : yscrolls) {
                for (const LowerBorder& border : LowerBorders) {
                    VicScene scene;
                    scene.fillRandom(static_cast<uint32_t>(17 + 8 * mode + yscroll));
                    scene.d011 = 0x10 | border.rsel | yscroll | ((mode & 2) ? 0x40 : 0) | ((mode & 1) ? 0x20 : 0);
                    scene.d018 = (mode & 1) ? 0x18 : 0x14;
                    scene.d016 = 0xC8 | ((mode & 4) ? 0x10 : 0);
                    scene.bitmap[0x39FF - VicScene::BitmapBase] = EcmIdleByte;
                    uint8_t idleRow[320];
                    for (int32_t px = 0; px < 320; ++px)
                        idleRow[px] = IdlePixel(scene, px);
                    VicHarness h(ntsc);
                    scene.load(h);
                    h.ram.poke(0x3FFF, IdleByte);
                    const int32_t cycles = h.cyclesPerLine();
                    const int32_t pixels = 8 * cycles;
                    const int32_t lastLine = ntsc ? 262 : 299;
                    const std::vector<int32_t> lastPixel = LastShownPixels(ntsc, pixels);
                    h.run(int64_t{cycles} * h.linesPerFrame());
                    if (!border.closedFrom) {
                        h.writeAt(249, 30, 0xD011, scene.d011 & ~0x08);
                        h.writeAt(252, 30, 0xD011, scene.d011);
                    }
                    const int32_t firstRowLine = 0x30 + yscroll;
                    const int32_t topLine = border.rsel ? 51 : 55;
                    // The frame's lower part, then the next frame's upper part, whose
                    // vertical flip-flop the opened border leaves clear up to the top
                    // compare (NTSC lines 0-27 go to the frame before: not checked).
                    for (const bool top : {false, true}) {
                        const int32_t from = top ? (ntsc ? VIC2::NtscWrappedLines : 0) : 230;
                        const int32_t to = top ? 69 : lastLine;
                        h.runTo(to + 1, 1);
                        const uint8_t* frame = h.vic->getCurrentFrame();
                        for (int32_t line = from; line <= to; ++line) {
                            const bool open = !border.closedFrom || (top ? line >= topLine : line < border.closedFrom);
                            const bool display = line >= firstRowLine && line < firstRowLine + 200;
                            for (int32_t n = 0; n < pixels; ++n) {
                                const int32_t x = ShownPixelX(ntsc, n);
                                const size_t column = static_cast<size_t>(ShownXColumn(ntsc, x));
                                if (lastPixel[column] != n)
                                    continue;
                                uint8_t want = static_cast<uint8_t>(scene.border);
                                if (open && x >= 24 && x < 344)
                                    want = display ? scene.graphics(x - 24, line - firstRowLine).colour
                                                   : idleRow[x - 24];
                                const uint8_t got = frame[static_cast<size_t>(line) * VIC2::FrameStride + column];
                                if (got != want) {
                                    if (failures++ < 20)
                                        ADD_FAILURE() << (ntsc ? "NTSC" : "PAL") << " mode " << mode << " YSCROLL "
                                                      << yscroll << ", " << border.name << ": line " << line << " X "
                                                      << x << " is " << int{got} << ", expected " << int{want}
                                                      << (display ? " (display)" : " (idle)");
                                    break;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    return failures;
}

TEST(VIC2LineWrite, OpenedLowerBorderShowsTheLastRowsAndTheIdleByteInEveryModeAndYScroll)
{
    EXPECT_EQ(CheckOpenedLowerBorder({0, 1, 2, 3, 4, 5, 6, 7}), 0);
}

// The same with the last row ending in line 247 (YSCROLL 0, idle lines under the
// closed border from 248) and in line 254 (YSCROLL 7, display lines under it).
TEST(VIC2LineWrite, OpenedLowerBorderWithTheFirstAndLastYScroll)
{
    EXPECT_EQ(CheckOpenedLowerBorder({0, 7}), 0);
}

}  // namespace
