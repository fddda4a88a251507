// The file browser's side of the application: what a pressed action button does
// with a file, unpacking archives beside themselves, and finished result downloads
// (unpacked when they are archives, then listed under their entry).
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

#include "app/ArchiveUnpack.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/String.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "net/FileIcons.h"
#include "net/FileQueryManagerExplorer.h"
#include "net/InternetDownloadManager.h"
#include "net/RomDownload.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/WorkPool.h"

namespace {

// Turns a button press in the file browser, or the end of a download, into a load, an unpacking or
// a desktop open. OnFileAction dispatches the press; OnDownloadDone takes a web search result
// through SplitPath for a free folder name, Unzip for the extraction and then the browser's
// StartExplore. InitFileBrowser has to run before results can be listed, and CloseFileBrowser
// undoes it. The browser pointer is exchanged under fileBrowserLock_ and settings are copied out
// under settingsLock_; neither lock is held while an archive is unpacked or the browser stops.
constexpr int32_t MessageDownloadDone = 12;
constexpr int32_t MessageUnzip = 13;
constexpr int32_t KindInfo = 0;
constexpr int32_t KindError = 2;
constexpr int32_t IconOk = 387;
constexpr int32_t IconError = 431;
// Bounds the search in SplitPath: "game(999)" is the last name tried.
constexpr int32_t MaxFolderNumber = 999;
constexpr size_t BrowserThreads = 2;

// The file name's extension without its dot; empty when it has none.
std::string ExtensionOf(const std::string& path)
{
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name. Cutting the folder off first keeps its dots from counting: "v1.2/disk" has no
    // extension, "v1.2/a.tar.gz" has "gz".
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool Exists(const std::string& path)
{
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as a
    // taken name. The error_code form keeps a failed lookup from throwing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

void MainApplication::InitFileBrowser()
{
    bool unzip = true;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (settings_)
            settings_->GetBool("UnzipDownloads", unzip);
    }
    unzipDownloads_ = unzip;
    Post(AppElement::UnzipDownloads, MenuRequest::Ticked, ZARNMenu::GUIElementValue::CreateBool(unzip));
    // Without a menu neither pool nor browser is made, and GetFileBrowser keeps returning null.
    if (!menu_)
        return;
    // The pool comes first because the browser is handed a reference to it; CloseFileBrowser takes
    // the two down in the opposite order.
    workPool_ = std::make_unique<zarn::platform::WorkPool>(BrowserThreads);
    auto browser = std::make_shared<FileQueryManagerExplorer>(menu_.get(), this, *workPool_);
    std::lock_guard<std::mutex> lock(fileBrowserLock_);
    fileBrowser_ = std::move(browser);
}

void MainApplication::CloseFileBrowser()
{
    std::shared_ptr<FileQueryManagerExplorer> browser;
    {
        std::lock_guard<std::mutex> lock(fileBrowserLock_);
        // Swapped out under the lock but stopped outside it, so a thread calling GetFileBrowser
        // gets null at once instead of waiting for Stop. A second call finds both pointers empty
        // and does nothing.
        browser.swap(fileBrowser_);
    }
    if (browser) {
        browser->Stop();
        browser.reset();
    }
    // The listings still running post into the menu, which outlives them.
    if (workPool_)
        workPool_->Shutdown();
    workPool_.reset();
}

// Hands out a share of the ownership, so the object survives a CloseFileBrowser that runs while
// the caller still uses it. Callers must test for null.
std::shared_ptr<FileQueryManagerExplorer> MainApplication::GetFileBrowser() const
{
    std::lock_guard<std::mutex> lock(fileBrowserLock_);
    return fileBrowser_;
}

void MainApplication::ShowFileMessage(int32_t id, int32_t kind, uint32_t seconds, const std::string& text,
                                      int32_t icon)
{
    LogFormat("Files", "%s\n", text.c_str());
    if (menu_)
        menu_->ShowMessage(id, kind, seconds, text, icon);
}

void MainApplication::OnFileAction(int32_t action, const std::string& path)
{
    switch (action) {
    case FileAction::InsertDrive8:
        Load(path, 8);
        break;
    case FileAction::InsertDrive9:
        Load(path, 9);
        break;
    case FileAction::Decompress: {
        // SplitPath gives an empty target when no folder name is free; Unzip turns that into
        // EEXIST with a reason, so no test is needed here.
        std::string reason;
        if (Unzip(path, SplitPath(path), &reason) != 0)
            ShowErrorMessage("Unzip", reason);
        else
            ShowFileMessage(MessageUnzip, KindInfo, 3, ZARNMenu::GetGUIText("Unzipped"), IconOk);
        break;
    }
    case FileAction::OpenDocument:
        OpenDocument(path);
        break;
    // Load gets 0 here, where the two drive actions pass 8 or 9.
    case FileAction::LoadProgram:
    case FileAction::LoadTape:
    case FileAction::InsertCartridge:
    case FileAction::Activate3DTemplate:
    case FileAction::LoadState:
    case FileAction::LoadStateRecording:
    case FileAction::LoadScript:
        Load(path, 0);
        break;
    default:
        break;
    }
}

void MainApplication::OpenDocument(const std::string& path)
{
    const std::string title = ZARNMenu::GetGUIText("OpenDocument");
    // Only inert kinds go to the desktop's opener, and never a file that could run.
    if (!ExtensionKeyIn(path, DocumentExtensionKeys)) {
        ShowErrorMessage(title, "Only texts, PDF files, pictures, sounds and videos are opened: " + path);
        return;
    }
    struct stat st{};
    // stat follows links, so the type and mode tested below are those of the file a link points
    // to.
    if (stat(path.c_str(), &st) != 0) {
        ShowErrorMessage(title, path + ": " + zarn::platform::ErrnoText(errno));
        return;
    }
    // One execute bit for owner, group or others is enough to refuse: mode 0644 passes, 0744 does
    // not. Folders, devices and pipes fail the S_ISREG test.
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
        ShowErrorMessage(title, "An executable or special file is not opened: " + path);
        return;
    }
    std::error_code error;
    // Absolute, so that no name is read as an option of the opener.
    const std::string absolute = std::filesystem::absolute(path, error).string();
    const std::vector<std::string> arguments{"xdg-open", error ? path : absolute};
    // startProcess_, when set, takes the place of the platform call. Either result is read as an
    // errno value, 0 meaning started.
    const int result = startProcess_ ? startProcess_(arguments) : zarn::platform::StartProcess(arguments);
    if (result != 0)
        ShowErrorMessage(title, "xdg-open can not be started: " + zarn::platform::ErrnoText(result));
}

// Finds an unused folder name beside the archive without creating it: "roms/game.zip" gives
// "roms/game", or "roms/game(1)" if that is taken. The result is empty when the path ends in a
// slash or the numbers run out.
std::string MainApplication::SplitPath(const std::string& path) const
{
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = path.substr(folder.size());
    if (name.empty())
        return {};
    const size_t dot = name.rfind('.');
    // Just the last extension goes, so "a.tar.gz" becomes "a.tar". A leading dot belongs to the
    // name: ".zip" stays ".zip", which the archive itself occupies, and the loop moves on to
    // ".zip(1)".
    const std::string base = folder + (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
    if (!Exists(base))
        return base;
    // An existing folder is never reused: what is in it stays apart from the archive.
    for (int32_t n = 1; n <= MaxFolderNumber; ++n) {
        std::string candidate = base + "(" + std::to_string(n) + ")";
        if (!Exists(candidate))
            return candidate;
    }
    return {};
}

// Returns 0 once unpacked, otherwise the error code, with the text copied to reason if the caller
// passed one. The failure message is shown here, so OnDownloadDone adds a message for success
// alone.
int32_t MainApplication::Unzip(const std::string& archive, const std::string& target, std::string* reason)
{
    std::string setting;
    {
        // Copied so that the settings stay available to other threads during a long extraction.
        std::lock_guard<std::mutex> lock(settingsLock_);
        setting = sevenZipPath_;
    }
    UnpackResult result;
    if (target.empty()) {
        result.code = EEXIST;
        result.text = "No free folder name beside " + archive;
    } else {
        result = UnpackArchive(FindSevenZip(setting), archive, target);
    }
    if (result.Unpacked()) {
        LogFormat("Files", "Unpacked %s into %s\n", archive.c_str(), target.c_str());
        return 0;
    }
    ShowFileMessage(MessageUnzip, KindError, 12, ZARNMenu::GetGUIText("UnzipFailed") + "\n" + result.text, IconError);
    if (reason)
        *reason = result.text;
    return result.code;
}

void MainApplication::OnDownloadDone(InternetDownloadManager* manager, int32_t elementId, const std::string&,
                                     const std::string& filePath)
{
    ShowFileMessage(MessageDownloadDone, KindInfo, 4, ZARNMenu::GetGUIText("DownloadDone"), IconOk);
    // The element a manager reports to tells the kinds of download apart: a ROM goes to the
    // settings and is neither unpacked nor listed.
    if (manager && manager->GetBusyElementId() == RomDownloadStatusElement) {
        InstallRomDownload(elementId, filePath);
        return;
    }
    // Results of a web search are unpacked and listed; other downloads are not files
    // for the browser.
    if (!manager || manager->GetBusyElementId() != AppElement::SearchStop)
        return;
    std::string listed = filePath;
    if (unzipDownloads_) {
        const std::string extension = ExtensionOf(filePath);
        // With unpacking switched on, a result without an extension ends here unlisted.
        if (extension.empty())
            return;
        bool archive = false;
        // Only the downloaded name is lowered, so the entries of archiveExtensions_ must be lower
        // case and without a dot: "ZIP" then matches "zip".
        for (const std::string& known : archiveExtensions_)
            archive = archive || ToLower(extension) == known;
        if (archive) {
            // A failed unpack leaves no folder: the archive itself is listed then.
            const std::string target = SplitPath(filePath);
            if (Unzip(filePath, target) == 0) {
                ShowFileMessage(MessageUnzip, KindInfo, 3, ZARNMenu::GetGUIText("Unzipped"), IconOk);
                listed = target + "/";
            }
        }
    }
    // The local pointer keeps the browser alive during the call even if CloseFileBrowser runs
    // meanwhile; after a close the result is simply not listed.
    if (std::shared_ptr<FileQueryManagerExplorer> browser = GetFileBrowser())
        browser->StartExplore(elementId, listed);
}
