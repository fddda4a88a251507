#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::platform {

namespace {

void setError(std::string* error, const std::string& what, int err)
{
    if (error)
        *error = what + ": " + ErrnoText(err);
}

// Opens without blocking (a FIFO with no writer or a device would wait in open
// forever), refuses what is not a regular file, then makes reads block as usual.
int openRegular(const std::filesystem::path& path, struct stat& st, std::string* error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        setError(error, "can not open " + path.string(), err);
        errno = err;
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        setError(error, "can not stat " + path.string(), err);
        ::close(fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error)
            *error = path.string() + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

template <typename Container>
bool readWhole(const std::filesystem::path& path, size_t maxBytes, Container& out, std::string* error)
{
    struct stat st{};
    const int fd = openRegular(path, st, error);
    if (fd < 0)
        return false;
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        if (error) *error = path.string() + " is larger than " + std::to_string(maxBytes) + " bytes";
        ::close(fd);
        return false;
    }
    Container data;
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::read(fd, reinterpret_cast<char*>(data.data()) + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            setError(error, "can not read " + path.string(), errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;  // the file shrank while we read it
        done += static_cast<size_t>(n);
    }
    data.resize(done);
    ::close(fd);
    out = std::move(data);
    return true;
}

// True when `path` is a regular file holding exactly `size` bytes equal to `data`.
bool holdsBytes(const std::filesystem::path& path, const void* data, size_t size)
{
    struct stat st{};
    const int fd = openRegular(path, st, nullptr);
    if (fd < 0)
        return false;
    bool same = static_cast<uint64_t>(st.st_size) == size;
    const char* expected = static_cast<const char*>(data);
    char chunk[16384];
    size_t done = 0;
    while (same && done < size) {
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, size - done));
        if (n < 0 && errno == EINTR)
            continue;
        same = n > 0 && std::memcmp(chunk, expected + done, static_cast<size_t>(n)) == 0;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    ::close(fd);
    return same;
}

}  // namespace

bool WriteFileAtomic(const std::filesystem::path& link, const void* data, size_t size, std::string* error)
{
    // Through a symbolic link to its file: renaming over the link would replace it.
    std::filesystem::path path;
    if (!ResolveLinks(link, path, error))
        return false;
    // Bytes the file holds already are not written again: the flush below can take
    // tens of milliseconds on a busy disk, and settings are saved unchanged at most exits.
    if (holdsBytes(path, data, size))
        return true;
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        setError(error, "can not create a temporary file in " + dir.string(), errno);
        return false;
    }
    auto fail = [&](const std::string& what) {
        int err = errno;
        ::close(fd);
        ::unlink(name.data());
        setError(error, what, err);
        return false;
    };
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("can not write " + path.string());
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail("can not flush " + path.string());
    // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(name.data());
        setError(error, "can not close " + path.string(), err);
        return false;
    }
    if (::rename(name.data(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(name.data());
        setError(error, "can not replace " + path.string(), err);
        return false;
    }
    return true;
}

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view text, std::string* error)
{
    return WriteFileAtomic(path, text.data(), text.size(), error);
}

bool ReadWholeFile(const std::filesystem::path& path, size_t maxBytes, std::vector<uint8_t>& out, std::string* error)
{
    return readWhole(path, maxBytes, out, error);
}

bool ReadWholeFile(const std::filesystem::path& path, size_t maxBytes, std::string& out, std::string* error)
{
    return readWhole(path, maxBytes, out, error);
}

std::FILE* OpenRegularFile(const std::filesystem::path& path, std::string* error)
{
    struct stat st{};
    const int fd = openRegular(path, st, error);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int err = errno;
        setError(error, "can not open " + path.string(), err);
        ::close(fd);
        errno = err;
    }
    return file;
}

bool ResolveLinks(const std::filesystem::path& path, std::filesystem::path& target, std::string* error)
{
    std::filesystem::path current = path;
    // The system's own limit on links followed in one path lookup.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(current, ec);
        if (ec || !std::filesystem::is_symlink(status)) {
            target = current;
            return true;
        }
        const std::filesystem::path next = std::filesystem::read_symlink(current, ec);
        if (ec) {
            if (error)
                *error = "can not read the link " + current.string() + ": " + ec.message();
            return false;
        }
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    if (error)
        *error = path.string() + ": " + ErrnoText(ELOOP);
    return false;
}

std::string ExecutableFolder()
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

std::string ErrnoText(int err)
{
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return text ? std::string(text) : std::string("error ") + std::to_string(err);
}

}  // namespace zarn::platform
