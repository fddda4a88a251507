// Starting other programs: posix_spawn with an argument vector, never a shell
// command line, so no name is ever parsed as a command. The program gets no
// input (standard input reads /dev/null), only the descriptors 0 to 2, an empty
// signal mask and default signal actions.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zarn::platform {

struct ProcessOptions {
    enum class Capture {
        None,            // standard output and error go to /dev/null
        StandardOutput,  // standard output is read into the result, error to /dev/null
        StandardError,   // standard error is read into the result, output to /dev/null
    };
    Capture capture = Capture::None;
    // Reading stops here; the rest of the output is drained and dropped.
    size_t maxOutput = 1 << 20;
    // Called about every `watchInterval` while the program runs; false ends it
    // (SIGKILL).
    std::function<bool()> watch;
    std::chrono::milliseconds watchInterval{100};
    // The program's working folder; empty keeps the caller's.
    std::string workingDirectory;
};

struct ProcessResult {
    int startError = 0;  // errno when the program could not be started (ENOENT: no such program)
    int exitCode = -1;   // when it exited
    int signal = 0;      // when a signal ended it
    bool stoppedByWatch = false;
    bool outputCut = false;  // more than maxOutput bytes came
    std::string output;

    bool Started() const { return startError == 0; }
    bool Succeeded() const { return startError == 0 && signal == 0 && exitCode == 0; }
};

// Runs the program named by arguments[0] (looked up on the PATH when it holds no
// '/') with the rest as its arguments, and waits for it to end.
ProcessResult RunProcess(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

// Starts the program without waiting for it; its end is collected in the
// background. Returns 0, or errno when it could not be started.
int StartProcess(const std::vector<std::string>& arguments);

// The program's full path when it is found on the PATH as an executable file;
// empty when not.
std::string FindProgramOnPath(const std::string& name);

}  // namespace zarn::platform
