// Whole-file reads and writes that keep a user's files safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform {

// Writes the bytes to a temporary file in the target's folder and renames it over the
// target only when every write, the flush and the close succeeded. On failure the old
// file is untouched, the temporary file is removed and `error` (when given) says why.
bool WriteFileAtomic(const std::filesystem::path& path, const void* data, size_t size,
                     std::string* error = nullptr);
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view text, std::string* error = nullptr);

// Reads a whole file of at most `maxBytes` bytes. A larger file, a missing file or a
// read error gives false with `error` set; `out` is only changed on success.
bool ReadWholeFile(const std::filesystem::path& path, size_t maxBytes, std::vector<uint8_t>& out,
                   std::string* error = nullptr);
bool ReadWholeFile(const std::filesystem::path& path, size_t maxBytes, std::string& out,
                   std::string* error = nullptr);

// The folder of the running program file, ending in '/'; empty when unknown.
std::string ExecutableFolder();

// The system's text for an errno value ("No such file or directory").
std::string ErrnoText(int err);

}  // namespace zarn::platform
