// Looking for game controllers without SDL. Loading SDL costs a headless start more
// than everything else it does, and most runs have no controller: the input devices
// are looked at first, as SDL itself finds joysticks on Linux (event devices that
// this process can open and whose capabilities look like a joystick's). The look
// leans towards yes: a wrong yes only costs loading SDL, which then decides.
#pragma once

#include <bitset>
#include <string>

namespace zarn::platform {

// What an input event device says it has, as the kernel reports it: bits numbered by
// the codes of <linux/input-event-codes.h> (left out here: its names would reach every
// file that includes this one).
struct InputDeviceBits {
    std::bitset<0x300> keys;       // KEY_CNT
    std::bitset<0x40> axes;        // ABS_CNT
    std::bitset<0x20> properties;  // INPUT_PROP_CNT
};

// Joystick or gamepad buttons, or a pair of absolute axes that belong to no mouse,
// touch surface, pen or accelerometer.
bool LooksLikeJoystick(const InputDeviceBits& device);

// Whether `folder` (the system's /dev/input) holds a device that may be a joystick and
// that this process can open: an event device that looks like one, or a node of the
// older joystick interface (js0, js1, ...).
bool JoystickDeviceIn(const std::string& folder);

// Whether SDL may find a game controller: its joystick subsystem already runs in this
// process (virtual joysticks plug into it), SDL_JOYSTICK_DEVICE names devices of its
// own, or /dev/input holds one. Loads nothing.
bool JoysticksMayBeAttached();

// Tells when a controller may have been plugged in, for a program that did not start
// SDL's joystick subsystem because none was there: the devices in the folder are
// looked at again only after something in it came, went or changed its permissions.
class JoystickArrivals {
public:
    explicit JoystickArrivals(std::string folder = "/dev/input");
    ~JoystickArrivals();
    JoystickArrivals(const JoystickArrivals&) = delete;
    JoystickArrivals& operator=(const JoystickArrivals&) = delete;

    // Cheap enough for every timer tick.
    bool Arrived();

private:
    std::string folder_;
    int watch_ = -1;  // inotify descriptor, -1 when the folder cannot be watched
};

}  // namespace zarn::platform
