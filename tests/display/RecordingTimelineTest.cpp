// The recording timeline strip: its window of time (range steps, moves that ask only
// for what came into view), the thumbnails' geometry, pictures drawn with Cairo, a
// window too small for the strip or nothing recorded, and the indexed pictures
// behind the thumbnails.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include <cairo.h>

#include "display/DisplayCallbacks.h"
#include "display/IndexedBitmapSource.h"
#include "display/RecordingTimeline.h"

namespace {

// Times here count microseconds, so a span in seconds is multiplied by this before it is compared.
constexpr int64_t Second = 1000000;

// Keeps each request in the order it was made. Tests clear the list after their set-up, so that
// index 0 is the first request of the call under test.
struct Requests final : ITimelineRendererCallback {
    struct Request {
        int64_t start, end, step;
    };
    void RequestThumbnails(int64_t start, int64_t end, int64_t step) override { asked.push_back({start, end, step}); }
    std::vector<Request> asked;
};

TEST(RecordingTimeline, RangeSetsTheStepAndAsksForTheWindow)
{
    // The pairs sit on both sides of each change of step: 9 and 10, 14 and 15, 19 and 20, 39 and
    // 40, 59 and 60. The 600 shows that the step stays at 16 for long ranges.
    const struct {
        int32_t seconds;
        int64_t step;
    } cases[] = {{1, 1}, {9, 1}, {10, 2}, {14, 2}, {15, 3}, {19, 3}, {20, 4}, {39, 4}, {40, 8}, {59, 8}, {60, 16}, {600, 16}};
    for (const auto& c : cases) {
        Requests requests;
        TimelineRenderer timeline(&requests);
        timeline.SetRange(c.seconds);
        EXPECT_EQ(timeline.GetThumbnailStep(), c.step) << c.seconds;
        // Multiplying before halving keeps the half second of odd ranges: 15 s gives 7500000.
        EXPECT_EQ(timeline.GetHalfRange(), c.seconds * Second / 2) << c.seconds;
        ASSERT_EQ(requests.asked.size(), 1u);
        EXPECT_EQ(requests.asked[0].step, c.step);
    }
    // The window's start does not go below 0.
    Requests requests;
    TimelineRenderer timeline(&requests);
    timeline.SetPosition(5 * Second);
    // Drops whatever the move to 5 s asked for, so that the count below covers SetRange alone.
    requests.asked.clear();
    // Half of 30 s on each side of 5 s would be -10 s to 20 s; the start is cut to 0 and the end
    // stays where it was.
    timeline.SetRange(30);
    ASSERT_EQ(requests.asked.size(), 1u);
    EXPECT_EQ(requests.asked[0].start, 0);
    EXPECT_EQ(requests.asked[0].end, 20 * Second);
}

TEST(RecordingTimeline, MovesAskOnlyForTheTimeThatCameIntoView)
{
    Requests requests;
    TimelineRenderer timeline(&requests);
    timeline.SetRange(10);
    timeline.SetPosition(10 * Second);  // window 5 s .. 15 s
    requests.asked.clear();

    timeline.SetPosition(11 * Second);  // forward: only the new second at the end
    ASSERT_EQ(requests.asked.size(), 1u);
    // The window goes from 5..15 s to 6..16 s. Both ends of a request are inclusive, so it starts
    // one microsecond after the old end and does not ask for 15 s again.
    EXPECT_EQ(requests.asked[0].start, 15 * Second + 1);
    EXPECT_EQ(requests.asked[0].end, 16 * Second);

    timeline.SetPosition(9 * Second);  // back two seconds: the new start up to the old one
    ASSERT_EQ(requests.asked.size(), 2u);
    EXPECT_EQ(requests.asked[1].start, 4 * Second);
    // The window goes from 6..16 s to 4..14 s, and the request ends one microsecond short of the
    // old start for the same reason.
    EXPECT_EQ(requests.asked[1].end, 6 * Second - 1);

    timeline.SetPosition(9 * Second);  // no move, no question
    EXPECT_EQ(requests.asked.size(), 2u);
}

TEST(RecordingTimeline, MovesDropWhatLeftTheWindow)
{
    Requests requests;
    TimelineRenderer timeline(&requests);
    timeline.SetRange(10);  // step 2
    const std::vector<uint8_t> frame(520 * 312, 6);
    // Frame t is taken at second t, so number and time agree: with step 2, frames 0, 2, 4, 6, 8
    // and 10 are kept.
    for (int64_t t = 0; t <= 10; ++t)
        timeline.SetScreenshot(frame.data(), 520, 312, t * Second, t);
    EXPECT_EQ(timeline.GetThumbnailCount(), 6u);  // even frame numbers only
    timeline.SetPosition(12 * Second);            // window 7 s .. 17 s
    EXPECT_EQ(timeline.GetThumbnailCount(), 2u);  // 8 s and 10 s
}

TEST(RecordingTimeline, ThumbnailGeometry)
{
    const auto box = TimelineRenderer::ThumbnailRect(1280.0f, 100.0f, 216.0f);
    // The box is centred across the width: 1280 / 2 - 337 / 2 = 471.5.
    EXPECT_FLOAT_EQ(box.left, 471.5f);
    EXPECT_NEAR(box.Width(), 337.0f, 0.01f);
    EXPECT_FLOAT_EQ(box.Height(), 216.0f);
    const float next30 = 130.0f, next500 = 600.0f;
    // A neighbour 30 further down leaves a height of 60, twice the gap. A gap of 500 reaches the
    // limit of 216 instead, and without a neighbour the third argument decides.
    EXPECT_FLOAT_EQ(TimelineRenderer::ThumbnailHeight(100.0f, &next30, 0.0f), 60.0f);    // they overlap
    EXPECT_FLOAT_EQ(TimelineRenderer::ThumbnailHeight(100.0f, &next500, 0.0f), 216.0f);
    EXPECT_FLOAT_EQ(TimelineRenderer::ThumbnailHeight(100.0f, nullptr, 150.0f), 150.0f);  // the last
}

class Surface {
public:
    Surface(int width, int height)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), cr_(cairo_create(surface_))
    {
    }
    ~Surface()
    {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    cairo_t* get() const { return cr_; }
    uint32_t at(int x, int y)
    {
        // Cairo may still hold back drawing, so it must be flushed before the pixels are read
        // directly.
        cairo_surface_flush(surface_);
        // The stride is in bytes and may be larger than width * 4, so the row is found on a byte
        // pointer before the cast to 32-bit pixels.
        const uint8_t* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        return reinterpret_cast<const uint32_t*>(row)[x];
    }
    // Relies on a new image surface starting out as all zeros. The size given must fit the
    // surface, since at() does no range check.
    bool blank(int width, int height)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at(x, y) != 0)
                    return false;
        return true;
    }

private:
    // Must be declared before cr_: members are initialised in this order, and the context is
    // created from the surface.
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

TEST(RecordingTimeline, DrawsThumbnailsBarAndPositionLine)
{
    Requests requests;
    TimelineRenderer timeline(&requests);
    timeline.SetRange(10);
    std::vector<uint8_t> frame(520 * 312, 6);  // blue
    timeline.SetScreenshot(frame.data(), 520, 312, 0, 0);
    timeline.AddEvent(2 * Second, 6);
    Surface surface(1280, 1024);
    timeline.Render(surface.get(), 1280, 1024);
    EXPECT_TRUE(surface.blank(1280, 1024)) << "nothing while hidden";
    timeline.SetVisible(true);
    timeline.Render(surface.get(), 1280, 1024);
    EXPECT_EQ(surface.at(600, 150), 0xFF0000AAu);  // the thumbnail: texture palette, opaque
    EXPECT_EQ(surface.at(463, 600), 0xFFD3D3D3u);  // the bar
    // The position line at the strip's middle: (1024 - 120) / 2 + 50.
    EXPECT_EQ(surface.at(700, 502), 0xFFD3D3D3u);
}

TEST(RecordingTimeline, AWindowTooSmallForTheStripDrawsNothing)
{
    for (int height : {0, 60, 120}) {
        Requests requests;
        TimelineRenderer timeline(&requests);
        std::vector<uint8_t> frame(520 * 312, 1);
        // With a picture and an event present, a blank result comes from the height and not from a
        // lack of content.
        timeline.SetScreenshot(frame.data(), 520, 312, Second, 2);
        timeline.AddEvent(Second, 0);
        timeline.SetVisible(true);
        // The surface is taller than any height passed to Render, so drawing past that height
        // would show up too.
        Surface surface(400, 200);
        timeline.Render(surface.get(), 400.0f, static_cast<float>(height));
        EXPECT_TRUE(surface.blank(400, 200)) << height;
    }
}

// The recorder's menu page shows the strip: with nothing recorded it stays empty.
TEST(RecordingTimeline, WithoutARecordingNothingIsDrawn)
{
    Requests requests;
    TimelineRenderer timeline(&requests);
    timeline.SetVisible(true);
    Surface surface(1280, 1024);
    timeline.Render(surface.get(), 1280, 1024);
    EXPECT_TRUE(surface.blank(1280, 1024));
}

TEST(IndexedBitmapSource, CopiesPixelsWithinTheBuffer)
{
    const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    IndexedBitmapSource source(pixels, 4, 2);
    uint8_t buffer[8] = {};
    // A null rectangle means the whole picture and stride 0 means its width: 4 * 2 = 8 bytes, so 7
    // are too few. A size of 0 counts as an invalid argument, not as a short buffer.
    EXPECT_EQ(source.CopyPixels(nullptr, 0, 8, buffer), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(pixels, pixels + 8));
    EXPECT_EQ(source.CopyPixels(nullptr, 0, 7, buffer), IndexedBitmapSource::InsufficientBuffer);
    EXPECT_EQ(source.CopyPixels(nullptr, 0, 0, buffer), IndexedBitmapSource::InvalidArgument);
    EXPECT_EQ(source.CopyPixels(nullptr, 0, 8, nullptr), IndexedBitmapSource::InvalidArgument);
    // Column 1, row 1, two wide and one high: pixels[1 * 4 + 1] and the one after it, which are 6
    // and 7.
    const IndexedBitmapSource::Rect part{1, 1, 2, 1};
    uint8_t two[2] = {};
    EXPECT_EQ(source.CopyPixels(&part, 0, 2, two), IndexedBitmapSource::InsufficientBuffer);  // stride 4
    EXPECT_EQ(source.CopyPixels(&part, 2, 2, two), 0);
    EXPECT_EQ(two[0], 6);
    EXPECT_EQ(two[1], 7);
    // Column 3 plus a width of 2 ends at 5, past the picture's 4 columns.
    const IndexedBitmapSource::Rect outside{3, 0, 2, 1};
    EXPECT_EQ(source.CopyPixels(&outside, 2, 2, two), IndexedBitmapSource::InvalidArgument);
}

TEST(IndexedBitmapSource, PaletteIsTheTexturePaletteFullyOpaque)
{
    uint32_t palette[256];
    ASSERT_EQ(IndexedBitmapSource::CopyPalette(palette), 0);
    EXPECT_EQ(palette[0], 0xFF000000u);
    EXPECT_EQ(palette[2], 0xFF880000u);
    EXPECT_EQ(palette[6], 0xFF0000AAu);
    EXPECT_EQ(palette[14], 0xFF0088FFu);
    EXPECT_EQ(palette[16], 0xFFFFFFFFu);
    EXPECT_EQ(palette[255], 0xFFFFFFFFu);
    EXPECT_EQ(IndexedBitmapSource::CopyPalette(nullptr), IndexedBitmapSource::InvalidArgument);
}

TEST(IndexedBitmapSource, WithoutPixelsHoldsTheBandPattern)
{
    // With 31 rows the first band is one row high and the others two: the rows checked below match
    // (y + 1) / 2, so row 28 gives 14 and row 29 gives 15.
    IndexedBitmapSource source(nullptr, 3, 31);
    std::vector<uint8_t> column(31 * 3);
    ASSERT_EQ(source.CopyPixels(nullptr, 0, static_cast<uint32_t>(column.size()), column.data()), 0);
    const auto row = [&](int y) { return column[static_cast<size_t>(y) * 3]; };
    EXPECT_EQ(row(0), 0);
    EXPECT_EQ(row(1), 1);
    EXPECT_EQ(row(2), 1);
    EXPECT_EQ(row(3), 2);
    EXPECT_EQ(row(28), 14);
    EXPECT_EQ(row(29), 15);
    EXPECT_EQ(row(30), 15);
}

}  // namespace
