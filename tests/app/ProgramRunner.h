// Runs the zarn program as a child process in a scratch folder with its own home
// and documents folder, and collects its exit code and standard output.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zarn::test {

struct ProgramResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

struct ProgramRun {
    std::filesystem::path program;      // the zarn binary
    std::filesystem::path workFolder;   // current folder (ZARN.log lands here)
    std::filesystem::path home;         // $HOME
    std::filesystem::path documents;    // $XDG_DOCUMENTS_DIR; empty: unset
    std::vector<std::string> arguments;
    std::filesystem::path input;        // standard input; empty: the test's own
};

ProgramResult RunProgram(const ProgramRun& run);

// The same in two halves: start the child, then wait for it and collect its output.
int StartProgram(const ProgramRun& run);
ProgramResult WaitProgram(const ProgramRun& run, int child);

// The zarn binary of this build.
std::filesystem::path ZarnProgram();

}  // namespace zarn::test
