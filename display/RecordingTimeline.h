// TimelineRenderer: the recording timeline strip drawn over the picture while a state
// recording is replayed. A vertical strip shows a window of recorded time around the
// current position: small pictures of recorded frames, coloured ticks for recorded
// events, the position as a line with its time. While the application seeks, only the
// remaining seek distance is shown, over the whole picture.
//
// Times are microseconds of recorded time. The application supplies the pictures and
// ticks through ITimelineRendererCallback whenever the window moves; the callback runs
// after the strip's lock is released, so that it may call SetScreenshot and AddEvent.
//
// Threads: changes come from the menu (window thread), the console thread and the
// loader; drawing runs on the window thread. One lock serialises them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Canvas2D.h"

class ITimelineRendererCallback;
typedef struct _cairo cairo_t;

class TimelineRenderer {
public:
    // The part of a recorded frame a thumbnail shows (the text screen's middle).
    static constexpr int32_t ThumbLeft = 118, ThumbTop = 42, ThumbRight = 455, ThumbBottom = 258;
    static constexpr float ThumbAspect = 1.5601852f;  // 337 / 216
    static constexpr int64_t DefaultHalfRange = 5000000;

    explicit TimelineRenderer(ITimelineRendererCallback* callback);
    ~TimelineRenderer();
    TimelineRenderer(const TimelineRenderer&) = delete;
    TimelineRenderer& operator=(const TimelineRenderer&) = delete;

    // The text format and brushes; Release lets go of them and of every thumbnail.
    void Init();
    void Release();

    // The window becomes `seconds` wide around the position; the step of thumbnailed
    // frames follows the width. Asks for the new window.
    void SetRange(int32_t seconds);
    void SetPosition(int64_t time);
    int64_t GetPosition();
    void RequestThumbnails();
    // A recording was loaded: everything goes, the position moves to 0 and the first
    // window is asked for.
    void Reset();
    void SetVisible(bool visible);
    bool IsVisible();
    // While not 0, only this distance is shown.
    void SetShownOffset(int64_t offset);
    void RemoveAfter(uint64_t time);
    void RemoveBefore(uint64_t time);

    // 8-bit colour indices of a recorded frame; kept when the frame number is a
    // multiple of the thumbnail step.
    void SetScreenshot(const uint8_t* pixels, int32_t width, int32_t height, int64_t time, int64_t frameNumber);
    void AddEvent(int64_t time, int32_t kind);

    // Each frame, on the window thread.
    void Render(cairo_t* target, float width, float height);

    // --- what tests read ---
    int64_t GetHalfRange();
    int64_t GetThumbnailStep();
    void GetWindow(int64_t& start, int64_t& end);
    size_t GetThumbnailCount();
    // The thumbnail step of a window `seconds` wide.
    static int64_t StepForRange(int32_t seconds);
    // A thumbnail at `y` drawn `height` high: its rectangle in a target `width` wide.
    static zarn::platform::RectF ThumbnailRect(float targetWidth, float y, float height);
    // Thumbnail heights: the distance to the next one's top, 60..216; the last keeps
    // the one before it (216 alone).
    static float ThumbnailHeight(float y, const float* nextY, float previousHeight);

private:
    struct Request {
        bool ask = false;
        int64_t start = 0, end = 0, step = 1;
    };
    void Ask(const Request& request);
    void DrawTime(zarn::platform::Canvas2D& canvas, int64_t time, const zarn::platform::RectF& box);

    ITimelineRendererCallback* callback_;
    std::recursive_mutex lock_;
    bool visible_ = false;
    int64_t position_ = 0;
    int64_t halfRange_ = DefaultHalfRange;
    int64_t thumbnailStep_ = 2;
    int64_t windowStart_ = 0, windowEnd_ = DefaultHalfRange;  // the window around position 0
    int64_t shownOffset_ = 0;
    std::map<int64_t, std::unique_ptr<zarn::platform::Image>> thumbnails_;
    std::map<int64_t, int32_t> events_;

    // Drawing resources.
    std::unique_ptr<zarn::platform::TextFactory> text_;
    std::unique_ptr<zarn::platform::TextFormat> format_;
    std::unique_ptr<zarn::platform::Brush> shade_, lightGrey_, purple_, blue_, orange_, red_, black_;
};
