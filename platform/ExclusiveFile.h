// A file that one process at a time writes, such as the application log: the running
// program holds an advisory lock on it for as long as it keeps the file open, so that
// a second program in the same folder sees it in use instead of emptying it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zarn::platform {

// Opens `path` for writing from its start, emptied, and locked until it is closed.
// Only a regular file (or a new one) is taken: a symbolic link is not followed
// (ELOOP), a FIFO is not waited on and a device is not written (ENXIO), a folder
// gives EISDIR. Null when another process holds the file (`inUse` set) or when it
// cannot be opened (`inUse` clear, errno kept); the file is left as it was then.
std::FILE* OpenExclusiveForWriting(const std::string& path, bool* inUse);

// The names a program takes when another running program holds `path`: the path
// itself for 1, "dir/name-n.ext" (before the last extension) for n from 2 on.
std::string OwnFileName(const std::string& path, int32_t n);

// The file of OwnFileName(path, n) for the first n from 1 to `names` that no other
// process holds, opened with OpenExclusiveForWriting. Without one, `file` is null,
// `error` says why and `refused` names the file that failed (the first one that
// could not be opened for another reason than being held, else the last tried).
struct OwnFile {
    std::FILE* file = nullptr;
    std::string path;  // the file opened
    int32_t number = 0;
    int error = 0;
    std::string refused;
};
OwnFile OpenOwnFile(const std::string& path, int32_t names);

// Why OpenExclusiveForWriting failed, for a message: "it is a symbolic link", "it is
// not a regular file", "it is a folder" or the system's text of the error.
std::string ExclusiveOpenError(int error);

// Whether `path` still names the open `file` (it was not moved, deleted or replaced
// meanwhile): only then may the name be moved or deleted as the file's own.
bool IsFileAt(std::FILE* file, const std::string& path);

}  // namespace zarn::platform
