// ConfinedFolder: a folder whose files are reached only by names beneath it, for
// callers that take names from outside. The folder is opened once; every name is
// resolved from that descriptor by the kernel (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS), so that neither '..' nor a symbolic link anywhere in the
// name leads out of it, also when someone swaps a file and a link while the name is
// being used. Files are written to a new file and renamed (WriteFileAtomicAt): a hard
// link to a file elsewhere is replaced, never written through.
//
// Threads: const after construction; any thread may use it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

namespace zarn::platform {

class ConfinedFolder {
public:
    // Opens the folder; IsOpen says whether that worked.
    explicit ConfinedFolder(const std::filesystem::path& folder);
    ~ConfinedFolder();
    ConfinedFolder(const ConfinedFolder&) = delete;
    ConfinedFolder& operator=(const ConfinedFolder&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    // The name as one beneath the folder, normalised: a relative name as it is, an
    // absolute one when it starts with the folder's path. False for a name that names
    // the folder itself or lies outside it (by its letters: links are the kernel's to
    // refuse when the name is used).
    bool Beneath(const std::string& name, std::filesystem::path& relative) const;

    // A regular file opened for reading without blocking in the open; null with errno
    // (ELOOP for a symbolic link, EXDEV for a name that leads out, EINVAL for a FIFO or
    // a device) and `error`.
    std::FILE* OpenForReading(const std::filesystem::path& relative, std::string* error = nullptr) const;
    // As CheckWriteTarget of Files.h, for a name beneath the folder (a link: ELOOP).
    int CheckWriteTarget(const std::filesystem::path& relative) const;
    // As WriteFileAtomic, without following a link (ELOOP) or leaving the folder.
    bool WriteFileAtomic(const std::filesystem::path& relative, const void* data, size_t size,
                         std::string* error = nullptr) const;

private:
    // The folder that holds `relative`, opened beneath this one; -1 with errno.
    int openParent(const std::filesystem::path& relative) const;

    int fd_ = -1;
    std::filesystem::path path_;       // as given, normalised
    std::filesystem::path canonical_;  // with its links resolved
};

}  // namespace zarn::platform
