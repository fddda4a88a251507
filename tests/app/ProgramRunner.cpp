#include "ProgramRunner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "app/ZarnProgramPath.h"

namespace zarn::test {

std::filesystem::path ZarnProgram()
{
    return ZARN_PROGRAM_PATH;
}

namespace {

std::filesystem::path outputFileOf(const ProgramRun& run)
{
    return run.output.empty() ? run.workFolder / "program-output.txt" : run.output;
}

}  // namespace

int StartProgram(const ProgramRun& run)
{
    const std::filesystem::path outputFile = outputFileOf(run);
    const pid_t child = fork();
    if (child == 0) {
        // Child: only async-signal-safe work would be strict; a test child may do more.
        // A process group of its own, with whatever the program starts, ends with the
        // test program (see EndProcessGroupWithTestProgram).
        setpgid(0, 0);
        if (chdir(run.workFolder.c_str()) != 0)
            _exit(126);
        const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0)
            _exit(126);
        if (!run.input.empty()) {
            const int in = open(run.input.c_str(), O_RDONLY);
            if (in < 0)
                _exit(126);
            dup2(in, STDIN_FILENO);
            close(in);
        }
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        close(out);
        if (run.unprivileged && !DropRootPrivileges())
            _exit(125);
        // A scratch home would start every run with an empty shader cache, and Mesa's
        // software renderer would compile each shader again (seconds under the
        // sanitizers): the runs share the test program's cache.
        if (getenv("MESA_SHADER_CACHE_DIR") == nullptr) {
            const char* cache = getenv("XDG_CACHE_HOME");
            const char* home = getenv("HOME");
            const std::string dir = cache != nullptr && *cache != '\0'  ? std::string(cache)
                                    : home != nullptr && *home != '\0' ? std::string(home) + "/.cache"
                                                                       : std::string();
            if (!dir.empty())
                setenv("MESA_SHADER_CACHE_DIR", dir.c_str(), 1);
        }
        setenv("HOME", run.home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        if (run.documents.empty())
            unsetenv("XDG_DOCUMENTS_DIR");
        else
            setenv("XDG_DOCUMENTS_DIR", run.documents.c_str(), 1);
        // Sound goes to OpenAL's null device unless the test names one: a host sound
        // server would make a run depend on the machine, and its client library's own
        // threads are not this program's to check.
        setenv("ALSOFT_DRIVERS", "null", 1);
        for (const auto& [name, value] : run.environment)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        std::string program = run.program.string();
        argv.push_back(program.data());
        std::vector<std::string> arguments = run.arguments;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (child > 0) {
        setpgid(child, child);  // also when the parent gets here first
        EndProcessGroupWithTestProgram(child);
    }
    return child;
}

ProgramResult WaitProgram(const ProgramRun& run, int child)
{
    ProgramResult result;
    if (child < 0)
        return result;
    int status = 0;
    struct rusage usage{};
    zarn::test::ProgressWatch watch(std::chrono::seconds(run.timeoutSeconds));
    for (;;) {
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return result;
        if (!result.timedOut && watch.Expired()) {
            result.timedOut = true;
            kill(child, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reaped: its number may be another process's soon.
    ForgetProcessGroup(child);
    result.maxResidentKb = usage.ru_maxrss;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(outputFileOf(run), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    result.output = text.str();
    return result;
}

ProgramResult RunProgram(const ProgramRun& run)
{
    return WaitProgram(run, StartProgram(run));
}

ProgramRun ScratchRun(const std::filesystem::path& scratch)
{
    ProgramRun run;
    run.program = ZarnProgram();
    run.workFolder = scratch;
    run.home = scratch / "home";
    run.documents = scratch / "documents";
    std::filesystem::create_directories(run.home);
    return run;
}

UnprivilegedScratch::UnprivilegedScratch()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-user-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return;
    folder_ = pattern;
    // The user needs no more than to enter the folder and read and run the program.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                              std::filesystem::perms::others_exec);
    const std::filesystem::path program = ZarnProgram();
    const std::filesystem::path copy = folder_ / "program";
    std::filesystem::create_directories(copy);
    for (const std::filesystem::path& file : {program, program.parent_path() / "GUI.xml"}) {
        std::error_code error;
        // A second name of the same file costs nothing (the sanitizer build's program
        // is large); a copy where the temporary folder is another file system.
        std::filesystem::create_hard_link(file, copy / file.filename(), error);
        if (error)
            std::filesystem::copy_file(file, copy / file.filename());
    }
    std::filesystem::create_directories(folder_ / "home");
}

UnprivilegedScratch::~UnprivilegedScratch()
{
    std::error_code error;
    if (!folder_.empty())
        std::filesystem::remove_all(folder_, error);
}

ProgramRun UnprivilegedScratch::run() const
{
    ProgramRun run;
    run.program = folder_ / "program" / ZarnProgram().filename();
    run.workFolder = folder_;
    run.home = folder_ / "home";
    run.documents = folder_ / "documents";
    run.unprivileged = true;
    return run;
}

}  // namespace zarn::test
