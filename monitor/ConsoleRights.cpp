#include "monitor/ConsoleRights.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <utility>

#include "core/SystemTrace.h"
#include "monitor/ConsoleLine.h"
#include "platform/ConfinedFolder.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

struct ActionRecord {
    std::string text;
    ConsoleRightsPtr rights;
};

// settingLock: one setting of an entry and its record at a time, taken before
// actionLock (which only guards the map, so that a firing never waits for a setting).
std::mutex settingLock;
std::mutex actionLock;
std::map<std::pair<const void*, int32_t>, ActionRecord> actions;
std::function<void()> settingSeam;  // under settingLock

std::string refusalOf(const std::string& name, const std::string& folder)
{
    if (folder.empty())
        return ConsoleFormat("File [%s] refused: no file may be used here", name.c_str());
    return ConsoleFormat("File [%s] refused: over telnet only files in the data folder %s can be used", name.c_str(),
                         folder.c_str());
}

// The files the program reads as settings or code: the settings with their backups
// and temporary files, key maps, scripts, the menu and the scene.
bool isSettingsOrCode(const fs::path& relative)
{
    std::string name = relative.filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string extension = fs::path(name).extension().string();
    return name.find("zarn.ini") != std::string::npos || name == "gui.xml" || name == "scene.xml" ||
           extension == ".kb" || extension == ".as";
}

int errnoOr(int fallback)
{
    return errno ? errno : fallback;
}

}  // namespace

ConsoleRightsPtr MakeRemoteRights(const std::string& fileFolder)
{
    auto rights = std::make_shared<ConsoleRights>();
    rights->remote = true;
    rights->fileFolder = fileFolder;
    if (!fileFolder.empty())
        rights->folder = std::make_shared<const zarn::platform::ConfinedFolder>(fileFolder);
    return rights;
}

ConsoleRightsPtr LocalRights()
{
    static const ConsoleRightsPtr local = std::make_shared<const ConsoleRights>();
    return local;
}

ConsoleRightsPtr NoRights()
{
    static const ConsoleRightsPtr none = MakeRemoteRights({});
    return none;
}

// ---------------------------------------------------------------------------
// Host files

bool ResolveHostFile(const ConsoleRights* rights, const std::string& name, HostFile& file, std::string& refusal)
{
    file = HostFile{};
    file.name = name;
    if (!IsRemote(rights)) {
        file.path = name;
        return true;
    }
    file.refusal = refusalOf(name, rights->fileFolder);
    fs::path relative;
    if (!rights->folder || !rights->folder->IsOpen() || !rights->folder->Beneath(name, relative)) {
        refusal = file.refusal;
        return false;
    }
    // Read, ZARN.ini would give away the telnet password; written, it would steer the
    // next start. Key maps and scripts are code the program runs.
    if (isSettingsOrCode(relative)) {
        refusal = ConsoleFormat("File [%s] refused: over telnet the settings and code files (ZARN.ini, key maps, "
                                "scripts, GUI.xml, Scene.xml) can not be used",
                                name.c_str());
        return false;
    }
    file.folder = rights->folder.get();
    file.relative = relative;
    return true;
}

bool IsHostFileRefusal(const HostFile& file, int error)
{
    // ELOOP: a link in the name; EXDEV: the name led out of the folder as it was used.
    return file.folder && (error == ELOOP || error == EXDEV);
}

std::string HostFileFailure(const HostFile& file, int error, std::string line)
{
    return IsHostFileRefusal(file, error) ? file.refusal : line;
}

std::FILE* OpenHostFileForReading(const HostFile& file)
{
    return file.folder ? file.folder->OpenForReading(file.relative) : zarn::platform::OpenRegularFile(file.path);
}

namespace {

int readOpened(std::FILE* file, size_t maxBytes, std::string& out)
{
    if (!file)
        return errnoOr(EIO);
    std::string data;
    char chunk[65536];
    int result = 0;
    struct stat st{};
    if (::fstat(fileno(file), &st) == 0 && static_cast<uint64_t>(st.st_size) > maxBytes) {
        std::fclose(file);
        return EFBIG;
    }
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file);
        if (data.size() + n > maxBytes) {
            result = EFBIG;  // also a file that grows while it is read
            break;
        }
        data.append(chunk, n);
        if (n < sizeof chunk) {
            if (std::ferror(file))
                result = errnoOr(EIO);
            break;
        }
    }
    std::fclose(file);
    if (result == 0)
        out = std::move(data);
    return result;
}

}  // namespace

int ReadHostFile(const HostFile& file, size_t maxBytes, std::string& out)
{
    return readOpened(OpenHostFileForReading(file), maxBytes, out);
}

int ReadHostFile(const std::string& path, size_t maxBytes, std::string& out)
{
    return readOpened(zarn::platform::OpenRegularFile(path), maxBytes, out);
}

int CheckWriteTarget(const HostFile& file)
{
    return file.folder ? file.folder->CheckWriteTarget(file.relative) : zarn::platform::CheckWriteTarget(file.path);
}

int WriteHostFile(const HostFile& file, const void* data, size_t size)
{
    errno = 0;
    const bool written = file.folder ? file.folder->WriteFileAtomic(file.relative, data, size)
                                     : zarn::platform::WriteFileAtomic(file.path, data, size);
    return written ? 0 : errnoOr(EIO);
}

std::string HostFileErrorText(int error)
{
    switch (error) {
    case EINVAL: return "not a regular file";
    case EISDIR: return "a folder, not a file";
    default: return zarn::platform::ErrnoText(error);
    }
}

std::string HostFileReadErrorText(int error)
{
    return error == EFBIG ? ConsoleFormat("larger than %zu bytes", MaxConsoleTextFileBytes) : HostFileErrorText(error);
}

std::string HostFileErrorNumber(int error)
{
    return ConsoleFormat("%d (%s)", error, HostFileErrorText(error).c_str());
}

// ---------------------------------------------------------------------------
// The rights of DO lines

bool SetConditionWithRights(SystemTrace& trace, uint32_t systemMask, int32_t number,
                            const std::vector<TraceCondition>& conditions, int32_t action, const std::string& text,
                            bool once, bool enabled, bool silent, const ConsoleRightsPtr& rights)
{
    std::lock_guard<std::mutex> setting(settingLock);
    {
        // Before the entry is live: a firing at once finds its rights. An older entry
        // of that number with the same line that fires meanwhile runs with these.
        std::lock_guard<std::mutex> lock(actionLock);
        if (action == TraceActionDo)
            actions[{&trace, number}] = {text, rights ? rights : NoRights()};
        else
            actions.erase({&trace, number});
    }
    if (settingSeam)
        settingSeam();
    if (trace.AddCondition(systemMask, number, conditions, action, text, once, enabled, silent))
        return true;
    std::lock_guard<std::mutex> lock(actionLock);
    actions.erase({&trace, number});
    return false;
}

void SetConditionSettingSeam(std::function<void()> seam)
{
    std::lock_guard<std::mutex> setting(settingLock);
    settingSeam = std::move(seam);
}

void RemoveConditionWithRights(SystemTrace& trace, int32_t number)
{
    std::lock_guard<std::mutex> setting(settingLock);
    trace.RemoveCondition(number);
    std::lock_guard<std::mutex> lock(actionLock);
    actions.erase({&trace, number});
}

ConsoleRightsPtr FindActionRights(const void* trace, int32_t number, const std::string& text)
{
    std::lock_guard<std::mutex> lock(actionLock);
    auto it = actions.find({trace, number});
    // Another text: the entry was replaced since by someone the record did not see.
    return it != actions.end() && it->second.text == text ? it->second.rights : NoRights();
}
