#include "app/AppPaths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/String.h"
#include "platform/Files.h"

extern char** environ;

namespace {

// Runs `xdg-user-dir DOCUMENTS` (an argument vector, no shell) and returns its
// first output line; empty when the tool is missing or fails.
std::string queryXdgUserDir()
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
    char tool[] = "xdg-user-dir";
    char which[] = "DOCUMENTS";
    char* argv[] = {tool, which, nullptr};
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[512];
        ssize_t n;
        while (output.size() < 4096 && (n = read(pipeEnds[0], buffer, sizeof buffer)) != 0) {
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            output.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            output.clear();
    }
    close(pipeEnds[0]);
    const size_t end = output.find('\n');
    if (end != std::string::npos)
        output.resize(end);
    return output;
}

std::string trailingSlashless(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

std::string ProgramFolder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty())
        return {};
    std::string folder = program.parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

bool DocumentsFolder(std::string& folder)
{
    const char* xdg = getenv("XDG_DOCUMENTS_DIR");
    if (xdg && xdg[0] == '/') {
        folder = trailingSlashless(xdg);
        return true;
    }
    const char* home = getenv("HOME");
    const std::string homeFolder = home && home[0] == '/' ? trailingSlashless(home) : std::string();
    // The tool answers the home folder itself when no documents folder is configured.
    const std::string queried = trailingSlashless(queryXdgUserDir());
    if (!queried.empty() && queried[0] == '/' && queried != homeFolder) {
        folder = queried;
        return true;
    }
    if (homeFolder.empty())
        return false;
    folder = CombinePath(homeFolder, "Documents");
    return true;
}

std::string CombinePath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (!name.empty() && name[0] == '/')
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string FreeFileName(const std::string& path)
{
    auto taken = [](const std::string& name) {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(name, error));
    };
    if (!taken(path))
        return path;
    std::string name;
    for (int n = 1; n < 10000; ++n)
        if (!taken(name = path + "." + std::to_string(n)))
            break;
    return name;
}

std::string ErrnoText(int error)
{
    std::string text = zarn::platform::ErrnoText(error);
    return text.empty() ? FormatString("%d", error) : text;
}
