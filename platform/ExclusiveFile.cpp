#include "platform/ExclusiveFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zarn::platform {

std::FILE* OpenExclusiveForWriting(const std::string& path, bool* inUse)
{
    if (inUse)
        *inUse = false;
    // Not emptied on opening: only the process that gets the lock may do that.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return nullptr;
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
    // A device (/dev/null) cannot be emptied and need not be.
    if (::ftruncate(fd, 0) != 0 && errno != EINVAL) {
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

}  // namespace zarn::platform
