// The application's window and renderer callbacks with the shipped menu and a C64 that
// is built but never clocked: F10 and its states, the pause while the menu is open,
// the keyboard held back from the C64, F12, the Alt shortcuts, the wheel and the
// mouse, the view-mode help, the menu renderer's life cycle on a picture, and the
// SID register pages' lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CanvasPicture.h"
#include "MenuStart.h"
#include "TestSupport.h"
#include "app/MainApplication.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "machine/Computer.h"
#include "machine/SID6581.h"
#include "menu/GUIElementCheckBox.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "menu/VirtualKeys.h"

using namespace ZARNMenu;

namespace {

struct Seen {
    int32_t id;
    int32_t code;
};

class Recorder : public IGUIEvent {
public:
    void OnGuiEvent(std::shared_ptr<GUIElement> element, int32_t code, GUIValuePtr value, GUIValuePtr) override
    {
        if (code <= GUICode::FocusGained)
            return;
        seen.push_back({element ? element->GetId() : -1, code});
        values.push_back(value);
    }
    std::vector<Seen> seen;
    std::vector<GUIValuePtr> values;
};

bool operator==(const Seen& a, const Seen& b)
{
    return a.id == b.id && a.code == b.code;
}

std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << s.id << ":" << s.code;
}

class MenuWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
        testing::internal::CaptureStdout();
        app = zarn::test::StartApplicationWithMenu({});
        ASSERT_TRUE(app->GetGUIManager() && app->GetComputer());
        testing::internal::GetCapturedStdout();
        menu = app->GetGUIManager();
        menu->ProcessEvents();
        menu->AddEventListener(&recorder);
        app->GetComputer()->getTrace().SetConsoleOutput(nullptr);
    }
    void TearDown() override
    {
        menu->RemoveEventListener(&recorder);
        app.reset();
        unsetenv("XDG_DOCUMENTS_DIR");
    }
    bool alt(int32_t key) { return app->OnAltKey(key, true); }
    SystemTrace& c64() { return app->GetComputer()->getTrace(); }
    std::vector<GUIMessage> messages()
    {
        std::vector<std::shared_ptr<GUIMessage>> active;
        menu->GetActiveMessages(active);
        std::vector<GUIMessage> out;
        for (const auto& m : active)
            out.push_back(*m);
        return out;
    }

    std::filesystem::path scratch_;
    std::unique_ptr<MainApplication> app;
    GUIManager* menu = nullptr;
    Recorder recorder;
};

}  // namespace

TEST_F(MenuWindow, TheMenuIsOpenAtStartOnItsFirstPage)
{
    EXPECT_EQ(menu->GetMenuState(), MenuState::OpenPinned);
    EXPECT_EQ(menu->GetCurrentPage(), menu->GetRoot());
    ASSERT_TRUE(menu->GetFocusedElement());
    EXPECT_EQ(menu->GetFocusedElement(), menu->GetRoot()->GetRelative(GUIRelation::FirstChild));
    EXPECT_TRUE(app->IsGUIVisible());
}

TEST_F(MenuWindow, F10OpensAndClosesKeepingThePinnedPanels)
{
    struct Case {
        int32_t state;
        bool shift;
        int32_t expect;
    };
    const Case cases[] = {{0, false, 1}, {1, false, 0}, {2, false, 3}, {3, false, 2},
                          {0, true, 2},  {2, true, 0},  {3, true, 1},  {1, true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.state << (c.shift ? " with Shift" : ""));
        menu->SetMenuState(c.state);
        app->OnKey(VK_SHIFT, c.shift);
        EXPECT_TRUE(app->OnKey(VK_F10, true));
        EXPECT_EQ(menu->GetMenuState(), c.expect);
        app->OnKey(VK_SHIFT, false);
    }
    // The key's release changes nothing.
    app->OnKey(VK_F10, false);
    EXPECT_EQ(menu->GetMenuState(), 3);
}

TEST_F(MenuWindow, PauseOnMenuHoldsTheC64WhileTheMenuIsOpen)
{
    struct Case {
        bool pauseOnMenu;
        bool pausedByUser;  // before the menu opens
        bool pausedWhileOpen;
        const char* reasonWhileOpen;
    };
    const Case cases[] = {{true, false, true, "Menu opened"},
                          {true, true, true, "User"},
                          {false, false, false, ""},
                          {false, true, true, "User"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pauseOnMenu << c.pausedByUser);
        app->SetPauseOnMenu(c.pauseOnMenu);
        c64().SetPaused(false, "");
        menu->SetMenuState(MenuState::Closed);
        if (c.pausedByUser)
            c64().SetPaused(true, "User");
        app->OnKey(VK_F10, true);
        EXPECT_EQ(c64().IsPaused(), c.pausedWhileOpen);
        if (c.pausedWhileOpen) {
            EXPECT_EQ(c64().GetPauseReason(), c.reasonWhileOpen);
        }
        app->OnKey(VK_F10, true);
        // Closing releases even a pause the user had made; without the setting it stays.
        EXPECT_EQ(c64().IsPaused(), !c.pauseOnMenu && c.pausedByUser);
        if (c.pauseOnMenu) {
            EXPECT_EQ(c64().GetPauseReason(), "Menu closed");
        }
    }
}

TEST_F(MenuWindow, NoKeyboardOnMenuKeepsEveryKeyFromTheC64)
{
    // 'A' is a key the menu has no use for.
    EXPECT_FALSE(app->OnKey('A', true));
    app->SetNoKeyboardOnMenu(true);
    EXPECT_TRUE(app->OnKey('A', true));
    EXPECT_TRUE(app->OnKey('A', false));
    menu->SetMenuState(MenuState::ClosedPinned);
    EXPECT_FALSE(app->OnKey('A', true));
}

TEST_F(MenuWindow, F12PinsAndUnpinsTheHelpPanelAndGoesOnToTheMenu)
{
    const bool pinned = menu->IsPinned(1313);
    app->OnKey(VK_F12, true);
    EXPECT_NE(menu->IsPinned(1313), pinned);
    app->OnKey(VK_F12, false);
    app->OnKey(VK_F12, true);
    EXPECT_EQ(menu->IsPinned(1313), pinned);
    // The key goes on to the menu, which has no use for it: not consumed.
    EXPECT_FALSE(app->OnKey(VK_F12, true));
}

TEST_F(MenuWindow, AltKeysPressTheirMenuElements)
{
    struct Case {
        int32_t key;
        int32_t element;
    };
    const Case cases[] = {{'1', 1078}, {'3', 1080}, {'5', 1082}, {'D', 1068}, {'F', 1309}, {'O', 1521},
                          {'S', 1532}, {'V', 1297}, {VK_BACK, 1032}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        recorder.seen.clear();
        EXPECT_TRUE(alt(c.key));
        EXPECT_EQ(recorder.seen, (std::vector<Seen>{{c.element, GUICode::ButtonPressed},
                                                    {c.element, GUICode::ButtonReleased}}));
    }
    // The reset's message, and Alt+V's: there is no window here to record.
    std::vector<GUIMessage> shown = messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, 15);
    EXPECT_EQ(shown[0].kind, 1);
    EXPECT_EQ(shown[0].text, GetGUIText("Reset"));
    EXPECT_EQ(shown[0].icon, 343);
    EXPECT_EQ(shown[1].text, "The video recording failed\nthere is no window to record");

    // While the state recorder records, Alt+S stops it.
    app->GetPlaybackRecorder()->StartRecording(0);
    recorder.seen.clear();
    ASSERT_TRUE(alt('S'));
    EXPECT_EQ(recorder.seen.front(), (Seen{1539, GUICode::ButtonPressed}));
    app->GetPlaybackRecorder()->StopRecording();

    recorder.seen.clear();
    EXPECT_FALSE(alt('Z'));
    EXPECT_FALSE(app->OnAltKey('Q', false));
    EXPECT_TRUE(recorder.seen.empty());
}

TEST_F(MenuWindow, AltPTogglesThePauseOfTheC64)
{
    auto box = std::dynamic_pointer_cast<GUIElementCheckBox>(menu->FindElement(1038));
    ASSERT_TRUE(box);
    ASSERT_FALSE(box->IsChecked());
    EXPECT_TRUE(alt('P'));
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0], (Seen{1038, GUICode::CheckChanged}));
    EXPECT_TRUE(recorder.values[0]->boolValue);
    EXPECT_TRUE(c64().IsPaused());
    EXPECT_EQ(c64().GetPauseReason(), "User Menu");
    menu->ProcessEvents();  // the check box follows the machine
    EXPECT_TRUE(box->IsChecked());

    EXPECT_TRUE(alt('P'));
    EXPECT_FALSE(recorder.values[1]->boolValue);
    EXPECT_FALSE(c64().IsPaused());
}

TEST_F(MenuWindow, SpeedKeysStepTheSpeedChoiceAsIfItsListWasUsed)
{
    auto speed = std::dynamic_pointer_cast<GUIElementChoose>(menu->FindElement(1218));
    ASSERT_TRUE(speed);
    const int32_t last = static_cast<int32_t>(speed->GetSelections().size()) - 1;
    ASSERT_GT(last, 1);
    speed->SetSelection(last);
    EXPECT_TRUE(alt(VK_OEM_PLUS));
    // At the last entry: opened and closed, not moved.
    EXPECT_EQ(recorder.seen, (std::vector<Seen>{{1218, GUICode::ChooseOpened}, {1218, GUICode::ChooseClosed}}));
    EXPECT_EQ(speed->GetSelection(), last);
    EXPECT_FALSE(speed->IsOpen());
    std::vector<GUIMessage> shown = messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, 16);
    EXPECT_EQ(shown[0].text, speed->GetSelections()[static_cast<size_t>(last)]);
    EXPECT_EQ(shown[0].icon, 387);

    recorder.seen.clear();
    recorder.values.clear();
    EXPECT_TRUE(alt(VK_OEM_MINUS));
    EXPECT_EQ(recorder.seen, (std::vector<Seen>{{1218, GUICode::ChooseOpened},
                                                {1218, GUICode::ChooseSelecting},
                                                {1218, GUICode::ChooseClosed}}));
    EXPECT_EQ(recorder.values[1]->intValue, last - 1);
    EXPECT_EQ(speed->GetSelection(), last - 1);
    EXPECT_NE(speed->GetDirty() & RendererDesktop, 0);
}

TEST_F(MenuWindow, TheWheelAndTheMouseDoNothingWhileTheMenuIsClosed)
{
    menu->SetMenuState(MenuState::ClosedPinned);
    const GUIElementPtr focused = menu->GetFocusedElement();
    EXPECT_FALSE(app->OnMouseWheel(-120));
    EXPECT_FALSE(app->OnMouseMove(100, 100));
    EXPECT_FALSE(app->OnLeftButton(100, 70, true));
    EXPECT_FALSE(app->OnRightButton(100, 70, true));
    EXPECT_EQ(menu->GetFocusedElement(), focused);
    EXPECT_EQ(menu->GetMenuState(), MenuState::ClosedPinned);

    // Open, the wheel moves the focus as the arrow keys do.
    menu->SetMenuState(MenuState::OpenPinned);
    EXPECT_TRUE(app->OnMouseWheel(-120));
    EXPECT_EQ(menu->GetFocusedElement(), focused->GetRelative(GUIRelation::Next));
    EXPECT_TRUE(app->OnMouseWheel(120));
    EXPECT_EQ(menu->GetFocusedElement(), focused);
    EXPECT_FALSE(app->OnMouseWheel(0));
}

TEST_F(MenuWindow, AViewModeShowsItsHelpAndSetsTheVicOutput)
{
    struct Case {
        int32_t mode;
        int32_t renderMode;
        const char* help;
        int32_t icon;
        const char* message;
    };
    const Case cases[] = {{1, 1, "Help3DEditor", 322, "View3DEdit"},
                          {5, 0, "HelpVICDebugger", 334, "ViewVICDebugger"},
                          {6, 2, "HelpStandardViews", 336, "View3DExtScreen"}};
    const GUIElementPtr help = menu->FindElement(1313);
    ASSERT_TRUE(help);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        app->OnViewModeChanged(c.mode);
        menu->ProcessEvents();
        EXPECT_EQ(app->GetComputer()->getVIC()->getRenderMode(), c.renderMode);
        EXPECT_EQ(help->GetDescription(), GetGUIText(c.help));
        EXPECT_EQ(help->GetIcon(), c.icon);
        const std::vector<GUIMessage> shown = messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].id, 17);
        EXPECT_EQ(shown[0].text, GetGUIText(c.message));
    }
    // A mode outside the six changes none of it.
    app->OnViewModeChanged(9);
    menu->ProcessEvents();
    EXPECT_EQ(app->GetComputer()->getVIC()->getRenderMode(), 2);
    EXPECT_EQ(help->GetIcon(), 336);
}

// A box or choice shows the value in force: from the settings at start (on a fresh
// setup too, where "Hard reset" is on, as Alt+Backspace does it), and a trace level
// changed elsewhere (TS in the monitor). Init Internet starts the browser's threads.
TEST_F(MenuWindow, CheckBoxesAndTraceLevelsShowTheValueInForceWithBrowserThreads)
{
    const auto ticked = [&](int32_t id) {
        const auto box = std::dynamic_pointer_cast<GUIElementCheckBox>(menu->FindElement(id));
        return box && box->IsChecked();
    };
    constexpr int32_t UnpackDownloads = 1289, Smooth3D = 1315, HardReset = 1037;
    struct Case {
        const char* settings;
        bool on;
    };
    const Case cases[] = {{"", true},
                          {"UnzipDownloads=0\r\nHardReset=0\r\n>3D\r\n   Smooth3D=0\r\n<3D\r\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        if (c.settings[0]) {
            menu->RemoveEventListener(&recorder);
            app.reset();
            std::filesystem::create_directories(scratch_ / "ZARN");
            std::ofstream(scratch_ / "ZARN" / "ZARN.ini", std::ios::binary) << c.settings;
            testing::internal::CaptureStdout();
            app = zarn::test::StartApplicationWithMenu({});
            testing::internal::GetCapturedStdout();
            menu = app->GetGUIManager();
            menu->AddEventListener(&recorder);
        }
        app->InitInternet();
        menu->ProcessEvents();
        EXPECT_EQ(ticked(UnpackDownloads), c.on);
        EXPECT_EQ(ticked(Smooth3D), c.on);
        EXPECT_EQ(ticked(HardReset), c.on);
        EXPECT_EQ(app->IsUnzipDownloadsOn(), c.on);
        EXPECT_EQ(app->IsSmooth3D(), c.on);
        EXPECT_EQ(app->IsHardReset(), c.on);
        app->CloseInternet();
    }

    // The first shown module of the C64 has the first trace element.
    int32_t module = 0;
    while (c64().GetModuleName(module)[0] == '-')
        ++module;
    const auto choice = std::dynamic_pointer_cast<GUIElementChoose>(menu->FindElement(1100));
    ASSERT_TRUE(choice);
    ASSERT_EQ(choice->GetTitle(), c64().GetModuleName(module));
    for (int32_t level : {(c64().GetTraceLevel(module) + 1) % 6, 0, 5}) {
        c64().SetTraceLevel(module, level);
        menu->ProcessEvents();
        EXPECT_EQ(choice->GetSelection(), level);
    }
}

TEST_F(MenuWindow, TheMenuRendererLivesFromCreateToRelease)
{
    zarn::test::CanvasPicture picture(1024, 768);
    app->SetIconFolder((scratch_ / "no-icons").string());
    EXPECT_FALSE(app->GetGUIRenderer());
    app->RenderGUI(picture.Context(), 1024, 768);  // nothing to draw with yet
    EXPECT_FALSE(picture.Ink(0, 0, 1024, 768));

    ASSERT_TRUE(app->CreateGUIRenderer(picture.Context()));
    ASSERT_TRUE(app->GetGUIRenderer());
    app->RenderGUI(picture.Context(), 1024, 768);
    EXPECT_GT(picture.Alpha(500, 10), 0);  // the title bar
    const std::vector<MenuHitArea>& items = app->GetGUIRenderer()->GetItemHitAreas();
    ASSERT_GE(items.size(), 2u);

    // The pointer over the second panel hovers it; a click there moves the focus and
    // presses Return on it.
    const zarn::platform::RectF second = items[1].rect.rect;
    const int32_t x = static_cast<int32_t>(second.left + 50), y = static_cast<int32_t>(second.top + 10);
    EXPECT_FALSE(app->OnMouseMove(x, y));
    EXPECT_TRUE(items[1].element->IsHovered());
    const GUIElementPtr target = items[1].element;
    EXPECT_TRUE(app->OnLeftButton(x, y, true));
    EXPECT_TRUE(app->OnLeftButton(x, y, false));
    EXPECT_TRUE(menu->GetFocusedElement() == target || menu->GetCurrentPage() == target);
    EXPECT_FALSE(app->OnRightButton(1000, 400, true));  // nothing there

    app->ReleaseGUIRenderer();
    EXPECT_FALSE(app->GetGUIRenderer());
    picture.Clear();
    app->RenderGUI(picture.Context(), 1024, 768);
    EXPECT_FALSE(picture.Ink(0, 0, 1024, 768));
}

TEST_F(MenuWindow, EveryMenuIconIsInstalledBesideTheProgram)
{
    zarn::test::CanvasPicture picture(800, 600);
    ASSERT_TRUE(app->CreateGUIRenderer(picture.Context()));
    GUIElementRenderer* renderer = app->GetGUIRenderer();
    // 293 to 328, 330 to 431 and 439.
    EXPECT_EQ(renderer->GetIconCount(), 36u + 102u + 1u);
    EXPECT_EQ(renderer->FindIcon(329), nullptr);
    struct Size {
        int32_t id, width, height;
    };
    for (const Size& s : {Size{294, 23, 24}, Size{295, 23, 24}, Size{296, 25, 25}, Size{386, 16, 16},
                          Size{298, 93, 96}, Size{376, 59, 59}, Size{387, 25, 25}}) {
        const zarn::platform::Image* icon = renderer->FindIcon(s.id);
        ASSERT_TRUE(icon) << s.id;
        EXPECT_EQ(icon->GetWidth(), s.width) << s.id;
        EXPECT_EQ(icon->GetHeight(), s.height) << s.id;
    }
    // And every icon the shipped menu names (0 and -1 stand for none).
    std::vector<GUIElementPtr> pending{menu->GetRoot()};
    while (!pending.empty()) {
        const GUIElementPtr element = pending.back();
        pending.pop_back();
        if (element->GetIcon() > 0) {
            EXPECT_TRUE(renderer->FindIcon(element->GetIcon())) << element->GetId();
        }
        for (const GUIElementPtr& child : menu->GetChildren(element))
            pending.push_back(child);
    }
    app->ReleaseGUIRenderer();
}

// The SID pages as a user works them: Return enters a voice's or the filter's page,
// which reads the chip; Return, Right or Left and Return choose an entry. Every entry
// of the shipped lists writes the register value its text names and reads back as
// itself, and a register that a program set to a mix of waveforms shows as that mix.
TEST_F(MenuWindow, EveryWaveformAndFilterModeEntryWritesWhatItNamesAndReadsItBack)
{
    app->InitSIDMenu();
    SID6581& sid = *app->GetComputer()->getSID();
    const auto reg = [&](int32_t r) { return sid.peek(SID6581::StartAddress + r) & 0xFF; };
    const auto set = [&](int32_t r, int32_t value) { sid.poke(SID6581::StartAddress + r, value); };
    const auto key = [&](int32_t k) {
        app->OnKey(k, true);
        app->OnKey(k, false);
    };
    const auto enter = [&](int32_t page) {
        ASSERT_TRUE(menu->FindElement(page)->SetFocus());
        key(VK_RETURN);
        menu->ProcessEvents();
    };
    const auto choice = [&](int32_t id) { return std::dynamic_pointer_cast<GUIElementChoose>(menu->FindElement(id)); };
    const auto shown = [&](int32_t id) {
        const auto element = choice(id);
        const int32_t index = element->GetSelection();
        const std::vector<std::string>& titles = element->GetSelections();
        return index >= 0 && static_cast<size_t>(index) < titles.size() ? titles[static_cast<size_t>(index)]
                                                                         : "index " + std::to_string(index);
    };
    const auto choose = [&](int32_t id, int32_t index) {
        const auto element = choice(id);
        ASSERT_TRUE(element->SetFocus());
        key(VK_RETURN);
        for (int32_t guard = 0; guard < 16 && element->GetSelection() != index; ++guard)
            key(element->GetSelection() < index ? VK_RIGHT : VK_LEFT);
        ASSERT_EQ(element->GetSelection(), index);
        key(VK_RETURN);
        ASSERT_FALSE(element->IsOpen());
        menu->ProcessEvents();
    };

    // Waveform bits (control register, high nibble) by the entry's text; the mix is -1:
    // it shows what one choice cannot build and leaves the bits as they are.
    const std::map<std::string, int32_t> waveforms{{"None", 0x0},  {"Triangle", 0x1}, {"Sawtooth", 0x2},
                                                   {"Pulse", 0x4}, {"Noise", 0x8},    {"Combination", -1}};
    constexpr int32_t Mixed = 0x65;  // sawtooth and pulse, ring modulation, gate
    for (int32_t voice = 0; voice < 3; ++voice) {
        const int32_t page = 1263 + voice, list = 1235 + voice, control = 7 * voice + 4;
        const std::vector<std::string> titles = choice(list)->GetSelections();
        EXPECT_EQ(titles.size(), waveforms.size()) << list;
        for (size_t index = 0; index < titles.size(); ++index) {
            SCOPED_TRACE(::testing::Message() << "voice " << voice + 1 << ": " << titles[index]);
            const auto named = waveforms.find(titles[index]);
            ASSERT_NE(named, waveforms.end()) << "an entry whose text names no waveform";
            set(control, Mixed);
            enter(page);
            EXPECT_EQ(shown(list), "Combination");
            choose(list, static_cast<int32_t>(index));
            EXPECT_EQ(reg(control), named->second < 0 ? Mixed : (named->second << 4) | (Mixed & 0x0F));
            enter(page);
            EXPECT_EQ(shown(list), titles[index]);
        }
    }
    // A single waveform reads back as itself; choosing the mix leaves it, and the
    // choice goes back to what the register holds.
    set(4, 0x45);
    enter(1263);
    EXPECT_EQ(shown(1235), "Pulse");
    choose(1235, 5);
    EXPECT_EQ(reg(4), 0x45);
    EXPECT_EQ(shown(1235), "Pulse");

    // Filter mode bits ($D418 bits 4-6: low, band, high pass) by the entry's text; the
    // mode follows the cursor through the open list; voice 3 off and the volume stay.
    const std::map<std::string, int32_t> modes{{"Off", 0},       {"Low pass", 1},          {"Band pass", 2},
                                               {"High pass", 4}, {"Low and band pass", 3}, {"Band and high pass", 6},
                                               {"Notch", 5},     {"All", 7}};
    const std::vector<std::string> titles = choice(1277)->GetSelections();
    EXPECT_EQ(titles.size(), modes.size());
    for (size_t index = 0; index < titles.size(); ++index) {
        SCOPED_TRACE(titles[index]);
        const auto named = modes.find(titles[index]);
        ASSERT_NE(named, modes.end()) << "an entry whose text names no filter mode";
        set(0x18, 0x8A);
        enter(1230);
        EXPECT_EQ(shown(1277), "Off");
        choose(1277, static_cast<int32_t>(index));
        EXPECT_EQ(reg(0x18), 0x8A | (named->second << 4));
        enter(1230);
        EXPECT_EQ(shown(1277), titles[index]);
    }
    app->ReleaseSIDMenu();
}
