// The headset window over OpenXR: the system's loader opens our test runtime through
// XR_RUNTIME_JSON; the window's frames reach it for both eyes and its controller
// actions reach the window. And the one line logged when no runtime is there or the
// named one fails.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "HandsTestSupport.h"
#include "HeadsetTestWindow.h"
#include "TestSupport.h"
#include "core/Log.h"
#include "xr/TestXrStats.h"

namespace {

using namespace zarn::test;

TestXrStatsView RuntimeStats()
{
    TestXrStatsView view{};
    // The loader opened the runtime; this only finds it.
    void* module = dlopen(ZARN_TEST_XR_RUNTIME, RTLD_NOW | RTLD_NOLOAD);
    if (!module)
        return view;
    if (auto* stats = reinterpret_cast<decltype(&TestXrStats)>(dlsym(module, "TestXrStats")))
        stats(&view);
    dlclose(module);
    return view;
}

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

}  // namespace

TEST(VROpenXRThreadTest, FramesOfBothEyesReachTheRuntimeAndItsActionsTheWindow)
{
    ZARN_REQUIRE_DISPLAY();
    ScopedEnvironment environment;
    environment.Set("XR_RUNTIME_JSON", ZARN_TEST_XR_MANIFEST);
    environment.Unset("ZARN_VR_RUNTIME");
    DebugLines debug;
    HeadsetTestWindow headset(true);
    const auto log = headset.folder.parent_path() / "VROpenXRThreadTest.Frames.log";
    SetLogFilePath(log.string());
    headset.window->SetRuntimeSetting("openxr");
    ASSERT_EQ(headset.Open(), SceneOk) << ReadLog(log);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    TestXrStatsView stats{};
    while (std::chrono::steady_clock::now() < deadline) {
        stats = RuntimeStats();
        if (stats.stereoFrames >= 6 && stats.syncs >= 5)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    headset.Close();
    EXPECT_GE(stats.stereoFrames, 6) << "frames ended with a layer of both eyes";
    EXPECT_GE(stats.released[0], stats.stereoFrames);
    EXPECT_GE(stats.released[1], stats.stereoFrames);
    EXPECT_TRUE(stats.poseSuggested) << "the hands' poses are bound on the simple controller";
    // The window clears its eyes to its dark grey space colour; the headset's images hold
    // the same picture.
    for (int eye = 0; eye < 2; ++eye) {
        const uint32_t c = stats.centre[eye];
        EXPECT_EQ(c >> 24, 255u) << eye;
        EXPECT_NEAR(static_cast<int>(c & 0xFF), 26, 2) << eye;
    }
    const auto lines = DebugLines::Lines();
    EXPECT_TRUE(Seen(lines, "Action: Menu open [YES]"));
    EXPECT_TRUE(Seen(lines, "Action(Right): Joystick Fire [YES]"));
    SetLogFilePath("ZARN.log");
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
         "Unable to init openVR runtime: OpenXR runtime <folder>/broken.json failed: xrCreateInstance -> XR_ERROR_"},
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
