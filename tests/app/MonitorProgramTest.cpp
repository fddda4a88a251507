// The monitor console of the zarn program in line mode: commands read from standard
// input run on the C64's page and their lines come out on standard output. The
// genuine ROMs are needed (skipped without them).
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BasicProgram.h"
#include "ProgramRunner.h"
#include "TestSupport.h"

namespace {

using namespace zarn::test;

class MonitorProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* rom : GenuineRomFiles)
            if (sharedFile(rom).empty())
                GTEST_SKIP() << "ROM image missing: " << (sharedDir() / rom) << " (set ZARN_SHARED_DIR)";
        scratch_ = scratchDir();
        run_ = ScratchRun(scratch_);
    }

    // The console on, these lines as standard input, the genuine ROMs.
    void prepare(const std::string& input)
    {
        run_.input = scratch_ / "input.txt";
        std::ofstream(run_.input, std::ios::binary) << input;
        run_.arguments = {"-con", "yes", "-silent"};
        AddGenuineRomArguments(run_.arguments);
    }

    // Waits until the program's output holds the text (the bound is for a hang: the
    // program under a sanitizer on a busy machine is slow).
    bool outputShows(const std::string& text)
    {
        const auto output = scratch_ / "program-output.txt";
        zarn::test::ProgressWatch watch(std::chrono::seconds(300));
        while (!watch.Expired()) {
            std::ifstream in(output, std::ios::binary);
            if (std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).find(text) !=
                std::string::npos)
                return true;
            usleep(20000);
        }
        return false;
    }

    // SIGTERM, then waits for the end; a program that stays is killed and the test fails.
    void terminate(int child)
    {
        kill(child, SIGTERM);
        // Looked at without reaping the child: WaitProgram collects it.
        const auto ended = [child] {
            siginfo_t info{};
            return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid != 0;
        };
        for (int i = 0; i < 12000 && !ended(); ++i)
            usleep(10000);
        if (!ended()) {
            kill(child, SIGKILL);
            ADD_FAILURE() << "the program did not end after SIGTERM";
        }
    }

    std::filesystem::path scratch_;
    ProgramRun run_;
};

TEST_F(MonitorProgramTest, LinesFromStandardInputRunOnTheC64Page)
{
    prepare("ms $c000 1 2 3 4\nml ram $c000 4\nspeed\nquit\n");
    const ProgramResult result = RunProgram(run_);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("\nC> ms $c000  $01 $02 $03 $04\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\n100 %\n"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos);  // no escapes into a file
    EXPECT_NE(result.output.find("Closing Application\n"), std::string::npos);
}

TEST_F(MonitorProgramTest, EndOfInputOnlyStopsReadingAndTheApplicationsWordsAnswer)
{
    // Without quit the program runs on after the input ends, until it is stopped.
    prepare("load game.prg\r\nx> m\n8> m\n");
    const int child = StartProgram(run_);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(outputShows("Current System[1541-8]\n"));
    terminate(child);
    const ProgramResult result = WaitProgram(run_, child);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Load failed: game.prg (can not open game.prg: No such file or directory)\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("No destination\n"), std::string::npos);
    EXPECT_NE(result.output.find("Closing Application\n"), std::string::npos);
}

// A FIFO named to the console's file readers is refused at once: the console goes on
// with the next line, and a termination request still ends the program.
TEST_F(MonitorProgramTest, FileCommandsOnAFifoNeitherBlockTheConsoleNorTheEnd)
{
    const std::string fifo = (scratch_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    prepare("call " + fifo + "\nar $1000 " + fifo + "\nmr $1000 " + fifo + "\nspeed\n");
    const int child = StartProgram(run_);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(outputShows("\n100 %\n"));
    terminate(child);
    const ProgramResult result = WaitProgram(run_, child);
    EXPECT_NE(result.output.find("Error opening file[" + fifo + "]: 22 (not a regular file)\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Closing Application\n"), std::string::npos);
}

// The application's words answer when they do nothing: a load of a kind of file no
// loader reads (or of such a file that is not there), and a save of the 3D template
// without a display to take it from.
TEST_F(MonitorProgramTest, LoadOfAKindNoLoaderReadsAndSave3DWithoutADisplayAnswer)
{
    for (const char* name : {"game.p00", "keys.kb", "notes.txt"})
        std::ofstream(scratch_ / name, std::ios::binary) << "data";
    prepare("load game.p00\nload keys.kb\nload notes.txt\nload gone.p00\nsave 3d layers.z3d\nspeed\nquit\n");
    const ProgramResult result = RunProgram(run_);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string kinds = ".prg, .t64, .crt, .d64, .g64, .zarn, .zr, .z3d, .as)\n";
    const std::string expected[] = {
        "\nLoad failed: game.p00 (a .p00 file is not a kind of file that can be loaded: " + kinds,
        "\nLoad failed: keys.kb (a .kb file is not a kind of file that can be loaded: " + kinds,
        "\nLoad failed: notes.txt (a .txt file is not a kind of file that can be loaded: " + kinds,
        "\nLoad failed: gone.p00 (can not open gone.p00: No such file or directory)\n",
        "\nthere is no 3D display to take the template from\n",
    };
    for (const std::string& line : expected)
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "layers.z3d"));
}

// Telnet stays off with a password of blanks only, as with an empty one, and the
// console says why once.
TEST_F(MonitorProgramTest, ABlankOrEmptyTelnetPasswordKeepsTelnetOffAndIsSaidOnce)
{
    const std::string notice = "Telnet is off: the Password of section Telnet in ZARN.ini is empty\n";
    for (const char* password : {"   ", ""}) {
        SCOPED_TRACE(std::string("Password=") + password);
        std::filesystem::create_directories(run_.documents / "ZARN");
        std::ofstream(run_.documents / "ZARN" / "ZARN.ini", std::ios::binary)
            << ">Telnet\r\n      Password=" << password << "\r\n      Port=0\r\n<Telnet\r\n";
        std::filesystem::remove(scratch_ / "ZARN.log");
        prepare("speed\nquit\n");
        run_.arguments.push_back("-telnet");
        const ProgramResult result = RunProgram(run_);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const size_t first = result.output.find(notice);
        EXPECT_NE(first, std::string::npos) << result.output;
        EXPECT_EQ(result.output.find(notice, first + 1), std::string::npos) << result.output;
        std::ifstream in(scratch_ / "ZARN.log", std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(log.find("Telnet server listening"), std::string::npos) << log;
    }
}

// A C64 that loops on BRK traces "Executing Break" tens of thousands of times a
// second. With standard output a file (through the console's trace page, and
// through the systems' own copy when the console is off) the line is written once
// and its repeats are counted: the output stays small however long the loop runs.
TEST_F(MonitorProgramTest, ABreakLoopWritesItsTraceLineOnceAndCountsTheRepeats)
{
    // $C000: LDX #$FF, TXS, BRK; the BRK vector ($0316) leads back there.
    const std::filesystem::path program = scratch_ / "brk.prg";
    WriteBytes(program, BasicProgram({"10 POKE 49152,162:POKE 49153,255:POKE 49154,154:POKE 49155,0:"
                                      "POKE 790,0:POKE 791,192:SYS 49152"}));
    for (const char* console : {"yes", "no"}) {
        SCOPED_TRACE(std::string("-con ") + console);
        prepare("");
        run_.arguments = {"-silent", "-con", console, "-l", program.string(), "-ar", "-limitcycles", "4000000"};
        AddGenuineRomArguments(run_.arguments);
        const ProgramResult result = RunProgram(run_);
        EXPECT_EQ(result.exitCode, 1) << result.output.substr(0, 4096);  // the cycle limit
        // About 33,000 breaks: unbounded, more than 2 MB.
        EXPECT_LT(result.output.size(), 16u * 1024) << result.output.substr(0, 4096);
        size_t lines = 0;
        for (size_t at = result.output.find("Executing Break\n"); at != std::string::npos;
             at = result.output.find("Executing Break\n", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << result.output.substr(0, 4096);
        EXPECT_NE(result.output.find("Executing Break (repeated 10000 times)\n"), std::string::npos)
            << result.output.substr(0, 4096);
    }
}

// A snapshot loaded from the console says in one line that it loaded; a damaged one
// is refused with one line naming what is wrong (and no second, general one).
TEST_F(MonitorProgramTest, ASnapshotLoadSaysInOneLineThatItLoadedOrWhyNot)
{
    const std::string good = (scratch_ / "good.zarn").string(), bad = (scratch_ / "bad.zarn").string();
    prepare("save state " + good + "\nquit\n");
    const ProgramResult saved = RunProgram(run_);
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    std::ifstream in(good, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The C64's map comes first: its processor's program counter goes.
    const size_t line = text.find(" ProgramCount=");
    ASSERT_NE(line, std::string::npos);
    text.erase(text.rfind('\n', line) + 1, text.find('\n', line) - text.rfind('\n', line));
    std::ofstream(bad, std::ios::binary) << text;

    prepare("load " + bad + "\nload " + good + "\nquit\n");
    const ProgramResult result = RunProgram(run_);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string refused =
        "\nLoad failed: " + bad + ": the snapshot's \"C64 > MOS6502 > ProgramCount\" is missing\n";
    EXPECT_NE(result.output.find(refused), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("the file cannot be read"), std::string::npos) << result.output;
    // The good one after it (the drives' notices may come in between).
    const size_t refusedAt = result.output.find(refused);
    EXPECT_NE(result.output.find("\nSnapshot loaded: " + good + "\n", refusedAt == std::string::npos ? 0 : refusedAt),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("Load failed: " + good), std::string::npos) << result.output;
}

// Under a file-size limit (ulimit -f) a write that passes it fails like one onto a full
// disc: mw and save state say so, leave no temporary file, and the program runs on.
TEST_F(MonitorProgramTest, WritesBeyondTheFileSizeLimitFailWithALineAndTheProgramRunsOn)
{
    const std::string memory = (scratch_ / "memory.bin").string(), state = (scratch_ / "state.zarn").string();
    prepare("mw ram $0000 $8000 " + memory + "\nsave state " + state + "\nspeed\nquit\n");
    // The limit is the child's: it is set for the start and taken back at once.
    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int child = StartProgram(run_);
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_GT(child, 0);
    const ProgramResult result = WaitProgram(run_, child);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Failed to write file[" + memory + "]: 27 (File too large)\n"), std::string::npos)
        << result.output;
    const size_t stateLine = result.output.find(state);
    ASSERT_NE(stateLine, std::string::npos) << result.output;
    EXPECT_NE(result.output.substr(stateLine, result.output.find('\n', stateLine) - stateLine).find("File too large"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("\n100 %\n"), std::string::npos) << result.output;  // it ran on
    EXPECT_NE(result.output.find("Closing Application\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(memory));
    EXPECT_FALSE(std::filesystem::exists(state));
    for (const auto& entry : std::filesystem::directory_iterator(scratch_))
        EXPECT_EQ(entry.path().filename().string().find(".zarn-"), std::string::npos) << entry.path();
}

}  // namespace
