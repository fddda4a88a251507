// The SDL2 layer of the game controllers: the joystick subsystem, the list of attached
// joysticks, one opened joystick read as axes on 0..65535 and buttons, and virtual
// joysticks that tests (and nothing else) plug in.
//
// SDL keeps the joysticks' state behind a lock of its own, so any thread may read. The
// subsystem is started and stopped through one process-wide count: the first holder
// starts it, the last one stops it (which also unplugs every virtual joystick).
// SDL's own signal handlers stay off, as with the video subsystem. SDL is opened by the
// first holder: the functions below find nothing (and virtual joysticks stay unplugged)
// while SDL has not been opened.
//
// Identity: SDL's GUID names a kind of device, so two pads of one make share it. A
// joystick is keyed by its GUID and its position among the attached joysticks with
// that GUID; the instance id of one connection is what Open takes.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

struct _SDL_Joystick;

namespace zarn::platform {

// Keeps SDL's joystick subsystem up while it lives.
class JoystickSubsystem {
public:
    JoystickSubsystem();
    ~JoystickSubsystem();
    JoystickSubsystem(const JoystickSubsystem&) = delete;
    JoystickSubsystem& operator=(const JoystickSubsystem&) = delete;

    bool IsUp() const { return up_; }
    const std::string& Error() const { return error_; }

private:
    bool up_ = false;
    std::string error_;
};

// What SDL says a device is.
enum class JoystickKind : int32_t { Joystick, Gamepad, Other };

struct JoystickKey {
    std::array<uint8_t, 16> guid{};
    int32_t index = 0;  // among the attached joysticks with this GUID
    auto operator<=>(const JoystickKey&) const = default;
};

struct JoystickDescription {
    JoystickKey key;
    int32_t instance = -1;  // SDL's id of this connection
    std::string name;
    JoystickKind kind = JoystickKind::Other;
    int32_t buttons = 0;  // -1 when the device could not be opened to count them
};

// The state of one joystick: the first two axes on 0..65535 (centre 32768) and the
// first 32 buttons, 1 while pressed.
struct JoystickState {
    int32_t x = 32768;
    int32_t y = 32768;
    std::array<uint8_t, 32> buttons{};
};

// Whether some holder keeps the subsystem up in this process.
bool JoystickSubsystemRuns();

// Takes in what the devices report (hot-plug included). Needs the subsystem.
void UpdateJoysticks();
// The attached joysticks in SDL's order (call UpdateJoysticks first to see changes).
std::vector<JoystickDescription> ListJoysticks();
// The instance ids of the attached joysticks in SDL's order: a cheap way to see that
// the list changed.
std::vector<int32_t> AttachedJoystickInstances();

// One opened joystick.
class HostJoystick {
public:
    HostJoystick() = default;
    ~HostJoystick() { Close(); }
    HostJoystick(const HostJoystick&) = delete;
    HostJoystick& operator=(const HostJoystick&) = delete;

    // Opens the attached joystick of this connection; false when it is gone.
    bool Open(int32_t instance);
    void Close();
    bool IsOpen() const { return joystick_ != nullptr; }
    // False once the device has been unplugged.
    bool IsAttached() const;
    int32_t ButtonCount() const;
    // Updates the devices and reads this one; false when it is not open or unplugged.
    bool Read(JoystickState& state);

private:
    _SDL_Joystick* joystick_ = nullptr;
};

// A joystick that exists only in this process: SDL lists it like a real one.
class VirtualJoystick {
public:
    // Unplugged at once when the subsystem is not up (IsAttached is then false).
    VirtualJoystick(const std::string& name, int32_t buttons, JoystickKind kind = JoystickKind::Joystick,
                    int32_t axes = 2);
    ~VirtualJoystick() { Detach(); }
    VirtualJoystick(const VirtualJoystick&) = delete;
    VirtualJoystick& operator=(const VirtualJoystick&) = delete;

    bool IsAttached() const;
    int32_t Instance() const { return instance_; }
    // Axis value on 0..65535 (32768 is the centre); the next update takes it in.
    void SetAxis(int32_t axis, int32_t value);
    void SetButton(int32_t button, bool pressed);  // button from 0
    // Unplugs it (the device list shows it gone at once).
    void Detach();

private:
    int32_t deviceIndex() const;
    int32_t instance_ = -1;
    _SDL_Joystick* joystick_ = nullptr;  // SDL only takes values of an opened virtual joystick
};

}  // namespace zarn::platform
