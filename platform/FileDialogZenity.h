// FileDialogZenity: the file and folder dialogs through the zenity program, started
// with an argument vector (never a shell line) and read through a pipe: zenity
// prints the chosen path and ends with 0, or ends with 1 when the user cancels.
#pragma once

#include <string>
#include <vector>

#include "platform/FileDialog.h"

namespace zarn::platform {

class FileDialogZenity final : public IFileDialog {
public:
    // `program`: the zenity to run (a path, or a name looked up on the PATH).
    explicit FileDialogZenity(std::string program = "zenity") : program_(std::move(program)) {}

    std::optional<std::string> Choose(const FileDialogRequest& request, std::string* error) override;

    // zenity on the PATH, else empty.
    static std::string FindProgram();
    // The argument vector for the request (the program name first).
    std::vector<std::string> Arguments(const FileDialogRequest& request) const;

private:
    std::string program_;
};

}  // namespace zarn::platform
