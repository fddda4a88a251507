// Starting other programs with an argument vector, and the work pool.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/Process.h"
#include "platform/WorkPool.h"

using namespace zarn::platform;

namespace {

// Runs the program with one stream captured and the other options at their defaults, so the tests
// below differ in their arguments and in the chosen stream.
ProcessResult RunCapturing(const std::vector<std::string>& arguments,
                           ProcessOptions::Capture capture = ProcessOptions::Capture::StandardOutput)
{
    ProcessOptions options;
    options.capture = capture;
    return RunProcess(arguments, options);
}

}  // namespace

// printf applies its format again for each further argument, so every argument comes back followed
// by a bar. A shell in between would have run $(echo x), expanded the star and eaten the quotes.
TEST(ProcessTest, ArgumentsReachTheProgramAsTheyAre)
{
    const ProcessResult run = RunCapturing({"printf", "%s|", "a b", "it's \"q\"", "$(echo x)", "*", "-n"});
    ASSERT_TRUE(run.Succeeded());
    EXPECT_EQ(run.output, "a b|it's \"q\"|$(echo x)|*|-n|");
}

// Each row gives the three numbers that tell the endings apart. A failed start leaves its errno in
// startError with exitCode -1 and signal 0, a killed program has exitCode -1 and its signal, and a
// normal end has its exit code alone. An empty argument vector counts as a program that was not
// found.
TEST(ProcessTest, HowAProgramEndedIsReported)
{
    // Created with mode 0644, so the file exists but nobody may execute it: starting it gives
    // EACCES instead of ENOENT.
    const std::string plain = (zarn::test::scratchDir() / "plain.txt").string();
    ::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0644));
    const struct {
        std::vector<std::string> arguments;
        int startError, exitCode, signal;
    } cases[] = {
        {{"true"}, 0, 0, 0},
        {{"sh", "-c", "exit 3"}, 0, 3, 0},
        {{"sh", "-c", "kill -KILL $$"}, 0, -1, SIGKILL},
        {{"zarn-no-such-program"}, ENOENT, -1, 0},
        {{"/nonexistent/7z"}, ENOENT, -1, 0},
        {{plain}, EACCES, -1, 0},
        {{}, ENOENT, -1, 0},
    };
    for (const auto& c : cases) {
        // back() on an empty vector is undefined, so the row without arguments gets a name of its
        // own.
        const std::string name = c.arguments.empty() ? "(none)" : c.arguments.back();
        const ProcessResult run = RunProcess(c.arguments);
        EXPECT_EQ(run.startError, c.startError) << name;
        EXPECT_EQ(run.exitCode, c.exitCode) << name;
        EXPECT_EQ(run.signal, c.signal) << name;
    }
}

TEST(ProcessTest, TheProgramGetsNoInputAndOnlyTheStandardDescriptors)
{
    // A descriptor of ours that would be inherited without care.
    const int open = ::open("/dev/null", O_RDONLY);
    // A number below 3 would be one of the standard descriptors, which the child has anyway, and
    // the test would prove nothing.
    ASSERT_GE(open, 3);
    const ProcessResult run = RunCapturing({"sh", "-c", "cat; ls /proc/self/fd"});
    ::close(open);
    ASSERT_TRUE(run.Succeeded());
    // cat read nothing; ls sees 0, 1, 2 and the folder it reads.
    EXPECT_EQ(run.output, "0\n1\n2\n3\n");
}

TEST(ProcessTest, OutputIsCapturedFromTheChosenStreamUpToItsLimit)
{
    EXPECT_EQ(RunCapturing({"sh", "-c", "echo out; echo err >&2"}).output, "out\n");
    EXPECT_EQ(RunCapturing({"sh", "-c", "echo out; echo err >&2"}, ProcessOptions::Capture::StandardError).output,
              "err\n");
    ProcessOptions options;
    options.capture = ProcessOptions::Capture::StandardOutput;
    options.maxOutput = 1000;
    // head writes 100 times the limit and still has to succeed. The output beyond 1000 bytes must
    // therefore be read and thrown away: a closed pipe would end head with an error, an unread one
    // would block it.
    const ProcessResult run = RunProcess({"head", "-c", "100000", "/dev/zero"}, options);
    EXPECT_TRUE(run.Succeeded());
    EXPECT_EQ(run.output.size(), 1000u);
    EXPECT_TRUE(run.outputCut);
}

TEST(ProcessTest, TheWatchEndsAProgramAndTheWorkingFolderIsSet)
{
    ProcessOptions options;
    int calls = 0;
    // The watch returns true to let the program go on. Its third call returns false, which kills
    // the program, and calls staying at 3 shows that it is not asked again.
    options.watch = [&] { return ++calls < 3; };
    options.watchInterval = std::chrono::milliseconds(20);
    // Killed by the watch, not ended by itself after its 30 s.
    const ProcessResult run = RunProcess({"sleep", "30"}, options);
    EXPECT_TRUE(run.stoppedByWatch);
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_EQ(calls, 3);

    const std::string folder = zarn::test::scratchDir().string();
    ProcessOptions inFolder;
    inFolder.capture = ProcessOptions::Capture::StandardOutput;
    inFolder.workingDirectory = folder;
    // pwd -P prints the path with symbolic links resolved, so the comparison needs a scratch
    // folder whose path has none.
    EXPECT_EQ(RunProcess({"pwd", "-P"}, inFolder).output, folder + "\n");
}

TEST(ProcessTest, ProgramsAreFoundOnThePath)
{
    // If sh were not found, rfind would give npos and substr would throw, which fails the test
    // too.
    EXPECT_EQ(FindProgramOnPath("sh").substr(FindProgramOnPath("sh").rfind('/')), "/sh");
    EXPECT_EQ(FindProgramOnPath("zarn-no-such-program"), "");
    const std::string plain = (zarn::test::scratchDir() / "plain.txt").string();
    ::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0644));
    EXPECT_EQ(FindProgramOnPath(plain), "");  // not executable
    EXPECT_EQ(FindProgramOnPath("/bin/sh"), "/bin/sh");
}

TEST(WorkPoolThreadTest, ItemsRunUntilShutdownWhichRunsWhatIsQueued)
{
    // Declared before the pool and so destroyed after it: the queued items hold a reference to
    // this counter.
    std::atomic<int> ran{0};
    WorkPool pool(2);
    // The exception must stay inside the item. The 100 items after it still have to run, so it may
    // not end the program or stop the workers.
    EXPECT_TRUE(pool.Submit([] { throw std::runtime_error("an item that fails"); }));
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(pool.Submit([&] { ++ran; }));
    pool.WaitIdle();
    EXPECT_EQ(ran.load(), 100);

    for (int i = 0; i < 20; ++i)
        pool.Submit([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++ran;
        });
    // Twenty items of 2 ms on two threads need about 20 ms, so most are still queued here.
    // Shutdown has to finish them, giving 100 + 20 = 120, and Submit refuses from then on.
    pool.Shutdown();
    EXPECT_EQ(ran.load(), 120);
    EXPECT_FALSE(pool.Submit([&] { ++ran; }));
    EXPECT_EQ(ran.load(), 120);
}
