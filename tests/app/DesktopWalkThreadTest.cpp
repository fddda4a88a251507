// A walk through every page of the menu and every view of the desktop window, with
// the program started and stopped in the order main uses (sound through OpenAL's wave
// driver, MIDI, the SID, recording, 3D and template panels, the scripts) and keys typed
// into the window through the X server (xdotool). Each page is focused, entered with
// Return and left with Escape; then F9 steps through the views. It runs in the address
// and thread sanitizer builds, where a fault of a page's panels or of the threads that
// feed them shows as a report; so it stays short: each page and view once. The same
// walk with the simulated headset running watches both windows go on drawing while
// each page is open: the headset draws the menu's pages too, on its own thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "MenuStart.h"
#include "TestSupport.h"
#include "WaveOutput.h"
#include "XvfbServer.h"
#include "Xdotool.h"
#include "app/MainApplication.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "menu/GUIElementGroup.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "menu/IGUIEvent.h"
#include "vr/VRRuntime.h"
#include "vr/VRRuntimeSim.h"

namespace {

using namespace std::chrono_literals;
using ZARNMenu::GUICode;

using zarn::test::Xdotool;

bool WalkWaitsFor(const std::function<bool()>& condition, std::chrono::seconds limit = 120s)
{
    return zarn::test::WaitUntil(condition, limit);
}

// The menu's notifications, heard on the window thread and read by the test.
class Notifications final : public ZARNMenu::IGUIEvent {
public:
    void OnGuiEvent(std::shared_ptr<ZARNMenu::GUIElement> element, int32_t code, ZARNMenu::GUIValuePtr,
                    ZARNMenu::GUIValuePtr) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        seen_.push_back({element ? element->GetId() : -1, code});
        changed_.notify_all();
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return seen_.size();
    }
    // Waits for a notification with the code, for one of the ids (any id when there
    // are none), after the first `from`.
    bool WaitFor(size_t from, int32_t code, std::vector<int32_t> ids = {}, std::chrono::seconds limit = 120s)
    {
        std::unique_lock<std::mutex> lock(lock_);
        return zarn::test::WaitOn(
            changed_, lock,
            [&] {
                for (size_t i = from; i < seen_.size(); ++i)
                    if (seen_[i].code == code &&
                        (ids.empty() || std::find(ids.begin(), ids.end(), seen_[i].id) != ids.end()))
                        return true;
                return false;
            },
            limit);
    }

private:
    struct Seen {
        int32_t id;
        int32_t code;
    };
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
};

class DesktopWalkThreadTest : public zarn::test::AppFixture {
protected:
    void TearDown() override
    {
        if (app_) {
            ZARNMenu::GUIManager* menu = app_->GetGUIManager();
            menu->RemoveEventListener(&notifications_);
            // main's tear-down, in its order.
            app_->StopSystem();
            app_->WaitForEmulation();
            app_->StopAutoRun();
            app_->UnloadScripts();
            app_->Release3DViewPanel();
            if (auto panel = menu->FindElement(AppElement::TemplateEditPanel))
                panel->SetCallback(static_cast<ZARNMenu::IGUIElementDrawCallback*>(nullptr));
            app_->ReleaseMidiMenu();
            app_->WaitForDisplayRestart();
            app_->StopAudio();
            app_->CloseDisplay();
            app_->ReleaseSIDMenu();
            app_->ReleaseRecordingMenu();
            app_->CloseInternet();
            app_->CloseMIDI();
            app_->ReleaseJoystickDevices();
            app_->DetachREU();
            app_->ReleaseDrivePanels();
            app_->ReleaseComputerPanels();
            app_->ReleasePlaybackRecorder();
            app_->ReleaseGUIManager();
            app_.reset();
        }
        AppFixture::TearDown();
        unsetenv("ZARN_VR_RUNTIME");
        zarn::vr::VRSimulator::Instance().Reset();
    }

    struct Page {
        int32_t id;
        int32_t parent;
    };
    // Every group below `parent`, each before the groups inside it.
    static void CollectPages(const ZARNMenu::GUIElementPtr& parent, std::vector<Page>& pages)
    {
        for (auto child = parent->GetRelative(ZARNMenu::GUIRelation::FirstChild); child;
             child = child->GetRelative(ZARNMenu::GUIRelation::Next)) {
            if (!dynamic_cast<ZARNMenu::GUIElementGroup*>(child.get()))
                continue;
            pages.push_back({child->GetId(), parent->GetId()});
            CollectPages(child, pages);
        }
    }

    void SetUp() override
    {
        AppFixture::SetUp();
        zarn::vr::VRSimulator::Instance().Reset();
        zarn::vr::SetVRRuntimeLibrary(nullptr);
    }

    // With `headset` the program runs with -vr on the simulated headset.
    bool start(bool headset = false)
    {
        zarn::test::UseWaveOutput();
        std::vector<std::string> words = {"-con", "no"};
        if (headset) {
            setenv("ZARN_VR_RUNTIME", "sim", 1);
            words.push_back("-vr");
        }
        zarn::test::AddGenuineRomArguments(words);
        std::vector<const char*> argv;
        for (const std::string& w : words)
            argv.push_back(w.c_str());
        testing::internal::CaptureStdout();
        app_ = zarn::test::StartApplicationWithMenu(argv);
        ZARNMenu::GUIManager* menu = app_->GetGUIManager();
        // The tree is complete now and only the window thread changes it later.
        CollectPages(menu->GetRoot(), pages_);
        app_->InitDrives();
        app_->SetupPALNTSC();
        app_->InitMIDI();
        app_->SetupMIDI();
        app_->InitMidiMenu();
        app_->InitREU(true);
        app_->StartClock();
        app_->InitSIDMenu();
        app_->InitRecordingMenu();
        app_->InitInternet();
        const bool opened = app_->OpenDisplay() && (!headset || app_->GetVRWindow());
        app_->StartAudio();
        app_->LoadLastJoysticks();
        app_->InitJoysticks();
        app_->LoadMouseSettings();
        app_->LoadKeyboardMapping();
        app_->Init3DViewPanel();
        app_->InitTemplateEditPanel();
        app_->LoadGadgets();
        app_->InitScripts();
        menu->AddEventListener(&notifications_);
        output_ = testing::internal::GetCapturedStdout();
        return opened && WalkWaitsFor([&] { return menu->GetMenuState() == ZARNMenu::MenuState::OpenPinned; }) &&
               Xdotool({"search", "--sync", "--name", "^ZARN$", "windowfocus", "--sync", "%1"});
    }

    // Types the keys (names separated by blanks) in one go.
    bool key(const std::string& keys)
    {
        std::vector<std::string> words{"key"};
        for (size_t at = 0; at < keys.size();) {
            const size_t blank = std::min(keys.find(' ', at), keys.size());
            words.push_back(keys.substr(at, blank - at));
            at = blank + 1;
        }
        return Xdotool(words);
    }

    // The pages the walk takes. The thread sanitizer's run is several times slower:
    // there the walk keeps the first pages, the sound pages below them (MIDI among
    // them), which share every path from the queue to the listeners with the others,
    // and the pages of `alsoUnder` with the pages below them.
    std::vector<Page> walkedPages(ZARNMenu::GUIManager* menu, std::vector<int32_t> alsoUnder = {}) const
    {
#if defined(__SANITIZE_THREAD__)
        constexpr int32_t SoundPage = 1013;
        const int32_t root = menu->GetRoot()->GetId();
        std::vector<Page> kept;
        std::vector<int32_t> under = alsoUnder;
        under.push_back(SoundPage);
        for (const Page& page : pages_) {  // each page comes after the one it is on
            const bool inside = std::find(under.begin(), under.end(), page.parent) != under.end();
            const bool named = std::find(alsoUnder.begin(), alsoUnder.end(), page.id) != alsoUnder.end();
            if (inside)
                under.push_back(page.id);
            if (page.parent == root || inside || named)
                kept.push_back(page);
        }
        return kept;
#else
        (void)menu;
        (void)alsoUnder;
        return pages_;
#endif
    }

    // A window thread that stopped for good (it waits for a lock that never comes free)
    // would hang the tear-down too, which waits for it: the run ends here with the
    // failure instead.
    [[noreturn]] static void endStuck(const std::string& what)
    {
        ADD_FAILURE() << what;
        std::fflush(stdout);
        std::_Exit(1);
    }

    // The menu's synchronous event, which the window thread answers.
    void sendToMenu(int32_t id, int32_t code)
    {
        auto answered = std::make_shared<std::promise<void>>();
        std::future<void> answer = answered->get_future();
        ZARNMenu::GUIManager* menu = app_->GetGUIManager();
        std::thread([menu, id, code, answered] {
            menu->SendEvent(id, code);
            answered->set_value();
        }).detach();
        if (!zarn::test::WaitUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 120s))
            endStuck("the window thread does not take the menu's event for " + std::to_string(id));
    }

    // Each page focused, entered with Return and left with Escape, typed into the
    // window; `whileOpen` runs between the two (none: both keys are typed in one go).
    // Returns the number of pages entered.
    size_t walk(const std::vector<Page>& pages, const std::function<void(const Page&)>& whileOpen = nullptr)
    {
        size_t entered = 0;
        for (const Page& page : pages) {
            SCOPED_TRACE(page.id);
            // A page that can not take the focus now (hidden, disabled, or inside such a
            // page) is not reached by the keys either.
            size_t from = notifications_.Count();
            sendToMenu(page.id, GUICode::SetFocus);
            if (!notifications_.WaitFor(from, GUICode::FocusGained, {page.id}, 0s))
                continue;
            // Out lands on the page's group, or on the page above when nothing inside
            // could take the focus. A page that fills itself when entered (the disc
            // library) may move the focus when its entries arrive, after the next page
            // was focused: that page is tried again.
            bool walked = false;
            for (int attempt = 0; attempt < 3 && !walked; ++attempt) {
                if (attempt > 0)
                    sendToMenu(page.id, GUICode::SetFocus);
                from = notifications_.Count();
                if (!whileOpen) {
                    EXPECT_TRUE(key("Return Escape"));
                    walked = notifications_.WaitFor(from, GUICode::GroupEntered, {page.id}, 60s) &&
                             notifications_.WaitFor(from, GUICode::FocusGained, {page.id, page.parent}, 60s);
                    continue;
                }
                EXPECT_TRUE(key("Return"));
                if (!notifications_.WaitFor(from, GUICode::GroupEntered, {page.id}, 60s))
                    continue;
                whileOpen(page);
                from = notifications_.Count();
                EXPECT_TRUE(key("Escape"));
                walked = notifications_.WaitFor(from, GUICode::FocusGained, {page.id, page.parent}, 60s);
            }
            EXPECT_TRUE(walked);
            if (!walked)
                break;
            ++entered;
        }
        return entered;
    }

    Notifications notifications_;
    std::vector<Page> pages_;
    std::string output_;
};

}  // namespace

TEST_F(DesktopWalkThreadTest, EveryMenuPageAndEveryViewOnce)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(Xdotool({"version"})) << "xdotool is missing (tools/deps.sh installs it)";
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(start()) << output_;
    const auto t1 = std::chrono::steady_clock::now();
    ZARNMenu::GUIManager* menu = app_->GetGUIManager();
    ASSERT_GT(pages_.size(), 40u);
    pages_ = walkedPages(menu);
    const size_t entered = walk(pages_);
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(entered, pages_.size() / 2) << entered << " of " << pages_.size();

    const auto t2 = std::chrono::steady_clock::now();
    // Every view of the F9 cycle, then back to the first.
    ZARNRuntime::DirectXWindow* window = app_->GetDesktopWindow();
    ASSERT_TRUE(window);
    for (size_t i = 0; i <= ZARNRuntime::DirectXWindow::ViewCycle.size(); ++i) {
        const int32_t before = window->GetViewMode();
        ASSERT_TRUE(key("F9"));
        ASSERT_TRUE(WalkWaitsFor([&] { return window->GetViewMode() != before; })) << i;
    }
    EXPECT_TRUE(app_->GetClock()->IsThreadAlive());
    const auto t3 = std::chrono::steady_clock::now();
    // Where the time goes, for keeping the walk short.
    const auto ms = [](auto d) { return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
    RecordProperty("start_ms", ms(t1 - t0));
    RecordProperty("pages_ms", ms(t2 - t1));
    RecordProperty("views_ms", ms(t3 - t2));
    RecordProperty("pages_entered", static_cast<int>(entered));
    std::printf("walk: start %d ms, %zu pages in %d ms, views %d ms\n", ms(t1 - t0), entered, ms(t2 - t1),
                ms(t3 - t2));
}

TEST_F(DesktopWalkThreadTest, EveryMenuPageWhileTheHeadsetRunsAndBothWindowsDrawOn)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(Xdotool({"version"})) << "xdotool is missing (tools/deps.sh installs it)";
    ASSERT_TRUE(start(true)) << output_;
    ZARNMenu::GUIManager* menu = app_->GetGUIManager();
    ZARNRuntime::DirectXWindow* desktop = app_->GetDesktopWindow();
    ASSERT_TRUE(desktop);
    zarn::vr::VRSimulator& headset = zarn::vr::VRSimulator::Instance();
    // With each page open both windows draw more frames, the headset's menu its pages
    // among them.
    const auto bothDraw = [&](const Page& page) {
        const uint32_t desktopFrames = desktop->GetTotalPresents();
        const uint64_t headsetFrames = headset.FrameCount();
        if (!WalkWaitsFor([&] {
                return desktop->GetTotalPresents() >= desktopFrames + 3 && headset.FrameCount() >= headsetFrames + 3;
            }))
            endStuck("page " + std::to_string(page.id) + " open: the desktop presented " +
                     std::to_string(desktop->GetTotalPresents() - desktopFrames) + " frames, the headset " +
                     std::to_string(headset.FrameCount() - headsetFrames) + " since it was entered");
    };
    // The templates page holds the template editor's drawn panel.
    constexpr int32_t TemplatesPage = 1223;
    const std::vector<Page> pages = walkedPages(menu, {TemplatesPage});
    ASSERT_TRUE(std::any_of(pages.begin(), pages.end(), [](const Page& p) { return p.id == TemplatesPage; }));
    const size_t entered = walk(pages, bothDraw);
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(entered, pages.size() / 2) << entered << " of " << pages.size();
    // What a termination request does (main's signal watcher): the emulation stops and
    // the tear-down takes both windows down.
    app_->StopSystem();
    app_->WaitForEmulation();
    EXPECT_FALSE(app_->GetClock()->IsThreadAlive());
}
