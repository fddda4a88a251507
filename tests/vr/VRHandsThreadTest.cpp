// The hands in the headset window on the simulated headset: key caps, key presses by
// the hands' rays, and touching, dragging and clicking menu pages with a hand's tip.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "HandsTestSupport.h"
#include "HeadsetTestWindow.h"
#include "hostio/KeyboardManager.h"
#include "menu/GUIElementButton.h"
#include "menu/GUIElementChoose.h"
#include "vr/DXSceneBillboard.h"
#include "vr/DXSceneCollision.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXWindowVR.h"
#include "vr/InputAction.h"

using namespace zarn::vr;
using namespace zarn::test;

namespace {

constexpr int32_t ButtonId = 2001;
constexpr int32_t ChoiceId = 2002;
constexpr int32_t BackId = DXWindowVR::BackButtonId;

class VRHandsThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARN_REQUIRE_DISPLAY();
        headset_ = std::make_unique<HeadsetTestWindow>(true);
        window_ = headset_->window.get();
        window_->SetManagers(&keys_, &menu_);
        window_->SetHandsHost(&host_);
        button_ = std::make_shared<ZARNMenu::GUIElementButton>(&menu_, ButtonId, "Button", 0);
        choice_ = std::make_shared<ZARNMenu::GUIElementChoose>(&menu_, ChoiceId, "Choice",
                                                               std::vector<std::string>{"a", "b", "c"}, 1, 0);
        back_ = std::make_shared<ZARNMenu::GUIElementButton>(&menu_, BackId, "Back", 0);
        for (const ZARNMenu::GUIElementPtr& element : {button_, ZARNMenu::GUIElementPtr(choice_), back_})
            menu_.AddElement(nullptr, element);
        ASSERT_EQ(headset_->Open(), SceneOk);
        ASSERT_TRUE(run([this] {
            for (const int32_t id : {ButtonId, ChoiceId, BackId})
                window_->GetMenuPageSurface(id, 200.0f, 100.0f, true);
        }));
        holdLeftAt(1.2f);
    }
    // The window goes before the room it draws.
    void TearDown() override { headset_.reset(); }
    bool run(const std::function<void()>& step) { return headset_->Run(step); }
    // The left controller at height y (pointing ahead), once the window has read it.
    void holdLeftAt(float y)
    {
        PlaceLeftController(0.0f, 0.0f, y);
        ASSERT_TRUE(HeadsetTestWindow::Frames(3));
    }
    void collide(const std::string& plane, const std::string& ray, float distance, float u, bool hit = true)
    {
        ASSERT_TRUE(run([&] { window_->OnCollision(plane, ray, distance, u, 0.5f, hit); }));
    }
    void touchPage(int32_t id, float distance, float u = 0.5f, const char* ray = "LeftHandTipCollisionRay")
    {
        collide("MenuCollisionPlane" + std::to_string(id), ray, distance, u, distance < 0.25f);
    }
    size_t pulses(float seconds)
    {
        size_t n = 0;
        for (const SimHaptic& h : VRSimInput::Instance().Haptics())
            n += h.seconds == seconds ? 1 : 0;
        return n;
    }

    ZARNMenu::GUIManager menu_;
    KeyboardManager keys_{nullptr};
    RecordingHandsHost host_;
    std::unique_ptr<DXSceneGraph> room_;
    std::unique_ptr<HeadsetTestWindow> headset_;
    DXWindowVR* window_ = nullptr;
    ZARNMenu::GUIElementPtr button_;
    std::shared_ptr<ZARNMenu::GUIElementChoose> choice_;
    ZARNMenu::GUIElementPtr back_;
};

using Keys = std::vector<std::tuple<uint32_t, int32_t, bool>>;

}  // namespace

TEST_F(VRHandsThreadTest, KeyCapsAreMadeAndEveryHandRayPressesKeys)
{
    EXPECT_EQ(window_->KeyTextureCount(), 66u);
    const VRKeyboard& kb = window_->Keyboard();
    const VRKeyRow& ret = VRKeyLayout[47];
    const float u = 1.0f - (ret.x + ret.width / 2 - kb.minX) / kb.width;
    const float v = (ret.z + ret.depth / 2 - kb.minZ) / kb.depth;
    for (const char* ray : {"RightHandCollisionRay", "LeftHandTipCollisionRay"}) {
        ASSERT_TRUE(run([&] { window_->OnCollision("KeyboardCollisionPlane", ray, 0.0135f, u, v, true); }));
        EXPECT_TRUE(keys_.IsKeyPressed(0x0201)) << ray;
        ASSERT_TRUE(run([&] { window_->OnCollision("KeyboardCollisionPlane", ray, 0.0f, 0.0f, 0.0f, false); }));
        EXPECT_FALSE(keys_.IsKeyPressed(0x0201)) << ray;
    }
    // Another ray, or another plane, changes only the last collision.
    ASSERT_TRUE(run([&] { window_->OnCollision("KeyboardCollisionPlane", "HeadRay", 0.0135f, u, v, true); }));
    ASSERT_TRUE(run([&] { window_->OnCollision("OtherPlane", "LeftHandTipCollisionRay", 0.0135f, u, 0.25f, true); }));
    EXPECT_TRUE(keys_.GetPressedKeys().empty());
    EXPECT_FLOAT_EQ(window_->lastCollisionV, 0.25f);
    EXPECT_TRUE(host_.Keys().empty());
    EXPECT_FALSE(button_->IsFocused());
}

namespace {

// The pixels that differ between two eye pictures, counted in the middle half.
size_t ChangedMiddlePixels(const SimEyeImage& a, const SimEyeImage& b)
{
    size_t changed = 0;
    for (int32_t y = a.height / 4; y < a.height * 3 / 4; ++y)
        for (int32_t x = a.width / 4; x < a.width * 3 / 4; ++x) {
            const size_t at = (static_cast<size_t>(y) * a.width + x) * 4;
            for (size_t c = 0; c < 3; ++c)
                if (std::abs(a.rgba[at + c] - b.rgba[at + c]) > 8) {
                    ++changed;
                    break;
                }
        }
    return changed;
}

}  // namespace

TEST_F(VRHandsThreadTest, KeyboardOfTheRoomIsDrawnWithTheComputerAndHeldKeysSink)
{
    // The room of the program, the head bent over the keyboard below the screen.
    room_ = std::make_unique<DXSceneGraph>("Scene.xml", std::string(ZARN_TESTS_DIR) + "/../vr/");
    ASSERT_EQ(window_->LoadScene(room_.get()), SceneOk);
    SimRig rig = VRSimulator::Instance().GetRig();
    rig.keys[0] = {SimKeyframe{0.0, 0.0f, 1.35f, -0.3f, 0.0f, -65.0f, 0.0f, true}};
    VRSimulator::Instance().SetRig(rig);
    window_->SetShowComputer(false);
    ASSERT_TRUE(HeadsetTestWindow::Frames(3));
    const SimEyeImage hidden = VRSimulator::Instance().LastEye(VREyeLeft);
    window_->SetShowComputer(true);
    ASSERT_TRUE(HeadsetTestWindow::Frames(3));
    const SimEyeImage shown = VRSimulator::Instance().LastEye(VREyeLeft);
    ASSERT_EQ(hidden.rgba.size(), shown.rgba.size());
    // The caps, side by side with narrow gaps, cover about a fifth of the view's middle.
    const size_t middle = static_cast<size_t>(shown.width / 2) * (shown.height / 2);
    const size_t keys = ChangedMiddlePixels(hidden, shown);
    EXPECT_GT(keys, middle / 10) << keys;
    // The caps' tops face the room's light: the keyboard's middle shade is brighter than
    // the cap colour's shade alone (half of it) would make it.
    std::vector<uint8_t> reds;
    for (int32_t y = shown.height / 4; y < shown.height * 3 / 4; ++y)
        for (int32_t x = shown.width / 4; x < shown.width * 3 / 4; ++x) {
            const size_t at = (static_cast<size_t>(y) * shown.width + x) * 4;
            if (std::abs(shown.rgba[at] - hidden.rgba[at]) > 8 || std::abs(shown.rgba[at + 1] - hidden.rgba[at + 1]) > 8)
                reds.push_back(shown.rgba[at]);
        }
    ASSERT_FALSE(reds.empty());
    std::nth_element(reds.begin(), reds.begin() + reds.size() / 2, reds.end());
    constexpr float CapRed = 0.36f;  // KeyColor in Scene.xml
    EXPECT_GT(reds[reds.size() / 2], CapRed * 255 * 2 / 3) << "the keys' middle red";
    // The space bar held on the keyboard sits lower than the others.
    ASSERT_TRUE(run([&] { keys_.SetKey(VRKeyLayout[65].keyCode, true); }));
    ASSERT_TRUE(HeadsetTestWindow::Frames(3));
    const SimEyeImage held = VRSimulator::Instance().LastEye(VREyeLeft);
    ASSERT_TRUE(run([&] { keys_.SetKey(VRKeyLayout[65].keyCode, false); }));
    const size_t sunk = ChangedMiddlePixels(shown, held);
    EXPECT_GT(sunk, 0u);
    EXPECT_LT(sunk, keys / 4) << keys;
}

namespace {

// Where the top of a key's cap is drawn in the room: the caps stand at 0.47 of the key
// table's units, z mirrored, below the keyboard's place (0, 1, -0.5).
SimKeyframe AboveCap(const VRKeyRow& row, float height)
{
    constexpr float Drawn = 0.47f, Cap = 0.0347f * Drawn;
    SimKeyframe key;
    key.x = Drawn * (row.x - 0.002f) + Cap * row.scale / 2;
    key.y = 1.0f + Drawn * (row.y + 0.405f + 0.0347f) + height;
    key.z = -0.5f + Drawn * (-row.z - 0.636f) - Cap / 2 + VRSimInput::TipDistance;  // the tip is 8 cm ahead
    return key;
}

}  // namespace

TEST_F(VRHandsThreadTest, FingertipAboveADrawnCapPressesItsKeyThroughTheRoom)
{
    room_ = std::make_unique<DXSceneGraph>("Scene.xml", std::string(ZARN_TESTS_DIR) + "/../vr/");
    ASSERT_EQ(window_->LoadScene(room_.get()), SceneOk);
    window_->SetShowComputer(true);
    const auto holdRightAt = [](const SimKeyframe& key) {
        SimRig rig = VRSimulator::Instance().GetRig();
        rig.keys[rig.rightController] = {key};
        VRSimulator::Instance().SetRig(rig);
        return HeadsetTestWindow::Frames(3);
    };
    VRSimInput::Instance().ClearHaptics();
    // The first and last keys of the top row, Return, and the space bar (left of centre).
    for (const size_t row : {size_t{0}, size_t{16}, size_t{47}, size_t{65}}) {
        const uint32_t code = VRKeyLayout[row].keyCode;
        ASSERT_TRUE(holdRightAt(AboveCap(VRKeyLayout[row], 0.03f)));
        EXPECT_TRUE(keys_.GetPressedKeys().empty()) << row;
        // 16 mm above: close, but not yet within reach of the key.
        ASSERT_TRUE(holdRightAt(AboveCap(VRKeyLayout[row], 0.016f)));
        EXPECT_TRUE(keys_.GetPressedKeys().empty()) << row;
        ASSERT_TRUE(holdRightAt(AboveCap(VRKeyLayout[row], 0.0133f)));
        EXPECT_TRUE(keys_.IsKeyPressed(code)) << row << ": the ray met the plane " << window_->lastCollisionDistance
                                              << " away at U " << window_->lastCollisionU << ", V "
                                              << window_->lastCollisionV;
        EXPECT_EQ(keys_.GetPressedKeys().size(), 1u) << row;
        ASSERT_TRUE(holdRightAt(AboveCap(VRKeyLayout[row], 0.03f)));
        EXPECT_FALSE(keys_.IsKeyPressed(code)) << row;
    }
    // One long pulse per press and one short one per release, all on the right hand.
    EXPECT_EQ(pulses(0.05f), 4u);
    EXPECT_EQ(pulses(0.025f), 4u);
    for (const SimHaptic& h : VRSimInput::Instance().Haptics())
        EXPECT_EQ(h.hand, 1);
}

TEST_F(VRHandsThreadTest, FingertipAtAMenuPageInTheRoomFocusesAndClicksIt)
{
    room_ = std::make_unique<DXSceneGraph>("Scene.xml", std::string(ZARN_TESTS_DIR) + "/../vr/");
    ASSERT_EQ(window_->LoadScene(room_.get()), SceneOk);
    menu_.SetMenuState(ZARNMenu::MenuState::Open);
    ASSERT_TRUE(HeadsetTestWindow::Frames(3));
    // Where the button's page stands: the centre and the facing of its plane.
    Matrix4 plane;
    ASSERT_TRUE(run([&] { plane = window_->MenuPages().entries.at(ButtonId).plane->Tester().GetMatrix(); }));
    const float cx = plane.m[0][3], cy = plane.m[1][3], cz = plane.m[2][3];
    ASSERT_NEAR(plane.m[2][1], 1.0f, 1e-4f) << "the page faces the user";
    // The left controller turned up (its -y, where its ray points, ahead), its tip
    // (8 cm along its -z, now up) `away` in front of the page.
    const auto tipAt = [&](float away) {
        PlaceLeftController(90.0f, 0.0f, cy - VRSimInput::TipDistance);
        SimRig rig = VRSimulator::Instance().GetRig();
        rig.keys[rig.leftController][0].x = cx;
        rig.keys[rig.leftController][0].z = cz + away;
        VRSimulator::Instance().SetRig(rig);
        return HeadsetTestWindow::Frames(3);
    };
    VRSimInput::Instance().ClearHaptics();
    ASSERT_TRUE(run([&] { choice_->SetFocus(); }));
    ASSERT_TRUE(tipAt(0.1f));
    EXPECT_TRUE(button_->IsHovered());
    EXPECT_FALSE(button_->IsFocused());
    ASSERT_TRUE(tipAt(0.005f));
    EXPECT_TRUE(button_->IsFocused());
    EXPECT_EQ(pulses(0.025f), 1u);
    ASSERT_TRUE(tipAt(0.1f));
    EXPECT_EQ(host_.Keys(), (Keys{{255u, 13, true}, {255u, 13, false}}));
    EXPECT_EQ(pulses(0.05f), 1u);
}

TEST_F(VRHandsThreadTest, TouchFocusesWithOnePulseAndAShortTouchClicksOnce)
{
    touchPage(ButtonId, 0.1f);
    EXPECT_TRUE(button_->IsHovered());
    EXPECT_FALSE(button_->IsFocused());
    touchPage(ButtonId, 0.005f);
    touchPage(ButtonId, 0.004f);
    touchPage(ButtonId, 0.003f);
    EXPECT_TRUE(button_->IsFocused());
    EXPECT_EQ(pulses(0.025f), 1u);
    EXPECT_TRUE(host_.Keys().empty());
    touchPage(ButtonId, 0.05f);
    EXPECT_EQ(host_.Keys(), (Keys{{255u, 13, true}, {255u, 13, false}}));
    EXPECT_EQ(pulses(0.05f), 1u);
    EXPECT_FLOAT_EQ(window_->lastMenuDistance, 0.05f);
    // The non-tip rays never touch pages.
    touchPage(ChoiceId, 0.005f, 0.5f, "LeftHandCollisionRay");
    touchPage(ChoiceId, 0.05f, 0.5f, "LeftHandCollisionRay");
    EXPECT_FALSE(choice_->IsFocused());
    EXPECT_EQ(host_.Keys().size(), 2u);
}

TEST_F(VRHandsThreadTest, PullingUpFiveCentimetresLiftsThePagesAndSendsNoKey)
{
    touchPage(ButtonId, 0.005f);
    holdLeftAt(1.25f);
    touchPage(ButtonId, 0.005f);
    EXPECT_NEAR(window_->menuHeight, 0.05f, 1e-4f);
    touchPage(ButtonId, 0.1f);
    EXPECT_TRUE(host_.Keys().empty());
    EXPECT_NEAR(window_->menuHeight, 0.05f, 1e-4f);
    EXPECT_EQ(pulses(0.05f), 0u);
    // The other hand's ray on the same page neither ends nor restarts a touch.
    touchPage(ButtonId, 0.005f);
    touchPage(ButtonId, 0.2f, 0.5f, "RightHandTipCollisionRay");
    touchPage(ButtonId, 0.005f);
    EXPECT_EQ(pulses(0.025f), 2u);
}

TEST_F(VRHandsThreadTest, ReleaseOnAnOpenChoiceSendsArrowsByWhereItWasTouched)
{
    struct Case {
        float u;
        int32_t key;
    };
    const Case cases[] = {{0.05f, 39}, {0.12f, 39}, {0.5f, 13}, {0.88f, 37}, {0.95f, 37}};
    for (const Case& c : cases) {
        ASSERT_TRUE(run([&] {
            choice_->SetFocus();
            if (!choice_->IsOpen())
                choice_->HandleKey(ZARNMenu::ScopeAll, 13, true);
        }));
        ASSERT_TRUE(choice_->IsOpen());
        host_.keys.clear();
        touchPage(ChoiceId, 0.005f, c.u);
        touchPage(ChoiceId, 0.05f, c.u);
        EXPECT_EQ(host_.Keys(), (Keys{{255u, c.key, true}, {255u, c.key, false}})) << c.u;
    }
    // A closed choice takes Return wherever it is touched.
    ASSERT_TRUE(run([&] { choice_->HandleKey(ZARNMenu::ScopeAll, 13, true); }));
    ASSERT_FALSE(choice_->IsOpen());
    host_.keys.clear();
    touchPage(ChoiceId, 0.005f, 0.05f);
    touchPage(ChoiceId, 0.05f, 0.05f);
    EXPECT_EQ(host_.Keys(), (Keys{{255u, 13, true}, {255u, 13, false}}));
}

TEST_F(VRHandsThreadTest, BackIsClickedButNeverDraggedAndDisabledElementsTakeNoKey)
{
    touchPage(BackId, 0.005f);
    holdLeftAt(1.3f);
    touchPage(BackId, 0.005f);
    EXPECT_FLOAT_EQ(window_->menuHeight, 0.0f);
    touchPage(BackId, 0.05f);
    EXPECT_EQ(host_.Keys(), (Keys{{255u, 13, true}, {255u, 13, false}}));
    ASSERT_TRUE(run([&] { button_->SetEnabled(false); }));
    host_.keys.clear();
    touchPage(ButtonId, 0.005f);
    touchPage(ButtonId, 0.05f);
    EXPECT_TRUE(host_.Keys().empty());
}
