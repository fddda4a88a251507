// The status listeners and device actions with threads running: notifications fired by
// a running clock while another thread drains the menu and reads the drive status, the
// MIDI file of the SID voices recorded by the emulation thread, and the on-screen keys
// pressed into the desktop window's keyboard manager under a private Xvfb.
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "FakeMenuManager.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemClock.h"
#include "core/SystemTrace.h"
#include "display/RecordingTimeline.h"
#include "hostio/KeyboardManager.h"
#include "machine/Computer.h"
#include "machine/SID6581.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "platform/InProcessMidiHost.h"

namespace {

using namespace std::chrono_literals;
using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;
using zarn::test::FakeMenuManager;

class DeviceListenerThreadTest : public zarn::test::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        closeMidi_ = true;
    }

    void start(std::vector<const char*> words)
    {
        testing::internal::CaptureStdout();
        app_ = zarn::test::StartWithFakeMenu(std::move(words), menu_);
        testing::internal::GetCapturedStdout();
    }
    bool event(int32_t id, int32_t code, ZARNMenu::GUIValuePtr value = nullptr)
    {
        return app_->RouteGuiEvent(app_->GetGUIManager()->FindElement(id), code,
                                   value ? value : GUIElementValue::CreateEmpty());
    }

    // The desktop window, whose display brings the recording timeline.
    TimelineRenderer* openTimeline()
    {
        start({"-con", "no"});
        return app_->OpenDisplay() ? app_->GetTimeline() : nullptr;
    }

    FakeMenuManager* menu_ = nullptr;
};

TEST_F(DeviceListenerThreadTest, NotificationsFromARunningClockWhileTheWindowThreadReads)
{
    start({"-silent", "-warp"});
    app_->InitSIDMenu();
    app_->SetDrivePower(9, true);
    ASSERT_TRUE(app_->StartClock());
    SystemClock& clock = *app_->GetClock();
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return clock.GetCycle() > 200000; }, 300s));

    // The window thread: drains the menu and reads what the drive panels show.
    std::atomic<bool> done{false};
    std::atomic<int32_t> reads{0};
    std::thread window([&] {
        while (!done.load()) {
            app_->GetGUIManager()->ProcessEvents();
            for (int32_t drive = 0; drive < 2; ++drive) {
                const auto status = app_->GetDriveStatus(drive);
                EXPECT_TRUE(status.halfTrack >= 0 && status.halfTrack <= 255) << status.halfTrack;
            }
            ++reads;
            std::this_thread::sleep_for(1ms);
        }
    });

    // Pause and continue: the emulation thread reports at the pause gate.
    SystemTrace& c64 = app_->GetComputer()->getTrace();
    c64.SetPaused(true, "test");
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return !menu_->Messages().empty(); }, 300s));
    bool boxChecked = false;
    for (const auto& r : menu_->RequestsTo(1038))
        boxChecked |= r.code == GUICode::SetChecked && r.value->GetBool();
    EXPECT_TRUE(boxChecked);
    EXPECT_EQ(menu_->Messages().front().id, 14);
    c64.SetPaused(false, "test");
    // Drives switched off and on report their power and LED from the emulation thread.
    app_->SetDrivePower(9, false);
    app_->SetDrivePower(9, true);
    // A state recording, and a seek the emulation thread carries out and reports.
    PlaybackRecorder& recorder = *app_->GetPlaybackRecorder();
    recorder.StartRecording(clock.GetCycle());
    const uint64_t from = clock.GetCycle();
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return clock.GetCycle() > from + 3000000; }, 300s));
    recorder.StopRecording();
    menu_->Clear();
    recorder.ResetPlayback(1000000);
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return recorder.State() == RecorderState::Idle; }, 300s));
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return reads.load() > 10; }, 300s));
    done = true;
    window.join();

    // The seek ended in idle: its last row enables the record button again.
    bool recordEnabled = false;
    for (const auto& r : menu_->RequestsTo(1532))
        if (r.code == GUICode::SetEnabled)
            recordEnabled = r.value->GetBool();
    EXPECT_TRUE(recordEnabled);
    EXPECT_TRUE(app_->GetDriveStatus(1).power);
}

TEST_F(DeviceListenerThreadTest, TwoSecondsOfTheVoicesBecomeAMidiFileNamedByThePattern)
{
    auto host = std::make_shared<zarn::platform::InProcessMidiHost>();
    host->addOutput("Synth");
    start({"-silent", "-warp"});
    app_->UseMidiHost(host);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app_->InitMIDI());
    ASSERT_TRUE(app_->SetupMIDI());
    testing::internal::GetCapturedStdout();
    app_->InitSIDMenu();
    event(1350, GUICode::ChooseClosed, GUIElementValue::CreateInt(1));
    const std::filesystem::path folder = scratch_ / "midi";
    std::filesystem::create_directories(folder);
    app_->GetSettings()->AddMap("Recording")->SetWString("RecordingPath", folder.string());
    event(1406, GUICode::TextEditEnded, GUIElementValue::CreateString("tune"));
    event(1405, GUICode::NumberEditEnded, GUIElementValue::CreateInt(2));
    ASSERT_TRUE(app_->StartClock());

    // Voice 1 plays a triangle note, set through the menu while the machine runs.
    event(1260, GUICode::NumberStepped, GUIElementValue::CreateInt(7382));
    event(1235, GUICode::ChooseClosed, GUIElementValue::CreateInt(1));
    event(1253, GUICode::ChooseClosed, GUIElementValue::CreateInt(4));
    event(1259, GUICode::NumberStepped, GUIElementValue::CreateInt(15));
    event(1232, GUICode::CheckChanged, GUIElementValue::CreateBool(true));
    menu_->Clear();
    ASSERT_TRUE(event(1403, GUICode::ButtonPressed));
    SID6581& sid = *app_->GetComputer()->getSID();
    EXPECT_TRUE(sid.isMidiFileRecording());
    // The recording ends by itself after two seconds of machine time.
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return !sid.isMidiFileRecording(); }, 120s));
    ASSERT_TRUE(zarn::test::WaitUntil(
        [&] {
            for (const auto& r : menu_->RequestsTo(1403))
                if (r.code == GUICode::SetEnabled && r.value->GetBool())
                    return true;
            return false;
        },
        300s));

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(tune-\d{8}-\d{6}\.mid)"))) << files[0];
    EXPECT_GT(std::filesystem::file_size(folder / files[0]), 22u) << "a header and a track with notes";
}

TEST_F(DeviceListenerThreadTest, OnScreenKeysAndStickyKeysInTheWindowsKeyboard)
{
    ZARN_REQUIRE_DISPLAY();
    start({"-con", "no"});
    ASSERT_TRUE(app_->OpenDisplay());
    KeyboardManager* keyboard = app_->GetKeyboardManager();
    ASSERT_TRUE(keyboard);

    // C= held by its box.
    EXPECT_TRUE(event(1422, GUICode::CheckChanged, GUIElementValue::CreateBool(true)));
    EXPECT_TRUE(keyboard->IsKeyPressed(0x2080));
    // F2 is Shift and F1: both down while pressed.
    EXPECT_TRUE(event(1484, GUICode::ButtonPressed));
    EXPECT_TRUE(keyboard->IsKeyPressed(0x8002));
    EXPECT_TRUE(keyboard->IsKeyPressed(0x1001));
    menu_->Clear();
    // Released: both go, and so does the sticky key, whose boxes read unchecked.
    EXPECT_TRUE(event(1484, GUICode::ButtonReleased));
    EXPECT_FALSE(keyboard->IsKeyPressed(0x8002));
    EXPECT_FALSE(keyboard->IsKeyPressed(0x1001));
    EXPECT_FALSE(keyboard->IsKeyPressed(0x2080));
    EXPECT_TRUE(app_->GetStickyKeys().empty());
    for (int32_t box = 1419; box <= 1422; ++box) {
        const auto requests = menu_->RequestsTo(box);
        ASSERT_EQ(requests.size(), 1u) << box;
        EXPECT_EQ(requests[0].code, GUICode::SetChecked);
        EXPECT_FALSE(requests[0].value->GetBool());
    }
    // RESTORE goes through the manager's own code.
    EXPECT_TRUE(event(1483, GUICode::ButtonPressed));
    EXPECT_TRUE(keyboard->IsKeyPressed(KeyboardManager::KeyRestore));
    EXPECT_TRUE(event(1483, GUICode::ButtonReleased));
    EXPECT_FALSE(keyboard->IsKeyPressed(KeyboardManager::KeyRestore));
    // A sticky box cleared lets its key go at once.
    event(1419, GUICode::CheckChanged, GUIElementValue::CreateBool(true));
    EXPECT_TRUE(keyboard->IsKeyPressed(0x8002));
    event(1419, GUICode::CheckChanged, GUIElementValue::CreateBool(false));
    EXPECT_FALSE(keyboard->IsKeyPressed(0x8002));
}

TEST_F(DeviceListenerThreadTest, TimelineFollowsTheRecorderGroupAndTheMenusPosition)
{
    ZARN_REQUIRE_DISPLAY();
    TimelineRenderer* timeline = openTimeline();
    ASSERT_TRUE(timeline);

    // Shown while the recorder group is open, hidden when its element has the focus again.
    EXPECT_TRUE(event(1529, GUICode::GroupEntered));
    EXPECT_TRUE(timeline->IsVisible());
    EXPECT_TRUE(event(1529, GUICode::FocusGained));
    EXPECT_FALSE(timeline->IsVisible());

    // The range in seconds; positions in units of 100,000 cycles become recorded time.
    EXPECT_TRUE(event(1530, GUICode::NumberStepped, GUIElementValue::CreateInt(45)));
    EXPECT_EQ(timeline->GetHalfRange(), 22500000);
    EXPECT_TRUE(event(1531, GUICode::NumberStepped, GUIElementValue::CreateInt(10)));
    EXPECT_EQ(timeline->GetPosition(), 1014973);  // 1,000,000 cycles at 985,248 Hz
    app_->OnGuiEvent(nullptr, 57, GUIElementValue::CreateInt(20), nullptr);
    EXPECT_EQ(timeline->GetPosition(), 2029946);

    // Play and seek start from the timeline's position, in cycles of the recording.
    PlaybackRecorder& recorder = *app_->GetPlaybackRecorder();
    EXPECT_TRUE(event(1535, GUICode::ButtonPressed));
    EXPECT_EQ(recorder.TargetCycle(), 2000000u);
    EXPECT_EQ(recorder.Mode(), PlaybackMode::None);
    EXPECT_TRUE(event(1534, GUICode::ButtonPressed));
    EXPECT_EQ(recorder.TargetCycle(), 2000000u);
    EXPECT_EQ(recorder.Mode(), PlaybackMode::PlayFromTarget);
    EXPECT_TRUE(event(1539, GUICode::ButtonPressed));
    EXPECT_EQ(recorder.State(), RecorderState::Idle);
}

// While the recorder records, the strip shown over the picture gets the new frames'
// thumbnails from the window's 1-second timer, without the range being touched.
TEST_F(DeviceListenerThreadTest, TimelineShowsThumbnailsWhileTheRecorderRecords)
{
    ZARN_REQUIRE_DISPLAY();
    TimelineRenderer* timeline = openTimeline();
    ASSERT_TRUE(timeline);
    EXPECT_TRUE(event(1529, GUICode::GroupEntered));
    EXPECT_TRUE(event(1532, GUICode::ButtonPressed));
    ASSERT_EQ(app_->GetPlaybackRecorder()->State(), RecorderState::Recording);
    EXPECT_EQ(timeline->GetThumbnailCount(), 0u);
    app_->GetClock()->RunCycles(25 * 19656);  // half a second of PAL frames recorded
    // The window thread's first passes may be slow (software OpenGL compiling its
    // shaders); a tick comes once a second after that.
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return timeline->GetThumbnailCount() > 0; }, 120s))
        << "no thumbnail from the window's timer";
    EXPECT_TRUE(event(1539, GUICode::ButtonPressed));
    app_->CloseDisplay();
}

}  // namespace
