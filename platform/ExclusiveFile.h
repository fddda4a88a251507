// A file that one process at a time writes, such as the application log: the running
// program holds an advisory lock on it for as long as it keeps the file open, so that
// a second program in the same folder sees it in use instead of emptying it.
#pragma once

#include <cstdio>
#include <string>

namespace zarn::platform {

// Opens `path` for writing from its start, emptied, and locked until it is closed.
// Only a regular file (or a new one) is taken: a symbolic link is not followed
// (ELOOP), a FIFO is not waited on and a device is not written (ENXIO), a folder
// gives EISDIR. Null when another process holds the file (`inUse` set) or when it
// cannot be opened (`inUse` clear, errno kept); the file is left as it was then.
std::FILE* OpenExclusiveForWriting(const std::string& path, bool* inUse);

}  // namespace zarn::platform
