/*
 * Answers the action interface from a table of actions that a test or timed keys switch. The
 * manifest is loaded first, since action handles are given only for paths found in its text; later
 * calls turn the handle back into its path and judge the kind of action by that path. SetAction
 * and the keys write a pending state, and UpdateActionState makes it the one that
 * GetDigitalActionData reads. Poses skip that step and come straight from the simulator's current
 * frame. The simulator and the input each have their own lock, and the code here does not hold
 * both at once.
 */
#include "vr/VRSimInput.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "vr/VRRuntimeSim.h"

namespace zarn::vr {

// --- the simulator's view of its controllers for the input actions ---

VRPose VRSimulator::HandPose(int32_t hand)
{
    std::lock_guard<std::mutex> guard(lock_);
    const int32_t device = hand == 0 ? rig_.leftController : rig_.rightController;
    // The time is frames over rate, so 45 frames at 90 per second read the keyframes at 0.5 s,
    // however long the run really took.
    return poseAt(device, static_cast<double>(frames_) / rig_.rate);
}

double VRSimulator::CurrentSeconds()
{
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<double>(frames_) / rig_.rate;
}

// --- the test interface ---

VRSimInput& VRSimInput::Instance()
{
    static VRSimInput input;
    return input;
}

void VRSimInput::Reset()
{
    std::lock_guard<std::mutex> guard(lock_);
    manifestPath_.clear();
    manifest_.clear();
    // Numbering starts again after this, so handles fetched before a reset must be fetched anew.
    handles_.clear();
    actions_.clear();
    keys_.clear();
    nextKey_ = 0;
    updateFails_ = false;
    haptics_.clear();
}

void VRSimInput::SetAction(const std::string& path, bool state, SimOrigin origin)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Creates the action if it is new, without asking the manifest. Only the pending state and
    // origin change here; readers see the new state after the next update.
    Action& action = actions_[path];
    action.state = state;
    action.origin = origin;
}

void VRSimInput::SetActionKeys(std::vector<SimActionKey> keys)
{
    std::lock_guard<std::mutex> guard(lock_);
    keys_ = std::move(keys);
    // The new keys are played from the first one. They must be in time order, because the update
    // stops at the first key not yet due.
    nextKey_ = 0;
}

void VRSimInput::SetUpdateFailure(bool fail)
{
    std::lock_guard<std::mutex> guard(lock_);
    updateFails_ = fail;
}

std::vector<SimHaptic> VRSimInput::Haptics()
{
    std::lock_guard<std::mutex> guard(lock_);
    return haptics_;
}

void VRSimInput::ClearHaptics()
{
    std::lock_guard<std::mutex> guard(lock_);
    haptics_.clear();
}

std::string VRSimInput::ManifestPath()
{
    std::lock_guard<std::mutex> guard(lock_);
    return manifestPath_;
}

// --- handles ---

uint64_t VRSimInput::handleOf(const std::string& path)
{
    // The caller holds lock_, which cannot be taken twice by one thread. A path keeps its number
    // until Reset.
    const auto it = handles_.find(path);
    if (it != handles_.end())
        return it->second;
    // Entries leave the map only in Reset, when all go, so the size plus one is a number not yet
    // in use, and 0 is never given.
    const uint64_t handle = handles_.size() + 1;
    handles_.emplace(path, handle);
    return handle;
}

const std::string* VRSimInput::pathOf(uint64_t handle) const
{
    // The pointer returned is to the map's own key, so it is to be used only while lock_ is held.
    for (const auto& [path, h] : handles_)
        if (h == handle)
            return &path;
    return nullptr;
}

bool VRSimInput::declared(const std::string& path) const
{
    // A plain text search, not a parse. The quotes make the whole path match: "/actions/menu" is
    // not found merely because "/actions/menu/in/Open" is there.
    return manifest_.find("\"" + path + "\"") != std::string::npos;
}

int32_t VRSimInput::SetActionManifestPath(const char* path)
{
    std::lock_guard<std::mutex> guard(lock_);
    manifestPath_ = path ? path : "";
    std::ifstream in(manifestPath_);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that cannot be opened and an empty one both leave no text, so the call fails and no
    // action is declared. The path is kept either way for ManifestPath.
    manifest_ = in ? text.str() : std::string();
    return manifest_.empty() ? VRInputNameNotFound : VRInputNone;
}

int32_t VRSimInput::GetActionSetHandle(const char* path, uint64_t* handle)
{
    return GetActionHandle(path, handle);
}

int32_t VRSimInput::GetActionHandle(const char* path, uint64_t* handle)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!path || !declared(path)) {
        *handle = 0;
        return VRInputNameNotFound;
    }
    *handle = handleOf(path);
    return VRInputNone;
}

int32_t VRSimInput::GetInputSourceHandle(const char* path, uint64_t* handle)
{
    std::lock_guard<std::mutex> guard(lock_);
    *handle = path ? handleOf(path) : 0;
    return *handle ? VRInputNone : VRInputNameNotFound;
}

int32_t VRSimInput::UpdateActionState(VRActiveActionSet* sets, uint32_t setSize, uint32_t count)
{
    // Read before lock_ is taken, because this call takes the simulator's own lock.
    const double now = VRSimulator::Instance().CurrentSeconds();
    std::lock_guard<std::mutex> guard(lock_);
    if (updateFails_ || !sets || setSize != sizeof(VRActiveActionSet) || count == 0)
        return VRInputInvalidHandle;
    // Applies all keys that have come due, so the last one for a path wins. With updates at 1.000
    // and 1.011 s, a press at 1.002 and a release at 1.008 cancel out and no change is reported.
    for (; nextKey_ < keys_.size() && keys_[nextKey_].seconds <= now; ++nextKey_) {
        Action& action = actions_[keys_[nextKey_].path];
        action.state = keys_[nextKey_].state;
        action.origin = keys_[nextKey_].origin;
    }
    for (auto& [path, action] : actions_) {
        // A change lasts for one update: after a press the state differs from the reported one,
        // and at the next update they are equal again.
        action.changed = action.state != action.reported;
        action.reported = action.state;
        action.current = action.state;
    }
    return VRInputNone;
}

int32_t VRSimInput::GetDigitalActionData(uint64_t handle, VRDigitalActionData* data, uint32_t size, uint64_t)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!data || size != sizeof(VRDigitalActionData))
        return VRInputWrongType;
    // Cleared before the handle is checked, so a refused handle leaves an inactive action and no
    // old values.
    std::memset(data, 0, sizeof *data);
    const std::string* path = pathOf(handle);
    if (!path || handle == 0)
        return VRInputInvalidHandle;
    // Boolean actions are told by their path: an input without "Pos" in it. Action sets and device
    // paths have handles too and are refused here.
    if (path->find("/in/") == std::string::npos || path->find("Pos") != std::string::npos)
        return VRInputWrongType;
    // A declared action that nothing has switched is still active, with state false and origin 0.
    data->active = true;
    const auto it = actions_.find(*path);
    if (it != actions_.end()) {
        data->state = it->second.current;
        data->changed = it->second.changed;
        data->activeOrigin = OriginHandle(it->second.origin);
    }
    return VRInputNone;
}

int32_t VRSimInput::GetPoseActionData(uint64_t handle, int32_t, float, VRPoseActionData* data, uint32_t size,
                                      uint64_t)
{
    int32_t hand = -1;
    bool tip = false;
    {
        // The lock covers only the path lookup; it is let go before HandPose takes the simulator's
        // lock.
        std::lock_guard<std::mutex> guard(lock_);
        if (!data || size != sizeof(VRPoseActionData))
            return VRInputWrongType;
        const std::string* path = pathOf(handle);
        if (!path || handle == 0)
            return VRInputInvalidHandle;
        if (path->find("Pos") == std::string::npos)
            return VRInputWrongType;
        // A pose path without "/Left" counts as the right hand.
        hand = path->find("/Left") != std::string::npos ? 0 : 1;
        tip = path->find("Tip") != std::string::npos;
    }
    std::memset(data, 0, sizeof *data);
    data->pose = VRSimulator::Instance().HandPose(hand);
    if (tip) {
        VRMatrix34& m = data->pose.deviceToTracking;
        // The third column is the controller's z axis in tracking space, so taking 0.08 of it off
        // the position moves the point ahead along -z. For an unturned controller only z changes,
        // by -0.08.
        for (int row = 0; row < 3; ++row)
            m.m[row][3] -= TipDistance * m.m[row][2];
    }
    data->active = data->pose.poseValid;
    data->activeOrigin = OriginHandle(hand == 0 ? SimOrigin::Left : SimOrigin::Right);
    return VRInputNone;
}

int32_t VRSimInput::TriggerHapticVibrationAction(uint64_t handle, float, float durationSeconds, float frequency,
                                                 float amplitude, uint64_t)
{
    std::lock_guard<std::mutex> guard(lock_);
    const std::string* path = pathOf(handle);
    if (!path || handle == 0)
        return VRInputInvalidHandle;
    // Other actions are logged too, with hand -1, so a test can see a vibration sent to the wrong
    // path.
    const int32_t hand = path->ends_with("HapticLeft") ? 0 : path->ends_with("HapticRight") ? 1 : -1;
    haptics_.push_back({hand, durationSeconds, frequency, amplitude});
    return VRInputNone;
}

int32_t VRSimInput::GetOriginTrackedDeviceInfo(uint64_t origin, VROriginInfo* info, uint32_t size)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Valid origins are 0x1000 to 0x1002. The origin 0 of an action never switched is refused.
    if (!info || size != sizeof(VROriginInfo) || origin < OriginHandle(SimOrigin::Left) ||
        origin > OriginHandle(SimOrigin::Other))
        return VRInputInvalidHandle;
    std::memset(info, 0, sizeof *info);
    static const char* const devices[3] = {"/user/hand/left", "/user/hand/right", "/user/gamepad"};
    // The same handle that GetInputSourceHandle gives for this path, so a caller can compare the
    // two.
    info->devicePath = handleOf(devices[origin - OriginHandle(SimOrigin::Left)]);
    return VRInputNone;
}

}  // namespace zarn::vr
