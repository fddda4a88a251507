// xdotool for the tests that type into a window under the tests' Xvfb.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace zarn::test {

// Runs xdotool with the words; true when it ran and succeeded. Its own output stays
// out of the test's.
inline bool Xdotool(const std::vector<std::string>& words)
{
    std::vector<std::string> copies = words;
    std::string program = "xdotool";
    std::vector<char*> argv{program.data()};
    for (std::string& w : copies)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "xdotool", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zarn::test
