#include "platform/ExclusiveFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::platform {

std::FILE* OpenExclusiveForWriting(const std::string& path, bool* inUse)
{
    if (inUse)
        *inUse = false;
    // Not emptied on opening: only the process that gets the lock may do that. A
    // regular file only: a link is not followed (ELOOP; whatever it leads to stays as
    // it is), a FIFO is not waited on (ENXIO without a reader), a folder gives EISDIR.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0)
        return nullptr;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ENXIO;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A lock of the open file: it goes with the last descriptor, also when the
    // program ends without closing; children started later do not inherit it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (inUse)
            *inUse = err == EWOULDBLOCK;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    if (::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w");
    if (!file) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return file;
}

std::string OwnFileName(const std::string& path, int32_t n)
{
    if (n <= 1)
        return path;
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.rfind('.');
    const size_t cut =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : path.size();
    return path.substr(0, cut) + "-" + std::to_string(n) + path.substr(cut);
}

OwnFile OpenOwnFile(const std::string& path, int32_t names)
{
    OwnFile own;
    for (int32_t n = 1; n <= names; ++n) {
        bool inUse = false;
        const std::string name = OwnFileName(path, n);
        if (std::FILE* opened = OpenExclusiveForWriting(name, &inUse)) {
            own.file = opened;
            own.path = name;
            own.number = n;
            return own;
        }
        own.error = errno;
        own.refused = name;
        if (!inUse)
            break;
    }
    return own;
}

std::string ExclusiveOpenError(int error)
{
    switch (error) {
    case ELOOP:
        return "it is a symbolic link";
    case ENXIO:
        return "it is not a regular file";
    case EISDIR:
        return "it is a folder";
    default:
        return std::strerror(error);
    }
}

bool IsFileAt(std::FILE* file, const std::string& path)
{
    struct stat open{}, named{};
    return file && ::fstat(::fileno(file), &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace zarn::platform
