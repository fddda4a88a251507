#include "platform/ExclusiveFile.h"

#include <cerrno>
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

}  // namespace zarn::platform
