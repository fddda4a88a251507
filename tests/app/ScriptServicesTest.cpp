// The application's services behind the script API, in process: joystick contact
// mappings, typing through the keyboard's queue, joystick device choice, speed,
// the VR scene mode and the voxel managers of the 3D windows (fakes standing in
// for the windows), a script that loads another from its own callback, and a raw
// sound file played on an emitter of the audio player.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppStart.h"
#include "MenuStart.h"
#include "TestSupport.h"
#include "WaveOutput.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/SystemClock.h"
#include "machine/Computer.h"
#include "machine/JoystickPort.h"
#include "machine/Keyboard.h"
#include "menu/GUIManager.h"
#include "script/IScriptViews.h"

namespace {

using namespace std::chrono_literals;

// The tests call the application's services directly or from small scripts and check the result in
// the machine's state, the log file, the calls the fake views recorded, or the sound written to a
// wave file. The fixture gives each test a scratch folder for its log and documents before the
// application starts. Scripts run apart from the test's thread, so those tests poll the log until
// the expected line appears. Fake views are handed over as plain pointers with SetScriptViews and
// have to be taken back before they go out of scope.
std::string Floats(const float* values, int32_t count)
{
    // The stream's default of six significant digits prints 0.6f as "0.6", which lets the expected
    // strings stay short.
    std::ostringstream text;
    for (int32_t i = 0; i < count; ++i)
        text << (i ? "," : "") << values[i];
    return text.str();
}

// Turns each call into one line of text in order of arrival, so comparing the whole vector also
// catches calls that are extra, absent or out of order.
class FakeVoxelManager final : public IVoxelManagerLink {
public:
    void ClearDepthMaps() override { calls.push_back("ClearDepthMaps"); }
    void ClearModels() override { calls.push_back("ClearModels"); }
    void SetAmbientLight(const float* c) override { calls.push_back("SetAmbientLight " + Floats(c, 4)); }
    void SetLightDir(const float* d) override { calls.push_back("SetLightDir " + Floats(d, 4)); }
    void SetColorMap(int32_t index, const float* colors, int32_t count) override
    {
        // Records the index, the count and only the first colour, so the caller's array has to
        // hold at least four floats whatever the count says.
        calls.push_back("SetColorMap " + std::to_string(index) + " " + std::to_string(count) + " " +
                        Floats(colors, 4));
    }
    void SetXZDefaultTransform(bool on) override { calls.push_back(on ? "XZ on" : "XZ off"); }
    std::vector<std::string> calls;
};

class FakeView : public IScriptView {
public:
    IVoxelManagerLink* GetVoxelManager() override { return &voxels; }
    IEffectManager* GetParticleEffectManager() override { return nullptr; }
    FakeVoxelManager voxels;
};

// Keeps the scene mode it was given and flips the sign of the scale on each inversion, so one
// inversion too many or too few shows as the wrong sign.
class FakeVRView final : public IScriptVRView {
public:
    IVoxelManagerLink* GetVoxelManager() override { return &voxels; }
    IEffectManager* GetParticleEffectManager() override { return nullptr; }
    int32_t GetSceneMode() override { return sceneMode; }
    void SetSceneMode(int32_t mode) override { sceneMode = mode; }
    void InvertSceneScaleZ() override { scaleZ = -scaleZ; }
    FakeVoxelManager voxels;
    int32_t sceneMode = 0;
    float scaleZ = 1.0f;
};

class ScriptServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        // Set before a test calls start(), because the application derives its document path from
        // it; MachineServices checks the result.
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
        SetLogFilePath((scratch_ / "ZARN.log").string());
    }
    void TearDown() override
    {
        // The log path and the environment belong to the whole process and would otherwise carry
        // over into the next test.
        SetLogFilePath("ZARN.log");
        unsetenv("XDG_DOCUMENTS_DIR");
    }
    // Starts the application without its console, and with the menu on request. What the start-up
    // prints is captured and thrown away to keep it out of the test report; the caller owns the
    // application.
    std::unique_ptr<MainApplication> start(bool withMenu = false)
    {
        testing::internal::CaptureStdout();
        auto app = withMenu ? zarn::test::StartApplicationWithMenu({"-con", "no"})
                            : zarn::test::StartApplication({"-con", "no"});
        testing::internal::GetCapturedStdout();
        return app;
    }
    // Reads the whole file anew on each call, so a polling loop sees lines as they are added. A
    // file that does not exist yet gives an empty string.
    std::string log()
    {
        std::stringstream all;
        all << std::ifstream(scratch_ / "ZARN.log").rdbuf();
        return all.str();
    }
    // Clocks the keyboard by itself, without the machine's clock. The cycle number starts at 0
    // again in each call; the tests count on the number of calls adding up, such as FirstDelay - 1
    // and then 1.
    static void clockKeyboard(Keyboard& keyboard, uint64_t cycles)
    {
        for (uint64_t c = 0; c < cycles; ++c)
            keyboard.clock(c);
    }
    std::filesystem::path scratch_;
};

}  // namespace

TEST_F(ScriptServicesTest, PinMappingsSwapContactsForEveryPresserUntilReset)
{
    auto app = start();
    JoystickPort& port = app->GetComputer()->getJoystickPort(1);
    // Two contacts are closed before the mapping changes, so that the release of held contacts can
    // be seen.
    port.setJoystick(JoystickPort::Up | JoystickPort::Fire);
    // The contacts are given in the order up, down, left, right, fire; here the first two are
    // swapped, so pressing Up closes Down.
    app->SetJoystickPins(1, JoystickPort::Down, JoystickPort::Up, JoystickPort::Left, JoystickPort::Right,
                         JoystickPort::Fire);
    EXPECT_EQ(port.getContacts(), 0u) << "switching the mapping on lets go of every contact";

    // The keyboard joysticks and the game controllers press through the port; scripts through the service.
    const struct {
        const char* presser;
        uint32_t bits;
        uint32_t closed;
    } cases[] = {{"port", JoystickPort::Up, JoystickPort::Down},
                 {"port", JoystickPort::Down | JoystickPort::Fire, JoystickPort::Up | JoystickPort::Fire},
                 {"script", JoystickPort::Up, JoystickPort::Down},
                 {"script", JoystickPort::Left, JoystickPort::Left}};
    // Each case presses by one of the two ways, then releases through the service. The release
    // names the same unmapped bits as the press, so it has to go through the mapping as well to
    // open the right contact.
    for (const auto& c : cases) {
        if (std::string(c.presser) == "port")
            port.setJoystick(c.bits);
        else
            app->SetJoystickContacts(1, static_cast<int32_t>(c.bits), true);
        EXPECT_EQ(port.getContacts(), c.closed) << c.presser << " " << c.bits;
        app->SetJoystickContacts(1, static_cast<int32_t>(c.bits), false);
        EXPECT_EQ(port.getContacts(), 0u);
    }
    EXPECT_EQ(app->GetComputer()->getJoystickPort(2).getContacts(), 0u);

    // The reset also has to let go of what is held; only the next press shows the plain mapping,
    // with Up closing Up.
    port.setJoystick(JoystickPort::Up | JoystickPort::Right);
    app->ResetJoystickPins(1);
    EXPECT_EQ(port.getContacts(), 0u);
    port.setJoystick(JoystickPort::Up);
    EXPECT_EQ(port.getContacts(), static_cast<uint32_t>(JoystickPort::Up));

    // Ports other than 1 and 2 are refused with a log line that names the number and the service.
    app->SetJoystickPins(3, 1, 2, 4, 8, 16);
    app->ResetJoystickPins(0);
    app->SetJoystickContacts(5, 1, true);
    const std::string text = log();
    EXPECT_NE(text.find("Angelscript: Invalid port number[3] at SetJoystickPins(port), hast to be 1 or 2\n"),
              std::string::npos);
    EXPECT_NE(text.find("Angelscript: Invalid port number[0] at ResetJoystickPins(port), hast to be 1 or 2"),
              std::string::npos);
    EXPECT_NE(text.find("Angelscript: Invalid port number[5] at SetJoystickContacts(port), hast to be 1 or 2\n"),
              std::string::npos);
}

TEST_F(ScriptServicesTest, TextIsTypedOnceTheEarlierTextIsDone)
{
    auto app = start();
    Keyboard& keyboard = app->GetComputer()->getKeyboard();
    EXPECT_TRUE(app->IsSendASCIIDone());
    // Two letters make four queue entries, a press and a release each. They fall due at FirstDelay
    // and then one, two and three times NextDelay later.
    ASSERT_TRUE(app->SendASCII("AB"));
    EXPECT_FALSE(app->SendASCII("CD")) << "typing in progress";
    EXPECT_EQ(keyboard.getQueueLength(), 4) << "the second text queued nothing";
    EXPECT_FALSE(app->IsSendASCIIDone());

    uint32_t rows = 0, columns = 0;
    // Stops one cycle short of the first entry, so the single cycle clocked next has to be the one
    // that presses A.
    clockKeyboard(keyboard, Keyboard::FirstDelay - 1);
    keyboard.getPressedMask(rows, columns);
    EXPECT_EQ(rows, 0u) << "the first key goes down after 20,000 cycles";
    clockKeyboard(keyboard, 1);
    keyboard.getPressedMask(rows, columns);
    EXPECT_NE(rows, 0u);
    // These two steps release A and press B; the last NextDelay below releases B and empties the
    // queue.
    clockKeyboard(keyboard, 2 * Keyboard::NextDelay);
    EXPECT_FALSE(app->IsSendASCIIDone()) << "B is still to be released";
    clockKeyboard(keyboard, Keyboard::NextDelay);
    EXPECT_TRUE(app->IsSendASCIIDone());
    keyboard.getPressedMask(rows, columns);
    EXPECT_EQ(rows, 0u);
    EXPECT_TRUE(app->SendASCII(""));
    EXPECT_TRUE(app->IsSendASCIIDone()) << "nothing to type is done at once";
}

TEST_F(ScriptServicesTest, KeyStatesAppendToTheQueueWithinItsLimits)
{
    auto app = start();
    Keyboard& keyboard = app->GetComputer()->getKeyboard();
    // All 300 states press Return except the second, which releases it, so entries 0 and 1 show
    // the press bit set and clear.
    std::vector<CbmKeyState> states(300, CbmKeyState{static_cast<int32_t>(Keyboard::KeyReturn), true});
    states[1].pressed = false;
    app->SendCbmKeys(states.data(), 300);
    // A single call is cut to 250 entries, so the last 50 states are dropped.
    EXPECT_EQ(keyboard.getQueueLength(), 250);
    EXPECT_EQ(keyboard.getQueueEntry(0), Keyboard::KeyReturn | Keyboard::PressBit);
    EXPECT_EQ(keyboard.getQueueEntry(1), Keyboard::KeyReturn);
    // Ten more do not all have to fit: the queue stops at QueueSize, and what goes beyond it is
    // dropped.
    app->SendCbmKeys(states.data(), 10);
    EXPECT_EQ(keyboard.getQueueLength(), Keyboard::QueueSize) << "a queue being typed grows to its size";

    // The first entry takes FirstDelay and each further one NextDelay, so this is one NextDelay
    // more than a full queue needs.
    clockKeyboard(keyboard, Keyboard::FirstDelay + Keyboard::QueueSize * Keyboard::NextDelay);
    ASSERT_FALSE(keyboard.isTyping());
    // The finished entries no longer count: the length is 1 and not QueueSize + 1.
    app->SendCbmKeys(&states[1], 1);
    EXPECT_EQ(keyboard.getQueueLength(), 1) << "an idle queue starts afresh";
    EXPECT_TRUE(keyboard.isTyping());
}

TEST_F(ScriptServicesTest, JoystickDevicesAreKeptInTheSettings)
{
    auto app = start();
    app->SetJoystick(1, 1);
    app->SetJoystick(2, 2);
    // Port 3 is refused with a log line, and neither stored setting changes.
    app->SetJoystick(3, 1);
    app->SetJoystick(1, 4);  // a game controller that is not there changes nothing
    // Starts at -1, which no call above stores, so a setting that was never written fails the
    // checks.
    int32_t first = -1, second = -1;
    app->GetSettings()->GetInt("LastJoystick1", first);
    app->GetSettings()->GetInt("LastJoystick2", second);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    const std::string text = log();
    EXPECT_NE(text.find("Invalid port number[3] at SetJoystick(port), hast to be 1 or 2\n"), std::string::npos);
}

TEST_F(ScriptServicesTest, MachineServices)
{
    auto app = start();
    EXPECT_EQ(app->GetSpeed(), 1.0f);
    app->SetSpeed(2.0f);
    EXPECT_EQ(app->GetSpeed(), 2.0f);
    // Switches the computer only; the application's own IsNTSC keeps its answer, and SetPAL takes
    // the computer back.
    app->SetNTSC();
    EXPECT_TRUE(app->GetComputer()->isNTSC());
    EXPECT_FALSE(app->IsNTSC()) << "only the machine changes";
    app->SetPAL();
    EXPECT_FALSE(app->GetComputer()->isNTSC());
    // The path is the folder from XDG_DOCUMENTS_DIR, which SetUp pointed at the scratch folder,
    // with ZARN added.
    EXPECT_EQ(app->GetDocumentPath(), (scratch_ / "ZARN").string());
    EXPECT_EQ(app->GetViewMode(), 0) << "no desktop window";
}

TEST_F(ScriptServicesTest, TheVRSceneScaleFlipsOnlyWhenTheModeCrossesVoxels)
{
    auto app = start();
    // No VR view is set yet, so this only logs that VR is not active; the fake below still starts
    // in mode 0 with scale 1.
    app->SetVRMode(2);
    FakeView desktop;
    FakeVRView vr;
    app->SetScriptViews(&desktop, &vr);
    // Entering mode 2 flips the scale to -1, and setting 2 again leaves it. Going to 1 flips it
    // back, and 1 to 0 does not touch it. Modes 3 and -1 are refused, so mode 0 stays, and the
    // final 2 flips once more.
    const struct {
        int32_t mode;
        int32_t sceneMode;
        float scaleZ;
    } steps[] = {{2, 2, -1.0f}, {2, 2, -1.0f}, {1, 1, 1.0f}, {0, 0, 1.0f}, {3, 0, 1.0f}, {-1, 0, 1.0f}, {2, 2, -1.0f}};
    for (const auto& s : steps) {
        app->SetVRMode(s.mode);
        EXPECT_EQ(vr.sceneMode, s.sceneMode) << s.mode;
        EXPECT_EQ(vr.scaleZ, s.scaleZ) << s.mode;
    }
    // The mode also reaches the video chip, which ends with the last step's value.
    EXPECT_EQ(app->GetComputer()->getVIC()->getRenderMode(), 2);
    // The fakes are declared after the application and so are destroyed before it; taking them
    // back here keeps it from holding pointers to dead objects.
    app->SetScriptViews(nullptr, nullptr);
    const std::string text = log();
    EXPECT_NE(text.find("Angelscript: VR not active\n"), std::string::npos);
    EXPECT_NE(text.find("Angelscript: Invalid VR-scene mode[3]\n"), std::string::npos);
}

TEST_F(ScriptServicesTest, LightsAndCachesReachBothViewsAndMapsOnlyTheActiveOne)
{
    auto app = start();
    FakeView desktop;
    FakeVRView vr;
    // Only the first colour is given and the other fifteen are zero, which is enough as the fake
    // records just the first.
    const float colors[16 * 4] = {0.5f, 0.25f, 0.0f, 1.0f};
    // With the desktop view alone, the desktop is the active one and gets map 3; once the VR view
    // is there too, map 7 goes to VR only.
    app->SetScriptViews(&desktop, nullptr);
    app->SetColorMap(3, colors, 16);
    app->SetScriptViews(&desktop, &vr);
    app->SetColorMap(7, colors, 16);
    // Index 16 is out of range and reaches neither view, so no call for it appears in the lists
    // below.
    app->SetColorMap(16, colors, 16);
    app->SetXZDefaultTranform(true);
    app->ClearDepthMaps();
    // The direction is scaled to length 1 and gets a fourth value of 0: the length of 0,3,4 is 5,
    // which gives 0,0.6,0.8,0.
    app->SetLightDir(0.0f, 3.0f, 4.0f);
    // A direction of length 0 cannot be scaled and is passed on as zeros instead of a division by
    // zero.
    app->SetLightDir(0.0f, 0.0f, 0.0f);
    // Light colours get a fourth value of 1, where directions get 0.
    app->SetAmbientLight(0.1f, 0.2f, 0.3f);
    app->SetScriptViews(nullptr, nullptr);
    // Called with no view set: it must do nothing, and ClearModels must be absent from both lists.
    app->ClearModels();

    const std::vector<std::string> both = {"ClearDepthMaps", "SetLightDir 0,0.6,0.8,0", "SetLightDir 0,0,0,0",
                                           "SetAmbientLight 0.1,0.2,0.3,1"};
    // Each list starts with what only that view received, followed by the four calls both share.
    std::vector<std::string> desktopCalls = {"SetColorMap 3 16 0.5,0.25,0,1"};
    desktopCalls.insert(desktopCalls.end(), both.begin(), both.end());
    std::vector<std::string> vrCalls = {"SetColorMap 7 16 0.5,0.25,0,1", "XZ on"};
    vrCalls.insert(vrCalls.end(), both.begin(), both.end());
    EXPECT_EQ(desktop.voxels.calls, desktopCalls);
    EXPECT_EQ(vr.voxels.calls, vrCalls);
}

TEST_F(ScriptServicesTest, ThreadAScriptLoadingAScriptFromItsCallbackSwitchesAfterIt)
{
    auto app = start(true);  // with a menu, whose thread must not be needed
    // The script asks for b.as from inside its own handler and then writes one more line. The load
    // has to return 0 at once and leave the switch until the handler is done, as waiting for it
    // there would block the script on itself.
    std::ofstream(scratch_ / "a.as") << R"(
void OnUser(int button) { APP.WriteLine("a asks " + APP.Load(APP.GetScriptPath() + "b.as", 8)); APP.WriteLine("a returns"); }
)";
    std::ofstream(scratch_ / "b.as") << "void OnLoad(bool again) { APP.WriteLine(\"b loaded\"); }\n";
    app->InitScripts();
    ASSERT_EQ(app->LoadScript((scratch_ / "a.as").string()), 0);
    // Posts the event that runs OnUser in a.as.
    app->GetScriptController()->PostEvent(EventUser, 1, 1, nullptr, false, false);

    zarn::test::ProgressWatch watch(300s);
    while (log().find("b loaded") == std::string::npos && !watch.Expired())
        std::this_thread::sleep_for(10ms);
    const std::string text = log();
    EXPECT_NE(text.find("Script: a asks 0\n"), std::string::npos) << text;
    // The order of the two lines proves that the switch came after the handler. If a.as never got
    // to its last line, find gives npos, which is not less than any position, and the check fails.
    EXPECT_LT(text.find("Script: a returns\n"), text.find("Script: b loaded\n")) << text;
    app->UnloadScripts();  // also waits for the loader
    EXPECT_EQ(app->GetScriptController()->GetLastScriptPath(), (scratch_ / "b.as").string());
}

// The -l program is handed to the loader by the autorun at its cycle, while the main
// thread goes on with the start-up; the script host is set up only near its end. Each
// side is held back in turn: the script compiles against the host's objects either way.
TEST_F(ScriptServicesTest, ThreadAScriptNamedOnTheCommandLineRunsOnceTheHostIsSetUpWhicheverSideIsSlow)
{
    const std::string fx = (scratch_ / "fx.as").string();
    // The script names the VR object, so it compiles only once the host has registered its
    // objects.
    std::ofstream(fx) << "void OnLoad(bool again) { APP.WriteLine(\"fx sees VR mode \" + int(VR.Mode)); }\n";
    for (const bool hostLate : {true, false}) {
        SCOPED_TRACE(hostLate ? "the host set up after the autorun's load" : "the autorun's load after the host");
        // Each round has its own log, so that the first round's line cannot end the second round's
        // wait.
        const std::filesystem::path logPath = scratch_ / (hostLate ? "host-late.log" : "autorun-late.log");
        SetLogFilePath(logPath.string());
        const auto text = [&] {
            std::stringstream all;
            all << std::ifstream(logPath).rdbuf();
            return all.str();
        };
        // The capture is done here because start() cannot pass the -l option. Only one capture of
        // standard output can be open at a time, so it is closed before the round ends.
        testing::internal::CaptureStdout();
        auto app = zarn::test::StartApplication({"-con", "no", "-warp", "-l", fx.c_str()});
        ASSERT_TRUE(app->InitDrives());
        app->SetupPALNTSC();
        ASSERT_TRUE(app->StartClock());
        SystemClock& clock = *app->GetClock();
        if (hostLate) {
            // The autorun resumes the clock parked at its cycle once the loader returned.
            ASSERT_TRUE(zarn::test::WaitUntil([&] { return clock.GetCycle() > MainApplication::AutoRunCycle; }));
        } else {
            // The clock is held short of the autorun's cycle until the host is ready.
            ASSERT_TRUE(clock.Pause());
            // If the clock had already passed the autorun's cycle, the load would be under way and
            // the round would not test a late autorun.
            ASSERT_LT(clock.GetCycle(), MainApplication::AutoRunCycle);
        }
        // With the host late, the autorun has already handed its load over by now, and that load
        // has to wait for this call before it compiles.
        app->InitScripts();
        app->LoadDefaultScript();
        // Only from here can the clock reach the autorun's cycle, with the host complete.
        if (!hostLate)
            clock.Resume();
        // Ends on a compile error too, so a failure shows its log at once instead of after the
        // full wait.
        ASSERT_TRUE(zarn::test::WaitUntil([&] {
            const std::string t = text();
            return t.find("fx sees VR") != std::string::npos || t.find("Please correct") != std::string::npos;
        })) << text();
        testing::internal::GetCapturedStdout();
        // The mode reads as -1 because no VR view is set.
        EXPECT_NE(text().find("Script: fx sees VR mode -1\n"), std::string::npos) << text();
        EXPECT_EQ(text().find("No matching symbol"), std::string::npos) << text();
        // The clock stops first so that no further cycle can start the autorun; then the emulation
        // and the autorun are finished, and the scripts are unloaded last.
        clock.Stop();
        app->WaitForEmulation();
        app->StopAutoRun();
        app->UnloadScripts();
        EXPECT_EQ(app->GetScriptController()->GetLastScriptPath(), fx);
    }
}

TEST_F(ScriptServicesTest, ARawSineOnAnEmitterIsHeardAtItsFrequency)
{
    // Sends the sound to a wave file, and is called before the application starts and opens its
    // audio.
    const std::filesystem::path wav = zarn::test::UseWaveOutput();
    auto app = start();
    ASSERT_TRUE(app->StartAudio());
    constexpr double Hz = 1000.0;
    // One second of 16-bit samples at 44,100 per second; a 1000 Hz period is 44.1 samples long,
    // and the peak of 12000 stays well within the range of int16_t.
    std::vector<int16_t> sine(44100);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<int16_t>(12000.0 * std::sin(2.0 * std::numbers::pi * Hz * static_cast<double>(i) / 44100.0));
    {
        // The inner block closes the stream, so all bytes are in the file before it is loaded:
        // 88,200 of samples and one more.
        std::ofstream raw(scratch_ / "sine.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(sine.data()), static_cast<std::streamsize>(sine.size() * 2));
        raw.put('\x7F');  // an odd last byte is no sample
    }
    // A folder with the name of a sound file: the ending alone must not be enough to load it.
    std::filesystem::create_directories(scratch_ / "folder.raw");

    EXPECT_FALSE(app->LoadAudio(3, 0, (scratch_ / "folder.raw").string())) << "not a regular file";
    EXPECT_FALSE(app->LoadAudio(3, 0, (scratch_ / "missing.raw").string()));
    EXPECT_FALSE(app->LoadAudio(2, 0, (scratch_ / "sine.raw").string())) << "not a script emitter";
    EXPECT_FALSE(app->PlayAudio(4, 5, true)) << "the emitter has 2 buffers";

    // The script loads the sound and plays it on Aux1, the emitter that StopAudioEmitter(3) stops
    // further down. Both answers go into one log line, "true true".
    std::ofstream(scratch_ / "sound.as") << "void OnLoad(bool again) { APP.WriteLine('' + APP.LoadAudio(Aux1, 0, '" +
                                                (scratch_ / "sine.raw").string() +
                                                "') + ' ' + APP.PlayAudio(Aux1, 0, true)); }\n";
    app->InitScripts();
    ASSERT_EQ(app->LoadScript((scratch_ / "sound.as").string()), 0);
    zarn::test::ProgressWatch watch(300s);
    while (log().find("Script: ") == std::string::npos && !watch.Expired())
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(log().find("Script: true true\n"), std::string::npos) << log();
    // The sine is waited for in what the device wrote, and after the stop the silence:
    // a fifth of a second of it (the machine is not clocked). Each wait gives up once
    // ten seconds of sound went by without it.
    const auto written = [&] { return zarn::test::WrittenSoFar(wav).mono; };
    size_t heard = 0;
    bool sineHeard = false;
    zarn::test::WaitUntil([&] {
        const std::vector<float> sound = written();
        // Finds the first sample above the threshold; it counts as heard only when 8192 samples
        // follow, about 0.19 s, as the frequency is measured over that many.
        heard = zarn::test::FirstLoud(sound, 0, 0.01f);
        sineHeard = heard + 8192 <= sound.size();
        // The wait also succeeds when it gives up, so sineHeard and not the wait's result says
        // whether the sine came.
        return sineHeard || sound.size() > 10 * 44100;
    });
    app->StopAudioEmitter(3);
    // What was written up to here may still hold the sine, so the search for silence begins at
    // this length.
    const size_t stopped = written().size();
    size_t silence = 0;
    bool silent = false;
    zarn::test::WaitUntil([&] {
        const std::vector<float> sound = written();
        // Looks for a gap of 44100 / 5 = 8820 samples without a loud one. With silence at 1000 and
        // a loud sample at 1500 the gap is only 500, so the search goes on from 1501. Sound
        // already on its way when the emitter stopped is passed over like this.
        for (silence = stopped; silence < sound.size();) {
            const size_t loud = zarn::test::FirstLoud(sound, silence, 0.001f);
            if (loud >= silence + 44100 / 5)
                break;
            silence = loud + 1;
        }
        // The loop can also end by running out of samples; then there is no full gap yet and the
        // next poll searches again from the stop.
        silent = silence + 44100 / 5 <= sound.size();
        return silent || sound.size() > stopped + 10 * 44100;
    });
    app->UnloadScripts();
    // The audio is stopped before the file is read for the last time, so nothing is added while it
    // is measured.
    app->StopAudio();

    zarn::test::Wave wave;
    ASSERT_TRUE(zarn::test::ReadWave(wav, wave));
    // The position in heard is good for measuring only if the wait found the sine, so this comes
    // before the frequency check.
    ASSERT_TRUE(sineHeard) << "the sine was not heard";
    // The file only grew since the wait, so the position found then still marks the same sample.
    // The search between 100 and 5000 Hz may miss 1000 Hz by 10.
    EXPECT_NEAR(zarn::test::DominantFrequency(wave.mono, heard, 8192, wave.rate, 100.0, 5000.0), Hz, 10.0);
    ASSERT_TRUE(silent) << "the emitter did not stop";
    // Takes everything from the start of the gap to the end of the file, so an emitter that
    // started again after the gap would be caught. The check on silent above keeps the start
    // within the samples.
    const std::vector<float> tail(wave.mono.begin() + static_cast<long>(silence), wave.mono.end());
    EXPECT_LT(zarn::test::Peak(tail), 0.001f) << "the emitter stays stopped";
}
