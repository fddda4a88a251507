// The menu controller's keys on their own: the key data of each controller bit, and
// that repeats end on a release and when the menu closes.
#include <gtest/gtest.h>

#include <vector>

#include "app/JoystickMenuKeys.h"
#include "hostio/DirectInput.h"

using ZARNRuntime::DirectInput;

namespace {

struct Recorder {
    std::vector<JoystickMenuKey> keys;
    JoystickMenuKeys::Post post()
    {
        return [this](const JoystickMenuKey& key) { keys.push_back(key); };
    }
};

TEST(JoystickMenuKeys, EachBitCarriesItsKeyScanCodeAndExtendedFlag)
{
    struct Case {
        uint32_t bit;
        int32_t virtualKey;
        int32_t lParam;
    };
    const Case cases[] = {
        {DirectInput::Up, 38, 0x01480001},    {DirectInput::Down, 40, 0x01500001},
        {DirectInput::Left, 37, 0x014B0001},  {DirectInput::Right, 39, 0x014D0001},
        {DirectInput::Fire, 13, 0x001C0001},  {DirectInput::Second, 121, 0x001C0001},
    };
    for (const Case& c : cases) {
        for (int32_t message : {JoystickMenuKeys::KeyDown, JoystickMenuKeys::KeyUp}) {
            Recorder out;
            JoystickMenuKeys keys;
            if (message == JoystickMenuKeys::KeyDown)
                keys.Change(c.bit, 0, true, 0, out.post());
            else
                keys.Change(0, c.bit, true, 0, out.post());
            ASSERT_EQ(out.keys.size(), 1u) << "bit " << c.bit;
            EXPECT_EQ(out.keys[0], (JoystickMenuKey{message, c.virtualKey, c.lParam})) << "bit " << c.bit;
        }
    }
}

TEST(JoystickMenuKeys, ReleasesComeBeforePressesAndDirectionsInTheirOrder)
{
    Recorder out;
    JoystickMenuKeys keys;
    keys.Change(DirectInput::Right | DirectInput::Up | DirectInput::Fire, DirectInput::Down | DirectInput::Left, true, 0,
                out.post());
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const JoystickMenuKey& key : out.keys)
        got.emplace_back(key.message, key.wParam);
    const std::vector<std::pair<int32_t, int32_t>> expected = {{257, 40}, {257, 37}, {256, 38}, {256, 39}, {256, 13}};
    EXPECT_EQ(got, expected);
}

TEST(JoystickMenuKeys, WhileClosedOnlyTheSecondButtonMakesKeys)
{
    Recorder out;
    JoystickMenuKeys keys;
    keys.Change(DirectInput::Down | DirectInput::Fire | DirectInput::Second, 0, false, 0, out.post());
    keys.Change(0, DirectInput::Down | DirectInput::Fire | DirectInput::Second, false, 100, out.post());
    ASSERT_EQ(out.keys.size(), 2u);
    EXPECT_EQ(out.keys[0], JoystickMenuKeys::KeyOf(JoystickMenuKeys::KeyDown, DirectInput::Second));
    EXPECT_EQ(out.keys[1], JoystickMenuKeys::KeyOf(JoystickMenuKeys::KeyUp, DirectInput::Second));
    EXPECT_EQ(keys.PendingRepeats(), 0u);
}

// A direction held while the menu closes must not go on repeating into the C64, nor
// start again when the menu opens; a release with the menu closed ends it too.
TEST(JoystickMenuKeys, RepeatsEndWhenTheMenuClosesAndOnEveryRelease)
{
    Recorder out;
    JoystickMenuKeys keys;
    keys.Change(DirectInput::Down, 0, true, 0, out.post());
    EXPECT_EQ(keys.PendingRepeats(), 1u);
    keys.Repeat(300, false, out.post());  // the menu closed
    keys.Repeat(700, true, out.post());   // and opened again, the direction still held
    EXPECT_EQ(out.keys.size(), 1u) << "no repeat after the menu closed";

    keys.Change(DirectInput::Left, 0, true, 1000, out.post());
    keys.Change(0, DirectInput::Left, false, 1100, out.post());  // released while closed
    keys.Repeat(2000, true, out.post());
    EXPECT_EQ(keys.PendingRepeats(), 0u);
    EXPECT_EQ(out.keys.size(), 2u);

    // A controller that goes away while holding a direction ends its repeats and lets
    // its keys up, but never sends F10 (that would toggle the menu).
    out.keys.clear();
    keys.Change(DirectInput::Up | DirectInput::Second, 0, true, 3000, out.post());
    out.keys.clear();
    keys.Drop(DirectInput::Up | DirectInput::Second, true, out.post());
    EXPECT_EQ(keys.PendingRepeats(), 0u);
    ASSERT_EQ(out.keys.size(), 1u);
    EXPECT_EQ(out.keys[0], JoystickMenuKeys::KeyOf(JoystickMenuKeys::KeyUp, DirectInput::Up));
}

}  // namespace
