// The file and folder dialogs the menu opens: a small port that the application
// calls on its window thread and that blocks until the user has chosen or
// cancelled, as a modal dialog does. The desktop's form is FileDialogZenity; tests
// hand in a scripted one.
#pragma once

#include <optional>
#include <string>

namespace zarn::platform {

struct FileDialogRequest {
    enum class Kind { Open, Save, Folder };
    Kind kind = Kind::Open;
    std::string title;
    // Where the dialog starts; a folder.
    std::string folder;
    // The file shown first (open and save); empty for none.
    std::string initialPath;
    // Pairs of description and patterns, each part ended by '|':
    // "Programs (*.prg)|*.prg|All files|*.*". Patterns of one pair are separated by ';'.
    std::string filter;
    // Appended (with a dot) by a save dialog to a chosen name that has no extension.
    std::string defaultExtension;
};

class IFileDialog {
public:
    virtual ~IFileDialog() = default;
    // The chosen path, or nothing when the user cancelled or the dialog failed
    // (`error` then says why when it was a failure).
    virtual std::optional<std::string> Choose(const FileDialogRequest& request, std::string* error) = 0;
};

}  // namespace zarn::platform
