// The program with -vr as a user starts it: whatever becomes of the headset (no
// runtime, no display, the simulated headset), the run ends at its cycle limit with
// the exit code it has without -vr.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "ProgramRunner.h"
#include "TestSupport.h"
#include "XvfbServer.h"

namespace {

std::string ReadLog(const std::filesystem::path& folder)
{
    std::ifstream in(folder / "ZARN.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(VRProgramTest, HeadsetOrNoneTheRunEndsWithTheCodeOfARunWithoutIt)
{
    ZARN_REQUIRE_DISPLAY();
    struct Case {
        const char* name;
        bool display;
        const char* runtime;  // ZARN_VR_RUNTIME; null: -vr not given
        const char* logged;   // in ZARN.log; null: nothing asked
        const char* rig = nullptr;  // the simulated headset's rig file (ZARN_VR_RIG)
    };
    const Case cases[] = {
        {"display, no -vr", true, nullptr, nullptr},
        {"display, -vr, no runtime", true, "", "No VR headset: no OpenXR runtime found ("},
        {"display, -vr, simulated headset", true, "sim", nullptr},
        {"display, -vr, simulated headset with a rig", true, "sim", nullptr, "rate 60\nkey 0 0 0 1.6 0 0 0 0\n"},
        {"display, -vr, unreadable rig", true, "sim",
         "Unable to init simulated VR runtime: Rig file hands.rig line 2: cannot read \"key 0 zero\" (103)", "rate 60\nkey 0 zero\n"},
        {"no display, no -vr", false, nullptr, "Failed to open display"},
        {"no display, -vr, simulated headset", false, "sim", "Failed to open display"},
    };
    int withDisplay = -1, withoutDisplay = -1;
    for (const Case& c : cases) {
        const auto scratch = zarn::test::scratchDir();
        zarn::test::ProgramRun run = zarn::test::ScratchRun(scratch);
        run.arguments = {"-con", "no", "-warp", "-limitcycles", "2000000"};
        if (c.runtime) {
            run.arguments.push_back("-vr");
            run.environment.emplace_back("ZARN_VR_RUNTIME", c.runtime);
            // Whatever OpenXR runtime this machine has stays out of the run.
            run.environment.emplace_back("XR_RUNTIME_JSON", "");
            run.environment.emplace_back("XDG_CONFIG_HOME", (scratch / "config").string());
            run.environment.emplace_back("XDG_CONFIG_DIRS", (scratch / "etc").string());
        }
        if (c.rig) {
            std::ofstream(scratch / "hands.rig") << c.rig;
            run.environment.emplace_back("ZARN_VR_RIG", (scratch / "hands.rig").string());
        }
        if (!c.display) {
            // SDL would find some other way to a picture; its dummy driver has none.
            run.environment.emplace_back("DISPLAY", "");
            run.environment.emplace_back("SDL_VIDEODRIVER", "dummy");
        }
        run.timeoutSeconds = 300;
        const zarn::test::ProgramResult result = zarn::test::RunProgram(run);
        EXPECT_FALSE(result.timedOut) << c.name;
        int& reference = c.display ? withDisplay : withoutDisplay;
        if (!c.runtime)
            reference = result.exitCode;
        else
            EXPECT_EQ(result.exitCode, reference) << c.name << "\n" << result.output;
        if (c.logged) {
            EXPECT_NE(ReadLog(run.workFolder).find(c.logged), std::string::npos) << c.name << "\n"
                                                                                 << ReadLog(run.workFolder);
        }
    }
    EXPECT_EQ(withDisplay, 1);
}

// The script's VR object under -vr: the headset opens before the scripts are set up,
// and the default script still reaches it, also when the headset is slow to open
// (longer than the 10 s after which the start once gave it up).
TEST(VRProgramTest, TheDefaultScriptReachesTheSimulatedHeadset)
{
    ZARN_REQUIRE_DISPLAY();
    struct Case {
        const char* name;
        const char* rig;     // the simulated headset's rig file; null: none
        const char* logged;  // in ZARN.log; null: nothing asked
    };
    const Case cases[] = {
        {"the headset opens at once", nullptr, nullptr},
        {"the headset takes 11 s to start", "start 11\n",
         "VR: The VR window has not opened within 10 s; the start waits until it has\n"},
    };
    for (const Case& c : cases) {
        const auto scratch = zarn::test::scratchDir();
        zarn::test::ProgramRun run = zarn::test::ScratchRun(scratch);
        run.arguments = {"-con", "no", "-warp", "-limitcycles", "2000000", "-vr"};
        run.environment.emplace_back("ZARN_VR_RUNTIME", "sim");
        if (c.rig) {
            std::ofstream(scratch / "slow.rig") << c.rig;
            run.environment.emplace_back("ZARN_VR_RIG", (scratch / "slow.rig").string());
        }
        run.timeoutSeconds = 300;
        std::ofstream(scratch / "DefaultScript.as")
            << "void OnLoad(bool again) { APP.WriteLine('vr mode ' + int(VR.Mode)); VR.SetSpaceColor(0, 0, 1); }\n";
        const zarn::test::ProgramResult result = zarn::test::RunProgram(run);
        EXPECT_FALSE(result.timedOut) << c.name;
        const std::string log = ReadLog(run.workFolder);
        EXPECT_NE(log.find("Script: vr mode "), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.find("Script: vr mode -1"), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.find("VR not active"), std::string::npos) << c.name << "\n" << log;
        if (c.logged)
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << "\n" << log;
    }
}
