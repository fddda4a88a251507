// xdotool for the tests that type into a window under the tests' Xvfb.
#pragma once

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace zarn::test {

// Runs xdotool with the words in the environment `envp`; true when it ran and
// succeeded. Its standard output goes to `output` when given, else nowhere: it stays
// out of the test's.
inline bool RunXdotool(const std::vector<std::string>& words, char** envp, std::string* output)
{
    std::vector<std::string> copies = words;
    std::string program = "xdotool";
    std::vector<char*> argv{program.data()};
    for (std::string& w : copies)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "xdotool", &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while (spawned == 0 && (n = read(fds[0], buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    if (spawned != 0)
        return false;
    if (output)
        *output = text;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// On DISPLAY's X server.
inline bool Xdotool(const std::vector<std::string>& words)
{
    return RunXdotool(words, environ, nullptr);
}

// The same on the X server `display` (":N") instead of DISPLAY's; xdotool's standard
// output goes to `output` when given.
inline bool XdotoolOn(const std::string& display, const std::vector<std::string>& words,
                      std::string* output = nullptr)
{
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("DISPLAY=", 0) != 0)
            variables.emplace_back(*e);
    variables.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    return RunXdotool(words, envp.data(), output);
}

}  // namespace zarn::test
