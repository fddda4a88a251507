/*
 * Turns the two hand controllers into joystick contacts and menu commands. InputStep passes on
 * button changes and menu commands. ComputeJoystickPose and HandStep follow how a controller is
 * held: its tilt picks joystick or pointer mode, and in joystick mode TiltJoystick reads tilt and
 * heading as stick directions. HandStep uses the angles of the pose, so they have to be computed
 * first. Joystick and menu effects go through the host, which forwards them to the computer and
 * the menu.
 */
#include "vr/VRControllerInput.h"

#include <chrono>
#include <cmath>

#include "machine/Computer.h"
#include "menu/GUIManager.h"
#include "vr/IDXWindowVRCallback.h"
#include "vr/InputAction.h"

namespace {

constexpr float TwoPi = 6.2831855f;
constexpr float Deg30 = 0.5235986f, Deg60 = 1.0471972f, Deg120 = 2.0943944f, Deg150 = 2.6179929f;
constexpr float Deg210 = 3.6651902f, Deg240 = 4.1887889f, Deg300 = 5.2359858f, Deg330 = 5.7595844f;
// Between this limit and the next, from 100 to 160 degrees, the mode stays as it is, so a hand
// near one limit does not flip back and forth.
constexpr float UprightTilt = 2.7925258f;   // 160 degrees: joystick mode
constexpr float PointingTilt = 1.7453287f;  // 100 degrees: pointer mode
constexpr float TiltLow = 1.8325951f;       // 105 degrees
constexpr float TiltHigh = 2.8797922f;      // 165 degrees
constexpr float CentredTilt = 2.9670587f;   // 170 degrees
constexpr uint32_t AllContacts = 0xFF;
constexpr uint32_t Directions = 0xEF;

bool DrivesPort(int32_t port)
{
    return port == 1 || port == 2;
}

uint64_t SteadyMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

// --- the program's host ---

void VRWindowHandsHost::SetJoystick(int32_t port, uint32_t bits)
{
    // computer, menu and callback may each be null: calls are then dropped, and the getters answer
    // no contacts or a closed menu.
    if (computer)
        computer->setJoystick(port, bits);
}

void VRWindowHandsHost::ReleaseJoystick(int32_t port, uint32_t bits)
{
    if (computer)
        computer->releaseJoystick(port, bits);
}

uint32_t VRWindowHandsHost::GetJoystick(int32_t port)
{
    return computer ? computer->getJoystick(port) : 0;
}

void VRWindowHandsHost::OnJoystickCalibration(int32_t id, bool start)
{
    if (callback)
        callback->OnJoystickCalibration(id, start);
}

int32_t VRWindowHandsHost::GetMenuState()
{
    return menu ? menu->GetMenuState() : ZARNMenu::MenuState::Closed;
}

void VRWindowHandsHost::ShowMenu(bool open)
{
    if (menu)
        menu->ShowMenu(open);
}

void VRWindowHandsHost::SetMenuState(int32_t state)
{
    if (menu)
        menu->SetMenuState(state);
}

void VRWindowHandsHost::MenuKey(uint32_t scopeMask, int32_t virtualKey, bool down)
{
    if (menu)
        menu->OnKey(scopeMask, virtualKey, down);
}

// --- the controllers ---

VRControllerInput::VRControllerInput(IVRHandsHost* host) : host_(host), tickCount_(SteadyMs) {}

uint32_t VRControllerInput::pins(int32_t port)
{
    return DrivesPort(port) && host_->HasComputer() ? host_->GetJoystick(port) : 0;
}

// Contacts held on the old port are released first. Later releases go to the new port, so Up held
// on port 1 would otherwise stay stuck after a move to port 2.
void VRControllerInput::setPort(std::atomic<int32_t>& member, int32_t port)
{
    const int32_t old = member.load();
    if (host_->HasComputer() && DrivesPort(old))
        host_->ReleaseJoystick(old, AllContacts);
    member.store(port);
}

void VRControllerInput::InputStep(InputAction& input)
{
    input.Update();
    // The change flag, like the menu command below, is zeroed once read, so it is acted on once.
    const uint8_t changed = input.joystickChanged;
    input.joystickChanged = 0;
    if (changed && host_->HasComputer()) {
        for (int32_t hand = 0; hand < 2; ++hand) {
            const int32_t port = Port(hand);
            if (input.handMode[hand] != InputAction::JoystickMode || !DrivesPort(port))
                continue;
            // Presses go before releases, so a contact in both masks ends up released.
            if (input.pressBits[hand])
                host_->SetJoystick(port, input.pressBits[hand]);
            if (input.releaseBits[hand])
                host_->ReleaseJoystick(port, input.releaseBits[hand]);
        }
    }
    const int32_t command = input.menuCommand;
    input.menuCommand = 0;
    static const int32_t keys[6] = {0, 37, 38, 40, 39, 13};  // Back, Up, Down, Right, Select
    // Commands 1 to 5 index the key table, whose entry 0 is a filler. Command 6 toggles the menu,
    // and 7 closes it but keeps a pin, so OpenPinned becomes ClosedPinned.
    if (command >= 1 && command <= 5) {
        host_->MenuKey(ZARNMenu::ScopeVR, keys[command], true);
    } else if (command == 6) {
        const int32_t state = host_->GetMenuState();
        host_->ShowMenu(state == ZARNMenu::MenuState::Closed || state == ZARNMenu::MenuState::ClosedPinned);
    } else if (command == 7) {
        const int32_t state = host_->GetMenuState();
        const bool pinned = state == ZARNMenu::MenuState::ClosedPinned || state == ZARNMenu::MenuState::OpenPinned;
        host_->SetMenuState(pinned ? ZARNMenu::MenuState::ClosedPinned : ZARNMenu::MenuState::Closed);
    }
}

void VRControllerInput::ComputeJoystickPose(const float centre[4][4], JoystickPose& pose, float& heading)
{
    // The controller's Y and Z axes (columns of the rotation) turned by the rest pitch.
    const float yx = centre[0][1], yy = centre[1][1], yz = centre[2][1];
    const float zx = centre[0][2], zy = centre[1][2], zz = centre[2][2];
    const float cp = std::cos(pose.restPitch), sp = std::sin(pose.restPitch);
    const float dx = cp * zx + sp * yx, dy = cp * zy + sp * yy, dz = cp * zz + sp * yz;
    const float ex = cp * yx - sp * zx, ez = cp * yz - sp * zz;
    // Both headings are taken in the x-z plane: yaw from the turned Y axis, heading from the
    // turned Z axis.
    pose.yaw = std::atan2(ex, ez);
    heading = std::atan2(dx, dz);
    pose.stickAngleA = heading - pose.yaw;
    // The angle between the turned Z axis and straight up, from 0 to 180 degrees: a level axis
    // gives 90, and one pointing straight down gives atan2(0, -1) = 180.
    pose.stickAngleB = std::atan2(std::sqrt(dx * dx + dz * dz), dy);
}

void VRControllerInput::HandStep(InputAction& input, int32_t hand, JoystickPose& pose, float heading)
{
    const int32_t mode = input.handMode[hand];
    const uint64_t now = tickCount_();
    if (pose.calibrationStart != 0 && now - pose.calibrationStart > CalibrationMs) {
        pose.calibrationStart = 0;
        host_->OnJoystickCalibration(CalibrationMessage, false);
    }
    if (pose.stickAngleB > UprightTilt && mode != InputAction::JoystickMode) {
        // A clock at 0 would read as "no calibration": start it at 1 ms at least.
        pose.calibrationStart = now ? now : 1;
        host_->OnJoystickCalibration(CalibrationMessage, true);
        input.handMode[hand] = InputAction::JoystickMode;
    } else if (pose.stickAngleB < PointingTilt && mode != InputAction::PointerMode) {
        pose.calibrationStart = 0;
        input.handMode[hand] = InputAction::PointerMode;
        const int32_t port = Port(hand);
        if (DrivesPort(port) && host_->HasComputer())
            host_->ReleaseJoystick(port, AllContacts);
    }
    // mode is the value from before this step, so a hand that has just left joystick mode still
    // gets here. Its tilt is below 100 degrees and TiltJoystick acts only above 105, so no contact
    // comes back.
    if (mode == InputAction::JoystickMode && pose.calibrationStart == 0)
        TiltJoystick(&input, Port(hand), pose.yaw, pose.stickAngleB, heading);
}

void VRControllerInput::TiltJoystick(InputAction* input, int32_t port, float yaw, float tilt, float heading)
{
    // Both angles lie between -180 and 180 degrees, so one turn is enough to wrap: heading -170
    // with yaw 170 gives -340, then 20, which is Up.
    float d = heading - yaw;
    if (d < 0.0f)
        d += TwoPi;
    else if (d >= TwoPi)
        d -= TwoPi;
    if (tilt > TiltLow && tilt <= TiltHigh) {
        // Straight directions get sectors of 60 degrees and diagonals 30: 45 gives Up with Left,
        // 90 gives Left alone.
        uint32_t n = 0;
        if (d < Deg30 || d >= Deg330)
            n = InputAction::Up;
        else if (d > Deg150 && d <= Deg210)
            n = InputAction::Down;
        else if (d > Deg60 && d <= Deg120)
            n = InputAction::LeftBit;
        else if (d > Deg240 && d <= Deg300)
            n = InputAction::RightBit;
        else if (d > Deg300 && d < Deg330)
            n = InputAction::Up | InputAction::RightBit;
        else if (d > Deg30 && d <= Deg60)
            n = InputAction::Up | InputAction::LeftBit;
        else if (d > Deg120 && d <= Deg150)
            n = InputAction::Down | InputAction::LeftBit;
        else if (d > Deg210 && d <= Deg240)
            n = InputAction::Down | InputAction::RightBit;
        else
            return;
        const uint32_t c = pins(port) & ~InputAction::Fire;
        if (c == n)
            return;
        // The fire button stays as the buttons left it.
        if (DrivesPort(port) && host_->HasComputer()) {
            // Going from Up with Right to Up alone, c & ~n leaves Right to release. Releasing
            // before setting keeps opposite directions from being held together.
            if (const uint32_t release = c & ~n)
                host_->ReleaseJoystick(port, release);
            host_->SetJoystick(port, n);
        }
        if (input && port == 1)
            input->TriggerHapticLeft(false);
        else if (input && port == 2)
            input->TriggerHapticRight(false);
    } else if (tilt >= CentredTilt) {
        // Between 165 and 170 degrees neither branch runs and the contacts stay, so a hand at the
        // edge does not flicker. pins answers 0 for a port that is not driven, so the release
        // reaches ports 1 and 2 alone.
        if ((pins(port) & ~InputAction::Fire) != 0 && host_->HasComputer())
            host_->ReleaseJoystick(port, Directions);
    }
}
