#include "XvfbServer.h"

#include "TestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn::test {

namespace {

// Starts Xvfb with the arguments after its display choice; its standard error (the
// audit, when asked for) goes to `errors`, else nowhere. Sets `pid` and `display`, or
// `reason`.
void startXvfb(const std::vector<std::string>& arguments, const std::string& errors, pid_t& pid,
               std::string& display, std::string& reason)
{
    int fds[2];
    if (pipe(fds) != 0) {
        reason = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // Made before the fork: the child of a threaded program only execs.
    std::vector<std::string> words{"Xvfb", "-displayfd", std::to_string(fds[1])};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid < 0) {
        reason = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        close(fds[0]);
        // Own process group: a test that is killed does not take the server along
        // half-way, and the server's output stays out of the test's.
        setpgid(0, 0);
        // Ends with the test program, also when that one is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0)
            dup2(devNull, STDOUT_FILENO);
        const int errorFile = errors.empty() ? devNull : open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errorFile >= 0)
            dup2(errorFile, STDERR_FILENO);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(fds[1]);
    // Also when the thread that started it has ended before the program, or the
    // program was killed before the death signal was set up.
    EndProcessGroupWithTestProgram(pid);
    std::string number;
    zarn::test::ProgressWatch watch(std::chrono::seconds(120));
    while (!watch.Expired()) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char c = 0;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0)
            break;  // the server ended without a display number
        if (c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        reason = "Xvfb did not start (is it installed? tools/deps.sh installs it)";
        return;
    }
    display = ":" + number;
}

void stopXvfb(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ForgetProcessGroup(pid);
    pid = -1;
}

class Server {
public:
    ~Server() { stopXvfb(pid_); }

    std::string display(std::string* reason)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!display_.empty() || tried_) {
            if (display_.empty() && reason)
                *reason = reason_;
            pointAtServer();
            return display_;
        }
        tried_ = true;
        start();
        if (display_.empty() && reason)
            *reason = reason_;
        return display_;
    }

private:
    void start()
    {
        // Without auto-repeat ("-r"): a key that xdotool holds a moment too long on a
        // busy machine is not typed twice.
        startXvfb({"-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset", "-r"}, std::string(), pid_,
                  display_, reason_);
        if (display_.empty()) {
            stopXvfb(pid_);
            return;
        }
        pointAtServer();
    }

    // Again on every request: a test that tried a display of its own may have left
    // DISPLAY elsewhere (or unset), and windows there would miss the server.
    void pointAtServer()
    {
        if (display_.empty())
            return;
        const char* current = std::getenv("DISPLAY");
        if (!current || display_ != current)
            setenv("DISPLAY", display_.c_str(), 1);
        // Mesa's software rasteriser, whatever the machine has.
        const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
        if (!software || std::string(software) != "1")
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    }

    std::mutex lock_;
    bool tried_ = false;
    pid_t pid_ = -1;
    std::string display_;
    std::string reason_;
};

Server& server()
{
    static Server instance;
    return instance;
}

}  // namespace

std::string XvfbDisplay(std::string* reason)
{
    return server().display(reason);
}

PrivateXvfb::PrivateXvfb(const Options& options)
{
    std::vector<std::string> arguments{"-screen", "0",
                                       std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
                                       "-nolisten", "tcp", "-r"};
    if (!options.resets)
        arguments.push_back("-noreset");
    if (!options.audit.empty())
        arguments.insert(arguments.end(), {"-audit", "4"});
    startXvfb(arguments, options.audit.string(), pid_, display_, reason_);
    if (display_.empty())
        stopXvfb(pid_);
}

PrivateXvfb::~PrivateXvfb()
{
    stopXvfb(pid_);
}

std::string UnusedDisplay()
{
    // High numbers, which servers started with -displayfd reach last.
    for (int n = 900; n < 1000; ++n) {
        const std::string number = std::to_string(n);
        std::error_code ignored;
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + number, ignored) &&
            !std::filesystem::exists("/tmp/.X" + number + "-lock", ignored))
            return ":" + number;
    }
    return ":999";
}

}  // namespace zarn::test
