// The console window against a slow terminal: the zarn program on a pseudo-terminal
// of 132 x 50 with the CPU module at Verbose and the trace page in view, the test
// reading only about 10 KB a second. The emulation must not wait for the reader:
// the run ends at its cycle limit, and the window sends at most about 60 frames a
// second. Both figures are printed. The genuine ROMs are needed (skipped without).
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ProgramRunner.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace zarn::test;
using Clock = std::chrono::steady_clock;

constexpr long CycleLimit = 1000000;  // one second of the C64 at full speed

class PtyReader {
public:
    explicit PtyReader(int fd) : fd_(fd) {}
    // Reads what is there now (at most `limit` bytes); false at the end of the output.
    bool ReadSome(size_t limit)
    {
        char buffer[4096];
        const ssize_t got = read(fd_, buffer, std::min(limit, sizeof buffer));
        if (got > 0) {
            seen_.append(buffer, static_cast<size_t>(got));
            if (seen_.size() > 1 << 20)
                seen_.erase(0, seen_.size() - (1 << 19));
            return true;
        }
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
    bool WaitFor(const std::string& text, std::chrono::seconds limit = 300s)
    {
        zarn::test::ProgressWatch watch(limit);
        while (seen_.find(text) == std::string::npos) {
            if (watch.Expired() || !ReadSome(4096))
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    void Send(const std::string& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

private:
    int fd_;
    std::string seen_;
};

TEST(ConsoleWindowPty, SlowReaderNeitherStopsTheEmulationNorRaisesTheFrameRate)
{
    for (const char* rom : GenuineRomFiles)
        if (sharedFile(rom).empty())
            GTEST_SKIP() << "ROM image missing: " << (sharedDir() / rom) << " (set ZARN_SHARED_DIR)";
    const std::filesystem::path scratch = scratchDir();
    const ProgramRun run = ScratchRun(scratch);
    std::vector<std::string> arguments = {run.program.string(), "-con", "yes", "-silent", "-limitcycles",
                                          std::to_string(CycleLimit)};
    AddGenuineRomArguments(arguments);

    winsize size{};
    size.ws_col = 132;
    size.ws_row = 50;
    int master = -1;
    const auto started = Clock::now();
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(scratch.c_str()) != 0)
            _exit(126);
        setenv("HOME", run.home.c_str(), 1);
        setenv("ALSOFT_DRIVERS", "null", 1);
        setenv("TERM", "xterm", 1);
        unsetenv("DISPLAY");
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The child leads a session of its own: it ends with the test program, and with
    // this test when an assertion returns early.
    EndProcessGroupWithTestProgram(child);
    bool reaped = false;
    struct ChildGuard {
        pid_t pid;
        const bool& reaped;
        ~ChildGuard()
        {
            if (!reaped) {
                kill(pid, SIGKILL);
                int ignored = 0;
                waitpid(pid, &ignored, 0);
            }
            ForgetProcessGroup(pid);
        }
    } guard{child, reaped};
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    PtyReader reader(master);

    // The first frame is drawn whole; later ones only where cells changed, so the
    // keys go in one after the other without looking for their texts (the window
    // takes them in order).
    ASSERT_TRUE(reader.WaitFor("Enter 'help'"));
    reader.Send("\x1bOQ");               // F2
    reader.Send("ts cpu verbose\r");     // every instruction a trace line
    reader.Send("\x1b[15~");             // F5: the trace page

    // A slow reader: 1 KB every 100 ms until the program ends at its cycle limit
    // (ZARN_PTY_FAST=1 reads as fast as it can, to compare the figures).
    int status = 0;
    bool ended = false;
    const bool fast = getenv("ZARN_PTY_FAST") != nullptr;
    zarn::test::ProgressWatch watch(400s);
    while (!ended && !watch.Expired()) {
        reader.ReadSome(fast ? 4096 : 1024);
        std::this_thread::sleep_for(fast ? 1ms : 100ms);
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    reaped = true;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    close(master);
    ASSERT_TRUE(ended) << "the emulation did not reach its cycle limit with a slow reader";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "not ended by the cycle limit: " << status;

    // The window's own count, logged when it closed.
    std::ifstream log(scratch / "ZARN.log");
    std::string line, summary;
    while (std::getline(log, line))
        if (line.find("Console window: ") != std::string::npos)
            summary = line;
    unsigned long long frames = 0, bytes = 0;
    double windowSeconds = 0, rate = 0;
    ASSERT_EQ(sscanf(summary.c_str() + summary.find("Console window: "),
                     "Console window: %llu frames in %lf s (%lf per second), %llu bytes", &frames, &windowSeconds,
                     &rate, &bytes),
              4)
        << summary;
    printf("[ figures  ] %ld cycles in %.1f s of wall time (%.0f cycles per second, start-up included); "
           "%llu frames in %.1f s (%.1f per second), %llu bytes\n",
           CycleLimit, seconds, static_cast<double>(CycleLimit) / seconds, frames, windowSeconds, rate, bytes);
    EXPECT_GT(frames, 0u);
    EXPECT_LE(rate, 61.0);
}

}  // namespace
