// A synthetic VIC-II pixel stream for the voxel tests: character cells and sprites
// reported the way the VIC-II's voxel output reports them.
#pragma once

#include <cstdint>
#include <functional>

#include "voxel/VoxelManager.h"

namespace voxeltest {

// Where a cell's pixel lands in the 520 x 312 frame.
inline int32_t FrameX(int32_t cell, int32_t x) { return 24 + (cell % 40) * 8 + x; }
inline int32_t FrameY(int32_t cell, int32_t y) { return 51 + (cell / 40) * 8 + y; }

// Moves the manager to a capturing frame (odd frame counter).
inline void StartCapture(IVICOutput& out, const VoxelManager& m)
{
    if (!(m.GetFrameCounter() & 1))
        out.OnFrameDone();
}

// One cell: every pixel carries the background colour; pattern bits (bit 7 = x 0)
// are foreground pixels in `fore`.
inline void FeedCell(IVICOutput& out, int32_t cell, int32_t base, uint8_t back, const uint8_t* pattern, uint8_t fore)
{
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            const bool set = pattern && ((pattern[y] >> (7 - x)) & 1);
            out.OnCharPixel(set ? static_cast<uint8_t>(0x80 | fore) : 0, static_cast<uint8_t>(0x80 | back), base, cell,
                            x, y, FrameX(cell, x), FrameY(cell, y));
        }
}

// A sprite display of width x height positions at (x0, y0); `drawn` says which
// positions hold a pixel (colour `colour`), the others report bit 5 only.
inline void FeedSprite(IVICOutput& out, int32_t sprite, int32_t base, int32_t x0, int32_t y0, int32_t width,
                       int32_t height, uint8_t colour, const std::function<bool(int32_t, int32_t)>& drawn,
                       bool behind = false)
{
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t value = drawn(x, y) ? static_cast<uint8_t>(0xA0 | colour) : 0x20;
            out.OnSpritePixel(sprite, value, base, behind, x0 + x, y0 + y);
        }
    const uint8_t colours[3] = {0x12, 0x05, 0x0E};
    out.OnSpriteDone(sprite, colours);
}

}  // namespace voxeltest
