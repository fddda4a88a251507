// The menu on the window thread beside a running emulation thread: drawing every frame,
// F10 with the pause while the menu is open, Alt+P and the view modes never hold the
// machine up, and Alt+Q ends the emulation. Run under the thread sanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "CanvasPicture.h"
#include "MenuStart.h"
#include "TestSupport.h"
#include "app/MainApplication.h"
#include "core/SystemClock.h"
#include "core/SystemTrace.h"
#include "machine/Computer.h"
#include "menu/GUIManager.h"
#include "menu/VirtualKeys.h"

using namespace ZARNMenu;

TEST(MenuWindowThread, DrawingAndMenuKeysNeverHoldTheEmulationUp)
{
    const std::filesystem::path scratch = zarn::test::scratchDir();
    setenv("XDG_DOCUMENTS_DIR", scratch.c_str(), 1);
    testing::internal::CaptureStdout();
    auto app = zarn::test::StartApplicationWithMenu({"-warp"});
    ASSERT_TRUE(app->GetGUIManager() && app->GetComputer());
    app->GetComputer()->getTrace().SetConsoleOutput(nullptr);
    app->SetPauseOnMenu(true);
    ASSERT_TRUE(app->StartClock());
    testing::internal::GetCapturedStdout();

    // This thread is the window thread from here on.
    GUIManager* menu = app->GetGUIManager();
    menu->SetGUIThread(std::this_thread::get_id());
    zarn::test::CanvasPicture picture(1024, 768);
    ASSERT_TRUE(app->CreateGUIRenderer(picture.Context()));
    SystemClock* clock = app->GetClock();
    SystemTrace& c64 = app->GetComputer()->getTrace();

    // Frames drawn and keys handled while the machine runs; each frame waits for
    // nothing the emulation thread holds.
    const auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            menu->ProcessEvents();
            picture.Clear();
            app->RenderGUI(picture.Context(), 1024, 768);
        }
    };
    const auto runsOn = [&] {
        const uint64_t from = clock->GetCycle();
        zarn::test::ProgressWatch watch(std::chrono::seconds(300));
        while (clock->GetCycle() == from && !watch.Expired()) {
            frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return clock->GetCycle() != from;
    };
    EXPECT_TRUE(runsOn());

    app->OnKey(VK_F10, true);  // closes: the machine was running and stays so
    EXPECT_FALSE(c64.IsPaused());
    app->OnKey(VK_F10, true);  // opens: paused while the menu shows
    EXPECT_TRUE(c64.IsPaused());
    frames(5);
    app->OnKey(VK_F10, true);
    EXPECT_FALSE(c64.IsPaused());
    EXPECT_TRUE(runsOn());

    // Alt+P pauses and releases through the menu's pause check box, which follows the
    // C64's pause notices once the window has drained the menu's queue.
    frames(1);
    EXPECT_TRUE(app->OnAltKey('P', true));
    EXPECT_TRUE(c64.IsPaused());
    frames(3);
    EXPECT_TRUE(app->OnAltKey('P', true));
    EXPECT_FALSE(c64.IsPaused());
    app->OnViewModeChanged(5);
    app->OnViewModeChanged(4);
    EXPECT_TRUE(runsOn());

    // Alt+Q: the emulation thread ends.
    EXPECT_TRUE(app->OnAltKey('Q', true));
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return !clock->IsThreadAlive(); }));
    clock->Join();
    EXPECT_EQ(app->GetExitCode(), 0);

    app->ReleaseGUIRenderer();
    app.reset();
    unsetenv("XDG_DOCUMENTS_DIR");
}
