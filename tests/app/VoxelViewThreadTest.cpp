// The voxel view in the program: under a private Xvfb with the genuine ROMs, view
// mode 6 shows the READY screen as lit blocks.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppStart.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "app/MainApplication.h"
#include "app/PngPicture.h"
#include "display/DirectXWindow.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t FramesToReady = 150;
constexpr int64_t PalFrameCycles = 19656;

}  // namespace

TEST(VoxelViewThreadTest, ReadyScreenIsDrawnAsBlocks)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    const auto scratch = zarn::test::scratchDir();
    setenv("XDG_DOCUMENTS_DIR", scratch.c_str(), 1);
    std::vector<std::string> words;
    zarn::test::AddGenuineRomArguments(words);
    words.insert(words.end(), {"-warp", "-limitcycles", std::to_string(FramesToReady * PalFrameCycles)});
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    testing::internal::CaptureStdout();
    auto app = zarn::test::StartApplication(argv);
    ASSERT_TRUE(app->InitDrives());
    app->SetupPALNTSC();
    const bool opened = app->OpenDisplay();
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << output;
    ZARNRuntime::DirectXWindow* window = app->GetDesktopWindow();
    ASSERT_NE(window, nullptr);
    // The window thread sets its first view mode once it is up.
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return window->GetViewMode() != 0; }));
    app->SetViewMode(ZARNRuntime::ViewScreen3DExt);
    ASSERT_TRUE(app->StartClock());
    app->WaitForEmulation();
    // Up to five frames may still wait in the pool, one shown per pass: let them go by.
    // The whole screen of blocks drew at one frame in tens of seconds under the thread
    // sanitizer on a busy machine, hence the generous bounds.
    const uint32_t presents = window->GetTotalPresents();
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return window->GetTotalPresents() >= presents + 6; }, 300s));

    const auto path = scratch / "voxels.png";
    std::string error;
    ASSERT_TRUE(window->SaveScreenshot(path.string(), 300s, &error)) << error;
    app->CloseDisplay();
    unsetenv("XDG_DOCUMENTS_DIR");
    zarn::test::Picture shot;
    ASSERT_TRUE(zarn::test::ReadPng(path, shot));

    // Lit blocks: the blue background's cubes and the light blue text's, in shades.
    uint32_t blue = 0, light = 0;
    for (uint32_t y = 0; y < shot.height; ++y)
        for (uint32_t x = 0; x < shot.width; ++x) {
            const uint32_t c = shot.at(x, y);
            const uint32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
            if (b > 90 && r < 40 && g < 40)
                ++blue;
            else if (b > 150 && g > 80 && r < 60)
                ++light;
        }
    EXPECT_GT(blue, shot.width * shot.height / 10) << "the background layer's blocks";
    EXPECT_GT(light, 2000u) << "the text's blocks";
}
