// The program with -vr on the project's OpenXR test runtime (tests/vr/xr), under a
// private Xvfb with the genuine ROMs and the shipped menu: the headset, looking ahead
// from where the runtime puts it, sees the layered scene and the voxels where the 3D
// template's placement stands them; the desktop shows its own view once the runtime
// has ended the session; a display restart while the runtime is away leaves the
// program asking for it, and the headset is back when the runtime is. And without a
// headset the VR mode entry shows the mode in force.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include "AppFixture.h"
#include "MenuStart.h"
#include "PngPicture.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "WaveOutput.h"
#include "XvfbServer.h"
#include "app/MainApplication.h"
#include "core/Log.h"
#include "display/DirectXWindow.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "platform/PngFile.h"
#include "platform/SdlWindow.h"
#include "vr/DXWindowVR.h"
#include "vr/VRRuntime.h"
#include "vr/xr/TestXrModule.h"

namespace vr_openxr_display {

using namespace std::chrono_literals;
using zarn::test::TestRuntime;

// Every wait is for the awaited thing itself; the bound is only a net for a broken run.
constexpr auto Net = 120s;

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An RGBA picture (top row first).
struct Shot {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Share of the pixels of the box (fractions of the picture) that pass `test`(r, g, b).
template <class Test>
double Share(const Shot& shot, double x0, double y0, double x1, double y1, Test test)
{
    int32_t hits = 0, all = 0;
    for (int32_t y = static_cast<int32_t>(y0 * shot.height); y < static_cast<int32_t>(y1 * shot.height); ++y)
        for (int32_t x = static_cast<int32_t>(x0 * shot.width); x < static_cast<int32_t>(x1 * shot.width); ++x) {
            const uint8_t* p = &shot.rgba[(static_cast<size_t>(y) * shot.width + x) * 4];
            hits += test(p[0], p[1], p[2]) ? 1 : 0;
            ++all;
        }
    return all ? static_cast<double>(hits) / all : 0.0;
}

// The C64's blues (its screen and border, lit or not); the room is greys and browns.
bool Bluish(int r, int g, int b)
{
    return b > r + 60 && b > g + 20;
}
// The grey blue of the headset room's walls.
bool RoomWall(int r, int g, int b)
{
    return std::abs(r - 141) < 16 && std::abs(g - 153) < 16 && std::abs(b - 168) < 16;
}

class VROpenXRDisplayThreadTest : public zarn::test::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        zarn::test::UseWaveOutput();  // a display restart starts the sound again
        SetLogFilePath((scratch_ / "ZARN.log").string());
        zarn::vr::SetVRRuntimeLibrary(nullptr);
        unsetenv("ZARN_VR_RUNTIME");
        setenv("XR_RUNTIME_JSON", ZARN_TEST_XR_MANIFEST, 1);
        runtime_ = std::make_unique<TestRuntime>(TestXrCommonSetup());
    }
    void TearDown() override
    {
        AppFixture::TearDown();
        runtime_.reset();
        unsetenv("XR_RUNTIME_JSON");
        zarn::vr::SetVRRuntimeLibrary(nullptr);
    }

    // main's start-up steps up to the display and the clock, with -vr, the genuine
    // ROMs and the shipped menu; true when the headset window opened.
    bool start()
    {
        std::vector<std::string> words;
        zarn::test::AddGenuineRomArguments(words);
        words.push_back("-vr");
        std::vector<const char*> argv;
        for (const std::string& w : words)
            argv.push_back(w.c_str());
        testing::internal::CaptureStdout();
        app_ = zarn::test::StartApplicationWithMenu(argv);
        EXPECT_TRUE(app_->InitDrives());
        app_->SetupPALNTSC();
        const bool opened = app_->OpenDisplay();
        EXPECT_TRUE(app_->StartClock());
        output_ = testing::internal::GetCapturedStdout();
        return opened && app_->GetVRWindow();
    }
    std::string log() const { return readFile(scratch_ / "ZARN.log"); }

    // The headset's left eye as the runtime shows it, kept in the scratch folder.
    Shot eye(const std::string& name)
    {
        Shot shot;
        if (runtime_->Image(0, shot.rgba, shot.width, shot.height))
            zarn::platform::WritePngFile(scratch_ / (name + ".png"), shot.rgba.data(), shot.width, shot.height,
                                         static_cast<size_t>(shot.width) * 4, zarn::platform::PngLayout::Rgba);
        return shot;
    }
    // The runtime's next `count` stereo frames of this session.
    bool headsetFrames(int32_t count)
    {
        const int32_t from = runtime_->Stats().stereoFramesOfSession;
        return zarn::test::WaitUntil([&] { return runtime_->Stats().stereoFramesOfSession >= from + count; }, Net);
    }
    // The desktop window's picture a few of its frames from now.
    Shot desktop(const std::string& name)
    {
        ZARNRuntime::DirectXWindow* window = app_->GetDesktopWindow();
        const uint32_t presents = window->GetTotalPresents();
        EXPECT_TRUE(zarn::test::WaitUntil([&] { return window->GetTotalPresents() >= presents + 3; }, Net));
        const auto path = scratch_ / (name + ".png");
        std::string error;
        EXPECT_TRUE(window->SaveScreenshot(path.string(), Net, &error)) << error;
        zarn::test::Picture picture;
        EXPECT_TRUE(zarn::test::ReadPng(path, picture));
        Shot shot{static_cast<int32_t>(picture.width), static_cast<int32_t>(picture.height), {}};
        for (uint32_t p : picture.pixels)
            shot.rgba.insert(shot.rgba.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                               static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 24)});
        return shot;
    }
    // The menu's VR mode entry taken with the keys, as a user does: Return on the
    // focused entry opens its list, Right moves in it, Return takes the entry.
    void chooseVRMode(int32_t from, int32_t to)
    {
        ZARNMenu::GUIManager* menu = app_->GetGUIManager();
        menu->ShowMenu(true);
        menu->SendEvent(AppElement::VRMode, ZARNMenu::GUICode::SetFocus);
        const auto key = [](SDL_Scancode code) {
            zarn::platform::SdlWindow::PostKey(code, true);
            zarn::platform::SdlWindow::PostKey(code, false);
        };
        key(SDL_SCANCODE_RETURN);
        for (int32_t i = from; i != to; i += to > from ? 1 : -1)
            key(to > from ? SDL_SCANCODE_RIGHT : SDL_SCANCODE_LEFT);
        key(SDL_SCANCODE_RETURN);
    }
    // The entry the menu shows.
    int32_t shownVRMode()
    {
        ZARNMenu::GUIManager* menu = app_->GetGUIManager();
        auto choice = std::dynamic_pointer_cast<ZARNMenu::GUIElementChoose>(menu->FindElement(AppElement::VRMode));
        std::lock_guard<ZARNMenu::GUIManager::StateLock> tree(menu->GetStateLock());
        return choice ? choice->GetSelection() : -1;
    }
    // Closes the menu (its panels would stand between the eyes and the scene).
    void closeMenu()
    {
        ZARNMenu::GUIManager* menu = app_->GetGUIManager();
        menu->ShowMenu(false);
        EXPECT_TRUE(zarn::test::WaitUntil(
            [&] {
                const int32_t state = menu->GetMenuState();
                return state == ZARNMenu::MenuState::Closed || state == ZARNMenu::MenuState::ClosedPinned;
            },
            Net));
    }

    std::unique_ptr<TestRuntime> runtime_;
    std::string output_;
};

}  // namespace vr_openxr_display

using namespace vr_openxr_display;

TEST_F(VROpenXRDisplayThreadTest, TheLayeredSceneAndTheVoxelsStandAheadWhereTheTemplatePlacesThem)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(runtime_->Loaded()) << dlerror();
    ASSERT_TRUE(start()) << output_ << log();
    DXWindowVR* vr = app_->GetVRWindow();
    // The template is the start's own: its placement is the default one.
    ASSERT_TRUE(headsetFrames(3)) << runtime_->Calls() << log();
    const struct {
        int32_t mode;
        const char* name;
    } modes[] = {{1, "layered"}, {2, "voxels"}};
    int32_t at = 0;
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        chooseVRMode(at, m.mode);
        ASSERT_TRUE(zarn::test::WaitUntil([&] { return vr->GetVRMode() == m.mode; }, Net)) << vr->GetVRMode();
        at = m.mode;
        closeMenu();
        // The head looks straight ahead: the middle of its view holds the C64's blues
        // once the scene has reached the headset.
        Shot shot;
        const bool ahead = zarn::test::WaitUntil(
            [&] {
                if (!headsetFrames(1))
                    return true;
                shot = eye(m.name);
                return !shot.rgba.empty() && Share(shot, 0.4, 0.4, 0.6, 0.6, Bluish) > 0.5;
            },
            Net);
        EXPECT_TRUE(ahead && !shot.rgba.empty() && Share(shot, 0.4, 0.4, 0.6, 0.6, Bluish) > 0.5)
            << "the headset's picture ahead holds no scene; see " << (scratch_ / m.name).string() << ".png";
    }
}

TEST_F(VROpenXRDisplayThreadTest, OnceTheRuntimeHasEndedTheSessionTheDesktopShowsItsOwnView)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(runtime_->Loaded()) << dlerror();
    ASSERT_TRUE(start()) << output_ << log();
    ASSERT_TRUE(headsetFrames(3)) << runtime_->Calls() << log();
    closeMenu();
    // The headset's eyes side by side: the room's wall fills a band across the window.
    EXPECT_GT(Share(desktop("with-headset"), 0, 0, 1, 1, RoomWall), 0.2);

    // The user leaves the program in the runtime's dashboard: the session ends for good,
    // and the desktop draws its own view (the C64 on its desk), in which no wall stands.
    runtime_->Send(TestXrExitSession);
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return runtime_->Stats().sessionsDestroyed == 1; }, Net))
        << runtime_->Calls();
    // The headset window's next frame finds nothing shown: it has no picture to give.
    DXWindowVR* vr = app_->GetVRWindow();
    ASSERT_NE(vr, nullptr);
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return !vr->HasPicture(); }, Net));
    EXPECT_LT(Share(desktop("after-the-session"), 0, 0, 1, 1, RoomWall), 0.02)
        << "the desktop still shows the headset's picture";
    // "Show the VR view" stays the user's choice.
    EXPECT_TRUE(vr->IsMirrorOn());
}

TEST_F(VROpenXRDisplayThreadTest, ADisplayRestartWhileTheRuntimeIsAwayGoesOnAskingForIt)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(runtime_->Loaded()) << dlerror();
    ASSERT_TRUE(start()) << output_ << log();
    ASSERT_TRUE(headsetFrames(3)) << runtime_->Calls() << log();
    const auto refused = [&] {
        const std::string calls = runtime_->Calls();
        size_t n = 0;
        for (size_t at = calls.find("xrCreateInstance XR_ERROR_RUNTIME_FAILURE"); at != std::string::npos;
             at = calls.find("xrCreateInstance XR_ERROR_RUNTIME_FAILURE", at + 1))
            ++n;
        return n;
    };

    // The runtime goes away; the program asks for it again and again.
    runtime_->Send(TestXrRuntimeAway);
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return refused() >= 2; }, Net)) << runtime_->Calls() << log();

    // The menu's display restart meanwhile: the new headset window opens and asks on.
    app_->RequestDisplayRestart();
    app_->WaitForDisplayRestart();
    EXPECT_NE(app_->GetVRWindow(), nullptr) << log();
    EXPECT_EQ(log().find("Unable to init"), std::string::npos) << log();
    const size_t atRestart = refused();
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return refused() >= atRestart + 2; }, Net)) << runtime_->Calls();

    // The runtime is back: so is the headset, with a new instance and session, and the
    // controllers' actions on it.
    const TestXrStatsView before = runtime_->Stats();
    runtime_->Send(TestXrRuntimeBack);
    EXPECT_TRUE(zarn::test::WaitUntil(
        [&] {
            const TestXrStatsView now = runtime_->Stats();
            return now.instances > before.instances && now.sessions > before.sessions &&
                   now.stereoFramesOfSession >= 3;
        },
        Net))
        << runtime_->Calls() << log();
    const int32_t reads = runtime_->Stats().buttonReads;
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return runtime_->Stats().buttonReads > reads; }, Net))
        << "the controllers' buttons are not read";
}

TEST_F(VROpenXRDisplayThreadTest, WithoutAHeadsetTheVRModeEntryShowsTheModeInForce)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    // No runtime on this machine.
    setenv("XR_RUNTIME_JSON", (scratch_ / "absent.json").c_str(), 1);
    ASSERT_FALSE(start()) << output_ << log();
    ASSERT_NE(app_->GetDesktopWindow(), nullptr);
    ZARNMenu::GUIManager* menu = app_->GetGUIManager();
    auto choice = std::dynamic_pointer_cast<ZARNMenu::GUIElementChoose>(menu->FindElement(AppElement::VRMode));
    ASSERT_TRUE(choice);
    const auto open = [&] {
        std::lock_guard<ZARNMenu::GUIManager::StateLock> tree(menu->GetStateLock());
        return choice->IsOpen();
    };
    const auto key = [](SDL_Scancode code) {
        zarn::platform::SdlWindow::PostKey(code, true);
        zarn::platform::SdlWindow::PostKey(code, false);
    };
    ASSERT_EQ(shownVRMode(), 0);
    // The user opens the list, moves to "Layered 3D" and takes it.
    menu->ShowMenu(true);
    menu->SendEvent(AppElement::VRMode, ZARNMenu::GUICode::SetFocus);
    key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(zarn::test::WaitUntil(open, Net));
    key(SDL_SCANCODE_RIGHT);
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return shownVRMode() == 1; }, Net));
    key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return !open(); }, Net));
    // Nothing changed: the entry shows the flat picture again.
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return shownVRMode() == 0; }, Net)) << shownVRMode();
    EXPECT_EQ(app_->GetVRWindow(), nullptr);
}
