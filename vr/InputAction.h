// The headset's controllers through the runtime's action interface: the action sets
// of ActionManifest.json (beside the program), boolean actions for the menu and the
// joystick buttons, pose actions for the hands and two vibration outputs. Update reads
// every action once per frame into the gathered state below.
//
// Threads: the VR render thread only.
#pragma once

#include <cstdint>
#include <string>

#include "vr/VRRuntime.h"

class InputAction {
public:
    enum Hand : int32_t { Left = 0, Right = 1 };
    static constexpr int32_t JoystickMode = 1;
    static constexpr int32_t PointerMode = 2;
    // Joystick contact bits.
    static constexpr uint32_t Up = 0x01, Down = 0x02, LeftBit = 0x04, RightBit = 0x08, Fire = 0x10;

    // Declares "<folder>/ActionManifest.json" and fetches every handle; a handle that is
    // not found stays 0 and its reads fail.
    InputAction(zarn::vr::IVRInput* input, const std::string& programFolder);
    virtual ~InputAction() = default;

    void Update();
    uint64_t GetOriginDevicePath(uint64_t origin);
    void TriggerHapticLeft(bool longPulse);
    void TriggerHapticRight(bool longPulse);
    // 0 left, 1 right; another hand does nothing.
    void TriggerHaptic(int32_t hand, bool longPulse);

    const std::string& ManifestPath() const { return manifestPath_; }
    uint64_t SourceHandle(int32_t hand) const { return hand == Left ? sourceLeft_ : hand == Right ? sourceRight_ : 0; }
    // Whether the manifest gave the hand's pose actions (the matrices below follow them).
    bool HasPoses(int32_t hand) const
    {
        return hand == Left ? leftCenterPos_ && leftTipPos_ : hand == Right && rightCenterPos_ && rightTipPos_;
    }

    int32_t handMode[2] = {PointerMode, PointerMode};
    uint32_t pressBits[2] = {0, 0};
    uint32_t releaseBits[2] = {0, 0};
    uint8_t joystickChanged = 0;
    int32_t menuCommand = 0;
    // Runtime layout: rows of the 3 x 4 pose, then 0, 0, 0, 1.
    float leftCenter[4][4] = {};
    float rightCenter[4][4] = {};
    float leftTip[4][4] = {};
    float rightTip[4][4] = {};

private:
    enum MenuAction { Open, Close, MenuUp, MenuDown, Select, Back, MenuRight, MenuActionCount };
    enum JoystickAction { JLeft, JRight, JUp, JDown, JFire, JoystickActionCount };

    // Which hand the action came from: 0, 1, or -1 for another device.
    int32_t handOf(uint64_t origin);
    bool readDigital(uint64_t action, zarn::vr::VRDigitalActionData& data);

    zarn::vr::IVRInput* input_;
    std::string manifestPath_;
    uint64_t setMenu_ = 0, setJoystick_ = 0, setControl_ = 0;
    zarn::vr::VRActiveActionSet activeSets_[3] = {};
    uint64_t menuActions_[MenuActionCount] = {};
    uint64_t joystickActions_[JoystickActionCount] = {};
    uint64_t leftCenterPos_ = 0, rightCenterPos_ = 0, leftTipPos_ = 0, rightTipPos_ = 0;
    uint64_t sourceLeft_ = 0, sourceRight_ = 0, sourceHead_ = 0;
    uint64_t hapticLeft_ = 0, hapticRight_ = 0;
};
