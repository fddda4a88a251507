/*
 * Decides whether a target may be handed to the desktop's opener and builds the command's
 * arguments without running it. ShellOpenArguments tries the target as a web address, then turns
 * away other schemes, and treats what is left as a path on disk. An empty list means refusal.
 */
#include "platform/ShellOpen.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zarn::platform {

namespace {

// Only the text is lowered, and only A to Z, so `prefix` must be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size())
            return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool IsWebAddress(const std::string& target)
{
    const size_t schemeEnd = StartsWithNoCase(target, "https://")  ? 8
                             : StartsWithNoCase(target, "http://") ? 7
                                                                   : 0;
    return schemeEnd != 0 && target.size() > schemeEnd;
}

}  // namespace

std::vector<std::string> ShellOpenArguments(const std::string& target, std::string* reason)
{
    auto refuse = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return std::vector<std::string>();
    };
    if (target.empty())
        return refuse("nothing to open");
    if (IsWebAddress(target)) {
        // The cast keeps UTF-8 bytes from 0x80 up from comparing as negative and so as control
        // characters.
        for (const char c : target)
            if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
                return refuse("not a web address: " + target);
        return {"xdg-open", target};
    }
    if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0)
        return refuse("only http and https addresses are opened: " + target);
    std::error_code error;
    // An absolute path starts with "/", so a file named "-x" cannot reach the opener as an option.
    const std::filesystem::path path = std::filesystem::absolute(target, error);
    if (error)
        return refuse(target + ": " + error.message());
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return refuse(target + ": no such folder or file");
    // Folders return before the permission test, since their execute bits mean search.
    if (std::filesystem::is_directory(status))
        return {"xdg-open", path.string()};
    if (!std::filesystem::is_regular_file(status))
        return refuse(target + ": not a folder or a file");
    // The opener would start a program file rather than show it.
    using std::filesystem::perms;
    if ((status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none)
        return refuse(target + ": a program file is not opened");
    return {"xdg-open", path.string()};
}

bool HasDesktopDisplay()
{
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

}  // namespace zarn::platform
