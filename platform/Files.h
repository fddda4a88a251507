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
// file is untouched, the temporary file is removed and `error` (when given) says why.
// A target that is a symbolic link is written through: the file it leads to is
// replaced and the link stays. A file that holds these bytes already is left as it is.
bool WriteFileAtomic(const std::filesystem::path& path, const void* data, size_t size,
                     std::string* error = nullptr);
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view text, std::string* error = nullptr);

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

// The file a path finally leads to: the path itself unless it is a symbolic link,
// else the link's target, followed through further links. A link that leads to
// nothing yet gives the path it names. False (with `error`) for a loop of links.
bool ResolveLinks(const std::filesystem::path& path, std::filesystem::path& target, std::string* error = nullptr);
// The folder of the running program file, ending in '/'; empty when unknown.
std::string ExecutableFolder();

// The system's text for an errno value ("No such file or directory").
std::string ErrnoText(int err);

}  // namespace zarn::platform
