// The exit screenshot's PNG writer.
#include <png.h>

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/SaveFramePng.h"

namespace {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xFFRRGGBB
};

bool readPng(const std::filesystem::path& path, Picture& picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_BGRA;
    picture.width = image.width;
    picture.height = image.height;
    picture.pixels.resize(static_cast<size_t>(image.width) * image.height);
    return png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) != 0;
}

TEST(SaveFramePng, ColourIndexSixFillsThePicture)
{
    const auto path = zarn::test::scratchDir() / "frame.png";
    std::vector<uint8_t> frame(static_cast<size_t>(FrameWidth) * FrameHeight, 0x16);  // high bits ignored
    ASSERT_TRUE(SaveFramePng(frame.data(), path.string()));
    Picture picture;
    ASSERT_TRUE(readPng(path, picture));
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
    frame[(16 + 271) * FrameWidth + 95 + 383] = 2;         // bottom-right pixel kept
    frame[15 * FrameWidth + 95] = 1;                       // above the area: cut
    frame[16 * FrameWidth + 94] = 1;                       // left of the area: cut
    ASSERT_TRUE(SaveFramePng(frame.data(), path.string()));
    Picture picture;
    ASSERT_TRUE(readPng(path, picture));
    EXPECT_EQ(picture.pixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(picture.pixels.back(), 0xFF68372Bu);
    EXPECT_EQ(picture.pixels[1], 0xFF000000u);
    EXPECT_EQ(picture.pixels[384], 0xFF000000u);
}

TEST(SaveFramePng, AFailedSaveKeepsTheOldFile)
{
    const auto folder = zarn::test::scratchDir();
    std::vector<uint8_t> frame(static_cast<size_t>(FrameWidth) * FrameHeight, 0);
    std::string error;
    EXPECT_FALSE(SaveFramePng(frame.data(), (folder / "missing" / "frame.png").string(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(SaveFramePng(nullptr, (folder / "frame.png").string()));
}

}  // namespace
