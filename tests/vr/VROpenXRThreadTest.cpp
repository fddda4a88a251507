// The headset window over OpenXR: the system's loader opens our test runtime through
// XR_RUNTIME_JSON. The window's frames reach it for both eyes, showing the mirror's
// picture in whichever swapchain format it offers; its controller actions reach the
// window, bound on every controller it knows; the session follows the runtime's state
// machine through loss, instance loss, the runtime's end and shut-down; the room
// stands on the floor in whichever space the runtime has. And the one line logged when
// no runtime is there or the named one fails.
//
// Waits count the window's frames (each a pass of its render loop, at least 11 ms
// while the headset shows nothing), never the clock.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include "HandsTestSupport.h"
#include "HeadsetTestWindow.h"
#include "TestSupport.h"
#include "core/Log.h"
#include "vr/DXSceneGraph.h"
#include "xr/TestXrModule.h"

namespace {

using namespace zarn::test;

// Environment variables set for one test, restored after it.
class ScopedEnvironment {
public:
    void Set(const char* name, const std::string& value)
    {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        ::setenv(name, value.c_str(), 1);
    }
    void Unset(const char* name)
    {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1) : ::unsetenv(it->first.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string ReadLog(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Seen(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// True when the lines appear in this order (others between them).
bool InOrder(const std::string& text, const std::vector<const char*>& lines)
{
    size_t at = 0;
    for (const char* line : lines) {
        at = text.find(std::string(line) + "\n", at);
        if (at == std::string::npos)
            return false;
        ++at;
    }
    return true;
}

// A headset window on the test runtime, logging to its own file.
class OpenXRWindow {
public:
    explicit OpenXRWindow(const std::string& logName) : headset(true)
    {
        environment.Set("XR_RUNTIME_JSON", ZARN_TEST_XR_MANIFEST);
        environment.Unset("ZARN_VR_RUNTIME");
        log = headset.folder.parent_path() / (logName + ".log");
        std::filesystem::remove(log);
        SetLogFilePath(log.string());
        headset.window->SetRuntimeSetting("openxr");
    }
    ~OpenXRWindow()
    {
        headset.Close();
        SetLogFilePath("ZARN.log");
    }
    HRESULT Open() { return headset.Open(); }
    // Lets the window's frames pass until `done` holds, at most `frames` of them; true
    // when it held. `done` only reads.
    template <class Done>
    bool Within(int32_t frames, Done done)
    {
        for (int32_t i = 0; i < frames; ++i) {
            if (done())
                return true;
            if (!headset.Run([] {}))
                break;  // the loop has ended
        }
        return done();
    }
    std::string Log() const { return ReadLog(log); }

    ScopedEnvironment environment;
    HeadsetTestWindow headset;
    std::filesystem::path log;
};

// Enough frames for a session that runs to end several of its own, or for a retry
// half a second away (the frames without a session take 11 ms or more).
constexpr int32_t FrameBudget = 400;

}  // namespace

TEST(VROpenXRThreadTest, FramesOfBothEyesReachTheRuntimeAndItsActionsTheWindow)
{
    ZARN_REQUIRE_DISPLAY();
    TestRuntime runtime;
    ASSERT_TRUE(runtime.Loaded()) << dlerror();
    DebugLines debug;
    OpenXRWindow xr("VROpenXRThreadTest.Frames");
    ASSERT_EQ(xr.Open(), SceneOk) << xr.Log();

    const bool framed = xr.Within(FrameBudget, [&] {
        const TestXrStatsView s = runtime.Stats();
        return s.stereoFrames >= 6 && s.syncs >= 5;
    });
    const TestXrStatsView stats = runtime.Stats();
    xr.headset.Close();
    EXPECT_TRUE(framed) << "ended frames " << stats.endedFrames << ", stereo " << stats.stereoFrames << "\n"
                        << runtime.Calls();
    EXPECT_GE(stats.released[0], stats.stereoFrames);
    EXPECT_GE(stats.released[1], stats.stereoFrames);
    // The window clears its eyes to its dark grey space colour; the headset shows the
    // same picture.
    for (int eye = 0; eye < 2; ++eye) {
        const uint32_t c = stats.centre[eye];
        EXPECT_EQ(c >> 24, 255u) << eye;
        EXPECT_NEAR(static_cast<int>(c & 0xFF), 26, 2) << eye;
    }
    const auto lines = DebugLines::Lines();
    EXPECT_TRUE(Seen(lines, "Action: Menu open [YES]"));
    EXPECT_TRUE(Seen(lines, "Action(Right): Joystick Fire [YES]"));
}

TEST(VROpenXRThreadTest, TheHeadsetShowsTheMirrorsPictureRightWayUpInAnyFormat)
{
    ZARN_REQUIRE_DISPLAY();
    struct Case {
        const char* name;
        std::vector<int64_t> offered;
        int64_t chosen;
        int tolerance;  // a linear 8-bit image holds the dark shades coarsely
    };
    const Case cases[] = {
        {"linear first, then sRGB", {GL_RGBA8, GL_SRGB8_ALPHA8}, GL_SRGB8_ALPHA8, 0},
        {"sRGB first", {GL_SRGB8_ALPHA8, GL_RGBA8}, GL_SRGB8_ALPHA8, 0},
        {"linear only", {GL_RGBA8}, GL_RGBA8, 8},
        {"neither", {GL_RGBA16F, GL_RGB10_A2}, GL_RGBA16F, 8},
    };
    for (const Case& c : cases) {
        TestXrSetup setup = TestXrCommonSetup();
        setup.formatCount = static_cast<int32_t>(c.offered.size());
        std::copy(c.offered.begin(), c.offered.end(), setup.formats);
        TestRuntime runtime(setup);
        ASSERT_TRUE(runtime.Loaded());
        // The room (a ceiling above, a floor below); the window goes before it.
        DXSceneGraph room("Scene.xml", std::string(ZARN_TESTS_DIR) + "/../vr/");
        OpenXRWindow xr("VROpenXRThreadTest.Picture");
        ASSERT_EQ(xr.Open(), SceneOk) << c.name << "\n" << xr.Log();
        ASSERT_EQ(xr.headset.window->LoadScene(&room), SceneOk) << c.name;
        const int32_t before = runtime.Stats().stereoFrames;
        ASSERT_TRUE(xr.Within(FrameBudget, [&] { return runtime.Stats().stereoFrames >= before + 3; }))
            << c.name << "\n" << runtime.Calls();
        EXPECT_EQ(runtime.Stats().format, c.chosen) << c.name;

        // Compared between two frames: the mirror and the headset hold the same one.
        std::vector<uint8_t> mirror, shown[2];
        int32_t mirrorWidth = 0, mirrorHeight = 0, width[2] = {}, height[2] = {};
        bool read = false;
        ASSERT_TRUE(xr.headset.Run([&] {
            read = xr.headset.window->ReadMirror(mirror, mirrorWidth, mirrorHeight) &&
                   runtime.Image(0, shown[0], width[0], height[0]) && runtime.Image(1, shown[1], width[1], height[1]);
        }));
        ASSERT_TRUE(read) << c.name;
        const int32_t w = mirrorWidth / 2, h = mirrorHeight;
        auto mirrorAt = [&](int eye, int32_t x, int32_t y, int channel) {
            return static_cast<int>(mirror[(static_cast<size_t>(y) * mirrorWidth + eye * w + x) * 4 + channel]);
        };
        // A picture with a top and a bottom, so that one upside down shows.
        int top = 0, bottom = 0;
        for (int32_t x = 0; x < w; ++x)
            for (int channel = 0; channel < 3; ++channel) {
                top += mirrorAt(0, x, h / 8, channel);
                bottom += mirrorAt(0, x, h - 1 - h / 8, channel);
            }
        ASSERT_GT(std::abs(top - bottom), 20 * w) << c.name << ": the room's top and bottom look alike";
        for (int eye = 0; eye < 2; ++eye) {
            ASSERT_EQ(width[eye], w) << c.name;
            ASSERT_EQ(height[eye], h) << c.name;
            int worst = 0, worstX = 0, worstY = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    for (int channel = 0; channel < 3; ++channel) {
                        const int difference = std::abs(
                            mirrorAt(eye, x, y, channel) -
                            static_cast<int>(shown[eye][(static_cast<size_t>(y) * w + x) * 4 + channel]));
                        if (difference > worst) {
                            worst = difference;
                            worstX = x;
                            worstY = y;
                        }
                    }
            EXPECT_LE(worst, c.tolerance) << c.name << ", eye " << eye << " at " << worstX << ", " << worstY;
        }
    }
}

TEST(VROpenXRThreadTest, TheSessionFollowsTheRuntimeThroughLossAndEnd)
{
    ZARN_REQUIRE_DISPLAY();
    struct Case {
        const char* name;
        int32_t failedSessions;
        std::optional<TestXrEvent> event;  // sent once the first session shows pictures
        int32_t instances, sessions;       // then made in all
        bool showsAgain;                   // a new session shows pictures
        std::vector<const char*> calls;    // in this order, after the event
        const char* logged;                // once
    };
    const Case cases[] = {
        {"session lost", 0, TestXrLoseSession, 1, 2, true,
         {"xrDestroySession XR_SUCCESS", "xrCreateSession XR_SUCCESS", "xrBeginSession XR_SUCCESS"},
         "OpenXR: the session was lost"},
        // The event alone, no call failing after it: the session goes at once all the same.
        {"session loss announced", 0, TestXrAnnounceSessionLoss, 1, 2, true,
         {"xrDestroySession XR_SUCCESS", "xrCreateSession XR_SUCCESS", "xrBeginSession XR_SUCCESS"},
         "OpenXR: the session was lost (XR_SESSION_STATE_LOSS_PENDING)"},
        {"instance lost", 0, TestXrLoseInstance, 2, 2, true,
         {"xrDestroyInstance XR_SUCCESS", "xrCreateInstance XR_SUCCESS", "xrCreateSession XR_SUCCESS"},
         "OpenXR: the instance was lost"},
        {"the first sessions fail", 2, std::nullopt, 1, 1, true,
         {"xrCreateSession XR_ERROR_RUNTIME_FAILURE", "xrCreateSession XR_ERROR_RUNTIME_FAILURE",
          "xrCreateSession XR_SUCCESS"},
         "OpenXR: xrCreateSession -> XR_ERROR_RUNTIME_FAILURE; asked again every 0.5 s"},
        {"the runtime ends the session", 0, TestXrExitSession, 1, 1, false,
         {"xrEndSession XR_SUCCESS", "xrDestroySession XR_SUCCESS"},
         "OpenXR: the runtime ends the session: it is destroyed, and no new one is made"},
    };
    for (const Case& c : cases) {
        TestXrSetup setup = TestXrCommonSetup();
        setup.failedSessions = c.failedSessions;
        TestRuntime runtime(setup);
        ASSERT_TRUE(runtime.Loaded());
        OpenXRWindow xr("VROpenXRThreadTest.Lifecycle");
        ASSERT_EQ(xr.Open(), SceneOk) << c.name << "\n" << xr.Log();
        const auto shows = [&] {
            const TestXrStatsView s = runtime.Stats();
            return s.sessions >= 1 && s.stereoFramesOfSession >= 3;
        };
        ASSERT_TRUE(xr.Within(FrameBudget, shows)) << c.name << "\n" << runtime.Calls() << xr.Log();
        const size_t sent = runtime.Calls().size();
        if (c.event)
            runtime.Send(*c.event);
        if (c.showsAgain) {
            EXPECT_TRUE(xr.Within(FrameBudget, [&] {
                const TestXrStatsView s = runtime.Stats();
                return s.instances == c.instances && s.sessions == c.sessions && s.stereoFramesOfSession >= 3;
            })) << c.name << "\n"
                << runtime.Calls() << xr.Log();
        } else {
            EXPECT_TRUE(xr.Within(FrameBudget, [&] { return runtime.Stats().sessionsDestroyed == 1; }))
                << c.name << "\n" << runtime.Calls() << xr.Log();
            // Past the half second a retry would wait: no new session.
            xr.Within(100, [] { return false; });
            EXPECT_EQ(runtime.Stats().sessions, c.sessions) << c.name;
        }
        const std::string calls = runtime.Calls();
        EXPECT_TRUE(InOrder(calls.substr(c.event ? sent : 0), c.calls)) << c.name << "\n"
                                                                                                  << calls;
        for (const char* never :
             {"NOT_STOPPING", "NOT_RUNNING", "CALL_ORDER_INVALID", "HANDLE_INVALID", "LIMIT_REACHED"})
            EXPECT_EQ(calls.find(never), std::string::npos) << c.name << ": " << never << "\n" << calls;
        xr.headset.Close();
        EXPECT_EQ(Count(xr.Log(), c.logged), 1u) << c.name << "\n" << xr.Log();
    }
}

TEST(VROpenXRThreadTest, AtShutDownTheRunningSessionIsAskedToExitBeforeItEnds)
{
    ZARN_REQUIRE_DISPLAY();
    TestRuntime runtime(TestXrCommonSetup());
    ASSERT_TRUE(runtime.Loaded());
    OpenXRWindow xr("VROpenXRThreadTest.ShutDown");
    ASSERT_EQ(xr.Open(), SceneOk) << xr.Log();
    ASSERT_TRUE(xr.Within(FrameBudget, [&] { return runtime.Stats().stereoFrames >= 3; })) << runtime.Calls();
    const size_t before = runtime.Calls().size();
    xr.headset.Close();
    const std::string calls = runtime.Calls().substr(before);
    EXPECT_TRUE(InOrder(calls, {"xrRequestExitSession XR_SUCCESS", "xrEndSession XR_SUCCESS",
                                "xrDestroySession XR_SUCCESS", "xrDestroyInstance XR_SUCCESS"}))
        << calls;
    EXPECT_EQ(calls.find("XR_ERROR"), std::string::npos) << calls;
    // The log says who ended the session: the program asked, the runtime only followed.
    EXPECT_EQ(Count(xr.Log(), "OpenXR: the program ends the session: it is destroyed\n"), 1u) << xr.Log();
    EXPECT_EQ(Count(xr.Log(), "the runtime ends the session"), 0u) << xr.Log();
}

TEST(VROpenXRThreadTest, TheRoomStandsOnTheFloorOfWhicheverSpaceTheRuntimeHas)
{
    ZARN_REQUIRE_DISPLAY();
    struct Case {
        const char* name;
        bool stage, localFloor;
        int32_t space;
        float headHeight;  // the test runtime's head is 1.6 m above its floor
        float spaceFloor;  // the room space's origin above the runtime's floor
    };
    const Case cases[] = {
        {"a play area", true, true, TestXrSpaceStage, 1.6f, 0.0f},
        {"a floor without a play area", false, true, TestXrSpaceLocalFloor, 1.6f, 0.0f},
        {"neither: the standing height below the start", false, false, TestXrSpaceLocal,
         zarn::vr::VRStandingEyeHeight, 1.6f - zarn::vr::VRStandingEyeHeight},
    };
    for (const Case& c : cases) {
        TestXrSetup setup = TestXrCommonSetup();
        setup.stage = c.stage;
        setup.localFloor = c.localFloor;
        TestRuntime runtime(setup);
        ASSERT_TRUE(runtime.Loaded());
        OpenXRWindow xr("VROpenXRThreadTest.Room");
        ASSERT_EQ(xr.Open(), SceneOk) << c.name << "\n" << xr.Log();
        ASSERT_TRUE(xr.Within(FrameBudget, [&] { return runtime.Stats().stereoFrames >= 3; }))
            << c.name << "\n" << runtime.Calls();
        float head = -1.0f;
        ASSERT_TRUE(xr.headset.Run([&] { head = xr.headset.window->HeadPose().m[3][1]; }));
        const TestXrStatsView stats = runtime.Stats();
        EXPECT_EQ(stats.layerSpace, c.space) << c.name;
        EXPECT_NEAR(stats.layerSpaceFloor, c.spaceFloor, 0.001f) << c.name;
        EXPECT_NEAR(head, c.headHeight, 0.001f) << c.name;
    }
}

TEST(VROpenXRThreadTest, EveryActionIsBoundOnEveryControllerThatHasAnInputForIt)
{
    ZARN_REQUIRE_DISPLAY();
    const std::set<std::string> all = {"menu/open",     "menu/close",     "menu/up",     "menu/down",
                                       "menu/select",   "menu/back",      "menu/right",  "joystick/left",
                                       "joystick/right", "joystick/up",   "joystick/down", "joystick/fire"};
    const std::set<std::string> simple = {"menu/open", "menu/select", "joystick/fire"};
    // Without the dpad extension a stick's directions are no input.
    const std::set<std::string> buttons = {"menu/open", "menu/close", "menu/select", "menu/back", "joystick/fire"};
    const std::set<std::string> vive = {"menu/open", "menu/close", "menu/select", "joystick/fire"};
    struct Case {
        const char* profile;
        bool dpad;
        const std::set<std::string>* bound;  // on each hand, besides the hand's pose and vibration
    };
    const Case cases[] = {
        {"/interaction_profiles/khr/simple_controller", true, &simple},
        {"/interaction_profiles/oculus/touch_controller", true, &all},
        {"/interaction_profiles/valve/index_controller", true, &all},
        {"/interaction_profiles/htc/vive_controller", true, &all},
        {"/interaction_profiles/khr/simple_controller", false, &simple},
        {"/interaction_profiles/oculus/touch_controller", false, &buttons},
        {"/interaction_profiles/valve/index_controller", false, &buttons},
        {"/interaction_profiles/htc/vive_controller", false, &vive},
    };
    for (bool dpad : {true, false}) {
        TestXrSetup setup = TestXrCommonSetup();
        setup.dpad = dpad;
        TestRuntime runtime(setup);
        ASSERT_TRUE(runtime.Loaded());
        OpenXRWindow xr("VROpenXRThreadTest.Bindings");
        ASSERT_EQ(xr.Open(), SceneOk) << xr.Log();
        ASSERT_TRUE(xr.Within(FrameBudget, [&] { return runtime.Stats().syncs >= 1; })) << runtime.Calls();
        // "<profile> <hand> <set>/<action> <input>", as the runtime took them.
        std::map<std::string, std::set<std::string>> taken;  // "<profile> <hand>" -> actions
        std::istringstream lines(runtime.Bindings());
        for (std::string profile, hand, action, input; lines >> profile >> hand >> action >> input;)
            taken[profile + " " + hand].insert(action);
        for (const Case& c : cases) {
            if (c.dpad != dpad)
                continue;
            for (const char* hand : {"left", "right"}) {
                std::set<std::string> expected = *c.bound;
                for (const std::string& control : {"control/" + std::string(hand) + "-hand",
                                                   "control/" + std::string(hand) + "-hand-tip",
                                                   "control/haptic-" + std::string(hand)})
                    expected.insert(control);
                EXPECT_EQ(taken[std::string(c.profile) + " " + hand], expected)
                    << c.profile << " " << hand << (dpad ? " with" : " without") << " dpad\n"
                    << runtime.Bindings() << runtime.Calls();
            }
        }
    }
}

TEST(VROpenXRThreadTest, WithoutAWorkingRuntimeOneLineSaysWhy)
{
    ZARN_REQUIRE_DISPLAY();
    struct Case {
        const char* name;
        const char* manifest;  // XR_RUNTIME_JSON in the window's folder; null: not set
        const char* logged;    // with <folder> for the window's folder
    };
    const Case cases[] = {
        {"no runtime anywhere", nullptr,
         "No VR headset: no OpenXR runtime found (no XR_RUNTIME_JSON and no openxr/1/active_runtime.json in the "
         "configuration folders). The program runs on the desktop.\n"},
        {"named manifest missing", "absent.json",
         "No VR headset: no OpenXR runtime found (XR_RUNTIME_JSON names <folder>/absent.json, which is not there). "
         "The program runs on the desktop.\n"},
        {"runtime library missing", "broken.json",
         "Unable to init OpenXR runtime: OpenXR runtime <folder>/broken.json failed: xrCreateInstance -> XR_ERROR_"},
    };
    // Beside the scratch folder, which each window empties.
    const auto log = scratchDir().parent_path() / "VROpenXRThreadTest.Why.log";
    for (const Case& c : cases) {
        HeadsetTestWindow headset;
        const std::string folder = headset.folder.string();
        std::ofstream(headset.folder / "broken.json")
            << R"({"file_format_version": "1.0.0", "runtime": {"library_path": "./absent_runtime.so"}})";
        ScopedEnvironment environment;
        environment.Unset("ZARN_VR_RUNTIME");
        // No configuration folder of the user's or the machine's names a runtime.
        environment.Set("XDG_CONFIG_HOME", folder + "/home");
        environment.Set("XDG_CONFIG_DIRS", folder + "/etc");
        if (c.manifest)
            environment.Set("XR_RUNTIME_JSON", folder + "/" + c.manifest);
        else
            environment.Unset("XR_RUNTIME_JSON");
        std::filesystem::remove(log);
        SetLogFilePath(log.string());
        headset.window->SetRuntimeSetting("");
        EXPECT_EQ(headset.Open(), SceneFail) << c.name;
        headset.Close();
        SetLogFilePath("ZARN.log");
        std::string logged = c.logged;
        if (const size_t at = logged.find("<folder>"); at != std::string::npos)
            logged.replace(at, 8, folder);
        const std::string text = ReadLog(log);
        EXPECT_NE(text.find(logged), std::string::npos) << c.name << "\n" << text;
        EXPECT_EQ(text.find("libopenvr"), std::string::npos) << c.name;
    }
}
