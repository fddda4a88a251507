/*
 * Turns names given by callers into files beneath one folder, in two stages. Beneath works on the
 * letters alone and yields a normalised relative name; the opening and writing calls resolve such
 * a name with openat2 from fd_, the descriptor the constructor opened. Writing and its check first
 * open the file's parent folder this way, then work in it by the last part of the name. If the
 * folder could not be opened, fd_ stays -1 and relative names fail to resolve.
 */
#include "platform/ConfinedFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Files.h"

namespace zarn::platform {

namespace {

// The kernel resolves the whole name from the folder's descriptor: '..' may not climb
// above it, and no symbolic link is followed (nor a /proc magic link).
int openBeneath(int folder, const std::filesystem::path& relative, uint64_t flags)
{
    open_how how{};
    how.flags = flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // EINTR is retried without limit, EAGAIN only while attempt is below 16; after that the caller
    // gets -1 with errno EAGAIN.
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
        // EAGAIN: a rename elsewhere raced the lookup; the kernel asks to try again.
        if (fd < 0 && (errno == EINTR || (errno == EAGAIN && attempt < 16)))
            continue;
        return static_cast<int>(fd);
    }
}

}  // namespace

ConfinedFolder::ConfinedFolder(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), path_(folder.lexically_normal())
{
    // A folder that cannot be resolved leaves canonical_ empty instead of throwing, and Beneath
    // skips an empty root.
    std::error_code error;
    canonical_ = std::filesystem::canonical(folder, error);
}

ConfinedFolder::~ConfinedFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ConfinedFolder::Beneath(const std::string& name, std::filesystem::path& relative) const
{
    if (name.empty())
        return false;
    std::filesystem::path given = std::filesystem::path(name).lexically_normal();
    if (given.is_absolute()) {
        std::filesystem::path inside;
        // With the folder /srv/data, /srv/data/a/b.txt gives a/b.txt and ends the search, while
        // /srv/other gives ../other and the next root is tried. If no root fits, the result is
        // empty or starts with '..' and is refused below.
        for (const std::filesystem::path& root : {path_, canonical_}) {
            if (root.empty())
                continue;
            inside = given.lexically_relative(root);
            if (!inside.empty() && *inside.begin() != "..")
                break;
        }
        given = inside;
    }
    if (given.empty() || *given.begin() == ".." || given == ".")
        return false;
    // "name/" names the same file as "name".
    if (!given.has_filename())
        given = given.parent_path();
    relative = given;
    return !relative.empty() && relative != ".";
}

std::FILE* ConfinedFolder::OpenForReading(const std::filesystem::path& relative, std::string* error) const
{
    const int fd = openBeneath(fd_, relative, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Building the message can change errno, so the value of the failed open is kept and put
        // back for the caller.
        const int err = errno;
        if (error)
            *error = "can not open " + relative.string() + ": " + ErrnoText(err);
        errno = err;
        return nullptr;
    }
    return AdoptRegularFile(fd, relative.string(), error);
}

int ConfinedFolder::openParent(const std::filesystem::path& relative) const
{
    const std::filesystem::path parent = relative.parent_path();
    // A bare name such as a.txt has an empty parent, and an empty path would fail with ENOENT; "."
    // opens the confined folder itself.
    return openBeneath(fd_, parent.empty() ? std::filesystem::path(".") : parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int ConfinedFolder::CheckWriteTarget(const std::filesystem::path& relative) const
{
    const int parent = openParent(relative);
    if (parent < 0)
        return errno;
    const int result = CheckWriteTargetAt(parent, relative.filename().string());
    ::close(parent);
    return result;
}

bool ConfinedFolder::WriteFileAtomic(const std::filesystem::path& relative, const void* data, size_t size,
                                     std::string* error) const
{
    return WriteFileAtomicAt(openParent(relative), relative.filename().string(), relative.string(), data, size, error);
}

}  // namespace zarn::platform
