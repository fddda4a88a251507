// The controllers as C64 joysticks and menu keys. Each hand is in pointer mode or,
// once held upright like an arcade stick, in joystick mode: after a calibration period
// of 2 s its tilt moves the joystick of its port in eight directions, and its buttons
// become the joystick's directions and fire. Menu actions of hands in pointer mode
// steer the menu.
//
// Threads: the steps run on the VR render thread under the window lock; the ports are
// set by the application's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class Computer;
class IDXWindowVRCallback;
class InputAction;
namespace ZARNMenu {
class GUIManager;
}

struct JoystickPose {
    float yaw = 0.0f;
    float stickAngleA = 0.0f;
    float stickAngleB = 0.0f;
    float restPitch = -0.34906572f;
    uint64_t calibrationStart = 0;
};

// What the hands reach outside the headset window: the C64's joystick ports, the menu
// and the application's calibration message.
class IVRHandsHost {
public:
    virtual ~IVRHandsHost() = default;
    // False while no C64 is attached: the ports then take nothing.
    virtual bool HasComputer() = 0;
    virtual void SetJoystick(int32_t port, uint32_t bits) = 0;
    virtual void ReleaseJoystick(int32_t port, uint32_t bits) = 0;
    virtual uint32_t GetJoystick(int32_t port) = 0;
    virtual void OnJoystickCalibration(int32_t id, bool start) = 0;
    virtual int32_t GetMenuState() = 0;
    virtual void ShowMenu(bool open) = 0;
    virtual void SetMenuState(int32_t state) = 0;
    virtual void MenuKey(uint32_t scopeMask, int32_t virtualKey, bool down) = 0;
};

// The host of the running program: the emulated C64, the menu manager and the
// application's window callback (each may be null).
class VRWindowHandsHost final : public IVRHandsHost {
public:
    Computer* computer = nullptr;
    ZARNMenu::GUIManager* menu = nullptr;
    IDXWindowVRCallback* callback = nullptr;

    bool HasComputer() override { return computer != nullptr; }
    void SetJoystick(int32_t port, uint32_t bits) override;
    void ReleaseJoystick(int32_t port, uint32_t bits) override;
    uint32_t GetJoystick(int32_t port) override;
    void OnJoystickCalibration(int32_t id, bool start) override;
    int32_t GetMenuState() override;
    void ShowMenu(bool open) override;
    void SetMenuState(int32_t state) override;
    void MenuKey(uint32_t scopeMask, int32_t virtualKey, bool down) override;
};

class VRControllerInput {
public:
    static constexpr uint64_t CalibrationMs = 2000;
    static constexpr int32_t CalibrationMessage = 1;

    explicit VRControllerInput(IVRHandsHost* host);
    void SetHost(IVRHandsHost* host) { host_ = host; }

    // Milliseconds of a steady clock; tests put their own in place.
    void SetClock(std::function<uint64_t()> tickCount) { tickCount_ = std::move(tickCount); }

    // The frame's input: actions read, joystick buttons of hands in joystick mode to
    // their ports, the last menu command to the menu.
    void InputStep(InputAction& input);
    // The stick of a hand from its centre pose (runtime layout); `heading` is that of
    // the stick's direction.
    static void ComputeJoystickPose(const float centre[4][4], JoystickPose& pose, float& heading);
    // Mode changes, calibration and the tilt joystick of one hand.
    void HandStep(InputAction& input, int32_t hand, JoystickPose& pose, float heading);
    void TiltJoystick(InputAction* input, int32_t port, float yaw, float tilt, float heading);

    // The port a hand drives; changing it lets go of everything on the old port.
    void SetLeftCtrlJoystickPort(int32_t port) { setPort(leftPort_, port); }
    void SetRightCtrlJoystickPort(int32_t port) { setPort(rightPort_, port); }
    int32_t Port(int32_t hand) const { return (hand == 0 ? leftPort_ : rightPort_).load(); }

private:
    void setPort(std::atomic<int32_t>& member, int32_t port);
    uint32_t pins(int32_t port);

    IVRHandsHost* host_;
    std::function<uint64_t()> tickCount_;
    std::atomic<int32_t> leftPort_{1};
    std::atomic<int32_t> rightPort_{2};
};
