// The mouse in the desktop window: drags move the camera (right rotates, left moves;
// Shift rolls and zooms), and, while the C64 holds the mouse, its motion drives the
// C64's mouse.
//
// The C64 mouse is a 1351 in proportional mode on port 1: the SID's POTX and POTY read
// two 6-bit counters (value mod 64, times 2) that the mouse moves, and the buttons
// close the port's fire (left) and up (right) contacts. The window gathers the
// captured pointer's motion between two frames and moves each counter once per
// frame, and only after the C64 read that counter's register, as the driver in the
// C64 program expects one step per read.
#include <algorithm>
#include <cmath>
#include <optional>

#include "display/DirectXWindow.h"
#include "display/RenderWindow.h"
#include "core/SystemTrace.h"
#include "machine/Computer.h"

namespace ZARNRuntime {

namespace {

constexpr int32_t VkShift = 16;
constexpr int32_t ButtonLeft = 1;
constexpr int32_t ButtonRight = 3;
constexpr uint32_t HeldLeft = 1;
constexpr uint32_t HeldRight = 4;
constexpr float RotationDivisor = 800.0f;
constexpr float MoveDivisor = 400.0f;
constexpr float ZoomDivisor = 300.0f;
constexpr float MouseScale = 0.75f;
constexpr int32_t MaxMouseStep = 20;
constexpr int32_t MouseCounterWrap = 63;

// One axis of the C64 mouse. `sign` is +1 for x and -1 for y (the counter runs up
// while the mouse moves away from the user).
void moveAxis(SID6581::Paddles& paddles, int32_t movement, int32_t sign, Relaxed<int32_t>& counter,
              Relaxed<bool>& read, Relaxed<int32_t>& paddle)
{
    if (!paddles.mouseMode) {
        if (paddle != movement)
            paddles.changed = true;
        paddle = movement;
        return;
    }
    const auto step = static_cast<int32_t>(static_cast<float>(movement) * MouseScale * paddles.mouseSpeed);
    const int32_t d = std::clamp(step, -MaxMouseStep, MaxMouseStep);
    // Motion between two reads of the register is dropped, not gathered.
    if (!read)
        return;
    read = false;
    int32_t value = counter + sign * d;
    if (value > MouseCounterWrap)
        value -= MouseCounterWrap;
    if (value < 0)
        value += MouseCounterWrap;
    counter = value;
    paddles.changed = true;
}

}  // namespace

bool DirectXWindow::IsCameraDragAllowed() const
{
    if (editMode_.load(std::memory_order_relaxed))
        return true;
    switch (viewMode_.load(std::memory_order_relaxed)) {
    case ViewEdit3D:
    case ViewModels2D:
    case ViewScreen2D:
    case ViewScreenDiagnostic:
        return true;
    case ViewScreen3D:
    case ViewScreen3DExt:
        return !mouseCaptured_.load(std::memory_order_relaxed);
    default:
        return false;
    }
}

void DirectXWindow::OnMouseMove(const zarn::platform::WindowEvent& event)
{
    const bool captured = mouseCaptured_.load(std::memory_order_relaxed);
    if (captured) {
        mouseDx_ += event.dx;
        mouseDy_ += event.dy;
        // A motion tells the buttons held too.
        mouseLeft_ = (event.buttons & HeldLeft) != 0;
        mouseRight_ = (event.buttons & HeldRight) != 0;
        if (mouseEnabled_.load(std::memory_order_relaxed))
            return;  // the C64 has the mouse: no menu, no camera
    }
    const auto x = static_cast<int32_t>(static_cast<int16_t>(event.x));
    const auto y = static_cast<int32_t>(static_cast<int16_t>(event.y));
    if (callback_ && callback_->OnMouseMove(x, y))
        return;
    const int32_t mode = viewMode_.load(std::memory_order_relaxed);
    // Over a key of the computer model the mouse presses keys and leaves the camera.
    const bool keyHovered = renderer_ && renderer_->IsKeyHovered();
    if (event.buttons & HeldRight) {
        if (renderer_ && IsCameraDragAllowed() && !keyHovered && mode != ViewScreen2D) {
            const float dy = static_cast<float>(lastMouseY_ - y) / RotationDivisor;
            const float dx = static_cast<float>(lastMouseX_ - x) / RotationDivisor;
            const glm::vec3 o = renderer_->GetSceneOrientation();  // pitch, yaw, roll
            if (shiftHeld_)
                renderer_->SetSceneOrientation(o.x + dy, o.y, o.z + dx);
            else
                renderer_->SetSceneOrientation(o.x + dy, o.y + dx, o.z);
        }
        lastMouseX_ = x;
        lastMouseY_ = y;
    } else if (event.buttons & HeldLeft) {
        if (renderer_ && IsCameraDragAllowed() && !keyHovered) {
            const auto dx = static_cast<float>(lastMouseX_ - x);
            const auto dy = static_cast<float>(lastMouseY_ - y);
            const glm::vec3 p = renderer_->GetScenePosition();
            // The diagnostic grid pans by less the nearer it is; it never turns round.
            const float d = mode == ViewScreenDiagnostic ? std::max(p.z * 4.0f + 20.0f, 1.0f) : MoveDivisor;
            if (keyDown_[VkShift])
                renderer_->SetScenePosition(p.x - dx / d, p.y, p.z + dy / ZoomDivisor);
            else
                renderer_->SetScenePosition(p.x - dx / d, p.y + dy / d, p.z);
        }
        lastMouseX_ = x;
        lastMouseY_ = y;
    }
    storePointer(x, y, std::nullopt);
}

void DirectXWindow::storePointer(int32_t x, int32_t y, std::optional<bool> leftDown)
{
    if (!renderer_)
        return;
    const float width = clientWidth_ > 0 ? static_cast<float>(clientWidth_) : 1.0f;
    const float height = clientHeight_ > 0 ? static_cast<float>(clientHeight_) : 1.0f;
    const float normalX = static_cast<float>(x) / width * 2.0f - 1.0f;
    const float normalY = 1.0f - static_cast<float>(y) / height * 2.0f;
    // A press or release goes to the renderer as an event: a button level sampled once
    // a frame would miss a click that ends before the next frame.
    if (leftDown)
        renderer_->PushPointerButton(x, y, normalX, normalY, *leftDown);
    else
        renderer_->SetPointer(x, y, normalX, normalY);
}

void DirectXWindow::MarkHoveredRasterLine()
{
    SystemTrace* trace = wiring_.trace;
    if (!renderer_ || !trace)
        return;
    int32_t line = -1, half = -1;
    renderer_->GetHoveredCell(line, half);
    if (line < 0 || line >= SystemTrace::RasterLines)
        return;
    // The trace keeps its any-mark flag with the marks.
    trace->SetRasterLineMark(line, !trace->GetRasterLineMark(line));
}

void DirectXWindow::PinHoveredCell()
{
    if (!renderer_)
        return;
    int32_t line = -1, half = -1, pinnedLine = -1, pinnedHalf = -1;
    renderer_->GetHoveredCell(line, half);
    if (line < 0 || half < 0)
        return;
    renderer_->GetPinnedCell(pinnedLine, pinnedHalf);
    if (pinnedLine == line && pinnedHalf == half)
        renderer_->SetPinnedCell(-1, -1);
    else
        renderer_->SetPinnedCell(line, half);
}

void DirectXWindow::OnMouseButton(const zarn::platform::WindowEvent& event)
{
    const bool down = event.kind == zarn::platform::WindowEvent::Kind::ButtonDown;
    const auto x = static_cast<int32_t>(static_cast<int16_t>(event.x));
    const auto y = static_cast<int32_t>(static_cast<int16_t>(event.y));
    lastMouseX_ = x;
    lastMouseY_ = y;
    if (mouseCaptured_.load(std::memory_order_relaxed)) {
        if (event.button == ButtonLeft)
            mouseLeft_ = down;
        else if (event.button == ButtonRight)
            mouseRight_ = down;
        return;
    }
    const int32_t mode = viewMode_.load(std::memory_order_relaxed);
    if (event.button == ButtonLeft) {
        if (callback_ && callback_->OnLeftButton(x, y, down))
            return;
        storePointer(x, y, down);
        if (down && event.clicks == 2 && mode == ViewScreenDiagnostic && !shiftHeld_)
            PinHoveredCell();
    } else if (event.button == ButtonRight) {
        if (callback_ && callback_->OnRightButton(x, y, down))
            return;
        if (down && mode == ViewScreenDiagnostic)
            MarkHoveredRasterLine();
    }
}

void DirectXWindow::ToggleMouseCapture()
{
    if (!mouseEnabled_.load(std::memory_order_relaxed) || !window_.Exists())
        return;
    SetMouseCapture(!mouseCaptured_.load(std::memory_order_relaxed));
}

void DirectXWindow::SetMouseCapture(bool on)
{
    if (on == mouseCaptured_.load(std::memory_order_relaxed))
        return;
    // A failed change leaves the capture as it was.
    if (!window_.SetMouseCapture(on))
        return;
    mouseCaptured_.store(on, std::memory_order_relaxed);
    mouseDx_ = mouseDy_ = 0;
    mouseLeft_ = mouseRight_ = false;
}

bool DirectXWindow::PollMouse()
{
    const int32_t dx = mouseDx_, dy = mouseDy_;
    mouseDx_ = mouseDy_ = 0;
    // The C64 has the mouse only while it holds the capture.
    if (!mouseEnabled_.load(std::memory_order_relaxed) || !mouseCaptured_.load(std::memory_order_relaxed))
        return true;
    FeedC64Mouse(dx, dy, mouseLeft_, mouseRight_);
    return true;
}

void DirectXWindow::FeedC64Mouse(int32_t dx, int32_t dy, bool left, bool right)
{
    Computer* c64 = wiring_.computer;
    if (!c64)
        return;
    SID6581::Paddles& paddles = c64->getSID()->paddles();
    if (dx != 0 || dy != 0) {
        moveAxis(paddles, dx, 1, paddles.mouseX, paddles.readX, paddles.potX);
        moveAxis(paddles, dy, -1, paddles.mouseY, paddles.readY, paddles.potY);
    }
    JoystickPort& port = c64->getJoystickPort(1);
    // setJoystick applies the port's own remapping of the contacts.
    if (left != lastLeft_) {
        left ? port.setJoystick(JoystickPort::Fire) : port.releaseJoystick(JoystickPort::Fire);
        lastLeft_ = left;
    }
    if (right != lastRight_) {
        right ? port.setJoystick(JoystickPort::Up) : port.releaseJoystick(JoystickPort::Up);
        lastRight_ = right;
    }
}

void DirectXWindow::SetMouseSpeed(float speed)
{
    if (wiring_.computer)
        wiring_.computer->getSID()->paddles().mouseSpeed = speed;
}

}  // namespace ZARNRuntime
