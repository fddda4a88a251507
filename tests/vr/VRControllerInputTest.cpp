// The controllers as joysticks and menu keys on the simulated headset: the manifest's
// actions, calibration of an upright hand, the eight tilt sectors, centring and
// letting go, the menu commands, and the ports.
#include <cmath>

#include <gtest/gtest.h>

#include "HandsTestSupport.h"
#include "vr/InputAction.h"

using namespace zarn::vr;
using namespace zarn::test;

namespace {

constexpr float Degrees = 3.14159265f / 180.0f;

class VRControllerInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(runtime_.input, nullptr);
        action_ = std::make_unique<InputAction>(runtime_.input, ManifestFolder());
        controller_.SetClock([this] { return now_; });
    }
    // One frame of a hand: actions read, then the hand step on the left hand's pose.
    void frame(uint64_t ms)
    {
        now_ = ms;
        action_->Update();
        float heading = 0.0f;
        VRControllerInput::ComputeJoystickPose(action_->leftCenter, pose_, heading);
        controller_.HandStep(*action_, 0, pose_, heading);
    }
    // Upright, then the calibration period waited out.
    void enterJoystickMode()
    {
        PlaceLeftController(70.0f);
        frame(1000);
        frame(3001);
        host_.calls.clear();
        sim().ClearHaptics();
    }
    static VRSimInput& sim() { return VRSimInput::Instance(); }

    SimulatedRuntime runtime_;
    DebugLines debug_;
    RecordingHandsHost host_;
    VRControllerInput controller_{&host_};
    std::unique_ptr<InputAction> action_;
    JoystickPose pose_;
    uint64_t now_ = 0;
};

}  // namespace

TEST_F(VRControllerInputTest, ManifestBesideTheProgramIsDeclaredAndNamesEveryAction)
{
    EXPECT_EQ(action_->ManifestPath(), ManifestFolder() + "/ActionManifest.json");
    EXPECT_EQ(sim().ManifestPath(), action_->ManifestPath());
    EXPECT_NE(action_->SourceHandle(0), 0u);
    EXPECT_NE(action_->SourceHandle(1), 0u);
    // Every boolean action is read through its handle.
    action_->handMode[0] = InputAction::JoystickMode;
    for (const char* path : {"/actions/joystick/in/Left", "/actions/joystick/in/Right", "/actions/joystick/in/Up",
                             "/actions/joystick/in/Down", "/actions/joystick/in/Fire"})
        sim().SetAction(path, true, SimOrigin::Left);
    action_->Update();
    EXPECT_EQ(action_->pressBits[0], 0x1Fu);
    action_->handMode[0] = InputAction::PointerMode;
    for (const auto& [path, command] : std::vector<std::pair<const char*, int32_t>>{
             {"/actions/menu/in/Open", 6}, {"/actions/menu/in/Close", 7}, {"/actions/menu/in/Up", 2},
             {"/actions/menu/in/Down", 3}, {"/actions/menu/in/Select", 5}, {"/actions/menu/in/Back", 1},
             {"/actions/menu/in/Right", 4}}) {
        action_->menuCommand = 0;
        sim().SetAction(path, true, SimOrigin::Left);
        action_->Update();
        EXPECT_EQ(action_->menuCommand, command) << path;
    }
    // The pose actions follow the controller; the tip lies ahead of the centre.
    PlaceLeftController(0.0f, 0.0f, 1.1f);
    action_->Update();
    EXPECT_FLOAT_EQ(action_->leftCenter[1][3], 1.1f);
    EXPECT_FLOAT_EQ(action_->leftTip[2][3], -0.3f - VRSimInput::TipDistance);
    EXPECT_FLOAT_EQ(action_->leftCenter[3][3], 1.0f);
}

TEST_F(VRControllerInputTest, WithoutManifestTheControllersDoNothing)
{
    InputAction bare(runtime_.input, zarn::test::scratchDir().string());
    bare.handMode[0] = InputAction::JoystickMode;
    sim().SetAction("/actions/joystick/in/Fire", true, SimOrigin::Left);
    sim().SetAction("/actions/menu/in/Open", true, SimOrigin::Left);
    bare.Update();
    EXPECT_EQ(bare.pressBits[0], 0u);
    EXPECT_EQ(bare.joystickChanged, 0);
    EXPECT_EQ(bare.menuCommand, 0);
    EXPECT_FLOAT_EQ(bare.leftCenter[1][3], 0.0f);  // identity kept
    bare.TriggerHapticLeft(true);
    EXPECT_TRUE(sim().Haptics().empty());
}

TEST_F(VRControllerInputTest, UprightForTwoSecondsCalibratesThenTiltMoves)
{
    PlaceLeftController(70.0f);
    frame(1000);
    EXPECT_NEAR(pose_.stickAngleB, 180.0f * Degrees, 1e-3f);
    EXPECT_EQ(action_->handMode[0], InputAction::JoystickMode);
    ASSERT_EQ(host_.calibrations.size(), 1u);
    EXPECT_EQ(host_.calibrations[0], std::make_pair(1, true));
    // Tilted while calibrating: nothing moves.
    PlaceLeftController(25.0f);
    frame(2999);
    frame(3000);
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_EQ(host_.calibrations.size(), 1u);
    // The frame past 2000 ms ends it and reads the tilt (135 degrees, ahead: up).
    frame(3001);
    ASSERT_EQ(host_.calibrations.size(), 2u);
    EXPECT_EQ(host_.calibrations[1], std::make_pair(1, false));
    EXPECT_EQ(host_.pins[1], 1u);
    frame(3011);
    EXPECT_EQ(host_.calibrations.size(), 2u);
}

TEST_F(VRControllerInputTest, TiltSectorsPressTheirDirections)
{
    const float tilt = 135.0f * Degrees;
    struct Case {
        float degrees;
        uint32_t bits;
    };
    const Case cases[] = {{0, 1},     {15, 1},   {45, 5},   {59, 5},  {61, 4},  {90, 4},  {119, 4}, {135, 6},
                          {149, 6},   {180, 2},  {209, 2},  {225, 10}, {239, 10}, {270, 8}, {299, 8}, {315, 9},
                          {345, 1},   {359, 1},  {-45, 9},  {405, 5}};
    for (const Case& c : cases) {
        host_.pins[1] = 0;
        // The heading is taken relative to the hand's yaw.
        controller_.TiltJoystick(action_.get(), 1, 0.5f, tilt, 0.5f + c.degrees * Degrees);
        EXPECT_EQ(host_.pins[1], c.bits) << c.degrees;
    }
    // Exactly 30 degrees belongs to no sector: nothing happens.
    host_.pins[1] = 8;
    controller_.TiltJoystick(action_.get(), 1, 0.0f, tilt, 0.5235986f);
    EXPECT_EQ(host_.pins[1], 8u);
}

TEST_F(VRControllerInputTest, MovingFromUpLeftToUpReleasesLeftOnlyWithOneShortPulse)
{
    const float tilt = 135.0f * Degrees;
    controller_.TiltJoystick(action_.get(), 1, 0.0f, tilt, 45.0f * Degrees);
    ASSERT_EQ(host_.pins[1], 5u);
    host_.calls.clear();
    sim().ClearHaptics();
    controller_.TiltJoystick(action_.get(), 1, 0.0f, tilt, 0.0f);
    const std::vector<RecordingHandsHost::Call> expected = {{'R', 1, 4}, {'S', 1, 1}};
    EXPECT_EQ(host_.calls, expected);
    ASSERT_EQ(sim().Haptics().size(), 1u);
    EXPECT_EQ(sim().Haptics()[0].hand, 0);
    EXPECT_FLOAT_EQ(sim().Haptics()[0].seconds, 0.025f);
    EXPECT_FLOAT_EQ(sim().Haptics()[0].frequency, 10.0f);
    EXPECT_FLOAT_EQ(sim().Haptics()[0].amplitude, 0.5f);
    // Staying in the sector changes nothing and does not pulse again.
    controller_.TiltJoystick(action_.get(), 1, 0.0f, tilt, 0.1f);
    EXPECT_EQ(host_.calls.size(), 2u);
    EXPECT_EQ(sim().Haptics().size(), 1u);
}

TEST_F(VRControllerInputTest, NearUprightCentresButKeepsFireAndPointingReleasesAll)
{
    enterJoystickMode();
    host_.pins[1] = 0x11;  // up and fire
    // Tilt 172 (>= 170): the directions go, fire stays.
    PlaceLeftController(62.0f);
    frame(4000);
    EXPECT_EQ(host_.pins[1], 0x10u);
    EXPECT_EQ(host_.calls.back(), (RecordingHandsHost::Call{'R', 1, 0xEF}));
    // Between 165 and 170: nothing at all.
    host_.pins[1] = 0x11;
    host_.calls.clear();
    PlaceLeftController(57.5f);
    frame(4010);
    EXPECT_TRUE(host_.calls.empty());
    // Pointing forward (tilt 90 < 100): pointer mode, every contact of the port released.
    PlaceLeftController(-20.0f);
    frame(4020);
    EXPECT_EQ(action_->handMode[0], InputAction::PointerMode);
    EXPECT_EQ(host_.pins[1], 0u);
    EXPECT_EQ(host_.calls.back(), (RecordingHandsHost::Call{'R', 1, 0xFF}));
    // Between 100 and 160 a hand keeps its mode (hysteresis).
    PlaceLeftController(45.0f);
    frame(4030);
    EXPECT_EQ(action_->handMode[0], InputAction::PointerMode);
}

TEST_F(VRControllerInputTest, MenuActionsOfPointerHandsBecomeKeysAndJoystickHandsAreIgnored)
{
    struct Case {
        const char* path;
        const char* name;
        int32_t key;
    };
    const Case cases[] = {{"/actions/menu/in/Up", "Menu Up", 38},         {"/actions/menu/in/Down", "Menu Down", 40},
                          {"/actions/menu/in/Select", "Menu Select", 13}, {"/actions/menu/in/Back", "Menu Back", 37},
                          {"/actions/menu/in/Right", "Menu Right", 39}};
    for (const Case& c : cases) {
        // Right hand pointing: its key goes to the menu, scope VR, key down only.
        host_.keys.clear();
        DebugLines::Clear();
        sim().SetAction(c.path, true, SimOrigin::Right);
        controller_.InputStep(*action_);
        ASSERT_EQ(host_.Keys().size(), 1u) << c.name;
        EXPECT_EQ(host_.Keys()[0], std::make_tuple(2u, c.key, true)) << c.name;
        EXPECT_EQ(DebugLines::Lines(), std::vector<std::string>{std::string("Action(Right): ") + c.name + " [YES]\n"});
        // Letting go is not read as a command.
        sim().SetAction(c.path, false, SimOrigin::Right);
        controller_.InputStep(*action_);
        EXPECT_EQ(host_.Keys().size(), 1u) << c.name;
    }
    // The left hand holds the joystick: its menu action is logged as ??? and dropped.
    action_->handMode[0] = InputAction::JoystickMode;
    host_.keys.clear();
    DebugLines::Clear();
    sim().SetAction("/actions/menu/in/Up", true, SimOrigin::Left);
    controller_.InputStep(*action_);
    EXPECT_TRUE(host_.Keys().empty());
    EXPECT_EQ(DebugLines::Lines(), std::vector<std::string>{"Action(\?\?\?): Menu Up [YES]\n"});
}

TEST_F(VRControllerInputTest, OpenTogglesAndCloseKeepsPinnedPanels)
{
    struct Case {
        const char* path;
        int32_t before;
        int32_t after;
    };
    const Case cases[] = {{"/actions/menu/in/Open", 0, 1},  {"/actions/menu/in/Open", 1, 0},
                          {"/actions/menu/in/Open", 2, 3},  {"/actions/menu/in/Open", 3, 2},
                          {"/actions/menu/in/Close", 1, 0}, {"/actions/menu/in/Close", 3, 2},
                          {"/actions/menu/in/Close", 2, 2}, {"/actions/menu/in/Close", 0, 0}};
    for (const Case& c : cases) {
        host_.menuState = c.before;
        sim().SetAction(c.path, true, SimOrigin::Other);
        controller_.InputStep(*action_);
        EXPECT_EQ(host_.menuState, c.after) << c.path << " from " << c.before;
        sim().SetAction(c.path, false, SimOrigin::Other);
        controller_.InputStep(*action_);
        EXPECT_EQ(host_.menuState, c.after) << "release of " << c.path;
    }
    EXPECT_EQ(DebugLines::Lines().back(), "Action: Menu close [NO]\n");
}

TEST_F(VRControllerInputTest, ButtonsReachThePortOnlyFromJoystickHands)
{
    struct Case {
        int32_t leftMode;
        SimOrigin origin;
        uint32_t port1;
        uint32_t port2;
        const char* line;
    };
    const Case cases[] = {
        {InputAction::JoystickMode, SimOrigin::Left, 0x10, 0, "Action(Left): Joystick Fire [YES]\n"},
        {InputAction::PointerMode, SimOrigin::Left, 0, 0, "Action(Left): Joystick Fire [YES]\n"},
        {InputAction::JoystickMode, SimOrigin::Other, 0, 0, "Action(\?\?\?): Joystick Fire [YES]\n"},
        {InputAction::JoystickMode, SimOrigin::Right, 0, 0, "Action(Right): Joystick Fire [YES]\n"},
    };
    for (const Case& c : cases) {
        host_.pins[1] = host_.pins[2] = 0;
        action_->handMode[0] = c.leftMode;
        DebugLines::Clear();
        sim().SetAction("/actions/joystick/in/Fire", true, c.origin);
        controller_.InputStep(*action_);
        EXPECT_EQ(host_.pins[1], c.port1);
        EXPECT_EQ(host_.pins[2], c.port2);
        EXPECT_EQ(DebugLines::Lines(), std::vector<std::string>{c.line});
        sim().SetAction("/actions/joystick/in/Fire", false, c.origin);
        controller_.InputStep(*action_);
        EXPECT_EQ(host_.pins[1], 0u);
    }
    // A right hand in joystick mode drives port 2.
    action_->handMode[1] = InputAction::JoystickMode;
    sim().SetAction("/actions/joystick/in/Left", true, SimOrigin::Right);
    controller_.InputStep(*action_);
    EXPECT_EQ(host_.pins[2], 4u);
}

TEST_F(VRControllerInputTest, ChangingAPortReleasesTheOldOneAndVibrationFollowsThePort)
{
    host_.pins[1] = 1;
    controller_.SetLeftCtrlJoystickPort(2);
    EXPECT_EQ(host_.pins[1], 0u);
    EXPECT_EQ(host_.calls.back(), (RecordingHandsHost::Call{'R', 1, 0xFF}));
    EXPECT_EQ(controller_.Port(0), 2);
    // The left hand now drives port 2: its tilt pulses the right controller.
    enterJoystickMode();
    PlaceLeftController(25.0f);
    frame(5000);
    EXPECT_EQ(host_.pins[2], 1u);
    ASSERT_EQ(sim().Haptics().size(), 1u);
    EXPECT_EQ(sim().Haptics()[0].hand, 1);
    // Ports other than 1 and 2 are kept but drive nothing; without a C64 nothing is let go.
    controller_.SetLeftCtrlJoystickPort(3);
    host_.calls.clear();
    frame(5010);
    PlaceLeftController(-20.0f);
    frame(5020);
    EXPECT_TRUE(host_.calls.empty());
    host_.computer = false;
    controller_.SetRightCtrlJoystickPort(1);
    EXPECT_TRUE(host_.calls.empty());
}

TEST_F(VRControllerInputTest, FailedActionUpdateReadsNothingAndKeepsThePoses)
{
    PlaceLeftController(0.0f, 0.0f, 1.3f);
    action_->Update();
    ASSERT_FLOAT_EQ(action_->leftCenter[1][3], 1.3f);
    sim().SetUpdateFailure(true);
    PlaceLeftController(0.0f, 0.0f, 0.9f);
    action_->handMode[0] = InputAction::JoystickMode;
    sim().SetAction("/actions/joystick/in/Fire", true, SimOrigin::Left);
    controller_.InputStep(*action_);
    EXPECT_FLOAT_EQ(action_->leftCenter[1][3], 1.3f);
    EXPECT_EQ(host_.pins[1], 0u);
    // An untracked controller keeps its last pose too.
    sim().SetUpdateFailure(false);
    SimRig rig = VRSimulator::Instance().GetRig();
    rig.keys[rig.leftController] = {SimKeyframe{0.0, 0.0f, 0.5f, 0.0f, 0, 0, 0, false}};
    VRSimulator::Instance().SetRig(rig);
    action_->Update();
    EXPECT_FLOAT_EQ(action_->leftCenter[1][3], 1.3f);
    EXPECT_EQ(action_->pressBits[0], 0x10u);
}

TEST_F(VRControllerInputTest, ActionKeysApplyWhenTheHeadsetsTimeReachesThem)
{
    // No frame has passed: the headset's time is 0.
    sim().SetActionKeys({{0.0, "/actions/joystick/in/Fire", true, SimOrigin::Left},
                         {0.5, "/actions/joystick/in/Fire", false, SimOrigin::Left}});
    action_->Update();
    EXPECT_EQ(action_->pressBits[0], 0x10u);
    action_->Update();
    EXPECT_EQ(action_->pressBits[0], 0u);
    EXPECT_EQ(action_->releaseBits[0], 0u);  // the second key lies ahead
}
