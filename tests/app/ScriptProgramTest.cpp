// The program with a script: DefaultScript.as in the working folder is loaded at
// start-up and sees the frames, and a script stuck in a loop cannot hang the exit.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ProgramRunner.h"
#include "TestSupport.h"

namespace {

class ScriptProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        run_ = zarn::test::ScratchRun(scratch_);
        run_.arguments = {"-silent", "-con", "no", "-test", "-limitcycles", "200000"};
    }
    void WriteScript(const std::string& text) { std::ofstream(scratch_ / "DefaultScript.as") << text; }
    std::string Log()
    {
        std::stringstream all;
        all << std::ifstream(scratch_ / "ZARN.log").rdbuf();
        return all.str();
    }

    std::filesystem::path scratch_;
    zarn::test::ProgramRun run_;
};

}  // namespace

TEST_F(ScriptProgramTest, TheDefaultScriptIsLoadedAtStartAndUnloadedAtExit)
{
    WriteScript(R"(
int frames = 0;
void OnLoad(bool again) { C64.LogInfo("script loaded " + again); }
void OnFrameEnd() { frames++; if (frames == 3) C64.LogInfo("three frames"); }
void OnUnload() { C64.LogInfo("unloading"); }
)");
    const auto result = zarn::test::RunProgram(run_);
    EXPECT_NE(result.output.find("Closing Application"), std::string::npos) << result.output;
    EXPECT_NE(Log().find("Angelscript: Loaded Script[DefaultScript.as]\n"), std::string::npos) << Log();
    for (const char* line : {"script loaded false", "three frames", "unloading"})
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

TEST_F(ScriptProgramTest, AScriptWithErrorsIsReportedAndTheProgramRunsOn)
{
    WriteScript("void OnLoad(bool again) { int x = ; }\n");
    const auto result = zarn::test::RunProgram(run_);
    EXPECT_NE(result.output.find("Closing Application"), std::string::npos) << result.output;
    const std::string log = Log();
    EXPECT_NE(log.find("AngleScript: ERROR: [1,35] ["), std::string::npos) << log;
    EXPECT_NE(log.find("DefaultScript.as] Expected expression value\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Angelscript: Please correct the errors in the script and try again\n"), std::string::npos);
    EXPECT_EQ(log.find("Loaded Script["), std::string::npos);
}

TEST_F(ScriptProgramTest, AScriptInAnEndlessLoopDoesNotHangTheExit)
{
    WriteScript("void OnLoad(bool again) { while (true) {} }\n");
    const auto start = std::chrono::steady_clock::now();
    const auto result = zarn::test::RunProgram(run_);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(result.output.find("Closing Application"), std::string::npos) << result.output;
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_NE(Log().find("did not return within 10000 ms and was aborted"), std::string::npos);
}
