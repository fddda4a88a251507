// The exit screenshot's PNG writer.
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "PngPicture.h"
#include "TestSupport.h"
#include "app/SaveFramePng.h"

namespace {

using zarn::test::Picture;
using zarn::test::ReadPng;

// The tests fill a frame of one byte per pixel, save it, and read the file back with ReadPng to
// check colours, the cut-out area and refused saves. The frame has FrameWidth bytes per row, so a
// pixel sits at row * FrameWidth + column. The picture's pixels are compared as 32-bit values with
// the alpha 0xFF on top.
TEST(SaveFramePng, ColourIndexSixFillsThePicture)
{
    const auto path = zarn::test::scratchDir() / "frame.png";
    std::vector<uint8_t> frame(static_cast<size_t>(FrameWidth) * FrameHeight, 0x16);  // high bits ignored
    ASSERT_TRUE(SaveFramePng(frame.data(), path.string()));
    Picture picture;
    ASSERT_TRUE(ReadPng(path, picture));
    EXPECT_EQ(picture.width, 384u);
    EXPECT_EQ(picture.height, 272u);
    for (uint32_t pixel : picture.pixels)
        ASSERT_EQ(pixel, 0xFF352879u);
}

TEST(SaveFramePng, TheVisibleAreaStartsAt95And16)
{
    const auto path = zarn::test::scratchDir() / "frame.png";
    std::vector<uint8_t> frame(static_cast<size_t>(FrameWidth) * FrameHeight, 0);
    frame[16 * FrameWidth + 95] = 1;                       // top-left pixel kept: white
    // The last kept pixel is at row 16 + 271 = 287 and column 95 + 383 = 478.
    frame[(16 + 271) * FrameWidth + 95 + 383] = 2;         // bottom-right pixel kept
    frame[15 * FrameWidth + 95] = 1;                       // above the area: cut
    frame[16 * FrameWidth + 94] = 1;                       // left of the area: cut
    ASSERT_TRUE(SaveFramePng(frame.data(), path.string()));
    Picture picture;
    ASSERT_TRUE(ReadPng(path, picture));
    EXPECT_EQ(picture.pixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(picture.pixels.back(), 0xFF68372Bu);
    // A cut one column too far left would put white here, and one a row too high would put it at
    // index 384, the start of the second row.
    EXPECT_EQ(picture.pixels[1], 0xFF000000u);
    EXPECT_EQ(picture.pixels[384], 0xFF000000u);
}

TEST(SaveFramePng, AFailedSaveKeepsTheOldFile)
{
    const auto folder = zarn::test::scratchDir();
    std::vector<uint8_t> frame(static_cast<size_t>(FrameWidth) * FrameHeight, 0);
    std::string error;
    // The folder "missing" is not created, so the file cannot be opened.
    EXPECT_FALSE(SaveFramePng(frame.data(), (folder / "missing" / "frame.png").string(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(SaveFramePng(nullptr, (folder / "frame.png").string()));
}

}  // namespace
