// Golden frames: the VIC-II draws each display mode and a set of sprites exactly as an
// independent reference of the documented modes says; collision registers and their
// interrupts. Each picture is also written as PNG into the test's scratch folder.
#include <gtest/gtest.h>

#include <cstring>

#include "PngScreen.h"
#include "TestSupport.h"
#include "VicScene.h"

namespace {

using zarn::test::PngScreen;
using zarn::test::SceneSprite;
using zarn::test::VicHarness;
using zarn::test::VicScene;

// Runs three frames and returns the last one finished.
std::vector<uint8_t> DrawFrame(VicHarness& h, PngScreen& screen)
{
    h.vic->setRenderScreen(&screen);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame() * 3);
    EXPECT_EQ(screen.width, 504);
    EXPECT_EQ(screen.height, 312);
    return screen.lastFrame;
}

void CheckScene(const VicScene& scene, const char* picture)
{
    VicHarness h;
    scene.load(h);
    PngScreen screen;
    const std::vector<uint8_t> frame = DrawFrame(h, screen);
    ASSERT_EQ(frame.size(), 520u * 312u);
    zarn::test::WritePng(zarn::test::scratchDir() / picture, frame.data(), 504, 312);
    std::string first;
    EXPECT_EQ(scene.compare(frame.data(), first), 0) << first;
}

struct ModeCase {
    const char* name;
    int32_t d011;
    int32_t d016;
    int32_t d018;
};

class DisplayMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DisplayMode, MatchesTheReferenceFrame)
{
    const ModeCase& c = GetParam();
    VicScene scene;
    scene.fillRandom(0x1234u + static_cast<uint32_t>(c.d011 + c.d016));
    scene.d011 = c.d011;
    scene.d016 = c.d016;
    scene.d018 = c.d018;
    CheckScene(scene, std::string(c.name).append(".png").c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, DisplayMode,
                         ::testing::Values(ModeCase{"Text", 0x1B, 0xC8, 0x14},
                                           ModeCase{"MulticolourText", 0x1B, 0xD8, 0x14},
                                           ModeCase{"ExtendedColourText", 0x5B, 0xC8, 0x14},
                                           ModeCase{"Bitmap", 0x3B, 0xC8, 0x18},
                                           ModeCase{"MulticolourBitmap", 0x3B, 0xD8, 0x18},
                                           ModeCase{"InvalidBitmapEcm", 0x7B, 0xC8, 0x18},
                                           ModeCase{"InvalidMulticolourEcm", 0x5B, 0xD8, 0x14}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sprite-sprite collisions ($D01E) after the scene has run two whole frames.
uint8_t SpriteCollisionsAfterTwoFrames(const VicScene& scene)
{
    VicHarness h;
    scene.load(h);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame() * 2);
    return h.vic->peek(0xD01E);
}

TEST(VIC2Frame, ExtendedColourCodeC1ShowsCharacter1OnBackground3)
{
    VicScene scene;
    scene.fillCells(0xC1, 1, 0xF0);  // character 1: left half set
    scene.d011 = 0x5B;
    VicHarness h;
    scene.load(h);
    PngScreen screen;
    const std::vector<uint8_t> frame = DrawFrame(h, screen);
    const size_t row = 60 * 520;
    EXPECT_EQ(frame[row + 24 + 103], 1);      // X 24: character pixel in colour 1
    EXPECT_EQ(frame[row + 28 + 103], 7);      // X 28: background register 3
    EXPECT_EQ(frame[row + 23 + 103], 14);     // X 23: border
}

// A colour register written in mid-line: the first pixel after the write still shows the
// old colour, the next ones the new colour, also for pixels fetched before the write
// (they carry the register number).
struct ColourWriteCase {
    const char* name;
    int32_t line;
    int32_t address;
    int32_t oldColour;
};

class ColourWrite : public ::testing::TestWithParam<ColourWriteCase> {};

TEST_P(ColourWrite, ShowsFromTheSecondPixelAfterTheWrite)
{
    const ColourWriteCase& c = GetParam();
    VicScene scene;  // blank text screen: every pixel is background 0
    VicHarness h;
    scene.load(h);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    PngScreen screen;
    h.vic->setRenderScreen(&screen);
    h.writeAt(c.line, 30, c.address, 3);
    h.runTo(0, 1);
    const uint8_t* line = screen.lastFrame.data() + c.line * 520;
    // X of the first pixel output after the write: the second half of cycle 30.
    const int32_t x = (396 + 4 * (2 * 29 + 1)) % 504;
    EXPECT_EQ(line[x + 103 - 1], c.oldColour);
    EXPECT_EQ(line[x + 103], c.oldColour);
    EXPECT_EQ(line[x + 103 + 1], 3);
    EXPECT_EQ(line[x + 103 + 2], 3);
    EXPECT_EQ(line[x + 103 + 3], 3);
}

INSTANTIATE_TEST_SUITE_P(Registers, ColourWrite,
                         ::testing::Values(ColourWriteCase{"Background", 100, 0xD021, 6},
                                           ColourWriteCase{"Border", 20, 0xD020, 14}),
                         [](const auto& info) { return std::string(info.param.name); });

// A PAL row shows each X once, also where X wraps to 0 near the left edge of the
// picture: border colour writes one cycle apart show 8 columns apart there too.
TEST(VIC2Frame, BorderWritesAcrossTheXWrapShowEightColumnsApart)
{
    std::vector<int32_t> columns;
    for (int32_t cycle = 11; cycle <= 15; ++cycle) {
        VicScene scene;
        VicHarness h;
        scene.load(h);
        h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
        PngScreen screen;
        h.vic->setRenderScreen(&screen);
        h.writeAt(20, cycle, 0xD020, 3);
        h.runTo(0, 1);
        const uint8_t* line = screen.lastFrame.data() + 20 * 520;
        // From column 8: the first columns are drawn at the next line's start.
        int32_t x = 8;
        while (x < 496 && line[x] != 3)
            ++x;
        columns.push_back(x);
    }
    // X 0 is column 103. A write in cycle 14 is followed by X 0, which keeps the old
    // colour; X 1 shows the new one.
    EXPECT_EQ(columns, (std::vector<int32_t>{80, 88, 96, 104, 112}));
}

// A mode bit written in mid-line: the pixels from four after the write's half-cycle on
// take the new mode, those fetched before it included. The character set repeats every
// 64 codes, so ECM fetches the same bytes and each line is one of the two whole-mode
// lines up to the switch and the other after it.
struct MidLineCase {
    const char* name;
    int32_t address;
    int32_t before;
    int32_t after;
    int32_t d011;  // of the other register
    int32_t d016;
    int32_t settle;  // pixels from the fourth after the write that show the switch itself (ModeSwitch)
};

class MidLineMode : public ::testing::TestWithParam<MidLineCase> {};

TEST_P(MidLineMode, TakesEffectFromTheFourthPixelAfterTheWrite)
{
    const MidLineCase& c = GetParam();
    VicScene scene;
    scene.fillRandom(0x5EED);
    for (size_t i = 64 * 8; i < scene.chars.size(); ++i)
        scene.chars[i] = scene.chars[i % (64 * 8)];
    scene.d011 = c.d011;
    scene.d016 = c.d016;
    scene.d018 = c.address == 0xD011 && (c.before | c.after) & 0x20 ? 0x18 : 0x14;
    const auto lineIn = [&](int32_t value) {
        VicScene whole = scene;
        (c.address == 0xD011 ? whole.d011 : whole.d016) = value;
        VicHarness h;
        whole.load(h);
        PngScreen screen;
        return DrawFrame(h, screen);
    };
    const std::vector<uint8_t> before = lineIn(c.before);
    const std::vector<uint8_t> after = lineIn(c.after);

    (c.address == 0xD011 ? scene.d011 : scene.d016) = c.before;
    VicHarness h;
    scene.load(h);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    PngScreen screen;
    h.vic->setRenderScreen(&screen);
    for (const int32_t cycle : {20, 33, 47}) {
        const int32_t line = 60 + cycle;
        h.writeAt(line, cycle, c.address, c.after);
        h.writeAt(line + 1, 1, c.address, c.before);
    }
    h.runTo(0, 1);
    for (const int32_t cycle : {20, 33, 47}) {
        const size_t row = static_cast<size_t>(60 + cycle) * 520;
        // The first pixel shown after the write (second half of its cycle), as a column.
        const int32_t first = (396 + 4 * (2 * (cycle - 1) + 1)) % 504 + 103;
        for (int32_t column = 24 + 103; column < 344 + 103; ++column) {
            if (column >= first + 4 && column < first + 4 + c.settle)
                continue;
            const uint8_t expected = column < first + 4 ? before[row + column] : after[row + column];
            ASSERT_EQ(screen.lastFrame[row + column], expected) << "cycle " << cycle << ", column " << column;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MidLineMode,
                         ::testing::Values(MidLineCase{"MulticolourOnInText", 0xD016, 0xC8, 0xD8, 0x1B, 0, 4},
                                           MidLineCase{"MulticolourOffInText", 0xD016, 0xD8, 0xC8, 0x1B, 0, 2},
                                           MidLineCase{"MulticolourOnInBitmap", 0xD016, 0xC8, 0xD8, 0x3B, 0, 4},
                                           MidLineCase{"ExtendedColourOn", 0xD011, 0x1B, 0x5B, 0, 0xC8, 0},
                                           MidLineCase{"ExtendedColourOff", 0xD011, 0x5B, 0x1B, 0, 0xD8, 2},
                                           MidLineCase{"InvalidModeOn", 0xD011, 0x3B, 0x7B, 0, 0xC8, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pixels right after a mode switch, as the chip shows them: every cell shows
// character $23 (the pattern $66 in colour RAM's $0E: multicolour, colour 6) or the
// bitmap byte $55 with matrix byte $23 (the bytes fetched before a switch out of
// bitmap mode are $55 too). The write comes at a cell's first pixel; the
// colours are those of the cell's pixels 4..7 (the fourth to seventh after the write).
struct SwitchCase {
    const char* name;
    int32_t d011;
    int32_t d016;
    int32_t address;
    int32_t value;
    uint8_t pixels[4];
};

class ModeSwitch : public ::testing::TestWithParam<SwitchCase> {};

VicScene SwitchScene()
{
    VicScene scene;
    std::fill(scene.screen.begin(), scene.screen.end(), 0x23);
    std::fill(scene.colour.begin(), scene.colour.end(), 0x0E);
    std::fill(scene.chars.begin(), scene.chars.end(), 0);
    std::fill(scene.chars.begin() + 0x23 * 8, scene.chars.begin() + 0x24 * 8, 0x66);
    std::fill(scene.bitmap.begin(), scene.bitmap.end(), 0x55);
    scene.background[0] = 6;
    scene.background[1] = 1;
    scene.background[2] = 2;
    scene.background[3] = 3;
    return scene;
}

// The first pixel shown after a write in `cycle` (second half), as a frame column.
int32_t ColumnAfterWrite(int32_t cycle)
{
    return (396 + 4 * (2 * (cycle - 1) + 1)) % 504 + 103;
}

TEST_P(ModeSwitch, ShowsTheSequencersPixelsAroundTheSwitch)
{
    const SwitchCase& c = GetParam();
    VicScene scene = SwitchScene();
    scene.d011 = c.d011;
    scene.d016 = c.d016;
    scene.d018 = c.d011 & 0x20 ? 0x18 : 0x14;  // bitmap $2000 or characters $1000
    VicHarness h;
    scene.load(h);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    PngScreen screen;
    h.vic->setRenderScreen(&screen);
    for (const int32_t cycle : {20, 33, 47}) {
        h.writeAt(60 + cycle, cycle, c.address, c.value);
        h.writeAt(61 + cycle, 1, c.address, c.address == 0xD011 ? c.d011 : c.d016);
    }
    h.runTo(0, 1);
    for (const int32_t cycle : {20, 33, 47}) {
        const size_t row = static_cast<size_t>(60 + cycle) * 520;
        const int32_t first = ColumnAfterWrite(cycle);
        for (int32_t n = 0; n < 4; ++n)
            EXPECT_EQ(screen.lastFrame[row + first + 4 + n], c.pixels[n]) << "cycle " << cycle << ", pixel " << 4 + n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeSwitch,
    ::testing::Values(
        // Multicolour on: each pixel's own bit is the pair's high bit, then pairs load.
        SwitchCase{"MulticolourOnInText", 0x1B, 0xC8, 0xD016, 0xD8, {6, 2, 2, 2}},
        SwitchCase{"MulticolourOnInBitmap", 0x3B, 0xC8, 0xD016, 0xD8, {6, 3, 6, 6}},
        // Multicolour off: hires decoding, but the pair's first bit lasts two pixels.
        SwitchCase{"MulticolourOffInText", 0x1B, 0xD8, 0xD016, 0xC8, {6, 6, 14, 6}},
        // A cleared ECM or BMM bit holds for two more pixels (videomode-w, videomode-y).
        SwitchCase{"BitmapOffLeavingTheInvalidMode", 0x7B, 0xC8, 0xD011, 0x5B, {0, 0, 6, 14}},
        SwitchCase{"ExtendedColourOffInMulticolourText", 0x5B, 0xD8, 0xD011, 0x1B, {0, 0, 2, 2}},
        SwitchCase{"BitmapOffInMulticolour", 0x3B, 0xD8, 0xD011, 0x1B, {2, 2, 1, 1}},
        // Both cleared together: the old (invalid, black) mode for one pixel only.
        SwitchCase{"ExtendedColourAndBitmapOffTogether", 0x7B, 0xC8, 0xD011, 0x1B, {0, 14, 6, 14}}),
    [](const auto& info) { return std::string(info.param.name); });

// The g-access right after BMM was cleared reads the OR of the text and the bitmap
// address; the next one reads the character again.
TEST(VIC2Frame, FirstTextFetchAfterBitmapModeReadsBothAddresses)
{
    VicScene scene = SwitchScene();
    scene.d011 = 0x3B;
    scene.d018 = 0x14;  // characters $1000, bitmap $0000
    VicHarness h;
    scene.load(h);
    // Line 100 is row 6, RC 1; the first fetch after a write in cycle 33 is cell 18
    // (VC 258): text address $1119, bitmap address $0811.
    h.ram.poke(0x1119 | 0x0811, 0xF0);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    PngScreen screen;
    h.vic->setRenderScreen(&screen);
    h.writeAt(100, 33, 0xD011, 0x1B);
    h.writeAt(101, 1, 0xD011, 0x3B);
    h.runTo(0, 1);
    const size_t row = 100 * 520;
    const int32_t first = ColumnAfterWrite(33);
    static const uint8_t glitch[8] = {14, 14, 14, 14, 6, 6, 6, 6};
    static const uint8_t character[8] = {6, 14, 14, 6, 6, 14, 14, 6};
    for (int32_t n = 0; n < 8; ++n) {
        EXPECT_EQ(screen.lastFrame[row + first + 16 + n], glitch[n]) << n;     // the first fetch after the write
        EXPECT_EQ(screen.lastFrame[row + first + 24 + n], character[n]) << n;  // the next one
    }
}

// The bottom compare ($13 = 24 rows: line 247) matched after the left compare (cycle
// 17 on) closes the vertical border at the next line start; a match at the line start
// closes the line itself. RSEL is 0 for the four cycles from the write on (the compare
// takes a write in a line's last cycle at the next line).
struct BottomCompareCase {
    const char* name;
    int32_t line;
    int32_t cycle;
    bool border247;
    bool border248;
};

class BottomCompare : public ::testing::TestWithParam<BottomCompareCase> {};

TEST_P(BottomCompare, ClosesTheBorderAtTheNextLineStart)
{
    const BottomCompareCase& c = GetParam();
    VicScene scene;  // blank text screen: background 6, border 14
    VicHarness h;
    scene.load(h);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    PngScreen screen;
    h.vic->setRenderScreen(&screen);
    h.writeAt(c.line, c.cycle, 0xD011, 0x13);
    h.run(3);
    h.cycle([&] { h.vic->write(0xD011, 0x1B); });
    h.runTo(0, 1);
    const int32_t column = 200 + 103;  // X 200, in the display window
    EXPECT_EQ(screen.lastFrame[246 * 520 + column], 6);
    EXPECT_EQ(screen.lastFrame[247 * 520 + column], c.border247 ? 14 : 6);
    EXPECT_EQ(screen.lastFrame[248 * 520 + column], c.border248 ? 14 : 6);
    EXPECT_EQ(screen.lastFrame[250 * 520 + column], c.border248 ? 14 : 6);
    EXPECT_EQ(screen.lastFrame[251 * 520 + column], 14);
}

INSTANTIATE_TEST_SUITE_P(Border, BottomCompare,
                         ::testing::Values(BottomCompareCase{"UntilTheFirstCycleOfTheLine", 246, 60, true, true},
                                           BottomCompareCase{"InTheLine", 247, 17, false, true},
                                           BottomCompareCase{"InTheLastCycleOfTheLine", 247, 63, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the side border open below the bottom compare, the vertical border shows what
// the sequencer gives for a zero byte in the mode (the idle byte at $3FFF, all ones
// here, is not drawn): the background register, or black in hires bitmap. Outside
// the fetch window (X 10 of the line after the trick) the same.
struct OpenSideCase {
    const char* name;
    int32_t d011;
    int32_t d016;
    uint8_t colour;
};

class OpenSideBorder : public ::testing::TestWithParam<OpenSideCase> {};

TEST_P(OpenSideBorder, ShowsTheModesZeroByteInTheVerticalBorder)
{
    const OpenSideCase& c = GetParam();
    VicScene scene;
    scene.d011 = c.d011;
    scene.d016 = c.d016;
    scene.d018 = c.d011 & 0x20 ? 0x18 : 0x14;
    VicHarness h;
    scene.load(h);
    h.ram.poke(0x3FFF, 0xFF);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    PngScreen screen;
    h.vic->setRenderScreen(&screen);
    // 38 columns between the two right compares (X 335 and 344) from a line of the
    // display on: the main border flip-flop stays clear from there to X 344 of 271.
    for (int32_t n = 240; n <= 270; ++n) {
        h.writeAt(n, 56, 0xD016, c.d016 & ~8);
        h.writeAt(n + 1, 5, 0xD016, c.d016);
    }
    h.runTo(0, 1);
    const uint8_t* line = screen.lastFrame.data() + 271 * 520;
    EXPECT_EQ(line[10 + 103], c.colour);
    EXPECT_EQ(line[200 + 103], c.colour);
    EXPECT_EQ(line[343 + 103], c.colour);
    EXPECT_EQ(line[344 + 103], 14);
    EXPECT_EQ(screen.lastFrame[272 * 520 + 200 + 103], 14);
}

INSTANTIATE_TEST_SUITE_P(Border, OpenSideBorder,
                         ::testing::Values(OpenSideCase{"Text", 0x1B, 0xC8, 6},
                                           OpenSideCase{"HiresBitmap", 0x3B, 0xC8, 0},
                                           OpenSideCase{"MulticolourBitmap", 0x3B, 0xD8, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// XSCROLL delays the first fetch: the pixels ahead of it are background, not the
// last pixels of the line before (all foreground here).
TEST(VIC2Frame, PixelsAheadOfTheScrolledFirstFetchAreBackground)
{
    VicScene scene;
    scene.fillCells(1, 1, 0xFF);  // character 1: every pixel in colour 1
    scene.d016 = 0xCF;            // XSCROLL 7
    VicHarness h;
    scene.load(h);
    PngScreen screen;
    const std::vector<uint8_t> frame = DrawFrame(h, screen);
    const size_t row = 60 * 520;
    for (int32_t x = 24; x < 31; ++x)
        EXPECT_EQ(frame[row + x + 103], 6) << "X " << x;
    EXPECT_EQ(frame[row + 31 + 103], 1);
}

// An XSCROLL write before the line's first g-access (cycle 16) still places that
// line's first fetch: the line is the one a whole frame at the new XSCROLL shows.
class EarlyXScroll : public ::testing::TestWithParam<int32_t> {};

TEST_P(EarlyXScroll, PlacesTheSameLinesFirstFetch)
{
    VicScene scene;
    scene.fillRandom(0x5C01);
    scene.d016 = 0xC8;
    VicHarness whole;
    scene.load(whole);
    PngScreen wholeScreen;
    const std::vector<uint8_t> unscrolled = DrawFrame(whole, wholeScreen);

    scene.d016 = 0xCF;
    VicHarness h;
    scene.load(h);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    PngScreen screen;
    h.vic->setRenderScreen(&screen);
    const int32_t cycle = GetParam();
    for (const int32_t line : {100, 101, 104}) {  // bad line 99 + 1, a display line, bad line 107 - 3
        h.writeAt(line, cycle, 0xD016, 0xC8);
        h.writeAt(line, 60, 0xD016, 0xCF);
    }
    h.runTo(0, 1);
    for (const int32_t line : {100, 101, 104}) {
        const size_t row = static_cast<size_t>(line) * 520;
        for (int32_t x = 24; x < 344; ++x)
            ASSERT_EQ(screen.lastFrame[row + x + 103], unscrolled[row + x + 103]) << "line " << line << ", X " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Cycles, EarlyXScroll, ::testing::Values(14, 15));

SceneSprite MakeSprite(int32_t n, int32_t x, int32_t y, int32_t colour, uint32_t seed)
{
    SceneSprite s{n, x, y, colour, false, false, false, false, {}};
    uint32_t v = seed;
    for (auto& b : s.data) {
        v = v * 1103515245u + 12345u;
        b = static_cast<uint8_t>(v >> 16);
    }
    return s;
}

TEST(VIC2Frame, SpritePriorityWriteTakesEffectSixPixelsAfterTheWrite)
{
    VicScene scene;
    scene.fillCells(1, 1, 0xFF);  // every graphics pixel is foreground, colour 1
    SceneSprite s = MakeSprite(0, 120, 95, 7, 9);
    std::fill(std::begin(s.data), std::end(s.data), 0xFF);
    scene.sprites.push_back(s);
    VicHarness h;
    scene.load(h);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    PngScreen screen;
    h.vic->setRenderScreen(&screen);
    h.writeAt(100, 30, 0xD01B, 1);  // sprite 0 behind the graphics
    h.runTo(0, 1);
    const uint8_t* line = screen.lastFrame.data() + 100 * 520;
    // X of the first pixel output after the write: the second half of cycle 30.
    const int32_t x = (396 + 4 * (2 * 29 + 1)) % 504;
    ASSERT_EQ(x, 128);
    for (int32_t at = 120; at < 144; ++at)
        EXPECT_EQ(line[at + 103], at < x + 6 ? 7 : 1) << "X " << at;
}

// A $D01C or $D01D write reaches the sprite shifter seven pixels after the write,
// in the middle of a sprite; data $55 (bits alternate 0, 1). The shifter goes on at
// the bit it holds: pairs after a switch to multicolour keep the flip-flop's phase
// (here misaligned, "10" to one bit past the data), expansion changes the shift of the
// very next pixel. Pixels from X 120: '.' none, 's' the sprite colour, 'm' colour 01.
struct ShifterWriteCase {
    const char* name;
    bool multicolour;
    bool expand;
    int32_t address;
    int32_t value;
    const char* pixels;
};

class ShifterWrite : public ::testing::TestWithParam<ShifterWriteCase> {};

TEST_P(ShifterWrite, ReachesTheShifterSevenPixelsAfterTheWrite)
{
    const ShifterWriteCase& c = GetParam();
    VicScene scene;
    scene.fillCells(1, 1, 0x00);
    SceneSprite s = MakeSprite(0, 120, 95, 7, 9);
    std::fill(std::begin(s.data), std::end(s.data), 0x55);
    s.multicolour = c.multicolour;
    s.expandX = c.expand;
    scene.sprites.push_back(s);
    VicHarness h;
    scene.load(h);
    h.vic->write(0xD025, 13);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    PngScreen screen;
    h.vic->setRenderScreen(&screen);
    h.writeAt(100, 30, c.address, c.value);  // first pixel after the write: X 128
    h.runTo(0, 1);
    const uint8_t* line = screen.lastFrame.data() + 100 * 520;
    const uint8_t none = line[110 + 103];
    std::string got;
    for (int32_t at = 120; at < 120 + static_cast<int32_t>(std::strlen(c.pixels)); ++at) {
        const uint8_t p = line[at + 103];
        got += p == 7 ? 's' : p == 13 ? 'm' : p == none ? '.' : '?';
    }
    EXPECT_EQ(got, c.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Sprites, ShifterWrite,
    ::testing::Values(
        ShifterWriteCase{"MulticolourOff", true, false, 0xD01C, 0, "mmmmmmmmmmmmmmms.s.s.s.s............................"},
        ShifterWriteCase{"MulticolourOnExpanded", false, true, 0xD01C, 1,
                         "..ss..ss..ss..ssssssssssssssssssssssssssssssssssss.."},
        ShifterWriteCase{"ExpansionOff", false, true, 0xD01D, 0, "..ss..ss..ss..s.s.s.s.s.s.s.s.s....................."},
        ShifterWriteCase{"ExpansionOn", false, false, 0xD01D, 1, ".s.s.s.s.s.s.s..ss..ss..ss..ss..ss.................."}),
    [](const auto& info) { return std::string(info.param.name); });

// A sprite X write ($D000-$D00F even, $D010) reaches the X compare eight pixels after
// the write; a match while the sprite's shifter runs does not restart it. Solid sprite
// 0 on line 100; the write's first pixel is X 128.
struct SpriteXWriteCase {
    const char* name;
    int32_t oldX;
    int32_t newX;
    int32_t first;  // first and last X showing the sprite
    int32_t last;
};

class SpriteXWrite : public ::testing::TestWithParam<SpriteXWriteCase> {};

TEST_P(SpriteXWrite, ReachesTheCompareEightPixelsAfterTheWrite)
{
    const SpriteXWriteCase& c = GetParam();
    VicScene scene;
    scene.fillCells(1, 1, 0x00);
    SceneSprite s = MakeSprite(0, c.oldX, 95, 7, 9);
    std::fill(std::begin(s.data), std::end(s.data), 0xFF);
    scene.sprites.push_back(s);
    VicHarness h;
    scene.load(h);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    PngScreen screen;
    h.vic->setRenderScreen(&screen);
    h.writeAt(100, 30, 0xD000, c.newX);
    h.runTo(0, 1);
    const uint8_t* line = screen.lastFrame.data() + 100 * 520;
    int32_t first = -1, last = -1;
    for (int32_t at = 60; at < 330; ++at)
        if (line[at + 103] == 7) {
            if (first < 0)
                first = at;
            last = at;
        }
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
}

INSTANTIATE_TEST_SUITE_P(Sprites, SpriteXWrite,
                         ::testing::Values(SpriteXWriteCase{"OldXSevenPixelsAfterTheWrite", 135, 140, 135, 158},
                                           SpriteXWriteCase{"NewXEightPixelsAfterTheWrite", 200, 136, 136, 159},
                                           SpriteXWriteCase{"NewXSevenPixelsAfterTheWrite", 200, 135, -1, -1},
                                           SpriteXWriteCase{"NoRestartWhileShifting", 120, 136, 120, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

// While a sprite's own pointer and data fetches load its shifter (12 pixels from X
// 355 + 16 * n on the 6569, sprites 0-2 eight pixels later on the 6567R8), an X match
// there starts nothing and a running shifter stops. Seen through sprite-sprite
// collisions, as these X lie in the side border: solid sprite 0 meets solid sprite 5.
struct SpriteLoadCase {
    const char* name;
    bool ntsc;
    int32_t x0;
    int32_t x5;
    bool expand5;
    int32_t collisions;
};

class SpriteLoadWindow : public ::testing::TestWithParam<SpriteLoadCase> {};

TEST_P(SpriteLoadWindow, HidesTheSpriteWhileItsShifterLoads)
{
    const SpriteLoadCase& c = GetParam();
    VicScene scene;
    SceneSprite s0 = MakeSprite(0, c.x0, 100, 1, 0);
    SceneSprite s5 = MakeSprite(5, c.x5, 100, 2, 0);
    std::memset(s0.data, 0xFF, sizeof s0.data);
    std::memset(s5.data, 0xFF, sizeof s5.data);
    s5.expandX = c.expand5;
    scene.sprites = {s0, s5};
    VicHarness h(c.ntsc);
    scene.load(h);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame() * 2);
    EXPECT_EQ(h.vic->peek(0xD01E), c.collisions);
}

// Sprite 5 expanded at X 330 covers X 330-377.
INSTANTIATE_TEST_SUITE_P(Sprites, SpriteLoadWindow,
                         ::testing::Values(SpriteLoadCase{"LastXBefore", false, 354, 330, true, 0x21},
                                           SpriteLoadCase{"FirstXIn", false, 355, 330, true, 0},
                                           SpriteLoadCase{"LastXIn", false, 366, 330, true, 0},
                                           SpriteLoadCase{"FirstXAfter", false, 367, 330, true, 0x21},
                                           SpriteLoadCase{"RunningShifterHoldsItsPixel", false, 340, 360, false, 0x21},
                                           SpriteLoadCase{"PalAfterTheWindow", false, 370, 330, true, 0x21},
                                           SpriteLoadCase{"NtscLater", true, 370, 330, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Around each sprite's own fetches, for every sprite on both standards (A the sprite,
// B = A + 2, whose fetches come later and elsewhere), by collisions:
//  - a one-pixel sprite at the same X: an X match inside A's 12-pixel window is lost;
//  - A one pixel before its window: its shift clock stops and the pixel register holds
//    that pixel (set) through the window, over a wide B from the window's first X and
//    over a one-pixel B at its last X, but not one pixel after it; two pixels before,
//    the held pixel is A's clear second bit.
TEST(VIC2Frame, SpriteAroundItsOwnFetchesOnEveryStandard)
{
    struct Row {
        int32_t a;  // A's X and B's, from the first X of A's window
        int32_t b;
        bool wide;  // B's pixels are bits 21..0 (else only bit 23)
        bool collides;
    } rows[] = {
        {-1, -1, false, true}, {0, 0, false, false},  {5, 5, false, false},  {11, 11, false, false},
        {12, 12, false, true}, {-1, -2, true, true},  {-2, -3, true, false}, {-1, 11, false, true},
        {-1, 12, false, false},
    };
    for (const bool ntsc : {false, true}) {
        for (int32_t a = 0; a < 8; ++a) {
            const int32_t b = (a + 2) & 7;
            const int32_t window = 355 + 16 * a + (ntsc && a < 3 ? 8 : 0);
            for (const Row& row : rows) {
                SceneSprite sa = MakeSprite(a, window + row.a, 100, 1, 0);
                SceneSprite sb = MakeSprite(b, window + row.b, 100, 2, 0);
                std::memset(sa.data, 0, sizeof sa.data);
                std::memset(sb.data, 0, sizeof sb.data);
                for (int32_t r = 0; r < 21; ++r) {
                    sa.data[3 * r] = 0x80;
                    if (row.wide) {
                        sb.data[3 * r] = 0x3F;
                        sb.data[3 * r + 1] = sb.data[3 * r + 2] = 0xFF;
                    } else {
                        sb.data[3 * r] = 0x80;
                    }
                }
                VicScene scene;
                scene.sprites = {sa, sb};
                VicHarness h(ntsc);
                scene.load(h);
                h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
                h.vic->read(0xD01E);
                const std::string where = std::string(ntsc ? "NTSC" : "PAL") + " sprite " + std::to_string(a) +
                                          " at " + std::to_string(row.a) + ", B at " + std::to_string(row.b);
                h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
                EXPECT_EQ(h.vic->read(0xD01E), row.collides ? (1 << a) | (1 << b) : 0) << where;
            }
        }
    }
}

// A sprite cut off while its expansion flip-flop held a pixel (the display switched off
// in cycle 58 of its last line, X 348) starts the next frame with the flip-flop clear:
// its first pixel is still two pixels wide.
TEST(VIC2Frame, ExpandedSpriteAfterACutOffRunStartsWithAWholePixel)
{
    VicScene scene;
    scene.fillCells(1, 1, 0x00);
    SceneSprite s = MakeSprite(0, 331, 100, 7, 0);
    std::memset(s.data, 0, sizeof s.data);
    s.data[0] = 0x80;
    std::fill(std::begin(s.data) + 60, std::end(s.data), 0xFF);  // row 20 runs past X 348
    s.expandX = true;
    scene.sprites = {s};
    VicHarness h;
    scene.load(h);
    PngScreen screen;
    const std::vector<uint8_t> frame = DrawFrame(h, screen);
    const uint8_t* line = frame.data() + 101 * 520;
    EXPECT_EQ(line[331 + 103], 7);
    EXPECT_EQ(line[332 + 103], 7);
    EXPECT_NE(line[333 + 103], 7);
}

// The display switch-off of a sprite's last line (cycle 58, near X 348) stops new X
// matches only: a run that began before it shifts all its pixels out. Seen through
// collisions, as these X lie in the side border: sprite 7 (expanded at X 328, X
// 328-375) shows only its row 20, and sprite 6, one line lower, only its row 19.
TEST(VIC2Frame, LastSpriteLineShiftsOutPastTheDisplaySwitchOff)
{
    struct Case {
        int32_t x6;
        int32_t collisions;
    } cases[] = {{336, 0xC0}, {368, 0xC0}, {376, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x6);
        VicScene scene;
        SceneSprite s7 = MakeSprite(7, 328, 100, 1, 0);
        SceneSprite s6 = MakeSprite(6, c.x6, 101, 2, 0);
        std::memset(s7.data, 0, sizeof s7.data);
        std::memset(s6.data, 0, sizeof s6.data);
        std::fill(std::begin(s7.data) + 60, std::begin(s7.data) + 63, 0xFF);
        std::fill(std::begin(s6.data) + 57, std::begin(s6.data) + 60, 0xFF);
        s7.expandX = true;
        scene.sprites = {s6, s7};
        EXPECT_EQ(SpriteCollisionsAfterTwoFrames(scene), c.collisions);
    }
}

// The first X of sprite n's 12-pixel load window (its own pointer and data fetches).
int32_t LoadWindowX(int32_t n, bool ntsc)
{
    return 355 + 16 * n + (ntsc && n < 3 ? 8 : 0);
}

// A sprite other than `a`, solid and X-expanded at `x` (Y 90: lines 91-111), whose own
// load window lies outside x .. x + 47, so it covers every pixel there.
SceneSprite CoveringSprite(int32_t a, int32_t x, bool ntsc)
{
    for (int32_t k = 1; k < 8; ++k) {
        const int32_t b = (a + 3 + k) & 7;
        const int32_t window = LoadWindowX(b, ntsc);
        if (b == a || (window + 11 >= x && window <= x + 47))
            continue;
        SceneSprite s = MakeSprite(b, x, 90, 2, 0);
        std::memset(s.data, 0xFF, sizeof s.data);
        s.expandX = true;
        return s;
    }
    ADD_FAILURE() << "no covering sprite for " << a << " at " << x;
    return MakeSprite(a, x, 90, 2, 0);
}

// A sprite's data register is loaded in its three s-access slots whether its DMA runs or
// not; without DMA from the bus: the idle access ($3FFF) in the first half, the
// processor's last data-bus byte (here the harness's) in the second halves. The only
// place a display shows such a load: the line whose DMA check starts the DMA, from the
// cycle-58 switch (X 356) up to the sprite's own load window, where its first s-access
// loads the register. So sprite A (Y 100, all rows clear) started at X there shows
// [processor, idle, processor] as its last slot found them (the line's for sprites 3-7,
// the line before's for 0-2) up to its window, holding the last pixel through it, and
// nothing elsewhere. The two bytes change places in cycle 20 of A's line, after its
// slot: a Y written then takes the bus as the DMA starts; with the enable bit cleared
// after the DMA check, nothing shows. Also PAL Y 0, whose slot for sprites 0-2 is in the
// frame's last line. Seen through collisions with a wide solid sprite over A's pixels;
// every sprite, PAL and NTSC (NTSC X 404-411, which come twice in a line, left out).
TEST(VIC2Frame, SpriteShowsItsSlotsBusBytesBeforeItsFirstDmaFetch)
{
    enum Variant { YFromTheStart, YAfterItsSlot, DisplayOff };
    struct Bus {
        uint8_t processor;
        uint8_t idle;
    };
    const auto bits = [](Bus bus) {
        return (uint32_t{bus.processor} << 16) | (uint32_t{bus.idle} << 8) | bus.processor;
    };
    for (const bool ntsc : {false, true})
        for (const int32_t y : {100, 0}) {
            if (ntsc && y == 0)
                continue;  // its DMA from line 256 still runs at line 0
            for (int32_t a = 0; a < 8; ++a) {
                const int32_t window = LoadWindowX(a, ntsc);
                for (const int32_t x : {355, 356, window - 9, window - 8, window - 1, window, window + 12}) {
                    if (ntsc && x >= 404 && x <= 411)
                        continue;
                    for (const Variant variant : {YFromTheStart, YAfterItsSlot, DisplayOff})
                        for (const Bus bus : {Bus{0xFF, 0x00}, Bus{0x00, 0xFF}}) {
                            SceneSprite sa = MakeSprite(a, x, variant == YAfterItsSlot ? 150 : y, 1, 0);
                            std::memset(sa.data, 0, sizeof sa.data);
                            SceneSprite sb = CoveringSprite(a, x - 2, ntsc);
                            if (y == 0) {  // lines 35-76 and 291-311, 0-20
                                sb.y = 34;
                                sb.expandY = true;
                            }
                            VicScene scene;
                            scene.sprites = {sa, sb};
                            VicHarness h(ntsc);
                            scene.load(h);
                            h.cpu.DataBus = bus.processor;
                            h.ram.poke(0x3FFF, bus.idle);
                            h.runTo(y == 0 ? 300 : 95, 1);  // Y 0: the second frame's line 0
                            h.cycle([&] { h.vic->read(0xD01E); });
                            h.runTo(y, 20);
                            h.cpu.DataBus = bus.idle;
                            h.ram.poke(0x3FFF, bus.processor);
                            if (variant == YAfterItsSlot)
                                h.writeAt(y, 20, 0xD001 + 2 * a, y);
                            if (variant == DisplayOff)
                                h.writeAt(y, 57, 0xD015, 1 << sb.number);
                            h.runTo(y + 3, 1);
                            const uint32_t loaded =
                                variant == YAfterItsSlot ? bits({bus.idle, bus.processor}) : bits(bus);
                            const int32_t shown = x >= 356 && x < window ? std::min(24, window - x) : 0;
                            const bool collides = variant != DisplayOff && shown > 0 && (loaded >> (24 - shown)) != 0;
                            EXPECT_EQ(h.vic->peek(0xD01E), collides ? (1 << a) | (1 << sb.number) : 0)
                                << (ntsc ? "NTSC" : "PAL") << " Y " << y << " sprite " << a << " at X " << x
                                << " variant " << variant << " bus " << int{bus.processor} << "/" << int{bus.idle};
                        }
                }
            }
        }
}

// The first s-access loads the register inside the sprite's load window: the pixels
// just before it (the shifter started 1-3 pixels before the window) come from the row
// the line shows, as those 16 pixels before do, not from the row being fetched. Rows
// alternate a set and a clear first byte; which lines collide with a wide sprite over
// A's pixels is the same from both X. Every sprite, PAL and NTSC.
TEST(VIC2Frame, PixelsBeforeTheLoadWindowShowTheLinesRow)
{
    for (const bool ntsc : {false, true})
        for (int32_t a = 0; a < 8; ++a) {
            const int32_t window = LoadWindowX(a, ntsc);
            // The lines (reads in cycle 30, after A's X of the line before) that collided.
            const auto collidingLines = [&](int32_t x) {
                SceneSprite sa = MakeSprite(a, x, 100, 1, 0);
                std::memset(sa.data, 0, sizeof sa.data);
                for (int32_t r = 1; r < 21; r += 2)
                    sa.data[3 * r] = 0xFF;
                SceneSprite sb = CoveringSprite(a, window - 18, ntsc);
                sb.y = 99;
                sb.expandY = true;  // lines 100-141
                VicScene scene;
                scene.sprites = {sa, sb};
                VicHarness h(ntsc);
                scene.load(h);
                std::string lines;
                for (int32_t line = 100; line < 126; ++line) {
                    h.runTo(line, 30);
                    h.cycle([&] { lines += h.vic->read(0xD01E) ? '1' : '0'; });
                }
                return lines;
            };
            const std::string reference = collidingLines(window - 16);
            EXPECT_NE(reference.find('1'), std::string::npos);
            for (const int32_t k : {1, 2, 3})
                EXPECT_EQ(collidingLines(window - k), reference)
                    << (ntsc ? "NTSC" : "PAL") << " sprite " << a << " " << k << " pixels before its window";
        }
}

// The cycle-58 display switch reaches the X compare 8 pixels later: at X 355 sprite 6
// (Y 100, only row 20 set) still starts on its last line, line 121, and does not yet
// start on its first line, line 100; at X 356 it misses line 121 and starts on line
// 100 with what its slot in that line loaded without DMA: the idle access's byte
// ($3FFF, $FF here) in the middle. Sprite 7 (solid, expanded at X 340) covers either
// lines 100-120 or lines 101-121.
TEST(VIC2Frame, DisplaySwitchReachesTheXCompareEightPixelsLate)
{
    struct Case {
        int32_t x6;
        int32_t y7;
        int32_t collisions;
    } cases[] = {{355, 99, 0x00}, {356, 99, 0xC0}, {355, 100, 0xC0}, {356, 100, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "X " << c.x6 << " Y7 " << c.y7);
        VicScene scene;
        SceneSprite s6 = MakeSprite(6, c.x6, 100, 2, 0);
        SceneSprite s7 = MakeSprite(7, 340, c.y7, 1, 0);
        std::memset(s6.data, 0, sizeof s6.data);
        std::fill(std::begin(s6.data) + 60, std::end(s6.data), 0xFF);
        std::memset(s7.data, 0xFF, sizeof s7.data);
        s7.expandX = true;
        scene.sprites = {s6, s7};
        VicHarness h;
        scene.load(h);
        h.ram.poke(0x3FFF, 0xFF);
        h.run(h.cyclesPerFrame() * 2);
        EXPECT_EQ(h.vic->peek(0xD01E), c.collisions);
    }
}

TEST(VIC2Frame, SpritesWithExpansionMulticolourAndPriority)
{
    VicScene scene;
    scene.fillRandom(77);
    SceneSprite s0 = MakeSprite(0, 60, 80, 7, 1);
    s0.expandX = s0.expandY = true;
    SceneSprite s1 = MakeSprite(1, 70, 90, 2, 2);  // under sprite 0, behind the graphics
    s1.multicolour = true;
    s1.behind = true;
    SceneSprite s2 = MakeSprite(2, 200, 150, 3, 3);
    s2.multicolour = s2.expandX = true;
    SceneSprite s4 = MakeSprite(4, 330, 200, 4, 4);  // half under the right border
    SceneSprite s5 = MakeSprite(5, 10, 120, 5, 5);   // half under the left border
    SceneSprite s7 = MakeSprite(7, 290, 40, 1, 7);   // starts in the top border
    s7.expandY = true;
    scene.sprites = {s0, s1, s2, s4, s5, s7};
    CheckScene(scene, "Sprites.png");
}

// NTSC: 263 lines of 520 pixels in the same buffers; the display window sits at the
// same X coordinates and lines. Lines 0-27 are drawn below line 262, as a screen shows
// them, and the rows below those keep what they held.
TEST(VIC2Frame, NtscFrameWithSprites)
{
    VicScene scene;
    scene.fillRandom(4242);
    SceneSprite s1 = MakeSprite(1, 120, 100, 7, 11);
    s1.expandX = true;
    SceneSprite s6 = MakeSprite(6, 300, 180, 3, 12);
    s6.multicolour = true;
    scene.sprites = {s1, s6};
    VicHarness h(true);
    scene.load(h);
    PngScreen screen;
    h.vic->setRenderScreen(&screen);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame() * 3);
    EXPECT_EQ(screen.width, 520);
    EXPECT_EQ(screen.height, 263);
    EXPECT_EQ(screen.rasterLines, 3 * 263);
    zarn::test::WritePng(zarn::test::scratchDir() / "Ntsc.png", screen.lastFrame.data(), 520, 263);
    std::string first;
    EXPECT_EQ(scene.compare(screen.lastFrame.data(), first, 404, 262, VIC2::NtscWrappedLines), 0) << first;
    EXPECT_EQ(scene.compare(screen.lastFrame.data(), first, 404, VIC2::NtscWrappedLines - 1, 20, 263), 0) << first;
    for (int32_t line = 263 + VIC2::NtscWrappedLines; line < 312; ++line)
        ASSERT_EQ(screen.lastFrame[line * 520 + 200], 0) << line;
}

TEST(VIC2Frame, SpriteBeyondTheLastXCoordinateIsNeverDrawn)
{
    VicScene scene;
    SceneSprite s = MakeSprite(0, 504, 100, 1, 9);
    std::memset(s.data, 0xFF, sizeof s.data);
    scene.sprites = {s};
    VicHarness h;
    scene.load(h);
    PngScreen screen;
    const std::vector<uint8_t> frame = DrawFrame(h, screen);
    for (int32_t line = 101; line < 122; ++line)
        for (int32_t column = 0; column < 504; ++column)
            ASSERT_NE(frame[line * 520 + column], 1) << line << " " << column;
}

// --- Collisions -----------------------------------------------------------------

struct CollisionCase {
    const char* name;
    int32_t foregroundColumn;  // text column whose character is solid, -1 for none
    int32_t spriteSprite;
    int32_t spriteBackground;
};

class Collisions : public ::testing::TestWithParam<CollisionCase> {};

// Solid sprite 0 at X 100, solid sprite 1 at X 116 (overlapping sprite 0's right part),
// both on lines 101-121. Character row 7 (lines 107-114) holds one solid character in
// the given column (none for -1).
VicScene CollisionScene(int32_t foregroundColumn)
{
    VicScene scene;
    scene.fillCells(0, 0, 0xFF);
    if (foregroundColumn >= 0)
        scene.screen[7 * 40 + foregroundColumn] = 1;
    SceneSprite s0 = MakeSprite(0, 100, 100, 1, 0);
    SceneSprite s1 = MakeSprite(1, 116, 100, 2, 0);
    std::memset(s0.data, 0xFF, sizeof s0.data);
    std::memset(s1.data, 0xFF, sizeof s1.data);
    scene.sprites = {s0, s1};
    return scene;
}

TEST_P(Collisions, RegistersHoldTheSpritesThatMet)
{
    const CollisionCase& c = GetParam();
    const VicScene scene = CollisionScene(c.foregroundColumn);
    VicHarness h;
    scene.load(h);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame() * 2);
    EXPECT_EQ(h.vic->peek(0xD01E), c.spriteSprite);
    EXPECT_EQ(h.vic->peek(0xD01F), c.spriteBackground);
    // Reading clears; peeking does not.
    EXPECT_EQ(h.vic->peek(0xD01E), c.spriteSprite);
    EXPECT_EQ(h.vic->read(0xD01E), c.spriteSprite);
    EXPECT_EQ(h.vic->read(0xD01E), 0);
    EXPECT_EQ(h.vic->read(0xD01F), c.spriteBackground);
    EXPECT_EQ(h.vic->read(0xD01F), 0);
}

// Character columns: X = 24 + 8 * column. Sprite 0 covers X 100-123, sprite 1 X 116-139.
// Column 10 (X 104-111) lies under sprite 0 only, column 11 (X 112-119) under sprite 0
// and, from X 116, under both (sprite 0 is kept there), column 14 (X 136-143) under
// sprite 1 only, column 16 (X 152-159) under none.
INSTANTIATE_TEST_SUITE_P(Overlaps, Collisions,
                         ::testing::Values(CollisionCase{"SpritesOnly", -1, 3, 0},
                                           CollisionCase{"UnderSprite0", 10, 3, 1},
                                           CollisionCase{"UnderBothOnlyTheKeptSprite", 11, 3, 1},
                                           CollisionCase{"UnderSprite1Only", 14, 3, 2},
                                           CollisionCase{"UnderNone", 16, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VIC2Frame, SpriteBehindTheGraphicsIsHiddenButCollides)
{
    VicScene scene;
    scene.fillCells(1, 5, 0xAA);  // every other pixel foreground
    SceneSprite s = MakeSprite(3, 100, 100, 1, 0);
    std::memset(s.data, 0xFF, sizeof s.data);
    s.behind = true;
    scene.sprites = {s};
    VicHarness h;
    scene.load(h);
    PngScreen screen;
    const std::vector<uint8_t> frame = DrawFrame(h, screen);
    const uint8_t* line = frame.data() + 110 * 520;
    EXPECT_EQ(line[100 + 103], 5);  // foreground pixel in front of the sprite
    EXPECT_EQ(line[101 + 103], 1);  // the sprite where the graphics are background
    EXPECT_EQ(h.vic->peek(0xD01F), 0x08);
}

// Reading $D01E clears it for the 12 pixels after the read as well: a collision there
// is lost, one later is kept. Sprites 0 and 1 meet in one pixel of line 100; the read
// in cycle 30 comes before X 128.
struct CollisionReadCase {
    const char* name;
    int32_t x;
    int32_t collisions;
};

class CollisionRead : public ::testing::TestWithParam<CollisionReadCase> {};

TEST_P(CollisionRead, ClearsForTwelvePixelsAfterTheRead)
{
    const CollisionReadCase& c = GetParam();
    VicScene scene;
    SceneSprite s0 = MakeSprite(0, c.x, 99, 1, 0);
    SceneSprite s1 = MakeSprite(1, c.x, 99, 2, 0);
    std::memset(s0.data, 0, sizeof s0.data);
    std::memset(s1.data, 0, sizeof s1.data);
    s0.data[0] = s1.data[0] = 0x80;
    scene.sprites = {s0, s1};
    VicHarness h;
    scene.load(h);
    h.run(int64_t{h.cyclesPerLine()} * h.linesPerFrame());
    h.runTo(100, 30);
    h.cycle([&] { h.vic->read(0xD01E); });
    h.runTo(101, 1);
    EXPECT_EQ(h.vic->peek(0xD01E), c.collisions);
}

INSTANTIATE_TEST_SUITE_P(Overlaps, CollisionRead,
                         ::testing::Values(CollisionReadCase{"InTheLastClearedPixel", 139, 0},
                                           CollisionReadCase{"InTheFirstPixelAfter", 140, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The collision interrupt is raised when a collision register goes from 0 to non-zero,
// not again while it stays non-zero after the interrupt was acknowledged.
TEST(VIC2Frame, CollisionInterruptOnlyOnTheFirstCollision)
{
    const VicScene scene = CollisionScene(10);
    VicHarness h;
    scene.load(h);
    h.vic->write(0xD01A, 0x06);
    const int64_t frame = int64_t{h.cyclesPerLine()} * h.linesPerFrame();

    h.run(frame);
    int32_t raised = 0;
    for (const auto& e : h.irqEvents)
        raised += e.level;
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(h.vic->peek(0xD019) & 0x86, 0x86);  // IRQ out, both collision latches

    // Acknowledged but the registers are not read: they stay non-zero, no new interrupt.
    h.vic->write(0xD019, 0x06);
    h.irqEvents.clear();
    h.run(2 * frame);
    EXPECT_TRUE(h.irqEvents.empty());
    EXPECT_EQ(h.vic->peek(0xD019) & 0x06, 0);

    // Reading the registers clears them: the next collisions raise it again.
    h.vic->read(0xD01E);
    h.vic->read(0xD01F);
    h.run(frame);
    ASSERT_FALSE(h.irqEvents.empty());
    EXPECT_TRUE(h.irqEvents[0].level);
    EXPECT_EQ(h.vic->peek(0xD019) & 0x06, 0x06);
}

}  // namespace
