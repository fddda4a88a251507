// ConsoleRights: what a console session may do, and the host files its commands may
// name. The local console may do all that its user may. A telnet session is a login
// that anyone on this machine who reaches the loopback address can try, so it is
// remote: it does not get the console's own words (SET, GET, CALL, ECHO) nor the
// application's, and the host files it names lie beneath one folder (the program's
// data folder), reached through that folder's descriptor without following any link,
// and never the files the program reads as settings or code. A breakpoint's DO line
// keeps the rights of the session that set it, wherever it runs later; one whose
// rights are not known runs with none.
//
// Also the file access of the console's commands: every file read is a regular file
// (checked without ever blocking in the open: a FIFO or a device is refused) and read
// with a bound, and a target that exists and is not a regular file is never written;
// writes go to a new file that replaces the old one only when it is whole.
//
// Threads: the record of DO lines has a lock of its own; the rest keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/TraceConditionEntry.h"

class SystemTrace;

namespace zarn::platform {
class ConfinedFolder;
}

struct ConsoleRights {
    bool remote = false;
    // Remote: the only folder (with everything below it) whose files may be named,
    // as given and opened; empty or not open: no host file at all.
    std::string fileFolder;
    std::shared_ptr<const zarn::platform::ConfinedFolder> folder;
};
using ConsoleRightsPtr = std::shared_ptr<const ConsoleRights>;

ConsoleRightsPtr MakeRemoteRights(const std::string& fileFolder);
// The local console's rights: everything.
ConsoleRightsPtr LocalRights();
// A remote session's rights without any host file.
ConsoleRightsPtr NoRights();
inline bool IsRemote(const ConsoleRights* rights)
{
    return rights && rights->remote;
}

// --- the host files of the console's commands ---

// A host file a command names, as the session's rights reach it.
struct HostFile {
    std::string name;  // as the command gave it, for messages
    std::string path;  // local: the name as given
    const zarn::platform::ConfinedFolder* folder = nullptr;  // remote: beneath this folder
    std::filesystem::path relative;
    std::string refusal;  // remote: the line that refuses a name that leads out
};

// The host file `name` names with `rights` (null: the local console's). False with
// the refusal line in `refusal` for a remote name that lies outside the folder or
// names a settings or code file.
bool ResolveHostFile(const ConsoleRights* rights, const std::string& name, HostFile& file, std::string& refusal);
// Whether `error` says that a remote name led out of the folder or through a link at
// the moment it was used: the name is refused, as one refused before its use is.
bool IsHostFileRefusal(const HostFile& file, int error);
// The line for a failed use of the file: the refusal when IsHostFileRefusal, else `line`.
std::string HostFileFailure(const HostFile& file, int error, std::string line);

// Bounds of what a command reads: command and source text files.
constexpr size_t MaxConsoleTextFileBytes = 4 * 1024 * 1024;

// A regular file opened for reading without blocking in the open; null with errno
// (EINVAL for a FIFO, a device or a socket, EISDIR for a folder).
std::FILE* OpenHostFileForReading(const HostFile& file);
// A whole regular file of at most `maxBytes`: 0, or an errno (EFBIG when larger).
int ReadHostFile(const HostFile& file, size_t maxBytes, std::string& out);
// The same for a local path (CALL).
int ReadHostFile(const std::string& path, size_t maxBytes, std::string& out);
// 0 when the file may be written: it does not exist or is a regular file (a local
// name's links followed); EINVAL for a FIFO, a device or a socket, EISDIR for a folder.
int CheckWriteTarget(const HostFile& file);
// Writes the whole file through a new file that replaces the old one only when every
// byte is out (a failure keeps the old file): 0, or an errno.
int WriteHostFile(const HostFile& file, const void* data, size_t size);
// The text of an errno of the calls above ("not a regular file" for EINVAL).
std::string HostFileErrorText(int error);
// The same for a read, whose EFBIG is the bound of what a command reads.
std::string HostFileReadErrorText(int error);
// The number with its text: "28 (No space left on device)".
std::string HostFileErrorNumber(int error);

// --- the rights of DO lines ---

// Sets an entry of `trace` as SystemTrace::AddCondition does, with the rights its DO
// line runs with recorded before the entry can fire (any other action: the record is
// dropped). Settings made this way are serialised with each other.
bool SetConditionWithRights(SystemTrace& trace, uint32_t systemMask, int32_t number,
                            const std::vector<TraceCondition>& conditions, int32_t action, const std::string& text,
                            bool once, bool enabled, bool silent, const ConsoleRightsPtr& rights);
// For tests: `seam` runs inside every SetConditionWithRights between its two steps,
// on the setting thread (the record is made, the entry not yet live), so that a
// firing can be made to fall into that moment. Empty: nothing runs.
void SetConditionSettingSeam(std::function<void()> seam);
// Removes the entry and its record.
void RemoveConditionWithRights(SystemTrace& trace, int32_t number);
// The rights the DO line `text` of entry `number` was set with; NoRights when it has
// no record (the entry was set some other way, or replaced since by another line).
ConsoleRightsPtr FindActionRights(const void* trace, int32_t number, const std::string& text);
