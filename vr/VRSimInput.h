// The simulated headset's controller input: the action interface over the manifest
// the program declares, boolean actions switched by a test or by the rig's action
// keys, pose actions that follow the controllers' keyframes (the tip 8 cm ahead of
// the centre along the controller's -z), and a log of the vibrations asked for.
//
// An action handle is only given for a path that the declared manifest names, so a
// manifest that lacks a path leaves that action without a handle, as a runtime does.
//
// Threads: the runtime calls come from the VR render thread; the test interface may
// be used from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vr/VRRuntime.h"

namespace zarn::vr {

// Where a simulated action comes from: a hand, or another device (a gamepad).
enum class SimOrigin : int32_t { Left = 0, Right = 1, Other = 2 };

struct SimActionKey {
    double seconds = 0.0;
    std::string path;
    bool state = false;
    SimOrigin origin = SimOrigin::Left;
};

struct SimHaptic {
    int32_t hand = 0;  // 0 left, 1 right, -1 another action
    float seconds = 0.0f;
    float frequency = 0.0f;
    float amplitude = 0.0f;
};

class VRSimInput : public IVRInput {
public:
    static VRSimInput& Instance();

    // --- the test interface ---
    void Reset();
    // The action's state from the next UpdateActionState on (changed when it differs
    // from the state last read).
    void SetAction(const std::string& path, bool state, SimOrigin origin);
    // Action keys applied by UpdateActionState once the headset's time reaches them.
    void SetActionKeys(std::vector<SimActionKey> keys);
    // UpdateActionState fails while set.
    void SetUpdateFailure(bool fail);
    std::vector<SimHaptic> Haptics();
    void ClearHaptics();
    std::string ManifestPath();
    uint64_t OriginHandle(SimOrigin origin) const { return 0x1000u + static_cast<uint64_t>(origin); }

    // --- IVRInput ---
    int32_t SetActionManifestPath(const char* path) override;
    int32_t GetActionSetHandle(const char* path, uint64_t* handle) override;
    int32_t GetActionHandle(const char* path, uint64_t* handle) override;
    int32_t GetInputSourceHandle(const char* path, uint64_t* handle) override;
    int32_t UpdateActionState(VRActiveActionSet* sets, uint32_t setSize, uint32_t count) override;
    int32_t GetDigitalActionData(uint64_t action, VRDigitalActionData* data, uint32_t size,
                                 uint64_t restrictToDevice) override;
    int32_t GetPoseActionData(uint64_t action, int32_t universe, float secondsFromNow, VRPoseActionData* data,
                              uint32_t size, uint64_t restrictToDevice) override;
    int32_t TriggerHapticVibrationAction(uint64_t action, float startSecondsFromNow, float durationSeconds,
                                         float frequency, float amplitude, uint64_t restrictToDevice) override;
    int32_t GetOriginTrackedDeviceInfo(uint64_t origin, VROriginInfo* info, uint32_t size) override;

    static constexpr float TipDistance = 0.08f;

private:
    VRSimInput() = default;
    uint64_t handleOf(const std::string& path);
    const std::string* pathOf(uint64_t handle) const;
    bool declared(const std::string& path) const;

    struct Action {
        bool state = false;
        SimOrigin origin = SimOrigin::Left;
        bool reported = false;  // the state the last update read
        bool changed = false;
        bool current = false;   // the state the last update read, as handed out
    };

    std::mutex lock_;
    std::string manifestPath_;
    std::string manifest_;
    std::map<std::string, uint64_t> handles_;
    std::map<std::string, Action> actions_;
    std::vector<SimActionKey> keys_;
    size_t nextKey_ = 0;
    bool updateFails_ = false;
    std::vector<SimHaptic> haptics_;
};

}  // namespace zarn::vr
