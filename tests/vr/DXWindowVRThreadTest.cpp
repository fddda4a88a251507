// The headset window on the simulated headset: its opening and each failure, what it
// supplies to the scene, the frame loop, the menu billboards, the conditions and the
// screen hand-off.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "HeadsetFrames.h"
#include "SceneWindowHarness.h"
#include "TestSupport.h"
#include "menu/GUIManager.h"
#include "vr/DXSceneBillboard.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneModel.h"
#include "vr/DXSceneStaticVector.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/DXWindowVR.h"
#include "vr/InputAction.h"
#include "vr/VRRuntimeSim.h"

using namespace zarn::vr;
using zarn::test::ReadBuffer;
using zarn::test::ReadFloats;
using zarn::test::ReadTexture;

namespace {

class RecordingCallback : public IDXWindowVRCallback {
public:
    void OnCreateObjects(DXWindow& window) override
    {
        // What the matrix buffers hold before the first frame overwrites them.
        auto& vr = static_cast<DXWindowVR&>(window);
        for (int i = 0; i < 3; ++i) {
            const auto& buffer = i == 0 ? vr.WorldBuffer() : i == 1 ? vr.ProjectionBuffer() : vr.ViewBuffer();
            if (buffer && buffer->Mirror().size() == sizeof(Matrix4))
                std::memcpy(preview[i].m, buffer->Mirror().data(), sizeof(Matrix4));
        }
        ++created;
    }
    Matrix4 preview[3];
    void OnReleaseObjects() override { ++released; }
    void OnRenderGUI() override
    {
        ++guiFrames;
        if (renderGUI)
            renderGUI();
    }
    void OnHeadPose(float x, float y, float z, float, float, float) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++headPoses;
        lastHead[0] = x;
        lastHead[1] = y;
        lastHead[2] = z;
    }
    bool IsGUIActive() override { return guiActive; }

    std::atomic<int> created{0}, released{0}, guiFrames{0};
    std::mutex lock;
    int headPoses = 0;
    float lastHead[3] = {};
    bool guiActive = false;
    std::function<void()> renderGUI;
};

std::string ReadFileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Near(const Matrix4& a, const Matrix4& b, float tolerance = 1e-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a.m[r][c] - b.m[r][c]) > tolerance)
                return false;
    return true;
}

class DXWindowVRThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARN_REQUIRE_DISPLAY();
        folder_ = zarn::test::scratchDir();
        SetLogFilePath((folder_ / "ZARN.log").string());
        sim().Reset();
        SetVRRuntimeLibrary(nullptr);
        window_ = std::make_unique<DXWindowVR>(&callback_, folder_.string() + "/", folder_.string());
        window_->SetRuntimeSetting("sim");
        window_->SetManagers(nullptr, &menu_);
    }
    void TearDown() override
    {
        if (window_) {
            window_->RequestStop();
            sim().Release();
            window_->JoinRenderThread();
            window_.reset();
        }
        SetVRRuntimeLibrary(nullptr);
        sim().Reset();
    }
    static VRSimulator& sim() { return VRSimulator::Instance(); }
    HRESULT open()
    {
        window_->StartRenderThread();
        return window_->WaitUntilReady();
    }
    bool run(const std::function<void()>& step) { return window_->RunOnRenderThread(step); }
    // Lets `count` more frames of the headset pass.
    void frames(uint64_t count) { ASSERT_TRUE(zarn::test::WaitForHeadsetFrames(count)); }
    std::string log() { return ReadFileText(folder_ / "ZARN.log"); }

    std::filesystem::path folder_;
    RecordingCallback callback_;
    ZARNMenu::GUIManager menu_;
    std::unique_ptr<DXWindowVR> window_;
};

}  // namespace

TEST_F(DXWindowVRThreadTest, WithoutRuntimeOpeningFailsSayingNoneWasFound)
{
    window_->SetRuntimeSetting("");
    ::unsetenv("ZARN_VR_RUNTIME");
    // No OpenXR runtime named anywhere the loader looks.
    const char* names[3] = {"XR_RUNTIME_JSON", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* value = std::getenv(names[i]);
        had[i] = value != nullptr;
        saved[i] = value ? value : "";
    }
    ::unsetenv("XR_RUNTIME_JSON");
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (folder_ / "etc").c_str(), 1);
    EXPECT_EQ(open(), SceneFail);
    for (int i = 0; i < 3; ++i)
        had[i] ? ::setenv(names[i], saved[i].c_str(), 1) : ::unsetenv(names[i]);
    EXPECT_NE(log().find("No VR headset: no OpenXR runtime found ("), std::string::npos) << log();
    EXPECT_NE(log().find("OpenDX.OnPrepare"), std::string::npos) << log();
    EXPECT_EQ(sim().InitCount(), 0);
}

TEST_F(DXWindowVRThreadTest, EachOpeningFailureLogsItsLineAndShutsTheRuntimeDown)
{
    struct Case {
        uint32_t simFailure;
        const char* failStep;
        const char* logLine;
    };
    // The runtime's failures end the opening before a context is made; the others
    // once it is.
    constexpr const char* BeforeContext = "OpenDX.OnPrepare";
    constexpr const char* WithContext = "OpenDX.OnOpen";
    const Case cases[] = {
        {SimFail::Init, "", "Unable to init simulated VR runtime: Headset not found (108)"},
        {SimFail::SystemVersion, "", "Unable to init simulated VR runtime: Interface not found (105)"},
        {SimFail::RenderModels, "", "Unable to get IVRRenderModels: Interface not found (105)"},
        {SimFail::Compositor, "", "Compositor initialization failed. See log file for details"},
        {0, "OnOpen::CreateBuffer(ScreenTextureStateBuffer)", "OnOpen::CreateBuffer(ScreenTextureStateBuffer)"},
        {0, "OnOpen::CreateTexture(RenderTextureLeft)", "OnOpen::CreateTexture(RenderTextureLeft)"},
        {0, "OnOpen::CreateTexture(RenderTextureRight)", "OnOpen::CreateTexture(RenderTextureRight)"},
        {0, "OnOpen::CreateTexture2D(DepthStencil-Left)", "OnOpen::CreateTexture2D(DepthStencil-Left)"},
        {0, "OnOpen::CreateTexture2D(DepthStencil-Right)", "OnOpen::CreateTexture2D(DepthStencil-Right)"},
        {0, "OnOpen::Create3DPositionTexture", "OnOpen::Create3DPositionTexture"},
        {0, "OnOpen::CreateBuffer(ProjectionLeft)", "OnOpen::CreateBuffer(ProjectionLeft)"},
        {0, "OnOpen::Init.VoxelManager()", "OnOpen::Init.VoxelManager()"},
        {0, "OnOpen::Init.EffectManager()", "OnOpen::Init.EffectManager()"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        sim().SetFailures(c.simFailure);
        window_->FailStepForTest(c.failStep);
        EXPECT_EQ(open(), SceneFail) << c.logLine;
        const std::string text = log();
        EXPECT_NE(text.find(c.logLine), std::string::npos) << c.logLine << "\n" << text;
        const bool runtime = c.simFailure != 0;
        EXPECT_NE(text.find(runtime ? BeforeContext : WithContext), std::string::npos) << c.logLine << "\n" << text;
        EXPECT_EQ(text.find(runtime ? WithContext : BeforeContext), std::string::npos) << c.logLine << "\n" << text;
        EXPECT_FALSE(sim().IsRunning()) << c.logLine;
        EXPECT_FALSE(window_->IsConnected()) << c.logLine;
    }
}

TEST_F(DXWindowVRThreadTest, OpeningBuildsEyesBuffersAndRoomCorners)
{
    ASSERT_EQ(open(), SceneOk);
    frames(2);
    EXPECT_EQ(callback_.created.load(), 1);
    EXPECT_EQ(window_->EyeWidth(), 256u);
    const auto& corners = window_->RoomCorners();
    // Left front (c1) top then bottom, right front (c0), left back (c2), right back (c3).
    const float expected[8][3] = {{-1, 2.5f, -0.75f}, {-1, 0, -0.75f}, {1, 2.5f, -0.75f}, {1, 0, -0.75f},
                                  {-1, 2.5f, 0.75f},  {-1, 0, 0.75f},  {1, 2.5f, 0.75f},  {1, 0, 0.75f}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(corners[i].x, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(corners[i].y, expected[i][1]) << i;
        EXPECT_FLOAT_EQ(corners[i].z, expected[i][2]) << i;
        EXPECT_FLOAT_EQ(corners[i].w, 1.0f) << i;
    }
    // Before the first frame the world, projection and view buffers hold the preview
    // matrices.
    EXPECT_TRUE(Near(callback_.preview[0],
                     MatrixTranspose(Multiply(MatrixRotationRollPitchYaw(0, 0, 0), MatrixTranslation(0, 0, 2.5f)))));
    EXPECT_TRUE(Near(callback_.preview[1], MatrixTranspose(MatrixPerspectiveFovLH(1.0471979f, 1.0f, 0.001f, 100.0f))));
    EXPECT_TRUE(Near(callback_.preview[2],
                     MatrixTranspose(MatrixLookAtLH({0, 0, -1}, {0, 0, 1}, {0, 1, 0}))));
    // A frame writes the eye's projection and the head's inverse pose over them.
    ASSERT_TRUE(run([&] {
        Matrix4 world;
        std::memcpy(world.m, window_->WorldBuffer()->Mirror().data(), sizeof world.m);
        EXPECT_TRUE(Near(world, MatrixTranspose(window_->HeadPoseInverse())));
    }));
}

TEST_F(DXWindowVRThreadTest, ExternAnswersAreCaseSensitiveAndTheBlankTextureIsZero)
{
    ASSERT_EQ(open(), SceneOk);
    ASSERT_TRUE(run([&] {
        EXPECT_EQ(window_->OnCreateBuffer("Projection"), window_->ProjectionBuffer());
        EXPECT_EQ(window_->OnCreateBuffer("View"), window_->ViewBuffer());
        EXPECT_EQ(window_->OnCreateBuffer("view"), nullptr);
        const auto corner = window_->OnCreateStaticVector("RoomEdgeRightTopBack");
        ASSERT_TRUE(corner);
        EXPECT_FLOAT_EQ(corner->x, 1.0f);
        EXPECT_FLOAT_EQ(corner->y, 2.5f);
        EXPECT_EQ(window_->OnCreateStaticVector("roomEdgeRightTopBack"), nullptr);
        const auto blank = window_->OnCreateTexture2D("PlasicTexture");
        ASSERT_TRUE(blank && blank->Texture());
        for (uint32_t texel : ReadTexture(*blank->Texture()))
            ASSERT_EQ(texel, 0u);
        EXPECT_EQ(window_->OnCreateTexture2D("PlasticTexture"), nullptr);
        for (const char* logo : {"DriveLogoTexture", "ComputerLogoTexture1", "ComputerLogoTexture2", "ARTexture"})
            EXPECT_TRUE(window_->OnCreateTexture2D(logo)) << logo;
        Matrix4 m = MatrixTranslation(7, 7, 7);
        EXPECT_EQ(window_->GetExternalTransform("menupos", m), SceneInvalidArg);
        EXPECT_EQ(window_->GetExternalTransform("3DScenePos", m), SceneFalse);
        EXPECT_TRUE(Near(m, MatrixTranslation(7, 7, 7)));
        EXPECT_EQ(window_->GetExternalTransform("LeftJoystickButtonPos", m), SceneOk);
        EXPECT_TRUE(Near(m, Matrix4::Identity()));
        window_->joystickContacts = [](int32_t port) { return port == 1 ? 0x10 : 0; };
        EXPECT_EQ(window_->GetExternalTransform("LeftJoystickButtonPos", m), SceneOk);
        EXPECT_FLOAT_EQ(m.m[1][3], -0.005f);
        EXPECT_EQ(window_->GetExternalTransform("LeftControllerPos", m), SceneOk);
        EXPECT_FLOAT_EQ(m.m[0][3], -0.2f);  // the rig's left controller, runtime layout
        EXPECT_FLOAT_EQ(m.m[3][3], 1.0f);
    }));
}

TEST_F(DXWindowVRThreadTest, BuiltInModelsHaveTheirCountsAndBounds)
{
    ASSERT_EQ(open(), SceneOk);
    ASSERT_TRUE(run([&] {
        struct Case {
            const char* id;
            uint32_t vertices;
            size_t indices;
        };
        for (const Case& c : {Case{"ScreenModel", 1271, 2518}, Case{"3DSceneModel", 100000, 0},
                              Case{"KeyModel", 20, 30}, Case{"Monitor1Model", 270, 270},
                              Case{"Computer1Model", 888, 888}, Case{"Drive5Model", 6, 6}}) {
            const auto model = window_->OnCreateModel(c.id, nullptr);
            ASSERT_TRUE(model) << c.id;
            EXPECT_EQ(model->VertexCount(), c.vertices) << c.id;
            EXPECT_EQ(model->PendingIndices().size() + model->UploadedIndices().size(), c.indices) << c.id;
        }
        EXPECT_EQ(window_->OnCreateModel("screenModel", nullptr), nullptr);
        // The key cap: first vertex (0, 1, 0) scaled by 0.47, z and the normal's y flipped.
        const auto key = window_->OnCreateModel("KeyModel", nullptr);
        const float* v = reinterpret_cast<const float*>(key->PendingVertices().data());
        EXPECT_FLOAT_EQ(v[1], 0.47f);
        EXPECT_FLOAT_EQ(v[5], -1.0f);
        EXPECT_EQ(key->PendingIndices()[1], 3u);
        // The screen grid's corners.
        const auto screen = window_->OnCreateModel("ScreenModel", nullptr);
        const float* s = reinterpret_cast<const float*>(screen->PendingVertices().data());
        EXPECT_FLOAT_EQ(s[0], -0.1425f);
        EXPECT_FLOAT_EQ(s[4], 0.18f);
        EXPECT_FLOAT_EQ(s[5], 0.92f);
        const float* last = s + 6 * 1270;
        EXPECT_NEAR(last[0], 0.1355f, 1e-3f);
        EXPECT_NEAR(last[1], 0.1006f, 1e-3f);
        EXPECT_EQ(screen->Topology(), SceneTopology::TriangleStrip);
    }));
}

TEST(DXWindowVRMath, MatrixAnglesMatchHandMath)
{
    // A head turned 30 degrees about y and tilted 20 degrees about x.
    const Matrix4 m = Multiply(MatrixRotationRollPitchYaw(0.349066f, 0, 0), MatrixRotationRollPitchYaw(0, 0.523599f, 0));
    float a = 0, b = 0, c = 0;
    DXWindowVR::GetMatrixAngles(m, a, b, c);
    const float c2x = m.m[0][2], c2y = m.m[1][2], c2z = m.m[2][2];
    EXPECT_FLOAT_EQ(a, std::atan2(c2x, c2z));
    EXPECT_FLOAT_EQ(b, std::atan2(std::sqrt(c2x * c2x + c2z * c2z), c2y));
    EXPECT_FLOAT_EQ(c, std::atan2(m.m[0][1], m.m[2][1]));
    // Identity: looking straight along z, upright.
    DXWindowVR::GetMatrixAngles(Matrix4::Identity(), a, b, c);
    EXPECT_FLOAT_EQ(a, 0.0f);
    EXPECT_FLOAT_EQ(b, 1.5707964f);
    EXPECT_FLOAT_EQ(c, 0.0f);
    // A runtime pose becomes its transpose with (0, 0, 0, 1) as the last column.
    VRMatrix34 pose{{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
    const Matrix4 converted = DXWindowVR::ConvertPose(pose);
    EXPECT_FLOAT_EQ(converted.m[3][0], 4);
    EXPECT_FLOAT_EQ(converted.m[0][1], 5);
    EXPECT_FLOAT_EQ(converted.m[3][3], 1);
    EXPECT_FLOAT_EQ(converted.m[0][3], 0);
}

TEST_F(DXWindowVRThreadTest, FramesSubmitBothEyesAndARefusedLeftEyeStopsTheRight)
{
    ASSERT_EQ(open(), SceneOk);
    frames(3);
    EXPECT_GE(sim().SubmitCount(VREyeLeft), 2);
    EXPECT_GE(sim().SubmitCount(VREyeRight), 2);
    const SimEyeImage left = sim().LastEye(VREyeLeft);
    ASSERT_EQ(left.width, 256);
    // An empty scene leaves the eye in the space colour (0.1 grey).
    EXPECT_NEAR(left.rgba[0], 26, 2);
    EXPECT_EQ(left.rgba[3], 255);
    std::vector<uint8_t> mirror;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(window_->ReadMirror(mirror, w, h));
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 256);
    sim().SetFailures(SimFail::SubmitLeft);
    window_->JoinRenderThread();  // the refused submit ends the loop
    // Every frame before submitted both eyes; the refused left eye kept the right one back.
    EXPECT_EQ(sim().SubmitCount(VREyeRight), sim().SubmitCount(VREyeLeft));
    // The end of the loop closed the window: the runtime is shut down.
    EXPECT_FALSE(sim().IsRunning());
    EXPECT_EQ(callback_.released.load(), 1);
}

TEST_F(DXWindowVRThreadTest, MenuStandsAheadOncePerOpeningAndAnUntrackedHeadKeepsItsPose)
{
    SimRig rig = SimRig::Default();
    // Head at (0.3, 1.6, 0.2) turned 90 degrees left (looking along -x), lost after
    // 0.05 s at another place.
    rig.keys[0] = {SimKeyframe{0.0, 0.3f, 1.6f, 0.2f, 90, 0, 0, true},
                   SimKeyframe{0.05, 0.3f, 1.6f, 0.2f, 90, 0, 0, true},
                   SimKeyframe{0.06, 5.0f, 5.0f, 5.0f, 0, 0, 0, false}};
    sim().SetRig(rig);
    ASSERT_EQ(open(), SceneOk);
    frames(10);
    ASSERT_TRUE(run([&] {
        EXPECT_NEAR(window_->HeadPose().m[3][0], 0.3f, 1e-5f);
        EXPECT_NEAR(window_->HeadPose().m[3][2], 0.2f, 1e-5f);
        EXPECT_FALSE(window_->IsMenuPlaced());
    }));
    {
        std::lock_guard<std::mutex> guard(callback_.lock);
        EXPECT_NEAR(callback_.lastHead[0], 0.3f, 1e-5f);
    }
    menu_.SetMenuState(ZARNMenu::MenuState::Open);
    frames(2);
    ASSERT_TRUE(run([&] {
        EXPECT_TRUE(window_->IsMenuPlaced());
        const Matrix4& m = window_->MenuMatrix();
        // Looking along -x: the menu stands 0.5 m towards -x, 0.4 m below the eyes.
        EXPECT_NEAR(m.m[0][3], 0.3f - 0.5f, 1e-5f);
        EXPECT_NEAR(m.m[1][3], 1.6f - 0.4f, 1e-5f);
        EXPECT_NEAR(m.m[2][3], 0.2f, 1e-5f);
        Matrix4 asked;
        EXPECT_EQ(window_->GetExternalTransform("MenuPos", asked), SceneOk);
        EXPECT_TRUE(Near(asked, m));
    }));
    menu_.SetMenuState(ZARNMenu::MenuState::Closed);
    frames(2);
    ASSERT_TRUE(run([&] { EXPECT_FALSE(window_->IsMenuPlaced()); }));
}

TEST_F(DXWindowVRThreadTest, MenuPagesStandInAColumnAndTheFullListKeepsItsPages)
{
    ASSERT_EQ(open(), SceneOk);
    ASSERT_TRUE(run([&] {
        // World width 0.35 m: pixel heights give world heights 0.2, 0.1 and 0.3.
        ASSERT_TRUE(window_->GetMenuPageSurface(1, 350, 200, true));
        ASSERT_TRUE(window_->GetMenuPageSurface(2, 350, 100, true));
        ASSERT_TRUE(window_->GetMenuPageSurface(3, 350, 300, true));
        ASSERT_TRUE(window_->GetMenuPageSurface(DXWindowVR::BackButtonId, 350, 100, true));
        ASSERT_TRUE(window_->GetMenuPageSurface(4, 350, 100, false));
        Matrix4 world = Matrix4::Identity();
        DXSceneGraph graph("Scene.xml", folder_.string());
        window_->CustomAction("RenderMenu", world, nullptr, graph);
        const auto& placed = window_->LastMenuPlacement();
        ASSERT_EQ(placed.size(), 4u);
        EXPECT_NEAR(placed[0].y, 0.1f, 1e-4f);
        EXPECT_NEAR(placed[1].y, 0.26f, 1e-4f);
        EXPECT_NEAR(placed[2].y, 0.47f, 1e-4f);
        EXPECT_EQ(placed[3].id, DXWindowVR::BackButtonId);
        EXPECT_FLOAT_EQ(placed[3].x, -0.4f);
        EXPECT_FLOAT_EQ(placed[3].y, 0.15f);
        window_->menuHeight = 0.3f;
        window_->CustomAction("RenderMenu", world, nullptr, graph);
        EXPECT_EQ(window_->LastMenuPlacement().size(), 3u);  // the third page left the band
        // A new size remakes the billboard under the same id, without a second order entry.
        // (The old billboard is held, so the new one cannot take its address.)
        const std::shared_ptr<DXSceneBillboard> before = window_->GetMenuPageSurface(1, 350, 200, true)->Billboard();
        VRMenuSurface* after = window_->GetMenuPageSurface(1, 350, 150, true);
        ASSERT_TRUE(after);
        EXPECT_NE(before, after->Billboard());
        EXPECT_EQ(window_->MenuPages().order.size(), 5u);
        // Past 50 entries new ids are refused, while the ids shown keep their surfaces.
        for (int32_t id = 100; id < 150; ++id)
            window_->GetMenuPageSurface(id, 64, 32, true);
        EXPECT_EQ(window_->MenuPages().entries.size(), 51u);
        EXPECT_EQ(window_->GetMenuPageSurface(500, 64, 32, true), nullptr);
        EXPECT_NE(window_->GetMenuPageSurface(2, 350, 100, true), nullptr);
        window_->ReleaseMenuPages();
        EXPECT_TRUE(window_->MenuPages().entries.empty());
        EXPECT_FLOAT_EQ(window_->menuHeight, 0.0f);
        // Pinned panels: a column without band or offset.
        window_->GetPinnedPanelSurface(7, 350, 100, true);
        window_->GetPinnedPanelSurface(8, 350, 200, true);
        window_->CustomAction("RenderGadgets", world, nullptr, graph);
        ASSERT_EQ(window_->LastGadgetPlacement().size(), 2u);
        EXPECT_NEAR(window_->LastGadgetPlacement()[0].y, 0.05f, 1e-4f);
        EXPECT_NEAR(window_->LastGadgetPlacement()[1].y, 0.21f, 1e-4f);
    }));
}

TEST_F(DXWindowVRThreadTest, ConditionsFollowTheirSwitches)
{
    ASSERT_EQ(open(), SceneOk);
    const int32_t on = 1, off = 0;
    window_->OnInfo(3, 8, &on, sizeof on);   // motor running
    window_->OnInfo(1, 8, &off, sizeof off); // LED off
    window_->OnInfo(1, 9, &on, sizeof on);   // another drive: ignored
    window_->OnInfo(2, 8, &on, sizeof on);   // another info: ignored
    window_->SetVRMode(2);
    window_->showRoom = false;
    window_->arEnabled = true;
    callback_.guiActive = true;
    menu_.SetMenuState(ZARNMenu::MenuState::OpenPinned);
    const std::pair<const char*, HRESULT> cases[] = {
        {"IsDrivePowerOn", SceneOk},       {"IsDrivePowerOff", SceneFalse},  {"IsDriveOn", SceneFalse},
        {"IsDriveOff", SceneOk},           {"Computer", SceneOk},            {"Room", SceneFalse},
        {"RenderLeftHand", SceneOk},       {"RenderRightHand", SceneFalse},  {"RenderGUI", SceneOk},
        {"RenderMenu", SceneOk},           {"Render3DScene", SceneFalse},    {"Render3DExt", SceneOk},
        {"RenderBigScreen", SceneFalse},   {"NoAR", SceneFalse},             {"AR", SceneOk},
        {"RenderLeftJoystick", SceneFalse}, {"RenderRightJoystick", SceneOk}, {"Unknown", SceneOk},
        {"room", SceneOk},
    };
    // The hands' modes belong to the render thread, whose hand step keeps a mode while
    // the controller is neither upright nor pointing (the rig's rest pose).
    ASSERT_TRUE(run([&] {
        window_->GetInputAction()->handMode[1] = InputAction::JoystickMode;
        window_->Hand(1).joystickMode = true;
        for (const auto& [name, expected] : cases)
            EXPECT_EQ(window_->EvaluateCondition(name), expected) << name;
    }));
    // The six custom steps answer S_OK, known or not.
    DXSceneGraph graph("Scene.xml", folder_.string());
    ASSERT_TRUE(run([&] {
        Matrix4 world = Matrix4::Identity();
        for (const char* name : {"SetScreenTexture", "Render3DScene", "Render3DExt", "RenderKeyboard", "RenderMenu",
                                 "RenderGadgets", "Other"})
            EXPECT_EQ(window_->CustomAction(name, world, nullptr, graph), SceneOk) << name;
    }));
}

TEST_F(DXWindowVRThreadTest, ScreenHandOffWeavesFieldsAndCutsLayerTiles)
{
    const int32_t width = 504, height = 312;
    std::vector<uint8_t> screen(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            screen[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>((x + y) % 16);
    std::vector<uint8_t> layers(static_cast<size_t>(width) * height * 4);
    for (int32_t layer = 0; layer < 4; ++layer)
        std::memset(&layers[static_cast<size_t>(layer) * height * width], 40 + layer,
                    static_cast<size_t>(height) * width);
    layers[static_cast<size_t>(31) * width + 86] = 99;  // layer 0's first tile texel

    window_->SetScreen(width, height, width, screen.data(), nullptr);  // not open: only counted
    EXPECT_EQ(window_->ScreenFrameCounter(), 1u);
    ASSERT_EQ(open(), SceneOk);
    // The first picture after opening asks the pool for its size and is dropped.
    window_->SetScreen(width, height, width, screen.data(), nullptr);  // 2: even
    EXPECT_EQ(window_->ScreenPool().ReadyCount(), 0u);
    ASSERT_TRUE(run([&] {
        Matrix4 world;
        DXSceneGraph graph("Scene.xml", folder_.string());
        window_->CustomAction("SetScreenTexture", world, nullptr, graph);
    }));
    window_->SetScreen(width, height, width, screen.data(), nullptr);  // 3: odd, tag 1
    ASSERT_TRUE(run([&] {
        Matrix4 world;
        DXSceneGraph graph("Scene.xml", folder_.string());
        window_->CustomAction("SetScreenTexture", world, nullptr, graph);
        const auto& odd = window_->OddFieldBuffer();
        ASSERT_TRUE(odd);
        EXPECT_EQ(window_->NewTex(), 1u);
        EXPECT_EQ(odd->Height(), 2 * height);
        std::vector<uint8_t> texels(static_cast<size_t>(width) * 2 * height);
        glGetTextureImage(odd->Texture()->name.get(), 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                          static_cast<GLsizei>(texels.size()), texels.data());
        for (int32_t row = 0; row < 2 * height; row += 2)
            ASSERT_EQ(texels[static_cast<size_t>(row) * width + 5], DXWindowVR::MissingRowIndex) << row;
        EXPECT_EQ(texels[static_cast<size_t>(1) * width + 5], 5);
        EXPECT_EQ(texels[static_cast<size_t>(3) * width + 5], 6);
    }));
    // Layered mode: odd pictures are dropped whole, even ones give four tiles and tag 0.
    window_->SetVRMode(1);
    window_->SetScreen(width, height, width, screen.data(), layers.data());  // 4: even
    EXPECT_EQ(window_->LayerPool(0).ReadyCount(), 0u);  // the layer pools learn their size
    ASSERT_TRUE(run([&] {
        for (int i = 0; i < 4; ++i)
            window_->LayerPool(i).TakeNewest(window_.get());
    }));
    window_->SetScreen(width, height, width, screen.data(), layers.data());  // 5: odd, dropped
    EXPECT_EQ(window_->LayerPool(0).ReadyCount(), 0u);
    window_->SetScreen(width, height, width, screen.data(), layers.data());  // 6: even
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(window_->LayerPool(i).ReadyCount(), 1u) << i;
    ASSERT_TRUE(run([&] {
        const auto tile = window_->LayerPool(0).TakeNewest(window_.get());
        ASSERT_TRUE(tile);
        std::vector<uint8_t> texels(400 * 250);
        glGetTextureImage(tile->Texture()->name.get(), 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                          static_cast<GLsizei>(texels.size()), texels.data());
        EXPECT_EQ(texels[0], 99);  // column 86, row 31
        EXPECT_EQ(texels[1], 40);
        const auto third = window_->LayerPool(3).TakeNewest(window_.get());
        glGetTextureImage(third->Texture()->name.get(), 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                          static_cast<GLsizei>(texels.size()), texels.data());
        EXPECT_EQ(texels[399 + 249 * 400], 43);
    }));
}

// An NTSC frame is shorter than the room the VIC keeps for each plane: each tile still
// takes its own plane, not rows of the plane above it.
TEST_F(DXWindowVRThreadTest, AnNtscFrameGivesEachLayerTileItsOwnPlane)
{
    const int32_t width = 504, height = 263, planeRows = 312;
    std::vector<uint8_t> screen(static_cast<size_t>(width) * height, 1);
    std::vector<uint8_t> layers(static_cast<size_t>(width) * planeRows * 4, 0);
    for (int32_t layer = 0; layer < 4; ++layer)
        std::memset(&layers[static_cast<size_t>(layer) * planeRows * width], 40 + layer,
                    static_cast<size_t>(height) * width);
    ASSERT_EQ(open(), SceneOk);
    window_->SetVRMode(1);
    // Odd pictures are dropped; the first even one tells the pools their size, the next
    // even one is kept.
    window_->SetScreen(width, height, width, screen.data(), layers.data(), planeRows);  // 1: odd
    window_->SetScreen(width, height, width, screen.data(), layers.data(), planeRows);
    ASSERT_TRUE(run([&] {
        for (int i = 0; i < 4; ++i)
            window_->LayerPool(i).TakeNewest(window_.get());
    }));
    window_->SetScreen(width, height, width, screen.data(), layers.data(), planeRows);  // odd, dropped
    window_->SetScreen(width, height, width, screen.data(), layers.data(), planeRows);
    ASSERT_TRUE(run([&] {
        std::vector<uint8_t> texels(400 * 250);
        for (int i = 0; i < 4; ++i) {
            const auto tile = window_->LayerPool(i).TakeNewest(window_.get());
            ASSERT_TRUE(tile) << i;
            glGetTextureImage(tile->Texture()->name.get(), 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                              static_cast<GLsizei>(texels.size()), texels.data());
            // The tile's first and last rows that the frame holds (lines 31 and 262).
            EXPECT_EQ(texels[5], 40 + i) << i;
            EXPECT_EQ(texels[static_cast<size_t>(height - 31 - 1) * 400 + 5], 40 + i) << i;
        }
    }));
}

TEST_F(DXWindowVRThreadTest, SceneVerticesAreHalvedWithZReversedAndColoursPaired)
{
    ASSERT_EQ(open(), SceneOk);
    // Four template blocks of zeros (cleared in one go: an element-wise fill of 154 MB
    // is slow under the thread sanitizer).
    std::unique_ptr<float[]> corners(new float[DXWindowVR::LayerBlockBytes / 4 * DXWindowVR::LayerCount]());
    corners[0] = 2;
    corners[1] = 4;
    corners[2] = 6;
    corners[3] = 1;
    // The first cell's octagon, and the second cell's first corner after it.
    const size_t cellFloats = DXWindowVR::CellBytes / 4;
    corners[8 * 4] = 12;
    corners[cellFloats] = 10;
    const size_t layer1 = DXWindowVR::LayerBlockBytes / 4;
    corners[layer1] = 8;
    window_->Set3DSceneVertices(reinterpret_cast<const uint8_t*>(corners.get()), {3, 7, 5});
    const float* stored = window_->SceneVertices(0);
    ASSERT_TRUE(stored);
    EXPECT_FLOAT_EQ(stored[0], 1);
    EXPECT_FLOAT_EQ(stored[1], 2);
    EXPECT_FLOAT_EQ(stored[2], -3);
    EXPECT_FLOAT_EQ(stored[3], 1);
    // Whole cells, octagons included, cell after cell.
    EXPECT_FLOAT_EQ(stored[8 * 4], 6);
    EXPECT_FLOAT_EQ(stored[cellFloats], 5);
    EXPECT_FLOAT_EQ(window_->SceneVertices(1)[0], 4);
    EXPECT_EQ(window_->TransparentColours(0), (std::array<int32_t, 2>{3, 7}));
    EXPECT_EQ(window_->TransparentColours(1), (std::array<int32_t, 2>{5, 0}));
    EXPECT_EQ(window_->TransparentColours(2), (std::array<int32_t, 2>{0, 0}));
    frames(2);
    ASSERT_TRUE(run([&] {
        float texel[4] = {};
        const GLuint positions = window_->PositionTexture(0)->Texture()->name.get();
        glGetTextureSubImage(positions, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, sizeof texel, texel);
        EXPECT_FLOAT_EQ(texel[0], 1);
        EXPECT_FLOAT_EQ(texel[2], -3);
        // The geometry shader finds cell x's vertices from texel 24 x on.
        glGetTextureSubImage(positions, 0, DXWindowVR::CellVertices, 0, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, sizeof texel,
                             texel);
        EXPECT_FLOAT_EQ(texel[0], 5);
    }));
}

TEST_F(DXWindowVRThreadTest, PilesOfPicturesShowTheNewestOfEachFieldNotOlderOnesLater)
{
    const int32_t width = 16, height = 8;
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height);
    ASSERT_EQ(open(), SceneOk);
    window_->SetScreen(width, height, width, picture.data(), nullptr);  // the pool learns the size
    Matrix4 world;
    DXSceneGraph graph("Scene.xml", folder_.string());
    ASSERT_TRUE(run([&] { window_->CustomAction("SetScreenTexture", world, nullptr, graph); }));
    // Four pictures pile up before the render thread looks: colours 1, 2, 3 and 4.
    for (uint8_t colour = 1; colour <= 4; ++colour) {
        std::fill(picture.begin(), picture.end(), colour);
        window_->SetScreen(width, height, width, picture.data(), nullptr);
    }
    const auto firstTexel = [&](const ScreenTexturePoolBufferPtr& field) {
        std::vector<uint8_t> texels(static_cast<size_t>(width) * 2 * height);
        glGetTextureImage(field->Texture()->name.get(), 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                          static_cast<GLsizei>(texels.size()), texels.data());
        return texels[static_cast<size_t>(field->Tag()) * width];
    };
    ASSERT_TRUE(run([&] {
        window_->CustomAction("SetScreenTexture", world, nullptr, graph);
        ASSERT_TRUE(window_->OddFieldBuffer() && window_->EvenFieldBuffer());
        const uint8_t odd = firstTexel(window_->OddFieldBuffer());
        const uint8_t even = firstTexel(window_->EvenFieldBuffer());
        // The two newest pictures are shown, one per field; nothing older waits.
        EXPECT_EQ(std::max(odd, even), 4);
        EXPECT_EQ(std::min(odd, even), 3);
        EXPECT_EQ(window_->ScreenPool().ReadyCount(), 0u);
        window_->CustomAction("SetScreenTexture", world, nullptr, graph);
        EXPECT_EQ(std::max(firstTexel(window_->OddFieldBuffer()), firstTexel(window_->EvenFieldBuffer())), 4);
    }));
}

TEST_F(DXWindowVRThreadTest, SetScreenCopiesWithoutWaitingUntilThePoolIsFullThenWaitsItsBoundOnly)
{
    const int32_t width = 504, height = 312;
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height, 5);
    ASSERT_EQ(open(), SceneOk);
    window_->SetScreen(width, height, width, picture.data(), nullptr);  // the pool learns the size
    Matrix4 world;
    DXSceneGraph graph("Scene.xml", folder_.string());
    ASSERT_TRUE(run([&] { window_->CustomAction("SetScreenTexture", world, nullptr, graph); }));
    // The render thread takes nothing from now on: six pictures fill the pool, each a
    // copy that finds a free buffer and does not wait.
    const uint64_t waitsBefore = window_->ScreenPool().WaitCount();
    for (int i = 0; i < 6; ++i)
        window_->SetScreen(width, height, width, picture.data(), nullptr);
    EXPECT_EQ(window_->ScreenPool().WaitCount(), waitsBefore);
    EXPECT_EQ(window_->ScreenPool().ReadyCount(), 6u);
    // Further pictures find no free buffer and are dropped after the pool's wait: each
    // one waits, for at least the bound, and not much longer than it (the quickest of
    // three tells, as a loaded machine may hold up any single one).
    using Clock = std::chrono::steady_clock;
    const auto bound = std::chrono::milliseconds(ScreenTexturePool::AcquireWaitMs);
    auto quickest = Clock::duration::max();
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        window_->SetScreen(width, height, width, picture.data(), nullptr);
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, bound);
        quickest = std::min(quickest, waited);
    }
    EXPECT_EQ(window_->ScreenPool().WaitCount(), waitsBefore + 3);
    EXPECT_LT(quickest, std::chrono::milliseconds(500));
    EXPECT_EQ(window_->ScreenPool().ReadyCount(), 6u);
}
