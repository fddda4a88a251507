// The menu in the program's window under a private Xvfb, with the genuine ROMs and
// keys typed into the window through the X server (xdotool): the menu is open at
// start over the C64's screen, F10 closes and opens it, Alt+P pauses and releases the
// C64, the pause while the menu is open, and Alt+Q ends the emulation; keys typed
// into the open menu choose the video norm and press Stop; the drives' Power boxes
// show the drives as started and switch them; the state recorder's strip
// shows only with its page in the open menu; a file dialog takes the keys meant for it.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include "AppFixture.h"
#include "MenuStart.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "Xdotool.h"
#include "app/MainApplication.h"
#include "app/PngPicture.h"
#include "core/SystemClock.h"
#include "core/SystemTrace.h"
#include "display/DirectXWindow.h"
#include "display/RecordingTimeline.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "menu/GUIElementCheckBox.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "platform/FileDialog.h"
#include "platform/SdlWindow.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr uint32_t LightBlue = 0xFF0088FF;
// The C64 has printed READY. after about 2.4 million cycles.
constexpr uint64_t ReadyCycle = 3000000;

using zarn::test::Xdotool;

bool HaveXdotool()
{
    return Xdotool({"version"});
}

// Waits for the condition, up to 300 s by default: a busy machine, a sanitizer build
// and software OpenGL are slow.
bool Eventually(const std::function<bool()>& condition, int seconds = 300)
{
    return zarn::test::WaitUntil(condition, std::chrono::seconds(seconds));
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class MenuDisplayThreadTest : public zarn::test::AppFixture {
protected:
    void closed() override
    {
        if (app_)
            app_->GetComputer()->getTrace().SetConsoleOutput(nullptr);
        if (traceFile_)
            std::fclose(traceFile_);
        traceFile_ = nullptr;
    }

    // The program as main starts it, with its window, booted to READY; `more` are
    // further command-line words.
    bool start(const std::string& settings = std::string(), const std::vector<std::string>& more = {})
    {
        if (!settings.empty()) {
            std::filesystem::create_directories(scratch_ / "ZARN");
            std::ofstream(scratch_ / "ZARN" / "ZARN.ini", std::ios::binary) << settings;
        }
        const auto roms = zarn::test::sharedDir() / "roms";
        words_ = {"-warp",   "-con",
                  "no",      "-rk",
                  (roms / "kernal.901227-03.bin").string(),     "-rb",
                  (roms / "basic.901226-01.bin").string(),      "-rc",
                  (roms / "characters.901225-01.bin").string(), "-r1541c",
                  (roms / "1541-c000.325302-01.bin").string(),  "-r1541e",
                  (roms / "1541-e000.901229-06aa.bin").string()};
        words_.insert(words_.end(), more.begin(), more.end());
        std::vector<const char*> argv;
        for (const std::string& w : words_)
            argv.push_back(w.c_str());
        testing::internal::CaptureStdout();
        app_ = zarn::test::StartApplicationWithMenu(argv);
        app_->InitDrives();
        app_->SetupPALNTSC();
        if (DiscDrive1541* drive = app_->GetDrive(8))
            drive->getTrace().SetConsoleOutput(nullptr);
        // The C64's trace lines (pause and release among them) into a file.
        traceFile_ = std::fopen((scratch_ / "trace.txt").c_str(), "w");
        app_->GetComputer()->getTrace().SetConsoleOutput(traceFile_);
        const bool opened = app_->OpenDisplay();
        // The pictures are read in the Screen 2D view.
        if (opened)
            app_->GetDesktopWindow()->SelectViewMode(ZARNRuntime::ViewScreen2D);
        app_->StartClock();
        output_ = testing::internal::GetCapturedStdout();
        if (!opened)
            return false;
        SystemClock* clock = app_->GetClock();
        return Eventually([clock] { return clock->GetCycle() > ReadyCycle; }, 300) &&
               Xdotool({"search", "--sync", "--name", "^ZARN$", "windowfocus", "--sync", "%1"});
    }

    // main's end, so that the test can start the program again.
    void stop()
    {
        app_->StopSystem();
        app_->WaitForEmulation();
        app_->CloseDisplay();
        closed();
        app_.reset();
    }

    bool key(const std::string& keys) { return Xdotool({"key", keys}); }

    // The tick of a check box once the window thread has done the requests before.
    bool ticked(int32_t id)
    {
        ZARNMenu::GUIManager* menu = app_->GetGUIManager();
        menu->SendEvent(id, ZARNMenu::GUICode::GetVisible);
        std::lock_guard<ZARNMenu::GUIManager::StateLock> lock(menu->GetStateLock());
        auto box = std::dynamic_pointer_cast<ZARNMenu::GUIElementCheckBox>(menu->FindElement(id));
        EXPECT_TRUE(box) << id << " is no check box";
        return box && box->IsChecked();
    }

    zarn::test::Picture screenshot(const char* name)
    {
        zarn::test::Picture shot;
        const auto path = scratch_ / name;
        std::string error;
        EXPECT_TRUE(app_->GetDesktopWindow()->SaveScreenshot(path.string(), 300s, &error)) << error;
        EXPECT_TRUE(zarn::test::ReadPng(path, shot));
        return shot;
    }

    int32_t menuState() const { return app_->GetGUIManager()->GetMenuState(); }
    SystemTrace& c64() { return app_->GetComputer()->getTrace(); }
    std::string traceText()
    {
        std::fflush(traceFile_);
        return ReadFile(scratch_ / "trace.txt");
    }
    // Waits until the C64's trace holds every one of the lines.
    bool traceShows(const std::vector<std::string>& lines)
    {
        return Eventually([&] {
            const std::string trace = traceText();
            for (const std::string& line : lines)
                if (trace.find(line) == std::string::npos)
                    return false;
            return true;
        });
    }

    std::vector<std::string> words_;
    std::FILE* traceFile_ = nullptr;
    std::string output_;
};

#define MENU_DISPLAY_TEST_NEEDS()                                                   \
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");                      \
    ZARN_REQUIRE_DISPLAY();                                                         \
    if (!HaveXdotool())                                                             \
        GTEST_SKIP() << "xdotool is missing (tools/deps.sh installs it)";

TEST_F(MenuDisplayThreadTest, TheMenuIsOpenAtStartOverTheScreenAndF10ClosesAndOpensIt)
{
    MENU_DISPLAY_TEST_NEEDS();
    ASSERT_TRUE(start()) << output_;
    EXPECT_EQ(menuState(), ZARNMenu::MenuState::OpenPinned);

    // The title bar across the top, the first entry's panel at the left, both over the
    // light blue border; the C64's screen beside them.
    const zarn::test::Picture open = screenshot("open.png");
    ASSERT_EQ(open.width, 1280u);
    EXPECT_FALSE(zarn::test::ColourNear(open.at(640, 40), LightBlue, 40)) << std::hex << open.at(640, 40);
    EXPECT_FALSE(zarn::test::ColourNear(open.at(250, 72), LightBlue, 40)) << std::hex << open.at(250, 72);
    EXPECT_TRUE(zarn::test::ColourNear(open.at(640, 60), LightBlue, 30)) << std::hex << open.at(640, 60);

    ASSERT_TRUE(key("F10"));
    ASSERT_TRUE(Eventually([&] { return menuState() == ZARNMenu::MenuState::ClosedPinned; }));
    const zarn::test::Picture closed = screenshot("closed.png");
    EXPECT_TRUE(zarn::test::ColourNear(closed.at(640, 40), LightBlue, 30)) << std::hex << closed.at(640, 40);
    EXPECT_TRUE(zarn::test::ColourNear(closed.at(250, 72), LightBlue, 30)) << std::hex << closed.at(250, 72);

    ASSERT_TRUE(key("F10"));
    ASSERT_TRUE(Eventually([&] { return menuState() == ZARNMenu::MenuState::OpenPinned; }));
    const zarn::test::Picture again = screenshot("again.png");
    EXPECT_EQ(again.at(640, 40), open.at(640, 40));

    // Alt+Q ends the emulation; the program then ends with exit code 0.
    ASSERT_TRUE(key("alt+q"));
    ASSERT_TRUE(Eventually([&] { return !app_->GetClock()->IsThreadAlive(); }));
    EXPECT_EQ(app_->GetExitCode(), 0);
}

// Disc drives > Drive 8 / Drive 9 > Power shows whether the drive runs as the command
// line or the settings started it, and one Return on the box switches the drive.
TEST_F(MenuDisplayThreadTest, ThePowerBoxesShowTheDrivesAndOneReturnSwitchesThem)
{
    MENU_DISPLAY_TEST_NEEDS();
    struct Case {
        const char* what;
        std::vector<std::string> words;
        const char* settings;
        int32_t drive;
        bool on;  // at start
    };
    const Case cases[] = {{"-8 off", {"-8", "off"}, "", 8, false},
                          {"-9 on", {"-9", "on"}, "", 9, true},
                          {"DiskDrive9Active=1", {}, "DiskDrive9Active=1\r\n", 9, true},
                          {"DiskDrive8Active=0", {}, "DiskDrive8Active=0\r\n", 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(scratch_ / "ZARN" / "ZARN.ini");
        ASSERT_TRUE(start(c.settings, c.words)) << output_;
        const int32_t box = c.drive == 8 ? 1043 : 1044;
        const auto runs = [&] { return app_->GetClock()->IsAttached(app_->GetDrive(c.drive)); };
        ASSERT_EQ(runs(), c.on);
        EXPECT_EQ(ticked(box), c.on);

        app_->GetGUIManager()->SendEvent(box, ZARNMenu::GUICode::SetFocus);
        ASSERT_TRUE(key("Return"));
        EXPECT_TRUE(Eventually([&] { return runs() != c.on; }));
        EXPECT_EQ(ticked(box), !c.on);
        stop();
    }
}

TEST_F(MenuDisplayThreadTest, AltPPausesAndReleasesTheC64)
{
    MENU_DISPLAY_TEST_NEEDS();
    ASSERT_TRUE(start()) << output_;
    ASSERT_FALSE(c64().IsPaused());
    ASSERT_TRUE(key("alt+p"));
    ASSERT_TRUE(Eventually([&] { return c64().IsPaused(); }));
    // Paused, the machine's cycle count stands still once the instruction under way,
    // which may still run when the pause is flagged, has reached the gate.
    SystemTrace& trace = c64();
    ASSERT_TRUE(Eventually([&] { return trace.IsWaitingAtGate(); }));
    const uint64_t held = app_->GetClock()->GetCycle();
    // Some passes of the window thread later, in which a clock let go would have run on.
    const uint32_t presents = app_->GetDesktopWindow()->GetTotalPresents();
    ASSERT_TRUE(Eventually([&] { return app_->GetDesktopWindow()->GetTotalPresents() >= presents + 10; }));
    EXPECT_EQ(app_->GetClock()->GetCycle(), held);

    ASSERT_TRUE(key("alt+p"));
    ASSERT_TRUE(Eventually([&] { return !c64().IsPaused(); }));
    ASSERT_TRUE(Eventually([&] { return app_->GetClock()->GetCycle() > held; }));
    // The window thread writes the trace line just after it has let the C64 go.
    EXPECT_TRUE(traceShows({"PAUSED[User Menu] - waiting for Step", "RELEASED[User Menu] - continue running"}))
        << traceText();
}

TEST_F(MenuDisplayThreadTest, PauseOnMenuHoldsTheC64WhileTheMenuIsOpen)
{
    MENU_DISPLAY_TEST_NEEDS();
    ASSERT_TRUE(start("PauseOnMenu=1\r\n")) << output_;
    ASSERT_TRUE(app_->IsPauseOnMenu());
    ASSERT_TRUE(key("F10"));  // closes the menu it started with
    ASSERT_TRUE(Eventually([&] { return menuState() == ZARNMenu::MenuState::ClosedPinned; }));
    EXPECT_FALSE(c64().IsPaused());

    ASSERT_TRUE(key("F10"));
    ASSERT_TRUE(Eventually([&] { return c64().IsPaused(); }));
    // The C64 may be held a moment before the menu reports itself open.
    EXPECT_TRUE(Eventually([&] { return menuState() == ZARNMenu::MenuState::OpenPinned; })) << menuState();
    ASSERT_TRUE(key("F10"));
    ASSERT_TRUE(Eventually([&] { return !c64().IsPaused(); }));
    EXPECT_TRUE(traceShows({"PAUSED[Menu opened]", "RELEASED[Menu closed]"})) << traceText();
}

TEST_F(MenuDisplayThreadTest, AltDShowsTheVicDebuggerAndTheViewButtonsLeaveIt)
{
    MENU_DISPLAY_TEST_NEEDS();
    ASSERT_TRUE(start()) << output_;
    ZARNRuntime::DirectXWindow* window = app_->GetDesktopWindow();
    ASSERT_TRUE(key("alt+d"));
    ASSERT_TRUE(Eventually([&] { return window->GetViewMode() == ZARNRuntime::ViewScreenDiagnostic; }));
    // The VIC records its grid while the view shows it, and not after.
    EXPECT_TRUE(c64().IsDebugGridOn());
    app_->OnGuiEvent(app_->GetGUIManager()->FindElement(1070), ZARNMenu::GUICode::ButtonPressed,
                     ZARNMenu::GUIElementValue::CreateEmpty(), nullptr);
    EXPECT_EQ(window->GetViewMode(), ZARNRuntime::ViewModels2D);
    EXPECT_FALSE(c64().IsDebugGridOn());
}

TEST_F(MenuDisplayThreadTest, KeysInTheOpenMenuChooseNtscAndStopEndsTheProgram)
{
    MENU_DISPLAY_TEST_NEEDS();
    ASSERT_TRUE(start()) << output_;
    ASSERT_EQ(menuState(), ZARNMenu::MenuState::OpenPinned);
    ASSERT_EQ(app_->GetClock()->GetCorrectionCycleCount(), SystemClock::PalCorrectionCycles);
    // Into the machine page, down to the video norm, open its list, one entry on to
    // NTSC and close the list with it.
    for (const char* k : {"Return", "Down", "Return", "Right", "Return"})
        ASSERT_TRUE(key(k)) << k;
    // The clock paces NTSC: 51136 cycles per 50 ms tick.
    ASSERT_TRUE(Eventually(
        [&] { return app_->GetClock()->GetCorrectionCycleCount() == SystemClock::NtscCorrectionCycles; }));

    // Up to the stop entry and press it: the emulation ends, the program with 0.
    ASSERT_TRUE(key("Up"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(Eventually([&] { return !app_->GetClock()->IsThreadAlive(); }));
    EXPECT_EQ(app_->GetExitCode(), 0);
}

TEST_F(MenuDisplayThreadTest, StereoscopicSwitchedTwiceRestartsTheDisplayTwiceOneAfterTheOther)
{
    MENU_DISPLAY_TEST_NEEDS();
    ASSERT_TRUE(start()) << output_;
    ZARNMenu::GUIElementPtr stereo = app_->GetGUIManager()->FindElement(1052);
    // Both changes come before the first restart has ended; the second waits for it.
    app_->OnGuiEvent(stereo, ZARNMenu::GUICode::CheckChanged, ZARNMenu::GUIElementValue::CreateBool(true), nullptr);
    app_->OnGuiEvent(stereo, ZARNMenu::GUICode::CheckChanged, ZARNMenu::GUIElementValue::CreateBool(false), nullptr);
    app_->WaitForDisplayRestart();
    EXPECT_EQ(app_->GetDisplayRestartCount(), 2);
    ASSERT_NE(app_->GetDesktopWindow(), nullptr);
    EXPECT_FALSE(app_->GetDesktopWindow()->InitFailed());
    // The new window shows the running machine.
    const uint64_t before = app_->GetClock()->GetCycle();
    EXPECT_TRUE(Eventually([&] { return app_->GetClock()->GetCycle() > before + 1000000; }));
    const zarn::test::Picture shot = screenshot("restarted.png");
    EXPECT_EQ(shot.width, 1280u);
}

// The state recorder's timeline strip shows while its page is entered in the open
// menu: F10 closing the menu takes it away, F10 opening the menu again on that page
// brings it back. (A request sent from this thread returns once the window thread
// has finished what it was doing, the key that changed the menu included.)
TEST_F(MenuDisplayThreadTest, TheRecorderStripShowsOnlyWithItsPageInTheOpenMenu)
{
    MENU_DISPLAY_TEST_NEEDS();
    ASSERT_TRUE(start()) << output_;
    ZARNMenu::GUIManager* menu = app_->GetGUIManager();
    TimelineRenderer* strip = app_->GetTimeline();
    ASSERT_NE(strip, nullptr);
    const auto settle = [&] { menu->SendEvent(1529, ZARNMenu::GUICode::GetVisible); };
    menu->SendEvent(1529, ZARNMenu::GUICode::SetFocus);
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(Eventually([&] { return strip->IsVisible(); }));

    ASSERT_TRUE(key("F10"));
    ASSERT_TRUE(Eventually([&] { return menuState() == ZARNMenu::MenuState::ClosedPinned; }));
    settle();
    EXPECT_FALSE(strip->IsVisible());

    ASSERT_TRUE(key("F10"));
    ASSERT_TRUE(Eventually([&] { return menuState() == ZARNMenu::MenuState::OpenPinned; }));
    settle();
    EXPECT_TRUE(strip->IsVisible());
}

// The user presses Return in the program's window again while the dialog that
// "Save a snapshot" opened is still open. The window, like a modal dialog's owner,
// takes none of it: once the dialog is cancelled no second one opens. F12 (the help
// panel) sent afterwards marks the point where the window has handled all before it.
TEST_F(MenuDisplayThreadTest, ASecondReturnWhileTheDialogIsOpenOpensNoOtherDialog)
{
    MENU_DISPLAY_TEST_NEEDS();
    ASSERT_TRUE(start()) << output_;
    class ReturnWhileOpen final : public zarn::platform::IFileDialog {
    public:
        std::optional<std::string> Choose(const zarn::platform::FileDialogRequest&, std::string*) override
        {
            if (calls.fetch_add(1) == 0) {
                zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_RETURN, true);
                zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_RETURN, false);
            }
            return std::nullopt;  // cancelled
        }
        std::atomic<int> calls{0};
    };
    auto dialog = std::make_shared<ReturnWhileOpen>();
    app_->SetFileDialog(dialog);
    ZARNMenu::GUIManager* menu = app_->GetGUIManager();
    constexpr int32_t SaveSnapshot = 1055, HelpPanel = 1313;
    ASSERT_FALSE(menu->IsPinned(HelpPanel));
    menu->SendEvent(SaveSnapshot, ZARNMenu::GUICode::SetFocus);
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(Eventually([&] { return dialog->calls.load() > 0; }));
    menu->SendEvent(SaveSnapshot, ZARNMenu::GUICode::GetVisible);  // the first Return has been handled
    zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_F12, true);
    zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_F12, false);
    ASSERT_TRUE(Eventually([&] { return menu->IsPinned(HelpPanel); }));
    EXPECT_EQ(dialog->calls.load(), 1);
}

}  // namespace
