#include "net/DownloadFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <cerrno>
#include <system_error>

namespace {

constexpr size_t MaxNameBytes = 255;
constexpr int MaxNumber = 999;

bool nameTaken(const std::filesystem::path& path)
{
    std::error_code ec;
    // A dangling link counts as taken too: O_EXCL would refuse it.
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::string SafeDownloadName(const std::string& proposed)
{
    const size_t slash = proposed.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? proposed : proposed.substr(slash + 1);
    if (name.empty() || name[0] == '.' || name.size() > MaxNameBytes)
        return UnknownDownloadName;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return UnknownDownloadName;
    return name;
}

std::filesystem::path MakeUniqueFileName(const std::filesystem::path& path)
{
    if (!nameTaken(path))
        return path;
    const std::string fileName = path.filename().string();
    const size_t dot = fileName.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? fileName.substr(0, dot) : fileName;
    const std::string extension = hasExtension ? fileName.substr(dot) : std::string();
    for (int n = 1; n <= MaxNumber; ++n) {
        std::filesystem::path candidate = path.parent_path() / (stem + "-" + std::to_string(n) + extension);
        if (!nameTaken(candidate))
            return candidate;
    }
    return std::filesystem::path();
}

int CreateDownloadFile(const std::filesystem::path& folder, std::filesystem::path& path)
{
    // Made like the file it becomes (0644 less the umask), under a name no one else picks.
    static std::atomic<uint32_t> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".download-%x-%x%04x", static_cast<unsigned>(::getpid()), random(),
                      static_cast<unsigned>(counter.fetch_add(1) & 0xFFFF));
        const std::filesystem::path candidate = folder / name;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

SaveResult MoveToNewFile(const std::filesystem::path& from, const std::filesystem::path& folder,
                         const std::string& name, std::filesystem::path& path)
{
    if (folder.empty() || name.empty())
        return SaveResult::NoPath;
    const std::filesystem::path wanted = folder / name;
    // Another writer may take the free name between the look and the rename: the
    // rename refuses to replace it, and the next free name is tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::filesystem::path candidate = MakeUniqueFileName(wanted);
        if (candidate.empty())
            return SaveResult::NoUniqueName;
        path = candidate;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return SaveResult::Saved;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return SaveResult::WriteFailed;
        // A file system that cannot rename without replacing: a hard link refuses
        // an existing name just the same.
        if (::link(from.c_str(), candidate.c_str()) == 0) {
            ::unlink(from.c_str());
            return SaveResult::Saved;
        }
        if (errno != EEXIST)
            return SaveResult::WriteFailed;
    }
    return SaveResult::NoUniqueName;
}
