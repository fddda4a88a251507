// Whole-file reads and writes that keep a user's files safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform {

// Writes the bytes to a temporary file in the target's folder and renames it over the
// target only when every write, the flush and the close succeeded. On failure the old
// file is untouched, the temporary file is removed, errno says why and so does `error`
// (when given). A target that is a symbolic link is written through: the file it leads
// to is replaced and the link stays. A target that exists and is not a regular file (a
// FIFO, a device, a socket: EINVAL; a folder: EISDIR) is refused and left as it is. A
// file that holds these bytes already is left as it is. Temporary files of earlier
// saves of the same target that nobody writes any more (a program killed while it
// saved) are removed.
bool WriteFileAtomic(const std::filesystem::path& path, const void* data, size_t size,
                     std::string* error = nullptr);
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view text, std::string* error = nullptr);

// The same for the file `name` (one name, no '/') in the open folder `folder`, which
// this closes (-1: the folder's open failed, with errno); the name is never a symbolic
// link (ELOOP). `shown` names the target in `error`. A file with another name for it (a
// hard link) keeps its bytes: the name is replaced, not the file.
bool WriteFileAtomicAt(int folder, const std::string& name, const std::string& shown, const void* data, size_t size,
                       std::string* error = nullptr);

// 0 when the path may be written by WriteFileAtomic: it does not exist or it is a
// regular file (links followed); EINVAL for a FIFO, a device or a socket, EISDIR for a
// folder.
int CheckWriteTarget(const std::filesystem::path& path);
// The same for `name` in the open folder `folder`, whose link is not followed (ELOOP).
int CheckWriteTargetAt(int folder, const std::string& name);

// The hidden name a save of `name` writes to before it is renamed: ".name.zarn-"
// followed by six letters or digits (the name shortened to fit a file name).
std::string TemporaryFilePrefix(const std::string& name);

// Reads a whole file of at most `maxBytes` bytes. A larger file, a missing file, one
// that is not a regular file (a folder, a FIFO, a device, a socket) or a read error
// gives false with `error` set; `out` is only changed on success. Never blocks on
// a FIFO or a device.
bool ReadWholeFile(const std::filesystem::path& path, size_t maxBytes, std::vector<uint8_t>& out,
                   std::string* error = nullptr);
bool ReadWholeFile(const std::filesystem::path& path, size_t maxBytes, std::string& out,
                   std::string* error = nullptr);

// Opens a regular file for reading without ever blocking in the open (a FIFO or a
// device is refused, not waited for). Null with `error` set, and errno kept, when the
// file is missing, unreadable or not a regular file.
std::FILE* OpenRegularFile(const std::filesystem::path& path, std::string* error = nullptr);
// The same for a descriptor opened with O_NONBLOCK, which the result owns (closed on
// failure); `shown` names the file in `error`.
std::FILE* AdoptRegularFile(int fd, const std::string& shown, std::string* error = nullptr);

// The file a path finally leads to: the path itself unless it is a symbolic link,
// else the link's target, followed through further links. A link that leads to
// nothing yet gives the path it names. False (with `error`) for a loop of links.
bool ResolveLinks(const std::filesystem::path& path, std::filesystem::path& target, std::string* error = nullptr);
// The folder of the running program file, ending in '/'; empty when unknown.
std::string ExecutableFolder();

// The system's text for an errno value ("No such file or directory").
std::string ErrnoText(int err);

}  // namespace zarn::platform
