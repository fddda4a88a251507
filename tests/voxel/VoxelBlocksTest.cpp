/*
 * Feeds synthetic character cells and sprites into the voxel manager, or pixels straight into
 * single records, and checks what is stored. A record keeps its pixels twice: in a grid with a
 * border one cell wide, addressed by position, and in a list with an upper limit. Much of the
 * testing is about where the two part ways, as with overlays, full lists and positions outside the
 * grid.
 */
#include <gtest/gtest.h>

#include <vector>

#include "VoxelFeed.h"
#include "voxel/VoxelBlocks.h"
#include "voxel/VoxelManager.h"

using namespace voxeltest;

namespace {
const uint8_t LetterA[8] = {0x18, 0x3C, 0x66, 0x7E, 0x66, 0x66, 0x66, 0x00};  // 28 pixels set
}

TEST(VoxelBlocks, BackgroundLayerHoldsEveryPixelAndForegroundOnlyTheDrawnOnes)
{
    VoxelManager m;
    StartCapture(m, m);
    // Cell 41 is column 1, row 1 of the 40-column screen, so its frame position is (24 + 8, 51 +
    // 8) = (32, 59).
    FeedCell(m, 41, 0x1008, 6, LetterA, 14);
    // Without a pattern each foreground value is 0, while the background colour is still reported
    // for all 64 pixels.
    FeedCell(m, 42, 0x1000, 6, nullptr, 14);

    const VoxelCharBlock& back = m.GetCharBlock(0, 41);
    const VoxelCharBlock& front = m.GetCharBlock(1, 41);
    EXPECT_EQ(back.GetPixelCount(), 64u);
    EXPECT_EQ(back.GetColor(), 6);
    EXPECT_EQ(front.GetPixelCount(), 28u);
    EXPECT_EQ(front.GetColor(), 14);
    EXPECT_EQ(front.GetCode(), 0x1008);
    EXPECT_EQ(front.GetColumn(), 1);
    EXPECT_EQ(front.GetRow(), 1);
    EXPECT_EQ(front.GetX(), FrameX(41, 0));
    EXPECT_EQ(front.GetY(), FrameY(41, 0));
    // Pixel (3, 0) of the letter is set: grid (4, 1), value 0x80 | colour, list as float.
    EXPECT_EQ(front.GetGrid()[1 * 10 + 4], 0x8E);
    EXPECT_EQ(front.GetGrid()[1 * 10 + 1], 0);
    EXPECT_FLOAT_EQ(front.GetPixelList()[2], 142.0f);
    EXPECT_EQ(m.GetLastCompletedCell(), 42);

    const VoxelCharBlock& empty = m.GetCharBlock(1, 42);
    EXPECT_EQ(empty.GetPixelCount(), 0u);
    EXPECT_EQ(empty.GetColor(), ColorNone);
}

TEST(VoxelBlocks, CharBlockKeepsAtMost64PixelsAndOverlaysDrawnCells)
{
    VoxelCharBlock block, other;
    block.Reset(0x2000, 0, 0, 0);
    // The 65th pixel wraps round to (0, 0) with colour 2, so a block that accepted it would show
    // in both the count and the colour.
    for (int32_t i = 0; i < 65; ++i)
        block.AddPixel(static_cast<uint8_t>(0x80 | (i == 64 ? 2 : 1)), i % 8, (i / 8) % 8);
    EXPECT_EQ(block.GetPixelCount(), 64u);
    EXPECT_EQ(block.GetColor(), 1) << "the 65th pixel changed the block";

    block.Reset(0x2000, 0, 0, 0);
    block.AddPixel(0x83, 0, 0);
    other.Reset(0x2000, 0, 0, 0);
    other.AddPixel(0x85, 1, 0);
    other.AddPixel(0x05, 0, 0);  // not drawn: must not overwrite
    block.CopyFrom(other);
    // Pixel (0, 0) is grid cell 1 * 10 + 1 = 11 and pixel (1, 0) is cell 12.
    EXPECT_EQ(block.GetGrid()[11], 0x83);
    EXPECT_EQ(block.GetGrid()[12], 0x85);
    EXPECT_EQ(block.GetPixelCount(), 1u) << "the overlay leaves the list alone";
}

TEST(VoxelBlocks, ExpandedSpriteSpans48By42AndStartsAtGridOffset51)
{
    VoxelManager m;
    StartCapture(m, m);
    // Expanded: 48 x 42 positions, pixel (0, 0) drawn, a band of undrawn positions.
    FeedSprite(m, 2, 0x0340, 100, 60, 48, 42, 7, [](int32_t x, int32_t y) { return x < 40 || y == 0; });
    ASSERT_EQ(m.GetFinishedSpriteCount(), 1);
    const SpriteDataVR& s = *m.GetSpritePool(2)[0];
    EXPECT_EQ(s.GetWidth(), 48);
    EXPECT_EQ(s.GetHeight(), 42);
    EXPECT_EQ(s.GetX(), 100);
    EXPECT_EQ(s.GetY(), 60);
    EXPECT_EQ(s.GetCode(), 0x0340);
    EXPECT_EQ(s.GetSprite(), 2);
    // The feed reports 0xA7; bit 5, which undrawn positions carry too, is not kept in the grid.
    EXPECT_EQ(s.GetGrid()[51], 0x87);
    // Cell 2 * 50 + 40 is position (39, 1), the last one drawn in that row; column 45 is x = 44,
    // inside the undrawn band.
    EXPECT_EQ(s.GetGrid()[2 * 50 + 40], 0x87);
    EXPECT_EQ(s.GetGrid()[2 * 50 + 45], 0x00) << "an undrawn position";
    EXPECT_EQ(s.GetPixelCount(), static_cast<uint32_t>(40 * 42 + 8));
    // The feed passes 0x12 as the first colour; its low four bits are what remains.
    EXPECT_EQ(s.GetColor(0), 0x2);
    EXPECT_EQ(s.GetColor(1), 0x5);
    EXPECT_EQ(s.GetColor(2), 0xE);
}

TEST(VoxelBlocks, SpriteRecordCapsItsPixelsAndItsGridWindow)
{
    SpriteDataVR s;
    // Positions left of or above the origin are ignored; beyond 49 x 43 only the list grows.
    s.AddPixel(0, 0xA1, 0x80, false, 10, 10);
    s.AddPixel(0, 0xA1, 0x80, false, 9, 12);
    s.AddPixel(0, 0xA1, 0x80, false, 10 + 49, 10);
    EXPECT_EQ(s.GetPixelCount(), 2u);
    EXPECT_EQ(s.GetWidth(), 50);
    for (int32_t i = 0; i < 3000; ++i)
        s.AddPixel(0, 0xA1, 0x80, false, 10 + i % 48, 10 + i / 48);
    EXPECT_EQ(s.GetPixelCount(), static_cast<uint32_t>(SpriteMaxPixels));
}

TEST(VoxelBlocks, TheSpriteGridHoldsPositionsUpTo48By42FromTheOrigin)
{
    // The grid has a one-cell border: position (dx, dy) is cell (dx + 1, dy + 1) of the
    // 50 x 44 grid, so its last column and row take dx = 48 and dy = 42.
    struct Case {
        int32_t dx, dy;
        bool inGrid;
    };
    const Case cases[] = {
        {48, 0, true}, {0, 42, true}, {48, 42, true}, {49, 0, false}, {0, 43, false}, {49, 43, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dx " << c.dx << ", dy " << c.dy);
        SpriteDataVR s;
        s.AddPixel(0, 0x81, 0x80, false, 10, 10);  // the origin
        s.AddPixel(0, 0x83, 0x80, false, 10 + c.dx, 10 + c.dy);
        // The whole grid is scanned because a missing limit would write to a wrong cell: dx = 49
        // in the first row gives 50 + 49 + 1 = 100, the left border of the next row, and dy = 43
        // gives at least 44 * 50 + 1 = 2201, past the 2200 cells.
        std::vector<int32_t> drawn;
        for (int32_t i = 0; i < SpriteGridPitch * SpriteGridRows; ++i)
            if (s.GetGrid()[i] != 0)
                drawn.push_back(i);
        const int32_t cell = (c.dy + 1) * SpriteGridPitch + c.dx + 1;
        const std::vector<int32_t> expected =
            c.inGrid ? std::vector<int32_t>{SpriteGridPitch + 1, cell} : std::vector<int32_t>{SpriteGridPitch + 1};
        EXPECT_EQ(drawn, expected);
        if (c.inGrid)
            EXPECT_EQ(s.GetGrid()[cell], 0x83);
        // Outside the grid or not, the position counts for the pixel list and the size.
        EXPECT_EQ(s.GetPixelCount(), 2u);
        EXPECT_EQ(s.GetWidth(), c.dx + 1);
    }
}
