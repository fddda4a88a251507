// Game controllers looked for without SDL: which input devices count as joysticks,
// the device folder scan, and the watch that tells when one may have been plugged in.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "TestSupport.h"
#include "platform/JoystickDevices.h"
#include "platform/SdlJoystick.h"

using zarn::platform::InputDeviceBits;
using zarn::platform::JoystickArrivals;
using zarn::platform::JoystickDeviceIn;
using zarn::platform::LooksLikeJoystick;

namespace {

// Tests three steps of finding a controller, each with made-up input. Capability bits built from
// lists of event codes go to LooksLikeJoystick, scratch folders filled with empty files go to
// JoystickDeviceIn, and a JoystickArrivals object watches such a folder while files are added to
// it. The last test starts the joystick subsystem, which makes the watch answer yes with no file
// at all.
InputDeviceBits device(std::initializer_list<int> keys, std::initializer_list<int> axes,
                       std::initializer_list<int> properties = {})
{
    // Starts with no bits set; each event code is used directly as the index of its bit.
    InputDeviceBits bits;
    for (int key : keys)
        bits.keys.set(static_cast<size_t>(key));
    for (int axis : axes)
        bits.axes.set(static_cast<size_t>(axis));
    for (int property : properties)
        bits.properties.set(static_cast<size_t>(property));
    return bits;
}

void touch(const std::filesystem::path& path)
{
    // Opening the stream creates the file, and the temporary closes it at the end of the
    // statement, so it is complete when the caller scans the folder.
    std::ofstream(path) << "";
}

TEST(JoystickDevices, ControllersAreToldFromPointersKeyboardsAndSensors)
{
    struct Case {
        const char* what;
        InputDeviceBits bits;
        bool joystick;
    };
    // X and Y axes alone do not decide: with no buttons they make a joystick, but with BTN_LEFT or
    // BTN_TOUCH they belong to a pointer. The accelerometer has those axes too and is told apart
    // by its property bit. Buttons are enough without axes when they are d-pad or
    // BTN_TRIGGER_HAPPY ones.
    const Case cases[] = {
        {"arcade stick", device({BTN_TRIGGER, BTN_THUMB}, {ABS_X, ABS_Y}), true},
        {"gamepad", device({BTN_A, BTN_B, BTN_START}, {ABS_X, ABS_Y, ABS_RX, ABS_RY}), true},
        {"pad with a d-pad only", device({BTN_DPAD_UP, BTN_DPAD_DOWN}, {}), true},
        {"dance mat", device({BTN_TRIGGER_HAPPY1, BTN_TRIGGER_HAPPY4}, {}), true},
        {"wheel", device({BTN_0, BTN_1}, {ABS_X, ABS_Y, ABS_WHEEL, ABS_GAS}), true},
        {"axes without buttons", device({}, {ABS_X, ABS_Y}), true},
        {"keyboard", device({KEY_A, KEY_ENTER, KEY_SPACE}, {}), false},
        {"mouse", device({BTN_LEFT, BTN_RIGHT}, {}), false},
        {"absolute pointer of a virtual machine", device({BTN_LEFT, BTN_RIGHT}, {ABS_X, ABS_Y}), false},
        {"touchpad", device({BTN_LEFT, BTN_TOOL_FINGER, BTN_TOUCH}, {ABS_X, ABS_Y}), false},
        {"touch screen", device({BTN_TOUCH}, {ABS_X, ABS_Y}), false},
        {"pen tablet", device({BTN_TOOL_PEN, BTN_STYLUS, BTN_TOUCH}, {ABS_X, ABS_Y, ABS_PRESSURE}), false},
        {"accelerometer", device({}, {ABS_X, ABS_Y, ABS_Z}, {INPUT_PROP_ACCELEROMETER}), false},
        {"one axis", device({}, {ABS_X}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LooksLikeJoystick(c.bits), c.joystick) << c.what;
}

TEST(JoystickDevices, TheFolderScanCountsOnlyDevicesThatLookLikeJoysticks)
{
    const std::filesystem::path folder = zarn::test::scratchDir();
    // A folder that does not exist gives the same answer as an empty one.
    EXPECT_FALSE(JoystickDeviceIn((folder / "missing").string()));
    EXPECT_FALSE(JoystickDeviceIn(folder.string()));
    // Files that are no input devices answer no capabilities.
    touch(folder / "event0");
    touch(folder / "mice");
    EXPECT_FALSE(JoystickDeviceIn(folder.string()));
    // A node of the older joystick interface counts once it can be opened.
    touch(folder / "js0");
    // The file is empty and answers no capabilities, just like "event0", so its name and the fact
    // that it opens must be what counts.
    EXPECT_TRUE(JoystickDeviceIn(folder.string()));
}

TEST(JoystickDevices, ArrivalsLookAgainOnlyWhenTheFolderChanged)
{
    const std::filesystem::path folder = zarn::test::scratchDir();
    // The watch is made before any file is added, so each touch below is a change it can notice.
    JoystickArrivals arrivals(folder.string());
    EXPECT_FALSE(arrivals.Arrived());
    touch(folder / "event3");
    EXPECT_FALSE(arrivals.Arrived()) << "a change, but nothing like a joystick";
    touch(folder / "js1");
    EXPECT_TRUE(arrivals.Arrived());
    // "js1" is still in the folder, where a plain scan would find it again; the watch reports it
    // once and then waits for another change.
    EXPECT_FALSE(arrivals.Arrived()) << "nothing changed since";

    // A folder that cannot be watched yields no arrivals rather than a failure.
    JoystickArrivals unwatched((folder / "missing").string());
    EXPECT_FALSE(unwatched.Arrived());
}

TEST(JoystickDevices, ARunningJoystickSubsystemCountsAsAControllerThatMayBeThere)
{
    const std::filesystem::path folder = zarn::test::scratchDir();
    JoystickArrivals arrivals(folder.string());
    zarn::platform::JoystickSubsystem subsystem;  // what virtual joysticks plug into
    ASSERT_TRUE(subsystem.IsUp()) << subsystem.Error();
    EXPECT_TRUE(zarn::platform::JoysticksMayBeAttached());
    // The folder has stayed empty and unchanged, so this answer can come only from the running
    // subsystem, which lives until the test ends.
    EXPECT_TRUE(arrivals.Arrived());
}

}  // namespace
