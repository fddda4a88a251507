/*
 * Slides a window of recorded time over two maps keyed by time, one of small pictures and one of
 * event kinds, and paints both as a vertical strip. Methods that move or resize the window drop
 * entries and fill in a Request under the lock, then pass it to Ask once that lock scope has
 * ended. Pictures and events arrive through SetScreenshot and AddEvent, and Render turns their
 * times into heights. The mutex is recursive because locked methods call each other, as Render
 * does with Init.
 */
#include "display/RecordingTimeline.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "display/DisplayCallbacks.h"
#include "display/IndexedBitmapSource.h"

using zarn::platform::Brush;
using zarn::platform::Canvas2D;
using zarn::platform::Color;
using zarn::platform::PointF;
using zarn::platform::RectF;

namespace {

constexpr int64_t Microseconds = 1000000;
// The strip runs from 50 pixels below the top to 70 above the bottom.
constexpr float StripTop = 50.0f;
constexpr float StripBottomMargin = 70.0f;
// Half of ThumbWidth, so a full-size picture is centred across the target.
constexpr float ColumnOffset = 168.5f;
// 216 is ThumbBottom - ThumbTop: at the largest height a picture is shown at its recorded size.
constexpr float MinThumbHeight = 60.0f, MaxThumbHeight = 216.0f;
constexpr float ThumbWidth = 337.0f;

Color rgb(int r, int g, int b, float a = 1.0f)
{
    return {r / 255.0f, g / 255.0f, b / 255.0f, a};
}

}  // namespace

TimelineRenderer::TimelineRenderer(ITimelineRendererCallback* callback) : callback_(callback) {}

TimelineRenderer::~TimelineRenderer() = default;

// format_ doubles as the "already made" mark. Render calls this each time it draws, so the
// resources come back by themselves after Release.
void TimelineRenderer::Init()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (format_)
        return;
    text_ = std::make_unique<zarn::platform::TextFactory>();
    format_ = std::make_unique<zarn::platform::TextFormat>("Consolas", zarn::platform::FontWeightMedium,
                                                           zarn::platform::FontStyle::Normal,
                                                           zarn::platform::FontStretch::Normal, 12.0f, "en-us");
    shade_ = Brush::Solid({0.0f, 0.0f, 0.0f, 0.5f});
    lightGrey_ = Brush::Solid(rgb(211, 211, 211));
    purple_ = Brush::Solid(rgb(128, 0, 128));
    blue_ = Brush::Solid(rgb(0, 0, 255));
    orange_ = Brush::Solid(rgb(255, 165, 0));
    red_ = Brush::Solid(rgb(255, 0, 0));
    black_ = Brush::Solid(rgb(0, 0, 0));
}

// Events, position and window stay; only pictures and drawing resources go. Resetting format_ is
// what makes the next Init build everything again.
void TimelineRenderer::Release()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    thumbnails_.clear();
    format_.reset();
    text_.reset();
    shade_.reset();
    lightGrey_.reset();
    purple_.reset();
    blue_.reset();
    orange_.reset();
    red_.reset();
    black_.reset();
}

// ---------------------------------------------------------------- the window

int64_t TimelineRenderer::StepForRange(int32_t seconds)
{
    // The first limit above the width wins: 9 seconds gives 1, 10 gives 2, 59 gives 8, and 60 or
    // more gives 16.
    return seconds < 10 ? 1 : seconds < 15 ? 2 : seconds < 20 ? 3 : seconds < 40 ? 4 : seconds < 60 ? 8 : 16;
}

// Call it with lock_ free: the callback may wait for another thread that needs the lock, and a
// recursive mutex helps only the thread that holds it. Without a callback the request is dropped.
void TimelineRenderer::Ask(const Request& request)
{
    if (request.ask && callback_)
        callback_->RequestThumbnails(request.start, request.end, request.step);
}

void TimelineRenderer::SetRange(int32_t seconds)
{
    Request request;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Pictures taken at the old step must not mix with the new ones. An entry at time 0 stays,
        // as only later times are removed.
        RemoveAfter(0);
        // Halving the constant instead of the seconds keeps odd widths exact: 5 seconds give
        // 2500000.
        halfRange_ = static_cast<int64_t>(seconds) * (Microseconds / 2);
        thumbnailStep_ = StepForRange(seconds);
        windowStart_ = position_ < halfRange_ ? 0 : position_ - halfRange_;
        windowEnd_ = position_ + halfRange_;
        request = {true, windowStart_, windowEnd_, thumbnailStep_};
    }
    Ask(request);
}

// Asks only for the part the old window did not cover. With a half range of 5 s, going from 10 s
// to 12 s moves the window from 5..15 s to 7..17 s, drops entries before 7 s and asks for 15000001
// to 17000000.
void TimelineRenderer::SetPosition(int64_t time)
{
    Request request;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (time == position_)
            return;
        const int64_t start = std::max<int64_t>(0, time - halfRange_);
        const int64_t end = time + halfRange_;
        if (time < position_) {
            RemoveAfter(static_cast<uint64_t>(end));
            // After a jump back past the whole old window, min picks `end`, so all of the new
            // window is asked for. The max in the other branch does the same for a jump forward.
            request = {true, start, std::min(end, windowStart_ - 1), thumbnailStep_};
        } else {
            RemoveBefore(static_cast<uint64_t>(start));
            request = {true, std::max(start, windowEnd_ + 1), end, thumbnailStep_};
        }
        // Near the beginning nothing new may appear: from 3 s back to 2 s the window still starts
        // at 0, the request would end at -1, and no call is made.
        request.ask = request.start <= request.end;
        windowStart_ = start;
        windowEnd_ = end;
        position_ = time;
    }
    Ask(request);
}

int64_t TimelineRenderer::GetPosition()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return position_;
}

// Asks for the whole window again without dropping anything; pictures that arrive for a known time
// replace the old ones.
void TimelineRenderer::RequestThumbnails()
{
    Request request;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        request = {true, windowStart_, windowEnd_, thumbnailStep_};
    }
    Ask(request);
}

void TimelineRenderer::Reset()
{
    Request request;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The two calls together empty both maps: the first leaves only time 0, the second removes
        // that too. Half range and step survive.
        RemoveAfter(0);
        RemoveBefore(1);
        position_ = 0;
        windowStart_ = 0;
        windowEnd_ = halfRange_;
        request = {true, 0, halfRange_, thumbnailStep_};
    }
    Ask(request);
}

void TimelineRenderer::SetVisible(bool visible)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    visible_ = visible;
}

// The same condition as at the top of Render, so a pending seek distance counts as visible even
// while the strip is switched off.
bool TimelineRenderer::IsVisible()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return visible_ || shownOffset_ != 0;
}

void TimelineRenderer::SetShownOffset(int64_t offset)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    shownOffset_ = offset;
}

// An entry exactly at `time` stays. The comparison is unsigned, so a negative key counts as very
// late and is removed here, not by RemoveBefore.
void TimelineRenderer::RemoveAfter(uint64_t time)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::erase_if(thumbnails_, [&](const auto& entry) { return static_cast<uint64_t>(entry.first) > time; });
    std::erase_if(events_, [&](const auto& entry) { return static_cast<uint64_t>(entry.first) > time; });
}

void TimelineRenderer::RemoveBefore(uint64_t time)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::erase_if(thumbnails_, [&](const auto& entry) { return static_cast<uint64_t>(entry.first) < time; });
    std::erase_if(events_, [&](const auto& entry) { return static_cast<uint64_t>(entry.first) < time; });
}

void TimelineRenderer::SetScreenshot(const uint8_t* pixels, int32_t width, int32_t height, int64_t time,
                                     int64_t frameNumber)
{
    int64_t step = 1;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Keeps the remainder below from dividing by zero.
        step = std::max<int64_t>(1, thumbnailStep_);
    }
    if (frameNumber % step != 0 || !pixels || width <= 0 || height <= 0)
        return;
    // The middle of the screen, as much of it as the frame holds.
    IndexedBitmapSource source(pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    // A frame 400 pixels wide and 300 high gives a part of 282 by 216, since only columns 118 to
    // 399 exist. A frame that ends before the part begins gives a size of 0 or less and is used
    // whole instead.
    IndexedBitmapSource::Rect part{ThumbLeft, ThumbTop, std::min(ThumbRight, width) - ThumbLeft,
                                   std::min(ThumbBottom, height) - ThumbTop};
    if (part.width <= 0 || part.height <= 0)
        part = {0, 0, width, height};
    std::vector<uint32_t> argb;
    std::unique_ptr<zarn::platform::Image> image;
    if (source.ConvertToArgb(part, argb))
        image = zarn::platform::Image::FromPixels(argb.data(), part.width, part.height);
    // Locked only now, so that converting the pixels does not hold up drawing. A second picture
    // for the same time replaces the first.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Kept even without a picture: such an entry is simply not drawn.
    thumbnails_[time] = std::move(image);
}

// One event per time: a later kind at the same time replaces the earlier one.
void TimelineRenderer::AddEvent(int64_t time, int32_t kind)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    events_[time] = kind;
}

// ---------------------------------------------------------------- geometry

RectF TimelineRenderer::ThumbnailRect(float targetWidth, float y, float height)
{
    // In a target 1000 wide the left edge is 331.5. It does not depend on the height, so smaller
    // pictures stay aligned on the left and end sooner on the right: 60 high is about 94 wide.
    const float x = targetWidth / 2.0f - ColumnOffset;
    return {x, y, x + height * ThumbAspect, y + height};
}

float TimelineRenderer::ThumbnailHeight(float y, const float* nextY, float previousHeight)
{
    if (!nextY)
        return previousHeight;
    // Tops 40 apart still give a height of 60, so the next picture overlaps the lowest 20; tops
    // 300 apart give 216 and leave a gap.
    return std::clamp(*nextY - y, MinThumbHeight, MaxThumbHeight);
}

// ---------------------------------------------------------------- drawing

void TimelineRenderer::DrawTime(Canvas2D& canvas, int64_t time, const RectF& box)
{
    char text[64];
    // Minutes, seconds and milliseconds: 83456789 becomes 1:23.456. Minutes run on past 59, so an
    // hour reads 60:00.000.
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ".%03" PRId64, time / (60 * Microseconds),
                  time / Microseconds % 60, time / 1000 % 1000);
    canvas.DrawText(*text_, text, format_.get(), box, lightGrey_.get(), false);
}

void TimelineRenderer::Render(cairo_t* target, float width, float height)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!target || (!visible_ && shownOffset_ == 0))
        return;
    Init();
    Canvas2D canvas(target, width, height);
    // A pending seek takes the whole frame and returns before the strip, even when the strip is
    // switched on.
    if (shownOffset_ != 0) {
        canvas.FillRectangle({0.0f, 0.0f, width, height}, shade_.get());
        DrawTime(canvas, shownOffset_, {width / 2.0f, height / 2.0f, width / 2.0f + 100.0f, height / 2.0f + 20.0f});
        return;
    }
    // Without a recording there is nothing to show: no bar down the picture either.
    if (thumbnails_.empty() && events_.empty())
        return;
    // A window too small for the strip shows none of it.
    const float stripHeight = height - StripTop - StripBottomMargin;
    if (stripHeight < 1.0f || width <= 0.0f)
        return;
    const float x = width / 2.0f - ColumnOffset;
    const float middle = stripHeight / 2.0f + StripTop;
    // With a half range of 5 s and a strip 600 high, one pixel stands for 10000000 / 600 = 16666
    // microseconds. The lower limit of 1 keeps yOf from dividing by zero when the range is tiny.
    const int64_t perPixel = std::max<int64_t>(1, 2 * halfRange_ / static_cast<int64_t>(stripHeight));
    // The division is in whole numbers, so positions snap to full pixels: 5 s after windowStart_
    // is 300 pixels down, at y 350.
    const auto yOf = [&](int64_t time) { return static_cast<float>((time - windowStart_) / perPixel) + StripTop; };

    // Collected first because a picture's height depends on the top of the next one. The bare
    // image pointers hold as long as lock_ does.
    std::vector<std::pair<float, const zarn::platform::Image*>> shown;
    std::vector<int64_t> times;
    for (auto it = thumbnails_.lower_bound(windowStart_); it != thumbnails_.end() && it->first <= windowEnd_; ++it) {
        shown.emplace_back(yOf(it->first), it->second.get());
        times.push_back(it->first);
    }
    // A lone picture has neither a next nor a previous one and so gets the full height.
    float previous = MaxThumbHeight;
    for (size_t i = 0; i < shown.size(); ++i) {
        const float y = shown[i].first;
        const float h = ThumbnailHeight(y, i + 1 < shown.size() ? &shown[i + 1].first : nullptr, previous);
        previous = h;
        const RectF box = ThumbnailRect(width, y, h);
        canvas.DrawBitmap(shown[i].second, box, 1.0f);
        DrawTime(canvas, times[i], {box.left + 4.0f, box.top, box.right + 4.0f, box.bottom});
    }

    canvas.FillRectangle({x - 16.0f, StripTop, x, height - StripBottomMargin}, lightGrey_.get());
    for (auto it = events_.lower_bound(windowStart_); it != events_.end() && it->first <= windowEnd_; ++it) {
        // Stays null for kinds without a case, such as 1; these are stored but draw no tick.
        const Brush* brush = nullptr;
        float stroke = 1.0f;
        switch (it->second) {
        case 0: brush = black_.get(); stroke = 1.5f; break;
        case 2: case 3: brush = blue_.get(); break;
        case 4: brush = purple_.get(); break;
        case 5: brush = orange_.get(); break;
        case 6: case 7: brush = red_.get(); stroke = 1.5f; break;
        default: break;
        }
        if (!brush)
            continue;
        const float y = yOf(it->first);
        canvas.DrawLine({x - 16.0f, y}, {x, y}, brush, stroke);
    }
    // Drawn last, so that the line and its time lie over the pictures and ticks.
    canvas.DrawLine({x, middle}, {x + ThumbWidth, middle}, lightGrey_.get(), 2.0f);
    DrawTime(canvas, position_, {x - 80.0f, middle - 7.0f, x + 120.0f, middle + 7.0f});
}

// ---------------------------------------------------------------- what tests read

int64_t TimelineRenderer::GetHalfRange()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return halfRange_;
}

int64_t TimelineRenderer::GetThumbnailStep()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return thumbnailStep_;
}

// Both ends are read under one lock, so they belong to the same window.
void TimelineRenderer::GetWindow(int64_t& start, int64_t& end)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    start = windowStart_;
    end = windowEnd_;
}

// Counts entries whose picture could not be made as well.
size_t TimelineRenderer::GetThumbnailCount()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return thumbnails_.size();
}
