// The application's MIDI set-up against an in-process MIDI system: devices found
// and matched by name, the menu's device lists, where input goes in each mode, the
// event thread's indicators and its end before the port goes.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/MainApplication.h"
#include "app/ZarnProgramPath.h"
#include "core/Configuration.h"
#include "hostio/MIDIReceiver.h"
#include "machine/Computer.h"
#include "machine/MIDI6850.h"
#include "menu/GUIElementCheckBox.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIManager.h"
#include "platform/InProcessMidiHost.h"
#include "platform/RtMidiHost.h"

using zarn::platform::InProcessMidiHost;

namespace {

// Element ids as FindElement takes them. The menu loaded from GUI.xml has to hold a choose element
// under each, or choice() returns null.
constexpr int32_t MidiInChoice = 1349;
constexpr int32_t MidiOutChoice = 1350;

// Fixture for tests that build a real application on a scratch documents folder. A test adds
// devices to host_, writes the settings file and then calls start(), in that order, because
// start() reads the settings and matches the devices by name. The host stays shared with the test,
// which delivers input and looks at open ports through it while the application runs.
class MidiSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
        host_ = std::make_shared<InProcessMidiHost>();
    }
    void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }

    // The settings file holds only the MIDI section, one "key=value" per line.
    void writeMidiSettings(const std::vector<std::string>& lines)
    {
        // Succeeds as well when the folders exist, so a test may write settings several times.
        std::filesystem::create_directories(scratch_ / "ZARN" / "ROMs");
        // Opening truncates the file, so a second call replaces the earlier settings instead of
        // adding to them.
        std::ofstream out(scratch_ / "ZARN" / "ZARN.ini", std::ios::binary);
        out << ">MIDI\r\n";
        for (const std::string& line : lines)
            out << "      " << line << "\r\n";
        out << "<MIDI\r\n";
    }

    // The start-up steps up to the MIDI menu; a null host means the ALSA sequencer.
    std::unique_ptr<MainApplication> start(std::shared_ptr<zarn::platform::IMidiHost> host)
    {
        // Start-up messages are captured up to the MIDI menu and kept in output_, where tests look
        // for the lines about configured and found devices.
        testing::internal::CaptureStdout();
        auto app = std::make_unique<MainApplication>(ArgumentMap{});
        EXPECT_TRUE(app->InitWithoutConfig());
        const std::filesystem::path menu = std::filesystem::path(ZARN_PROGRAM_PATH).parent_path() / "GUI.xml";
        EXPECT_TRUE(app->InitGUIManager(menu.string()));
        EXPECT_TRUE(app->LoadConfigurationFile());
        EXPECT_TRUE(app->InitWithConfiguration());
        app->InitPlaybackRecorder();
        EXPECT_TRUE(app->InitComputer());
        // The host is handed over before InitMIDI, so the port is set up on it and not on the ALSA
        // sequencer.
        if (host)
            app->UseMidiHost(std::move(host));
        EXPECT_TRUE(app->InitMIDI());
        EXPECT_TRUE(app->SetupMIDI());
        app->InitMidiMenu();
        output_ = testing::internal::GetCapturedStdout();
        return app;
    }

    std::shared_ptr<ZARNMenu::GUIElementChoose> choice(MainApplication& app, int32_t id)
    {
        // Null when the id is unknown or belongs to another kind of element.
        return std::dynamic_pointer_cast<ZARNMenu::GUIElementChoose>(app.GetGUIManager()->FindElement(id));
    }

    // Polls until the condition holds (the bound is for a hang).
    template <typename Check>
    static bool eventually(Check check)
    {
        return zarn::test::WaitUntil(check);
    }

    std::filesystem::path scratch_;
    std::shared_ptr<InProcessMidiHost> host_;
    std::string output_;
};

}  // namespace

TEST_F(MidiSetupTest, WithoutDevicesTheListsHoldOnlyNone)
{
    writeMidiSettings({"ReceiveDevice=Keys", "SendDevice=Synth", "MidiMode=SID"});
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as no
    // sequencer.
    const bool sequencer = std::filesystem::exists(zarn::platform::AlsaSequencerDevice, ec);
    // The in-process system without devices, and this machine's own when it has no
    // sequencer (as on the build machines).
    for (bool own : {false, true}) {
        // With a real sequencer the lists would hold whatever devices this machine has, so the
        // expectation of "None" alone could not be relied on.
        if (own && sequencer)
            continue;
        SCOPED_TRACE(own ? "ALSA without a sequencer" : "in-process");
        auto app = start(own ? nullptr : host_);
        // The configured names are reported even though no device answers to them.
        EXPECT_NE(output_.find("MIDI Receive[Keys] Send[Synth] configured\n"), std::string::npos);
        EXPECT_EQ(output_.find("Found MIDI"), std::string::npos);
        for (int32_t id : {MidiInChoice, MidiOutChoice}) {
            auto list = choice(*app, id);
            ASSERT_TRUE(list);
            EXPECT_EQ(list->GetSelections(), std::vector<std::string>{"None"});
            EXPECT_EQ(list->GetSelection(), 0);
        }
        // The indices are device id + 1, so 0 means that no device was matched.
        EXPECT_EQ(app->GetMidiReceiveIndex(), 0);
        EXPECT_EQ(app->GetMidiSendIndex(), 0);
        ASSERT_TRUE(app->GetMidiPort());
        EXPECT_FALSE(app->GetMidiPort()->IsInputOpen());
        EXPECT_FALSE(app->GetMidiPort()->IsOutputOpen());
        EXPECT_EQ(app->GetMidiMode(), MidiMode::SID) << "the program runs on";
        // The port exists even with nothing open on it; CloseMIDI is what takes it away.
        app->CloseMIDI();
        EXPECT_FALSE(app->GetMidiPort());
    }
}

TEST_F(MidiSetupTest, DevicesAreMatchedByTheirExactName)
{
    host_->addInput("Alpha");
    host_->addInput("Beta");
    // The nameless device still uses up id 2, which makes the device index and the place in the
    // menu's list differ for the input after it.
    host_->addInput("Ghost", false);  // listed by the host, but it cannot name it
    host_->addInput("Delta");
    host_->addOutput("Synth A");
    host_->addOutput("Synth B");
    struct Case {
        const char* receive;
        const char* send;
        int32_t receiveIndex;  // device id + 1
        int32_t sendIndex;
        int32_t receiveSelection;  // place in the menu's list
    };
    // Delta is input 3, so its index is 4, but Ghost has no list entry and Delta stands at place 3
    // after None, Alpha and Beta. Beta comes before the gap: id 1, index 2, place 2. A name that
    // differs in case or by a trailing blank gives 0 throughout.
    const Case cases[] = {
        {"Delta", "Synth B", 4, 2, 3},
        {"Beta", "synth b", 2, 0, 2},  // names are compared exactly
        {"delta", "Synth B ", 0, 0, 0},
    };
    // Each case starts a new application on the same host, so the ports closed at the end of one
    // case must be free for the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.receive) + " / " + c.send);
        writeMidiSettings({std::string("ReceiveDevice=") + c.receive, std::string("SendDevice=") + c.send});
        auto app = start(host_);
        EXPECT_EQ(app->GetMidiReceiveIndex(), c.receiveIndex);
        EXPECT_EQ(app->GetMidiSendIndex(), c.sendIndex);
        // For an unmatched name the index is 0, which no id + 1 equals, so the loop then expects
        // all four inputs closed.
        for (int32_t id = 0; id < 4; ++id)
            EXPECT_EQ(host_->isInputOpen(id), id + 1 == c.receiveIndex) << "input " << id;
        for (int32_t id = 0; id < 2; ++id)
            EXPECT_EQ(host_->isOutputOpen(id), id + 1 == c.sendIndex) << "output " << id;
        EXPECT_EQ(choice(*app, MidiInChoice)->GetSelections(),
                  (std::vector<std::string>{"None", "Alpha", "Beta", "Delta"}));
        EXPECT_EQ(choice(*app, MidiInChoice)->GetSelection(), c.receiveSelection);
        // Both outputs have names, so here the device index is also the place in the list.
        EXPECT_EQ(choice(*app, MidiOutChoice)->GetSelection(), c.sendIndex);
        // Found devices are reported whether or not the settings name them.
        EXPECT_NE(output_.find("Found MIDI Receive[Delta] device\n"), std::string::npos);
        EXPECT_NE(output_.find("Found MIDI Send[Synth B] device\n"), std::string::npos);
        app->CloseMIDI();
        // An unmatched case asks about id -1 here, which has to read as closed too.
        EXPECT_FALSE(host_->isInputOpen(c.receiveIndex - 1));
        EXPECT_FALSE(host_->isOutputOpen(c.sendIndex - 1));
    }
}

TEST_F(MidiSetupTest, TheMenuShowsTheSettings)
{
    // The status and transmit offsets are left out, as are most voice settings. The 6 and 5
    // expected below, and the -1 and 0 of the other voices, are therefore values the application
    // fills in.
    writeMidiSettings({"MidiMode=SID", "MidiCartRegControl=8", "MidiCartRegRx=9", "MidiCartIRQ=1", "MidiCartFreq=0",
                       "ChannelConfig=16", "Osc3Transpose=-12", "ChannelOsc2Control=4", "ChannelOsc1Play=0",
                       "ChannelOsc2Velocity=5"});
    auto app = start(host_);
    ZARNMenu::GUIManager& menu = *app->GetGUIManager();
    // Lets the menu work off its queued events before the elements are read.
    menu.ProcessEvents();
    const auto number = [&](int32_t id) {
        auto element = std::dynamic_pointer_cast<ZARNMenu::GUIElementNumberInt>(menu.FindElement(id));
        // -99 marks a missing element or one of another kind. None of the expected numbers equals
        // it, so the comparison fails.
        return element ? element->GetValue() : -99;
    };
    const auto ticked = [&](int32_t id) {
        auto element = std::dynamic_pointer_cast<ZARNMenu::GUIElementCheckBox>(menu.FindElement(id));
        // A missing element reads the same as a clear box.
        return element && element->IsChecked();
    };
    EXPECT_EQ(choice(*app, 1352)->GetSelection(), 1) << "SID mode";
    // Control, status, transmit, receive offsets; interrupt and clock choices.
    EXPECT_EQ((std::vector<int32_t>{number(1360), number(1361), number(1362), number(1363)}),
              (std::vector<int32_t>{8, 6, 5, 9}));
    EXPECT_EQ(choice(*app, 1364)->GetSelection(), 1);
    EXPECT_EQ(choice(*app, 1365)->GetSelection(), 0);
    EXPECT_EQ(number(1366), 16);
    // One number per voice: only the third has a transpose in the settings.
    EXPECT_EQ((std::vector<int32_t>{number(1367), number(1368), number(1369)}), (std::vector<int32_t>{0, 0, -12}));
    EXPECT_EQ((std::vector<int32_t>{number(1370), number(1371), number(1372)}), (std::vector<int32_t>{-1, 4, -1}));
    // Voice 1 is set to 0, which has to stay distinct from the -1 of a voice without a setting.
    EXPECT_EQ((std::vector<int32_t>{number(1373), number(1374), number(1375)}), (std::vector<int32_t>{0, -1, -1}));
    // Voice 2's velocity bits 1 and 4; nothing for voices 1 and 3.
    EXPECT_EQ((std::vector<bool>{ticked(1384), ticked(1385), ticked(1386), ticked(1387)}),
              (std::vector<bool>{true, false, true, false}));
    for (int32_t id : {1379, 1380, 1381, 1382, 1389, 1390, 1391, 1392})
        EXPECT_FALSE(ticked(id)) << id;
    app->ReleaseMidiMenu();
    app->CloseMIDI();
}

TEST_F(MidiSetupTest, InputFollowsTheMode)
{
    host_->addInput("Keys");
    writeMidiSettings({"ReceiveDevice=Keys", "MidiMode=Cartridge", "ChannelOsc1Play=1"});
    auto app = start(host_);
    ASSERT_EQ(app->GetMidiMode(), MidiMode::Cartridge);
    MIDI6850* cartridge = app->GetMidiCartridge();
    ASSERT_TRUE(cartridge);
    // A note-on is three bytes: status 0x90, note 60, velocity 100. In cartridge mode they are
    // queued raw for the C64 to read, hence the count of 3.
    ASSERT_TRUE(host_->deliver(0, {0x90, 60, 100}));
    EXPECT_EQ(cartridge->queuedBytes(), 3u);

    // The menu changes the mode and sets MIDI up again: the cartridge goes, notes
    // reach the player.
    ConfigurationMap* section = app->GetSettings()->FindMap("MIDI");
    ASSERT_TRUE(section);
    // The change goes into the live settings, not the file; SetupMIDI takes the new mode from
    // there.
    section->SetString("MidiMode", "SID");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(app->SetupMIDI());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(app->GetMidiMode(), MidiMode::SID);
    EXPECT_FALSE(app->GetMidiCartridge());
    // Without a cartridge the port has no receiver object, and input takes the way to the SID
    // player instead.
    EXPECT_EQ(app->GetMidiPort()->GetReceiver(), nullptr);
    ASSERT_TRUE(host_->deliver(0, {0x90, 60, 100})) << "the input was opened again";
    Computer& c64 = *app->GetComputer();
    // Notes wait as pending messages. start() does not start the clock, so the test applies them
    // itself before it reads the register.
    c64.getMidiSID().applyPendingMessages();
    // Register 4 is voice 1's control register and its bit 0 the gate, so a set bit shows that the
    // note started the voice.
    EXPECT_EQ(c64.readSIDRegister(4) & 1, 1);
    app->CloseMIDI();
}

TEST_F(MidiSetupTest, EventThreadLightsTheIndicatorsAndClearsThem)
{
    host_->addInput("Keys");
    host_->addOutput("Synth");
    writeMidiSettings({"ReceiveDevice=Keys", "SendDevice=Synth", "MidiMode=SID"});
    auto app = start(host_);

    // Delivered from a thread of its own, as a MIDI system's callback would be, and joined before
    // the indicators are polled.
    std::thread([&] { EXPECT_TRUE(host_->deliver(0, {0x94, 60, 100})); }).join();
    EXPECT_TRUE(eventually([&] {
        // One copy is taken per poll, so both conditions are judged on the same reading.
        const auto lit = app->GetMidiIndicators();
        return lit.received && lit.lastChannel == 5;
    }));
    // A quiet wait of 300 ms puts the indicators out; the channel stays.
    EXPECT_TRUE(eventually([&] { return !app->GetMidiIndicators().received; }));
    EXPECT_EQ(app->GetMidiIndicators().lastChannel, 5);

    // From here sends to output 0 fail, which must light the error indicator beside the sent one.
    host_->setSendResult(0, zarn::platform::MidiFailed);
    std::thread([&] {
        // 0xF8 is the MIDI timing clock, a complete message in one byte.
        const uint8_t clock = 0xF8;
        EXPECT_NE(app->GetMidiPort()->Send(&clock, 1), 0);
    }).join();
    EXPECT_TRUE(eventually([&] {
        const auto lit = app->GetMidiIndicators();
        return lit.sent && lit.sendError && !lit.received;
    }));
    EXPECT_TRUE(eventually([&] {
        const auto lit = app->GetMidiIndicators();
        return !lit.sent && !lit.sendError;
    }));
    app->CloseMIDI();
}

// The port goes only once the event thread has ended, whatever the input does
// meanwhile; set up again, the thread runs again.
TEST_F(MidiSetupTest, CloseMidiEndsTheEventThreadBeforeThePortGoes)
{
    host_->addInput("Keys");
    writeMidiSettings({"ReceiveDevice=Keys", "MidiMode=SID", "ChannelOsc1Play=1"});
    auto app = start(host_);
    std::atomic<bool> stop{false};
    std::thread input([&] {
        // The mask wraps the note from 127 to 0, since a MIDI data byte has seven bits. The result
        // of deliver is ignored because the input closes while this loop runs.
        for (uint8_t note = 0; !stop.load(); note = (note + 1) & 0x7F)
            host_->deliver(0, {0x90, note, 64});
    });
    // Gives the input thread time to get going, so that CloseMIDI meets traffic under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app->CloseMIDI();
    // EXPECT and not ASSERT until the join: an early return would destroy a joinable std::thread,
    // which ends the whole process.
    EXPECT_FALSE(app->GetMidiPort());
    EXPECT_FALSE(host_->isInputOpen(0));
    // Stopped only after the close, so deliveries go on during it and after it.
    stop.store(true);
    input.join();

    testing::internal::CaptureStdout();
    // CloseMIDI dropped the port, so InitMIDI has to come again before SetupMIDI.
    EXPECT_TRUE(app->InitMIDI());
    EXPECT_TRUE(app->SetupMIDI());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(host_->deliver(0, {0x93, 60, 64}));
    // Status 0x93 is channel 4, counted from 1. The earlier notes were all on channel 1, so a 4
    // can come only from this message, handled by the restarted thread.
    EXPECT_TRUE(eventually([&] { return app->GetMidiIndicators().lastChannel == 4; }));
    app->CloseMIDI();
}
