// What the headset window asks of the application; kept apart from the window so that
// the application's interfaces can name it without the window's GL types.
#pragma once

#include <cstdint>

class DXWindow;

// What the window asks of the application.
class IDXWindowVRCallback {
public:
    virtual ~IDXWindowVRCallback() = default;
    virtual void OnCreateObjects(DXWindow& window) = 0;
    virtual void OnReleaseObjects() = 0;
    // Draws the menu pages and pinned panels onto the window's menu surfaces.
    virtual void OnRenderGUI() = 0;
    virtual void OnHeadPose(float x, float y, float z, float a, float b, float c) = 0;
    virtual bool IsGUIActive() = 0;
    // A hand entered joystick mode (start) or its calibration period has run out. Runs
    // on the render thread under the window lock: it must not wait for that thread.
    virtual void OnJoystickCalibration(int32_t, bool) {}
};
