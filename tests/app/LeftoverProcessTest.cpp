// What a test starts ends with the test program, however the test program is killed:
// the test runs a second copy of this test program, whose test starts a tmux server
// (its pane running a program) and a program through the helpers the other tests use,
// then hangs; the copy is killed (alone, with its process group, or by a real ctest's
// time-out, which kills the process tree below it too), and every process it started
// must go. Those carry the copy's environment: a process that still holds the copy's
// variable is one left behind.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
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

// True when the process's environment holds `variable` ("NAME=value"); false for a
// process that has ended (a zombie has no environment) or cannot be read.
bool carries(pid_t pid, const std::string& variable)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(in, entry, '\0'))
        if (entry == variable)
            return true;
    return false;
}

// The processes that hold `variable` in their environment, with their command lines.
std::vector<std::pair<pid_t, std::string>> carriers(const std::string& variable)
{
    std::vector<std::pair<pid_t, std::string>> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0 || !carries(pid, variable))
            continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.emplace_back(pid, command);
    }
    closedir(proc);
    return found;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts `words` with `environment`, its output into `output`; in a process group of
// its own when `ownGroup`. The argument and environment vectors are made before the
// fork: the child only replaces itself.
pid_t start(std::vector<std::string> words, std::vector<std::string> environment, const std::string& output,
            bool ownGroup)
{
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        if (ownGroup)
            setpgid(0, 0);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (child > 0 && ownGroup)
        setpgid(child, child);  // also when the parent gets here first
    close(out);
    return child;
}

enum class Kill {
    ProgramAlone,   // a crash, or a time-out that kills the test program only
    ProcessGroup,   // a runner that kills the process group it started
    CtestTimeout,   // ctest's time-out: the test program and the process tree below it
};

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
    const std::vector<std::string> copyWords = {self, "--gtest_filter=DISABLED_LeftoverProcessChild.*",
                                                "--gtest_also_run_disabled_tests"};
    // Every process of the copy inherits this variable; the record's path makes it
    // this test's own.
    const std::string marker = std::string(RecordVariable) + "=" + record;
    std::vector<std::string> environment = {marker};
    for (char** variable = environ; *variable; ++variable)
        if (std::string(*variable).rfind(std::string(RecordVariable) + "=", 0) != 0)
            environment.emplace_back(*variable);

    const struct {
        const char* name;
        Kill kill;
    } rows[] = {
        {"the test program alone", Kill::ProgramAlone},
        {"its process group", Kill::ProcessGroup},
        {"ctest's time-out", Kill::CtestTimeout},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(record);
        std::string name;
        // This test must not leave them behind either, whatever its verdict.
        struct Sweep {
            const std::string& marker;
            const std::string& name;
            ~Sweep()
            {
                if (!name.empty())
                    runCapture({"tmux", "-L", name, "kill-server"});
                for (const auto& [pid, command] : carriers(marker))
                    kill(pid, SIGKILL);
            }
        } sweep{marker, name};
        Started server, pane, program;
        auto readRecord = [&] {
            std::ifstream in(record);
            in >> name >> server.pid >> pane.pid >> program.pid;
            return server.pid > 0 && pane.pid > 0 && program.pid > 0;
        };
        if (row.kill == Kill::CtestTimeout) {
            // A ctest of its own runs the copy with a time-out; a copy killed before it
            // has started everything is run again with twice the time.
            const std::filesystem::path tests = scratch / "ctest";
            bool recorded = false;
            for (int seconds = 5; !recorded && seconds <= 160; seconds *= 2) {
                std::filesystem::remove_all(tests);
                std::filesystem::create_directories(tests);
                {
                    std::ofstream file(tests / "CTestTestfile.cmake");
                    file << "add_test(copy";
                    for (const std::string& word : copyWords)
                        file << " [==[" << word << "]==]";
                    file << ")\nset_tests_properties(copy PROPERTIES TIMEOUT " << seconds << ")\n";
                }
                const pid_t ctest = start({ZARN_CTEST_COMMAND, "--test-dir", tests.string(), "--output-on-failure"},
                                          environment, output, false);
                ASSERT_GT(ctest, 0);
                int status = 0;
                ASSERT_EQ(waitpid(ctest, &status, 0), ctest);
                ASSERT_NE(fileText(output).find("***Timeout"), std::string::npos) << fileText(output);
                recorded = std::filesystem::exists(record);
            }
            ASSERT_TRUE(recorded && readRecord()) << fileText(output);
        } else {
            const pid_t copy = start(copyWords, environment, output, true);
            ASSERT_GT(copy, 0);
            const bool recorded = WaitUntil([&] {
                int status = 0;
                return std::filesystem::exists(record) || waitpid(copy, &status, WNOHANG) == copy;
            });
            const bool read = recorded && readRecord();
            // The processes are this copy's, as the search below sees them.
            const bool marked = read && carries(server.pid, marker) && carries(pane.pid, marker) &&
                                carries(program.pid, marker);
            for (Started* started : {&server, &pane, &program})
                started->startTime = startTimeOf(started->pid);
            kill(row.kill == Kill::ProcessGroup ? -copy : copy, SIGKILL);
            int status = 0;
            waitpid(copy, &status, 0);
            ASSERT_TRUE(read) << fileText(output);
            EXPECT_TRUE(marked) << "the started processes do not carry " << marker;
            ASSERT_FALSE(server.startTime.empty() || pane.startTime.empty() || program.startTime.empty());
        }

        // A process whose environment is already gone may still be ending: the wait is
        // for the processes themselves too, not only for their marks.
        const bool timeout = row.kill == Kill::CtestTimeout;
        const bool allGone = WaitUntil(
            [&] { return carriers(marker).empty() && (timeout || (gone(server) && gone(pane) && gone(program))); },
            std::chrono::seconds(120));
        std::string left;
        for (const auto& [pid, command] : carriers(marker))
            left += "\n  " + std::to_string(pid) + " " + command;
        EXPECT_TRUE(allGone) << "still running:" << left;
        if (!timeout) {
            EXPECT_TRUE(gone(server)) << "the tmux server " << server.pid << " still runs";
            EXPECT_TRUE(gone(pane)) << "the program in the tmux pane " << pane.pid << " still runs";
            EXPECT_TRUE(gone(program)) << "the started program " << program.pid << " still runs";
        }
    }
}
