/*
 * Turns controller readings into press and release edges for a C64 joystick port. Poll reads the
 * device and hands the state to Apply, which has axis and button compare it with the bits held
 * since the last successful read, then folds the edges into held_. Listing the controllers needs
 * no open device.
 */
#include "hostio/DirectInput.h"

namespace ZARNRuntime {

JoystickDeviceMap DirectInput::EnumerateJoysticks()
{
    JoystickDeviceMap devices;
    zarn::platform::JoystickSubsystem subsystem;
    if (!subsystem.IsUp())
        return devices;
    zarn::platform::UpdateJoysticks();
    for (const zarn::platform::JoystickDescription& device : zarn::platform::ListJoysticks())
        if (device.kind == zarn::platform::JoystickKind::Joystick && device.buttons >= 0)
            devices[device.key] = JoystickDeviceInfo{device.name, device.buttons, device.instance};
    return devices;
}

bool DirectInput::Open(const zarn::platform::JoystickKey& key, int32_t instance, const std::string& name,
                       int32_t fireButton, int32_t secondButton)
{
    SetButtons(fireButton, secondButton);
    name_ = name;
    key_ = key;
    // Name, key and buttons are already stored, so they stay set even when opening fails.
    return subsystem_.IsUp() && device_.Open(instance);
}

void DirectInput::SetButtons(int32_t fireButton, int32_t secondButton)
{
    fireButton_ = fireButton;
    secondButton_ = secondButton;
}

bool DirectInput::Poll()
{
    zarn::platform::JoystickState state;
    // A failed read leaves the edges and held bits of the previous poll in place.
    if (!device_.Read(state))
        return false;
    return Apply(state);
}

bool DirectInput::Apply(const zarn::platform::JoystickState& state)
{
    pressed_ = Idle;
    released_ = Idle;
    axis(state.x, Right, Left);
    axis(state.y, Down, Up);
    button(state, fireButton_, Fire);
    button(state, secondButton_, Second);
    // Updated last, because the edges are measured against the old value: Up held (0x01) and Y at
    // 65535 give pressed 0x02, released 0x01, held 0x02.
    held_ = (held_ | pressed_) & ~released_;
    return pressed_ != 0 || released_ != 0;
}

void DirectInput::axis(int32_t value, uint32_t highBit, uint32_t lowBit)
{
    if (value > HighThreshold && !(held_ & highBit))
        pressed_ |= highBit;
    else if (value < HighThreshold && (held_ & highBit))
        released_ |= highBit;
    // Tested separately from the high end, so one poll can release one direction and press its
    // opposite.
    if (value < LowThreshold && !(held_ & lowBit))
        pressed_ |= lowBit;
    else if (value > LowThreshold && (held_ & lowBit))
        released_ |= lowBit;
}

void DirectInput::button(const zarn::platform::JoystickState& state, int32_t number, uint32_t bit)
{
    if (number <= 0)
        return;
    // Button numbers past what the state holds read as not pressed.
    const bool down = static_cast<size_t>(number) <= state.buttons.size() && state.buttons[static_cast<size_t>(number - 1)];
    if (down && !(held_ & bit))
        pressed_ |= bit;
    else if (!down && (held_ & bit))
        released_ |= bit;
}

}  // namespace ZARNRuntime
