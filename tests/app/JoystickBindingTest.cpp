// Game controllers bound by the application, with SDL's virtual joysticks standing in
// for real ones: binding by name, the device choice of a port, the menu controller's
// keys and their repeats, controllers unplugged and plugged in again, silent mode, and
// a controller's contacts read by a BASIC program through CIA1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BasicProgram.h"
#include "MenuStart.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/SystemClock.h"
#include "hostio/DirectInput.h"
#include "machine/Computer.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIManager.h"
#include "platform/SdlJoystick.h"

using ZARNRuntime::DirectInput;
using zarn::test::BasicProgram;
using zarn::test::WriteBytes;
using zarn::platform::JoystickKind;
using zarn::platform::VirtualJoystick;

namespace {

// Runs the application against virtual joysticks and checks which controller each port or the menu
// gets, and which contacts or keys follow from it. The tests write settings, start the
// application, move a stick and read the result back. Most call OnJoystickMenuTimer by hand with
// made-up millisecond times, so each tick is exact and no thread is needed. Where InitJoysticks
// starts the real timer thread and contacts matter, they wait for the outcome instead. Settings
// must be written before the start, and a moved stick shows at a port only after a tick.
constexpr int32_t Port1 = MainApplication::JoystickSlotPort1;
constexpr int32_t Port2 = MainApplication::JoystickSlotPort2;
constexpr int32_t MenuSlot = MainApplication::JoystickSlotMenu;

// Virtual joysticks are locals of the test bodies, so they are destroyed before subsystem_, which
// belongs to the fixture and outlives the body unless a test resets it.
class JoystickBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works with joysticks
        // that never came up.
        ASSERT_TRUE(subsystem_->IsUp()) << subsystem_->Error();
        scratch_ = zarn::test::scratchDir();
        // Points the application's documents folder at the scratch directory, where writeSettings
        // puts ZARN/ZARN.ini. It must be set before start().
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }

    // Root settings, one "key=value" per line.
    void writeSettings(const std::vector<std::string>& lines)
    {
        std::filesystem::create_directories(scratch_ / "ZARN" / "ROMs");
        // Opening the stream truncates the file, so a second call replaces the settings rather
        // than adding to them. The stream closes on return, which leaves the file complete for the
        // start that follows.
        std::ofstream out(scratch_ / "ZARN" / "ZARN.ini", std::ios::binary);
        for (const std::string& line : lines)
            out << line << "\r\n";
    }

    std::unique_ptr<MainApplication> start(std::vector<const char*> words = {})
    {
        // Only what is printed during the start is kept in output_; later output is not captured,
        // and another start() would replace it.
        testing::internal::CaptureStdout();
        auto app = zarn::test::StartApplicationWithMenu(std::move(words));
        output_ = testing::internal::GetCapturedStdout();
        return app;
    }

    // The menu's index of a controller: its position in the list + 3.
    static int32_t choiceOf(const MainApplication& app, const std::string& name)
    {
        // The first exact match counts, case included: the controller at position 0 gives 3, the
        // next one 4. Without a match the result is -1, which callers have to rule out before
        // using it as a choice.
        const auto devices = app.GetJoystickDevices();
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i].name == name)
                return static_cast<int32_t>(i) + 3;
        return -1;
    }

    static uint32_t contacts(MainApplication& app, int32_t port)
    {
        // The port is the number 1 or 2, not a slot constant. The value is a set of JoystickPort
        // bits, 0 when no contact is closed.
        return app.GetComputer()->getJoystickPort(port).getContacts();
    }

    static std::string setting(MainApplication& app, const char* key)
    {
        std::string value;
        app.GetSettings()->GetString(key, value);
        return value;
    }

    // Keeps the virtual joysticks plugged in.
    std::unique_ptr<zarn::platform::JoystickSubsystem> subsystem_ =
        std::make_unique<zarn::platform::JoystickSubsystem>();
    std::filesystem::path scratch_;
    std::string output_;
};

TEST_F(JoystickBindingTest, StartUpBindsByNameIgnoringCaseAndTheTimerThreadFeedsThePort)
{
    VirtualJoystick stick("Arcade Stick", 4), gamepad("Game Pad", 10, JoystickKind::Gamepad);
    // The name differs from the stick's in case only, so a binding proves that case is ignored.
    writeSettings({"Joystick1Device=ARCADE STICK", "Joystick1DeviceFire=2"});
    auto app = start();
    EXPECT_NE(output_.find("Query DirectInput Joystick devices\n"), std::string::npos) << output_;
    EXPECT_NE(output_.find("Found: Arcade Stick\n"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("Found: Game Pad"), std::string::npos) << output_;

    EXPECT_TRUE(app->InitJoysticks());
    EXPECT_TRUE(app->IsJoystickTimerRunning());
    EXPECT_EQ(app->GetJoystickDeviceName(Port1), "Arcade Stick");
    EXPECT_EQ(app->GetJoystickDeviceName(Port2), "");
    EXPECT_EQ(app->GetJoystickFire(1), 2);

    // Button 2 is fire; the contacts close within a few ticks of the timer.
    stick.SetButton(1, true);
    // Axes run from 0 to 65535 with 32768 as the centre: on axis 0 the low end is left and the
    // high end right, on axis 1 the low end is up and the high end down.
    stick.SetAxis(0, 65535);
    // Both contacts must be closed in the same reading. The long limit only matters on failure,
    // since the wait ends as soon as the condition holds.
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return contacts(*app, 1) == (JoystickPort::Fire | JoystickPort::Right); },
                                      std::chrono::seconds(300)));
    app->ReleaseJoystickDevices();
    EXPECT_FALSE(app->IsJoystickTimerRunning());
    EXPECT_EQ(contacts(*app, 1), 0u) << "released controllers let go of their contacts";
}

TEST_F(JoystickBindingTest, RebindingKeepsTheControllerAndASecondOfTheSameNameStandsIn)
{
    auto first = std::make_unique<VirtualJoystick>("Twin", 2);
    VirtualJoystick second("Twin", 2);
    writeSettings({"Joystick2Device=twin", "Joystick2DeviceFire=1"});
    auto app = start();
    ASSERT_EQ(app->GetJoystickDevices().size() >= 2, true);

    // The last two arguments are button numbers counted from 1, with 0 for no button: here button
    // 1 fires and there is no second one. SetButton counts from 0, so button 1 is SetButton(0).
    ASSERT_TRUE(app->BindJoystickDevice("Joystick2Device", Port2, 1, 0));
    first->SetAxis(0, 0);
    app->OnJoystickMenuTimer(0);
    EXPECT_EQ(contacts(*app, 2), JoystickPort::Left);
    // The same controller again: it stays, and so does what it holds.
    ASSERT_TRUE(app->BindJoystickDevice("Joystick2Device", Port2, 1, 0));
    app->OnJoystickMenuTimer(25);
    EXPECT_EQ(contacts(*app, 2), JoystickPort::Left);
    app->ReleaseJoystickDevice(Port2);
    EXPECT_EQ(contacts(*app, 2), 0u);

    // The first "Twin" of the list fails to open: the second is bound.
    first.reset();
    ASSERT_TRUE(app->BindJoystickDevice("Joystick2Device", Port2, 1, 0));
    second.SetButton(0, true);
    app->OnJoystickMenuTimer(50);
    EXPECT_EQ(contacts(*app, 2), JoystickPort::Fire);

    EXPECT_FALSE(app->BindJoystickDevice("Joystick1Device", Port1, 1, 0)) << "no name configured";
}

TEST_F(JoystickBindingTest, ChoosingAControllerClampsTheFireButtonToItsButtons)
{
    VirtualJoystick four("Four", 4), none("No Buttons", 0);
    writeSettings({"LastJoystick1=1"});
    auto app = start();
    // Asks for button 6, which a four-button controller lacks, so that the choice below has to
    // bring it down to 4.
    app->SetJoystickButtons(Port2, 6, 0);
    ZARNMenu::GUIManager& menu = *app->GetGUIManager();
    const int32_t index = choiceOf(*app, "Four");
    // Stops the test if the controller is not listed, since -1 would make the choices below
    // meaningless.
    ASSERT_GE(index, 3);

    app->SetJoystick2Device(index);
    EXPECT_EQ(app->GetJoystickFire(2), 4);
    EXPECT_EQ(setting(*app, "Joystick2DeviceFire"), "4");
    EXPECT_EQ(setting(*app, "Joystick2Device"), "Four");
    EXPECT_EQ(setting(*app, "LastJoystick2"), "0");
    EXPECT_EQ(app->GetJoystickDeviceName(Port2), "Four");
    // The menu handles its events before its element is examined; the same is done again below
    // before the enabled state is checked.
    menu.ProcessEvents();
    auto fire = std::dynamic_pointer_cast<ZARNMenu::GUIElementNumberInt>(menu.FindElement(1409));
    ASSERT_TRUE(fire);
    EXPECT_TRUE(fire->IsEnabled());
    EXPECT_EQ(fire->GetMax(), 4);
    EXPECT_EQ(fire->GetValue(), 4);

    // No fire button yet: the first one.
    app->SetJoystickButtons(Port2, 0, 0);
    app->SetJoystick2Device(index);
    EXPECT_EQ(app->GetJoystickFire(2), 1);
    // A controller without buttons has no fire button and leaves the element disabled.
    app->SetJoystick2Device(choiceOf(*app, "No Buttons"));
    EXPECT_EQ(app->GetJoystickFire(2), 0);
    menu.ProcessEvents();
    EXPECT_FALSE(fire->IsEnabled());

    // Port 1 to the controller, then to the cursor keys: the controller goes.
    app->SetJoystick1Device(index);
    EXPECT_EQ(app->GetJoystickDeviceName(Port1), "Four");
    EXPECT_EQ(setting(*app, "LastJoystick1"), "0");
    app->SetJoystick1Device(2);
    EXPECT_EQ(setting(*app, "LastJoystick1"), "2");
    EXPECT_EQ(setting(*app, "Joystick1Device"), "");
    EXPECT_EQ(app->GetJoystickDeviceName(Port1), "");
    // A position past the list changes nothing.
    app->SetJoystick1Device(3 + static_cast<int32_t>(app->GetJoystickDevices().size()));
    EXPECT_EQ(setting(*app, "LastJoystick1"), "2");

    // By name, as scripts choose: ports other than 1 and 2 and unknown names refused.
    EXPECT_TRUE(app->SetJoystickDeviceByName(1, "four"));
    EXPECT_EQ(app->GetJoystickDeviceName(Port1), "Four");
    EXPECT_FALSE(app->SetJoystickDeviceByName(3, "Four"));
    EXPECT_FALSE(app->SetJoystickDeviceByName(2, "Nothing Here"));
    EXPECT_FALSE(app->SetJoystickDevice(0, 1));
}

TEST_F(JoystickBindingTest, MenuControllerKeysRepeatAfter600msThenEvery200ms)
{
    VirtualJoystick pad("Menu Pad", 4);
    writeSettings({"JoystickMenu=Menu Pad", "JoystickMenuChoose=1", "JoystickMenuActivate=2"});
    auto app = start();
    ZARNMenu::GUIManager& menu = *app->GetGUIManager();
    // The key expectations below depend on an open menu, because a closed one lets only the second
    // button through.
    ASSERT_TRUE(menu.GetMenuState() & ZARNMenu::MenuState::Open);
    struct Posted {
        uint64_t at;
        JoystickMenuKey key;
    };
    std::vector<Posted> posted;
    uint64_t now = 0;
    // The sink holds now by reference, so each key is stamped with the time of the tick that
    // posted it.
    app->SetJoystickKeySink([&](const JoystickMenuKey& key) { posted.push_back({now, key}); });
    ASSERT_TRUE(app->BindJoystickDevice("JoystickMenu", MenuSlot, 1, 2));

    // The end is exclusive: ticks(0, 1000) makes its last call at 975. The repeat due at 1000
    // therefore falls outside the first run, leaving the press at 0 and repeats at 600 and 800.
    const auto ticks = [&](uint64_t from, uint64_t to) {
        for (now = from; now < to; now += 25)
            app->OnJoystickMenuTimer(now);
    };
    const JoystickMenuKey down = JoystickMenuKeys::KeyOf(JoystickMenuKeys::KeyDown, DirectInput::Down);
    JoystickMenuKey repeat = down;
    repeat.lParam |= JoystickMenuKeys::RepeatBit;

    pad.SetAxis(1, 65535);
    ticks(0, 1000);
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].at, 0u);
    EXPECT_EQ(posted[0].key, down);
    EXPECT_EQ(posted[1].at, 600u);
    EXPECT_EQ(posted[1].key, repeat);
    EXPECT_EQ(posted[2].at, 800u);
    EXPECT_EQ(posted[2].key, repeat);

    // Back to the centre, which releases the direction at the next tick.
    pad.SetAxis(1, 32768);
    posted.clear();
    ticks(1000, 2000);
    ASSERT_FALSE(posted.empty());
    // Only the last key is checked, so a repeat posted in the same tick before the release would
    // not fail the test.
    EXPECT_EQ(posted.back().key, JoystickMenuKeys::KeyOf(JoystickMenuKeys::KeyUp, DirectInput::Down));
    EXPECT_EQ(posted.back().at, 1000u) << "nothing after the release";

    // Closed: the second button is F10 (opens the menu), directions and Return do nothing.
    menu.SetMenuState(ZARNMenu::MenuState::Closed);
    posted.clear();
    pad.SetAxis(0, 0);
    pad.SetButton(0, true);
    pad.SetButton(1, true);
    ticks(2000, 3000);
    // One key over a whole second also shows that the held second button does not repeat.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].key, JoystickMenuKeys::KeyOf(JoystickMenuKeys::KeyDown, DirectInput::Second));
}

TEST_F(JoystickBindingTest, AnUnpluggedControllerLetsGoAndIsBoundAgainWhenItReturns)
{
    auto pad = std::make_unique<VirtualJoystick>("Plug", 2);
    writeSettings({"Joystick2Device=Plug", "Joystick2DeviceFire=1", "JoystickMenu=Plug Menu",
                   "JoystickMenuChoose=1"});
    auto menuPad = std::make_unique<VirtualJoystick>("Plug Menu", 2);
    auto app = start();
    std::vector<JoystickMenuKey> posted;
    app->SetJoystickKeySink([&](const JoystickMenuKey& key) { posted.push_back(key); });
    ASSERT_TRUE(app->BindJoystickDevice("Joystick2Device", Port2, 1, 0));
    ASSERT_TRUE(app->BindJoystickDevice("JoystickMenu", MenuSlot, 1, 0));

    // Both controllers are left holding something, so that unplugging them has contacts to open
    // and a key to let up.
    pad->SetAxis(0, 65535);
    pad->SetButton(0, true);
    menuPad->SetAxis(1, 0);
    app->OnJoystickMenuTimer(0);
    EXPECT_EQ(contacts(*app, 2), JoystickPort::Right | JoystickPort::Fire);

    pad.reset();
    menuPad.reset();
    // Drops the key-down posted at time 0; what remains after the next tick comes from the
    // unplugging alone.
    posted.clear();
    app->OnJoystickMenuTimer(25);
    EXPECT_EQ(contacts(*app, 2), 0u);
    EXPECT_EQ(app->GetJoystickDeviceName(Port2), "");
    EXPECT_EQ(app->GetJoystickDeviceName(MenuSlot), "");
    ASSERT_EQ(posted.size(), 1u) << "the menu controller's held key goes up";
    EXPECT_EQ(posted[0], JoystickMenuKeys::KeyOf(JoystickMenuKeys::KeyUp, DirectInput::Up));
    posted.clear();
    // Well past the 600 ms after which a direction held since time 0 would have repeated.
    app->OnJoystickMenuTimer(1000);
    EXPECT_TRUE(posted.empty()) << "no repeat of a controller that is gone";

    VirtualJoystick back("Plug", 2);
    // The opposite direction to the one held before, so the contact seen at the end can only come
    // from the returned controller.
    back.SetAxis(0, 0);
    // This tick binds the controller again; its contacts are checked after the following one.
    app->OnJoystickMenuTimer(1025);
    EXPECT_EQ(app->GetJoystickDeviceName(Port2), "Plug");
    app->OnJoystickMenuTimer(1050);
    EXPECT_EQ(contacts(*app, 2), JoystickPort::Left);
}

TEST_F(JoystickBindingTest, AControllerPluggedInAfterAStartWithoutAnyIsBoundByTheTimer)
{
    subsystem_.reset();  // nothing in the process holds the joysticks when the program starts
    writeSettings({"Joystick1Device=Late Stick"});
    auto app = start();
    EXPECT_NE(output_.find("Query DirectInput Joystick devices\n"), std::string::npos) << output_;
    EXPECT_EQ(app->GetJoystickDeviceName(Port1), "");

    // Declared before the stick, which needs the subsystem up and must be destroyed first.
    zarn::platform::JoystickSubsystem plugged;
    VirtualJoystick stick("Late Stick", 2);
    stick.SetAxis(0, 0);
    app->OnJoystickMenuTimer(0);
    EXPECT_EQ(app->GetJoystickDeviceName(Port1), "Late Stick");
    app->OnJoystickMenuTimer(25);
    EXPECT_EQ(contacts(*app, 1), JoystickPort::Left);
    // The stick and its subsystem were declared after app and are destroyed before it, so the
    // controller is released while it is still plugged in.
    app->ReleaseJoystickDevices();
}

TEST_F(JoystickBindingTest, SilentModeBindsNothingButTheTimerThreadRuns)
{
    VirtualJoystick pad("Quiet", 2);
    writeSettings({"Joystick1Device=Quiet"});
    auto app = start({"-silent"});
    EXPECT_TRUE(app->InitJoysticks());
    EXPECT_TRUE(app->IsJoystickTimerRunning());
    // Binding reports success in silent mode although nothing is bound; the empty name is what
    // shows it.
    EXPECT_TRUE(app->BindJoystickDevice("Joystick1Device", Port1, 1, 0));
    EXPECT_EQ(app->GetJoystickDeviceName(Port1), "");
}

// The timer's thread feeds the ports while the emulation thread runs the Kernal and a
// BASIC program that waits for the contacts and reports what CIA1 reads.
TEST_F(JoystickBindingTest, ContactsReachCIA1InARunningMachineThread)
{
    for (const char* rom : zarn::test::GenuineRomFiles)
        if (zarn::test::sharedFile(rom).empty())
            GTEST_SKIP() << "ROM image missing: " << (zarn::test::sharedDir() / rom);
    VirtualJoystick one("Port One", 2), two("Port Two", 2);
    writeSettings({"Joystick1Device=Port One", "Joystick2Device=Port Two", "Joystick2DeviceFire=1"});
    const std::filesystem::path program = scratch_ / "wait.prg";
    WriteBytes(program, BasicProgram({
                                        "10 IF (PEEK(56320) AND 24) > 0 THEN 10",
                                        "20 IF (PEEK(56321) AND 1) > 0 THEN 20",
                                        "30 POKE 55295,(PEEK(56320) AND 31)+32*(PEEK(56321) AND 7)",
                                    }));
    std::vector<std::string> words = {"-test", "-warp", "-l", program.string(), "-ar"};
    zarn::test::AddGenuineRomArguments(words);
    // These pointers refer to the strings in words, so words has to be complete before they are
    // taken and must stay unchanged until the start is over.
    std::vector<const char*> arguments;
    for (const std::string& word : words)
        arguments.push_back(word.c_str());
    auto app = start(arguments);
    app->GetComputer()->getTrace().SetConsoleOutput(nullptr);
    ASSERT_TRUE(app->StartClock());
    ASSERT_TRUE(app->InitJoysticks());
    // Port 1 shares its lines with the keyboard rows: pressed before the program runs,
    // it would type into the RUN that starts it.
    SystemClock* clock = app->GetClock();
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return clock->GetCycle() > MainApplication::AutoRunCycle + 2000000; }));
    one.SetAxis(1, 0);
    two.SetAxis(0, 65535);
    two.SetButton(0, true);

    // The emulation thread ends by itself once the program has written its result. A time-out is
    // recorded as a failure, but the test still goes on to stop and join the clock.
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return !clock->IsThreadAlive(); }, std::chrono::seconds(300)));
    app->StopSystem();
    clock->Join();
    // Port 2: right and fire low (0x07 of 0x1F); port 1: up low (6 of 7).
    EXPECT_EQ(app->GetExitCode(), 0x07 + 32 * 6);
    app->ReleaseJoystickDevices();
}

}  // namespace
