// Shared helpers of the test programs: where the test data lives, scratch folders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

namespace zarn::test {

// The folder with roms/, testdata/ and testprogs/ (set by CMake, ZARN_SHARED_DIR).
std::filesystem::path sharedDir();

// A file below the shared folder, or an empty path when it does not exist.
std::filesystem::path sharedFile(const std::string& relative);

// A fresh, empty scratch folder for the running test, below the build folder.
std::filesystem::path scratchDir();

// The files of a corpus kept with the tests (`folder` below tests/, such as
// "drive/corpus/media"), in name order: inputs that once found faults in a
// reader, replayed by its tests.
std::vector<std::filesystem::path> CorpusFiles(const std::string& folder);

// How a test waits for the running program. The program may be starved (a loaded CI
// machine, a sanitizer, the slowed run of tools/test.sh that stops it most of the
// time), so a wait never ends on a wall-clock deadline while the program still moves:
// it gives up only when the program has made no progress for `stall` - the test
// process's other threads and the processes it started (the zarn program, Xvfb, a
// server) used next to no processor time (below a hundredth of the time), and the
// caller's counter (frames, cycles), when given, stood still. A stretch in which the watching thread itself did not run (the
// whole process stopped) is not counted as a stall. Against a program that spins
// without getting anywhere, a wait also ends after MaxWait, whatever the progress.
class ProgressWatch {
public:
    static constexpr std::chrono::minutes MaxWait{10};

    explicit ProgressWatch(std::chrono::milliseconds stall = std::chrono::minutes(5),
                           std::function<uint64_t()> counter = {});
    // True once the program has stalled for `stall`, or MaxWait has passed. Cheap to
    // ask often: it samples the processor times at most every 50 ms.
    bool Expired();

private:
    // The program's processor time and the caller's counter: either moving is progress.
    std::pair<uint64_t, uint64_t> progress() const;

    std::chrono::milliseconds stall_;
    std::function<uint64_t()> counter_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point sampled_;
    std::chrono::steady_clock::time_point markTime_;  // the last progress seen, and its figures
    std::pair<uint64_t, uint64_t> mark_;
    std::chrono::nanoseconds stalled_{0};
    bool expired_ = false;
};

// Polls `done` until it holds; false when the program stalls for `bound` first (see
// ProgressWatch). Let a fault show within seconds by waiting for the condition or its
// opposite (`done` true on either, the test then checks which). `done` has no side
// effects and takes no timed samples: whether it holds must not depend on when it is
// asked. `counter` (frames, cycles) counts as progress besides the processor time.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::minutes(5),
               const std::function<uint64_t()>& counter = {});

// WaitUntil for a condition that a condition variable announces: waits on `changed`
// with `lock` held until `done` holds; false when the program stalls for `bound` first.
template <class Lock, class Done>
bool WaitOn(std::condition_variable& changed, Lock& lock, Done done,
            std::chrono::milliseconds bound = std::chrono::minutes(5))
{
    ProgressWatch watch(bound);
    while (!done()) {
        if (watch.Expired())
            return false;
        changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

// Processor time, in nanoseconds, used so far by this process's threads but the
// calling one, and by the processes below it (running, or ended and reaped): what the
// program under test has done while the test waited.
uint64_t ProgramCpuNanoseconds();

// What an ordinary user meets (a file that cannot be read, a folder that cannot be
// written) is tested as root too (CI runs as root, and root reads and writes
// anything): a child process switches to the user "nobody" first. True when the
// process runs as an ordinary user now (it did already, or the switch worked).
bool DropRootPrivileges();
// Hands a scratch tree to that user, so that such a child can write there. Does
// nothing when the tests do not run as root.
void HandToUnprivileged(const std::filesystem::path& tree);

// Runs `body` in a child process without root's privileges and returns its exit
// code (its output goes where the test's goes); -1 when the child did not exit.
int RunUnprivileged(const std::function<int()>& body);

// The standard output of a shell command line (a tool such as ffprobe), empty when
// it cannot be run.
std::string CommandOutput(const std::string& commandLine);

// The processor time all threads of this process have used so far. A bound on the
// cost of some work (a parser that must not be quadratic) holds on a busy machine,
// where the same work takes many times as long by the wall clock.
std::chrono::nanoseconds ProcessCpuTime();

// Resident memory of this process in bytes (VmRSS), and its peak (VmHWM) since the
// process started or since ResetPeakResident; 0 when /proc cannot tell. Memory that
// grows with what a test feeds in shows as the peak's growth over the resident
// size before: a bound far below the input's size catches a copy held whole.
uint64_t ResidentBytes();
uint64_t PeakResidentBytes();
// False when the kernel does not let the peak be reset.
bool ResetPeakResident();

// What a test starts outside its own process ends with the test program, however the
// program ends: finished, crashed, or killed by ctest's time-out, which kills the test
// program and the processes below it, but not what has left its process tree (a tmux
// server daemonises; a program run in its pane is the server's). A watcher process
// (started on first use, outside the test program's process tree, process group and
// session) holds one end of a socket that only the test program holds the other end
// of; when that closes it kills the process groups and tmux servers still registered.
// A test forgets what it has ended itself (a process it has reaped, whose number may be
// given to another process later).
void EndProcessGroupWithTestProgram(pid_t group);
void ForgetProcessGroup(pid_t group);
// A tmux server of the test's own socket name (tmux -L): kill-server, which also
// hangs up the programs in its panes.
void EndTmuxServerWithTestProgram(const std::string& socketName);
void ForgetTmuxServer(const std::string& socketName);

}  // namespace zarn::test

// Skips the running test with a message when a file of the shared test data is missing.
#define ZARN_REQUIRE_SHARED(path_var, relative)                                          \
    const std::filesystem::path path_var = ::zarn::test::sharedFile(relative);           \
    if (path_var.empty())                                                                \
        GTEST_SKIP() << "test data missing: " << (::zarn::test::sharedDir() / (relative)) \
                     << " (set ZARN_SHARED_DIR)"
