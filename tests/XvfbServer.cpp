#include "XvfbServer.h"

#include "TestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn::test {

namespace {

class Server {
public:
    ~Server() { stop(); }

    std::string display(std::string* reason)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!display_.empty() || tried_) {
            if (display_.empty() && reason)
                *reason = reason_;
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
        int fds[2];
        if (pipe(fds) != 0) {
            reason_ = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        pid_ = fork();
        if (pid_ < 0) {
            reason_ = std::string("fork: ") + std::strerror(errno);
            close(fds[0]);
            close(fds[1]);
            return;
        }
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            // Own process group: a test that is killed does not take the server along
            // half-way, and the server's output stays out of the test's.
            setpgid(0, 0);
            // Ends with the test program, also when that one is killed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int devNull = open("/dev/null", O_WRONLY);
            if (devNull >= 0) {
                dup2(devNull, STDOUT_FILENO);
                dup2(devNull, STDERR_FILENO);
            }
            // Without auto-repeat ("-r"): a key that xdotool holds a moment too long on a
            // busy machine is not typed twice.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   "-noreset", "-r", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Also when the thread that started it has ended before the program, or the
        // program was killed before the death signal was set up.
        EndProcessGroupWithTestProgram(pid_);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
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
            reason_ = "Xvfb did not start (is it installed? tools/deps.sh installs it)";
            stop();
            return;
        }
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        // Mesa's software rasteriser, whatever the machine has.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        ForgetProcessGroup(pid_);
        pid_ = -1;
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

}  // namespace zarn::test
