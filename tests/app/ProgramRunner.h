// Runs the zarn program as a child process in a scratch folder with its own home
// and documents folder, and collects its exit code and standard output.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace zarn::test {

struct ProgramResult {
    int exitCode = -1;   // 128 + the signal's number when a signal ended it
    std::string output;  // standard output and standard error
    bool timedOut = false;     // killed after ProgramRun::timeoutSeconds
    long maxResidentKb = 0;    // the child's peak memory
};

struct ProgramRun {
    std::filesystem::path program;      // the zarn binary
    std::filesystem::path workFolder;   // current folder (ZARN.log lands here)
    std::filesystem::path home;         // $HOME
    std::filesystem::path documents;    // $XDG_DOCUMENTS_DIR; empty: unset
    std::vector<std::string> arguments;
    std::filesystem::path input;        // standard input; empty: the test's own
    std::filesystem::path output;       // standard output and error; empty: program-output.txt in workFolder
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
    // Running as root, the child switches to an ordinary user first (see
    // DropRootPrivileges): root would read and write where a user cannot.
    bool unprivileged = false;
    // A child still running after this many seconds is killed (a hang, not a slow
    // machine: keep it generous).
    int timeoutSeconds = 600;
};

ProgramResult RunProgram(const ProgramRun& run);

// A run of this build's zarn in `scratch`, with its home and documents folders there.
ProgramRun ScratchRun(const std::filesystem::path& scratch);

// A place for runs as an ordinary user (ProgramRun::unprivileged), who may not enter a
// checkout that lies in a folder only root may enter (a clone under a 0700 folder): a
// fresh folder of the system's temporary folder with a copy of the program and what
// its start-up reads beside it (GUI.xml), and the run's home and documents folders.
// The test hands the folder to the user (HandToUnprivileged) once it has put its files
// there. The folder goes with the object.
class UnprivilegedScratch {
public:
    UnprivilegedScratch();
    ~UnprivilegedScratch();
    UnprivilegedScratch(const UnprivilegedScratch&) = delete;
    UnprivilegedScratch& operator=(const UnprivilegedScratch&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // A run of the copy in the folder, as an ordinary user.
    ProgramRun run() const;

private:
    std::filesystem::path folder_;
};

// The same in two halves: start the child, then wait for it and collect its output.
int StartProgram(const ProgramRun& run);
ProgramResult WaitProgram(const ProgramRun& run, int child);

// The zarn binary of this build.
std::filesystem::path ZarnProgram();

// The genuine ROM images below the shared folder and the options that name them.
inline constexpr const char* GenuineRomFiles[] = {"roms/kernal.901227-03.bin", "roms/basic.901226-01.bin",
                                                  "roms/characters.901225-01.bin", "roms/1541-c000.325302-01.bin",
                                                  "roms/1541-e000.901229-06aa.bin"};
inline constexpr const char* GenuineRomOptions[] = {"-rk", "-rb", "-rc", "-r1541c", "-r1541e"};

// Appends the options that start the program on the genuine ROMs.
inline void AddGenuineRomArguments(std::vector<std::string>& words)
{
    for (size_t i = 0; i < std::size(GenuineRomFiles); ++i) {
        words.push_back(GenuineRomOptions[i]);
        words.push_back((sharedDir() / GenuineRomFiles[i]).string());
    }
}

}  // namespace zarn::test
