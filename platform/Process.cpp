/*
 * Starts other programs with posix_spawnp and looks programs up on PATH. RunProcess waits for the
 * end and can collect one output stream, while StartProcess returns at once and leaves the waiting
 * to a thread. Both describe the child through SpawnSetup before the spawn and reap it with
 * waitpid afterwards. The loop in RunProcess takes turns between draining the pipe, checking for
 * the end and asking the watch function.
 */
#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zarn::platform {

namespace {

// Bounds the wait in each turn of the RunProcess loop, and so roughly how late an end or a due
// watch is noticed.
constexpr int PollMilliseconds = 20;

// The spawn attributes and descriptor actions shared by both ways of starting.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        // The caller's thread may block signals (a signal-watching thread) or ignore
        // some; the program starts with nothing blocked and every action default.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        // The mask and the default set take effect only when these flags name them.
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // A program that reads its standard input gets end of file at once instead of taking input
        // meant for this process.
        posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void ToNull(int fd) { posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0); }
    // errno when the working folder can not be set up.
    int WorkIn(const std::string& folder)
    {
        if (folder.empty())
            return 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
        return posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
#else
        return ENOSYS;
#endif
    }
    // Actions run in the order they were added. The duplication has to come before the closing of
    // descriptors from 3 up that Spawn adds last, or pipeEnd would be gone already.
    void ToPipe(int fd, int pipeEnd) { posix_spawn_file_actions_adddup2(&actions_, pipeEnd, fd); }

    // errno, or 0 with `pid` set.
    int Spawn(const std::vector<std::string>& arguments, pid_t& pid)
    {
        if (arguments.empty() || arguments[0].empty())
            return ENOENT;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Nothing of ours (sockets, files, the pipe's other end) leaks into the program.
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
        // The pointers borrow the strings in arguments, which outlive the call; the list must end
        // with a null pointer.
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        return posix_spawnp(&pid, argv[0], &actions_, &attributes_, argv.data(), environ);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Sets either the exit code or the signal. On Linux a status of 256 gives exit code 1, and a
// status of 9 gives signal 9.
void SetEnd(ProcessResult& result, int status)
{
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
}

// Waits for the end without a limit, across interruptions.
int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    return status;
}

// Reads what the pipe holds now; false at its end.
bool ReadAvailable(int fd, const ProcessOptions& options, ProcessResult& result)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // The output never grows past maxOutput, so room does not wrap. With a limit of 100,
            // 90 bytes held and 30 read, room is 10: ten bytes are kept and outputCut is set.
            // Reading goes on with room 0, because a full pipe would block the program.
            const size_t room = options.maxOutput - result.output.size();
            if (static_cast<size_t>(n) > room)
                result.outputCut = true;
            result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // An empty pipe that still has a writer gives true; end of file (n is 0) and real errors
        // give false, and the caller's loop then closes the descriptor.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& arguments, const ProcessOptions& options)
{
    ProcessResult result;
    SpawnSetup setup;
    int pipeFds[2] = {-1, -1};
    const bool capture = options.capture != ProcessOptions::Capture::None;
    // Close-on-exec keeps both ends out of programs that other threads start meanwhile; the copy
    // made by dup2 in the child does not inherit the flag.
    if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.startError = errno;
        return result;
    }
    const int captured = options.capture == ProcessOptions::Capture::StandardError ? 2 : 1;
    for (int fd : {1, 2}) {
        if (capture && fd == captured)
            setup.ToPipe(fd, pipeFds[1]);
        else
            setup.ToNull(fd);
    }
    pid_t pid = 0;
    result.startError = setup.WorkIn(options.workingDirectory);
    if (result.startError == 0)
        result.startError = setup.Spawn(arguments, pid);
    // As long as this process held the write end, the read end would never report end of file.
    if (capture)
        close(pipeFds[1]);
    if (result.startError != 0) {
        if (capture)
            close(pipeFds[0]);
        return result;
    }

    int readFd = capture ? pipeFds[0] : -1;
    // ReadAvailable reads until nothing is left, so a blocking descriptor would hold it there
    // while the program is silent, and neither the watch nor the end would be checked.
    if (readFd >= 0)
        fcntl(readFd, F_SETFL, fcntl(readFd, F_GETFL) | O_NONBLOCK);
    if (readFd < 0 && !options.watch) {
        SetEnd(result, WaitFor(pid));
        return result;
    }

    auto nextWatch = std::chrono::steady_clock::now() + options.watchInterval;
    for (;;) {
        if (readFd >= 0) {
            pollfd p{readFd, POLLIN, 0};
            // poll also wakes for a hang-up. A program may close its output and run on; the loop
            // then only sleeps between checks.
            if (poll(&p, 1, PollMilliseconds) > 0 && !ReadAvailable(readFd, options, result)) {
                close(readFd);
                readFd = -1;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(PollMilliseconds));
        }
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            SetEnd(result, status);
            break;
        }
        if (options.watch && std::chrono::steady_clock::now() >= nextWatch) {
            // Counted from now rather than from the missed time, so a late turn does not cause a
            // burst of calls.
            nextWatch = std::chrono::steady_clock::now() + options.watchInterval;
            if (!options.watch()) {
                // The child has not been reaped yet, so pid still belongs to it. SIGKILL can not
                // be caught or ignored, which is why the wait after it has no limit.
                kill(pid, SIGKILL);
                result.stoppedByWatch = true;
                SetEnd(result, WaitFor(pid));
                break;
            }
        }
    }
    // What the program wrote just before its end; a descendant that keeps the pipe
    // open is not waited for.
    if (readFd >= 0) {
        ReadAvailable(readFd, options, result);
        close(readFd);
    }
    return result;
}

int StartProcess(const std::vector<std::string>& arguments)
{
    SpawnSetup setup;
    setup.ToNull(1);
    setup.ToNull(2);
    pid_t pid = 0;
    const int error = setup.Spawn(arguments, pid);
    if (error != 0)
        return error;
    // Somebody has to collect the exit status, or the ended program would stay as a zombie until
    // this process ends.
    std::thread([pid] { WaitFor(pid); }).detach();
    return 0;
}

std::string FindProgramOnPath(const std::string& name)
{
    auto executable = [](const std::string& path) {
        // Folders usually pass the X_OK test too, hence the check for a regular file.
        struct stat st{};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
    };
    if (name.empty())
        return {};
    // As in a shell, a name with a slash is a path of its own and is not searched for.
    if (name.find('/') != std::string::npos)
        return executable(name) ? name : std::string();
    const char* variable = std::getenv("PATH");
    const std::string path = variable && *variable ? variable : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(':', start);
        // For "/usr/bin::/bin" the folders are "/usr/bin", an empty one and "/bin"; the empty one
        // is skipped and does not stand for the current folder.
        std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty()) {
            const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
            if (executable(candidate))
                return candidate;
        }
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
}

}  // namespace zarn::platform
