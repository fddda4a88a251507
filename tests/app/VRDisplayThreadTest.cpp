// The program with -vr under a private Xvfb and the genuine ROMs: without a headset
// runtime the desktop display runs on; on the simulated headset the left eye shows the
// READY screen on the screen model, the desktop window shows both eyes, and closing
// the display shuts the runtime down.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HeadsetFrames.h"
#include "AppStart.h"
#include "PngPicture.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "app/MainApplication.h"
#include "core/Log.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "display/Template3D.h"
#include "machine/Computer.h"
#include "machine/VIC2.h"
#include "voxel/VoxelManager.h"
#include "platform/PngFile.h"
#include "vr/DXWindowVR.h"
#include "vr/VRRuntimeSim.h"

namespace {

using namespace std::chrono_literals;
using zarn::vr::VREyeLeft;
using zarn::vr::VRSimulator;

constexpr uint32_t LightBlue = 0xFF0088FF;
constexpr uint32_t Blue = 0xFF0000AA;
constexpr int64_t PalFrameCycles = 19656;

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Share of the pixels of a box (0xAARRGGBB picture) near a colour.
size_t threadCount()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

double share(const zarn::test::Picture& p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour)
{
    int32_t hits = 0, all = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x, ++all)
            hits += zarn::test::ColourNear(p.at(x, y), colour, 40) ? 1 : 0;
    return all ? static_cast<double>(hits) / all : 0.0;
}

class VRDisplayThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
        SetLogFilePath((scratch_ / "ZARN.log").string());
        VRSimulator::Instance().Reset();
        zarn::vr::SetVRRuntimeLibrary(nullptr);
    }
    void TearDown() override
    {
        unsetenv("XDG_DOCUMENTS_DIR");
        unsetenv("ZARN_VR_RUNTIME");
        zarn::vr::SetVRRuntimeLibrary(nullptr);
        VRSimulator::Instance().Reset();
    }
    std::unique_ptr<MainApplication> start(std::vector<std::string> words)
    {
        zarn::test::AddGenuineRomArguments(words);
        words.push_back("-vr");
        zarn::test::DisplayStart started;
        auto app = zarn::test::StartWithDisplay(words, started);
        opened_ = started.opened;
        output_ = started.output;
        return app;
    }

    std::filesystem::path scratch_;
    std::string output_;
    bool opened_ = false;
};

}  // namespace

TEST_F(VRDisplayThreadTest, WithoutRuntimeTheDesktopRunsOn)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    unsetenv("ZARN_VR_RUNTIME");
    // Whatever OpenXR runtime this machine has stays out of the run.
    setenv("XR_RUNTIME_JSON", (scratch_ / "absent.json").c_str(), 1);
    auto app = start({"-warp", "-limitcycles", std::to_string(20 * PalFrameCycles)});
    unsetenv("XR_RUNTIME_JSON");
    ASSERT_TRUE(opened_) << output_;
    EXPECT_EQ(app->GetVRWindow(), nullptr);
    EXPECT_NE(app->GetDesktopWindow(), nullptr);
    app->WaitForEmulation();
    app->CloseDisplay();
    const std::string log = readFile(scratch_ / "ZARN.log");
    EXPECT_NE(log.find("No VR headset: no OpenXR runtime found (XR_RUNTIME_JSON names "), std::string::npos) << log;
    EXPECT_NE(log.find("The program runs on the desktop.\n"), std::string::npos) << log;
}

TEST_F(VRDisplayThreadTest, SimulatedHeadsetShowsTheReadyScreenAndTheDesktopBothEyes)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    setenv("ZARN_VR_RUNTIME", "sim", 1);
    VRSimulator& sim = VRSimulator::Instance();
    // The C64 runs at its own speed until the headset shows the READY screen: the
    // headset opens while the C64 boots, and a slow opening (a sanitizer on a busy
    // machine) may outlast a fixed number of frames, none of which would reach it.
    auto app = start({});
    ASSERT_TRUE(opened_) << output_;
    ASSERT_NE(app->GetVRWindow(), nullptr) << readFile(scratch_ / "ZARN.log");
    const auto centreIsBlue = [&] {
        const zarn::vr::SimEyeImage e = sim.LastEye(VREyeLeft);
        if (e.width != 256 || e.rgba.size() < static_cast<size_t>(e.width) * e.height * 4)
            return false;
        const uint8_t* p = &e.rgba[(static_cast<size_t>(e.height / 2) * e.width + e.width / 2) * 4];
        return zarn::test::ColourNear(0xFF000000u | p[0] << 16 | p[1] << 8 | p[2], Blue, 40);
    };
    ASSERT_TRUE(zarn::test::WaitUntil(centreIsBlue, 300s)) << readFile(scratch_ / "ZARN.log");

    const zarn::vr::SimEyeImage eye = sim.LastEye(VREyeLeft);
    ASSERT_EQ(eye.width, 256);
    const auto eyePath = scratch_ / "left-eye.png";
    ASSERT_TRUE(zarn::platform::WritePngFile(eyePath, eye.rgba.data(), eye.width, eye.height,
                                             static_cast<size_t>(eye.width) * 4, zarn::platform::PngLayout::Rgba));
    zarn::test::Picture left;
    ASSERT_TRUE(zarn::test::ReadPng(eyePath, left));
    // The screen stands ahead of the eyes: the blue text window in the middle, framed
    // by the light-blue border, with light-blue text on it.
    EXPECT_GT(share(left, 118, 118, 138, 138, Blue), 0.5) << std::hex << left.at(128, 128);
    double border = 0.0;
    for (uint32_t y = 40; y < 216 && border < 0.3; y += 4)
        border = std::max(border, share(left, 20, y, 236, y + 4, LightBlue));
    EXPECT_GT(border, 0.3);
    EXPECT_LT(share(left, 0, 0, 4, 4, Blue), 0.01);  // the room around is not the screen

    // The desktop window shows the two eyes side by side.
    ZARNRuntime::DirectXWindow* desktop = app->GetDesktopWindow();
    ASSERT_NE(desktop, nullptr);
    const uint32_t presents = desktop->GetTotalPresents();
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return desktop->GetTotalPresents() >= presents + 6; }, 300s));
    const auto shotPath = scratch_ / "desktop.png";
    std::string error;
    ASSERT_TRUE(desktop->SaveScreenshot(shotPath.string(), 300s, &error)) << error;
    zarn::test::Picture shot;
    ASSERT_TRUE(zarn::test::ReadPng(shotPath, shot));
    const uint32_t w = shot.width, h = shot.height;
    EXPECT_GT(share(shot, w / 4 - 10, h / 2 - 10, w / 4 + 10, h / 2 + 10, Blue), 0.5) << std::hex << shot.at(w / 4, h / 2);
    EXPECT_GT(share(shot, 3 * w / 4 - 10, h / 2 - 10, 3 * w / 4 + 10, h / 2 + 10, Blue), 0.5)
        << std::hex << shot.at(3 * w / 4, h / 2);

    app->GetClock()->Stop();
    app->WaitForEmulation();
    app->CloseDisplay();
    EXPECT_EQ(app->GetVRWindow(), nullptr);
    EXPECT_FALSE(sim.IsRunning());
    EXPECT_EQ(sim.ShutdownCount(), 1);
}

TEST_F(VRDisplayThreadTest, HeadsetGetsTheTemplateBlocksTheRoomTransformAndTheVoxelOutput)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    setenv("ZARN_VR_RUNTIME", "sim", 1);
    auto app = start({"-warp", "-limitcycles", std::to_string(10 * PalFrameCycles)});
    ASSERT_TRUE(opened_) << output_;
    DXWindowVR* vr = app->GetVRWindow();
    ASSERT_NE(vr, nullptr) << readFile(scratch_ / "ZARN.log");
    ZARNRuntime::DirectXWindow* desktop = app->GetDesktopWindow();
    Template3D* layers = desktop->GetTemplate();
    ASSERT_NE(layers, nullptr);
    app->WaitForEmulation();

    // The start's template (none set: the empty one) in the headset's units: each
    // cell's vertices halved, z reversed, the flag kept; and each layer's transparent
    // colours.
    for (int32_t layer : {0, 3}) {
        const float* block = layers->GetBlocks() + static_cast<size_t>(layer) * LayerGeometry::BlockFloats;
        const float* copy = vr->SceneVertices(layer);
        ASSERT_TRUE(copy) << "layer " << layer;
        size_t wrong = 0, placed = 0;
        for (size_t i = 0; i < LayerGeometry::BlockFloats; i += 4) {
            const float* t = block + i;
            const float* c = copy + i;
            placed += t[0] != 0.0f;
            wrong += c[0] != t[0] * 0.5f || c[1] != t[1] * 0.5f || c[2] != t[2] * -0.5f || c[3] != t[3];
        }
        EXPECT_GT(placed, LayerGeometry::BlockFloats / 8) << "layer " << layer;
        EXPECT_EQ(wrong, 0u) << "layer " << layer;
        const Template3D::DrawState state = layers->GetDrawState(layer, false);
        EXPECT_EQ(vr->TransparentColours(layer)[0], state.transColor1) << layer;
        EXPECT_EQ(vr->TransparentColours(layer)[1], state.transColor2) << layer;
    }
    // The room is placed by the template's room transform.
    Matrix4 room;
    EXPECT_EQ(vr->GetExternalTransform("3DScenePos", room), SceneOk);

    // The VIC-II draws its voxels for the headset while it is open, for the desktop after.
    VIC2* vic = app->GetComputer()->getVIC();
    EXPECT_EQ(vic->getVICOutput(), vr->OwnVoxelManager().get());
    // A desktop window whose device is made only after the headset opened (a start that
    // outlasted OpenDisplay's wait) attaches its view from its own thread, and leaves
    // the headset its voxels.
    std::thread lateWindow([&] { app->AttachVoxelView(); });
    lateWindow.join();
    EXPECT_EQ(vic->getVICOutput(), vr->OwnVoxelManager().get());
    const std::shared_ptr<VoxelManager> desktopVoxels = desktop->GetVoxelView();
    app->CloseDisplay();
    EXPECT_EQ(vic->getVICOutput(), desktopVoxels.get());
}

TEST_F(VRDisplayThreadTest, ClosingTheHeadsetLeavesNoThreadAndTheRuntimeShutDown)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    setenv("ZARN_VR_RUNTIME", "sim", 1);
    VRSimulator& sim = VRSimulator::Instance();
    auto app = start({"-warp", "-limitcycles", std::to_string(10 * PalFrameCycles)});
    ASSERT_TRUE(opened_) << output_;
    ASSERT_NE(app->GetVRWindow(), nullptr) << readFile(scratch_ / "ZARN.log");
    app->WaitForEmulation();
    ASSERT_TRUE(zarn::test::WaitForHeadsetFrames(3));
    const size_t open = threadCount();

    app->CloseVR();
    EXPECT_FALSE(sim.IsRunning());
    EXPECT_EQ(sim.ShutdownCount(), 1);
    const size_t closed = threadCount();
    // The render thread, three voxel workers and the effects' worker at least went.
    EXPECT_GE(open, closed + 5);

    // Opening and closing again ends where the first closing did.
    ASSERT_TRUE(app->OpenVR()) << readFile(scratch_ / "ZARN.log");
    ASSERT_TRUE(zarn::test::WaitForHeadsetFrames(3));
    EXPECT_GE(threadCount(), closed + 5);
    app->CloseVR();
    EXPECT_EQ(threadCount(), closed);
    EXPECT_EQ(sim.ShutdownCount(), 2);
    EXPECT_FALSE(sim.IsRunning());
    app->CloseDisplay();
}
