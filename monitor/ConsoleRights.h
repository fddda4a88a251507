// ConsoleRights: what a console session may do, and the host files its commands may
// name. The local console may do all that its user may. A telnet session is a login
// that anyone on this machine who reaches the loopback address can try, so it is
// remote: it does not get the console's own words (SET, GET, CALL, ECHO) nor the
// application's, and the host files it names must lie in one folder (the program's
// data folder) after '..' and symbolic links are resolved. A breakpoint's DO line
// keeps the rights of the session that set it, wherever it runs later.
//
// Also the file access of the console's commands: every file read is a regular file
// (checked without ever blocking in the open: a FIFO or a device is refused) and read
// with a bound, and a target that exists and is not a regular file is never written.
//
// Threads: the record of DO lines set by remote sessions has a lock of its own; the
// rest keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct ConsoleRights {
    bool remote = false;
    // Remote: the only folder (with everything below it) whose files may be named.
    // Empty: no host file at all.
    std::string fileFolder;
};
using ConsoleRightsPtr = std::shared_ptr<const ConsoleRights>;

ConsoleRightsPtr MakeRemoteRights(const std::string& fileFolder);
inline bool IsRemote(const ConsoleRights* rights)
{
    return rights && rights->remote;
}

// The host file a command names. Local (null rights too): the name as given. Remote: a
// relative name is taken inside the folder, and the name with '..' and links resolved
// must lie in it; `path` is then the resolved name. False with the refusal line in
// `refusal`.
bool ResolveHostFile(const ConsoleRights* rights, const std::string& name, std::string& path,
                     std::string& refusal);

// The DO line `text` of entry `number` of a trace context was set with `rights`.
void RecordActionRights(const void* trace, int32_t number, const std::string& text,
                        const ConsoleRightsPtr& rights);
// The rights a remote session set that DO line with; null when no remote session did
// (the local console's, a script's).
ConsoleRightsPtr FindActionRights(const void* trace, int32_t number, const std::string& text);

// --- the file access of the console's commands ---

// Bounds of what a command reads: command and source text files.
constexpr size_t MaxConsoleTextFileBytes = 4 * 1024 * 1024;

// A regular file opened for reading without blocking in the open; null with errno
// (EINVAL for a FIFO, a device or a socket, EISDIR for a folder).
std::FILE* OpenHostFileForReading(const std::string& path);
// A whole regular file of at most `maxBytes`: 0, or an errno (EFBIG when larger).
int ReadHostFile(const std::string& path, size_t maxBytes, std::string& out);
// 0 when the path may be written: it does not exist or is a regular file (links
// followed); EINVAL for a FIFO, a device or a socket, EISDIR for a folder.
int CheckWriteTarget(const std::string& path);
// A regular file created or emptied for writing, never blocking in the open and never
// a FIFO or a device; null with errno.
std::FILE* OpenHostFileForWriting(const std::string& path);
// The text of an errno of the calls above ("not a regular file" for EINVAL).
std::string HostFileErrorText(int error);
