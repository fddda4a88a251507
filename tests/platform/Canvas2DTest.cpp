// The 2D canvas on an in-memory Cairo image: text boxes (alignment, wrapping, caret
// positions, clipping), gradients that move with their translation, picture files,
// and calls that must not break the context.
#include <gtest/gtest.h>

#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>

#include "CanvasPicture.h"
#include "TestSupport.h"
#include "platform/Canvas2D.h"

using namespace zarn::platform;

namespace {

using Surface = zarn::test::CanvasPicture;

// Each text test starts from this format: centred vertically, with the horizontal alignment and
// the wrapping left at their defaults. A fixed-width face lets the caret test calculate its
// positions as multiples of one advance.
std::unique_ptr<TextFormat> MonoFormat(float size)
{
    auto format = std::make_unique<TextFormat>("DejaVu Sans Mono", FontWeightMedium, FontStyle::Normal,
                                               FontStretch::Normal, size, "en-us");
    format->SetParagraphAlignment(ParagraphAlignment::Center);
    return format;
}

// A PNG file in the test's scratch folder, painted by `paint`, read back as a picture.
std::unique_ptr<Image> PaintedPicture(const char* name, int width, int height,
                                      const std::function<void(cairo_t*)>& paint)
{
    cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(pixels);
    paint(cr);
    // The context goes first, as drawing is finished; the surface is still needed for writing the
    // file and is released after that.
    cairo_destroy(cr);
    const std::filesystem::path file = zarn::test::scratchDir() / name;
    const bool written = cairo_surface_write_to_png(pixels, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(pixels);
    // A failed write gives null, as a failed load does, so callers check only the returned
    // pointer.
    return written ? Image::LoadPng(file) : nullptr;
}

// It has many spaces, so it can be wrapped at 300 and at 100 pixels, and it is wider than either
// on one line.
const std::string LongText = "A title far too long for its box of three hundred pixels, with many words in it";

}  // namespace

TEST(Canvas2DText, AOneLineTextIsCentredInItsBoxHeight)
{
    TextFactory factory;
    auto format = MonoFormat(16.0f);
    auto layout = TextLayout::Create(factory, "Drive 8", *format, 300.0f, 28.0f);
    ASSERT_TRUE(layout);
    const TextMetrics m = layout->GetMetrics();
    EXPECT_EQ(m.lineCount, 1);
    EXPECT_GT(m.height, 12.0f);
    EXPECT_LT(m.height, 28.0f);
    // The space left over is split evenly above and below: a text 20 high in the box of 28 would
    // start at 4.
    EXPECT_NEAR(m.top, (28.0f - m.height) / 2, 0.01f);
    EXPECT_FLOAT_EQ(m.left, 0.0f);

    // The change is made on the layout, not on the format, and the next GetMetrics already
    // reflects it.
    layout->SetParagraphAlignment(ParagraphAlignment::Near);
    EXPECT_FLOAT_EQ(layout->GetMetrics().top, 0.0f);
}

// One layout goes through three modes, and its metrics must follow each change. It starts out
// wrapping, since the format sets no mode: several lines within 300 pixels. Ellipsis shortens the
// text to one line that fits, and NoWrap keeps one line that runs past the box.
TEST(Canvas2DText, WrappingModesKeepTextWithinTheBoxWidth)
{
    TextFactory factory;
    auto format = MonoFormat(16.0f);
    auto layout = TextLayout::Create(factory, LongText, *format, 300.0f, 28.0f);
    ASSERT_TRUE(layout);
    EXPECT_GT(layout->GetMetrics().lineCount, 1);
    EXPECT_LE(layout->GetMetrics().width, 300.0f);

    layout->SetWrapping(TextWrapping::Ellipsis);
    EXPECT_EQ(layout->GetMetrics().lineCount, 1);
    EXPECT_LE(layout->GetMetrics().width, 300.0f);

    layout->SetWrapping(TextWrapping::NoWrap);
    EXPECT_EQ(layout->GetMetrics().lineCount, 1);
    EXPECT_GT(layout->GetMetrics().width, 300.0f);
}

// The text is narrower than the box, so both modes give one line whose middle lies at 120, half of
// 240. Without wrapping the box width must still count for the alignment.
TEST(Canvas2DText, CentredTextWithoutWrappingSitsInTheMiddleOfTheBox)
{
    TextFactory factory;
    auto format = MonoFormat(16.0f);
    format->SetTextAlignment(TextAlignment::Center);
    auto layout = TextLayout::Create(factory, "PAL", *format, 240.0f, 28.0f);
    ASSERT_TRUE(layout);
    for (TextWrapping wrapping : {TextWrapping::Wrap, TextWrapping::NoWrap}) {
        layout->SetWrapping(wrapping);
        const TextMetrics m = layout->GetMetrics();
        EXPECT_NEAR(m.left + m.width / 2, 120.0f, 0.5f);
    }
}

// "äbc" has four bytes but three characters. Position 1 lies after 'ä' and position 2 after 'b';
// counted in bytes, position 2 would still be just after 'ä', one advance too early.
TEST(Canvas2DText, CaretPositionsCountCharactersNotBytes)
{
    TextFactory factory;
    auto format = MonoFormat(16.0f);
    // A monospaced face: every character advances the same, 'ä' being two bytes.
    auto layout = TextLayout::Create(factory, "äbc", *format, 300.0f, 28.0f);
    ASSERT_TRUE(layout);
    HitTestMetrics cell;
    // False asks for the leading edge of the character and true for its trailing edge, so position
    // 0 with true equals position 1 with false. The cell is optional; the calls below pass null
    // for it.
    const PointF first = layout->HitTestTextPosition(0, false, &cell);
    EXPECT_FLOAT_EQ(first.x, 0.0f);
    EXPECT_GT(cell.height, 12.0f);
    EXPECT_NEAR(first.y, layout->GetMetrics().top, 0.01f);
    const float advance = layout->HitTestTextPosition(1, false, nullptr).x;
    EXPECT_GT(advance, 5.0f);
    EXPECT_NEAR(layout->HitTestTextPosition(2, false, nullptr).x, 2 * advance, 0.01f);
    EXPECT_NEAR(layout->HitTestTextPosition(0, true, nullptr).x, advance, 0.01f);
    // The end, and anything past it, is after the last character.
    EXPECT_NEAR(layout->HitTestTextPosition(3, false, nullptr).x, 3 * advance, 0.01f);
    EXPECT_NEAR(layout->HitTestTextPosition(99, false, nullptr).x, 3 * advance, 0.01f);
}

TEST(Canvas2DText, InvalidUtf8IsShownNotTrusted)
{
    TextFactory factory;
    auto format = MonoFormat(16.0f);
    // 0xFF occurs nowhere in UTF-8, and 0xC3 opens a two-byte sequence that the end of the string
    // cuts off, so both kinds of damage are covered.
    auto layout = TextLayout::Create(factory, std::string("ab\xFF\xC3", 4), *format, 300.0f, 28.0f);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->GetMetrics().lineCount, 1);
    // The layout keeps the repaired text, in which a replacement character stands for what could
    // not be decoded.
    EXPECT_NE(layout->GetText().find("\xEF\xBF\xBD"), std::string::npos);  // U+FFFD
}

TEST(Canvas2DDraw, ClippedTextStaysInItsBox)
{
    TextFactory factory;
    auto format = MonoFormat(16.0f);
    auto layout = TextLayout::Create(factory, LongText, *format, 100.0f, 28.0f);
    ASSERT_TRUE(layout);
    auto black = Brush::Solid({0, 0, 0, 1});
    {
        Surface s(400, 80);
        // The layout's box of 100 x 28 placed at 20, 20 covers 20 to 120 across and 20 to 48 down.
        // Ink inside is checked as well, because a canvas that drew nothing would also have none
        // outside.
        s.canvas.DrawTextLayout({20, 20}, layout.get(), black.get(), true);
        EXPECT_TRUE(s.Ink(20, 20, 120, 48));
        EXPECT_FALSE(s.InkOutside(20, 20, 120, 48));
    }
    {
        // Unclipped, the wrapped lines run above and below the box.
        Surface s(400, 80);
        s.canvas.DrawTextLayout({20, 20}, layout.get(), black.get(), false);
        EXPECT_TRUE(s.InkOutside(20, 20, 120, 48));
    }
}

// The run from 0 to 60 is moved down by 100 and then covers 100 to 160. Row 130 is halfway, so its
// alpha is near 128; rows 50 and 99 take the transparent first colour and row 165 the opaque last
// one.
TEST(Canvas2DDraw, AGradientMovesWithItsTranslation)
{
    Surface s(10, 200);
    auto brush = Brush::LinearGradient({0, 0}, {0, 60}, {{0.0f, {1, 1, 1, 0}}, {1.0f, {1, 1, 1, 1}}});
    ASSERT_TRUE(brush);
    brush->SetTranslation(0, 100);
    s.canvas.FillRectangle({0, 0, 10, 200}, brush.get());
    // Clamped before the start and after the end of the run.
    EXPECT_EQ(s.Alpha(5, 50), 0);
    EXPECT_EQ(s.Alpha(5, 99), 0);
    EXPECT_NEAR(s.Alpha(5, 130), 128, 3);
    EXPECT_EQ(s.Alpha(5, 165), 255);
}

TEST(Canvas2DDraw, StrokesAreCentredOnTheOutline)
{
    Surface s(60, 60);
    auto black = Brush::Solid({0, 0, 0, 1});
    // Half of the 2 pixel stroke falls on each side of the outline, so the edge at 10 covers 9 to
    // 11 and the one at 50 covers 49 to 51. The middle stays empty because only the outline is
    // drawn.
    s.canvas.DrawRoundedRectangle({{10, 10, 50, 50}, 5, 5}, black.get(), 2.0f);
    EXPECT_FALSE(s.InkOutside(9, 9, 51, 51));
    EXPECT_EQ(s.Alpha(30, 9), 255);
    EXPECT_EQ(s.Alpha(30, 30), 0);
    // The corner is round: its tip stays empty.
    EXPECT_EQ(s.Alpha(9, 9), 0);

    StrokeStyle dashed;
    dashed.dashStyle = DashStyle::Dash;
    Surface d(60, 10);
    // With a width of 2 the dashes are 4 long and so are the gaps: ink from 0 to 4, none from 4 to
    // 8, ink again from 8. The samples at 1, 5 and 9 fall inside these stretches.
    d.canvas.DrawLine({0, 5}, {60, 5}, black.get(), 2.0f, &dashed);
    // Dashes of two stroke widths, gaps of two.
    EXPECT_EQ(d.Alpha(1, 5), 255);
    EXPECT_EQ(d.Alpha(5, 5), 0);
    EXPECT_EQ(d.Alpha(9, 5), 255);
}

TEST(Canvas2DDraw, MissingResourcesAndBadGeometryDrawNothingAndBreakNothing)
{
    Surface s(40, 40);
    auto black = Brush::Solid({0, 0, 0, 1});
    s.canvas.FillRectangle({0, 0, 40, 40}, nullptr);
    s.canvas.DrawTextLayout({0, 0}, nullptr, black.get(), true);
    s.canvas.DrawBitmap(nullptr, {0, 0, 40, 40});
    // A NaN edge would pass an ordinary "is it empty" comparison, as every ordered comparison with
    // NaN is false.
    s.canvas.FillRectangle({0, 0, NAN, 40}, black.get());
    s.canvas.PopClip();  // without a PushClip
    EXPECT_FALSE(s.Ink(0, 0, 40, 40));
    // A zero-sized picture rectangle would break a Cairo context for good.
    cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    const std::filesystem::path file = zarn::test::scratchDir() / "p.png";
    cairo_surface_write_to_png(pixels, file.c_str());
    cairo_surface_destroy(pixels);
    auto image = Image::LoadPng(file);
    ASSERT_TRUE(image);
    // Left and right are both 10, so the width is 0 and scaling the picture to it would give a
    // matrix that can't be inverted.
    s.canvas.DrawBitmap(image.get(), {10, 10, 10, 30});
    s.canvas.FillRectangle({0, 0, 5, 5}, black.get());
    // A Cairo context keeps its first error and ignores all later drawing, so the status and the
    // freshly painted corner together show that it still works.
    EXPECT_EQ(cairo_status(s.Context()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(s.Alpha(2, 2), 255);
}

TEST(Canvas2DDraw, PicturesAreScaledIntoTheirRectangleAtTheirOpacity)
{
    const auto image = PaintedPicture("blue.png", 5, 5, [](cairo_t* cr) {
        cairo_set_source_rgba(cr, 0, 0, 1, 1);
        cairo_paint(cr);
    });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(), 5);
    EXPECT_EQ(image->GetHeight(), 5);
    Surface s(40, 40);
    // The 5 x 5 picture is stretched to 20 x 20. Opaque blue at half opacity gives an alpha of
    // about 127.5, and smoothing while scaling must not spill over the rectangle's edge.
    s.canvas.DrawBitmap(image.get(), {10, 10, 30, 30}, 0.5f);
    EXPECT_NEAR(s.Alpha(20, 20), 128, 2);
    EXPECT_FALSE(s.InkOutside(10, 10, 30, 30));
}

TEST(Canvas2DDraw, ARotatedPictureTurnsClockwiseAboutItsPivot)
{
    // A 10 x 10 picture whose four quarters differ: red, green on top, blue, white below.
    constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF;
    const auto image = PaintedPicture("quarters.png", 10, 10, [&](cairo_t* cr) {
        const uint32_t quarters[4] = {Red, Green, Blue, White};
        for (int q = 0; q < 4; ++q) {
            cairo_set_source_rgb(cr, (quarters[q] >> 16) / 255.0, ((quarters[q] >> 8) & 0xFF) / 255.0,
                                 (quarters[q] & 0xFF) / 255.0);
            // The remainder picks the column and the quotient the row: quarter 2, blue, starts at
            // x 0 and y 5.
            cairo_rectangle(cr, (q % 2) * 5, (q / 2) * 5, 5, 5);
            cairo_fill(cr);
        }
    });
    ASSERT_TRUE(image);

    struct Case {
        float degrees;
        uint32_t topLeft, topRight, bottomLeft, bottomRight;
    };
    // A clockwise quarter turn brings the bottom left quarter to the top left, so blue stands
    // there at 90 degrees and red moves to the top right. Minus 90 must look the same as 270.
    const Case cases[] = {
        {0.0f, Red, Green, Blue, White},
        {90.0f, Blue, Red, White, Green},
        {180.0f, White, Blue, Green, Red},
        {270.0f, Green, White, Red, Blue},
        {-90.0f, Green, White, Red, Blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        Surface s(40, 40);
        // The pivot is the centre of the rectangle, so after each quarter turn the square covers
        // the same area and the four sample points stay valid.
        s.canvas.DrawBitmapRotated(image.get(), {10, 10, 30, 30}, 1.0f, c.degrees, {20, 20});
        // The middle of each quarter of the drawn square.
        EXPECT_EQ(s.Pixel(15, 15) & 0xFFFFFF, c.topLeft);
        EXPECT_EQ(s.Pixel(25, 15) & 0xFFFFFF, c.topRight);
        EXPECT_EQ(s.Pixel(15, 25) & 0xFFFFFF, c.bottomLeft);
        EXPECT_EQ(s.Pixel(25, 25) & 0xFFFFFF, c.bottomRight);
        // One pixel of margin is allowed on each side for the smoothed edges of a turned picture.
        EXPECT_FALSE(s.InkOutside(9, 9, 31, 31));
    }
}

TEST(Canvas2DImage, FilesThatAreNotSmallPngPicturesAreRefused)
{
    const std::filesystem::path dir = zarn::test::scratchDir();
    std::string error;
    EXPECT_FALSE(Image::LoadPng(dir / "missing.png", &error));
    EXPECT_FALSE(error.empty());

    // The stream is a temporary that closes at the end of the statement, so the words are in the
    // file before LoadPng opens it.
    std::ofstream(dir / "text.png", std::ios::binary) << "not a picture at all, just some words";
    // The text of the previous failure is cleared, so the comparison below sees only what this
    // call reports.
    error.clear();
    EXPECT_FALSE(Image::LoadPng(dir / "text.png", &error));
    EXPECT_EQ(error, "not a PNG picture");

    // A header that claims 100000 x 100000 pixels is refused before anything is decoded.
    const unsigned char huge[33] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                    0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0, 0, 0, 0, 0};
    // Width and height are stored with the high byte first: 0, 1, 0x86, 0xA0 is 0x186A0, which is
    // 100000. The 33 bytes are the 8 byte signature and one header chunk, with no pixel data after
    // them.
    std::ofstream(dir / "huge.png", std::ios::binary).write(reinterpret_cast<const char*>(huge), sizeof huge);
    error.clear();
    EXPECT_FALSE(Image::LoadPng(dir / "huge.png", &error));
    EXPECT_EQ(error, "picture size out of range");

    // A valid header with its data cut off.
    std::ofstream(dir / "cut.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(huge), 16)
        .write("\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 13);
    // The first 16 bytes are the signature and the start of the header chunk, followed by a modest
    // 16 x 16 size. The size limit therefore accepts the file, and it has to be refused when the
    // reading runs out of data. The error text is optional and left out here.
    EXPECT_FALSE(Image::LoadPng(dir / "cut.png"));
}
