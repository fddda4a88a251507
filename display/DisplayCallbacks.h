// Callback interfaces through which the desktop window, its renderer, the video
// encoder, the recording timeline and the 3D template report back to their owner
// (the application object implements them); each caller holds only its interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef struct _cairo cairo_t;

// The desktop renderer's hooks for the menu drawn over the picture.
class IRenderWindowCallback {
public:
    virtual bool CreateGUIRenderer(cairo_t* target) = 0;
    virtual void RenderGUI(cairo_t* target, float width, float height) = 0;
    virtual void ReleaseGUIRenderer() = 0;
    virtual bool IsGUIVisible() = 0;
    virtual void SetAudioListener(const float* position, const float* forward, const float* up) = 0;

protected:
    ~IRenderWindowCallback() = default;
};

namespace ZARNRuntime {
// What the desktop window tells OnWindowMessage, numbered as the messages the
// application's handlers know (wParam / lParam as noted).
enum WindowMessage : uint32_t {
    WindowMessageSize = 0x0005,       // client width / height
    WindowMessageSetFocus = 0x0007,
    WindowMessageKillFocus = 0x0008,
    WindowMessageClose = 0x0010,      // the user asks to close the window
    WindowMessageKeyDown = 0x0100,    // SDL scancode / modifiers
    WindowMessageKeyUp = 0x0101,      // SDL scancode / modifiers
    WindowMessageTimer = 0x0113,      // timer id 1 (500 ms) or 2 (1000 ms)
    WindowMessageMouseMove = 0x0200,  // x / y
    WindowMessageButtonDown = 0x0201, // button 1 left, 2 middle, 3 right / x << 16 | y
    WindowMessageButtonUp = 0x0202,   // as ButtonDown
    WindowMessageMouseWheel = 0x020A, // delta, 120 per notch
};

// The desktop window's input, offered to the application first; true = consumed.
class IDirectXWindowCallback {
public:
    virtual bool OnKey(int32_t virtualKey, bool down) = 0;
    virtual bool OnAltKey(int32_t virtualKey, bool down) = 0;
    virtual bool OnMouseMove(int32_t x, int32_t y) = 0;
    virtual bool OnLeftButton(int32_t x, int32_t y, bool down) = 0;
    virtual bool OnRightButton(int32_t x, int32_t y, bool down) = 0;
    virtual bool OnMouseWheel(int32_t delta) = 0;
    // Every message of the window thread, before the window handles it.
    virtual void OnWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) = 0;
    virtual void OnWindowCreated() = 0;
    virtual void OnViewModeChanged(int32_t viewMode) = 0;

protected:
    ~IDirectXWindowCallback() = default;
};
}  // namespace ZARNRuntime

// The video encoder's state: a recording ends through OnRecordingStopped, or through
// OnRecordingFailed with the failure's code and why (no file was left).
class IRecorderCallback {
public:
    virtual void OnRecordingStarted() = 0;
    virtual void OnRecordingStopped(int32_t result) = 0;
    virtual void OnRecordingFailed(int32_t result, const std::string& reason) = 0;

protected:
    ~IRecorderCallback() = default;
};

struct LayerTransformGroup;
class Layer;
// The 3D template's group and layer changes, for the template editor panel. Called on
// the thread that made the change, with the renderer's lock held.
class ITemplateEditCallback {
public:
    virtual void OnGroupAdded(int32_t layer, const std::shared_ptr<LayerTransformGroup>& group) = 0;
    // The group has left the layer (removed, or dropped before a template load).
    virtual void OnGroupRemoved(int32_t layer, const std::shared_ptr<LayerTransformGroup>& group) = 0;
    // The selected group's values changed; the group may be empty.
    virtual void OnGroupUpdated(int32_t layer, const std::shared_ptr<LayerTransformGroup>& group) = 0;
    virtual void OnLayerLoaded(int32_t layer, Layer* content) = 0;

protected:
    ~ITemplateEditCallback() = default;
};

class ITimelineRendererCallback {
public:
    // Times in microseconds of recorded time.
    virtual void RequestThumbnails(int64_t windowStart, int64_t windowEnd, int64_t step) = 0;

protected:
    ~ITimelineRendererCallback() = default;
};
