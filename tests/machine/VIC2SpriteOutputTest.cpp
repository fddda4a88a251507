// The flat output shifts running sprites four pixels at a time and finds their priority
// and collisions per half-cycle; where a shifter starts, meets its load window, or a
// border compare, the column wrap or the line's end falls among the four pixels it draws
// pixel by pixel. The layered mode always draws pixel by pixel: frames, collision
// registers and interrupt latches must agree around each of those places.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "VicScene.h"

namespace {

using zarn::test::SceneSprite;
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

}  // namespace
