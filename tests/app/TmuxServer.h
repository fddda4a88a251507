// A private tmux server for the tests that run a program on a terminal: keys go in
// with send-keys, the screen comes back with capture-pane.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"

namespace zarn::test {

// Runs a program with an argument vector; its standard output.
inline std::string runCapture(const std::vector<std::string>& words)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        std::vector<std::string> copy = words;
        for (std::string& word : copy)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return out;
}

inline bool haveTmux()
{
    return runCapture({"sh", "-c", "command -v tmux"}).find("tmux") != std::string::npos;
}

// A tmux server of the test's own (tmux -L) with one session. It ends with the object
// and, should the test never get there (a time-out kills the test program), with the
// test program.
class Tmux {
public:
    Tmux() : name_("zarn-test-" + std::to_string(getpid()) + "-" + std::to_string(nextNumber()))
    {
        EndTmuxServerWithTestProgram(name_);
    }
    ~Tmux()
    {
        tmux({"kill-server"});
        ForgetTmuxServer(name_);
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    const std::string& Name() const { return name_; }

    std::string tmux(std::vector<std::string> words)
    {
        words.insert(words.begin(), {"tmux", "-L", name_, "-f", "/dev/null"});
        return runCapture(words);
    }
    void Start(const std::string& command, int columns, int rows)
    {
        tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), "-s", "main",
              command});
    }
    void Keys(const std::vector<std::string>& keys)
    {
        std::vector<std::string> words{"send-keys", "-t", "main"};
        words.insert(words.end(), keys.begin(), keys.end());
        tmux(words);
    }
    void Text(const std::string& text) { tmux({"send-keys", "-t", "main", "-l", text}); }
    std::string Screen(bool escapes = false)
    {
        return escapes ? tmux({"capture-pane", "-p", "-e", "-t", "main"}) : tmux({"capture-pane", "-p", "-t", "main"});
    }
    std::string Title() { return tmux({"display-message", "-p", "-t", "main", "#{pane_title}"}); }
    // Polls the screen until the check holds; the last screen. The bound is for a
    // hang: the program under a sanitizer on a busy machine may take minutes.
    bool WaitFor(const std::function<bool(const std::string&)>& check, std::string* last = nullptr,
                 bool escapes = false)
    {
        std::string screen;
        zarn::test::ProgressWatch watch(std::chrono::seconds(300));
        while (!watch.Expired()) {
            screen = Screen(escapes);
            if (check(screen)) {
                if (last)
                    *last = screen;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (last)
            *last = screen;
        return false;
    }
    bool WaitForText(const std::string& text, std::string* last = nullptr)
    {
        return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; }, last);
    }

    // The process ids of the server and of the session's pane program; 0 before the
    // session runs.
    pid_t ServerPid() { return std::atoi(tmux({"display-message", "-p", "-t", "main", "#{pid}"}).c_str()); }
    pid_t PanePid() { return std::atoi(tmux({"display-message", "-p", "-t", "main", "#{pane_pid}"}).c_str()); }

private:
    static int nextNumber()
    {
        static std::atomic<int> number{0};
        return number++;
    }

    std::string name_;
};

}  // namespace zarn::test
