#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zarn::platform {

namespace {

void setError(std::string* error, const std::string& what, int err)
{
    if (error)
        *error = what + ": " + ErrnoText(err);
}

// Refuses a descriptor that is not a regular file (closing it), then makes reads
// block as usual.
int keepRegular(int fd, struct stat& st, const std::string& shown, std::string* error)
{
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        setError(error, "can not stat " + shown, err);
        ::close(fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error)
            *error = shown + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Opens without blocking (a FIFO with no writer or a device would wait in open
// forever) and refuses what is not a regular file.
int openRegular(const std::filesystem::path& path, struct stat& st, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        setError(error, "can not open " + path.string(), err);
        errno = err;
        return -1;
    }
    return keepRegular(fd, st, path.string(), error);
}

// True when `name` in `folder` is a regular file holding exactly `size` bytes equal
// to `data`.
bool holdsBytes(int folder, const std::string& name, const void* data, size_t size)
{
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    struct stat st{};
    if (fd < 0 || keepRegular(fd, st, name, nullptr) < 0)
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

constexpr const char* TemporaryMarker = ".zarn-";
constexpr size_t TemporaryRandomLength = 6;
constexpr char TemporaryLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool isTemporaryName(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + TemporaryRandomLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A save holds a lock on its temporary file from its creation until it is renamed or
// removed. One that nobody holds was left by a save that never finished (the program
// was killed): it is removed.
void removeStaleTemporaries(int folder, const std::string& prefix)
{
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir))
        if (isTemporaryName(entry->d_name, prefix))
            stale.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : stale) {
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat opened{}, named{};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named))
            ::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
    }
}

// Creates a new temporary file for `prefix` in `folder`, locked against
// removeStaleTemporaries; -1 with errno on failure.
int createTemporary(int folder, const std::string& prefix, mode_t mode, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t random[TemporaryRandomLength];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        name = prefix;
        for (uint8_t r : random)
            name += TemporaryLetters[r % (sizeof TemporaryLetters - 1)];
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        int locked;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0)
            return fd;  // a file system without locks: nobody can clean it up either
        // Another save's clean-up may have taken the name between the creation and the
        // lock: then it is no longer ours.
        struct stat opened{}, named{};
        if (::fstat(fd, &opened) != 0 ||
            (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named)))
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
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

}  // namespace

std::string TemporaryFilePrefix(const std::string& name)
{
    // ".", the marker and the random letters must fit beside it into one file name.
    const size_t room = NAME_MAX - 1 - std::strlen(TemporaryMarker) - TemporaryRandomLength;
    return "." + name.substr(0, room) + TemporaryMarker;
}

int CheckWriteTarget(const std::filesystem::path& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return 0;  // a new file
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

int CheckWriteTargetAt(int folder, const std::string& name)
{
    struct stat st{};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

namespace {

bool writeAtomicIn(int folder, const std::string& name, const std::string& shown, const void* data, size_t size,
                   std::string* error)
{
    const auto refuse = [&](int err, const std::string& why) {
        if (error)
            *error = why;
        errno = err;
        return false;
    };
    if (folder < 0) {
        const int err = errno;
        return refuse(err, "can not open the folder of " + shown + ": " + ErrnoText(err));
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return refuse(EINVAL, shown + " names no file");
    // A FIFO or a device is never replaced by a regular file (as root not even /dev/full).
    struct stat old{};
    bool exists = ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        const int err = errno;
        return refuse(err, "can not stat " + shown + ": " + ErrnoText(err));
    }
    if (exists && S_ISLNK(old.st_mode))
        return refuse(ELOOP, shown + " is a symbolic link");
    if (exists && S_ISDIR(old.st_mode))
        return refuse(EISDIR, shown + " is a folder");
    if (exists && !S_ISREG(old.st_mode))
        return refuse(EINVAL, shown + " is not a regular file");
    // Bytes the file holds already are not written again: the flush below can take
    // tens of milliseconds on a busy disk, and settings are saved unchanged at most exits.
    if (exists && holdsBytes(folder, name, data, size))
        return true;

    const std::string prefix = TemporaryFilePrefix(name);
    removeStaleTemporaries(folder, prefix);
    // The permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
    std::string temporary;
    int fd = createTemporary(folder, prefix, exists ? (old.st_mode & 0777) : 0666, temporary);
    if (fd < 0) {
        const int err = errno;
        return refuse(err, "can not create a temporary file for " + shown + ": " + ErrnoText(err));
    }
    // The lock lives as long as one descriptor of the file: `held` keeps it after `fd`
    // is closed, until the name is renamed or removed.
    int held = -1;
    const auto fail = [&](const std::string& what) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlinkat(folder, temporary.c_str(), 0);
        if (held >= 0)
            ::close(held);
        return refuse(err, what + " " + shown + ": " + ErrnoText(err));
    };
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return fail("can not write");
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail("can not flush");
    if (exists)
        ::fchmod(fd, old.st_mode & 07777);  // also the bits the umask took from the creation
    held = ::dup(fd);
    if (held < 0)
        return fail("can not write");
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail("can not close");
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
        return fail("can not replace");
    ::close(held);
    return true;
}

}  // namespace

bool WriteFileAtomicAt(int folder, const std::string& name, const std::string& shown, const void* data, size_t size,
                       std::string* error)
{
    const bool written = writeAtomicIn(folder, name, shown, data, size, error);
    const int err = errno;
    if (folder >= 0)
        ::close(folder);
    errno = err;
    return written;
}

bool WriteFileAtomic(const std::filesystem::path& link, const void* data, size_t size, std::string* error)
{
    // Through a symbolic link to its file: renaming over the link would replace it.
    std::filesystem::path path;
    if (!ResolveLinks(link, path, error))
        return false;
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    return WriteFileAtomicAt(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), path.filename().string(),
                             path.string(), data, size, error);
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        setError(error, "can not open " + path.string(), err);
        errno = err;
        return nullptr;
    }
    return AdoptRegularFile(fd, path.string(), error);
}

std::FILE* AdoptRegularFile(int fd, const std::string& shown, std::string* error)
{
    struct stat st{};
    if (keepRegular(fd, st, shown, error) < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int err = errno;
        setError(error, "can not open " + shown, err);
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
