#include "monitor/ConsoleRights.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "monitor/ConsoleLine.h"
#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

struct ActionRecord {
    std::string text;
    ConsoleRightsPtr rights;
};

std::mutex actionLock;
std::map<std::pair<const void*, int32_t>, ActionRecord> actions;

std::string refusalOf(const std::string& name, const std::string& folder)
{
    return ConsoleFormat("File [%s] refused: over telnet only files in the data folder %s can be used", name.c_str(),
                         folder.c_str());
}

}  // namespace

ConsoleRightsPtr MakeRemoteRights(const std::string& fileFolder)
{
    auto rights = std::make_shared<ConsoleRights>();
    rights->remote = true;
    rights->fileFolder = fileFolder;
    return rights;
}

bool ResolveHostFile(const ConsoleRights* rights, const std::string& name, std::string& path, std::string& refusal)
{
    if (!IsRemote(rights)) {
        path = name;
        return true;
    }
    if (rights->fileFolder.empty() || name.empty()) {
        refusal = refusalOf(name, rights->fileFolder);
        return false;
    }
    std::error_code error;
    const fs::path root = fs::weakly_canonical(rights->fileFolder, error);
    const fs::path given(name);
    // The part of the path that exists is resolved through its links; the rest is
    // only normalised.
    const fs::path resolved = error ? fs::path() : fs::weakly_canonical(given.is_absolute() ? given : root / given, error);
    const fs::path inside = resolved.lexically_relative(root);
    if (error || root.empty() || inside.empty() || *inside.begin() == "..") {
        refusal = refusalOf(name, rights->fileFolder);
        return false;
    }
    // A link in the part that does not exist (one that leads nowhere yet) would be
    // followed by a write: refused.
    for (fs::path part = resolved; part != root && part.has_relative_path(); part = part.parent_path()) {
        if (fs::is_symlink(fs::symlink_status(part, error))) {
            refusal = refusalOf(name, rights->fileFolder);
            return false;
        }
    }
    path = resolved.string();
    return true;
}

void RecordActionRights(const void* trace, int32_t number, const std::string& text, const ConsoleRightsPtr& rights)
{
    std::lock_guard<std::mutex> lock(actionLock);
    if (IsRemote(rights.get()))
        actions[{trace, number}] = {text, rights};
    else
        actions.erase({trace, number});
}

ConsoleRightsPtr FindActionRights(const void* trace, int32_t number, const std::string& text)
{
    std::lock_guard<std::mutex> lock(actionLock);
    auto it = actions.find({trace, number});
    // Another text: the entry was replaced since by someone the record did not see
    // (a script); that one set its own line.
    return it != actions.end() && it->second.text == text ? it->second.rights : nullptr;
}

std::FILE* OpenHostFileForReading(const std::string& path)
{
    return zarn::platform::OpenRegularFile(path);
}

int ReadHostFile(const std::string& path, size_t maxBytes, std::string& out)
{
    std::FILE* file = OpenHostFileForReading(path);
    if (!file)
        return errno ? errno : EIO;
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
                result = errno ? errno : EIO;
            break;
        }
    }
    std::fclose(file);
    if (result == 0)
        out = std::move(data);
    return result;
}

int CheckWriteTarget(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return 0;  // a new file
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

std::FILE* OpenHostFileForWriting(const std::string& path)
{
    if (const int refused = CheckWriteTarget(path)) {
        errno = refused;
        return nullptr;
    }
    // Not blocking even when a FIFO appeared since the check; emptied only once it is
    // known to be a regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

std::string HostFileErrorText(int error)
{
    switch (error) {
    case EINVAL: return "not a regular file";
    case EISDIR: return "a folder, not a file";
    case EFBIG: return ConsoleFormat("larger than %zu bytes", MaxConsoleTextFileBytes);
    default: return zarn::platform::ErrnoText(error);
    }
}
