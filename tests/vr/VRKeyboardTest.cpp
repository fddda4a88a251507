// The headset's keyboard: its layout and bounds, and presses by touch on the simulated
// headset (pulses go through its input actions).
#include <gtest/gtest.h>

#include "HandsTestSupport.h"
#include "hostio/KeyboardManager.h"
#include "vr/InputAction.h"
#include "vr/VRKeyboard.h"

using namespace zarn::vr;
using namespace zarn::test;

namespace {

constexpr int32_t KeyReturn = 0x0201;
constexpr int32_t KeySpace = 0x1080;
constexpr int32_t KeyA = 0x0402;

// Each test feeds touch reports through touchRow or touchAt, which turn keyboard metres into the U
// and V that TouchKeyboard takes. The results are then read from three places: the held keys in
// keys_, the per-hand arrays of keyboard_, and the vibrations recorded by the simulated input. A
// report only has meaning against the earlier ones of the same hand, so the order of calls within
// a test matters.
class VRKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(runtime_.input, nullptr);
        action_ = std::make_unique<InputAction>(runtime_.input, ManifestFolder());
        // The simulated input is one instance shared by all tests, so pulses left by an earlier
        // one would upset the counts.
        VRSimInput::Instance().ClearHaptics();
    }
    // U and V of a point of the keyboard (x, z in metres).
    std::pair<float, float> uv(float x, float z) const
    {
        // U runs against x: a point at minX gives 1 and a point one width further gives 0. V runs
        // along z, from 0 at minZ.
        return {1.0f - (x - keyboard_.minX) / keyboard_.width, (z - keyboard_.minZ) / keyboard_.depth};
    }
    // A report of `hand` over the middle of a table row.
    void touchRow(int32_t hand, size_t row, float distance, bool hit = true)
    {
        const VRKeyRow& r = VRKeyLayout[row];
        touchAt(hand, r.x + r.width / 2, r.z + r.depth / 2, distance, hit);
    }
    void touchAt(int32_t hand, float x, float z, float distance, bool hit = true)
    {
        const auto [u, v] = uv(x, z);
        keyboard_.TouchKeyboard(&keys_, action_.get(), hand, distance, u, v, hit, 66);
    }
    std::vector<SimHaptic> pulses() { return VRSimInput::Instance().Haptics(); }

    // Members are destroyed in reverse order, so action_ goes before the runtime whose input it
    // was given.
    SimulatedRuntime runtime_;
    KeyboardManager keys_{nullptr};
    VRKeyboard keyboard_;
    std::unique_ptr<InputAction> action_;
};

// The first row with this key code and a bitmap. Without a match it returns VRKeyRowCount, which
// is no valid index for touchRow.
size_t RowOf(int32_t code)
{
    for (size_t i = 0; i < VRKeyRowCount; ++i)
        if (VRKeyLayout[i].keyCode == code && VRKeyLayout[i].bitmap != -1)
            return i;
    return VRKeyRowCount;
}

}  // namespace

TEST_F(VRKeyboardTest, LayoutBoundsAndTheSpaceBar)
{
    EXPECT_EQ(VRKeyLayout[66].bitmap, -1);
    EXPECT_EQ(VRKeyLayout[50].bitmap, VRKeyLayout[61].bitmap);
    // Two rows can carry the same key code, so a code alone does not name one row; RowOf takes the
    // lower one.
    EXPECT_EQ(VRKeyLayout[34].keyCode, VRKeyLayout[50].keyCode);
    EXPECT_FLOAT_EQ(keyboard_.minX, -0.39699998f);
    // The far bounds are a start plus a size: 0.35 + 0.06603 = 0.41603 in x, and -0.63 + 0.0485 =
    // -0.5815 in z.
    EXPECT_FLOAT_EQ(keyboard_.maxX, 0.35f + 0.066029996f);
    EXPECT_FLOAT_EQ(keyboard_.minZ, -0.824f);
    EXPECT_FLOAT_EQ(keyboard_.maxZ, -0.63f + 0.0485f);
    // The space bar spans -0.254 .. 0.14644 on its row; beyond it there is no key.
    const float z = -0.824f + 0.02f;
    struct Case {
        float x;
        int32_t pressed;
    };
    // The points lie just inside and just outside each end: -0.2539 is 0.1 mm inside the left
    // edge, -0.2545 is 0.5 mm beyond it.
    const Case cases[] = {{-0.2539f, KeySpace}, {0.1464f, KeySpace}, {-0.2545f, 0}, {0.1466f, 0}};
    for (const Case& c : cases) {
        touchAt(0, c.x, z, 0.02f);
        touchAt(0, c.x, z, 0.0135f);
        EXPECT_EQ(keyboard_.pressedKey[0], c.pressed) << c.x;
        // Leaving the plane clears the hand, so no case starts with the key of the one before.
        touchAt(0, c.x, z, 0.0f, false);
    }
}

TEST_F(VRKeyboardTest, FirstTouchFromAbovePressesOnceWithALongPulse)
{
    const size_t row = RowOf(KeyReturn);
    touchRow(0, row, 0.02f);
    EXPECT_EQ(keyboard_.pressedKey[0], 0);
    EXPECT_TRUE(pulses().empty());
    touchRow(0, row, 0.0135f);
    EXPECT_TRUE(keys_.IsKeyPressed(KeyReturn));
    EXPECT_EQ(keyboard_.pressedKey[0], KeyReturn);
    // hoveredKey holds a table row and pressedKey a key code. Row 0 is a real key, so "none" is -1
    // for the first and 0 for the second.
    EXPECT_EQ(keyboard_.hoveredKey[0], static_cast<int32_t>(row));
    ASSERT_EQ(pulses().size(), 1u);
    EXPECT_EQ(pulses()[0].hand, 0);
    EXPECT_FLOAT_EQ(pulses()[0].seconds, 0.05f);
    // Deeper in: no second press, no pulse.
    touchRow(0, row, 0.005f);
    // Distance 0 with a hit is a finger fully down, not a finger gone; only hit = false means that
    // the ray left the plane.
    touchRow(0, row, 0.0f);
    EXPECT_EQ(pulses().size(), 1u);
    EXPECT_NEAR(keyboard_.keyPressDepth[0], 1.0f, 1e-6f);
    // Between 14 and 17 mm nothing changes; above 17 mm the key goes with a short pulse.
    touchRow(0, row, 0.0155f);
    EXPECT_TRUE(keys_.IsKeyPressed(KeyReturn));
    touchRow(0, row, 0.018f);
    EXPECT_FALSE(keys_.IsKeyPressed(KeyReturn));
    EXPECT_EQ(keyboard_.pressedKey[0], 0);
    EXPECT_EQ(keyboard_.hoveredKey[0], -1);
    ASSERT_EQ(pulses().size(), 2u);
    EXPECT_FLOAT_EQ(pulses()[1].seconds, 0.025f);
}

TEST_F(VRKeyboardTest, AJumpToWithinTwelveAndAHalfMillimetresPressesNothing)
{
    const size_t row = RowOf(KeyA);
    touchRow(1, row, 0.02f);
    touchRow(1, row, 0.012f);
    EXPECT_FALSE(keys_.IsKeyPressed(KeyA));
    EXPECT_EQ(keyboard_.pressedKey[1], 0);
    // The key still counts as hovered, so hovering alone does not show that a key was pressed.
    EXPECT_EQ(keyboard_.hoveredKey[1], static_cast<int32_t>(row));
    EXPECT_TRUE(pulses().empty());
}

TEST_F(VRKeyboardTest, SlidingWithinReachMovesTheKey)
{
    const size_t first = RowOf(KeyA), second = first + 1;
    touchRow(0, first, 0.0136f);
    ASSERT_EQ(keyboard_.pressedKey[0], KeyA);
    // 13.7 mm is slightly farther than 13.6 mm, so it is the change of row, not a deeper push,
    // that moves the press.
    touchRow(0, second, 0.0137f);
    EXPECT_FALSE(keys_.IsKeyPressed(KeyA));
    EXPECT_TRUE(keys_.IsKeyPressed(VRKeyLayout[second].keyCode));
    EXPECT_EQ(keyboard_.pressedKey[0], VRKeyLayout[second].keyCode);
    // Leaving the plane lets the second key go.
    touchRow(0, second, 0.0f, false);
    EXPECT_TRUE(keys_.GetPressedKeys().empty());
}

TEST_F(VRKeyboardTest, KeysWithoutSizeNeverPress)
{
    for (const size_t row : {size_t{32}, size_t{48}}) {
        const VRKeyRow& r = VRKeyLayout[row];
        // Nine points up to 1 mm around the row's corner, to catch a bounds test that lets an
        // empty key match at or near its edge.
        for (const float dx : {-0.001f, 0.0f, 0.001f})
            for (const float dz : {-0.001f, 0.0f, 0.001f}) {
                touchAt(0, r.x + dx, r.z + dz, 0.02f);
                touchAt(0, r.x + dx, r.z + dz, 0.0135f);
                EXPECT_FALSE(keys_.IsKeyPressed(r.keyCode)) << row;
                touchAt(0, r.x + dx, r.z + dz, 0.0f, false);
            }
    }
}

TEST_F(VRKeyboardTest, TwoHandsHoldTwoKeysAndEachReleasesItsOwn)
{
    const size_t a = RowOf(KeyA), ret = RowOf(KeyReturn);
    touchRow(0, a, 0.0135f);
    touchRow(1, ret, 0.0135f);
    EXPECT_TRUE(keys_.IsKeyPressed(KeyA));
    EXPECT_TRUE(keys_.IsKeyPressed(KeyReturn));
    touchRow(0, a, 0.0f, false);
    EXPECT_FALSE(keys_.IsKeyPressed(KeyA));
    EXPECT_TRUE(keys_.IsKeyPressed(KeyReturn));
    // Two presses and one release make three pulses, and the last belongs to hand 0, which let go.
    ASSERT_EQ(pulses().size(), 3u);
    EXPECT_EQ(pulses()[2].hand, 0);
    // A hand that is not 0 or 1 does nothing.
    touchRow(2, a, 0.0135f);
    touchRow(-1, a, 0.0135f);
    // Hand 0 released this key above, so a press by hand 2 or -1 would show here.
    EXPECT_FALSE(keys_.IsKeyPressed(KeyA));
}
