// The headset window as the script's VR object reaches it: the placement of the 3D
// scene, the space colour, the room switches, the scene mode and the head's pose.
// The window keeps what crosses threads under its own locks, so the script thread
// and the render thread never share a value unguarded.
#pragma once

#include <cstdint>

class IScriptVRWindow {
public:
    // Degrees; `speed` in radians per second (0 or less: the turn takes one second).
    virtual void SetSceneOrientation(float yaw, float pitch, float roll, float speed) = 0;
    virtual void SetScenePosition(float x, float y, float z, bool interpolate) = 0;
    // Stored with z negated while the mode is 2.
    virtual void SetSceneScale(float x, float y, float z) = 0;
    virtual void SetSpaceColor(float r, float g, float b) = 0;
    virtual void SetShowComputer(bool show) = 0;
    virtual void SetShowRoom(bool show) = 0;
    virtual bool GetShowComputer() = 0;
    virtual bool GetShowRoom() = 0;
    virtual int32_t GetVRMode() const = 0;
    // Copies of the head's pose and of its inverse (row-vector layout, the fourth row of
    // the pose is the head's position) as the last pose update left them.
    virtual void GetHeadPose(float pose[4][4], float inverse[4][4]) = 0;
    // The angles (radians) of the inverse head pose that the pose update hands on.
    virtual void GetHeadAngles(float& a, float& b, float& c) = 0;

protected:
    ~IScriptVRWindow() = default;
};
