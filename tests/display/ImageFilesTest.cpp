// The 8-bit picture written as a PNG with transparency.
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/PngPicture.h"
#include "display/ImageFiles.h"

namespace {

TEST(SaveImagePngTest, TopBitChoosesAPaletteColourAndClearBytesAreTransparent)
{
    // 3 x 2 pixels in rows of 4 bytes; the fourth byte of each row is outside.
    const std::vector<uint8_t> pixels = {0x85, 0x05, 0x8E, 0x81, 0x80, 0x7F, 0xFF, 0x85};
    const auto path = zarn::test::scratchDir() / "texture.png";
    ASSERT_EQ(SaveImagePngWIC(pixels.data(), 3, 2, 4, path.string()), 0);
    zarn::test::Picture picture;
    ASSERT_TRUE(zarn::test::ReadPng(path, picture));
    ASSERT_EQ(picture.width, 3u);
    ASSERT_EQ(picture.height, 2u);
    const uint32_t expected[6] = {0xFF00CC55, 0x00000000, 0xFF0088FF, 0xFF000000, 0x00000000, 0xFFBBBBBB};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(picture.at(i % 3, i / 3), expected[i]) << i;
    EXPECT_LT(SaveImagePngWIC(pixels.data(), 3, 2, 2, path.string()), 0);  // stride below the width
}

}  // namespace
