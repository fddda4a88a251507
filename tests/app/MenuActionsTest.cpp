// The menu's actions on a real machine, without a window: the dispatch and its
// routing, the machine and option actions, the drive and file actions with a
// scripted file dialog, ROM warnings, gadgets, and settings that survive a restart.
// A fake menu manager records what the application asks of the menu.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BasicProgram.h"
#include "FakeMenuManager.h"
#include "ScriptedFileDialog.h"
#include "TestSupport.h"
#include "app/MainApplication.h"
#include "app/SpeedTable.h"
#include "core/Configuration.h"
#include "core/SystemClock.h"
#include "core/SystemTrace.h"
#include "drive/D64.h"
#include "drive/DiscDrive1541.h"
#include "drive/DriveTestSupport.h"
#include "drive/ROMCheck.h"
#include "machine/Computer.h"
#include "machine/REU1750.h"
#include "menu/GUIElement.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "platform/FileDialogZenity.h"

namespace {

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;
using zarn::test::FakeMenuManager;

// Gives each test its own scratch folder and the means to play the user. A test calls start()
// itself, after writeSettings() if it needs a prepared ZARN.ini; until then app_, menu_ and
// dialog_ are null. Actions are set off through event() and its short forms, and their effects are
// read in three places: the application's own state, the requests and messages recorded by menu_,
// and the requests recorded by dialog_.
class MenuActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        // Must be set before an application starts. The tests look for ZARN.ini in the ZARN folder
        // below this one, so the application has to take its documents folder from here.
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
        dataFolder_ = scratch_ / "ZARN";
    }
    void TearDown() override
    {
        // Ended while the variable still names the scratch folder, because the end of the
        // application saves ZARN.ini. With the two lines swapped, that saving would happen without
        // the test's folder in the environment.
        app_.reset();
        unsetenv("XDG_DOCUMENTS_DIR");
    }

    // Starts the application with "-silent" in front of the given words. The fake menu comes back
    // through menu_, and a new scripted dialog is installed, so answers and requests from before a
    // restart do not carry over.
    void start(std::vector<const char*> words = {})
    {
        words.insert(words.begin(), "-silent");
        // Keeps the start-up output out of the test's own. The capture has to be ended by
        // GetCapturedStdout before another one begins, as googletest allows one capture of stdout
        // at a time.
        testing::internal::CaptureStdout();
        app_ = zarn::test::StartWithFakeMenu(std::move(words), menu_);
        testing::internal::GetCapturedStdout();
        dialog_ = std::make_shared<zarn::test::ScriptedFileDialog>();
        app_->SetFileDialog(dialog_);
        // Drops what start-up itself asked of the menu, so the tests can count requests and
        // messages exactly. A test about start-up messages therefore cannot go through start().
        menu_->Clear();
    }
    // Ends the application (which saves ZARN.ini) and starts it again.
    void restart(std::vector<const char*> words = {})
    {
        // The old application has to be gone before the new one is built: its end writes the file
        // that the new one reads. Leaving this to the assignment in start() would destroy the old
        // one only after the new one had started.
        app_.reset();
        start(std::move(words));
    }

    // Replaces the whole settings file. Call it with no application running: one that is running
    // has read its settings already and would write its own over these at its end.
    void writeSettings(const std::string& text)
    {
        std::filesystem::create_directories(dataFolder_ / "ROMs");
        std::ofstream(dataFolder_ / "ZARN.ini", std::ios::binary) << text;
    }

    // The notification the menu would hand the application.
    bool event(int32_t id, int32_t code, ZARNMenu::GUIValuePtr value = nullptr)
    {
        ZARNMenu::GUIElementPtr element = app_->GetGUIManager()->FindElement(id);
        EXPECT_TRUE(element) << "no element " << id << " in GUI.xml";
        // The result says whether the event was claimed, not whether it did something: a button's
        // event with the wrong code can be claimed and still change nothing. A caller that passes
        // no value gets an empty value object in its place, so the route receives no null value.
        return app_->RouteGuiEvent(element, code, value ? value : GUIElementValue::CreateEmpty());
    }
    bool press(int32_t id) { return event(id, GUICode::ButtonPressed); }
    bool check(int32_t id, bool on) { return event(id, GUICode::CheckChanged, GUIElementValue::CreateBool(on)); }
    // Sends the closing of a choice list with the index of the chosen entry. The index is a
    // position in the list, not the value behind it: index 1 of the drive choice 1053, for
    // example, selects drive 9.
    bool choose(int32_t id, int32_t index)
    {
        return event(id, GUICode::ChooseClosed, GUIElementValue::CreateInt(index));
    }

    ConfigurationFile& settings() { return *app_->GetSettings(); }
    // Writes the settings in memory as text, without touching the file, so that two states can be
    // compared as a whole instead of key by key.
    std::string settingsText()
    {
        std::string text;
        settings().Write(text, 0);
        return text;
    }
    // System 0 is the C64; other numbers go to GetDrive as drive numbers, which here are 8 and 9.
    SystemTrace& trace(int32_t system)
    {
        return system == 0 ? app_->GetComputer()->getTrace() : app_->GetDrive(system)->getTrace();
    }

    std::filesystem::path scratch_;
    std::filesystem::path dataFolder_;
    std::unique_ptr<MainApplication> app_;
    // Set anew by each start and not owned by the fixture. A test that restarts has to read it
    // afresh through this field rather than keep a copy.
    FakeMenuManager* menu_ = nullptr;
    // Shared with the application, so the test can script answers and read requests after handing
    // the dialog over.
    std::shared_ptr<zarn::test::ScriptedFileDialog> dialog_;
};

// ---------------------------------------------------------------- speed table

TEST(SpeedTableTest, FactorsAndIndexesMapBothWays)
{
    // The factors include some that no index stands for, to show which entry they fall to: 0.01
    // goes to 0 like 0.02, 0.14 to 1 like 0.1, and 1.3 to 7 like 1.25.
    const struct {
        float factor;
        int32_t index;
    } cases[] = {{0.02f, 0}, {0.01f, 0}, {0.1f, 1}, {0.14f, 1}, {0.25f, 2}, {0.5f, 3}, {0.75f, 4},
                 {0.9f, 5},  {1.0f, 6},  {1.3f, 7}, {1.25f, 7}, {1.5f, 8},  {100.0f, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(SpeedFactorToIndex(c.factor), c.index) << c.factor;
    // Going from index to factor and back has to return the same index for all nine entries. The
    // other direction is not exact: 1.5 maps to index 8, and index 8 gives 100.
    for (int32_t index = 0; index <= 8; ++index)
        EXPECT_EQ(SpeedFactorToIndex(SpeedIndexToFactor(index)), index);
    EXPECT_FLOAT_EQ(SpeedIndexToFactor(8), 100.0f);
    // An index outside 0 to 8, above or below, falls back to normal speed.
    EXPECT_FLOAT_EQ(SpeedIndexToFactor(9), 1.0f);
    EXPECT_FLOAT_EQ(SpeedIndexToFactor(-1), 1.0f);
}

// ---------------------------------------------------------------- dispatch

TEST_F(MenuActionsTest, AnEventWithAnotherCodeThanItsActionsChangesNothing)
{
    start();
    const std::string before = settingsText();
    // Each entry pairs an element that has an action with a code that its action does not react
    // to. The values are chosen so that a wrong reaction would show: index 0 on the reset box, for
    // instance, or true on the video norm.
    const struct {
        int32_t id;
        int32_t code;
        ZARNMenu::GUIValuePtr value;
    } cases[] = {
        {1009, GUICode::CheckChanged, GUIElementValue::CreateBool(true)},   // video norm acts on 8
        {1064, GUICode::CheckChanged, GUIElementValue::CreateBool(true)},   // REU acts on 8
        {1037, GUICode::ChooseClosed, GUIElementValue::CreateInt(0)},       // hard reset acts on 5
        {1032, GUICode::ButtonReleased, nullptr},                           // reset acts on 3
        {1038, GUICode::ButtonPressed, nullptr},                            // pause acts on 5
        {1043, GUICode::ButtonPressed, nullptr},                            // power acts on 5
        {1053, GUICode::ChooseSelecting, GUIElementValue::CreateInt(1)},    // drive choice acts on 8
        {1055, GUICode::FocusGained, nullptr},                              // snapshot acts on 3
        {1061, GUICode::ButtonPressed, nullptr},                            // the program's own link
        {1218, GUICode::CheckChanged, GUIElementValue::CreateBool(true)},   // speed acts on 6 and 8
    };
    // The same application serves all cases, and the complete state is checked after each one, so
    // the first id reported is the one whose event had an effect.
    for (const auto& c : cases) {
        EXPECT_TRUE(event(c.id, c.code, c.value)) << c.id << " is claimed";
        EXPECT_FALSE(app_->IsNTSC()) << c.id;
        EXPECT_EQ(app_->GetREU(), nullptr) << c.id;
        EXPECT_TRUE(app_->IsHardReset()) << c.id;
        EXPECT_EQ(app_->GetSelectedDrive(), 8) << c.id;
        EXPECT_FLOAT_EQ(app_->GetClock()->GetSpeed(), 1.0f) << c.id;
        for (int32_t system : {0, 8, 9})
            EXPECT_FALSE(trace(system).IsPaused()) << c.id;
        EXPECT_EQ(app_->GetComputer()->getPendingReset(), 0) << c.id;
    }
    // Catches a change to a setting that none of the checks in the loop looks at.
    EXPECT_EQ(settingsText(), before);
    EXPECT_TRUE(menu_->Requests().empty());
    EXPECT_TRUE(dialog_->requests.empty());
}

// Here claimed means that RouteGuiEvent returns true. For the keyboard buttons this holds with
// three quite different codes; for texts and panels even a button press comes back false.
TEST_F(MenuActionsTest, KeyboardButtonsAreAlwaysClaimedAndPlainElementsNever)
{
    start();
    for (int32_t id : {1423, 1480, 1520})
        for (int32_t code : {GUICode::FocusGained, GUICode::ButtonPressed, GUICode::ChooseClosed})
            EXPECT_TRUE(event(id, code)) << id << " code " << code;
    // Texts and panels have no action; neither has a keyboard button's neighbour.
    for (int32_t id : {1086, 1062, 1313, 1012})
        EXPECT_FALSE(event(id, GUICode::ButtonPressed)) << id;
    EXPECT_TRUE(menu_->Requests().empty());
}

TEST_F(MenuActionsTest, TraceLevelChoicesSetTheirSystemsModuleOnClosingOnly)
{
    start();
    // The C64's first module ("Global", at Info) has the first choice after the
    // anchor of the C64's trace group.
    const ZARNMenu::GUIElementPtr first =
        app_->GetGUIManager()->FindElement(1095)->GetRelative(ZARNMenu::GUIRelation::Next);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->GetTitle(), "Global");
    const int32_t FirstChoice = first->GetId();
    // The starting level has to differ from the 5 chosen below, or the test could not tell a
    // change from none.
    ASSERT_EQ(trace(0).GetTraceLevel(0), 3);
    // Moving the cursor through this list is not even claimed, unlike the same code on the drive
    // choice, which is claimed without effect.
    EXPECT_FALSE(event(FirstChoice, GUICode::ChooseSelecting, GUIElementValue::CreateInt(5)));
    EXPECT_EQ(trace(0).GetTraceLevel(0), 3);
    EXPECT_TRUE(choose(FirstChoice, 5));
    // The index in the list is the level itself: entry 5 sets level 5.
    EXPECT_EQ(trace(0).GetTraceLevel(0), 5);
    // Module 0 of drive 8 keeps its level, so the choice reached the C64's trace alone.
    EXPECT_EQ(trace(8).GetTraceLevel(0), 3);
}

TEST_F(MenuActionsTest, ManagerEventsCloseTheMenuAndMoveTheTimelinePosition)
{
    start();
    ZARNMenu::GUIManager* manager = app_->GetGUIManager();
    ASSERT_EQ(manager->GetMenuState(), ZARNMenu::MenuState::OpenPinned);
    // These events come without an element, so they go to OnGuiEvent directly and not through
    // event(). Code 55 leaves the menu as it is, and code 56 closes it.
    app_->OnGuiEvent(nullptr, 55, nullptr, nullptr);
    EXPECT_EQ(manager->GetMenuState(), ZARNMenu::MenuState::OpenPinned);
    app_->OnGuiEvent(nullptr, 56, nullptr, nullptr);
    EXPECT_EQ(manager->GetMenuState(), ZARNMenu::MenuState::ClosedPinned);

    app_->OnGuiEvent(nullptr, 57, GUIElementValue::CreateInt(7), nullptr);
    const auto requests = menu_->RequestsTo(1531);
    ASSERT_EQ(requests.size(), 1u);
    // The position 7 that came with code 57 is passed on unchanged to element 1531.
    EXPECT_TRUE(requests[0].sent);
    EXPECT_EQ(requests[0].code, GUICode::SetValue);
    EXPECT_EQ(requests[0].value->GetInt(), 7);
}

// ---------------------------------------------------------------- machine

TEST_F(MenuActionsTest, VideoNormAndSpeedFollowTheirChoices)
{
    start();
    EXPECT_TRUE(choose(1009, 1));
    EXPECT_TRUE(app_->IsNTSC());
    // The norm has to reach the clock as well as the application's flag, since the number of
    // correction cycles differs between NTSC and PAL.
    EXPECT_EQ(app_->GetClock()->GetCorrectionCycleCount(), SystemClock::NtscCorrectionCycles);
    EXPECT_TRUE(choose(1009, 2));  // any index but 1 is PAL
    EXPECT_FALSE(app_->IsNTSC());
    EXPECT_EQ(app_->GetClock()->GetCorrectionCycleCount(), SystemClock::PalCorrectionCycles);

    // The speed follows the cursor through the open list; closing keeps the last.
    event(1218, GUICode::ChooseSelecting, GUIElementValue::CreateInt(7));
    // Index 7 stands for 1.25 and index 3 for 0.5 in the speed table. The speed changes while the
    // list is still open, before any closing event.
    EXPECT_FLOAT_EQ(app_->GetClock()->GetSpeed(), 1.25f);
    event(1218, GUICode::ChooseSelecting, GUIElementValue::CreateInt(3));
    EXPECT_FLOAT_EQ(app_->GetClock()->GetSpeed(), 0.5f);
    choose(1218, 3);
    EXPECT_FLOAT_EQ(app_->GetClock()->GetSpeed(), 0.5f);
    // Entering the speed group shows the clock's speed in the list.
    event(1030, GUICode::GroupEntering);
    const auto requests = menu_->RequestsTo(1218);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, GUICode::SetSelection);
    // The clock's 0.5 is turned back into index 3, so the list shows the speed in force.
    EXPECT_EQ(requests[0].value->GetInt(), 3);
}

TEST_F(MenuActionsTest, ResetsAreSoftWithHardResetOffAndReachTheirSystems)
{
    // Drive 9 is switched on by option, so the test can see a reset reach both drives or just one.
    start({"-9", "yes"});
    DiscDrive1541* drive8 = app_->GetDrive(8);
    DiscDrive1541* drive9 = app_->GetDrive(9);
    // Power-on asked for a hard reset of the drives; the clock has not run it yet.
    drive8->requestReset(false);
    drive9->requestReset(false);
    check(1037, false);
    EXPECT_FALSE(app_->IsHardReset());
    drive8->requestReset(true);
    drive9->requestReset(true);
    press(1032);
    // A pending value of 1 is a soft reset and 2 a hard one; 0 means that none is waiting. With
    // the hard reset box off, the button leaves 1 in the computer and in both drives.
    EXPECT_EQ(app_->GetComputer()->getPendingReset(), 1);
    EXPECT_EQ(drive8->getPendingReset(), 1);
    EXPECT_EQ(drive9->getPendingReset(), 1);

    check(1037, true);
    press(1034);
    // Button 1034 resets drive 8 alone. With the box on again its pending reset becomes 2, while
    // the computer and drive 9 keep the 1 from the press before.
    EXPECT_EQ(drive8->getPendingReset(), 2);
    EXPECT_EQ(app_->GetComputer()->getPendingReset(), 1);
    EXPECT_EQ(drive9->getPendingReset(), 1);
}

TEST_F(MenuActionsTest, PauseBoxesAndSingleStep)
{
    start();
    // A C64 paused by the menu stays paused for the menu's reason.
    trace(0).SetPaused(true, "Menu opened");
    // Pausing a system that is paused already must not overwrite the reason, so "Menu opened"
    // stays.
    check(1038, true);
    EXPECT_EQ(trace(0).GetPauseReason(), "Menu opened");
    // Clearing the box releases the C64 whatever the reason for its pause was. The next check then
    // pauses a running machine, and only then does the reason become "User Menu".
    check(1038, false);
    EXPECT_FALSE(trace(0).IsPaused());
    check(1038, true);
    EXPECT_TRUE(trace(0).IsPaused());
    EXPECT_EQ(trace(0).GetPauseReason(), "User Menu");

    check(1039, true);
    EXPECT_TRUE(trace(8).IsPaused());
    EXPECT_EQ(trace(8).GetPauseReason(), "User Menu");
    // Box 1040 belongs to drive 9 as 1039 does to drive 8. Drive 8 stays paused through both
    // steps.
    check(1040, true);
    EXPECT_TRUE(trace(9).IsPaused());
    check(1040, false);
    EXPECT_FALSE(trace(9).IsPaused());

    // Pause on menu: set while running pauses the C64, cleared while paused releases it.
    check(1038, false);
    check(1028, true);
    EXPECT_TRUE(app_->IsPauseOnMenu());
    // The reason tells this pause from the one set by the pause box, which was cleared just
    // before.
    EXPECT_EQ(trace(0).GetPauseReason(), "Pause on menu setting changed");
    check(1028, false);
    EXPECT_FALSE(trace(0).IsPaused());
}

TEST_F(MenuActionsTest, TheRamExpansionFollowsItsChoice)
{
    start();
    // The index picks a size: 2 attaches 256, 3 would attach 512, and 0 takes the unit off.
    choose(1064, 2);
    ASSERT_NE(app_->GetREU(), nullptr);
    EXPECT_EQ(app_->GetReuSize(), 256);
    // Kept to compare identity, not size: choosing the same size again must leave this very object
    // in place.
    REU1750* attached = app_->GetREU();
    int32_t written = 0;
    EXPECT_TRUE(settings().GetInt("LastREU", written));
    EXPECT_EQ(written, 256);
    // The size already attached: the same unit stays.
    choose(1064, 2);
    EXPECT_EQ(app_->GetREU(), attached);
    choose(1064, 0);
    EXPECT_EQ(app_->GetREU(), nullptr);
    // Taking the unit off writes a 0 and does not remove the key, so the read still succeeds.
    EXPECT_TRUE(settings().GetInt("LastREU", written));
    EXPECT_EQ(written, 0);
}

TEST_F(MenuActionsTest, UnpinAllEmptiesThePinnedList)
{
    start();
    // The list is filled directly, so the test depends neither on gadgets in the settings nor on
    // their loading.
    app_->GetGUIManager()->SetPinnedList({1292, 1522});
    press(1278);
    EXPECT_TRUE(app_->GetGUIManager()->GetPinnedList().empty());
}

// ---------------------------------------------------------------- drives and files

TEST_F(MenuActionsTest, DrivePowerAttachesTheDriveInItsSlot)
{
    // Drive 8 is switched off in the file, before the start, so that the menu's check has a drive
    // to attach.
    writeSettings("DiskDrive8Active=0\r\n");
    start();
    SystemClock* clock = app_->GetClock();
    DiscDrive1541* drive8 = app_->GetDrive(8);
    // The drive object exists even while its power is off; what the power decides is whether it is
    // attached to the clock.
    ASSERT_FALSE(clock->IsAttached(drive8));
    check(1043, true);
    // Drive 8 has its fixed place in slot 1 of the clock. The test compares the slot and not just
    // whether the drive is attached, so a drive that landed in another slot would fail.
    EXPECT_EQ(clock->GetSystem(1), drive8);
    // A drive just powered on waits for a hard reset, shown by 2.
    EXPECT_EQ(drive8->getPendingReset(), 2);
    EXPECT_TRUE(app_->IsDriveActive(8));
    // Checked while attached: powered off and detached.
    check(1043, false);
    EXPECT_EQ(clock->GetSystem(1), nullptr);
    EXPECT_FALSE(app_->IsDriveActive(8));
}

TEST_F(MenuActionsTest, TakingTheDiscOutLeavesNoneAndABlankDiscIsEmpty)
{
    start();
    const std::filesystem::path disc = zarn::test::WriteDiscFile(scratch_ / "game.d64", {"GAME", "01"});
    ASSERT_EQ(app_->Load(disc.string(), 8), 0);
    DiscDrive1541* drive8 = app_->GetDrive(8);
    // The name "-" means that no disc is in the drive. It is ruled out first, as otherwise the
    // check after taking the disc out would pass without any effect. A blank disc is a different
    // state, with the name "Empty".
    ASSERT_NE(drive8->getDiscName(), "-");
    press(1045);
    EXPECT_EQ(drive8->getDiscName(), "-");
    press(1047);
    EXPECT_EQ(drive8->getDiscName(), "Empty");

    check(1294, true);
    EXPECT_TRUE(drive8->getMechanics().isWriteProtected());
    check(1294, false);
    EXPECT_FALSE(drive8->getMechanics().isWriteProtected());
}

// A disc the drive wrote onto is offered for saving before the menu takes it out,
// blanks it or stops the program, with its own file first; one that goes unsaved
// is named in the menu.
TEST_F(MenuActionsTest, AWrittenDiscIsOfferedForSavingBeforeTheMenuLetsItGo)
{
    start();
    const std::filesystem::path disc = zarn::test::WriteDiscFile(scratch_ / "game.d64", {"GAME", "01"});
    DiscDrive1541* drive8 = app_->GetDrive(8);
    struct Case {
        const char* what;
        int32_t button;
        bool save;  // the dialog's answer: a file, or cancelled
    };
    const Case cases[] = {
        {"take out, saved", 1045, true}, {"blank, saved", 1047, true}, {"take out, unsaved", 1045, false},
        {"blank, unsaved", 1047, false}, {"stop, saved", 1006, true},  // the stop last: the machine ends
    };
    // Gives every case its own target name. With a shared name, the file of an earlier saved case
    // would still be there and spoil the check of an unsaved one.
    int32_t round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(app_->Load(disc.string(), 8), 0);
        press(1047);  // a disc nobody wrote onto goes without a dialog
        EXPECT_TRUE(dialog_->requests.empty());
        ASSERT_EQ(app_->Load(disc.string(), 8), 0);
        // The disc is loaded again and then written onto, since the press before replaced it with
        // a blank one. It is the writing that brings up the dialog.
        zarn::test::WriteOntoTheDisc(*drive8);
        // Clears the messages of the two loads and the blanking, so the search below sees just
        // what the tested button caused.
        menu_->Clear();
        const std::filesystem::path saved = scratch_ / ("saved" + std::to_string(++round) + ".g64");
        // An empty optional is the answer of a cancelled dialog.
        dialog_->Answer(c.save ? std::optional<std::string>(saved.string()) : std::nullopt);
        press(c.button);
        ASSERT_EQ(dialog_->requests.size(), 1u);
        EXPECT_EQ(dialog_->requests[0].kind, zarn::platform::FileDialogRequest::Kind::Save);
        // The dialog offers the disc's own path, although the scripted answer then saves under
        // another name.
        EXPECT_EQ(dialog_->requests[0].initialPath, disc.string());
        EXPECT_EQ(std::filesystem::is_regular_file(saved), c.save);
        // The messages are searched rather than counted, as the action may post others as well.
        // The warning has to appear exactly when the dialog was cancelled.
        bool named = false;
        for (const auto& message : menu_->Messages())
            named = named || message.text.find("the disc \"" + disc.string() + "\" was written and not saved") !=
                                 std::string::npos;
        EXPECT_EQ(named, !c.save);
        // The next round begins by expecting no request at all, so this one's must go.
        dialog_->requests.clear();
    }
}

TEST_F(MenuActionsTest, ASnapshotIsSavedWhereTheDialogSaysAndAFailureKeepsTheLastPath)
{
    start();
    const std::string first = (scratch_ / "first.zarn").string();
    dialog_->Answer(first);
    press(1055);
    ASSERT_EQ(dialog_->requests.size(), 1u);
    EXPECT_EQ(dialog_->requests[0].kind, zarn::platform::FileDialogRequest::Kind::Save);
    EXPECT_EQ(dialog_->requests[0].defaultExtension, "zarn");
    // With no snapshot saved yet, the dialog opens in the data folder. From the second time on it
    // offers the last path that worked.
    EXPECT_EQ(dialog_->requests[0].folder, app_->GetDataFolder());
    EXPECT_TRUE(std::filesystem::is_regular_file(first));
    EXPECT_EQ(app_->GetLastSnapshotPath(), first);

    // A folder that is not there: the error message with the real reason.
    dialog_->Answer((scratch_ / "missing" / "second.zarn").string());
    press(1055);
    EXPECT_EQ(dialog_->requests[1].initialPath, first);
    // The path is taken over after a successful save only; the failed one must not become the next
    // offer.
    EXPECT_EQ(app_->GetLastSnapshotPath(), first);
    const auto messages = menu_->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, 7);
    EXPECT_EQ(messages[0].kind, 2);
    EXPECT_EQ(messages[0].seconds, 8u);
    EXPECT_EQ(messages[0].icon, 431);
    // A search from position 0 that returns 0 means that the text begins with this title. The size
    // check after it makes sure that a reason follows the title.
    EXPECT_EQ(messages[0].text.rfind("Save a snapshot\n", 0), 0u) << messages[0].text;
    EXPECT_GT(messages[0].text.size(), std::string("Save a snapshot\n").size());
    EXPECT_EQ(messages[0].text.find("shared library"), std::string::npos) << messages[0].text;

    // A cancelled dialog saves nothing and says nothing.
    dialog_->Answer(std::nullopt);
    press(1055);
    // The recorded messages were not cleared, so the one counted here is still that of the failed
    // save.
    EXPECT_EQ(menu_->Messages().size(), 1u);
    EXPECT_EQ(app_->GetLastSnapshotPath(), first);
}

TEST_F(MenuActionsTest, DiscsAndTheBasicProgramAreSavedWhereTheDialogSays)
{
    // Drive 9 is switched on because button 1050 saves the disc of that drive.
    start({"-9", "yes"});
    const struct {
        int32_t button;
        const char* extension;
        const char* title;
    } cases[] = {{1049, "g64", "Save the disc"},
                 {1050, "g64", "Save the disc"},
                 {1054, "g64", "Save the disc"},
                 {1562, "prg", "Save the BASIC program"}};
    // Each entry is used twice, first with a target that can be written and then with one in a
    // missing folder, so success must be silent and failure must carry the entry's own title.
    for (const auto& c : cases) {
        const std::filesystem::path target = scratch_ / (std::to_string(c.button) + "." + c.extension);
        dialog_->Answer(target.string());
        press(c.button);
        EXPECT_EQ(dialog_->requests.back().defaultExtension, c.extension) << c.button;
        EXPECT_TRUE(std::filesystem::is_regular_file(target)) << c.button;
        EXPECT_TRUE(menu_->Messages().empty()) << c.button;

        // Into a folder that is not there: the title and the system's reason.
        dialog_->Answer((scratch_ / "missing" / target.filename()).string());
        press(c.button);
        const auto messages = menu_->Messages();
        ASSERT_EQ(messages.size(), 1u) << c.button;
        EXPECT_EQ(messages[0].id, 7);
        EXPECT_EQ(messages[0].text, std::string(c.title) + "\nNo such file or directory") << c.button;
        // Needed because the next entry begins by expecting no messages.
        menu_->Clear();
    }
}

// The disc's save dialog, as zenity gets it: the offered file's kind is the filter
// shown first (zenity shows the files of the first filter only), and a name typed
// without an extension keeps that kind.
TEST_F(MenuActionsTest, TheDiscSaveDialogShowsTheOfferedFilesKindFirst)
{
    start();
    const std::filesystem::path d64 = zarn::test::WriteDiscFile(scratch_ / "game.d64", {"GAME", "01"});
    const std::filesystem::path g64 = scratch_ / "game.g64";
    ASSERT_EQ(app_->Load(d64.string(), 8), 0);
    // Makes the G64 from the loaded D64: the extension of the target decides the format that
    // saveDisc writes.
    ASSERT_EQ(app_->GetDrive(8)->saveDisc(g64.string()), 0);
    struct Case {
        std::filesystem::path disc;
        const char* firstFilter;
        const char* saved;
        const char* signature;  // the saved file's first bytes
    };
    // An empty signature marks the D64, which has no identifying first bytes; that case is checked
    // by its file size instead.
    const Case cases[] = {{d64, "--file-filter=D64 disc images (*.d64) | *.d64", "copy.d64", ""},
                          {g64, "--file-filter=G64 disc images (*.g64) | *.g64", "copy.g64", "GCR-1541"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc.filename().string());
        const std::filesystem::path folder = scratch_ / c.disc.extension().string().substr(1);
        std::filesystem::create_directories(folder);
        // zenity's stand-in keeps its arguments and answers with a name without extension.
        const std::filesystem::path zenity = folder / "zenity";
        // The script writes each of its arguments on a line of its own, then prints the chosen
        // path as zenity would. The quotes around $@ keep an argument with spaces, such as a
        // filter, in one piece.
        std::ofstream(zenity) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (folder / "arguments").string()
                              << "'\necho '" << (folder / "copy").string() << "'\n";
        std::filesystem::permissions(zenity, std::filesystem::perms::owner_all);
        // Replaces the scripted dialog with the real zenity one, so the test covers the command
        // line it builds. From here on dialog_ is not asked any more.
        app_->SetFileDialog(std::make_shared<zarn::platform::FileDialogZenity>(zenity.string()));
        ASSERT_EQ(app_->Load(c.disc.string(), 8), 0);
        menu_->Clear();
        press(1049);
        std::ifstream arguments(folder / "arguments");
        std::vector<std::string> filters;
        // Picks the filters out of all the arguments, in the order given, as the order is what the
        // test is about.
        for (std::string line; std::getline(arguments, line);)
            if (line.rfind("--file-filter=", 0) == 0)
                filters.push_back(line);
        ASSERT_FALSE(filters.empty());
        EXPECT_EQ(filters[0], c.firstFilter);
        EXPECT_EQ(filters.size(), 3u) << "G64, D64 and all files";
        const std::filesystem::path saved = folder / c.saved;
        ASSERT_TRUE(std::filesystem::is_regular_file(saved));
        if (c.signature[0]) {
            std::string head(8, '\0');
            std::ifstream(saved, std::ios::binary).read(head.data(), 8);
            EXPECT_EQ(head, c.signature);
        } else {
            // The name typed was "copy" alone. Finding copy.d64 with the size of the original
            // shows that both the extension and the format followed the offered disc.
            EXPECT_EQ(std::filesystem::file_size(saved), std::filesystem::file_size(d64));
        }
        EXPECT_TRUE(menu_->Messages().empty()) << "saved without an error";
    }
}

// A filter's patterns and the offered file's name may each be written in either case
// (a translated menu's filters, a file named GAME.G64): the offered kind still comes
// first and gives a typed name its extension. A kind the filter lacks leaves both.
TEST_F(MenuActionsTest, TheSaveDialogFindsTheOfferedKindInEitherCase)
{
    start();
    struct Case {
        const char* filter;
        const char* offered;
        const char* shown;
        const char* extension;
    };
    // A filter is a row of pairs, a label and its patterns, split by bars. In the first case
    // game.g64 matches the second pair, so that pair moves to the front and the extension becomes
    // g64 instead of the d64 passed in. In the third, PRG matches the second pattern of its pair
    // and the closing bar stays at the end. In the last, "*.*" does not count as a match for g64,
    // so order and extension stay.
    const Case cases[] = {
        {"D64 (*.D64)|*.D64|G64 (*.G64)|*.G64", "game.g64", "G64 (*.G64)|*.G64|D64 (*.D64)|*.D64", "g64"},
        {"D64|*.d64|G64|*.g64", "GAME.G64", "G64|*.g64|D64|*.d64", "g64"},
        {"All files|*.*|Programs|*.T64;*.Prg|", "game.PRG", "Programs|*.T64;*.Prg|All files|*.*|", "prg"},
        {"D64|*.D64|All files|*.*", "game.g64", "D64|*.D64|All files|*.*", "d64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered + std::string(" in ") + c.filter);
        std::string path = (scratch_ / c.offered).string();
        // The dialog is cancelled on purpose: only the request it received matters, and nothing
        // gets written.
        dialog_->Answer(std::nullopt);
        EXPECT_FALSE(app_->SaveFileDialog("Save", scratch_.string(), c.filter, "d64", path));
        ASSERT_FALSE(dialog_->requests.empty());
        EXPECT_EQ(dialog_->requests.back().filter, c.shown);
        EXPECT_EQ(dialog_->requests.back().defaultExtension, c.extension);
    }
}

// Each drive's save entry offers the disc's own file and keeps its kind (a D64 stays
// a D64, a G64 a G64), so its title names no kind that it does not write.
TEST_F(MenuActionsTest, TheDrivesSaveEntriesNameNoKindTheyDoNotWrite)
{
    start({"-9", "yes"});
    const std::filesystem::path d64 = zarn::test::WriteDiscFile(scratch_ / "game.d64", {"GAME", "01"});
    const std::filesystem::path g64 = scratch_ / "game.g64";
    ASSERT_EQ(app_->Load(d64.string(), 8), 0);
    ASSERT_EQ(app_->GetDrive(8)->saveDisc(g64.string()), 0);
    // Taken before any saving, because the D64 is later saved onto itself and must keep its size.
    const std::uintmax_t d64Size = std::filesystem::file_size(d64);
    struct Case {
        int32_t button;
        int32_t drive;
        std::filesystem::path disc;
        const char* other;  // the kind it does not write
    };
    // Both drives are tried with both kinds, so a title that fitted just one of the formats would
    // be found out.
    const Case cases[] = {{1049, 8, d64, "G64"}, {1049, 8, g64, "D64"}, {1050, 9, d64, "G64"}, {1050, 9, g64, "D64"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.button) + " " + c.disc.filename().string());
        ASSERT_EQ(app_->Load(c.disc.string(), c.drive), 0);
        menu_->Clear();
        // The offered file taken as it is.
        dialog_->Answer(c.disc.string());
        press(c.button);
        ASSERT_FALSE(dialog_->requests.empty());
        EXPECT_EQ(dialog_->requests.back().initialPath, c.disc.string());
        std::string head(8, '\0');
        std::ifstream(c.disc, std::ios::binary).read(head.data(), 8);
        // The G64 has to keep its signature after being saved onto itself. The D64 must not gain
        // one and has to keep its length.
        if (c.disc == g64) {
            EXPECT_EQ(head, "GCR-1541");
        } else {
            EXPECT_NE(head, "GCR-1541");
            EXPECT_EQ(std::filesystem::file_size(d64), d64Size);
        }
        EXPECT_TRUE(menu_->Messages().empty()) << "saved without an error";
        const std::string title = app_->GetGUIManager()->FindElement(c.button)->GetTitle();
        EXPECT_EQ(title.find(c.other), std::string::npos) << title;
    }
}

TEST_F(MenuActionsTest, WithoutADialogTheActionSaysWhy)
{
    start();
    // A null dialog stands for a system without one. The action then has to end in a message that
    // names the program it would have needed.
    app_->SetFileDialog(nullptr);
    press(1057);
    const auto messages = menu_->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, 7);
    EXPECT_NE(messages[0].text.find("zenity"), std::string::npos) << messages[0].text;
}

// A video that cannot be recorded says so in the window, with why, from the menu's
// start item and from the console's "rec v" alike, and the start reports failure.
TEST_F(MenuActionsTest, AVideoThatCannotBeRecordedSaysWhyInTheWindow)
{
    start();  // silent: no window to record
    press(1297);
    // The same start as the button's, called directly to see its return value. Each of the two
    // attempts posts one message, hence the two below.
    EXPECT_FALSE(app_->StartVideoRecording((scratch_ / "film.mp4").string(), 5));
    const auto messages = menu_->Messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& message : messages) {
        EXPECT_EQ(message.kind, 2);
        EXPECT_EQ(message.icon, 431);
        EXPECT_EQ(message.text, "The video recording failed\nthere is no window to record");
    }
    // A recording that fails must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "film.mp4"));
}

// A disc of an unusual size names what it lacks where the user looks: in the window's
// message, in place of the plain "inserted", whether named at the start (-l8) or
// loaded later (once only the console and the log said it).
TEST_F(MenuActionsTest, AShortDiscNamesItsMissingTracksInTheWindow)
{
    zarn::test::D64Builder builder("SHORT", "SH");
    std::vector<uint8_t> bytes = builder.image();
    // A 35-track D64 has 174848 bytes. Its last five tracks hold 17 sectors of 256 bytes each,
    // 21760 in all, which leaves the 153088 bytes and 30 tracks named in the expected text.
    bytes.resize(D64::Size35 - 256 * 17 * 5);  // tracks 31 to 35 cut off
    const std::string path = (scratch_ / "short.d64").string();
    zarn::test::WriteBytes(path, bytes);
    const std::string expected = "Disc inserted\nshort.d64: 153088 bytes, not a D64 size: the image holds 30 whole "
                                 "tracks; tracks 31 to 35 are missing";
    // Shared by both ways of loading, so that they have to give the same single message. A failed
    // ASSERT leaves the lambda only, not the test.
    const auto check = [&](const std::vector<FakeMenuManager::Message>& messages) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].id, 11);
        EXPECT_EQ(messages[0].kind, 1);
        EXPECT_EQ(messages[0].icon, 343);
        EXPECT_EQ(messages[0].text, expected);
    };
    {
        // This round uses its own application and fake menu, because start() would clear the
        // message posted during start-up. The block ends this application before the fixture
        // starts the next one.
        FakeMenuManager* fake = nullptr;
        testing::internal::CaptureStdout();
        auto app = zarn::test::StartWithFakeMenu({"-silent", "-l8", path.c_str()}, fake);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(app->GetDrive(8)->getDiscName(), path);
        check(fake->Messages());
    }
    start();
    testing::internal::CaptureStdout();
    EXPECT_EQ(app_->Load(path, 8), 0);
    testing::internal::GetCapturedStdout();
    check(menu_->Messages());
}

TEST_F(MenuActionsTest, TheRomChooserWritesTheSettingChecksTheFileAndLiftsItsWarning)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    start();
    // A few bytes of text, far too short for a ROM, so the check of the file has to reject it.
    const std::filesystem::path bad = scratch_ / "bad.bin";
    std::ofstream(bad, std::ios::binary) << "not a ROM";

    dialog_->Answer(bad.string());
    press(1201);
    EXPECT_EQ(dialog_->requests.back().filter, "ROM files (*.bin;*.rom)|*.bin;*.rom|All files (*.*)|*.*");
    std::string written;
    // The setting is written even for a file that fails the check; what differs is the status
    // shown and whether the warning goes.
    EXPECT_TRUE(settings().FindMap("ROM")->GetWString("Kernal", written));
    EXPECT_EQ(written, bad.string());
    auto path = menu_->RequestsTo(1200);
    ASSERT_EQ(path.size(), 1u);
    EXPECT_EQ(path[0].value->GetString(), bad.string());
    auto status = menu_->RequestsTo(1210);
    // Two requests go to the status element: first its text, then the one that makes it visible.
    ASSERT_EQ(status.size(), 2u);
    EXPECT_NE(status[0].value->GetString(), "The new ROM is used after a restart of the program.");
    EXPECT_EQ(status[1].code, GUICode::SetVisible);
    // The start-up warning stays while the chosen ROM is bad. It is lifted below by the good file,
    // as message 1.
    EXPECT_TRUE(menu_->RemovedMessages().empty());

    menu_->Clear();
    dialog_->Answer(kernal.string());
    press(1201);
    status = menu_->RequestsTo(1210);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].value->GetString(), "The new ROM is used after a restart of the program.");
    EXPECT_EQ(menu_->RemovedMessages(), std::vector<int32_t>{1});

    // The same file again: nothing posted.
    menu_->Clear();
    dialog_->Answer(kernal.string());
    press(1201);
    // Choosing the path that is already set has to be recognised as no change, so even the path
    // and status elements get no request.
    EXPECT_TRUE(menu_->Requests().empty());
}

TEST_F(MenuActionsTest, SevenZipCancelledShowsNoneAndKeepsThePath)
{
    start();
    dialog_->Answer("/usr/bin/7z");
    press(1221);
    std::string written;
    EXPECT_TRUE(settings().GetWString("7ZIP", written));
    EXPECT_EQ(written, "/usr/bin/7z");
    dialog_->Answer(std::nullopt);
    press(1221);
    EXPECT_TRUE(settings().GetWString("7ZIP", written));
    EXPECT_EQ(written, "/usr/bin/7z");
    const auto requests = menu_->RequestsTo(1220);
    ASSERT_EQ(requests.size(), 2u);
    // Each dialog led to one request. After the cancelled one the menu shows that none was chosen,
    // while the setting still holds the earlier path.
    EXPECT_EQ(requests[1].value->GetString(), "No 7-Zip program chosen");
}

TEST_F(MenuActionsTest, LinksAndFoldersGoToTheOpenerAsOneArgument)
{
    start();
    // Stands for a desktop to open things on. No display is used, as the process starter below
    // records the command instead of running it.
    setenv("DISPLAY", ":99", 1);
    std::vector<std::vector<std::string>> started;
    app_->SetProcessStarter([&](const std::vector<std::string>& arguments) {
        started.push_back(arguments);
        return 0;
    });
    press(1024);  // a link button opens its description
    // The folder has to exist for the first press to reach the opener; it is removed again for the
    // refusal that follows.
    std::filesystem::create_directories(app_->GetLogFolder());
    press(1094);
    // A folder that is not there is refused with a message.
    std::filesystem::remove(app_->GetLogFolder());
    press(1094);
    EXPECT_EQ(menu_->Messages().size(), 1u);
    unsetenv("DISPLAY");
    press(1023);  // no desktop: only logged
    // Of the four presses two reach the starter: the link and the existing folder. The missing
    // folder and the press without a display start nothing.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", "https://en.wikipedia.org/wiki/Commodore_64"}));
    // The folder is one element of the argument list and not part of a command line, so a space in
    // its path could not split it.
    EXPECT_EQ(started[1], (std::vector<std::string>{"xdg-open", app_->GetLogFolder()}));
}

TEST_F(MenuActionsTest, TheLibraryIsListedAfreshEachTimeItsGroupIsEntered)
{
    const std::filesystem::path library = scratch_ / "library";
    std::filesystem::create_directories(library);
    std::ofstream(library / "a.d64") << "a";
    start({"-d", library.c_str()});
    app_->InitFileBrowser();
    ZARNMenu::GUIManager* manager = app_->GetGUIManager();
    // Handles the manager's waiting events before reading the children, since the listing is done
    // by a job and its entries do not appear within the event that asked for them.
    auto titles = [&] {
        manager->ProcessEvents();
        std::vector<std::string> found;
        for (const auto& child : manager->GetChildren(manager->FindElement(1060)))
            found.push_back(child->GetTitle());
        return found;
    };
    // Waits for one name instead of checking once, because the entry arrives at an unknown moment
    // after the group was entered.
    auto lists = [&](const std::string& name) {
        return zarn::test::WaitUntil([&] {
            const std::vector<std::string> found = titles();
            return std::find(found.begin(), found.end(), name) != found.end();
        });
    };
    event(1060, GUICode::GroupEntering);
    EXPECT_TRUE(lists("a.d64"));
    // The focus back on the group: the user has left it, and its entries go. The
    // last listing job may still hold the browser, which then goes when it ends.
    event(1060, GUICode::FocusGained);
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return titles().empty(); }));
    // Added while the group is left, so it can only appear if the folder is read again on
    // entering.
    std::ofstream(library / "b.d64") << "b";
    event(1060, GUICode::GroupEntering);
    EXPECT_TRUE(lists("b.d64"));
    EXPECT_TRUE(lists("a.d64"));
}

// ---------------------------------------------------------------- start-up

TEST_F(MenuActionsTest, OnlyABadCharacterRomShowsTheGeneralAndItsOwnWarning)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    const auto roms = zarn::test::sharedDir() / "roms";
    const std::string bad = (scratch_ / "char.bin").string();
    // Five bytes are too few for a character ROM. All the other ROMs are given by option as good
    // files, so this is the only one to warn about.
    std::ofstream(bad, std::ios::binary) << "short";
    const std::string basic = (roms / "basic.901226-01.bin").string();
    const std::string c000 = (roms / "1541-c000.325302-01.bin").string();
    const std::string e000 = (roms / "1541-e000.901229-06aa.bin").string();
    start({"-rk", kernal.c_str(), "-rb", basic.c_str(), "-rc", bad.c_str(), "-r1541C", c000.c_str(), "-r1541E",
           e000.c_str()});
    app_->ShowRomWarnings();
    const auto messages = menu_->Messages();
    ASSERT_EQ(messages.size(), 2u);
    // The general warning comes first, as an error shown for 600 seconds; the one for the single
    // ROM follows with a milder kind and icon.
    EXPECT_EQ(messages[0].id, 0);
    EXPECT_EQ(messages[0].kind, 2);
    EXPECT_EQ(messages[0].icon, 431);
    EXPECT_EQ(messages[0].seconds, 600u);
    EXPECT_EQ(messages[1].id, 3);
    EXPECT_EQ(messages[1].kind, 1);
    EXPECT_EQ(messages[1].icon, 343);
    EXPECT_EQ(messages[1].text, "The character ROM is missing or not valid.");
}

TEST_F(MenuActionsTest, TheE000WarningHasItsOwnText)
{
    start();  // no ROM files at all
    app_->ShowRomWarnings();
    const auto messages = menu_->Messages();
    // One general message and one for each of the five ROMs, with the $E000 ROM last.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[5].id, 5);
    EXPECT_EQ(messages[5].text, "The 1541 $E000 ROM is missing or not valid.");
    EXPECT_NE(messages[5].text, messages[4].text);
}

TEST_F(MenuActionsTest, GadgetsLoadUpToTheFirstGapAndAtMostTwenty)
{
    // Gadget2 is left out, so loading stops after two entries and the 1547 behind the gap is not
    // pinned.
    writeSettings(">Gadgets\r\nGadget0=1292\r\nGadget1=1522\r\nGadget3=1547\r\n<Gadgets\r\n");
    start();
    app_->LoadGadgets();
    EXPECT_EQ(app_->GetGUIManager()->GetPinnedList(), (std::vector<int32_t>{1292, 1522}));

    std::string many = ">Gadgets\r\n";
    // Writes 22 entries, 2000 to 2021. With a limit of 20 the last one pinned is 2019.
    for (int32_t i = 0; i < 22; ++i)
        many += "Gadget" + std::to_string(i) + "=" + std::to_string(2000 + i) + "\r\n";
    // Ended before the file is written, or its own saving at the end would overwrite the new text.
    app_.reset();
    writeSettings(many + "<Gadgets\r\n");
    start();
    app_->LoadGadgets();
    const std::vector<int32_t> pinned = app_->GetGUIManager()->GetPinnedList();
    ASSERT_EQ(pinned.size(), 20u);
    EXPECT_EQ(pinned.back(), 2019);
    app_->SaveGadgets();
    ConfigurationMap* gadgets = settings().FindMap("Gadgets");
    ASSERT_NE(gadgets, nullptr);
    int32_t id = 0;
    EXPECT_TRUE(gadgets->GetInt("Gadget19", id));
    EXPECT_EQ(id, 2019);
    // The file had entries 20 and 21. Saving must remove those beyond the list and not merely
    // rewrite the first twenty, or stale ones would stay behind.
    EXPECT_EQ(gadgets->Find("Gadget20"), nullptr);
    EXPECT_EQ(gadgets->Find("Gadget21"), nullptr);
}

TEST_F(MenuActionsTest, SettingsSurviveARoundTripThroughTheSettingsFile)
{
    start();
    const std::string library = (scratch_ / "library").string();
    const std::string logs = (scratch_ / "logs").string();
    check(1028, true);
    check(1029, true);
    check(1037, false);
    choose(1053, 1);
    choose(1064, 3);
    check(1315, false);
    check(1316, true);
    event(1317, GUICode::NumberEditEnded, GUIElementValue::CreateDouble(2.5));
    check(1546, true);
    choose(1549, 2);
    choose(1550, 1);
    dialog_->Answer(library);
    press(1087);
    dialog_->Answer(logs);
    press(1090);
    check(1052, true);
    check(1043, false);  // the drives' power
    check(1044, true);
    // The display restart runs apart from the menu actions, so the count is read after waiting.
    // The changes above add up to a single restart.
    app_->WaitForDisplayRestart();
    EXPECT_EQ(app_->GetDisplayRestartCount(), 1);

    restart();
    EXPECT_FALSE(app_->IsDriveActive(8));
    EXPECT_TRUE(app_->IsDriveActive(9));
    EXPECT_TRUE(app_->IsPauseOnMenu());
    EXPECT_TRUE(app_->IsScanlineEffect());
    EXPECT_FALSE(app_->IsHardReset());
    EXPECT_EQ(app_->GetSelectedDrive(), 9);
    // Index 3 of the expansion choice comes back as its size, 512.
    EXPECT_EQ(app_->GetReuSize(), 512);
    EXPECT_TRUE(app_->IsNoKeyboardOnMenu());
    EXPECT_EQ(app_->GetDiskImagesFolder(), library);
    // Read back from where start-up reads it.
    EXPECT_EQ(app_->GetLogFolder(), logs);
    ConfigurationMap* section3D = settings().FindMap("3D");
    ASSERT_NE(section3D, nullptr);
    // Starts as the opposite of the expected value, so a read that left the variable alone would
    // not pass.
    bool flag = true;
    EXPECT_TRUE(section3D->GetBool("Smooth3D", flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(section3D->GetBool("Stereoscopic", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(settings().GetBool("Mouse1531", flag));
    EXPECT_TRUE(flag);
    float speed = 0;
    EXPECT_TRUE(settings().GetFloat("MouseSpeed", speed));
    EXPECT_FLOAT_EQ(speed, 2.5f);
    int32_t port = 0;
    EXPECT_TRUE(settings().FindMap("VR")->GetInt("LeftCtrlJoystickPort", port));
    EXPECT_EQ(port, 2);
    EXPECT_TRUE(settings().FindMap("VR")->GetInt("RightCtrlJoystickPort", port));
    EXPECT_EQ(port, 1);

    // An option holds for its run only: the power the menu set stays in the file.
    restart({"-9", "off"});
    // This run ends with drive 9 off by option. The next start, without the option, finds it on,
    // so the end of this run did not save the option's state.
    EXPECT_FALSE(app_->IsDriveActive(9));
    restart();
    EXPECT_TRUE(app_->IsDriveActive(9));
}

TEST_F(MenuActionsTest, NoKeyboardOnMenuIsSavedAtOnce)
{
    start();
    check(1546, true);
    // Read while the application is still running, so what is found here cannot come from the
    // saving at its end.
    std::ifstream in(dataFolder_ / "ZARN.ini", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("NoKeyboardOnMenu=1"), std::string::npos) << text;
}

}  // namespace
