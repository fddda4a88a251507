// What a test starts ends with the test program, also when ctest's time-out kills the
// test program alone: the test runs a second copy of this test program, whose test
// starts a tmux server (its pane running a program) and a program through the helpers
// the other tests use, then hangs; the copy is killed the way the time-out kills it,
// and every process it started must go.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ProgramRunner.h"
#include "TestSupport.h"
#include "TmuxServer.h"

namespace {

using namespace zarn::test;

constexpr const char* RecordVariable = "ZARN_LEFTOVER_RECORD";

struct Started {
    pid_t pid = 0;
    std::string startTime;  // tells the process from a later one that got its number
};

// Field 22 of /proc/PID/stat, the start time; empty when the process is gone.
std::string startTimeOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return {};
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 3 && field == "Z")
            return {};  // ended, not yet reaped by whoever took it over
    return field;
}

bool gone(const Started& process)
{
    return startTimeOf(process.pid) != process.startTime;
}

}  // namespace

// The second copy's test: never run by ctest (DISABLED_), only by the test below.
TEST(DISABLED_LeftoverProcessChild, StartsATmuxServerAndAProgramThenHangs)
{
    const char* record = std::getenv(RecordVariable);
    if (!record)
        GTEST_SKIP() << "run by LeftoverProcessTest only";
    Tmux tmux;
    tmux.Start("sleep 600", 80, 24);
    ASSERT_TRUE(WaitUntil([&] { return tmux.PanePid() > 0; }));
    ProgramRun run = ScratchRun(scratchDir());
    run.program = "/bin/sleep";
    run.arguments = {"600"};
    const int program = StartProgram(run);
    ASSERT_GT(program, 0);
    {
        std::ofstream out(std::string(record) + ".part");
        out << tmux.Name() << "\n" << tmux.ServerPid() << "\n" << tmux.PanePid() << "\n" << program << "\n";
    }
    std::filesystem::rename(std::string(record) + ".part", record);
    for (;;)
        pause();
}

TEST(LeftoverProcessTest, ATestKilledByItsTimeoutLeavesNoProcessBehind)
{
    if (!haveTmux())
        GTEST_SKIP() << "tmux is not installed (tools/deps.sh installs it)";
    const std::filesystem::path scratch = scratchDir();
    const std::string record = (scratch / "started.txt").string();
    const std::string output = (scratch / "copy-output.txt").string();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    // Made before the fork: the child only replaces itself.
    std::vector<std::string> words = {self, "--gtest_filter=DISABLED_LeftoverProcessChild.*",
                                      "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {std::string(RecordVariable) + "=" + record};
    for (char** variable = environ; *variable; ++variable)
        if (std::string(*variable).rfind(std::string(RecordVariable) + "=", 0) != 0)
            environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);

    const pid_t copy = fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out);
    const bool recorded = WaitUntil([&] {
        int status = 0;
        return std::filesystem::exists(record) || waitpid(copy, &status, WNOHANG) == copy;
    });
    std::ifstream in(record);
    std::string name;
    Started server, pane, program;
    in >> name >> server.pid >> pane.pid >> program.pid;
    for (Started* started : {&server, &pane, &program})
        started->startTime = startTimeOf(started->pid);

    // ctest's time-out: the test program alone is killed, with no chance to clean up.
    kill(copy, SIGKILL);
    int status = 0;
    waitpid(copy, &status, 0);
    std::ifstream copyOutput(output);
    std::stringstream text;
    text << copyOutput.rdbuf();
    ASSERT_TRUE(recorded && server.pid > 0 && pane.pid > 0 && program.pid > 0) << text.str();
    ASSERT_FALSE(server.startTime.empty() || pane.startTime.empty() || program.startTime.empty());

    const bool allGone = WaitUntil([&] { return gone(server) && gone(pane) && gone(program); },
                                   std::chrono::seconds(120));
    EXPECT_TRUE(gone(server)) << "the tmux server " << server.pid << " still runs";
    EXPECT_TRUE(gone(pane)) << "the program in the tmux pane " << pane.pid << " still runs";
    EXPECT_TRUE(gone(program)) << "the started program " << program.pid << " still runs";
    if (!allGone) {
        // This test must not leave them behind either.
        runCapture({"tmux", "-L", name, "kill-server"});
        for (const Started* started : {&server, &pane, &program})
            if (!gone(*started))
                kill(started->pid, SIGKILL);
    }
}
