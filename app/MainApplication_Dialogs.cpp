// The services the menu actions share: the file and folder dialogs (through the
// dialog port: zenity, or a scripted one in tests), the ROM file chooser, what the
// shell opens, and the display restart after the stereoscopic output was switched.
//
// Dialogs run on the window thread and block it until the user has chosen, as a
// modal dialog does; the emulation runs on meanwhile. Presses the window got while
// its dialog was open are dropped, as a modal dialog's owner takes no input.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "display/DirectXWindow.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "platform/FileDialogZenity.h"
#include "platform/Process.h"
#include "platform/ShellOpen.h"

using ZARNMenu::GUIElementValue;
using zarn::platform::FileDialogRequest;

namespace {

// The extension of a file name in lower case, without its dot; empty for none.
std::string LowerExtension(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    if (extension.size() < 2)
        return {};
    extension.erase(0, 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// A save dialog that offers a file shows its kind first: the filter pair (description
// and patterns) that lists "*.<extension>" moves to the front, for the dialog selects
// the first pair and hides every file it does not match. True when such a pair was
// found; the filter is left as it was otherwise.
bool PutFilterFirst(std::string& filter, const std::string& extension)
{
    if (extension.empty())
        return false;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < filter.size()) {
        const size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    const std::string wanted = "*." + extension;
    for (size_t pair = 0; pair + 1 < parts.size(); pair += 2) {
        bool listed = false;
        size_t from = 0;
        const std::string& patterns = parts[pair + 1];
        while (from <= patterns.size() && !listed) {
            const size_t semicolon = std::min(patterns.find(';', from), patterns.size());
            std::string pattern = patterns.substr(from, semicolon - from);
            for (char& c : pattern)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            listed = pattern == wanted;
            from = semicolon + 1;
        }
        if (!listed)
            continue;
        if (pair != 0) {
            std::rotate(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(pair),
                        parts.begin() + static_cast<std::ptrdiff_t>(pair + 2));
            std::string joined;
            for (const std::string& part : parts)
                joined += part + "|";
            if (filter.empty() || filter.back() != '|')
                joined.pop_back();
            filter = joined;
        }
        return true;
    }
    return false;
}

}  // namespace

void MainApplication::UseGUIManager(std::unique_ptr<ZARNMenu::GUIManager> manager)
{
    givenMenu_ = std::move(manager);
}

void MainApplication::SetFileDialog(std::shared_ptr<zarn::platform::IFileDialog> dialog)
{
    std::lock_guard<std::mutex> lock(fileDialogLock_);
    fileDialog_ = std::move(dialog);
    fileDialogChosen_ = true;
}

std::shared_ptr<zarn::platform::IFileDialog> MainApplication::fileDialog()
{
    std::lock_guard<std::mutex> lock(fileDialogLock_);
    if (!fileDialogChosen_) {
        fileDialogChosen_ = true;
        const std::string zenity = zarn::platform::FileDialogZenity::FindProgram();
        if (!zenity.empty())
            fileDialog_ = std::make_shared<zarn::platform::FileDialogZenity>(zenity);
    }
    return fileDialog_;
}

bool MainApplication::chooseFile(int32_t kind, const std::string& title, const std::string& folder,
                                 const std::string& filter, const std::string& extension, std::string& path)
{
    const std::shared_ptr<zarn::platform::IFileDialog> dialog = fileDialog();
    if (!dialog) {
        ShowErrorMessage(title, "No file dialog: install zenity to choose files and folders.");
        return false;
    }
    FileDialogRequest request;
    request.kind = static_cast<FileDialogRequest::Kind>(kind);
    request.title = title;
    request.folder = folder;
    request.initialPath = request.kind == FileDialogRequest::Kind::Folder ? std::string() : path;
    request.filter = filter;
    request.defaultExtension = extension;
    std::string error;
    const std::optional<std::string> chosen = dialog->Choose(request, &error);
    // What the user sent the window while the dialog was open must not act now that
    // it is closed: a second Return would open the dialog again.
    if (window_)
        if (const int32_t dropped = window_->DropInputWhileModal())
            LogFormat("GUI", "%d key presses or clicks sent while the dialog was open were dropped\n", dropped);
    if (!chosen) {
        if (!error.empty())
            ShowErrorMessage(title, error);
        return false;
    }
    path = *chosen;
    return true;
}

bool MainApplication::BrowseFolder(const std::string& title, const std::string& startFolder, std::string& folder)
{
    LogFormat("GUI", "Folder dialog starts at %s\n", startFolder.c_str());
    return chooseFile(static_cast<int32_t>(FileDialogRequest::Kind::Folder), title, startFolder, {}, {}, folder);
}

bool MainApplication::OpenFileDialog(const std::string& title, const std::string& initialFolder,
                                     const std::string& filter, std::string& path)
{
    return chooseFile(static_cast<int32_t>(FileDialogRequest::Kind::Open), title, initialFolder, filter, {}, path);
}

bool MainApplication::SaveFileDialog(const std::string& title, const std::string& initialFolder,
                                     const std::string& filter, const std::string& defaultExtension,
                                     std::string& path)
{
    // The offered file's kind comes first, and a name typed without an extension
    // takes that kind's too, so the file stays what it was.
    std::string shownFilter = filter;
    std::string extension = defaultExtension;
    if (const std::string offered = LowerExtension(path); PutFilterFirst(shownFilter, offered))
        extension = offered;
    return chooseFile(static_cast<int32_t>(FileDialogRequest::Kind::Save), title, initialFolder, shownFilter,
                      extension, path);
}

bool MainApplication::SelectRomFile(const std::string& currentPath, std::string& path, int32_t pathElement,
                                    int32_t messageElement, const char* key, const char* titleKey, RomCheck check)
{
    std::string chosen = currentPath;
    if (!OpenFileDialog(ZARNMenu::GetGUIText(titleKey), dataFolder_, ZARNMenu::GetGUIText("ROMFilter"), chosen))
        return false;
    if (chosen == currentPath)
        return false;
    path = chosen;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (settings_) {
            ConfigurationMap* rom = settings_->FindMap("ROM");
            (rom ? rom : settings_->AddMap("ROM"))->SetWString(key, path);
        }
    }
    Post(pathElement, MenuRequest::Description, GUIElementValue::CreateString(path));
    std::string message;
    const bool valid = check(path, message);
    Post(messageElement, MenuRequest::Description,
         GUIElementValue::CreateString(valid ? ZARNMenu::GetGUIText("RestartROMWarning") : message));
    Post(messageElement, MenuRequest::Visible, GUIElementValue::CreateBool(true));
    return valid;
}

bool MainApplication::OpenWithShell(const std::string& target)
{
    std::string reason;
    const std::vector<std::string> arguments = zarn::platform::ShellOpenArguments(target, &reason);
    if (arguments.empty()) {
        LogFormat("GUI", "Not opened: %s\n", reason.c_str());
        ShowErrorMessage(ZARNMenu::GetGUIText("OpenDocument"), reason);
        return false;
    }
    if (!zarn::platform::HasDesktopDisplay()) {
        LogFormat("GUI", "No desktop to open %s in\n", arguments[1].c_str());
        return false;
    }
    const int result = startProcess_ ? startProcess_(arguments) : zarn::platform::StartProcess(arguments);
    if (result != 0) {
        ShowErrorMessage(ZARNMenu::GetGUIText("OpenDocument"), "xdg-open can not be started: " + ResultText(result));
        return false;
    }
    LogFormat("GUI", "Opened %s\n", arguments[1].c_str());
    return true;
}

// ---------------------------------------------------------------- display restart

void MainApplication::RequestDisplayRestart()
{
    std::lock_guard<std::mutex> lock(displayRestartLock_);
    ++pendingDisplayRestarts_;
    if (displayRestartRunning_)
        return;  // the running worker takes this one after its own
    // A worker that has finished has left its loop for good: joining it is quick.
    if (displayRestartThread_.joinable())
        displayRestartThread_.join();
    displayRestartRunning_ = true;
    displayRestartThread_ = std::thread([this] {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(displayRestartLock_);
                if (pendingDisplayRestarts_ == 0) {
                    displayRestartRunning_ = false;
                    return;
                }
                --pendingDisplayRestarts_;
            }
            RestartDisplayThread(this);
        }
    });
}

uint32_t MainApplication::RestartDisplayThread(MainApplication* app)
{
    app->StopAudio();
    app->CloseDisplay();
    if (!app->OpenDisplay())
        LogText("Display", "The display could not be opened again\n");
    app->StartAudio();
    app->LoadLastJoysticks();
    app->LoadMouseSettings();
    app->LoadKeyboardMapping();
    app->displayRestarts_.fetch_add(1);
    return 0;
}

void MainApplication::WaitForDisplayRestart()
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(displayRestartLock_);
        worker.swap(displayRestartThread_);
    }
    if (worker.joinable())
        worker.join();
}
