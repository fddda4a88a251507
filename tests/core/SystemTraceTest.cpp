// Trace levels, trace lines, log files, the pause gate and operation comments.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TraceListener.h"
#include "core/SystemTrace.h"

namespace {

using zarn::test::RecordingTraceListener;

// Drives a SystemTrace directly, with no system behind it, and checks what comes out. Most fixture
// tests emit lines and compare up to three destinations: the numbered log files, the console echo
// captured in a temporary file, and the recording listener. Tests that read a log's text close the
// log first, so that ReadText sees lines that were still buffered. Cycle, addresses and raster
// position are plain members that the tests set by hand before tracing. The others cover level
// flags, the pause gate, the instruction hook flag and operation comments.
std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A trace context with a scratch log folder and its console echo captured in a file.
struct TraceFixture : ::testing::Test {
    void SetUp() override
    {
        folder = zarn::test::scratchDir();
        // The name given here returns in two places the tests compare: the log file names
        // (log-C64-000.log) and the "C64: " prefix of each echoed line.
        trace = std::make_unique<SystemTrace>(nullptr, "C64");
        trace->RegisterModule(0, "Global");
        trace->RegisterModule(1, "CPU");
        trace->RegisterModule(2, "Memory");
        // The trailing slash matters because GetLogFileName is later compared as a string with
        // LogPath, which joins the folder and the name with one separator.
        trace->SetLogFolder(folder.string() + "/");
        console = std::tmpfile();
        trace->SetConsoleOutput(console);
        trace->AddTraceCallback(&listener);
    }
    // The order counts: the trace goes before the stream it echoes to is closed. Two tests have
    // already removed the listener themselves, so removing it a second time must be harmless.
    void TearDown() override
    {
        trace->RemoveTraceCallback(&listener);
        trace.reset();
        std::fclose(console);
    }
    // Flushing and rewinding is what lets a stream just used for writing be read. It starts from
    // the beginning, so the result is everything echoed since SetUp, and the position is left at
    // the end again.
    std::string ConsoleText()
    {
        std::fflush(console);
        std::rewind(console);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, console)) > 0)
            text.append(buffer, n);
        return text;
    }
    // Pads the number to three digits, so 0 gives log-C64-000.log and 10 gives log-C64-010.log.
    std::filesystem::path LogPath(int n)
    {
        char name[32];
        snprintf(name, sizeof name, "log-C64-%03d.log", n);
        return folder / name;
    }

    std::filesystem::path folder;
    // Held by pointer so that TearDown can destroy it at a chosen moment, ahead of the console
    // stream.
    std::unique_ptr<SystemTrace> trace;
    std::FILE* console = nullptr;
    // The trace is given this object's address, so it must stay registered no longer than the
    // fixture lives.
    RecordingTraceListener listener;
};

// --- Levels -----------------------------------------------------------------

TEST(SystemTraceLevels, EachLevelSwitchesItsFlagsAndErrorsStayOn)
{
    // level, then whether Error, Warning, Info, Verbose, Debug lines pass, then GetTraceLevel.
    struct Case {
        int level;
        bool e, w, i, v, d;
        // Differs from level in the first row only: level 0 leaves the Error flag on, so it cannot
        // be told from level 1 afterwards.
        int readBack;
    } cases[] = {
        {0, true, false, false, false, false, 1},  // Off still keeps errors: reads back as Error
        {1, true, false, false, false, false, 1},
        {2, true, true, false, false, false, 2},
        {3, true, true, true, false, false, 3},
        {4, true, true, true, true, false, 4},
        {5, true, true, true, true, true, 5},
    };
    SystemTrace trace(nullptr, "T");
    trace.RegisterModule(0, "Global");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // The same trace runs through all rows in rising order, so each step has to add its flag
        // to what the previous row left.
        trace.SetTraceLevel(0, c.level);
        EXPECT_EQ(trace.IsTraceOn(0, TraceLevel::Error), c.e);
        EXPECT_EQ(trace.IsTraceOn(0, TraceLevel::Warning), c.w);
        EXPECT_EQ(trace.IsTraceOn(0, TraceLevel::Info), c.i);
        EXPECT_EQ(trace.IsTraceOn(0, TraceLevel::Verbose), c.v);
        EXPECT_EQ(trace.IsTraceOn(0, TraceLevel::Debug), c.d);
        EXPECT_EQ(trace.GetTraceLevel(0), c.readBack);
    }
}

TEST(SystemTraceLevels, UnknownLevelChangesNothing)
{
    SystemTrace trace(nullptr, "T");
    trace.RegisterModule(0, "Global");
    trace.SetTraceLevel(0, 4);
    // Neither value may be clamped: 7 pulled down to 5 would read back as 5, and -1 pulled up to 0
    // would read back as 1, not 4.
    trace.SetTraceLevel(0, 7);
    trace.SetTraceLevel(0, -1);
    EXPECT_EQ(trace.GetTraceLevel(0), 4);
}

TEST(SystemTraceLevels, ModuleCountAndNames)
{
    SystemTrace trace(nullptr, "T");
    for (int i = 0; i < 15; ++i)
        trace.RegisterModule(i, "M");
    // Modules 0 to 14 are registered, so index 15 is the first without a name and 14 is the last
    // with one.
    EXPECT_EQ(trace.GetModuleCount(), 15);
    EXPECT_EQ(trace.GetModuleName(-1), nullptr);
    EXPECT_EQ(trace.GetModuleName(15), nullptr);
    EXPECT_EQ(trace.GetModuleName(16), nullptr);
    EXPECT_STREQ(trace.GetModuleName(14), "M");
    EXPECT_FALSE(trace.IsTraceOn(16, TraceLevel::Error));  // out of range is simply off
}

// --- Trace lines ------------------------------------------------------------

TEST_F(TraceFixture, LinesCarryTheExactPrefixes)
{
    trace->OpenNextLogFile();
    // Level 5 lets all five kinds of line through for module 1; a lower level would drop some of
    // them.
    trace->SetTraceLevel(1, 5);
    trace->cycle = 1234;
    trace->currentInstructionAddress = 0xC000;
    trace->previousInstructionAddress = 0xBFFE;
    trace->rasterLine = 42;
    trace->rasterCycle = 7;

    trace->TraceInfo(1, "info %d", 1);
    trace->TraceError(1, "error");
    trace->TraceWarning(1, "warn");
    trace->TraceVerbose(1, "verbose");
    trace->TraceDebug(1, "debug");
    trace->CloseLogFile();

    // There are two prefix shapes. Info, Verbose and Debug show the cycle in seven digits and the
    // current address; Error and Warning leave the cycle out and add the previous address in
    // brackets. Raster line and raster cycle follow in three digits each, so 42 and 7 become 042
    // 007.
    EXPECT_EQ(ReadText(LogPath(0)),
              "I CPU 0001234 $C000 042 007: info 1\n"
              "E CPU $C000 ($BFFE) 042 007: error\n"
              "W CPU $C000 ($BFFE) 042 007: warn\n"
              "V CPU 0001234 $C000 042 007: verbose\n"
              "D CPU 0001234 $C000 042 007: debug\n");
    // Verbose and Debug lines never reach standard output.
    EXPECT_EQ(ConsoleText(),
              "C64: I CPU 0001234 $C000 042 007: info 1\n"
              "C64: E CPU $C000 ($BFFE) 042 007: error\n"
              "C64: W CPU $C000 ($BFFE) 042 007: warn\n");
    // Listeners get all five lines although the console shows three. The assertion stops the test
    // here if any is absent, before the indexing below.
    ASSERT_EQ(listener.lines.size(), 5u);
    const char* letters[] = {"I", "E", "W", "V", "D"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(listener.lines[i].level, letters[i]);
    // A listener receives the formatted message without prefix or newline; module, cycle and
    // address arrive as separate arguments.
    EXPECT_EQ(listener.lines[0].text, "info 1");
    EXPECT_EQ(listener.lines[0].module, "CPU");
    EXPECT_EQ(listener.lines[0].cycle, 1234u);
    EXPECT_EQ(listener.lines[0].pc, 0xC000);
}

TEST_F(TraceFixture, OffLevelStillWritesErrorsButNotWarnings)
{
    trace->SetTraceLevel(1, 0);
    trace->TraceError(1, "kept");
    trace->TraceWarning(1, "dropped");
    // A count of exactly one is what proves the warning was dropped.
    ASSERT_EQ(listener.lines.size(), 1u);
    EXPECT_EQ(listener.lines[0].text, "kept");
}

TEST_F(TraceFixture, LongMessageIsCutForListenersOnly)
{
    trace->OpenNextLogFile();
    trace->SetTraceLevel(1, 3);
    const std::string message(600, 'x');
    trace->TraceInfo(1, "%s", message.c_str());
    trace->CloseLogFile();
    ASSERT_EQ(listener.lines.size(), 1u);
    // 511 of the 600 characters reach the listener. The log and console checks search for all 600
    // followed by a newline, which a cut line could not contain.
    EXPECT_EQ(listener.lines[0].text, std::string(511, 'x'));
    EXPECT_NE(ReadText(LogPath(0)).find(message + "\n"), std::string::npos);
    EXPECT_NE(ConsoleText().find(message + "\n"), std::string::npos);
}

TEST_F(TraceFixture, UnregisteredModuleGivesListenersNoName)
{
    // Module 9 is not among the three registered in SetUp, yet its level can be set and its lines
    // pass. The recorder turns the null name it is given into "(null)".
    trace->SetTraceLevel(9, 3);
    trace->TraceInfo(9, "x");
    ASSERT_EQ(listener.lines.size(), 1u);
    EXPECT_EQ(listener.lines[0].module, "(null)");
}

// Two lines in turn are no repeats; within a second of the system's cycles the echo
// still takes no more than the bound, while the log file gets every line. The first
// line once a second of both cycles and real time has passed says how many were kept
// back.
TEST_F(TraceFixture, AlternatingLinesOnStandardOutputStayWithinTheBoundAndTheLogHasThemAll)
{
    // Only the console and the log are compared here, so ten thousand records would serve nothing.
    trace->RemoveTraceCallback(&listener);
    trace->OpenNextLogFile();
    trace->SetTraceLevel(0, 3);
    constexpr int Loops = 5000;
    // The last cycle written is 4,999 * 6 = 29,994, far short of SecondCycles. Even if the loop
    // takes longer than a real second, no new second begins, because both clocks must have moved
    // on.
    for (int i = 0; i < Loops; ++i) {
        trace->cycle = static_cast<uint64_t>(i) * 6;  // a two-instruction loop: 30,000 cycles
        trace->TraceInfo(0, "A");
        trace->TraceInfo(0, "B");
    }
    // A second of real time after the last line written, which the note and the next
    // line need.
    const auto flooded = std::chrono::steady_clock::now();
    // Counting from a time taken after the loop guarantees a full second since the last line,
    // however long the loop itself ran.
    std::this_thread::sleep_until(flooded + std::chrono::milliseconds(LineBound::SecondMs + 1));
    trace->cycle = LineBound::SecondCycles;
    trace->TraceInfo(0, "next");
    trace->CloseLogFile();
    const std::string echoed = ConsoleText();
    // The two extra lines are the note about the lines held back and "next" itself.
    EXPECT_EQ(static_cast<uint64_t>(std::count(echoed.begin(), echoed.end(), '\n')), LineBound::LinesPerSecond + 2);
    // The loop emits 2 * 5,000 = 10,000 lines, so the number held back is 10,000 less the bound.
    // The note has to come before the line that triggered it.
    const std::string said = "C64: " + std::to_string(2 * Loops - LineBound::LinesPerSecond) +
                             " lines not shown, too many in a second (the system's log file has every line)\n"
                             "C64: I Global 1000000 $0000 000 000: next\n";
    // Compares only the tail. Taking the smaller length keeps the subtraction from wrapping below
    // zero when the echo is shorter than expected, so that case fails as a plain mismatch.
    EXPECT_EQ(echoed.substr(echoed.size() - std::min(echoed.size(), said.size())), said);
    const std::string log = ReadText(LogPath(0));
    // 10,000 loop lines and "next" make 10,001: the note goes to the console only.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2 * Loops + 1);
}

// --- Log files --------------------------------------------------------------

TEST_F(TraceFixture, LogRotatesAfterOneMillionLines)
{
    trace->RemoveTraceCallback(&listener);  // a million records are not needed here
    trace->SetConsoleOutput(nullptr);
    trace->OpenNextLogFile();
    trace->SetTraceLevel(1, 5);
    for (int i = 0; i < 1000000; ++i)
        trace->TraceDebug(1, "x");
    // The millionth line does not rotate yet; the file changes only when the count goes past the
    // limit.
    EXPECT_EQ(trace->GetLogFileName(), LogPath(0).string());
    trace->TraceDebug(1, "last");  // the 1,000,001st line is the last of file 000
    EXPECT_EQ(trace->GetLogFileName(), LogPath(1).string());
    trace->TraceDebug(1, "next");
    trace->CloseLogFile();

    const std::string first = ReadText(LogPath(0));
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1000001);
    // Five characters are the four letters of "last" and its newline.
    EXPECT_EQ(first.substr(first.size() - 5), "last\n");
    // The new file holds this one line and nothing before it, so rotation writes no header.
    EXPECT_EQ(ReadText(LogPath(1)), "D CPU 0000000 $0000 000 000: next\n");
}

TEST_F(TraceFixture, RotationKeepsABoundedNumberOfFiles)
{
    // With a limit of 1 the second line is the one that passes it, so each file takes two lines
    // and 20 lines cause ten rotations.
    trace->SetLogLineLimit(1);
    trace->SetLogFileLimit(3);
    trace->OpenNextLogFile();
    trace->SetTraceLevel(1, 5);
    for (int i = 0; i < 20; ++i)
        trace->TraceDebug(1, "line %d", i);
    // Two lines per file: 10 files were opened (000..009) plus the fresh 010.
    EXPECT_EQ(trace->GetLogFileName(), LogPath(10).string());
    trace->CloseLogFile();
    int kept = 0;
    // A search that may only match at position 0 is a prefix test; its true or false is added as 1
    // or 0.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        kept += e.path().filename().string().rfind("log-C64-", 0) == 0;
    // The file just opened counts towards the limit although nothing has been written to it, so
    // the survivors are 008, 009 and 010.
    EXPECT_EQ(kept, 3);
    EXPECT_TRUE(std::filesystem::exists(LogPath(8)));
    EXPECT_TRUE(std::filesystem::exists(LogPath(9)));
    EXPECT_TRUE(std::filesystem::exists(LogPath(10)));
}

TEST_F(TraceFixture, UnopenableLogStillReachesListeners)
{
    // Joining an empty name ends the path with a separator. The "missing" folder is not created by
    // the test, which is what makes opening the log fail.
    trace->SetLogFolder((folder / "missing" / "").string());
    trace->OpenNextLogFile();
    trace->TraceError(0, "still seen");
    EXPECT_EQ(listener.lines.size(), 1u);
}

// --- Pause gate and marks -----------------------------------------------------

TEST_F(TraceFixture, PauseAndReleaseWriteTheirLinesOnlyOnChange)
{
    trace->SetTraceLevel(0, 3);
    trace->SetPaused(true, "User Menu");
    trace->SetPaused(true, "Other");  // already paused: nothing changes
    EXPECT_TRUE(trace->IsPaused());
    EXPECT_EQ(trace->GetPauseReason(), "User Menu");
    // A null reason is accepted and printed as empty brackets.
    trace->SetPaused(false, nullptr);
    EXPECT_FALSE(trace->IsPaused());
    // Three calls give two lines, because the second pause request changed neither state nor
    // reason.
    ASSERT_EQ(listener.lines.size(), 2u);
    EXPECT_EQ(listener.lines[0].text, "PAUSED[User Menu] - waiting for Step");
    EXPECT_EQ(listener.lines[1].text, "RELEASED[] - continue running");
}

TEST_F(TraceFixture, StepSentBeforeTheWaitIsNotLost)
{
    trace->SetPaused(true, "x");
    // The emulation thread may still be between its paused test and its wait.
    trace->Step();
    // Everything runs on one thread, so a lost step would show as a test that hangs here, not as a
    // failed expectation.
    trace->WaitForStep();  // returns: the step is pending
    trace->SetPaused(false, "x");
    trace->WaitForStep();  // returns: not paused
}

TEST_F(TraceFixture, RasterLineMarkPausesOnceWithItsReason)
{
    trace->SetTraceLevel(0, 3);
    trace->SetRasterLineMark(100, true);
    EXPECT_TRUE(trace->HasRasterLineMarks());
    trace->BeginRasterLine(99);
    EXPECT_FALSE(trace->IsPaused());
    trace->BeginRasterLine(100);
    EXPECT_TRUE(trace->IsPaused());
    EXPECT_EQ(trace->GetPauseReason(), "Rasterline");
    trace->BeginRasterLine(100);  // still paused: nothing more
    // Of three raster line starts only the first at 100 wrote a line: 99 has no mark, and the
    // repeat found the system already paused.
    ASSERT_EQ(listener.lines.size(), 1u);
    EXPECT_EQ(listener.lines[0].text, "PAUSED[Rasterline] - waiting for Step");
    trace->SetRasterLineMark(100, false);
    EXPECT_FALSE(trace->HasRasterLineMarks());
}

// The processor tests one word at each instruction start: it must be on exactly
// while one of its sources is, whatever else is switched on and off meanwhile.
TEST_F(TraceFixture, InstructionHooksFollowEverySource)
{
    struct Source {
        const char* name;
        // Called with false, it must take its source fully off again, or the checks on the other
        // sources would be spoiled.
        std::function<void(SystemTrace&, bool)> set;
    };
    // For the CPU, off means level 2, since Info at 3 is the first level that needs the hooks. The
    // condition is added and removed under the same number, 7.
    const std::vector<Source> sources = {
        {"CPU at Info", [](SystemTrace& t, bool on) { t.SetTraceLevel(TraceModuleCpu, on ? 3 : 2); }},
        {"condition",
         [](SystemTrace& t, bool on) {
             if (on)
                 ASSERT_TRUE(t.AddCondition(SystemMaskC64, 7, {TraceCondition{TraceVarCpuA, TraceOpEqual, 1}},
                                            TraceActionInfo, "", false, true, false));
             else
                 t.RemoveCondition(7);
         }},
        {"pause", [](SystemTrace& t, bool on) { t.SetPaused(on, "Test"); }},
        {"debug grid", [](SystemTrace& t, bool on) { t.SetDebugGrid(on); }},
    };
    // Neither the other modules' levels nor raster marks are instruction work.
    trace->SetTraceLevel(TraceModuleMemory, 5);
    trace->SetTraceLevel(TraceModuleGlobal, 5);
    trace->SetRasterLineMark(5, true);
    EXPECT_FALSE(trace->InstructionHooksActive());

    for (const Source& a : sources) {
        SCOPED_TRACE(a.name);
        a.set(*trace, true);
        EXPECT_TRUE(trace->InstructionHooksActive());
        // Each of the four sources stays on while the other three are switched on and off in turn.
        // A single flag cleared by whichever source goes off last would fail here.
        for (const Source& b : sources) {
            // Toggling the source under test would switch it off and make the check below
            // meaningless.
            if (&b == &a)
                continue;
            SCOPED_TRACE(b.name);
            b.set(*trace, true);
            b.set(*trace, false);
            EXPECT_TRUE(trace->InstructionHooksActive());  // a is still on
        }
        a.set(*trace, false);
        EXPECT_FALSE(trace->InstructionHooksActive());
    }
    trace->SetTraceLevel(TraceModuleCpu, 5);  // the levels above Info include it
    EXPECT_TRUE(trace->InstructionHooksActive());
}

TEST(SystemTraceComments, SetReplaceAndRemove)
{
    SystemTrace trace(nullptr, "T");
    EXPECT_EQ(trace.GetOperationComment(0x73), nullptr);
    trace.SetOperationComment(0x73, "Basic Char-GET");
    trace.SetOperationComment(0x73, "second");
    // Asserted, not just expected, because the next line dereferences the pointer.
    ASSERT_NE(trace.GetOperationComment(0x73), nullptr);
    EXPECT_STREQ(trace.GetOperationComment(0x73)->c_str(), "second");
    // Passing null as the text removes the comment, and lookup gives null again as for an address
    // never set.
    trace.SetOperationComment(0x73, nullptr);
    EXPECT_EQ(trace.GetOperationComment(0x73), nullptr);
    // 0x10000 is one past the highest 16-bit address; setting it is ignored and looking it up
    // gives null.
    trace.SetOperationComment(0x10000, "ignored");
    EXPECT_EQ(trace.GetOperationComment(0x10000), nullptr);
}

}  // namespace
