// The flat output shifts running sprites four pixels at a time and finds their priority
// and collisions per half-cycle; where a shifter starts, meets its load window, or a
// border compare, the column wrap or the line's end falls among the four pixels it draws
// pixel by pixel. The layered mode always draws pixel by pixel: frames, collision
// registers and interrupt latches must agree around each of those places.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "VicScene.h"

namespace {

using zarn::test::SceneSprite;
using zarn::test::ShownPixelX;
using zarn::test::ShownXColumn;
using zarn::test::VicHarness;
using zarn::test::VicScene;

struct Placed {
    int32_t number, x;
    bool multicolour, expandX, behind;
};

struct Write {
    int32_t line, cycle, address, value;
};

struct SpriteCase {
    const char* name;
    int32_t d016;
    std::vector<Placed> sprites;
    std::vector<Write> writes;
};

TEST(VIC2SpriteOutput, FourPixelShiftsDrawWhatThePixelByPixelPathDraws)
{
    // The load windows lie in the right border: 38 columns from cycle 56 to cycle 20 of
    // the next line keep the side border open there.
    std::vector<Write> openBorder;
    for (int32_t line = 88; line < 125; ++line) {
        openBorder.push_back({line, 20, 0xD016, 0xC8});
        openBorder.push_back({line, 56, 0xD016, 0xC0});
    }
    // Sprite n's shifter is loaded from X 355 + 16 n (12 pixels); the side-border
    // compares are at X 24/344 (40 columns) and 31/335 (38); PAL's column 0 shows X 401;
    // the PAL line's last X is 503, NTSC's 511.
    const SpriteCase cases[] = {
        {"load windows", 0xC8, {{0, 340, false, true, false}, {1, 352, false, false, false}, {2, 380, true, false, false},
                                {3, 392, false, true, true}, {4, 405, true, true, false}, {5, 431, false, false, false},
                                {6, 449, false, false, false}, {7, 466, true, false, false}},
         openBorder},
        {"border compares", 0xC8, {{0, 10, false, true, false}, {1, 13, true, false, false}, {2, 330, false, false, true},
                                   {3, 321, true, true, false}, {4, 20, false, false, false}},
         {{100, 30, 0xD016, 0xC0}, {140, 30, 0xD016, 0xC8}}},
        {"column zero and line end", 0xC8, {{0, 390, false, true, false}, {1, 398, true, false, false},
                                            {2, 490, false, true, false}, {3, 500, true, false, false},
                                            {6, 508, false, false, true}, {7, 1, false, true, false}},
         {}},
        {"collisions and priorities", 0xC8, {{0, 100, false, false, true}, {1, 101, true, false, false},
                                             {2, 104, false, true, true}, {3, 110, true, true, false},
                                             {4, 96, false, false, false}, {5, 120, true, false, true},
                                             {6, 102, false, true, false}, {7, 99, true, true, true}},
         {{95, 20, 0xD01D, 0x0F}, {96, 22, 0xD01C, 0xF0}, {97, 24, 0xD01B, 0x5A}, {98, 26, 0xD01D, 0xA5},
          {99, 28, 0xD01C, 0x33}, {100, 21, 0xD004, 107}, {101, 23, 0xD01B, 0x00}}},
    };
    for (const bool ntsc : {false, true}) {
        for (const SpriteCase& c : cases) {
            VicScene scene;
            scene.fillRandom(31);
            scene.d016 = c.d016;
            for (const Placed& p : c.sprites) {
                SceneSprite s{p.number, p.x, 90 + p.number, 2 + p.number, p.multicolour, p.expandX, false, p.behind, {}};
                for (int32_t i = 0; i < 63; ++i)
                    s.data[i] = static_cast<uint8_t>((i * 37 + p.number * 11) ^ (i % 3 == 1 ? 0x5A : 0xC3));
                scene.sprites.push_back(s);
            }
            std::vector<uint8_t> rings[2];
            std::vector<int32_t> seen[2];
            for (const int32_t render : {VIC2::RenderFlat, VIC2::RenderLayered}) {
                const int32_t r = render == VIC2::RenderFlat ? 0 : 1;
                VicHarness h(ntsc);
                scene.load(h);
                h.vic->setRenderMode(render);
                h.run(h.cyclesPerFrame());
                // In every line, besides the writes: the collisions (read, so cleared:
                // the read's own window moves over the sprites from line to line) and
                // the interrupt latch.
                for (int32_t line = 88; line < 145; ++line) {
                    const int32_t readCycle = 22 + line % 12;
                    bool read = false;
                    const auto readAll = [&] {
                        h.runTo(line, readCycle);
                        h.cycle([&] {
                            seen[r].push_back(h.vic->read(0xD01E));
                            seen[r].push_back(h.vic->read(0xD01F));
                            seen[r].push_back(h.vic->peek(0xD019));
                        });
                        read = true;
                    };
                    for (const Write& w : c.writes) {
                        if (w.line != line)
                            continue;
                        if (!read && w.cycle >= readCycle)
                            readAll();
                        h.writeAt(w.line, read ? std::max(w.cycle, readCycle + 1) : w.cycle, w.address, w.value);
                    }
                    if (!read)
                        readAll();
                }
                h.run(h.cyclesPerFrame());
                const uint8_t* ring = h.vic->getFrameBuffer(0);
                rings[r].assign(ring, ring + VIC2::FrameRing * VIC2::FrameBytes);
            }
            const std::string which = std::string(c.name) + (ntsc ? " NTSC" : " PAL");
            EXPECT_TRUE(rings[0] == rings[1]) << which;
            EXPECT_EQ(seen[0], seen[1]) << which;
        }
    }
}

// Sprites across the X wrap. The line's X counter counts from the first shown pixel
// (X 396 PAL, 404 NTSC) up to 503 on the 6569 and 511 on the 6567R8, then on from 0 in
// the same line. A sprite starts where the counter equals its 9-bit X, so on PAL a
// sprite at X 504-511 never starts, and one that starts late in the line runs its 24
// (48 expanded) pixels on past the wrap into X 0.. of the same line: its pixels collide
// there with sprites and, once past X 23, with the graphics. An X match inside the
// sprite's own 12-pixel load window (from X 355 + 16 n, sprites 0-2 eight later on
// NTSC) starts nothing.

constexpr int32_t OpenFirstLine = 51;  // the side border is open in these lines
constexpr int32_t OpenLastLine = 245;

struct WrapRun {
    std::vector<uint8_t> frame;
    int32_t spriteSprite;
    int32_t spriteBackground;
};

// The first frame of the scene, side border opened in every line (38 columns from
// cycle 56, past the 40-column compare at X 344, to cycle 20).
WrapRun RunWithOpenBorder(const VicScene& scene, bool ntsc, int32_t render = VIC2::RenderFlat)
{
    VicHarness h(ntsc);
    scene.load(h);
    h.vic->setRenderMode(render);
    for (int32_t line = OpenFirstLine; line <= OpenLastLine; ++line) {
        h.writeAt(line, 20, 0xD016, scene.d016 | 0x08);
        h.writeAt(line, 56, 0xD016, scene.d016 & ~0x08);
    }
    h.runTo(OpenLastLine + 2, 1);
    const uint8_t* frame = h.vic->getCurrentFrame();
    return {{frame, frame + VIC2::FrameBytes}, h.vic->peek(0xD01E), h.vic->peek(0xD01F)};
}

struct ShownSprites {
    int32_t mask = 0;    // the sprites with a set pixel
    uint8_t colour = 0;  // the lowest-numbered one's colour
};

// The sprites' pixels for each shown pixel of the line (in the line's order), by the
// rule above. No Y expansion.
std::vector<ShownSprites> SpritesOfLine(const VicScene& scene, bool ntsc, int32_t line, int32_t pixels)
{
    std::vector<ShownSprites> shown(static_cast<size_t>(pixels));
    for (const SceneSprite& s : scene.sprites) {
        const int32_t window = 355 + 16 * s.number + (ntsc && s.number < 3 ? 8 : 0);
        if (line <= s.y || line > s.y + 21 || (s.x >= window && s.x < window + 12))
            continue;
        int32_t start = 0;
        while (start < pixels && ShownPixelX(ntsc, start) != s.x)
            ++start;
        for (int32_t k = 0; k < (s.expandX ? 48 : 24) && start + k < pixels; ++k) {
            const uint8_t p = VicScene::spritePixel(s, s.x + k, line, scene.spriteMulti0, scene.spriteMulti1);
            ShownSprites& o = shown[static_cast<size_t>(start + k)];
            if (!p)
                continue;
            if (!(o.mask & ((1 << s.number) - 1)))
                o.colour = p & 15;
            o.mask |= 1 << s.number;
        }
    }
    return shown;
}

// Compares a run with the rule: every shown pixel of the open lines (the frame without
// sprites where none has a pixel) and both collision registers. Returns the first
// difference, empty when none.
std::string CheckAgainstTheRule(const VicScene& scene, bool ntsc, const WrapRun& run, const std::vector<uint8_t>& plain)
{
    const int32_t pixels = ntsc ? 520 : 504;
    const std::vector<int32_t> last = zarn::test::LastShownPixels(ntsc, pixels);
    int32_t spriteSprite = 0;
    int32_t spriteBackground = 0;
    for (int32_t line = OpenFirstLine; line <= OpenLastLine; ++line) {
        const std::vector<ShownSprites> shown = SpritesOfLine(scene, ntsc, line, pixels);
        for (int32_t n = 0; n < pixels; ++n) {
            const int32_t x = ShownPixelX(ntsc, n);
            const ShownSprites& o = shown[static_cast<size_t>(n)];
            if (o.mask & (o.mask - 1))
                spriteSprite |= o.mask;
            if (o.mask && x >= 24 && x <= 343 && line <= 250 && scene.graphics(x - 24, line - 51).foreground)
                spriteBackground |= o.mask;
            const size_t column = static_cast<size_t>(ShownXColumn(ntsc, x));
            if (last[column] != n)
                continue;
            const size_t at = static_cast<size_t>(line) * VIC2::FrameStride + column;
            const uint8_t want = o.mask ? o.colour : plain[at];
            if (run.frame[at] != want)
                return "line " + std::to_string(line) + " X " + std::to_string(x) + ": got " +
                       std::to_string(run.frame[at]) + ", want " + std::to_string(want);
        }
    }
    if (run.spriteSprite != spriteSprite || run.spriteBackground != spriteBackground)
        return "collisions $D01E/$D01F " + std::to_string(run.spriteSprite) + "/" +
               std::to_string(run.spriteBackground) + ", want " + std::to_string(spriteSprite) + "/" +
               std::to_string(spriteBackground);
    return {};
}

// Random text, each pixel's foreground known; the sprites in front.
VicScene WrapScene()
{
    VicScene scene;
    scene.fillRandom(77);
    return scene;
}

// Each sprite (one below the other) at every X from 470 to 511, plain, expanded,
// multicolour or both, PAL and NTSC; drawn four pixels at a time where the flat output
// can, and pixel by pixel (the layered output).
TEST(VIC2SpriteOutput, SpritesRunOnPastTheXWrapByTheChipsRule)
{
    std::vector<std::string> failures;
    for (const bool ntsc : {false, true}) {
        const VicScene empty = WrapScene();
        const std::vector<uint8_t> plain = RunWithOpenBorder(empty, ntsc).frame;
        for (const bool expand : {false, true})
            for (const bool multicolour : {false, true})
                for (int32_t x = 470; x <= 511; ++x) {
                    VicScene scene = WrapScene();
                    for (int32_t n = 0; n < 8; ++n) {
                        SceneSprite s{n, x, 52 + 24 * n, n < 5 ? n + 1 : n + 2, multicolour, expand, false, false, {}};
                        uint32_t v = static_cast<uint32_t>(x * 8 + n);
                        for (auto& b : s.data) {
                            v = v * 1103515245u + 12345u;
                            b = static_cast<uint8_t>(v >> 16);
                        }
                        scene.sprites.push_back(s);
                    }
                    for (const int32_t render : {VIC2::RenderFlat, VIC2::RenderLayered}) {
                        const std::string failure =
                            CheckAgainstTheRule(scene, ntsc, RunWithOpenBorder(scene, ntsc, render), plain);
                        if (!failure.empty())
                            failures.push_back(std::string(ntsc ? "NTSC" : "PAL") + " X " + std::to_string(x) +
                                               (expand ? " expanded" : "") + (multicolour ? " multicolour" : "") +
                                               (render == VIC2::RenderFlat ? "" : " layered") + ": " + failure);
                    }
                }
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " cases differ, the first: " << failures.front();
}

// Two sprites in the same lines, a solid A and a one-pixel B: A's pixels past the wrap
// meet B's.
TEST(VIC2SpriteOutput, SpritePixelsPastTheXWrapCollide)
{
    struct Row {
        bool ntsc;
        int32_t a, ax;
        bool expand;
        int32_t b, bx;
        bool collide;
    } rows[] = {
        {false, 0, 500, false, 1, 2, true},   // A: X 500-503, 0-19
        {false, 0, 500, false, 1, 19, true},  {false, 0, 500, false, 1, 20, false},
        {false, 4, 490, true, 2, 33, true},   // A: X 490-503, 0-33
        {false, 4, 490, true, 2, 34, false},  {false, 7, 480, false, 3, 0, false},  // A: X 480-503
        {false, 7, 481, false, 3, 0, true},   {false, 2, 504, false, 5, 0, false},  // never starts
        {false, 2, 511, true, 5, 1, false},   {false, 6, 503, false, 0, 22, true},
        {true, 0, 508, false, 1, 510, true},  // in the NTSC-only X 507-511 the frame does not show
        {true, 0, 508, false, 1, 19, true},   {true, 0, 508, false, 1, 20, false},
        {true, 6, 488, true, 1, 23, true},    {true, 6, 488, true, 1, 24, false},
        {true, 3, 504, false, 7, 4, true},    {true, 5, 511, true, 2, 46, true},
        {true, 5, 511, true, 2, 47, false},
    };
    for (const Row& row : rows) {
        VicScene scene = WrapScene();
        SceneSprite a{row.a, row.ax, 100, 1, false, row.expand, false, false, {}};
        SceneSprite b{row.b, row.bx, 100, 2, false, false, false, false, {}};
        std::memset(a.data, 0xFF, sizeof a.data);
        for (int32_t r = 0; r < 21; ++r)
            b.data[3 * r] = 0x80;
        scene.sprites = {a, b};
        const std::string which = std::string(row.ntsc ? "NTSC" : "PAL") + " sprite " + std::to_string(row.a) +
                                  " at " + std::to_string(row.ax) + ", sprite " + std::to_string(row.b) + " at " +
                                  std::to_string(row.bx);
        const WrapRun run = RunWithOpenBorder(scene, row.ntsc);
        EXPECT_EQ(run.spriteSprite, row.collide ? (1 << row.a) | (1 << row.b) : 0) << which;
        VicScene empty = WrapScene();
        EXPECT_EQ(CheckAgainstTheRule(scene, row.ntsc, run, RunWithOpenBorder(empty, row.ntsc).frame), "") << which;
    }
}

}  // namespace
