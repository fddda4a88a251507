// The menu's actions on the input devices, the SID and MIDI and the recordings, the
// status listeners and the set-up of their menu pages, on a real (unclocked) machine
// with the shipped menu in a fake menu manager that records every request. Game
// controllers are SDL's virtual joysticks, MIDI devices an in-process MIDI system.
#include <clocale>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "FakeMenuManager.h"
#include "ScriptedFileDialog.h"
#include "TestSupport.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "machine/Keyboard.h"
#include "machine/SID6581.h"
#include "menu/GUITextTable.h"
#include "core/SystemClock.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "menu/VirtualKeys.h"
#include "platform/InProcessMidiHost.h"
#include "platform/SdlJoystick.h"

namespace {

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;
using zarn::platform::VirtualJoystick;
using zarn::test::FakeMenuManager;

// Fixture that starts the application against a scratch data folder. Starting is a separate step,
// start(), because several tests must first write a settings file or plug in virtual joysticks.
// After it, a test sends events through event() and its short forms, then reads the effect back
// from the requests recorded by menu_, from the settings or from the machine itself.
class DeviceActionsTest : public ::testing::Test {
protected:
    // The environment variable has to point at the scratch folder before start() runs, so that the
    // application finds its data folder there and not in the user's documents. Only the path of
    // dataFolder_ is set here; writeSettings() creates the folder when a test needs it.
    void SetUp() override
    {
        ASSERT_TRUE(joysticks_.IsUp()) << joysticks_.Error();
        scratch_ = zarn::test::scratchDir();
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
        dataFolder_ = scratch_ / "ZARN";
    }
    // The application goes first, while the variable still points at the scratch folder, so
    // anything it does on the way out stays there. menu_ is a plain pointer and must not be used
    // after this.
    void TearDown() override
    {
        app_.reset();
        unsetenv("XDG_DOCUMENTS_DIR");
    }

    // The settings file: root lines, then sections as ">Name", lines, "<Name".
    void writeSettings(const std::vector<std::string>& lines)
    {
        // Creating ROMs creates dataFolder_ above it as well. The stream is binary because the
        // lines bring their own CR LF, and it closes when the function returns, so the file is
        // complete before start() reads it.
        std::filesystem::create_directories(dataFolder_ / "ROMs");
        std::ofstream out(dataFolder_ / "ZARN.ini", std::ios::binary);
        for (const std::string& line : lines)
            out << line << "\r\n";
    }

    // Call this once per test, after writeSettings() and after creating any virtual joysticks.
    // Standard output is captured to keep start-up messages out of the test log. The final Clear()
    // drops the requests posted during set-up, so a test sees only what it causes itself.
    void start()
    {
        testing::internal::CaptureStdout();
        app_ = zarn::test::StartWithFakeMenu({"-silent"}, menu_);
        app_->InitSIDMenu();
        testing::internal::GetCapturedStdout();
        dialog_ = std::make_shared<zarn::test::ScriptedFileDialog>();
        app_->SetFileDialog(dialog_);
        menu_->Clear();
    }

    // Hands the event straight to the application's router and returns whether it was claimed,
    // which does not say that anything changed. A missing value is replaced by an empty one, so
    // handlers get a value object either way. The check is an EXPECT because an ASSERT cannot be
    // used in a function that returns a value.
    bool event(int32_t id, int32_t code, ZARNMenu::GUIValuePtr value = nullptr)
    {
        ZARNMenu::GUIElementPtr element = app_->GetGUIManager()->FindElement(id);
        EXPECT_TRUE(element) << "no element " << id << " in GUI.xml";
        return app_->RouteGuiEvent(element, code, value ? value : GUIElementValue::CreateEmpty());
    }
    bool number(int32_t id, int32_t code, int32_t value) { return event(id, code, GUIElementValue::CreateInt(value)); }
    // The index counts from 0 in the element's list, and the event is the one for a closed list.
    // Tests for lists that react while the cursor moves send ChooseSelecting through event()
    // instead.
    bool choose(int32_t id, int32_t index) { return number(id, GUICode::ChooseClosed, index); }
    bool check(int32_t id, bool on) { return event(id, GUICode::CheckChanged, GUIElementValue::CreateBool(on)); }
    bool press(int32_t id) { return event(id, GUICode::ButtonPressed); }

    // The last request of a code to an element, or null.
    ZARNMenu::GUIValuePtr last(int32_t id, int32_t code, ZARNMenu::GUIValuePtr* value2 = nullptr)
    {
        ZARNMenu::GUIValuePtr found;
        // Walks all requests in the order they were posted and overwrites the result on each
        // match, so the latest one wins. Without a match value2 keeps its old content, so a
        // variable used for several calls can still hold an earlier maximum.
        for (const auto& r : menu_->RequestsTo(id))
            if (r.code == code) {
                found = r.value;
                if (value2)
                    *value2 = r.value2;
            }
        return found;
    }
    // False means either that the last request disabled the element or that there was no request
    // at all. Where the difference matters, a test first asserts that last() is not null.
    bool enabled(int32_t id)
    {
        auto v = last(id, GUICode::SetEnabled);
        return v && v->GetBool();
    }
    std::string rootSetting(const char* key)
    {
        std::string value;
        app_->GetSettings()->GetString(key, value);
        return value;
    }
    // A section that does not exist gives an empty string, the same as an empty value. Tests use
    // this to show that a key has not been written.
    std::string sectionSetting(const char* section, const char* key)
    {
        std::string value;
        if (ConfigurationMap* map = app_->GetSettings()->FindMap(section))
            map->GetString(key, value);
        return value;
    }
    // Null if the element is missing or is not a choice list; callers dereference the result at
    // once, so the id must be that of a list.
    std::shared_ptr<ZARNMenu::GUIElementChoose> choice(int32_t id)
    {
        return std::dynamic_pointer_cast<ZARNMenu::GUIElementChoose>(app_->GetGUIManager()->FindElement(id));
    }
    // 0xD400 is the SID's base address on the C64, and offset is the register number. Voices lie 7
    // registers apart, so the control registers are 0x04, 0x0B and 0x12. The tests rely on peek
    // giving back what was last written.
    uint8_t sidRegister(int32_t offset) { return static_cast<uint8_t>(app_->GetComputer()->getSID()->peek(0xD400 + offset)); }
    void pokeSid(int32_t offset, int32_t value) { app_->GetComputer()->getSID()->poke(0xD400 + offset, value); }

    // Declared first and so destroyed last: the joystick subsystem outlives the application, which
    // is also released earlier by TearDown().
    zarn::platform::JoystickSubsystem joysticks_;  // keeps the virtual joysticks plugged in
    std::filesystem::path scratch_, dataFolder_;
    std::unique_ptr<MainApplication> app_;
    FakeMenuManager* menu_ = nullptr;
    std::shared_ptr<zarn::test::ScriptedFileDialog> dialog_;
};

// ---------------------------------------------------------------- input devices

TEST_F(DeviceActionsTest, JoystickGroupWithoutControllersListsTheKeyChoicesOnly)
{
    // 1066 and 1067 are the lists for the two ports, 1083 the one for the menu's controller, which
    // has no key choices. The four numbers 1408 to 1411 are the button choices that belong to
    // them.
    start();
    EXPECT_TRUE(event(1065, GUICode::GroupEntering));
    EXPECT_EQ(choice(1066)->GetSelections(), (std::vector<std::string>{"None", "NumPad", "CrsrKeys"}));
    EXPECT_EQ(choice(1067)->GetSelections(), (std::vector<std::string>{"None", "NumPad", "CrsrKeys"}));
    EXPECT_EQ(choice(1083)->GetSelections(), (std::vector<std::string>{"None"}));
    for (int32_t id : {1408, 1409, 1410, 1411}) {
        // enabled() would also be false if nothing had been posted, so this first makes sure that
        // the element really was told its state.
        ASSERT_TRUE(last(id, GUICode::SetEnabled)) << id;
        EXPECT_FALSE(enabled(id)) << id;
    }
}

TEST_F(DeviceActionsTest, JoystickGroupClampsStoredChoicesAndButtons)
{
    VirtualJoystick four("Four", 4);
    // Port 1 has an index past the end of its list. Port 2 has both an index, 0 for none, and a
    // device name; the name wins, which gives entry 3 after None, NumPad and CrsrKeys.
    writeSettings({"LastJoystick1=5", "LastJoystick2=0", "Joystick2Device=FOUR", "Joystick2DeviceFire=8"});
    start();
    event(1065, GUICode::GroupEntering);
    // Index 5 with one controller listed (ports list of four) is none.
    EXPECT_EQ(choice(1066)->GetSelection(), 0);
    EXPECT_FALSE(enabled(1408));
    // Port 2's controller by name, case ignored: fire 8 of 4 buttons becomes 4, written back.
    EXPECT_EQ(choice(1067)->GetSelection(), 3);
    EXPECT_EQ(rootSetting("Joystick2DeviceFire"), "4");
    EXPECT_TRUE(enabled(1409));
    ZARNMenu::GUIValuePtr high;
    // SetRange carries the minimum in its first value and the maximum in the second, which is why
    // last() has the extra pointer. The maximum here is the controller's number of buttons.
    ASSERT_TRUE(last(1409, GUICode::SetRange, &high));
    EXPECT_EQ(high->GetInt(), 4);
    EXPECT_EQ(last(1409, GUICode::SetValue)->GetInt(), 4);

    // The keypad chosen for port 1: its fire button has nothing to choose.
    EXPECT_TRUE(choose(1066, 1));
    EXPECT_EQ(rootSetting("LastJoystick1"), "1");
    // Without this, last() could find the requests of the first visit and the checks below would
    // pass without the page being set up again.
    menu_->Clear();
    event(1065, GUICode::GroupEntering);
    EXPECT_EQ(choice(1066)->GetSelection(), 1);
    EXPECT_FALSE(enabled(1408));
    EXPECT_EQ(last(1408, GUICode::SetValue)->GetInt(), 0);
}

// The same two-button controller gets its default buttons in opposite order on two paths: entering
// the page gives activate 1 and choose 2, picking it from the list gives choose 1 and activate 2.
// Keep the two apart when changing either.
TEST_F(DeviceActionsTest, MenuJoystickButtonsByButtonCount)
{
    VirtualJoystick one("One Button", 1), two("Two Buttons", 2);
    writeSettings({"JoystickMenu=two buttons", "JoystickMenuActivate=0", "JoystickMenuChoose=0"});
    start();
    // Entering: two buttons, both stored 0: activate 1, choose 2.
    event(1065, GUICode::GroupEntering);
    const auto& list = choice(1083)->GetSelections();
    // The positions are looked up by name, so the test does not depend on the order in which the
    // controllers are listed. std::find gives the list's size when a name is absent, which the
    // ASSERT_LT below catches for the two-button one.
    const int32_t twoIndex = static_cast<int32_t>(std::find(list.begin(), list.end(), "Two Buttons") - list.begin());
    const int32_t oneIndex = static_cast<int32_t>(std::find(list.begin(), list.end(), "One Button") - list.begin());
    ASSERT_LT(twoIndex, static_cast<int32_t>(list.size()));
    EXPECT_EQ(choice(1083)->GetSelection(), twoIndex);
    EXPECT_EQ(last(1410, GUICode::SetValue)->GetInt(), 1);
    EXPECT_EQ(last(1411, GUICode::SetValue)->GetInt(), 2);
    EXPECT_EQ(rootSetting("JoystickMenuActivate"), "1");
    EXPECT_EQ(rootSetting("JoystickMenuChoose"), "2");

    // Choosing it with both stored 0: choose 1, activate 2.
    app_->SetJoystickButtons(MainApplication::JoystickSlotMenu, 0, 0);
    menu_->Clear();
    choose(1083, twoIndex);
    EXPECT_EQ(last(1411, GUICode::SetValue)->GetInt(), 1);
    EXPECT_EQ(last(1410, GUICode::SetValue)->GetInt(), 2);
    EXPECT_EQ(rootSetting("JoystickMenu"), "Two Buttons");

    // One button: only choose is offered, 1 to 1.
    menu_->Clear();
    choose(1083, oneIndex);
    EXPECT_FALSE(enabled(1410));
    EXPECT_TRUE(enabled(1411));
    ZARNMenu::GUIValuePtr high;
    EXPECT_EQ(last(1411, GUICode::SetRange, &high)->GetInt(), 1);
    EXPECT_EQ(high->GetInt(), 1);
    // With a single button there is none left for activate, so it is stored as 0 and its element
    // disabled, while choose has the range 1 to 1.
    EXPECT_EQ(rootSetting("JoystickMenuActivate"), "0");

    // Fire and menu buttons edited: stored and written.
    number(1408, GUICode::NumberEditEnded, 3);
    EXPECT_EQ(app_->GetJoystickFire(1), 3);
    EXPECT_EQ(rootSetting("Joystick1DeviceFire"), "3");
    // The one-button controller is still selected here, yet 2 is stored as given. An edit writes
    // the number it receives; fitting stored numbers to the controller happens when the page is
    // entered, as the clamping test shows.
    number(1410, GUICode::NumberEditEnded, 2);
    EXPECT_EQ(app_->GetJoystickMenuActivate(), 2);
    EXPECT_EQ(rootSetting("JoystickMenuActivate"), "2");
}

// Follows command 1 from its text field 1073 to the stored command, the settings, the file on disk
// and the title of button 1078, and then presses that button.
TEST_F(DeviceActionsTest, AnEditedCommandRetitlesItsButtonWhichTypesItWithReturn)
{
    start();
    EXPECT_TRUE(event(1073, GUICode::TextEditEnded, GUIElementValue::CreateString("PRINT 42")));
    EXPECT_EQ(app_->GetCommand(1), "PRINT 42");
    EXPECT_EQ(sectionSetting("Commands", "Command1"), "PRINT 42");
    // Saved at once.
    std::ifstream saved(dataFolder_ / "ZARN.ini", std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a string.
    const std::string file((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(file.find("PRINT 42"), std::string::npos);
    ASSERT_TRUE(last(1078, GUICode::SetTitle));
    EXPECT_EQ(last(1078, GUICode::SetTitle)->GetString(), "PRINT 42");
    // So far the new title is only a posted request. ProcessEvents delivers it to the element,
    // whose own title is checked next.
    app_->GetGUIManager()->ProcessEvents();
    EXPECT_EQ(app_->GetGUIManager()->FindElement(1078)->GetTitle(), "PRINT 42");

    Keyboard& keyboard = app_->GetComputer()->getKeyboard();
    EXPECT_FALSE(keyboard.isTyping());
    // The release is claimed, so event() returns true, but it must not type. Checking the keyboard
    // in between shows that it is the press alone that starts the typing.
    EXPECT_TRUE(event(1078, GUICode::ButtonReleased));
    EXPECT_FALSE(keyboard.isTyping()) << "only a press types";
    EXPECT_TRUE(press(1078));
    EXPECT_TRUE(keyboard.isTyping());
}

TEST_F(DeviceActionsTest, KeyboardButtonWithAnotherCodeIsClaimedAndDoesNothing)
{
    start();
    // A changed check mark is not what this element acts on. The router still reports the event as
    // handled, and no request may reach the menu.
    EXPECT_TRUE(check(1450, true));
    EXPECT_TRUE(menu_->Requests().empty());
}

// ---------------------------------------------------------------- SID

TEST_F(DeviceActionsTest, SidRegisterElementsWriteTheChip)
{
    start();
    // Each row sets registers, sends one event and names the registers expected afterwards. The
    // rows run on one chip without a reset between them, so a row has to set every register whose
    // old bits matter to its result.
    const struct {
        const char* what;
        // Old contents chosen so that bits which must survive are visible. For the volume, 0x35
        // becomes 0x39: the upper half with the filter mode stays and only the lower half changes.
        // For the resonance, 0x05 becomes 0xC5, with 12 in the upper half and the routing bits
        // kept.
        std::vector<std::pair<int32_t, int32_t>> before;  // register offset, value
        int32_t id, code, value;
        // Worked results: gate on turns 0x46 into 0x41, keeping the waveform bit 0x40 and dropping
        // ring (0x04) and sync (0x02). Waveform 4 sets 0x80 and keeps the gate of 0x11, giving
        // 0x81. Values wider than a byte are split low byte first, so pulse width 0xABC becomes
        // 0xBC and 0x0A.
        std::vector<std::pair<int32_t, int32_t>> after;
    } cases[] = {
        {"gate on clears sync and ring", {{0x04, 0x46}}, 1232, GUICode::CheckChanged, 1, {{0x04, 0x41}}},
        {"waveform 4 is noise", {{0x0B, 0x11}}, 1236, GUICode::ChooseClosed, 4, {{0x0B, 0x81}}},
        {"frequency of voice 3", {}, 1262, GUICode::NumberStepped, 0x1234, {{0x0E, 0x34}, {0x0F, 0x12}}},
        {"pulse width of voice 1", {}, 1281, GUICode::NumberStepped, 0xABC, {{0x02, 0xBC}, {0x03, 0x0A}}},
        {"routing bit of voice 2", {{0x17, 0xF1}}, 1269, GUICode::CheckChanged, 1, {{0x17, 0xF3}}},
        {"ring of voice 2", {{0x0B, 0x10}}, 1270, GUICode::CheckChanged, 1, {{0x0B, 0x14}}},
        {"sync of voice 3", {{0x12, 0x20}}, 1274, GUICode::CheckChanged, 1, {{0x12, 0x22}}},
        {"volume keeps the mode", {{0x18, 0x35}}, 1259, GUICode::NumberStepped, 9, {{0x18, 0x39}}},
        {"resonance keeps the routing", {{0x17, 0x05}}, 1275, GUICode::NumberStepped, 12, {{0x17, 0xC5}}},
        {"filter mode 3 is high pass", {{0x18, 0x8F}}, 1277, GUICode::ChooseSelecting, 3, {{0x18, 0xCF}}},
    };
    for (const auto& c : cases) {
        for (auto [reg, value] : c.before)
            pokeSid(reg, value);
        // The kind of value follows the event: check marks carry a bool, numbers and lists an int.
        // The table holds both as an int, with 1 for a set mark.
        EXPECT_TRUE(event(c.id, c.code,
                          c.code == GUICode::CheckChanged ? GUIElementValue::CreateBool(c.value != 0)
                                                          : GUIElementValue::CreateInt(c.value)))
            << c.what;
        for (auto [reg, value] : c.after)
            EXPECT_EQ(sidRegister(reg), value) << c.what;
    }
    // Another code changes nothing.
    pokeSid(0x04, 0x20);
    // The event is claimed although its code is not the one this check mark acts on, and the
    // control register keeps 0x20 even though the value sent is true.
    EXPECT_TRUE(event(1232, GUICode::ButtonPressed, GUIElementValue::CreateBool(true)));
    EXPECT_EQ(sidRegister(0x04), 0x20);
}

// The opposite direction to the test above: the registers are set first, and entering a page must
// read them back into its elements.
TEST_F(DeviceActionsTest, SidPagesShowTheChipWhenEntered)
{
    start();
    // Voice 2 gets frequency 0x1234 and control 0x43, which is pulse (0x40), sync (0x02) and gate
    // (0x01) without ring. 0x72 in register 0x17 means resonance 7 with bit 1 set, the filter
    // routing of voice 2.
    pokeSid(0x07, 0x34), pokeSid(0x08, 0x12), pokeSid(0x0B, 0x43), pokeSid(0x17, 0x72);
    pokeSid(0x09, 0x78), pokeSid(0x0A, 0x05);
    event(1264, GUICode::GroupEntering);
    EXPECT_TRUE(last(1233, GUICode::SetChecked)->GetBool());
    EXPECT_EQ(last(1236, GUICode::SetSelection)->GetInt(), 3);
    EXPECT_EQ(last(1261, GUICode::SetValue)->GetInt(), 0x1234);
    EXPECT_TRUE(last(1269, GUICode::SetChecked)->GetBool());
    EXPECT_FALSE(last(1270, GUICode::SetChecked)->GetBool());
    EXPECT_TRUE(last(1271, GUICode::SetChecked)->GetBool());
    // The pulse width has 12 bits: 0x78 from the low register and 0x5 from the high one.
    EXPECT_EQ(last(1282, GUICode::SetValue)->GetInt(), 0x578);

    pokeSid(0x15, 0x02), pokeSid(0x16, 0x9A), pokeSid(0x18, 0x5B);
    event(1230, GUICode::GroupEntering);
    EXPECT_EQ(last(1259, GUICode::SetValue)->GetInt(), 0x0B);
    // The 7 comes from the upper half of register 0x17, which still holds the 0x72 written before
    // the voice page was entered.
    EXPECT_EQ(last(1275, GUICode::SetValue)->GetInt(), 7);
    // The cutoff has 11 bits, the upper eight in register 0x16 and the lower three in 0x15, so
    // 0x9A and 2 give 154 * 8 + 2 = 1234.
    EXPECT_EQ(last(1276, GUICode::SetValue)->GetInt(), (0x9A << 3) | 2);
    EXPECT_EQ(last(1277, GUICode::SetSelection)->GetInt(), 6);  // low and high pass
}

TEST_F(DeviceActionsTest, EnvelopeElementsAndPresets)
{
    start();
    // SendEvent sets the elements themselves, whereas event() reports a user action to the
    // application. Attack 3, decay 4 and release 9 are put in place this way, so that the sustain
    // edit below has known neighbours to combine with.
    app_->GetGUIManager()->SendEvent(1245, GUICode::SetSelection, GUIElementValue::CreateInt(3));
    app_->GetGUIManager()->SendEvent(1246, GUICode::SetSelection, GUIElementValue::CreateInt(4));
    app_->GetGUIManager()->SendEvent(1248, GUICode::SetSelection, GUIElementValue::CreateInt(9));
    menu_->Clear();
    // The sustain number of voice 2 rewrites both envelope registers and clears its preset.
    EXPECT_TRUE(number(1247, GUICode::NumberEditEnded, 13));
    // All four numbers are packed again from the elements: attack 3 and decay 4 give 0x34, sustain
    // 13 and release 9 give 0xD9. Writing only the sustain half would lose what the other elements
    // show.
    EXPECT_EQ(sidRegister(0x0C), 0x34);
    EXPECT_EQ(sidRegister(0x0D), 0xD9);
    ASSERT_TRUE(last(1254, GUICode::SetSelection));
    // Selection 0 of a preset list stands for no preset, since an envelope edited by hand no
    // longer matches one.
    EXPECT_EQ(last(1254, GUICode::SetSelection)->GetInt(), 0);

    // Preset 0 writes nothing but shows voice 1's envelope again.
    pokeSid(0x05, 0x12), pokeSid(0x06, 0xA5);
    menu_->Clear();
    EXPECT_TRUE(choose(1253, 0));
    EXPECT_EQ(sidRegister(0x05), 0x12);
    EXPECT_EQ(sidRegister(0x06), 0xA5);
    EXPECT_EQ(last(1241, GUICode::SetSelection)->GetInt(), 1);
    EXPECT_EQ(last(1242, GUICode::SetSelection)->GetInt(), 2);
    EXPECT_EQ(last(1243, GUICode::SetValue)->GetInt(), 10);
    EXPECT_EQ(last(1244, GUICode::SetSelection)->GetInt(), 5);
    // Preset 2: attack 3, decay 3, sustain 13, release 4.
    EXPECT_TRUE(choose(1253, 2));
    EXPECT_EQ(last(1241, GUICode::SetSelection)->GetInt(), 3);
    EXPECT_EQ(last(1243, GUICode::SetValue)->GetInt(), 13);
    EXPECT_EQ(last(1244, GUICode::SetSelection)->GetInt(), 4);
}

// Covers three options, each taken from its element to the chip or the settings, and then the page
// that shows them again.
TEST_F(DeviceActionsTest, SidOptionsFollowTheirElementsAndAreWritten)
{
    start();
    SID6581& sid = *app_->GetComputer()->getSID();
    // The filter model follows the cursor; index 6 is stored but changes nothing.
    event(1216, GUICode::ChooseSelecting, GUIElementValue::CreateInt(0));
    const float first = sid.getResonanceDivisor();
    event(1216, GUICode::ChooseSelecting, GUIElementValue::CreateInt(5));
    const float sixth = sid.getResonanceDivisor();
    // Shows that the divisor does differ between filter models. Otherwise the comparison after
    // index 6 would hold even if that index had changed the filter.
    EXPECT_NE(first, sixth);
    event(1216, GUICode::ChooseSelecting, GUIElementValue::CreateInt(6));
    EXPECT_EQ(sid.getResonanceDivisor(), sixth);
    EXPECT_EQ(rootSetting("Resonance"), "6");

    check(1217, true);
    EXPECT_EQ(rootSetting("SIDPseudoStereo"), "1");
    choose(1563, 0);
    EXPECT_EQ(rootSetting("SIDBias"), "0");
    EXPECT_DOUBLE_EQ(sid.getBias(), 0.0);
    choose(1563, 7);
    // The list index selects a bias and is not the bias itself: index 0 is 0.0 and index 7 is
    // 0.004, while the setting holds the index.
    EXPECT_DOUBLE_EQ(sid.getBias(), 0.004);

    menu_->Clear();
    event(1215, GUICode::GroupEntering);
    // The page shows the stored index 6 although the filter still runs with the model of index 5,
    // so the element follows the setting and not the chip.
    EXPECT_EQ(last(1216, GUICode::SetSelection)->GetInt(), 6);
    EXPECT_TRUE(last(1217, GUICode::SetChecked)->GetBool());
    EXPECT_EQ(last(1563, GUICode::SetSelection)->GetInt(), 7);
}

// ---------------------------------------------------------------- MIDI

TEST_F(DeviceActionsTest, MidiPortsModeCartridgeAndChannels)
{
    auto host = std::make_shared<zarn::platform::InProcessMidiHost>();
    host->addInput("Keys");
    host->addOutput("Synth A");
    host->addOutput("Synth B");
    start();
    // The host is handed over before MIDI is set up, so the port lists hold the three ports named
    // above and not those of the machine running the test.
    app_->UseMidiHost(host);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app_->InitMIDI());
    ASSERT_TRUE(app_->SetupMIDI());
    testing::internal::GetCapturedStdout();

    // Entry 0 of a port list is none, so entry n opens port n - 1: entry 1 opens input 0, and
    // entry 2 of the output list opens output 1. The settings store the port's name and not its
    // index.
    choose(1349, 1);
    EXPECT_TRUE(host->isInputOpen(0));
    EXPECT_EQ(sectionSetting("MIDI", "ReceiveDevice"), "Keys");
    choose(1350, 2);
    EXPECT_TRUE(host->isOutputOpen(1));
    EXPECT_EQ(sectionSetting("MIDI", "SendDevice"), "Synth B");
    EXPECT_TRUE(host->isInputOpen(0)) << "the input stays open";
    // Choosing none closes the port and writes an empty name, which overwrites the earlier "Keys".
    choose(1349, 0);
    EXPECT_FALSE(host->isInputOpen(0));
    EXPECT_EQ(sectionSetting("MIDI", "ReceiveDevice"), "");

    // The mode list has 1 for the SID and 2 for the cartridge, and the cartridge object exists in
    // the cartridge mode but not in the SID mode. Index 3 has no text of its own, so the setting
    // keeps its previous one.
    choose(1352, 2);
    EXPECT_EQ(app_->GetMidiMode(), MidiMode::Cartridge);
    EXPECT_TRUE(app_->GetMidiCartridge());
    EXPECT_EQ(sectionSetting("MIDI", "MidiMode"), "Cartridge");
    choose(1352, 3);
    EXPECT_EQ(sectionSetting("MIDI", "MidiMode"), "Cartridge") << "an unknown mode keeps the text";
    choose(1352, 1);
    EXPECT_EQ(app_->GetMidiMode(), MidiMode::SID);
    EXPECT_FALSE(app_->GetMidiCartridge());

    // Cartridge presets: offsets, clock and interrupt of each row.
    const struct {
        int32_t id;
        // The columns follow the order in which the expected vector is built below. In the second
        // row control and status share offset 8, and transmit and receive share 9. The last two
        // rows have the same offsets and differ only in clock and interrupt.
        int32_t control, status, transmit, receive, clock, interrupt;
    } presets[] = {{1356, 0, 2, 1, 3, 0, 0}, {1357, 8, 8, 9, 9, 0, 0}, {1358, 4, 6, 5, 7, 1, 0}, {1359, 4, 6, 5, 7, 0, 1}};
    for (const auto& p : presets) {
        press(p.id);
        const MidiSettings& s = app_->GetMidiSettings();
        // Compared as whole vectors, so a failure prints all six numbers of the preset together.
        EXPECT_EQ(std::vector<int32_t>({s.cartRegControl, s.cartRegStatus, s.cartRegTx, s.cartRegRx, s.cartFreq, s.cartIRQ}),
                  std::vector<int32_t>({p.control, p.status, p.transmit, p.receive, p.clock, p.interrupt}))
            << p.id;
        EXPECT_EQ(sectionSetting("MIDI", "MidiCartRegTx"), std::to_string(p.transmit)) << p.id;
        EXPECT_EQ(sectionSetting("MIDI", "MidiCartIRQ"), std::to_string(p.interrupt)) << p.id;
    }
    // Editing one register after a preset changes that field in the live settings and in the file;
    // the last preset had left it at 5.
    number(1362, GUICode::NumberEditEnded, 11);
    EXPECT_EQ(app_->GetMidiSettings().cartRegTx, 11);
    EXPECT_EQ(sectionSetting("MIDI", "MidiCartRegTx"), "11");

    number(1368, GUICode::NumberEditEnded, -12);
    EXPECT_EQ(sectionSetting("MIDI", "Osc2Transpose"), "-12");
    number(1372, GUICode::NumberEditEnded, 5);
    EXPECT_EQ(sectionSetting("MIDI", "ChannelOsc3Control"), "5");
    number(1373, GUICode::NumberEditEnded, 2);
    EXPECT_EQ(sectionSetting("MIDI", "ChannelOsc1Play"), "2");

    // Velocity bits: oscillator 3's bit 4 (element 1391) set, then cleared.
    check(1389, true), check(1391, true);
    EXPECT_EQ(sectionSetting("MIDI", "ChannelOsc3Velocity"), "5");
    check(1391, false);
    EXPECT_EQ(sectionSetting("MIDI", "ChannelOsc3Velocity"), "1");
    EXPECT_EQ(sectionSetting("MIDI", "ChannelOsc1Velocity"), "") << "only the changed mask is written";
    // This test brought MIDI up itself, and the fixture's TearDown() has no MIDI step of its own.
    app_->CloseMIDI();
}

// First checks the file name built from a fixed time, then the names a user may type. The time
// part needs neither a running application nor a recording, so it comes before start().
TEST_F(DeviceActionsTest, MidiFileNamesFollowThePatternAndUnsafeNamesAreRefused)
{
    // Any locale the user runs: the stamp is digits.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The string is copied because the pointer returned by setlocale may be overwritten by the
    // next call, which follows at once.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_ALL, "");
    // The name contains the local time, so the zone is fixed to get the same digits on every
    // machine. tzset() makes the C library take up the changed variable, here and again after it
    // is removed.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string path = MainApplication::MidiFilePath("/rec", "SID", 1700000000);
    std::setlocale(LC_ALL, saved.c_str());
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(path, "/rec/SID-20231114-221320.mid");

    start();
    // A slash, a parent folder, a control character and a backslash. In the third name the escape
    // ends before the y, since y is not a hexadecimal digit.
    for (const char* name : {"a/b", "..", "x\x01y", "back\\slash"}) {
        menu_->Clear();
        event(1406, GUICode::TextEditEnded, GUIElementValue::CreateString(name));
        // The refusal comes when the recording is to start, with a message to the user, and the
        // SID must not have begun to record. The messages are cleared for each name, so an earlier
        // one cannot satisfy the check.
        EXPECT_FALSE(app_->StartMidiFile()) << name;
        EXPECT_FALSE(menu_->Messages().empty()) << name;
        EXPECT_FALSE(app_->GetComputer()->getSID()->isMidiFileRecording()) << name;
    }
    event(1406, GUICode::TextEditEnded, GUIElementValue::CreateString("tune"));
    EXPECT_EQ(sectionSetting("MIDI", "MidiFileRecordName"), "tune");
    number(1405, GUICode::NumberEditEnded, 2);
    EXPECT_EQ(sectionSetting("MIDI", "MidiFileRecordLength"), "2");
    // The speed is sent as a step and not as a finished edit, and it must reach both the setting
    // and the tempo of the SID view.
    number(1407, GUICode::NumberStepped, 120);
    EXPECT_EQ(sectionSetting("MIDI", "MidiFileRecordSpeed"), "120");
    EXPECT_FLOAT_EQ(app_->GetSIDView().GetTempo(), 120.0f);
}

// ---------------------------------------------------------------- recordings

TEST_F(DeviceActionsTest, RecordingOptionsAreStoredAndWritten)
{
    start();
    check(1280, true);
    EXPECT_TRUE(app_->GetRecordingSettings().hideMenuOnStart);
    EXPECT_EQ(sectionSetting("Recording", "HideMenuOnStart"), "1");
    choose(1301, 2);
    // ReadVideoSettings gives an index into VideoSizes and not the size itself, so the test looks
    // up the width and height that belong to list entry 2.
    const MainApplication::VideoSettings video = app_->ReadVideoSettings();
    EXPECT_EQ(MainApplication::VideoSizes[static_cast<size_t>(video.resolutionIndex)].width, 640);
    EXPECT_EQ(MainApplication::VideoSizes[static_cast<size_t>(video.resolutionIndex)].height, 360);
    number(1302, GUICode::NumberEditEnded, 7);
    number(1305, GUICode::NumberEditEnded, 2);
    number(1306, GUICode::NumberEditEnded, 80);
    number(1310, GUICode::NumberEditEnded, 5);
    EXPECT_EQ(sectionSetting("Recording", "MaxTime"), "7");
    EXPECT_EQ(sectionSetting("Recording", "RecordingInterval"), "2");
    EXPECT_EQ(sectionSetting("Recording", "RecordingQuality"), "80");
    EXPECT_EQ(sectionSetting("Recording", "SnapshotCount"), "5");
    EXPECT_EQ(app_->GetSnapshotCount(), 5);

    // An empty name falls back to "ZARN". The next name leads out of the folder and is refused, so
    // the setting keeps the fallback.
    event(1303, GUICode::TextEditEnded, GUIElementValue::CreateString(""));
    EXPECT_EQ(sectionSetting("Recording", "RecordingName"), "ZARN");
    event(1303, GUICode::TextEditEnded, GUIElementValue::CreateString("../up"));
    EXPECT_EQ(sectionSetting("Recording", "RecordingName"), "ZARN");
    EXPECT_FALSE(menu_->Messages().empty());

    // Without a display nothing records, but the menu closes as asked.
    ASSERT_NE(app_->GetGUIManager()->GetMenuState(), ZARNMenu::MenuState::Closed);
    press(1297);
    EXPECT_EQ(app_->GetGUIManager()->GetMenuState(), ZARNMenu::MenuState::Closed);
    EXPECT_FALSE(app_->IsVideoRecording());

    // The answer must be in place before the press, because the dialog is asked while the button's
    // event is being handled. The chosen folder goes to the setting and to the description of
    // 1308.
    dialog_->Answer(scratch_.string());
    press(1304);
    EXPECT_EQ(sectionSetting("Recording", "RecordingPath"), scratch_.string());
    EXPECT_EQ(last(1308, GUICode::SetDescription)->GetString(), scratch_.string());
}

// The length of the visible timeline decides how far one step moves the position, so longer ranges
// get coarser steps.
TEST_F(DeviceActionsTest, TimelineRangeSetsThePositionSteps)
{
    start();
    const struct {
        // The pairs on either side of a change pin the limits: 4 seconds still gives steps 1 and 2
        // while 5 gives 2 and 4, and 79 gives 12 and 20 while 80 gives 24 and 40. From 80 up to
        // the 600 tested, the steps stay the same.
        int32_t seconds, step1, step2;
    } cases[] = {{4, 1, 2}, {5, 2, 4}, {19, 3, 6}, {39, 6, 10}, {45, 12, 20}, {79, 12, 20}, {80, 24, 40}, {600, 24, 40}};
    auto position = std::dynamic_pointer_cast<ZARNMenu::GUIElementNumberInt>(app_->GetGUIManager()->FindElement(1531));
    ASSERT_TRUE(position);
    for (const auto& c : cases) {
        EXPECT_TRUE(number(1530, GUICode::NumberStepped, c.seconds));
        // The steps are read without a call to ProcessEvents, so they must already be set on the
        // element when the event returns.
        EXPECT_EQ(position->GetStep1(), c.step1) << c.seconds;
        EXPECT_EQ(position->GetStep2(), c.step2) << c.seconds;
    }
}

// Runs the three buttons in the order a user would: 1532 records, 1539 stops, 1537 saves. Only the
// existence of the file is checked, not its content.
TEST_F(DeviceActionsTest, StateRecordingIsRecordedStoppedAndSaved)
{
    start();
    PlaybackRecorder& recorder = *app_->GetPlaybackRecorder();
    press(1532);
    EXPECT_EQ(recorder.State(), RecorderState::Recording);
    press(1539);
    EXPECT_EQ(recorder.State(), RecorderState::Idle);
    const std::filesystem::path file = scratch_ / "take.ZR";
    dialog_->Answer(file.string());
    press(1537);
    EXPECT_TRUE(std::filesystem::exists(file));
}

// ---------------------------------------------------------------- set-up

TEST_F(DeviceActionsTest, RecordingAndSidMenusStartWithTheirDefaults)
{
    writeSettings({"Resonance=6", "SIDBias=-1"});
    start();
    SID6581& sid = *app_->GetComputer()->getSID();
    // Read after start(), which has already set up the SID menu once with these settings. The
    // second set-up below must leave the divisor at exactly this value.
    const float divisor = sid.getResonanceDivisor();
    app_->InitRecordingMenu();
    EXPECT_TRUE(app_->GetSettings()->FindMap("Recording")) << "created empty";
    // No Recording section was written, so these numbers are the defaults: interval 5, quality
    // 100, maximum time 3 and 3 snapshots.
    EXPECT_EQ(last(1305, GUICode::SetValue)->GetInt(), 5);
    EXPECT_EQ(last(1306, GUICode::SetValue)->GetInt(), 100);
    EXPECT_EQ(last(1302, GUICode::SetValue)->GetInt(), 3);
    EXPECT_EQ(last(1310, GUICode::SetValue)->GetInt(), 3);
    EXPECT_EQ(last(1301, GUICode::SetSelection)->GetInt(), 1);
    EXPECT_EQ(last(1303, GUICode::SetEditText)->GetString(), "ZARN");
    EXPECT_EQ(last(1308, GUICode::SetDescription)->GetString(), app_->GetDataFolder());

    // Run again because start() cleared the requests of its own call, and the defaults posted to
    // the elements are to be checked here.
    app_->InitSIDMenu();
    EXPECT_EQ(sid.getResonanceDivisor(), divisor) << "model 6 keeps the filter";
    EXPECT_DOUBLE_EQ(sid.getBias(), 0.0) << "bias -1 is index 0";
    EXPECT_EQ(last(1405, GUICode::SetValue)->GetInt(), 10);
    EXPECT_EQ(last(1407, GUICode::SetValue)->GetInt(), 90);
    EXPECT_EQ(last(1406, GUICode::SetEditText)->GetString(), "SID");
    // The MIDI file listener is registered once however often the menu is set up.
    app_->InitSIDMenu();
    menu_->Clear();
    sid.getMidiRecordCallback().OnMidiRecordingStarted("x.mid");
    // A listener registered twice would post twice for one notification, so the exact count is
    // what shows the single registration. After ReleaseSIDMenu() the same notification must post
    // nothing.
    EXPECT_EQ(menu_->RequestsTo(1403).size(), 1u);
    app_->ReleaseSIDMenu();
    menu_->Clear();
    sid.getMidiRecordCallback().OnMidiRecordingStarted("x.mid");
    EXPECT_TRUE(menu_->RequestsTo(1403).empty());
}

// ---------------------------------------------------------------- listeners

TEST_F(DeviceActionsTest, PauseAndContinueFollowTheSystemsAndShowTheirMessage)
{
    start();
    // The second argument is the event: 0 pauses and 1 continues. The first one names the system,
    // and it decides which check mark follows: 1038 for the computer, 1039 for drive 8.
    app_->OnDebugEvent(app_->GetComputer(), 0, 0xE5CD, 0, 0, "", "");
    EXPECT_TRUE(last(1038, GUICode::SetChecked)->GetBool());
    EXPECT_TRUE(enabled(1521));
    ASSERT_EQ(menu_->Messages().size(), 1u);
    const FakeMenuManager::Message paused = menu_->Messages()[0];
    EXPECT_EQ(paused.id, 14);
    EXPECT_EQ(paused.kind, 0);
    EXPECT_EQ(paused.seconds, 2u);
    EXPECT_EQ(paused.icon, 387);
    // Compared with the text table and not with a literal, so the check holds whatever wording the
    // table has for this key.
    EXPECT_EQ(paused.text, ZARNMenu::GetGUIText("Paused"));

    menu_->Clear();
    app_->OnDebugEvent(app_->GetDrive(8), 1, 0xEB00, 0, 0, "", "");
    EXPECT_FALSE(last(1039, GUICode::SetChecked)->GetBool());
    EXPECT_FALSE(enabled(1521));
    ASSERT_EQ(menu_->Messages().size(), 1u);
    EXPECT_EQ(menu_->Messages()[0].seconds, 1u);
    EXPECT_EQ(menu_->Messages()[0].text, ZARNMenu::GetGUIText("Continued"));
    // The drive's event must leave the computer's check mark alone.
    EXPECT_TRUE(menu_->RequestsTo(1038).empty());
}

// Drive 9 is used so that a mix-up with drive 8 shows: its name belongs to element 1063 and must
// not appear at 1062.
TEST_F(DeviceActionsTest, DiscNamesAndDriveStatusFromTheDrives)
{
    start();
    app_->OnShortInfo(app_->GetDrive(9), DiscDrive1541::ShortInfoDiscName, 0);
    ASSERT_TRUE(last(1063, GUICode::SetDescription));
    EXPECT_EQ(last(1063, GUICode::SetDescription)->GetString(), app_->GetDrive(9)->getDiscName());
    EXPECT_TRUE(menu_->RequestsTo(1062).empty());
    const int32_t none = 255, on = 1;
    // The values are passed by address and size, so the variables must have the width the listener
    // reads, here 32 bits.
    app_->OnInfo(DiscDrive1541::InfoHalfTrack, 9, &none, sizeof none);
    app_->OnInfo(DiscDrive1541::InfoLED, 9, &on, sizeof on);
    // The status index is the drive number minus 8, so drive 9 is entry 1. A half track of 255 is
    // kept as it is, and drive 8's entry must stay unlit.
    EXPECT_EQ(app_->GetDriveStatus(1).halfTrack, 255);
    EXPECT_TRUE(app_->GetDriveStatus(1).led);
    EXPECT_FALSE(app_->GetDriveStatus(0).led);
}

// A notification without a file name must have no effect on the menu. With a name, 1403 and 1404
// are switched in opposite directions, so that one of them is usable at a time.
TEST_F(DeviceActionsTest, MidiFileListenerIgnoresNamelessNotifications)
{
    start();
    app_->OnMidiRecordingStarted(nullptr);
    app_->OnMidiRecordingStopped(nullptr, 0);
    EXPECT_TRUE(menu_->Requests().empty());
    app_->OnMidiRecordingStarted("a.mid");
    EXPECT_FALSE(enabled(1403));
    EXPECT_TRUE(enabled(1404));
    app_->OnMidiRecordingStopped("a.mid", 0);
    EXPECT_TRUE(enabled(1403));
    EXPECT_FALSE(enabled(1404));
}

// Checks which recorder elements are usable in each state and also the order in which the requests
// are posted, because the rows are compared as sequences.
TEST_F(DeviceActionsTest, RecorderStatesEnableTheRecorderElementsInColumnOrder)
{
    start();
    PlaybackRecorder& recorder = *app_->GetPlaybackRecorder();
    // Picks the SetEnabled requests in the order they were posted and then clears the record, so
    // each call covers only what happened since the last one. Anything else needed from the same
    // requests must be copied before this is called.
    const auto row = [&] {
        std::vector<std::pair<int32_t, bool>> posted;
        for (const auto& r : menu_->Requests())
            if (r.code == GUICode::SetEnabled)
                posted.push_back({r.elementId, r.value->GetBool()});
        menu_->Clear();
        return posted;
    };
    using Row = std::vector<std::pair<int32_t, bool>>;
    const auto expect = [](std::initializer_list<bool> on) {
        // The order of these ids is the order in which the requests are expected. The flags are
        // matched to them by position, so there may be at most eight.
        const int32_t columns[] = {1535, 1534, 1531, 1530, 1532, 1539, 1538, 1537};
        Row r;
        size_t i = 0;
        for (bool b : on)
            r.push_back({columns[i++], b});
        return r;
    };
    recorder.StartRecording(0);
    EXPECT_EQ(row(), expect({true, true, true, true, false, true, false, false}));
    recorder.StopRecording();
    EXPECT_EQ(row(), expect({true, true, true, true, true, false, true, true}));

    recorder.ResetPlayback(0);  // a plain seek
    EXPECT_EQ(row(), expect({false, false, false, false, false, false, false, false}));
    // SetMode alone does not serve as the trigger here; the test calls NotifyStateChanged itself.
    // When state and mode both change, they are set before the call, so the listener sees the
    // final pair.
    recorder.SetMode(PlaybackMode::PlayFromTarget);
    recorder.NotifyStateChanged();
    EXPECT_EQ(row(), expect({false, false, false, false, false, true, false, false}));

    // Playing: the menu closes through the manager event.
    recorder.SetState(RecorderState::Replaying);
    recorder.SetMode(PlaybackMode::Playing);
    recorder.NotifyStateChanged();
    // A copy, because row() clears the record further down. The request that closes the menu must
    // come last, after the row of enabled states.
    const auto all = menu_->Requests();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().elementId, ZARNMenu::ManagerId);
    EXPECT_EQ(all.back().code, 56);
    EXPECT_EQ(row(), expect({false, false, false, false, false, true, false, false}));

    // Recording again posts 0 to the position after its row.
    recorder.SetState(RecorderState::Idle);
    recorder.SetMode(PlaybackMode::None);
    // Drops whatever the return to idle may have posted, so that the last request below belongs to
    // the new recording.
    menu_->Clear();
    recorder.StartRecording(0);
    const auto recording = menu_->Requests();
    ASSERT_FALSE(recording.empty());
    EXPECT_EQ(recording.back().elementId, 1531);
    EXPECT_EQ(recording.back().code, GUICode::SetValue);
    EXPECT_EQ(recording.back().value->GetInt(), 0);
    recorder.StopRecording();
}

// The position where a replay stopped counts from the recording's start, as the
// timeline and the seek targets do, not from the machine's power-on.
TEST_F(DeviceActionsTest, PlaybackStopPostsThePositionEvent)
{
    start();
    SystemClock& clock = *app_->GetClock();
    clock.RunCycles(250000);
    const uint64_t start = 130000;
    // Makes sure the two ways of counting differ, or the test could not tell them apart. With the
    // clock at 250000, counting from the start gives 120000 / 100000 = 1, and counting from
    // power-on gives 2.
    ASSERT_NE((clock.GetCycle() - start) / 100000, clock.GetCycle() / 100000);
    app_->GetPlaybackRecorder()->StartRecording(start);
    app_->GetPlaybackRecorder()->StopRecording();
    menu_->Clear();
    app_->OnPlaybackStopped();
    const auto posted = menu_->RequestsTo(ZARNMenu::ManagerId);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, 57);
    // The recording has already stopped at this point, and its start must still be known for the
    // subtraction.
    EXPECT_EQ(posted[0].value->GetInt(), static_cast<int32_t>((clock.GetCycle() - start) / 100000));
}

// After a recording the timeline position (units of 100,000 cycles) reaches over the
// whole recording: Right and Page Up move it, up to the recording's end and no
// further. A new recording starts the range at 0 again.
TEST_F(DeviceActionsTest, TheTimelinePositionRangesOverTheRecording)
{
    start();
    PlaybackRecorder& recorder = *app_->GetPlaybackRecorder();
    ZARNMenu::GUIManager& manager = *app_->GetGUIManager();
    auto position = std::dynamic_pointer_cast<ZARNMenu::GUIElementNumberInt>(manager.FindElement(1531));
    ASSERT_TRUE(position);
    const uint64_t start = 40000;
    recorder.StartRecording(start);  // at a cycle of its own, not the clock's 0
    // The pixels do not matter in this test; the frames only serve to give the recording entries
    // at chosen cycles.
    std::vector<uint8_t> frame(PlaybackRecorder::ScreenBytes, 6);
    for (uint64_t at : {0u, 1000000u, 2000000u, 2549000u}) {  // the last record: 25 units in
        // An entry has to be opened, filled and closed in this order. The cycle includes the
        // start, so the last entry lies 2549000 cycles into the recording, which is 25 whole
        // units.
        ASSERT_TRUE(recorder.BeginIndexEntry(start + at, 1));
        recorder.WriteScreen(frame.data());
        recorder.EndIndexEntry();
    }
    menu_->Clear();
    press(1539);
    ZARNMenu::GUIValuePtr max;
    const ZARNMenu::GUIValuePtr min = last(1531, GUICode::SetRange, &max);
    ASSERT_TRUE(min && max);
    EXPECT_EQ(min->GetInt(), 0);
    EXPECT_EQ(max->GetInt(), 25);

    // The range is so far only a posted request; the element takes it over here, before the keys
    // are tried on it.
    manager.ProcessEvents();
    EXPECT_EQ(position->GetMax(), 25);
    // Right adds 1 and Page Up adds 10, so the value goes 1, 11, 21. The last Page Up would reach
    // 31 and is held at the maximum of 25.
    const std::pair<int32_t, int32_t> steps[] = {
        {ZARNMenu::VK_RIGHT, 1}, {ZARNMenu::VK_PRIOR, 11}, {ZARNMenu::VK_PRIOR, 21}, {ZARNMenu::VK_PRIOR, 25}};
    ASSERT_TRUE(position->HandleKey(ZARNMenu::ScopeAll, ZARNMenu::VK_RETURN, true));  // edit
    for (const auto& [key, value] : steps) {
        position->HandleKey(ZARNMenu::ScopeAll, key, true);
        EXPECT_EQ(position->GetValue(), value) << key;
    }

    menu_->Clear();
    press(1532);
    // The maximum variable still holds 25 from the first range, so asserting that a new request
    // exists is what makes the check for 0 meaningful.
    ASSERT_TRUE(last(1531, GUICode::SetRange, &max));
    EXPECT_EQ(max->GetInt(), 0);
    press(1539);
}

// ---------------------------------------------------------------- thumbnails

TEST(ThumbnailTest, StepPicksFramesAndMarksReplaceTheirRow)
{
    // No machine is needed: the entries are written by hand, and the collector gets the recorder
    // as an argument.
    PlaybackRecorder recorder(nullptr);
    recorder.StartRecording(0);
    std::vector<uint8_t> frame(PlaybackRecorder::ScreenBytes);
    for (uint64_t n = 0; n < 10; ++n) {
        // Each frame is filled with its own number, so the first pixel tells which frame the
        // callback was given. The ten frames lie at cycles 0, 1000 and so on up to 9000.
        std::fill(frame.begin(), frame.end(), static_cast<uint8_t>(n));
        ASSERT_TRUE(recorder.BeginIndexEntry(n * 1000, 1));
        recorder.WriteScreen(frame.data());
        recorder.EndIndexEntry();
    }
    // Joystick 1 and the keyboard at the same cycle: the later row in walk order wins.
    for (uint32_t row : {2u, 4u}) {
        ASSERT_TRUE(recorder.BeginIndexEntry(2500, row));
        recorder.WriteByte(0);
        recorder.EndIndexEntry();
    }
    ASSERT_TRUE(recorder.BeginIndexEntry(9500, 3));
    recorder.WriteByte(0);
    recorder.EndIndexEntry();
    recorder.StopRecording();
    // Remembered because collecting walks the same recording that a replay reads from, and it must
    // not move the replay's position.
    const uint64_t readOffset = recorder.ReadOffset();

    std::vector<uint64_t> frames;
    std::map<uint64_t, int32_t> marks;
    MainApplication::CollectThumbnails(
        recorder, 0, 8500, 4,
        [&](const uint8_t* pixels, int32_t width, int32_t height, uint64_t cycle, uint64_t sequence) {
            EXPECT_EQ(width, 520);
            EXPECT_EQ(height, 312);
            // The sequence number is the frame's number within the recording, so it must match
            // both the fill value and the cycle divided by 1000.
            EXPECT_EQ(pixels[0], sequence);
            EXPECT_EQ(cycle, sequence * 1000);
            frames.push_back(sequence);
        },
        [&](uint64_t cycle, int32_t row) { marks[cycle] = row; });
    // A step of 4 takes every fourth frame from the start of the range. Frame 8 at cycle 8000
    // still lies before the end at 8500.
    EXPECT_EQ(frames, (std::vector<uint64_t>{0, 4, 8}));
    EXPECT_EQ(marks, (std::map<uint64_t, int32_t>{{2500, 4}})) << "9500 lies past the end";
    EXPECT_EQ(recorder.ReadOffset(), readOffset) << "the replay's read position stays";

    frames.clear();
    MainApplication::CollectThumbnails(
        recorder, 3000, 6000, 1, [&](const uint8_t*, int32_t, int32_t, uint64_t, uint64_t s) { frames.push_back(s); },
        [](uint64_t, int32_t) {});
    // Both ends of the range count: the frames at 3000 and at 6000 are included. The numbers are
    // still those of the whole recording and do not restart at 0 for a later range.
    EXPECT_EQ(frames, (std::vector<uint64_t>{3, 4, 5, 6}));
}

}  // namespace
