// Camera pass-through on the simulated headset: the waiting colour, the camera picture
// in the centred rectangle of its field of view (mirrored, square-rooted colour), the
// black rest, and switching it on and off.
#include <epoxy/gl.h>

#include <fstream>

#include <gtest/gtest.h>

#include "HeadsetTestWindow.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/DXWindowVR.h"
#include "vr/VRRuntimeSim.h"
#include "vr/VRSimCamera.h"

using namespace zarn::vr;

namespace {

constexpr int32_t TargetWidth = 360;
constexpr int32_t TargetHeight = 180;

class VRCameraThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARN_REQUIRE_DISPLAY();
        headset_ = std::make_unique<zarn::test::HeadsetTestWindow>();
        folder_ = headset_->folder;
        window_ = headset_->window.get();
        ASSERT_EQ(headset_->Open(), SceneOk);
    }
    void TearDown() override
    {
        headset_.reset();
        EXPECT_EQ(camera().ServicesHeld(), 0);
    }
    // A scene whose only resource is the pass-through target.
    void loadScene(bool withTarget = true)
    {
        std::ofstream(folder_ / "Scene.xml")
            << "<Scene><Resources>"
            << (withTarget ? "<Texture2D id=\"ARTexture\" width=\"360\" height=\"180\" binding=\"shader target\"/>"
                           : "")
            << "</Resources><Render/></Scene>";
        // The window draws the old scene until the new one is attached.
        auto next = std::make_unique<DXSceneGraph>((folder_ / "Scene.xml").string(), folder_.string() + "/");
        ASSERT_GE(window_->LoadScene(next.get()), 0);
        graph_ = std::move(next);
    }
    std::vector<uint8_t> readTarget()
    {
        std::vector<uint8_t> rgba(static_cast<size_t>(TargetWidth) * TargetHeight * 4);
        auto* target = static_cast<DXSceneTexture2D*>(graph_->FindResource("ARTexture"));
        EXPECT_TRUE(window_->RunOnRenderThread([&] {
            glGetTextureImage(target->Texture()->name.get(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                              static_cast<GLsizei>(rgba.size()), rgba.data());
        }));
        return rgba;
    }
    static std::array<int, 3> At(const std::vector<uint8_t>& rgba, int x, int y)
    {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * TargetWidth + x) * 4];
        return {p[0], p[1], p[2]};
    }
    void frames(uint64_t count) { ASSERT_TRUE(zarn::test::HeadsetTestWindow::Frames(count)); }
    static VRSimCamera& camera() { return VRSimCamera::Instance(); }

    std::unique_ptr<zarn::test::HeadsetTestWindow> headset_;
    std::filesystem::path folder_;
    DXWindowVR* window_ = nullptr;
    std::unique_ptr<DXSceneGraph> graph_;
};

bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 2)
            return false;
    return true;
}

}  // namespace

TEST_F(VRCameraThreadTest, PictureFillsItsFieldOfViewMirroredWithTheRestBlack)
{
    loadScene();
    camera().SetFrame({}, 0, 0);  // no picture yet
    window_->SetAR(true);
    EXPECT_TRUE(window_->arEnabled.load());
    frames(3);
    const auto waiting = readTarget();
    EXPECT_TRUE(Near(At(waiting, 0, 0), {179, 32, 77}));
    EXPECT_TRUE(Near(At(waiting, 180, 90), {179, 32, 77}));
    camera().SetFrame(VRSimCamera::QuarterPicture(64, 48), 64, 48);
    for (int i = 0; i < 200 && camera().FramesServed() == 0; ++i)
        frames(1);
    frames(3);
    const auto rgba = readTarget();
    // 90 x 60 degrees: u from 0.375 to 0.625 (x 135..225), v from 1/3 to 2/3 (y 60..120).
    struct Case {
        int x, y;
        std::array<int, 3> colour;
    };
    const Case cases[] = {
        {140, 65, {0, 255, 0}},      // the rectangle's left edge shows the picture's right: green
        {220, 65, {255, 0, 0}},      // and its right edge the picture's left: red
        {220, 115, {0, 0, 255}},     // bottom left of the picture: blue
        {140, 115, {128, 128, 128}}, // dark grey 64 comes out as its square root
        {133, 90, {0, 0, 0}},        {227, 90, {0, 0, 0}}, {180, 58, {0, 0, 0}}, {180, 122, {0, 0, 0}},
        {0, 0, {0, 0, 0}},           {359, 179, {0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Near(At(rgba, c.x, c.y), c.colour))
            << c.x << "," << c.y << ": " << At(rgba, c.x, c.y)[0] << " " << At(rgba, c.x, c.y)[1] << " "
            << At(rgba, c.x, c.y)[2];
    EXPECT_EQ(camera().ServicesHeld(), 1);
}

TEST_F(VRCameraThreadTest, SwitchingOnTwiceMakesOneCameraAndOffReleasesIt)
{
    window_->SetAR(false);  // no camera: nothing changes
    EXPECT_FALSE(window_->arEnabled.load());
    loadScene();
    window_->SetAR(true);
    TrackedCamera* first = window_->GetTrackedCamera();
    ASSERT_NE(first, nullptr);
    window_->SetAR(true);
    EXPECT_EQ(window_->GetTrackedCamera(), first);
    EXPECT_EQ(camera().ServicesHeld(), 1);
    frames(3);
    window_->SetAR(false);
    EXPECT_EQ(window_->GetTrackedCamera(), nullptr);
    EXPECT_FALSE(window_->arEnabled.load());
    EXPECT_EQ(camera().ServicesHeld(), 0);
}

TEST_F(VRCameraThreadTest, WithoutCameraOrTargetNothingStarts)
{
    // No target in the scene: nothing is made.
    loadScene(false);
    window_->SetAR(true);
    EXPECT_EQ(window_->GetTrackedCamera(), nullptr);
    EXPECT_FALSE(window_->arEnabled.load());
    // No camera, or no streaming service: the camera stays made but stopped.
    struct Case {
        bool present;
        uint32_t failures;
    };
    for (const Case c : {Case{false, 0}, Case{true, SimCameraFail::FrameSize}, Case{true, SimCameraFail::Streaming}}) {
        window_->SetAR(false);
        loadScene();
        camera().SetPresent(c.present);
        camera().SetFailures(c.failures);
        window_->SetAR(true);
        ASSERT_NE(window_->GetTrackedCamera(), nullptr);
        EXPECT_FALSE(window_->GetTrackedCamera()->IsRunning());
        EXPECT_FALSE(window_->arEnabled.load());
        EXPECT_EQ(camera().ServicesHeld(), 0);
        // A camera that exists is not made again by a second switch.
        window_->SetAR(true);
        EXPECT_FALSE(window_->GetTrackedCamera()->IsRunning());
    }
}
