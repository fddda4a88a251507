// The quiet flat output keeps the border and background colours ready as words: after
// every way the registers change it must draw what the pixel-by-pixel path (the layered
// render mode) draws from the registers themselves. The line start writes only the
// delay-line records ahead of the first fetch.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "VicScene.h"

namespace {

using zarn::test::VicHarness;
using zarn::test::VicScene;

// A reset sets the colours to their power-on values without a register write.
TEST(VIC2QuietOutput, ColoursAfterAResetDrawWhatThePixelByPixelPathDraws)
{
    for (const bool ntsc : {false, true}) {
        VicScene scene;
        scene.fillRandom(5u);
        std::vector<uint8_t> rings[2];
        for (const int32_t render : {VIC2::RenderFlat, VIC2::RenderLayered}) {
            VicHarness h(ntsc);
            scene.load(h);
            h.vic->setRenderMode(render);
            h.writeAt(20, 10, 0xD020, 2);
            h.writeAt(20, 12, 0xD021, 5);
            h.run(h.cyclesPerFrame());
            h.vic->reset();
            h.run(2 * h.cyclesPerFrame());
            const uint8_t* ring = h.vic->getFrameBuffer(0);
            rings[render == VIC2::RenderFlat ? 0 : 1].assign(ring, ring + VIC2::FrameRing * VIC2::FrameBytes);
        }
        EXPECT_TRUE(rings[0] == rings[1]) << (ntsc ? "NTSC" : "PAL");
    }
}

// A line's start fills the records ahead of its first fetch (8 + XSCROLL of them) with
// the zero byte's and leaves the rest as the line before left them: a saved state or
// the monitor taken before the first fetch sees exactly that.
TEST(VIC2QuietOutput, LineStartResetsOnlyTheRecordsAheadOfTheFirstFetch)
{
    for (int32_t scroll = 0; scroll < 8; ++scroll) {
        VicScene scene;
        scene.fillRandom(11u);
        scene.d016 = 0xC8 | scroll;
        VicHarness h;
        scene.load(h);
        h.run(h.cyclesPerFrame());
        h.runTo(100, 60);
        const VIC2::Pipeline before = h.vic->pipeline();
        h.runTo(101, 5);
        const VIC2::Pipeline& after = h.vic->pipeline();
        const int32_t input = 8 + scroll;
        ASSERT_EQ(after.input, input);
        for (int32_t p = 0; p < VIC2::PipelineSize; ++p) {
            const bool ahead = p < input;
            EXPECT_EQ(after.colour[p], ahead ? 0x80 : before.colour[p]) << "XSCROLL " << scroll << " record " << p;
            EXPECT_EQ(after.foreground[p], ahead ? false : before.foreground[p]) << "XSCROLL " << scroll << " record " << p;
        }
    }
}

}  // namespace
