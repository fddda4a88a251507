// The frame glue's picture: palette, the visible lines and columns, the scanline
// effect's rows and blend, NTSC frames and the buffer's life.
#include <vector>

#include <gtest/gtest.h>

#include "app/FramePicture.h"

namespace {

constexpr int32_t PalWidth = 504, PalLines = 312;
constexpr int32_t NtscWidth = 520, NtscLines = 263;

// A raster line of 520 colour bytes, all `colour`, with `marker` at one column.
std::vector<uint8_t> line(uint8_t colour, int32_t column = -1, uint8_t marker = 0)
{
    std::vector<uint8_t> bytes(520, colour);
    if (column >= 0)
        bytes[static_cast<size_t>(column)] = marker;
    return bytes;
}

uint32_t pixel(const FramePicture& p, int32_t row, int32_t column)
{
    return p.Pixels()[static_cast<size_t>(row) * FramePicture::PictureWidth + static_cast<size_t>(column)];
}

TEST(FramePictureTest, PaletteIsTheFixedSixteenColours)
{
    const uint32_t expected[16] = {0xFF000000, 0xFFFFFFFF, 0xFF880000, 0xFFAAFFEE, 0xFFCC44CC, 0xFF00CC55,
                                   0xFF0000AA, 0xFFEEEE77, 0xFFDD8855, 0xFF664400, 0xFFFF7777, 0xFF333333,
                                   0xFF777777, 0xFFAAFF66, 0xFF0088FF, 0xFFBBBBBB};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(FramePicture::Palette[i], expected[i]) << i;
    // In memory a pixel is blue, green, red, alpha.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&FramePicture::Palette[14]);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0x88);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0xFF);
}

TEST(FramePictureTest, VisibleLinesAndColumnsLandInTheirRows)
{
    FramePicture picture;
    // Before the first frame end there is no buffer: lines are ignored.
    picture.ConvertLine(100, line(1).data());
    EXPECT_FALSE(picture.HasBuffer());
    picture.EndFrame(PalWidth, PalLines);
    ASSERT_TRUE(picture.HasBuffer());
    EXPECT_EQ(picture.Width(), 392);
    EXPECT_EQ(picture.Height(), 280);
    // New memory is black-transparent, not left-overs.
    EXPECT_EQ(pixel(picture, 0, 0), 0u);

    struct Case {
        int32_t line;
        int32_t row;  // -1: not drawn
    };
    const Case cases[] = {{15, -1}, {16, 0}, {17, 1}, {150, 134}, {295, 279}, {296, -1}, {311, -1}};
    for (const Case& c : cases) {
        // Column 86 is the first shown, 477 the last; 0x9E shows colour 14.
        std::vector<uint8_t> bytes = line(0x06, 86, 0x9E);
        bytes[477] = 0x12;
        bytes[85] = 0x01;
        bytes[478] = 0x01;
        picture.ConvertLine(c.line, bytes.data());
        if (c.row < 0)
            continue;
        EXPECT_EQ(pixel(picture, c.row, 0), FramePicture::Palette[14]) << c.line;
        EXPECT_EQ(pixel(picture, c.row, 1), FramePicture::Palette[6]) << c.line;
        EXPECT_EQ(pixel(picture, c.row, 391), FramePicture::Palette[2]) << c.line;
    }
    // Rows next to the drawn ones stayed untouched.
    EXPECT_EQ(pixel(picture, 2, 0), 0u);
    EXPECT_EQ(pixel(picture, 133, 0), 0u);
}

TEST(FramePictureTest, ScanlineRowsAlternateWithTheFieldAndBlendThePreviousLine)
{
    FramePicture picture;
    picture.SetScanlineEffect(true);
    picture.EndFrame(PalWidth, PalLines);  // parity 0 -> 1
    EXPECT_EQ(picture.Height(), 560);
    EXPECT_EQ(picture.FieldParity(), 1);
    // Parity 1: line 16 is drawn into row 1, and row 0 is blended from it.
    picture.ConvertLine(16, line(0x01).data());
    EXPECT_EQ(pixel(picture, 1, 0), 0xFFFFFFFFu);
    // Row 0 held 0: avg(0, 0x0F) = 8, avg(8, 0xFF) = 0x84; alpha avg(0, 0xFF) = 0x80,
    // avg(0x80, 0xFF) = 0xC0.
    EXPECT_EQ(pixel(picture, 0, 0), 0xC0848484u);

    picture.EndFrame(PalWidth, PalLines);  // parity 1 -> 0
    EXPECT_EQ(picture.FieldParity(), 0);
    picture.ConvertLine(16, line(0x00).data());
    EXPECT_EQ(pixel(picture, 0, 5), 0xFF000000u);
    // Row 1 (white) darkened and mixed with black: avg(0xFF, 0x0F) = 0x87, avg(0x87, 0) = 0x44.
    EXPECT_EQ(pixel(picture, 1, 5), 0xFF444444u);
    // The last visible line reaches the last row of the doubled picture.
    picture.ConvertLine(295, line(0x02).data());
    EXPECT_EQ(pixel(picture, 558, 0), FramePicture::Palette[2]);
}

TEST(FramePictureTest, BlendRoundsEachByteUp)
{
    // Previous 200, fresh 100: avg(200, 15) = 108, avg(108, 100) = 104.
    std::vector<uint32_t> previous(8, 0xC8C8C8C8u), fresh(8, 0x64646464u);
    FramePicture::BlendScanline(previous.data(), fresh.data(), 8);
    // Alpha: avg(200, 255) = 228, avg(228, 100) = 164.
    for (uint32_t p : previous)
        EXPECT_EQ(p, 0xA4686868u);
}

TEST(FramePictureTest, SwitchingTheEffectOffStartsAgainAtRowZero)
{
    FramePicture picture;
    picture.SetScanlineEffect(true);
    picture.EndFrame(PalWidth, PalLines);
    ASSERT_EQ(picture.FieldParity(), 1);
    picture.SetScanlineEffect(false);
    picture.EndFrame(PalWidth, PalLines);
    // A parity left at 1 would put line 16 into row 1 and line 295 past the picture.
    EXPECT_EQ(picture.FieldParity(), 0);
    EXPECT_EQ(picture.Height(), 280);
    picture.ConvertLine(16, line(0x05).data());
    EXPECT_EQ(pixel(picture, 0, 0), FramePicture::Palette[5]);
}

TEST(FramePictureTest, NtscFramesLeaveTheLowerRowsAndANormChangeMakesANewBuffer)
{
    FramePicture picture;
    picture.EndFrame(PalWidth, PalLines);
    picture.ConvertLine(280, line(0x07).data());
    EXPECT_EQ(pixel(picture, 264, 0), FramePicture::Palette[7]);
    // The NTSC frame size makes a new (cleared) buffer; its 263 lines never reach
    // rows 247..279 (lines 263..295), which keep what they hold.
    picture.EndFrame(NtscWidth, NtscLines);
    EXPECT_EQ(pixel(picture, 264, 0), 0u);
    for (int32_t l = 0; l < NtscLines; ++l)
        picture.ConvertLine(l, line(0x03).data());
    EXPECT_EQ(pixel(picture, 246, 0), FramePicture::Palette[3]);
    EXPECT_EQ(pixel(picture, 247, 0), 0u);
    // The same size again keeps the buffer and its content.
    picture.EndFrame(NtscWidth, NtscLines);
    EXPECT_EQ(pixel(picture, 246, 0), FramePicture::Palette[3]);
}

}  // namespace
