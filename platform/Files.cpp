#include "platform/Files.h"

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

template <typename Container>
bool readWhole(const std::filesystem::path& path, size_t maxBytes, Container& out, std::string* error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, "can not open " + path.string(), errno);
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        setError(error, "can not stat " + path.string(), errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error) *error = path.string() + " is not a regular file";
        ::close(fd);
        return false;
    }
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

}  // namespace

bool WriteFileAtomic(const std::filesystem::path& path, const void* data, size_t size, std::string* error)
{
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
