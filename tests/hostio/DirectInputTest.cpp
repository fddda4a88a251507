// Game controllers through SDL's virtual joysticks: the axis thresholds, button
// numbers, which devices are listed and how two pads of one make stay apart.
#include <gtest/gtest.h>

#include "hostio/DirectInput.h"
#include "platform/SdlJoystick.h"

using ZARNRuntime::DirectInput;
using zarn::platform::JoystickKind;
using zarn::platform::VirtualJoystick;

namespace {

// Each test makes virtual pads, looks them up in the enumerated list and opens them through
// DirectInput. A test then changes a pad's state, calls Poll and reads what that poll changed.
class DirectInputTest : public ::testing::Test {
protected:
    // The controller list entry of a virtual pad.
    const ZARNRuntime::JoystickDeviceMap::value_type* find(const ZARNRuntime::JoystickDeviceMap& devices,
                                                           const VirtualJoystick& pad)
    {
        // Matches by instance, because two pads of one make share both name and guid. The result
        // points into `devices`, so the map must outlive it.
        for (const auto& entry : devices)
            if (entry.second.instance == pad.Instance())
                return &entry;
        // Null means the pad is not listed, which the test of the listed kinds relies on.
        return nullptr;
    }

    // Opens the pad as a controller with the given buttons.
    void open(DirectInput& input, const VirtualJoystick& pad, int32_t fire, int32_t second = 0)
    {
        // Enumerates afresh on each call and keeps the map in a local, so that `entry` stays valid
        // until Open has returned.
        const auto devices = DirectInput::EnumerateJoysticks();
        const auto* entry = find(devices, pad);
        // The ASSERT macros return without a value, which is why this helper is void and hands
        // back no result.
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(input.Open(entry->first, entry->second.instance, entry->second.name, fire, second));
    }

    // As a fixture member it is built before the test body's pads and destroyed after them, so the
    // subsystem outlasts every pad.
    zarn::platform::JoystickSubsystem subsystem_;
};

TEST_F(DirectInputTest, AxisThresholdsLeaveADeadZoneAndAValueOnAThresholdChangesNothing)
{
    ASSERT_TRUE(subsystem_.IsUp()) << subsystem_.Error();
    VirtualJoystick pad("Stick", 2);
    DirectInput input;
    open(input, pad, 1);
    // `changed` is what Poll returns, `pressed` and `released` are the differences made by that
    // one poll, and `held` is the state after it.
    struct Step {
        int32_t axis;
        int32_t value;
        bool changed;
        uint32_t pressed, released, held;
    };
    // X and Y in turn; each step follows from the one before.
    const Step steps[] = {
        {0, 40960, true, DirectInput::Right, 0, DirectInput::Right},
        {0, 40960, false, 0, 0, DirectInput::Right},  // held steady: reported once
        {0, 40959, false, 0, 0, DirectInput::Right},  // on the threshold
        {0, 40958, true, 0, DirectInput::Right, 0},
        {0, 40959, false, 0, 0, 0},
        {0, 24575, false, 0, 0, 0},
        {0, 24574, true, DirectInput::Left, 0, DirectInput::Left},
        {0, 24575, false, 0, 0, DirectInput::Left},
        {0, 24576, true, 0, DirectInput::Left, 0},
        {0, 65535, true, DirectInput::Right, 0, DirectInput::Right},
        {0, 0, true, DirectInput::Left, DirectInput::Right, DirectInput::Left},  // across in one poll
        {0, 32768, true, 0, DirectInput::Left, 0},
        {1, 40960, true, DirectInput::Down, 0, DirectInput::Down},
        {1, 40958, true, 0, DirectInput::Down, 0},
        {1, 24574, true, DirectInput::Up, 0, DirectInput::Up},
        {1, 24576, true, 0, DirectInput::Up, 0},
    };
    // Right is pressed above 40959 and released below it; left is pressed below 24575 and released
    // above it. A value exactly on a threshold keeps the earlier state, so 40959 reads as held
    // after 40960 but as released after 40958. The order of the steps therefore matters.
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "axis " << step.axis << " = " << step.value);
        pad.SetAxis(step.axis, step.value);
        EXPECT_EQ(input.Poll(), step.changed);
        // Steps without a change expect 0 here, so a poll that returns false must still clear the
        // differences of the poll before.
        EXPECT_EQ(input.GetPressed(), step.pressed);
        EXPECT_EQ(input.GetReleased(), step.released);
        EXPECT_EQ(input.GetHeld(), step.held);
    }
}

TEST_F(DirectInputTest, ButtonNumbersCountFromOneAndZeroDisables)
{
    ASSERT_TRUE(subsystem_.IsUp()) << subsystem_.Error();
    VirtualJoystick pad("Stick", 4);
    DirectInput input;
    open(input, pad, 0, 0);
    // The pad's indices count from zero while DirectInput's numbers count from one: index 0 is
    // button 1 and index 2 is button 3.
    pad.SetButton(0, true);
    pad.SetButton(2, true);
    EXPECT_FALSE(input.Poll()) << "no fire button, no second button";

    input.SetButtons(1, 3);
    // Both buttons were already down before they were assigned; the next poll reports them as
    // newly pressed.
    EXPECT_TRUE(input.Poll());
    EXPECT_EQ(input.GetPressed(), DirectInput::Fire | DirectInput::Second);
    pad.SetButton(0, false);
    EXPECT_TRUE(input.Poll());
    EXPECT_EQ(input.GetReleased(), DirectInput::Fire);
    EXPECT_EQ(input.GetHeld(), DirectInput::Second);

    // Button 2 as fire: the first button no longer counts; a number past the pad's
    // buttons reads as never pressed.
    input.SetButtons(2, 40);
    // Nothing moved on the pad: button 3 is still down, but the second button is now number 40, so
    // the poll reports a release.
    EXPECT_TRUE(input.Poll());
    EXPECT_EQ(input.GetReleased(), DirectInput::Second);
    pad.SetButton(1, true);
    EXPECT_TRUE(input.Poll());
    EXPECT_EQ(input.GetPressed(), DirectInput::Fire);
}

TEST_F(DirectInputTest, OnlyJoysticksAreListedAndTwoOfOneMakeStayApart)
{
    ASSERT_TRUE(subsystem_.IsUp()) << subsystem_.Error();
    VirtualJoystick first("Twin", 4), second("Twin", 4);
    VirtualJoystick gamepad("Pad", 10, JoystickKind::Gamepad), wheel("Wheel", 6, JoystickKind::Other);
    const auto devices = DirectInput::EnumerateJoysticks();
    const auto* a = find(devices, first);
    const auto* b = find(devices, second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The guid alone cannot tell the twins apart, so the map's key has to differ in something else
    // as well.
    EXPECT_EQ(a->first.guid, b->first.guid);
    EXPECT_NE(a->first, b->first);
    EXPECT_EQ(a->second.name, "Twin");
    EXPECT_EQ(a->second.buttons, 4);
    EXPECT_EQ(find(devices, gamepad), nullptr);
    EXPECT_EQ(find(devices, wheel), nullptr);

    // Each key reads its own pad.
    DirectInput one, two;
    open(one, first, 1);
    open(two, second, 1);
    // Only the second twin's button goes down; if both keys led to the same pad, the two polls
    // below would agree.
    second.SetButton(0, true);
    EXPECT_FALSE(one.Poll());
    EXPECT_TRUE(two.Poll());
}

TEST_F(DirectInputTest, AnUnpluggedControllerCannotBePolledOrOpened)
{
    ASSERT_TRUE(subsystem_.IsUp()) << subsystem_.Error();
    VirtualJoystick pad("Stick", 2);
    // The list is taken while the pad is still plugged in, so `entry` stays readable after Detach
    // and can serve for the late Open.
    const auto devices = DirectInput::EnumerateJoysticks();
    const auto* entry = find(devices, pad);
    ASSERT_NE(entry, nullptr);
    DirectInput input;
    ASSERT_TRUE(input.Open(entry->first, entry->second.instance, "Stick", 1, 0));
    pad.Detach();
    EXPECT_FALSE(input.IsAttached());
    EXPECT_FALSE(input.Poll());
    DirectInput late;
    // The entry now describes a device that is gone, so Open itself has to notice that and return
    // false.
    EXPECT_FALSE(late.Open(entry->first, entry->second.instance, "Stick", 1, 0));
    DirectInput never;
    // Polling an object that was never opened reports no change, just like polling one whose pad
    // is gone.
    EXPECT_FALSE(never.Poll());
}

}  // namespace
