// Opening a web address or a folder or file with the desktop's opener (xdg-open),
// as the menu's links and folder buttons do. Only http and https addresses and
// folders and files that exist (no program files) are opened; the opener gets
// them as one argument of an argument vector, never through a shell.
#pragma once

#include <string>
#include <vector>

namespace zarn::platform {

// The argument vector that opens `target` ("xdg-open" first), or an empty vector
// with `reason` set when the target is refused: an address of another scheme, one
// with spaces or control characters, or a path that does not exist. A path is
// made absolute, so that it is never read as an option.
std::vector<std::string> ShellOpenArguments(const std::string& target, std::string* reason);

// Whether a desktop session is there to show what is opened (DISPLAY or
// WAYLAND_DISPLAY is set).
bool HasDesktopDisplay();

}  // namespace zarn::platform
