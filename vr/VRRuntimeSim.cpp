/*
 * Stands in for a VR headset runtime without any hardware: poses come from a scripted rig of timed
 * keyframes, and submitted eye textures are read back into memory where a test can look at them. A
 * start may load the rig from a file; then WaitGetPoses counts one frame, turns the count into rig
 * time and poses the devices, and Submit stores the picture of each eye. Frames are paced by the
 * clock or, in stepped mode, let through only as the controlling thread grants them. Both threads
 * share the state under lock_, and changed_ wakes whoever waits for frames, grants or a shut-down.
 * Action input and the tracked camera are served by two other singletons.
 */
#include "vr/VRRuntimeSim.h"

#include "vr/VRSimCamera.h"
#include "vr/VRSimInput.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <epoxy/gl.h>

namespace zarn::vr {

namespace {

constexpr float DegreesToRadians = 3.14159265358979f / 180.0f;
constexpr float TanHalfFov = 1.1917536f;  // tan(50 degrees): a 100-degree field of view

// The steady clock does not jump when the system time is set, so frame due times stay comparable.
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Angles blend as plain numbers and do not take the short way round: yaw 350 to yaw 10 passes
// through 180 at the halfway point. A rig that should turn only 20 degrees there has to write 370
// as the second value.
SimKeyframe Blend(const SimKeyframe& a, const SimKeyframe& b, double seconds)
{
    const double span = b.seconds - a.seconds;
    // With keys at 2 s and 4 s, a time of 3 s gives t = 0.5. A span of zero would divide by zero,
    // so it yields the later key's place instead.
    const float t = span > 0.0 ? static_cast<float>((seconds - a.seconds) / span) : 1.0f;
    SimKeyframe k;
    k.seconds = seconds;
    k.x = a.x + (b.x - a.x) * t;
    k.y = a.y + (b.y - a.y) * t;
    k.z = a.z + (b.z - a.z) * t;
    k.yaw = a.yaw + (b.yaw - a.yaw) * t;
    k.pitch = a.pitch + (b.pitch - a.pitch) * t;
    k.roll = a.roll + (b.roll - a.roll) * t;
    // Tracking does not blend: the state of the earlier key holds until the later one is reached,
    // so a lost device stays lost while it moves towards the place where it is found again.
    k.tracked = a.tracked;
    return k;
}

}  // namespace

// One key per device means that it rests there at all times. The hands are 20 cm to either side
// and 30 cm in front of the head, since forward is -z.
SimRig SimRig::Default()
{
    SimRig rig;
    rig.keys[0] = {SimKeyframe{0.0, 0.0f, VRStandingEyeHeight, 0.0f, 0, 0, 0, true}};
    rig.keys[1] = {SimKeyframe{0.0, -0.2f, 1.2f, -0.3f, 0, 0, 0, true}};
    rig.keys[2] = {SimKeyframe{0.0, 0.2f, 1.2f, -0.3f, 0, 0, 0, true}};
    return rig;
}

// Reads one command per line, stops at the first line it cannot read and reports that line's
// number in `error`, which must not be null. Everything goes into a local rig first, so the
// caller's rig is unchanged after a failure.
bool SimRig::Load(const std::filesystem::path& path, SimRig& rig, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path.string();
        return false;
    }
    SimRig loaded;
    std::string line;
    int32_t number = 0;
    while (std::getline(in, line)) {
        // Counted before comments and blank lines are skipped, so the number in an error matches
        // the line in the file.
        ++number;
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string word;
        if (!(words >> word))
            continue;
        bool ok = true;
        if (word == "eye") {
            // The extraction comes first in the condition, so the ranges are checked only on
            // values that were really read.
            ok = static_cast<bool>(words >> loaded.eyeWidth >> loaded.eyeHeight) && loaded.eyeWidth > 0 &&
                 loaded.eyeHeight > 0 && loaded.eyeWidth <= 8192 && loaded.eyeHeight <= 8192;
        } else if (word == "playarea") {
            ok = static_cast<bool>(words >> loaded.playWidth >> loaded.playDepth);
        } else if (word == "start") {
            ok = static_cast<bool>(words >> loaded.startSeconds) && loaded.startSeconds >= 0.0 &&
                 loaded.startSeconds <= 600.0;
        } else if (word == "rate") {
            ok = static_cast<bool>(words >> loaded.rate) && loaded.rate > 0.0 && loaded.rate <= 1000.0;
        } else if (word == "controller") {
            int32_t device = 0;
            std::string hand;
            // Device 0 is the headset, hence a controller index starts at 1.
            ok = static_cast<bool>(words >> device >> hand) && device > 0 &&
                 device < static_cast<int32_t>(VRMaxDevices) && (hand == "left" || hand == "right");
            if (ok)
                (hand == "left" ? loaded.leftController : loaded.rightController) = device;
        } else if (word == "key") {
            int32_t device = 0;
            SimKeyframe key;
            ok = static_cast<bool>(words >> device >> key.seconds >> key.x >> key.y >> key.z >> key.yaw >>
                                   key.pitch >> key.roll) &&
                 device >= 0 && device < static_cast<int32_t>(VRMaxDevices);
            std::string flag;
            // The word after the numbers is optional, but if there is one it must be "untracked";
            // a misspelt flag fails the line instead of being ignored.
            if (ok && (words >> flag)) {
                ok = flag == "untracked";
                key.tracked = false;
            }
            if (ok) {
                auto& keys = loaded.keys[device];
                // Times may not go backwards within a device, because poseAt searches the keys in
                // order. Equal times are allowed and make a jump: with keys at 1 s, 1 s and 2 s,
                // the pose at exactly 1 s is that of the second key.
                ok = keys.empty() || keys.back().seconds <= key.seconds;
                keys.push_back(key);
            }
        } else if (word == "action") {
            SimActionKey key;
            std::string state, hand;
            // Unlike pose keys, which are ordered for each device, action keys must be in time
            // order over the whole file, whatever their path or hand.
            ok = static_cast<bool>(words >> key.seconds >> key.path >> state >> hand) &&
                 key.path.starts_with("/actions/") && (state == "press" || state == "release") &&
                 (hand == "left" || hand == "right" || hand == "other") &&
                 (loaded.actions.empty() || loaded.actions.back().seconds <= key.seconds);
            if (ok) {
                key.state = state == "press";
                key.origin = hand == "left" ? SimOrigin::Left : hand == "right" ? SimOrigin::Right : SimOrigin::Other;
                loaded.actions.push_back(std::move(key));
            }
        } else {
            ok = false;
        }
        if (!ok) {
            *error = path.filename().string() + " line " + std::to_string(number) + ": cannot read \"" + line + "\"";
            return false;
        }
    }
    // A rig without headset keys gets the default standing head. Other devices without keys stay
    // absent, and poseAt reports them as not connected.
    if (loaded.keys.find(0) == loaded.keys.end())
        loaded.keys[0] = SimRig::Default().keys[0];
    rig = std::move(loaded);
    return true;
}

// Angles are in degrees. Roll is applied first, then pitch, then yaw: a yaw of 90 turns the view
// from -z to -x (left), and a positive pitch looks up.
VRMatrix34 SimPoseMatrix(const SimKeyframe& key)
{
    // R = Ry(yaw) x Rx(pitch) x Rz(roll), right-handed, columns are the local axes.
    const float cy = std::cos(key.yaw * DegreesToRadians), sy = std::sin(key.yaw * DegreesToRadians);
    const float cp = std::cos(key.pitch * DegreesToRadians), sp = std::sin(key.pitch * DegreesToRadians);
    const float cr = std::cos(key.roll * DegreesToRadians), sr = std::sin(key.roll * DegreesToRadians);
    const float ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
    const float rx[3][3] = {{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}};
    const float rz[3][3] = {{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}};
    float yx[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                yx[i][j] += ry[i][k] * rx[k][j];
    VRMatrix34 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m.m[i][j] += yx[i][k] * rz[k][j];
    // The fourth column is the position, so the matrix maps from device space to room space.
    m.m[0][3] = key.x;
    m.m[1][3] = key.y;
    m.m[2][3] = key.z;
    return m;
}

VRSimulator& VRSimulator::Instance()
{
    static VRSimulator simulator;
    return simulator;
}

// Puts the simulator back to its first state between runs. parked_ is left alone: a thread still
// parked in WaitGetPoses is let go by stepped_ turning false and takes its own count back. token_
// is kept too, so the next start still gets a new token.
void VRSimulator::Reset()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        rig_ = SimRig::Default();
        running_ = false;
        stepped_ = false;
        released_ = false;
        granted_ = 0;
        frames_ = 0;
        nextFrameNs_ = 0;
        initCount_ = 0;
        shutdownCount_ = 0;
        submitCount_[0] = submitCount_[1] = 0;
        eyes_[0] = eyes_[1] = SimEyeImage{};
        events_.clear();
        modelRequests_.clear();
        textureRequests_.clear();
        deviceModelNames_.clear();
        modelsOut_ = texturesOut_ = 0;
        rigError_.clear();
    }
    failures_.store(0);
    // The other singletons are reset after lock_ is given up, so it is not held during calls into
    // them.
    VRSimInput::Instance().Reset();
    VRSimCamera::Instance().Reset();
    changed_.notify_all();
}

void VRSimulator::SetRig(const SimRig& rig)
{
    std::lock_guard<std::mutex> guard(lock_);
    rig_ = rig;
}

SimRig VRSimulator::GetRig()
{
    std::lock_guard<std::mutex> guard(lock_);
    return rig_;
}

void VRSimulator::SetStepped(bool stepped)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stepped_ = stepped;
        released_ = false;
        // Nothing granted earlier carries over: the next frame waits until Step is called.
        granted_ = frames_;
    }
    changed_.notify_all();
}

void VRSimulator::Step(uint32_t frames)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Grants add up. At frame 10 with nothing left over, Step(3) raises granted_ to 13; frames
        // 11, 12 and 13 run and the next WaitGetPoses parks.
        granted_ += frames;
    }
    changed_.notify_all();
}

void VRSimulator::Release()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Lets a stepped run go on without further grants until SetStepped or Reset clears the
        // flag. Such frames are not paced by the clock either.
        released_ = true;
    }
    changed_.notify_all();
}

bool VRSimulator::WaitForFrames(uint64_t count, int32_t timeoutMs)
{
    // A runtime shut down meanwhile (the window's loop has ended) delivers no more.
    std::unique_lock<std::mutex> guard(lock_);
    // Comparing with the count at entry makes only a shut-down during the wait end it; one from an
    // earlier run does not. The result still depends on the frames alone.
    const int32_t shutdowns = shutdownCount_;
    changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                      [&] { return frames_ >= count || shutdownCount_ != shutdowns; });
    return frames_ >= count;
}

// Once this returns true, the render thread was waiting inside WaitGetPoses for a grant, so the
// frames granted before were finished.
bool VRSimulator::WaitUntilParked(int32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return parked_ > 0; });
}

uint64_t VRSimulator::FrameCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
}

bool VRSimulator::IsRunning()
{
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
}

int32_t VRSimulator::InitCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    return initCount_;
}

int32_t VRSimulator::ShutdownCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    return shutdownCount_;
}

int32_t VRSimulator::SubmitCount(VREye eye)
{
    std::lock_guard<std::mutex> guard(lock_);
    return submitCount_[eye == VREyeRight ? 1 : 0];
}

SimEyeImage VRSimulator::LastEye(VREye eye)
{
    std::lock_guard<std::mutex> guard(lock_);
    return eyes_[eye == VREyeRight ? 1 : 0];
}

void VRSimulator::PushEvent(uint32_t type)
{
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(type);
}

// --- the runtime library ---

bool VRSimulator::loadRigFromEnvironment()
{
    const char* path = std::getenv("ZARN_VR_RIG");
    // An unset or empty variable is no failure: the rig set by SetRig stays, and the frame count
    // runs on.
    if (!path || !*path)
        return true;
    SimRig rig;
    std::string error;
    if (!SimRig::Load(path, rig, &error)) {
        std::lock_guard<std::mutex> guard(lock_);
        rigError_ = "Rig file " + error + " (103)";
        return false;
    }
    // SetRig does not pass on a rig's actions; here they go to the input singleton along with the
    // rig.
    VRSimInput::Instance().SetActionKeys(rig.actions);
    std::lock_guard<std::mutex> guard(lock_);
    rig_ = std::move(rig);
    // Frames granted to a stepped run stay granted.
    granted_ = granted_ > frames_ ? granted_ - frames_ : 0;
    frames_ = 0;
    return true;
}

uint32_t VRSimulator::InitInternal2(int32_t* error, int32_t, const char*)
{
    // A forced Init failure skips the rig file, so it is reported as a missing headset and not as
    // a bad file.
    if (!(failures_.load() & SimFail::Init) && !loadRigFromEnvironment()) {
        *error = VRInitFileNotFound;
        return 0;
    }
    // A runtime that is slow to start (its service waking, a busy machine).
    const auto starting = std::chrono::duration<double>(GetRig().startSeconds);
    if (starting.count() > 0.0)
        std::this_thread::sleep_for(starting);
    std::lock_guard<std::mutex> guard(lock_);
    // Read again after the delay, so a failure switched on during a slow start still counts.
    if (failures_.load() & SimFail::Init) {
        *error = VRInitNoHeadset;
        return 0;
    }
    *error = VRInitNone;
    running_ = true;
    ++initCount_;
    ++token_;
    // Zero makes the first WaitGetPoses begin its pacing from that moment, not from a due time of
    // the last run.
    nextFrameNs_ = 0;
    return token_;
}

uint32_t VRSimulator::GetInitToken()
{
    std::lock_guard<std::mutex> guard(lock_);
    return token_;
}

bool VRSimulator::IsInterfaceVersionValid(const char* version)
{
    // Only the system interface can be made to fail at this check. The compositor, chaperone and
    // render model failures show up later, in GetGenericInterface.
    if (std::strcmp(version, VRSystemVersion) == 0)
        return !(failures_.load() & SimFail::SystemVersion);
    return std::strcmp(version, VRCompositorVersion) == 0 || std::strcmp(version, VRChaperoneVersion) == 0 ||
           std::strcmp(version, VRInputVersion) == 0 || std::strcmp(version, VRTrackedCameraVersion) == 0 ||
           std::strcmp(version, VRRenderModelsVersion) == 0;
}

void* VRSimulator::GetGenericInterface(const char* version, int32_t* error)
{
    const uint32_t failures = failures_.load();
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!running_) {
            *error = VRInitNotStarted;
            return nullptr;
        }
    }
    *error = VRInitNone;
    // The cast to the interface has to come before the conversion to void*: with several base
    // classes each one lies at its own address, and the caller turns the pointer straight back
    // into the interface it named.
    if (std::strcmp(version, VRSystemVersion) == 0 && !(failures & SimFail::SystemVersion))
        return static_cast<IVRSystem*>(this);
    if (std::strcmp(version, VRCompositorVersion) == 0 && !(failures & SimFail::Compositor))
        return static_cast<IVRCompositor*>(this);
    if (std::strcmp(version, VRChaperoneVersion) == 0 && !(failures & SimFail::Chaperone))
        return static_cast<IVRChaperone*>(this);
    if (std::strcmp(version, VRRenderModelsVersion) == 0 && !(failures & SimFail::RenderModels))
        return static_cast<IVRRenderModels*>(this);
    if (std::strcmp(version, VRInputVersion) == 0)
        return static_cast<IVRInput*>(&VRSimInput::Instance());
    if (std::strcmp(version, VRTrackedCameraVersion) == 0)
        return static_cast<IVRTrackedCamera*>(&VRSimCamera::Instance());
    *error = VRInitInterfaceNotFound;
    return nullptr;
}

void VRSimulator::ShutdownInternal()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A repeated shut-down is not counted, so the count matches real ends of a running
        // runtime. Clearing running_ also frees a thread parked in WaitGetPoses.
        if (running_)
            ++shutdownCount_;
        running_ = false;
    }
    changed_.notify_all();
}

const char* VRSimulator::GetVRInitErrorAsEnglishDescription(int32_t error)
{
    if (error == VRInitFileNotFound) {
        std::lock_guard<std::mutex> guard(lock_);
        // The rig file's own message replaces the general text. The pointer leads into rigError_
        // and holds only until that string is changed by Reset or another failed load.
        if (!rigError_.empty())
            return rigError_.c_str();
    }
    return VRInitErrorDescription(error);
}

// --- the system ---

void VRSimulator::GetRecommendedRenderTargetSize(uint32_t* width, uint32_t* height)
{
    std::lock_guard<std::mutex> guard(lock_);
    *width = rig_.eyeWidth;
    *height = rig_.eyeHeight;
}

VRMatrix44 VRSimulator::GetProjectionMatrix(VREye, float nearZ, float farZ)
{
    // Right-handed, looking along -z, depth 0 at the near plane and 1 at the far one.
    VRMatrix44 p{};
    // Both eyes get the same symmetric view, with equal scales across and up (about 0.839)
    // whatever the rig's eye size.
    p.m[0][0] = 1.0f / TanHalfFov;
    p.m[1][1] = 1.0f / TanHalfFov;
    // At z = -nearZ the two depth terms cancel to 0; at z = -farZ they give farZ, which the divide
    // by w = farZ turns into 1. The planes must differ, or the divisor is zero.
    p.m[2][2] = -farZ / (farZ - nearZ);
    p.m[2][3] = -farZ * nearZ / (farZ - nearZ);
    p.m[3][2] = -1.0f;
    return p;
}

VRMatrix34 VRSimulator::GetEyeToHeadTransform(VREye eye)
{
    VRMatrix34 m{};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
    m.m[0][3] = (eye == VREyeLeft ? -0.5f : 0.5f) * EyeSeparation;
    return m;
}

int32_t VRSimulator::GetTrackedDeviceClass(uint32_t index)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (index == VRHeadsetIndex)
        return VRDeviceHeadset;
    if (static_cast<int32_t>(index) == rig_.leftController || static_cast<int32_t>(index) == rig_.rightController)
        return VRDeviceController;
    return VRDeviceInvalid;
}

bool VRSimulator::PollNextEvent(VREvent* event, uint32_t size)
{
    std::lock_guard<std::mutex> guard(lock_);
    // An event stays queued when the caller's structure is too small for it.
    if (events_.empty() || size < sizeof(VREvent))
        return false;
    std::memset(event, 0, sizeof(VREvent));
    event->eventType = events_.front();
    events_.erase(events_.begin());
    return true;
}

const char* VRSimulator::GetEventTypeNameFromEnum(uint32_t)
{
    return "SimulatedEvent";
}

// --- the compositor ---

VRPose VRSimulator::poseAt(int32_t device, double seconds)
{
    VRPose pose{};
    const auto it = rig_.keys.find(device);
    if (it == rig_.keys.end() || it->second.empty())
        return pose;
    const auto& keys = it->second;
    SimKeyframe key = keys.front();
    // After its last key a device rests there; before its first key the loop below holds it at the
    // first one.
    if (seconds >= keys.back().seconds) {
        key = keys.back();
    } else {
        for (size_t i = 1; i < keys.size(); ++i)
            if (seconds < keys[i].seconds) {
                // A device does not move towards the place where it will be lost.
                key = seconds <= keys[i - 1].seconds || !keys[i].tracked ? keys[i - 1]
                                                                          : Blend(keys[i - 1], keys[i], seconds);
                break;
            }
    }
    pose.deviceToTracking = SimPoseMatrix(key);
    pose.poseValid = key.tracked;
    pose.connected = true;
    pose.trackingResult = key.tracked ? 200 : 101;
    return pose;
}

int32_t VRSimulator::WaitGetPoses(VRPose* renderPoses, uint32_t renderCount, VRPose*, uint32_t)
{
    std::unique_lock<std::mutex> guard(lock_);
    if (stepped_) {
        // Besides a grant, leaving stepped mode, a release or a shut-down also lets the thread go;
        // without the last, ending the runtime would leave it parked for good.
        const auto mayGo = [this] { return !stepped_ || released_ || !running_ || granted_ > frames_; };
        if (!mayGo()) {
            ++parked_;
            // Wakes WaitUntilParked. The wait that follows gives up lock_, so that thread can see
            // the new count.
            changed_.notify_all();
            changed_.wait(guard, mayGo);
            --parked_;
        }
    } else {
        // Paced at the rig's rate; a late frame starts the next period from now.
        const int64_t period = static_cast<int64_t>(1e9 / rig_.rate);
        const int64_t now = NowNs();
        // Only a frame more than a whole period late restarts the schedule. At 100 frames a
        // second, one due at 50 ms but asked for at 55 ms goes at once and the next is still due
        // at 60 ms; asked for at 65 ms, the schedule starts again from there.
        if (nextFrameNs_ == 0 || nextFrameNs_ < now - period)
            nextFrameNs_ = now;
        const int64_t due = nextFrameNs_;
        nextFrameNs_ += period;
        // The due time is settled before unlocking, and the sleep runs without the lock so that
        // the controlling thread is not held up.
        guard.unlock();
        if (due > now)
            std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
        guard.lock();
    }
    ++frames_;
    // Rig time follows the frame count and not the clock, so a stepped run gives the same poses
    // however long it pauses. At a rate of 90, frame 45 is at 0.5 s, and the first frame is at
    // 1/90 s, not 0.
    const double seconds = static_cast<double>(frames_) / rig_.rate;
    for (uint32_t i = 0; i < renderCount && i < VRMaxDevices; ++i)
        renderPoses[i] = poseAt(static_cast<int32_t>(i), seconds);
    guard.unlock();
    changed_.notify_all();
    return VRCompositorNone;
}

int32_t VRSimulator::Submit(VREye eye, const VRTextureRef* texture, const void*, uint32_t)
{
    const uint32_t fail = eye == VREyeLeft ? SimFail::SubmitLeft : SimFail::SubmitRight;
    if ((failures_.load() & fail) || !texture || texture->type != VRTextureOpenGL || texture->handle == 0)
        return VRCompositorSubmitFailed;
    // The compositor's copy: the eye is read back on the caller's (render) thread, whose
    // context owns the texture.
    const GLuint name = static_cast<GLuint>(texture->handle);
    // Starting at zero matters: for a name that is no texture, GL raises an error and writes
    // nothing, so the size check below refuses it.
    GLint width = 0, height = 0;
    glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &width);
    glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_HEIGHT, &height);
    if (width <= 0 || height <= 0)
        return VRCompositorSubmitFailed;
    // The eye's previous copy is reused: a frame's copy allocates nothing at the
    // headset's rate.
    const int index = eye == VREyeRight ? 1 : 0;
    SimEyeImage image;
    {
        // The spare buffer is taken out under the lock and filled outside it, so a slow read-back
        // does not block the other methods and LastEye cannot copy a half-written picture.
        std::lock_guard<std::mutex> guard(lock_);
        image = std::move(spareEyes_[index]);
    }
    image.width = width;
    image.height = height;
    // Four bytes a pixel: a 2048 x 2048 eye takes 16,777,216 bytes. Rows are multiples of four
    // bytes, so GL's default pack alignment adds no padding.
    image.rgba.resize(static_cast<size_t>(width) * height * 4);
    glGetTextureImage(name, 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(image.rgba.size()), image.rgba.data());
    std::lock_guard<std::mutex> guard(lock_);
    // The new picture becomes the last eye and the one it replaces becomes the spare, so two
    // buffers per eye take turns. Refused submits return earlier and are not counted.
    std::swap(eyes_[index], image);
    spareEyes_[index] = std::move(image);
    ++submitCount_[index];
    return VRCompositorNone;
}

// --- the chaperone ---

bool VRSimulator::GetPlayAreaRect(VRQuad* rect)
{
    std::lock_guard<std::mutex> guard(lock_);
    VRPlayAreaCorners(rig_.playWidth, rig_.playDepth, rect);
    return true;
}

}  // namespace zarn::vr
