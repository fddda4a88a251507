// DirectInput: one game controller read as the bits of a C64 joystick port: four
// directions from the X and Y axes, fire and a second button, each on a button number
// of the controller's own (counted from 1; 0 or less: not used).
//
// The axes run from 0 to 65535. Right is pressed above 0x9FFF and released below it,
// left pressed below 0x5FFF and released above it (down and up alike on Y); a value
// exactly on a threshold changes nothing, so the centre from 0x5FFF to 0x9FFF is a dead
// zone and a value resting on a threshold does not flicker. Each poll reports what was
// pressed and released since the last one; the held bits follow.
//
// Controllers are keyed by SDL's GUID and their place among the attached controllers
// of that GUID, so two pads of one make stay apart (platform/SdlJoystick.h).
//
// Threads: one owner polls (the application's joystick timer, under its joystick
// mutex); EnumerateJoysticks runs on whichever thread reads the settings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/SdlJoystick.h"

namespace ZARNRuntime {

// One entry of the controller list.
struct JoystickDeviceInfo {
    std::string name;
    int32_t buttons = 0;
    int32_t instance = -1;  // the connection Open reaches it through
};
using JoystickDeviceMap = std::map<zarn::platform::JoystickKey, JoystickDeviceInfo>;

class DirectInput {
public:
    static constexpr uint32_t Up = 0x01, Down = 0x02, Left = 0x04, Right = 0x08, Fire = 0x10, Second = 0x20;
    static constexpr int32_t HighThreshold = 0x9FFF;
    static constexpr int32_t LowThreshold = 0x5FFF;

    DirectInput() = default;
    virtual ~DirectInput() = default;
    DirectInput(const DirectInput&) = delete;
    DirectInput& operator=(const DirectInput&) = delete;

    // The attached joystick-type controllers (no gamepads, wheels or other kinds) with
    // their button counts; empty when the host has no joystick support. A controller
    // that cannot be opened to count its buttons is left out.
    static JoystickDeviceMap EnumerateJoysticks();

    // Opens the controller; false when it is gone (what was made stays until destruction).
    bool Open(const zarn::platform::JoystickKey& key, int32_t instance, const std::string& name, int32_t fireButton,
              int32_t secondButton);
    void SetButtons(int32_t fireButton, int32_t secondButton);
    // Reads the controller; true when anything was pressed or released. False when it
    // cannot be read (never opened, or unplugged).
    bool Poll();

    // False once the controller has been unplugged.
    bool IsAttached() const { return device_.IsAttached(); }
    const std::string& GetName() const { return name_; }
    const zarn::platform::JoystickKey& GetKey() const { return key_; }
    int32_t GetFireButton() const { return fireButton_; }
    int32_t GetSecondButton() const { return secondButton_; }
    uint32_t GetPressed() const { return pressed_; }
    uint32_t GetReleased() const { return released_; }
    uint32_t GetHeld() const { return held_; }

private:
    bool Apply(const zarn::platform::JoystickState& state);
    // One axis: the bit of its high end and of its low end.
    void axis(int32_t value, uint32_t highBit, uint32_t lowBit);
    void button(const zarn::platform::JoystickState& state, int32_t number, uint32_t bit);

    zarn::platform::JoystickSubsystem subsystem_;  // first: the device closes before it
    zarn::platform::HostJoystick device_;
    static constexpr uint32_t Idle = 0;
    std::string name_;
    zarn::platform::JoystickKey key_;
    int32_t fireButton_ = 0;
    int32_t secondButton_ = 0;
    uint32_t held_ = 0;
    uint32_t pressed_ = 0;
    uint32_t released_ = 0;
};

}  // namespace ZARNRuntime
