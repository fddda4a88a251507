// The graphics sequencer's zero-data pixels: outside the fetch window and under the
// vertical border the sequencer shows a zero graphics byte with the matrix byte it
// latched last (the last cell's in display state, 0 after an idle access; nothing is
// loaded while the vertical border flip-flop is set). Checked in every mode, PAL and
// NTSC, through a side border opened from the line before. And a chip never told its
// standard runs as PAL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "VicScene.h"
#include "core/BankSlot.h"
#include "core/NativeDataBus.h"

namespace {

using zarn::test::VicHarness;
using zarn::test::VicScene;

// Cells hold $C5, the last cell of each row $93: hires bitmap shows the low nybble,
// ECM text the background register of bits 6-7.
constexpr uint8_t CellByte = 0xC5;
constexpr uint8_t LastCellByte = 0x93;

struct Place {
    const char* name;
    bool lateRows;      // YSCROLL 7 (else 3)
    int32_t openLine;   // the side border is open to this line's cycle 56 ...
    int32_t x;          // ... and the pixel at X of the next line is looked at
    bool lastCell;      // the latch holds the last cell's byte (else the idle 0)
};

int32_t Column(const VicHarness& h, int32_t x)
{
    const int32_t firstX = h.vic->timing().IsNTSC ? 404 : 396;
    return x >= firstX ? x - firstX : x + 103;
}

// The colour a zero graphics byte shows in mode `mode` with matrix byte `latch`.
uint8_t ZeroDataColour(const VicScene& scene, int32_t mode, uint8_t latch)
{
    switch (mode) {
    case 1:
        return latch & 15;
    case 2:
        return static_cast<uint8_t>(scene.background[latch >> 6]);
    case 0:
    case 4:
    case 5:
        return static_cast<uint8_t>(scene.background[0]);
    default:
        return 0;
    }
}

// A random scene in display mode `mode` (4 MCM + 2 ECM + BMM) with XSCROLL `scroll`.
VicScene ModeScene(int32_t mode, uint32_t seed, int32_t scroll)
{
    VicScene scene;
    scene.fillRandom(seed);
    scene.d011 = 0x1B | ((mode & 2) ? 0x40 : 0) | ((mode & 1) ? 0x20 : 0);
    scene.d018 = (mode & 1) ? 0x18 : 0x14;
    scene.d016 = 0xC8 | ((mode & 4) ? 0x10 : 0) | scroll;
    return scene;
}

// Pixel `bit` of the last cell's byte on display line `py`, zero data after its eighth.
uint8_t LastCellPixel(const VicScene& scene, int32_t mode, int32_t py, int32_t bit)
{
    return bit < 8 ? scene.graphics(39 * 8 + bit, py).colour
                   : ZeroDataColour(scene, mode, scene.screen[static_cast<size_t>((py / 8) * 40 + 39)]);
}

TEST(VIC2Sequencer, ZeroDataPixelsShowTheLatchedMatrixByte)
{
    const Place places[] = {
        // Display state: the next line's left border, before its first g-access.
        {"left border after a display line", false, 130, 20, true},
        // Display state: the right border of the opened line itself.
        {"right border of a display line", false, 130, 350, true},
        // 24 rows: lines 247-250 run in display state under the vertical border, which
        // loads nothing: the whole line shows line 246's last cell.
        {"vertical border in display state", false, 248, 100, true},
        // Below the last row, idle under the vertical border: still the latch of 246.
        {"vertical border in idle state", false, 253, 200, true},
        // YSCROLL 7 leaves lines 51-54 idle inside the display window: the latch is 0.
        {"idle display line", true, 52, 20, false},
    };
    for (const bool ntsc : {false, true}) {
        for (int32_t mode = 0; mode < 8; ++mode) {
            for (const Place& place : places) {
                VicScene scene;
                scene.fillCells(0, 1, 0);
                std::fill(scene.screen.begin(), scene.screen.end(), CellByte);
                for (int32_t row = 0; row < 25; ++row)
                    scene.screen[row * 40 + 39] = LastCellByte;
                std::fill(scene.bitmap.begin(), scene.bitmap.end(), 0);
                scene.d011 = (place.lateRows ? 0x1F : 0x1B) | ((mode & 2) ? 0x40 : 0) | ((mode & 1) ? 0x20 : 0);
                if (place.openLine >= 247)
                    scene.d011 &= ~0x08;  // 24 rows: the vertical border from line 247
                scene.d016 = 0xC8 | ((mode & 4) ? 0x10 : 0);
                scene.background[0] = 6;
                scene.background[1] = 2;
                scene.background[2] = 5;
                scene.background[3] = 7;
                VicHarness h(ntsc);
                scene.load(h);
                h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
                // Under the vertical border the main flip-flop is never cleared: it must
                // stay open from a line above it.
                const int32_t first = place.openLine >= 247 ? 244 : place.openLine;
                for (int32_t l = first; l <= place.openLine; ++l) {
                    h.writeAt(l, 56, 0xD016, scene.d016 & ~0x08);
                    h.writeAt(l + 1, 20, 0xD016, scene.d016);
                }
                h.runTo(place.openLine + 2, 2);
                const int32_t line = place.x >= 344 ? place.openLine : place.openLine + 1;
                const uint8_t got = h.vic->getCurrentFrame()[static_cast<size_t>(line) * VIC2::FrameStride +
                                                              static_cast<size_t>(Column(h, place.x))];
                const uint8_t expected = ZeroDataColour(scene, mode, place.lastCell ? LastCellByte : 0);
                EXPECT_EQ(got, expected) << place.name << ", mode " << mode << (ntsc ? " NTSC" : " PAL");
            }
        }
    }
}

}  // namespace

namespace {

// A chip never told its standard runs as PAL: its X positions (sprites, side
// borders) are those set by the PAL timing, not 8 pixels off.
TEST(VIC2Sequencer, FreshChipDrawsAsPal)
{
    zarn::test::VicScene scene;
    scene.fillRandom(5);
    zarn::test::SceneSprite s{1, 340, 90, 7, false, true, false, false, {}};
    std::fill(std::begin(s.data), std::end(s.data), 0xA5);
    scene.sprites = {s};
    std::vector<uint8_t> frames[2];
    for (int32_t fresh = 0; fresh < 2; ++fresh) {
        VicHarness h(false);
        if (fresh) {
            h.vic = std::make_unique<VIC2>("VIC2", &h.trace);
            h.wire(*h.vic);
        }
        scene.load(h);
        h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame() * 2);
        const uint8_t* frame = h.vic->getFrameBuffer(0);
        frames[fresh].assign(frame, frame + VIC2::FrameRing * VIC2::FrameBytes);
    }
    EXPECT_TRUE(frames[0] == frames[1]);
}

}  // namespace

namespace {

// XSCROLL acts per pixel. The sequencer loads the byte of the current cell (cell j
// spans X 24 + 8 j .. +7) at the pixel whose position in the cell equals XSCROLL, shows
// its eight pixels (multicolour pairs counted from the load) and then zeros until the
// next load. A $D016 write in cycle c counts from the first pixel of cell c - 16 (its
// place at XSCROLL 0), the cell whose byte is fetched in that cycle.
// Checked for a write in every cycle of the line, in display and idle state, in every
// mode and on both standards, against that rule drawn pixel by pixel.
struct ScrollChange {
    int32_t from;
    int32_t to;
};

// The colour of the zero bits of cell `cell`'s byte.
uint8_t ZeroBitColour(const VicScene& scene, int32_t mode, bool idle, int32_t cell)
{
    const uint8_t matrix = idle ? 0 : scene.screen[cell];
    return ZeroDataColour(scene, mode, matrix);
}

// Bit `bit` (0 = first shown) of the byte that column `column` loads on display line
// `py`: its colour in `mode`.
uint8_t LoadedPixel(const VicScene& scene, int32_t mode, bool idle, uint8_t idleByte, int32_t column, int32_t py,
                    int32_t bit)
{
    if (!idle)
        return scene.graphics(column * 8 + bit, py).colour;
    const bool set = ((idleByte << bit) & 0x80) != 0;
    const int32_t pair = (idleByte >> (6 - (bit & 6))) & 3;
    const uint8_t bg0 = static_cast<uint8_t>(scene.background[0]);
    switch (mode) {
    case 0:
    case 2:
    case 4:
        return set ? 0 : bg0;  // matrix and colour bytes are 0 in idle state
    case 5:
        return pair ? 0 : bg0;
    default:
        return 0;
    }
}

TEST(VIC2Sequencer, ScrollWrittenInEveryCycleActsPerPixel)
{
    constexpr ScrollChange Changes[] = {{0, 7}, {7, 0}, {2, 5}, {6, 3}, {3, 4}, {4, 1}};
    constexpr uint8_t IdleByte = 0xB4;
    constexpr int32_t FirstLine = 53, LastLine = 249;  // every other line is a case
    constexpr int32_t Modes[] = {0, 1, 2, 4, 5, 6};
    int32_t failures = 0;
    for (const bool ntsc : {false, true}) {
        for (const bool idle : {false, true}) {
            for (const int32_t mode : Modes) {
                VicScene scene;
                scene.fillRandom(static_cast<uint32_t>(11 + mode));
                for (auto& c : scene.colour)
                    c |= 8;  // multicolour text: multicolour cells
                scene.d011 = 0x1B | ((mode & 2) ? 0x40 : 0) | ((mode & 1) ? 0x20 : 0);
                scene.d018 = (mode & 1) ? 0x18 : 0x14;
                scene.d016 = 0xC8 | ((mode & 4) ? 0x10 : 0);
                const int32_t d016 = scene.d016;
                VicHarness h(ntsc);
                scene.load(h);
                h.ram.poke(0x3FFF, IdleByte);
                h.ram.poke(0x39FF, IdleByte);
                const int32_t cycles = h.cyclesPerLine();
                const int32_t casesPerFrame = (LastLine - FirstLine) / 2 + 1;
                const int32_t cases = cycles * static_cast<int32_t>(std::size(Changes));
                h.run(int64_t{cycles} * h.linesPerFrame());
                for (int32_t base = 0; base < cases; base += casesPerFrame) {
                    if (idle) {
                        // No bad line: DEN off through line $30, on again before the
                        // border opens at line 51.
                        h.writeAt(47, 60, 0xD011, scene.d011 & ~0x10);
                        h.writeAt(49, 10, 0xD011, scene.d011);
                    }
                    const int32_t count = std::min(casesPerFrame, cases - base);
                    for (int32_t k = 0; k < count; ++k) {
                        const int32_t line = FirstLine + 2 * k;
                        const ScrollChange& change = Changes[(base + k) / cycles];
                        const int32_t cycle = (base + k) % cycles + 1;
                        h.writeAt(line - 1, cycles, 0xD016, d016 | change.from);
                        h.writeAt(line, cycle, 0xD016, d016 | change.to);
                    }
                    h.runTo(LastLine + 2, 1);
                    const uint8_t* frame = h.vic->getCurrentFrame();
                    for (int32_t k = 0; k < count; ++k) {
                        const int32_t line = FirstLine + 2 * k;
                        const ScrollChange& change = Changes[(base + k) / cycles];
                        const int32_t cycle = (base + k) % cycles + 1;
                        // Cell j's g-access is in cycle 16 + j on both standards.
                        const int32_t effect = 24 + 8 * (cycle - 16);
                        int32_t load = -1, loadedCell = 0;
                        for (int32_t x = 24; x < 344; ++x) {
                            const int32_t scroll = x < effect ? change.from : change.to;
                            if ((x - 24) % 8 == scroll) {
                                load = x;
                                loadedCell = (x - 24) / 8;
                            }
                            if (load < 0)
                                continue;  // ahead of the first load
                            const int32_t py = line - 51;
                            const uint8_t want =
                                x - load < 8
                                    ? LoadedPixel(scene, mode, idle, IdleByte, loadedCell, py, x - load)
                                    : ZeroBitColour(scene, mode, idle, (py / 8) * 40 + loadedCell);
                            const uint8_t got =
                                frame[static_cast<size_t>(line) * VIC2::FrameStride + static_cast<size_t>(Column(h, x))];
                            if (got != want) {
                                if (failures++ < 12)
                                    ADD_FAILURE() << (ntsc ? "NTSC" : "PAL") << (idle ? " idle" : " display")
                                                  << " mode " << mode << ", XSCROLL " << change.from << "->"
                                                  << change.to << " in cycle " << cycle << ": X " << x << " is "
                                                  << int{got} << ", expected " << int{want};
                                break;
                            }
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

// With the right border opened, the last cell's pixels that XSCROLL moved beyond X 343
// show there, followed by zero data: for every XSCROLL, mode and standard.
TEST(VIC2Sequencer, LastCellShiftedIntoAnOpenedBorder)
{
    constexpr int32_t Line = 100;
    constexpr int32_t Modes[] = {0, 1, 2, 4, 5};
    int32_t failures = 0;
    for (const bool ntsc : {false, true}) {
        for (const int32_t mode : Modes) {
            for (int32_t scroll = 0; scroll < 8; ++scroll) {
                const VicScene scene = ModeScene(mode, static_cast<uint32_t>(40 + mode), scroll);
                VicHarness h(ntsc);
                scene.load(h);
                h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
                h.writeAt(Line, 56, 0xD016, scene.d016 & ~0x08);  // 38 columns past X 335: no border at 344
                h.writeAt(Line + 1, 20, 0xD016, scene.d016);
                h.runTo(Line + 2, 1);
                for (int32_t x = 344; x < 352; ++x) {
                    const uint8_t want = LastCellPixel(scene, mode, Line - 51, x - (336 + scroll));
                    const uint8_t got = h.vic->getCurrentFrame()[static_cast<size_t>(Line) * VIC2::FrameStride +
                                                                 static_cast<size_t>(Column(h, x))];
                    if (got != want && failures++ < 12)
                        ADD_FAILURE() << (ntsc ? "NTSC" : "PAL") << " mode " << mode << " XSCROLL " << scroll
                                      << ": X " << x << " is " << int{got} << ", expected " << int{want};
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// Text fetched through a decoder whose pages are plain memory takes the g-access's
// shortcut; the harness's plain memory bus, and the decoder with the memory hooks on,
// take the general g-access. The frames must agree across the line $30 DEN check,
// bad lines, a mode switch and back and a YSCROLL write in mid-line.
TEST(VIC2Sequencer, TextOnADecoderDrawsWhatThePlainBusDraws)
{
    enum Bus { Plain, Direct, Hooked };
    for (const bool ntsc : {false, true}) {
        std::vector<uint8_t> rings[3];
        for (const Bus bus : {Plain, Direct, Hooked}) {
            VicHarness h(ntsc);
            NativeDataBus vicBus(&h.trace);
            BankSlot slot(&h.ram, &h.ram);
            vicBus.map(0x0000, 0xFFFF, &slot);
            h.vic->attachBus(bus == Plain ? static_cast<INativeMemory*>(&h.ram) : &vicBus, &h.ram, &h.color, nullptr);
            VicScene scene;
            scene.fillRandom(29u);
            scene.load(h);
            ASSERT_NE(vicBus.directPages()[0x10]->directRead(), nullptr);
            if (bus == Hooked) {
                h.trace.SetTraceLevel(TraceModuleMemory, static_cast<int32_t>(TraceLevel::Debug));
                ASSERT_TRUE(h.trace.MemoryHooksActive());
            }
            const int64_t frame = int64_t{h.cyclesPerLine()} * h.linesPerFrame();
            h.run(frame);
            h.writeAt(60, 30, 0xD011, 0x5B);  // ECM text from mid-line on
            h.writeAt(61, 40, 0xD011, 0x1B);
            h.writeAt(100, 20, 0xD011, 0x1C);  // a bad line forced in mid-line
            h.writeAt(140, 30, 0xD018, 0x16);
            h.run(frame);
            const uint8_t* ring = h.vic->getFrameBuffer(0);
            rings[bus].assign(ring, ring + VIC2::FrameRing * VIC2::FrameBytes);
        }
        EXPECT_TRUE(rings[Direct] == rings[Plain]) << (ntsc ? "NTSC" : "PAL");
        EXPECT_TRUE(rings[Hooked] == rings[Plain]) << (ntsc ? "NTSC" : "PAL");
    }
}

}  // namespace

namespace {

// XSCROLL written after the last g-access (from cycle 56 on) counts from X 344, past the
// last cell: there is no byte left to load, so the last cell's byte runs out its eight
// pixels where the old XSCROLL put it, then zero data. The write also opens the right
// border (38 columns in cycle 56), as a one-instruction side-border opener does.
TEST(VIC2Sequencer, ScrollWrittenAfterTheLastFetchLeavesTheLastCell)
{
    constexpr int32_t Line = 100;
    constexpr int32_t Modes[] = {0, 1, 2, 4, 5};
    int32_t failures = 0;
    for (const bool ntsc : {false, true}) {
        for (const int32_t mode : Modes) {
            for (int32_t from = 0; from < 8; ++from) {
                const VicScene scene = ModeScene(mode, static_cast<uint32_t>(70 + mode), 0);
                VicHarness h(ntsc);
                scene.load(h);
                h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
                for (int32_t to = 0; to < 8; ++to) {
                    const int32_t line = Line + 2 * to;
                    h.writeAt(line - 1, h.cyclesPerLine(), 0xD016, scene.d016 | from);
                    h.writeAt(line, 56, 0xD016, (scene.d016 & ~0x08) | to);
                    h.writeAt(line + 1, 20, 0xD016, scene.d016 | from);
                }
                h.runTo(Line + 18, 1);
                for (int32_t to = 0; to < 8; ++to) {
                    const int32_t line = Line + 2 * to;
                    for (int32_t x = 336 + from; x < 352; ++x) {
                        const uint8_t want = LastCellPixel(scene, mode, line - 51, x - (336 + from));
                        const uint8_t got = h.vic->getCurrentFrame()[static_cast<size_t>(line) * VIC2::FrameStride +
                                                                     static_cast<size_t>(Column(h, x))];
                        if (got != want) {
                            if (failures++ < 12)
                                ADD_FAILURE() << (ntsc ? "NTSC" : "PAL") << " mode " << mode << " XSCROLL " << from
                                              << "->" << to << " in cycle 56: X " << x << " is " << int{got}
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
