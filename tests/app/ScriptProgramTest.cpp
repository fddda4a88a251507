// The program with a script: DefaultScript.as in the working folder is loaded at
// start-up and sees the frames, and a script stuck in a loop cannot hang the exit.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ProgramRunner.h"
#include "TestSupport.h"
#include "XvfbServer.h"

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
    // Waits until the program's log holds the line (a start-up under a sanitizer on a
    // busy machine takes long: the limit is a safety net).
    bool WaitForLog(const std::string& line)
    {
        zarn::test::ProgressWatch watch(std::chrono::seconds(300));
        while (Log().find(line) == std::string::npos && !watch.Expired())
            usleep(50000);
        return Log().find(line) != std::string::npos;
    }
    // Runs the program until its log holds the line, then ends it as a user would
    // (SIGTERM). A script is loaded while the C64 already runs and sees fewer frame
    // ends on a busy machine (a lagging script's frame ends merge): a cycle limit
    // would end the run before a slow script got there.
    zarn::test::ProgramResult RunUntilLog(const std::string& line)
    {
        const int child = zarn::test::StartProgram(run_);
        if (child <= 0) {
            ADD_FAILURE() << "the program did not start";
            return {};
        }
        EXPECT_TRUE(WaitForLog(line)) << line << "\n" << Log();
        kill(child, SIGTERM);
        return zarn::test::WaitProgram(run_, child);
    }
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
void OnFrameEnd() { frames++; if (frames == 3) { C64.LogInfo("three frames"); APP.WriteLine("frames seen"); } }
void OnUnload() { C64.LogInfo("unloading"); }
)");
    run_.arguments = {"-silent", "-con", "no", "-test"};
    const auto result = RunUntilLog("Script: frames seen");
    EXPECT_NE(result.output.find("Closing Application"), std::string::npos) << result.output;
    EXPECT_NE(Log().find("Angelscript: Loaded Script[DefaultScript.as]\n"), std::string::npos) << Log();
    for (const char* line : {"script loaded false", "three frames", "unloading"})
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

// A script's log line with control characters (a screen clear, a clipboard write,
// a bell, a carriage return, a newline, a backspace) reaches standard output, the
// console's trace page and the system's log file as one line, each control shown as
// "\xNN"; no control byte reaches the output.
TEST_F(ScriptProgramTest, ControlCharactersOfAScriptsLogLineAreShownAndTheLineStaysOne)
{
    WriteScript(R"(
int frames = 0;
void OnFrameEnd() { frames++; if (frames == 3) { C64.LogInfo("A\x1b[2J\x1b]52;c;SGVsbG8=\x07\rX\nY\x08Z"); APP.WriteLine("frames seen"); } }
)");
    const std::string shown = "A\\x1B[2J\\x1B]52;c;SGVsbG8=\\x07\\x0DX\\x0AY\\x08Z";
    std::ofstream(scratch_ / "no-input.txt").close();
    run_.input = scratch_ / "no-input.txt";
    const struct {
        const char* console;
        std::string line;  // the line on standard output
    } cases[] = {
        // The systems' own copy, as with the console off.
        {"no", R"(C64: I Global \d{7,} \$[0-9A-F]{4} \d{3} \d{3}: )"},
        // The console's trace page in line mode.
        {"yes", R"( *\d+ Info    C64      Global      \$[0-9A-F]{4} )"},
    };
    const std::regex escaped(R"([\\\[\]\$\.\^\*\+\?\(\)\{\}\|])");
    const std::string pattern = std::regex_replace(shown, escaped, R"(\$&)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.console);
        std::filesystem::remove(scratch_ / "ZARN.log");
        run_.arguments = {"-silent", "-con", c.console, "-test"};
        const auto result = RunUntilLog("Script: frames seen");
        std::smatch found;
        EXPECT_TRUE(std::regex_search(result.output, found, std::regex("(^|\n)" + c.line + pattern + "\n")))
            << result.output;
        for (const char byte : result.output)
            ASSERT_TRUE(static_cast<unsigned char>(byte) >= 0x20 || byte == '\n')
                << "control byte " << static_cast<int>(byte) << " in\n" << result.output;
        std::ifstream log(scratch_ / "log-C64-000.log", std::ios::binary);
        const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(std::regex_search(
            logged, std::regex(R"((^|\n)I Global \d{7,} \$[0-9A-F]{4} \d{3} \d{3}: )" + pattern + "\n")))
            << logged;
    }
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

// A start-up script on which the script engine's compiler fails an assertion: the
// program says so and runs on to its normal end.
TEST_F(ScriptProgramTest, AScriptThatStopsTheCompilerIsReportedAndTheProgramRunsOn)
{
    WriteScript("grid<float> g = {\n{1.0, 0.=0}\n};\n");
    const auto result = zarn::test::RunProgram(run_);
    EXPECT_NE(result.output.find("Closing Application"), std::string::npos) << result.output;
    const std::string log = Log();
    EXPECT_NE(log.find("DefaultScript.as] stopped the script engine with signal"), std::string::npos) << log;
    EXPECT_NE(log.find("Angelscript: Please correct the errors in the script and try again\n"), std::string::npos);
    EXPECT_EQ(log.find("Loaded Script["), std::string::npos);
}

// A FIFO called DefaultScript.as is refused at once: the program answers and ends
// on SIGTERM.
TEST_F(ScriptProgramTest, AFifoAsStartUpScriptIsRefusedAndTheProgramEndsOnSigterm)
{
    const std::filesystem::path fifo = scratch_ / "DefaultScript.as";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_.arguments = {"-silent", "-con", "no"};
    const int child = zarn::test::StartProgram(run_);
    ASSERT_GT(child, 0);
    // Until the load has its outcome. A start-up that waits in the script's open for
    // a writer is let go on by one (the script then reads as empty), so that the
    // fault shows at once.
    const auto loaded = [this] {
        const std::string log = Log();
        return log.find("Loaded Script[") != std::string::npos ||
               log.find("Please correct the errors") != std::string::npos;
    };
    zarn::test::ProgressWatch watch(std::chrono::seconds(120));
    while (!loaded() && !watch.Expired()) {
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
        usleep(10000);
    }
    kill(child, SIGTERM);
    const zarn::test::ProgramResult result = zarn::test::WaitProgram(run_, child);
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(result.output.find("Closing Application"), std::string::npos) << result.output;
    const std::string log = Log();
    EXPECT_NE(log.find("DefaultScript.as] can not be read: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Loaded Script["), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(ScriptProgramTest, WithoutADefaultScriptOnlyOneInfoLineIsLogged)
{
    const auto result = zarn::test::RunProgram(run_);
    EXPECT_NE(result.output.find("Closing Application"), std::string::npos) << result.output;
    const std::string log = Log();
    const std::string line = "Angelscript: No DefaultScript.as in the working folder: no script runs\n";
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    for (const char* fault : {"Please correct the errors", "AngleScript: ERROR"}) {
        EXPECT_EQ(log.find(fault), std::string::npos) << fault << "\n" << log;
        EXPECT_EQ(result.output.find(fault), std::string::npos) << fault << "\n" << result.output;
    }
}

TEST_F(ScriptProgramTest, AScriptInAnEndlessLoopDoesNotHangTheExit)
{
    WriteScript("void OnLoad(bool again) { while (true) {} }\n");
    const auto start = std::chrono::steady_clock::now();
    const auto result = zarn::test::RunProgram(run_);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(result.output.find("Closing Application"), std::string::npos) << result.output;
    EXPECT_FALSE(result.timedOut);
    // The abort comes after 10 s; the rest is start-up and exit, which a loaded
    // machine under a sanitizer can stretch by many seconds.
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_NE(Log().find("did not return within 10000 ms and was aborted"), std::string::npos);
}

// SIGTERM while a handler loops: the quit aborts the script at once rather than after
// the 10 s an unload gives a script to finish.
TEST_F(ScriptProgramTest, SigtermEndsTheProgramAtOnceWhileAScriptHandlerLoops)
{
    WriteScript("void OnLoad(bool again) { APP.WriteLine(\"looping\"); while (true) {} }\n");
    run_.arguments = {"-silent", "-con", "no"};
    const int child = zarn::test::StartProgram(run_);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(WaitForLog("Script: looping")) << Log();
    const auto sent = std::chrono::steady_clock::now();
    kill(child, SIGTERM);
    const zarn::test::ProgramResult result = zarn::test::WaitProgram(run_, child);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    RecordProperty("MillisecondsFromSigtermToExit", static_cast<int>(took.count()));
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(result.output.find("Closing Application"), std::string::npos) << result.output;
    const std::string log = Log();
    EXPECT_NE(log.find("was still running when the program quit and was aborted"), std::string::npos) << log;
    EXPECT_EQ(log.find("did not return within"), std::string::npos) << "the quit waited out the script\n" << log;
}

// The voxel view with a script that reads the machine from its hooks and from
// OnFrameEnd: the emulation, the voxel workers and the script wait for each other
// without a circle, and SIGTERM ends the program.
TEST_F(ScriptProgramTest, AShapingScriptThatReadsTheMachineLetsTheProgramEndOnSigterm)
{
    ZARN_REQUIRE_DISPLAY();
    WriteScript(R"(
int calls = 0;
void OnLoad(bool again) { APP.ViewMode = ViewMode(6); C64.Write(0xD011, 0x1B); }
void OnFrameEnd() { int pc = C64.PC + VIC.Read(0x11); }
int OnChar(int view, CharInfo& c, BlockManipulation& b, BlockManipulation& f) {
    int value = C64.Read(0x0400) + VIC.Read(0x11) + C64.PC;
    if (++calls == 300) APP.WriteLine("shaping");
    return 0;  // no block drawn: the software renderer has nothing to do
}
)");
    run_.arguments = {"-con", "no"};
    const int child = zarn::test::StartProgram(run_);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(WaitForLog("Script: shaping")) << Log();
    kill(child, SIGTERM);
    const auto ended = [child] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    };
    for (int i = 0; i < 6000 && !ended(); ++i)
        usleep(10000);
    if (!ended()) {
        kill(child, SIGKILL);
        ADD_FAILURE() << "the program did not end after SIGTERM";
    }
    const zarn::test::ProgramResult result = zarn::test::WaitProgram(run_, child);
    EXPECT_NE(result.output.find("Closing Application"), std::string::npos) << result.output;
    // The quit may catch a hook in progress and abort it at once; what must not happen
    // is a read that blocks the hook until the unload's time limit runs out.
    EXPECT_EQ(Log().find("did not return within"), std::string::npos) << "the reads blocked the hook";
}

TEST_F(ScriptProgramTest, AScriptTypesABasicLineAndTheScreenShowsTheAnswer)
{
    for (const char* rom : zarn::test::GenuineRomFiles)
        if (zarn::test::sharedFile(rom).empty())
            GTEST_SKIP() << "needs the genuine ROM " << rom;
    run_.arguments = {"-silent", "-con", "no", "-warp"};
    zarn::test::AddGenuineRomArguments(run_.arguments);
    // The text waits until BASIC is ready; Return goes once the text is typed; the
    // screen is written to the log twenty frames later.
    WriteScript(R"(
int frames = 0, typed = -1;
void OnFrameEnd() {
    frames++;
    if (frames == 150) APP.SendASCII("PRINT 6*7");
    if (frames > 150 && typed < 0 && APP.IsSendASCIIDone()) {
        typed = frames;
        array<CbmKeyState> keys(2);
        keys[0].key = Return; keys[0].pressed = true;
        keys[1].key = Return; keys[1].pressed = false;
        APP.SendCbmKeys(keys);
    }
    if (typed > 0 && frames == typed + 20) {
        for (int row = 0; row < 25; row++) {
            string line;
            for (int column = 0; column < 40; column++) {
                int c = C64.Read(1024 + row * 40 + column);
                string ch = " ";
                if (c >= 1 && c <= 26) ch[0] = uint8(64 + c);
                else if (c >= 0x30 && c <= 0x39) ch[0] = uint8(c);
                line += ch;
            }
            APP.WriteLine("Screen", line);
        }
        APP.WriteLine("screen written");
    }
}
)");
    const auto result = RunUntilLog("Script: screen written");
    EXPECT_NE(result.output.find("Closing Application"), std::string::npos) << result.output;
    const std::string log = Log();
    EXPECT_NE(log.find("Screen: PRINT 6 7 "), std::string::npos) << log;
    EXPECT_NE(log.find("Screen:  42 "), std::string::npos) << log;
}
