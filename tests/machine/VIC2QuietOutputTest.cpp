// The quiet flat output keeps the border and background colours ready as words: after
// every way the registers change it must draw what the pixel-by-pixel path (the layered
// render mode) draws from the registers themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "VicScene.h"

namespace {

using zarn::test::VicHarness;
using zarn::test::VicScene;

int64_t OneFrame(const VicHarness& h)
{
    return int64_t{h.vic->timing().RasterHalfCyclesPerLine / 2} * h.vic->timing().yResolution;
}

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
            h.run(OneFrame(h));
            h.vic->reset();
            h.run(2 * OneFrame(h));
            const uint8_t* ring = h.vic->getFrameBuffer(0);
            rings[render == VIC2::RenderFlat ? 0 : 1].assign(ring, ring + VIC2::FrameRing * VIC2::FrameBytes);
        }
        EXPECT_TRUE(rings[0] == rings[1]) << (ntsc ? "NTSC" : "PAL");
    }
}

}  // namespace
