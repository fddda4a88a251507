#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <thread>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace zarn::test {

std::filesystem::path sharedDir()
{
    return std::filesystem::path(ZARN_SHARED_DIR);
}

std::filesystem::path sharedFile(const std::string& relative)
{
    std::filesystem::path p = sharedDir() / relative;
    std::error_code ec;
    return std::filesystem::exists(p, ec) ? p : std::filesystem::path();
}

std::filesystem::path scratchDir()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    for (char& c : name)
        if (c == '/') c = '_';
    std::filesystem::path dir = std::filesystem::current_path() / "scratch" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

namespace {

uint64_t nanoseconds(const timespec& t)
{
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t clockNanoseconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return nanoseconds(t);
}

// The processor time of the living processes below `pid` (their own and that of the
// children they have reaped), in clock ticks.
uint64_t descendantTicks(pid_t pid, int depth = 0)
{
    uint64_t ticks = 0;
    if (depth > 16)
        return ticks;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(base, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::ifstream children(it->path() / "children");
        for (pid_t child = 0; children >> child;) {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string line;
            std::getline(stat, line);
            // "pid (name) state ppid ...": utime, stime, cutime and cstime are the 14th
            // to 17th fields, the 12th to 15th after the name's closing parenthesis.
            const size_t close = line.rfind(')');
            if (close != std::string::npos) {
                std::istringstream fields(line.substr(close + 2));
                std::string field;
                for (int i = 0; i < 11 && fields >> field; ++i) {
                }
                uint64_t value = 0;
                for (int i = 0; i < 4 && fields >> value; ++i)
                    ticks += value;
            }
            ticks += descendantTicks(child, depth + 1);
        }
    }
    return ticks;
}

}  // namespace

uint64_t ProgramCpuNanoseconds()
{
    // The calling thread's time first: the process's, read after, holds all of it.
    const uint64_t own = clockNanoseconds(CLOCK_THREAD_CPUTIME_ID);
    const uint64_t all = clockNanoseconds(CLOCK_PROCESS_CPUTIME_ID);
    uint64_t used = all > own ? all - own : 0;
    rusage reaped{};
    if (getrusage(RUSAGE_CHILDREN, &reaped) == 0)
        used += (static_cast<uint64_t>(reaped.ru_utime.tv_sec) + static_cast<uint64_t>(reaped.ru_stime.tv_sec)) *
                    1000000000u +
                (static_cast<uint64_t>(reaped.ru_utime.tv_usec) + static_cast<uint64_t>(reaped.ru_stime.tv_usec)) * 1000u;
    static const long tick = sysconf(_SC_CLK_TCK);
    return used + descendantTicks(getpid()) * (1000000000u / static_cast<uint64_t>(tick > 0 ? tick : 100));
}

ProgressWatch::ProgressWatch(std::chrono::milliseconds stall, std::function<uint64_t()> counter)
    : stall_(stall), counter_(std::move(counter)), start_(std::chrono::steady_clock::now()), sampled_(start_),
      markTime_(start_), mark_(progress())
{
}

std::pair<uint64_t, uint64_t> ProgressWatch::progress() const
{
    return {ProgramCpuNanoseconds(), counter_ ? counter_() : 0};
}

bool ProgressWatch::Expired()
{
    if (expired_)
        return true;
    const auto now = std::chrono::steady_clock::now();
    const auto since = now - sampled_;
    if (since < std::chrono::milliseconds(50))
        return false;
    sampled_ = now;
    // A longer gap between two looks means this thread did not run either: the whole
    // process was stopped or starved, which is no stall of the program.
    if (since < std::chrono::seconds(1))
        stalled_ += since;
    // Progress is the counter moving, or processor time of at least a hundredth of the
    // time since the last progress: a sanitizer's or a library's housekeeping thread
    // takes less than that, a starved program that gets anywhere more.
    const auto seen = progress();
    const uint64_t wall = static_cast<uint64_t>(std::chrono::nanoseconds(now - markTime_).count());
    if (seen.second != mark_.second || (seen.first > mark_.first && (seen.first - mark_.first) * 100 >= wall)) {
        markTime_ = now;
        mark_ = seen;
        stalled_ = std::chrono::nanoseconds(0);
    }
    expired_ = stalled_ >= stall_ || now - start_ >= std::max<std::chrono::nanoseconds>(MaxWait, stall_);
    return expired_;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound,
               const std::function<uint64_t()>& counter)
{
    // A condition met at once is seen at once; a long wait (a window starting under a
    // sanitizer) polls more slowly, so that it takes little from the threads it waits for.
    ProgressWatch watch(bound, counter);
    std::chrono::microseconds pause(200);
    // `done` is asked once per round and its answer kept: a condition that held in the
    // loop must not be asked again after it (a predicate need not stay true).
    while (!done()) {
        if (watch.Expired())
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
    return true;
}

namespace {

bool nobody(uid_t& uid, gid_t& gid)
{
    const passwd* user = getpwnam("nobody");
    if (!user)
        return false;
    uid = user->pw_uid;
    gid = user->pw_gid;
    return true;
}

}  // namespace

bool DropRootPrivileges()
{
    if (geteuid() != 0)
        return true;
    uid_t uid = 0;
    gid_t gid = 0;
    return nobody(uid, gid) && setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 &&
           geteuid() != 0;
}

void HandToUnprivileged(const std::filesystem::path& tree)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (geteuid() != 0 || !nobody(uid, gid))
        return;
    std::error_code error;
    if (lchown(tree.c_str(), uid, gid) != 0)
        return;
    for (auto it = std::filesystem::recursive_directory_iterator(tree, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (lchown(it->path().c_str(), uid, gid) != 0)
            return;
}

int RunUnprivileged(const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
        _exit(DropRootPrivileges() ? body() : 125);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string CommandOutput(const std::string& commandLine)
{
    std::string output;
    if (FILE* pipe = popen(commandLine.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, n);
        pclose(pipe);
    }
    return output;
}

namespace {

uint64_t statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
    return 0;
}

}  // namespace

std::vector<std::filesystem::path> CorpusFiles(const std::string& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ZARN_TESTS_DIR) / folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::chrono::nanoseconds ProcessCpuTime()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

uint64_t ResidentBytes()
{
    return statusKilobytes("VmRSS") * 1024;
}

uint64_t PeakResidentBytes()
{
    return statusKilobytes("VmHWM") * 1024;
}

bool ResetPeakResident()
{
    // "5" resets the peak resident size to the current one.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5" << std::flush;
    return clear.good();
}

namespace {

// The watcher: a shell that reads "group N", "forget N", "tmux NAME" and "forgettmux
// NAME" lines and, at the end of its input, ends what is still registered. It ignores
// the signals that a terminal or a killed process group would send it.
constexpr const char* WatcherScript = R"(trap '' HUP INT QUIT TERM PIPE
groups=' '
servers=' '
while read -r kind value; do
  case "$kind" in
    group) groups="$groups$value " ;;
    forget) kept=' '; for g in $groups; do [ "$g" = "$value" ] || kept="$kept$g "; done; groups=$kept ;;
    tmux) servers="$servers$value " ;;
    forgettmux) kept=' '; for t in $servers; do [ "$t" = "$value" ] || kept="$kept$t "; done; servers=$kept ;;
  esac
done
for t in $servers; do tmux -L "$t" kill-server >/dev/null 2>&1; done
for g in $groups; do kill -9 "-$g" >/dev/null 2>&1; done
)";

class Watcher {
public:
    void Tell(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (socket_ < 0 && !start())
            return;
        const std::string text = line + "\n";
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

private:
    bool start()
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        const pid_t child = fork();
        if (child < 0) {
            close(ends[0]);
            close(ends[1]);
            return false;
        }
        if (child == 0) {
            // Only async-signal-safe calls until the shell runs: the test program may
            // have threads. The watcher leaves the test program's process tree (this
            // child ends, so init takes it over): ctest's time-out kills the test
            // program with every process below it, and would kill the watcher with it,
            // while tmux servers, having daemonised, live on. A session of its own
            // keeps it out of a kill of the test program's process group, or a hang-up
            // of its terminal.
            setsid();
            const pid_t watcher = fork();
            if (watcher != 0)
                _exit(watcher < 0 ? 1 : 0);
            dup2(ends[1], STDIN_FILENO);
            const int devNull = open("/dev/null", O_WRONLY);
            if (devNull >= 0) {
                dup2(devNull, STDOUT_FILENO);
                dup2(devNull, STDERR_FILENO);
            }
            closefrom(3);
            execl("/bin/sh", "sh", "-c", WatcherScript, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[1]);
        // The watcher's parent ends at once. (Had it failed to start the watcher, the
        // socket's other end is closed and nothing is sent.)
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        socket_ = ends[0];
        return true;
    }

    std::mutex lock_;
    int socket_ = -1;  // held until the process ends; its close is the watcher's signal
};

Watcher& watcher()
{
    // Never destroyed: the socket must stay open until the process itself ends.
    static Watcher* instance = new Watcher;
    return *instance;
}

}  // namespace

void EndProcessGroupWithTestProgram(pid_t group)
{
    if (group > 0)
        watcher().Tell("group " + std::to_string(group));
}

void ForgetProcessGroup(pid_t group)
{
    if (group > 0)
        watcher().Tell("forget " + std::to_string(group));
}

void EndTmuxServerWithTestProgram(const std::string& socketName)
{
    watcher().Tell("tmux " + socketName);
}

void ForgetTmuxServer(const std::string& socketName)
{
    watcher().Tell("forgettmux " + socketName);
}

}  // namespace zarn::test
