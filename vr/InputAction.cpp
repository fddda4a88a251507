/*
 * Reads the controllers through the runtime's action system and turns them into menu commands,
 * joystick bits per hand and hand matrices. The constructor registers the manifest and resolves
 * the names to handles; Update then uses those handles to refresh the public state, and the haptic
 * calls send pulses back. Buttons are reported as changes, not as held states. With a null input
 * interface, Update only clears the joystick bits and the haptic calls do nothing.
 */
#include "vr/InputAction.h"

#include <cstdio>
#include <cstring>

#include "display/DisplayLog.h"

using namespace zarn::vr;

namespace {

void SetIdentity(float m[4][4])
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            m[row][column] = row == column ? 1.0f : 0.0f;
}

const char* YesNo(bool on)
{
    return on ? "YES" : "NO";
}

}  // namespace

InputAction::InputAction(IVRInput* input, const std::string& programFolder) : input_(input)
{
    // Identity until the first valid pose arrives, since Update leaves a matrix alone when it gets
    // none.
    SetIdentity(leftCenter);
    SetIdentity(rightCenter);
    SetIdentity(leftTip);
    SetIdentity(rightTip);
    std::string folder = programFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    char path[260];
    std::snprintf(path, sizeof path, "%sActionManifest.json", folder.c_str());
    manifestPath_ = path;
    if (!input_)
        return;
    // The manifest comes first: the action names below are defined in it.
    input_->SetActionManifestPath(manifestPath_.c_str());
    input_->GetActionSetHandle("/actions/menu", &setMenu_);
    input_->GetActionSetHandle("/actions/joystick", &setJoystick_);
    input_->GetActionSetHandle("/actions/control", &setControl_);
    // The order must follow the MenuAction values, because Update picks the handles by them; the
    // same holds for the joystick paths and JoystickAction.
    static const char* const menuPaths[MenuActionCount] = {
        "/actions/menu/in/Open",   "/actions/menu/in/Close", "/actions/menu/in/Up",   "/actions/menu/in/Down",
        "/actions/menu/in/Select", "/actions/menu/in/Back",  "/actions/menu/in/Right"};
    for (int i = 0; i < MenuActionCount; ++i)
        input_->GetActionHandle(menuPaths[i], &menuActions_[i]);
    static const char* const joystickPaths[JoystickActionCount] = {
        "/actions/joystick/in/Left", "/actions/joystick/in/Right", "/actions/joystick/in/Up",
        "/actions/joystick/in/Down", "/actions/joystick/in/Fire"};
    for (int i = 0; i < JoystickActionCount; ++i)
        input_->GetActionHandle(joystickPaths[i], &joystickActions_[i]);
    input_->GetActionHandle("/actions/control/in/RightHandCenterPos", &rightCenterPos_);
    input_->GetActionHandle("/actions/control/in/LeftHandCenterPos", &leftCenterPos_);
    input_->GetActionHandle("/actions/control/in/RightHandTipPos", &rightTipPos_);
    input_->GetActionHandle("/actions/control/in/LeftHandTipPos", &leftTipPos_);
    input_->GetActionHandle("/actions/control/out/HapticLeft", &hapticLeft_);
    input_->GetActionHandle("/actions/control/out/HapticRight", &hapticRight_);
    input_->GetInputSourceHandle("/user/hand/left", &sourceLeft_);
    input_->GetInputSourceHandle("/user/hand/right", &sourceRight_);
    input_->GetInputSourceHandle("/user/head", &sourceHead_);
    const uint64_t sets[3] = {setMenu_, setJoystick_, setControl_};
    for (int i = 0; i < 3; ++i)
        activeSets_[i].actionSet = sets[i];
}

// Returns 0 when there is no input interface or the runtime does not know the origin.
uint64_t InputAction::GetOriginDevicePath(uint64_t origin)
{
    VROriginInfo info{};
    if (!input_ || input_->GetOriginTrackedDeviceInfo(origin, &info, sizeof info) != VRInputNone)
        return 0;
    return info.devicePath;
}

// Compares the origin's device path with the two hand handles from the constructor. Zero is
// excluded first, because a failed lookup and an unresolved hand handle would otherwise match each
// other. Returns -1 for neither hand.
int32_t InputAction::handOf(uint64_t origin)
{
    const uint64_t device = GetOriginDevicePath(origin);
    if (device != 0 && device == sourceLeft_)
        return Left;
    if (device != 0 && device == sourceRight_)
        return Right;
    return -1;
}

// True only for a successful read whose state changed since the last update, on press and release
// alike; callers look at data.state to tell them apart. Needs a non-null input_, which Update
// checks beforehand.
bool InputAction::readDigital(uint64_t action, VRDigitalActionData& data)
{
    std::memset(&data, 0, sizeof data);
    return input_->GetDigitalActionData(action, &data, sizeof data, 0) == VRInputNone && data.changed;
}

// Reads in a fixed order: menu, joystick, poses. menuCommand and joystickChanged are only ever set
// here, never reset, so they stand until the consumer clears them.
void InputAction::Update()
{
    // Cleared before the early return, so that a failed update does not repeat the previous
    // presses and releases.
    pressBits[0] = pressBits[1] = 0;
    releaseBits[0] = releaseBits[1] = 0;
    if (!input_ || input_->UpdateActionState(activeSets_, sizeof(VRActiveActionSet), 3) != VRInputNone)
        return;
    VRDigitalActionData data;
    if (readDigital(menuActions_[Open], data)) {
        DebugPrintA("Action: Menu open [%s]\n", YesNo(data.state));
        if (data.state)
            menuCommand = 6;
    }
    if (readDigital(menuActions_[Close], data)) {
        DebugPrintA("Action: Menu close [%s]\n", YesNo(data.state));
        if (data.state)
            menuCommand = 7;
    }
    struct Nav {
        MenuAction action;
        const char* name;
        int32_t command;
    };
    static const Nav navs[] = {{MenuUp, "Menu Up", 2},
                               {MenuDown, "Menu Down", 3},
                               {Select, "Menu Select", 5},
                               {Back, "Menu Back", 1},
                               {MenuRight, "Menu Right", 4}};
    // Only presses count, and a later entry overwrites an earlier one: Menu Down (3) and Menu
    // Select (5) pressed in the same update leave 5.
    for (const Nav& nav : navs) {
        if (!readDigital(menuActions_[nav.action], data) || !data.state)
            continue;
        // A hand that holds the joystick does not steer the menu.
        const int32_t hand = handOf(data.activeOrigin);
        if (hand == Left && handMode[Left] != JoystickMode) {
            DebugPrintA("Action(Left): %s [%s]\n", nav.name, YesNo(true));
            menuCommand = nav.command;
        } else if (hand == Right && handMode[Right] != JoystickMode) {
            DebugPrintA("Action(Right): %s [%s]\n", nav.name, YesNo(true));
            menuCommand = nav.command;
        } else {
            // Reached for an unknown hand and for one in joystick mode: logged, but no command.
            // The question marks are escaped because two of them before a closing bracket form a
            // trigraph.
            DebugPrintA("Action(\?\?\?): %s [%s]\n", nav.name, YesNo(true));
        }
    }
    struct Stick {
        JoystickAction action;
        const char* name;
        uint32_t bit;
    };
    static const Stick sticks[] = {{JFire, "Joystick Fire", Fire},
                                   {JLeft, "Joystick Left", LeftBit},
                                   {JUp, "Joystick Up", Up},
                                   {JDown, "Joystick Down", Down},
                                   {JRight, "Joystick Right", RightBit}};
    for (const Stick& stick : sticks) {
        if (!readDigital(joystickActions_[stick.action], data))
            continue;
        const int32_t hand = handOf(data.activeOrigin);
        static const char* const handNames[3] = {"\?\?\?", "Left", "Right"};
        // The shift by one maps -1, the unknown hand, to the first name.
        DebugPrintA("Action(%s): %s [%s]\n", handNames[hand + 1], stick.name, YesNo(data.state));
        // A press of Fire on the left hand sets Fire in pressBits[Left], its release the same bit
        // in releaseBits[Left]. Several buttons of one hand add up in one update.
        if (hand >= 0)
            (data.state ? pressBits : releaseBits)[hand] |= stick.bit;
        // Set for an unknown hand too, although no bit is recorded then.
        joystickChanged = 1;
    }
    struct PoseRead {
        uint64_t action;
        float (*matrix)[4];
    };
    const PoseRead poses[4] = {
        {leftCenterPos_, leftCenter}, {rightCenterPos_, rightCenter}, {leftTipPos_, leftTip}, {rightTipPos_, rightTip}};
    for (const PoseRead& read : poses) {
        // Without a valid pose the matrix keeps its last value, so a hand that loses tracking
        // stays where it was.
        VRPoseActionData pose{};
        if (input_->GetPoseActionData(read.action, VRTrackingUniverseStanding, 0.0f, &pose, sizeof pose, 0) !=
                VRInputNone ||
            !pose.pose.poseValid)
            continue;
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
                read.matrix[row][column] = pose.pose.deviceToTracking.m[row][column];
        // The runtime delivers three rows of four; the fixed last row completes the 4x4 matrix.
        read.matrix[3][0] = read.matrix[3][1] = read.matrix[3][2] = 0.0f;
        read.matrix[3][3] = 1.0f;
    }
}

// Starts at once and lasts 0.05 s, or 0.025 s for the short pulse, at 10 Hz and half amplitude.
void InputAction::TriggerHapticLeft(bool longPulse)
{
    if (input_)
        input_->TriggerHapticVibrationAction(hapticLeft_, 0.0f, longPulse ? 0.05f : 0.025f, 10.0f, 0.5f, 0);
}

void InputAction::TriggerHapticRight(bool longPulse)
{
    if (input_)
        input_->TriggerHapticVibrationAction(hapticRight_, 0.0f, longPulse ? 0.05f : 0.025f, 10.0f, 0.5f, 0);
}

// Any other hand, such as the -1 from handOf, is ignored.
void InputAction::TriggerHaptic(int32_t hand, bool longPulse)
{
    if (hand == Left)
        TriggerHapticLeft(longPulse);
    else if (hand == Right)
        TriggerHapticRight(longPulse);
}
