// The headset window as the script's VR object sees it: the 3D scene's placement under
// the scene lock, and the space colour and the head's pose under a small lock of their
// own, since the script thread and the render thread both use them.
#include <cstring>

#include "vr/DXWindowVR.h"

namespace {

// Angles in degrees are divided by this: 90 / 57.2958 gives about 1.5708 radians.
constexpr float DegreesPerRadian = 57.2958f;
constexpr float SlowestSpeed = 0.00001f;

}  // namespace

// Starts a turn on all three axes. The angles come in degrees and are stored in radians, but the
// speed is stored as given, so it counts in radians.
void DXWindowVR::SetSceneOrientation(float yaw, float pitch, float roll, float speed)
{
    std::lock_guard<std::mutex> guard(sceneLock_);
    const float angles[3] = {yaw, pitch, roll};
    // One reading for all three axes, so that they start from the same moment.
    const uint64_t now = TickCount64();
    for (int i = 0; i < 3; ++i) {
        TimedValueInterpolator& turn = orientationInterpolators_[i];
        turn.target = static_cast<double>(angles[i] / DegreesPerRadian);
        // The rate carries the direction: from 1.0 to a target of 0.5 at speed 0.2 it becomes
        // -0.2.
        turn.rate = turn.target > turn.current ? speed : -speed;
        turn.active = true;
        // No speed (or a negative one): the turn takes one second.
        if (speed <= SlowestSpeed)
            turn.rate = turn.target - turn.current;
        turn.lastTick = now;
    }
}

// With interpolation only the targets change here and scenePosition_ keeps its value; without it
// the position jumps at once and the flag drops, so that older targets no longer count as running.
void DXWindowVR::SetScenePosition(float x, float y, float z, bool interpolate)
{
    std::lock_guard<std::mutex> guard(sceneLock_);
    if (interpolate) {
        positionInterpolators_[0].SetTarget(x);
        positionInterpolators_[1].SetTarget(y);
        positionInterpolators_[2].SetTarget(z);
        interpolatePosition_ = true;
    } else {
        scenePosition_ = {x, y, z, 0.0f};
        interpolatePosition_ = false;
    }
}

void DXWindowVR::SetSceneScale(float x, float y, float z)
{
    std::lock_guard<std::mutex> guard(sceneLock_);
    // The mode is read at this call only: in mode 2 a z of 1 is stored, and later returned by
    // GetSceneScale, as -1. A later change of mode does not touch the stored sign.
    sceneScale_ = {x, y, vrMode_.load() == 2 ? -z : z, 0.0f};
}

void DXWindowVR::InvertSceneScaleZ()
{
    std::lock_guard<std::mutex> guard(sceneLock_);
    sceneScale_.z = -sceneScale_.z;
}

SceneFloat4 DXWindowVR::GetSceneScale()
{
    std::lock_guard<std::mutex> guard(sceneLock_);
    return sceneScale_;
}

// Position and flag are read under one lock, so they belong together. The pointer may be null.
SceneFloat4 DXWindowVR::GetScenePosition(bool* interpolating)
{
    std::lock_guard<std::mutex> guard(sceneLock_);
    if (interpolating)
        *interpolating = interpolatePosition_;
    return scenePosition_;
}

void DXWindowVR::GetOrientationTargets(double targets[3], double rates[3])
{
    std::lock_guard<std::mutex> guard(sceneLock_);
    for (int i = 0; i < 3; ++i) {
        targets[i] = orientationInterpolators_[i].target;
        rates[i] = orientationInterpolators_[i].rate;
    }
}

// Three components are written; whatever spaceColor holds beyond them is kept and still copied out
// by SpaceColorForFrame.
void DXWindowVR::SetSpaceColor(float r, float g, float b)
{
    std::lock_guard<std::mutex> guard(stateLock_);
    spaceColor[0] = r;
    spaceColor[1] = g;
    spaceColor[2] = b;
}

void DXWindowVR::SpaceColorForFrame(float out[4])
{
    std::lock_guard<std::mutex> guard(stateLock_);
    std::memcpy(out, spaceColor, sizeof spaceColor);
}

// Both matrices are copied under the same lock, so that the inverse belongs to the pose it is
// returned with.
void DXWindowVR::GetHeadPose(float pose[4][4], float inverse[4][4])
{
    std::lock_guard<std::mutex> guard(stateLock_);
    std::memcpy(pose, scriptHeadPose_.m, sizeof scriptHeadPose_.m);
    std::memcpy(inverse, scriptHeadPoseInverse_.m, sizeof scriptHeadPoseInverse_.m);
}

void DXWindowVR::GetHeadAngles(float& a, float& b, float& c)
{
    std::lock_guard<std::mutex> guard(stateLock_);
    a = scriptHeadAngles_[0];
    b = scriptHeadAngles_[1];
    c = scriptHeadAngles_[2];
}
