#include "net/DownloadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

bool writeAll(int fd, const uint8_t* data, uint64_t size)
{
    uint64_t done = 0;
    while (done < size) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - done, uint64_t(1) << 20));
        const ssize_t n = ::write(fd, data + done, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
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

SaveResult SaveNewFile(const std::filesystem::path& folder, const std::string& name, const uint8_t* data,
                       uint64_t size, std::filesystem::path& path)
{
    if (folder.empty() || name.empty())
        return SaveResult::NoPath;
    const std::filesystem::path wanted = folder / name;
    // Another writer may take the free name between the look and the creation:
    // O_EXCL notices, and the next free name is tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::filesystem::path candidate = MakeUniqueFileName(wanted);
        if (candidate.empty())
            return SaveResult::NoUniqueName;
        path = candidate;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return SaveResult::WriteFailed;
        const bool written = writeAll(fd, data, size);
        const bool closed = ::close(fd) == 0;
        if (written && closed)
            return SaveResult::Saved;
        ::unlink(candidate.c_str());
        return SaveResult::WriteFailed;
    }
    return SaveResult::NoUniqueName;
}
