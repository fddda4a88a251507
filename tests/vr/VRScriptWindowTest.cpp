// The headset window as the script's VR object reaches it: scene orientation, position
// and scale under the scene lock, and the head's pose and space colour handed between
// the render thread and a script thread.
#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "HeadsetTestWindow.h"
#include "vr/DXWindowVR.h"
#include "vr/VRRuntimeSim.h"

using namespace zarn::vr;

TEST(VRScriptWindowTest, OrientationPositionAndScaleFollowTheScript)
{
    DXWindowVR window(nullptr, "", "");
    // Speed 0 (or less): the turn takes one second; otherwise the speed in radians per second.
    struct Case {
        float yaw, speed;
        double rate;
    };
    const double quarter = 90.0f / 57.2958f;
    const Case cases[] = {{90, 0, quarter}, {90, -3, quarter}, {90, 1, 1.0}, {-90, 1, -1.0}, {-90, 0, -quarter}};
    for (const Case& c : cases) {
        // Nothing steps the window's turn here: each case starts from 0.
        window.SetSceneOrientation(c.yaw, 0, 0, c.speed);
        double targets[3], rates[3];
        window.GetOrientationTargets(targets, rates);
        EXPECT_NEAR(targets[0], c.yaw > 0 ? quarter : -quarter, 1e-6) << c.yaw << " " << c.speed;
        EXPECT_NEAR(rates[0], c.rate, 1e-6) << c.yaw << " " << c.speed;
        // Stepped as the frame steps it: at rest after 1 s, or after about 1.57 s at speed 1.
        TimedValueInterpolator turn;
        turn.active = true;
        turn.target = targets[0];
        turn.rate = rates[0];
        turn.lastTick = 1000;
        const uint64_t ms = c.speed <= 0 ? 1000 : 1571;
        turn.StepAt(1000 + ms - 2);
        EXPECT_TRUE(turn.active);
        EXPECT_NEAR(turn.StepAt(1000 + ms), targets[0], 1e-9);
        EXPECT_FALSE(turn.active);
    }
    // Ext3D keeps the scale with z negated; leaving it flips it back.
    window.SetVRMode(2);
    window.SetSceneScale(1, 1, 1);
    EXPECT_FLOAT_EQ(window.GetSceneScale().z, -1.0f);
    window.InvertSceneScaleZ();
    window.SetVRMode(1);
    EXPECT_FLOAT_EQ(window.GetSceneScale().z, 1.0f);
    window.SetSceneScale(2, 3, 4);
    EXPECT_FLOAT_EQ(window.GetSceneScale().z, 4.0f);
    // A position without interpolation ends a running one.
    bool smooth = false;
    window.SetScenePosition(1, 2, 3, true);
    window.GetScenePosition(&smooth);
    EXPECT_TRUE(smooth);
    window.SetScenePosition(4, 5, 6, false);
    const SceneFloat4 at = window.GetScenePosition(&smooth);
    EXPECT_FALSE(smooth);
    EXPECT_FLOAT_EQ(at.x, 4.0f);
    EXPECT_FLOAT_EQ(at.z, 6.0f);
}

TEST(VRScriptWindowTest, HeadPoseAndColourCrossThreadsThread)
{
    ZARN_REQUIRE_DISPLAY();
    zarn::test::HeadsetTestWindow headset;
    DXWindowVR* window = headset.window.get();
    ASSERT_EQ(headset.Open(), SceneOk);
    // A script thread reads the pose and sets the colour while frames run.
    std::atomic<bool> done{false};
    float seen[4][4] = {}, inverse[4][4] = {};
    std::thread script([&] {
        for (int i = 0; i < 200 && !done.load(); ++i) {
            window->GetHeadPose(seen, inverse);
            window->SetSpaceColor(0.0f, 0.5f, static_cast<float>(i % 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool ran = zarn::test::HeadsetTestWindow::Frames(5);
    done.store(true);
    script.join();
    ASSERT_TRUE(ran);
    window->GetHeadPose(seen, inverse);
    // The default rig's headset stands at 1.7 m looking ahead: its inverse's third row
    // is the direction (0, 0, 1).
    EXPECT_FLOAT_EQ(seen[3][1], 1.7f);
    EXPECT_FLOAT_EQ(inverse[2][2], 1.0f);
    EXPECT_NEAR(inverse[3][1], -1.7f, 1e-6f);
}
