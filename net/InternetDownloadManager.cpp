/*
 * Fetches one file per start on a worker thread and reports how it ended. StartDownload stores the
 * job in members and starts the worker, which runs RunDownload and then FinishDownload. The two
 * are joined by a pair of strings: RunDownload leaves a reason in errorText_ or the saved path in
 * resultPath_, and FinishDownload takes an empty errorText_ as success. During the transfer the
 * request calls back into this object, which turns the calls into progress texts. The job members
 * have no lock, so they may change only while no worker runs.
 */
#include "net/InternetDownloadManager.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "net/DownloadFile.h"
#include "net/InternetProgress.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;

std::shared_ptr<InternetDownloadManager> MakeInternetDownloadManager(ZARNMenu::GUIManager* menu,
                                                                     int32_t busyElementId)
{
    return std::make_shared<InternetDownloadManager>(menu, busyElementId);
}

InternetDownloadManager::InternetDownloadManager(ZARNMenu::GUIManager* menu, int32_t busyElementId)
    : menu_(menu), busyElementId_(busyElementId)
{
}

InternetDownloadManager::~InternetDownloadManager()
{
    // The stop must come first in destruction: worker_ is declared before the strings the thread
    // uses, so on its own it would be destroyed after them, with the thread still reading them.
    StopDownload();
}

bool InternetDownloadManager::StartDownload(int32_t downloadElementId, const std::string& url,
                                            const std::string& targetFolder, IInternetDownloadManagerCallback* callback)
{
    // The old worker has to be joined before the members below are overwritten, since it reads
    // them up to its last callback.
    StopDownload();
    // Posted before the worker starts, so this text is queued ahead of the first progress text.
    if (downloadElementId != 0 && menu_)
        menu_->PostEvent(downloadElementId, GUICode::SetDescription,
                         GUIElementValue::CreateString(ZARNMenu::GetGUIText("Download")));
    callback_ = callback;
    url_ = url;
    targetFolder_ = targetFolder;
    downloadElementId_ = downloadElementId;
    errorText_.clear();
    resultPath_.clear();
    progress_.Restart();
    // RunDownload has returned before FinishDownload reports, so its local guards have already
    // run: by then the busy element's disabling is posted and an unfinished part file is removed.
    worker_.Start([this] {
        RunDownload();
        FinishDownload();
    });
    return true;
}

void InternetDownloadManager::StopDownload()
{
    worker_.Stop();
}

std::string InternetDownloadManager::StoppedText() const
{
    return "User stopped download: [" + url_ + "]";
}

void InternetDownloadManager::SetBusy(bool busy)
{
    if (menu_)
        menu_->PostEvent(busyElementId_, GUICode::SetEnabled, GUIElementValue::CreateBool(busy));
}

void InternetDownloadManager::RunDownload()
{
    UrlParts parts;
    // Checked ahead of SetBusy, so a bad URL ends the download without touching the busy element.
    if (!CrackUrl(url_, parts)) {
        errorText_ = "Invalid download URL: [" + url_ + "]";
        return;
    }
    SetBusy(true);
    // Switches the busy element off on each return below. Declared before the session, the request
    // and the part file, it is destroyed after them, so the element stays enabled until they are
    // gone.
    struct BusyEnd {
        InternetDownloadManager* manager;
        ~BusyEnd() { manager->SetBusy(false); }
    } busyEnd{this};

    auto session = MakeInternetSession();
    if (!session->Open()) {
        errorText_ = "Error openening internet network connection: " + GetInternetErrorText(session->GetLastError());
        return;
    }
    uint32_t code = InternetErrorNone;
    auto domain = session->Connect(parts.host, parts.port, parts.schemeNumber, code);
    if (!domain) {
        errorText_ = "Error connecting domain: [" + parts.host + "] " + GetInternetErrorText(code);
        return;
    }
    // The body goes to a hidden file in the target folder as it arrives and gets its
    // name when complete; whatever ends the download earlier removes it.
    struct PartFile {
        int fd = -1;
        std::filesystem::path path;
        // A negative fd and an empty path each mean nothing is left to clean up. The code below
        // uses this to take over the close and, after a successful move, to keep the file.
        ~PartFile()
        {
            if (fd >= 0)
                ::close(fd);
            if (!path.empty())
                ::unlink(path.c_str());
        }
    } part;
    auto savingError = [this](const std::string& name) {
        return "Error saving file[" + (std::filesystem::path(targetFolder_) / name).string() + "]";
    };
    if (targetFolder_.empty()) {
        errorText_ = "Can not create filepath for path[] file[" + NameFor(std::string(), url_) + "]";
        return;
    }
    part.fd = CreateDownloadFile(targetFolder_, part.path);
    if (part.fd < 0) {
        errorText_ = savingError(NameFor(std::string(), url_));
        return;
    }

    auto request = domain->OpenRequest(parts.path, this, code, worker_.StopFlag(), part.fd);
    // The stop is tested before the result, so a transfer that failed because it was stopped gives
    // the stop text and not a network error.
    if (worker_.StopRequested()) {
        errorText_ = StoppedText();
        return;
    }
    if (!request) {
        errorText_ = "Error send request to: [" + url_ + "] " + GetInternetErrorText(code);
        return;
    }
    auto response = request->GetResponse(code);
    // A stop also wins over a response that arrived whole. This is the last test of the flag: a
    // stop that comes later no longer changes the outcome.
    if (worker_.StopRequested()) {
        errorText_ = StoppedText();
        return;
    }
    // Without a name from the server, the last part of the path names the file; after
    // a redirection (a download script sending the file's own address) the final one.
    const std::string name = NameFor(request->GetFileName(), request->GetEffectiveUrl());
    if (!response) {
        errorText_ = code == InternetErrorLocalFile
                         ? savingError(name)
                         : "Error receiving data from: [" + url_ + "] " + GetInternetErrorText(code);
        return;
    }
    // The descriptor is taken out of the guard before closing, so it is not closed a second time,
    // when the number may already belong to another file. The result of close counts because a
    // delayed write error can first show up there; part.path is still set, so the guard then
    // removes the file.
    const int fd = part.fd;
    part.fd = -1;
    if (::close(fd) != 0) {
        errorText_ = savingError(name);
        return;
    }

    std::filesystem::path path;
    switch (MoveToNewFile(part.path, targetFolder_, name, path)) {
    case SaveResult::Saved:
        // The file now has its final name, so the guard must let go of it. In the other cases
        // part.path stays set and the hidden file is removed.
        part.path.clear();
        break;
    case SaveResult::NoPath:
        errorText_ = "Can not create filepath for path[" + targetFolder_ + "] file[" + name + "]";
        return;
    case SaveResult::NoUniqueName:
        errorText_ = "Can not create unique filename for path[" + targetFolder_ + "] file[" + name + "]";
        return;
    case SaveResult::WriteFailed:
        errorText_ = "Error saving file[" + path.string() + "]";
        return;
    }
    std::string message;
    // The check sees the file under its final name, where the guard no longer covers it, so a
    // refusal has to remove it here. The error_code form keeps a failed removal from throwing on
    // the worker thread.
    if (fileCheck_ && !fileCheck_(downloadElementId_, path.string(), message)) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        errorText_ = message;
        return;
    }
    resultPath_ = path.string();
}

std::string InternetDownloadManager::NameFor(const std::string& serverName, const std::string& finalUrl) const
{
    std::string name = serverName;
    if (name.empty()) {
        UrlParts split;
        // The path is cut at its last slash before unescaping, so an escaped slash does not count
        // as a separator: /files/game.d64 gives game.d64. Without a slash, npos + 1 wraps to 0 and
        // the whole path is taken; a path ending in a slash gives an empty name.
        if (CrackUrl(finalUrl.empty() ? url_ : finalUrl, split, true))
            name = UnescapeUrl(split.path.substr(split.path.find_last_of('/') + 1));
    }
    return SafeDownloadName(name);
}

void InternetDownloadManager::FinishDownload()
{
    // The callback runs before the closing description is posted, so it cannot rely on the menu
    // element showing the outcome yet.
    if (callback_) {
        if (!errorText_.empty())
            callback_->OnDownloadError(this, downloadElementId_, url_, errorText_);
        else
            callback_->OnDownloadDone(this, downloadElementId_, url_, resultPath_);
    }
    if (downloadElementId_ != 0 && menu_)
        menu_->PostEvent(downloadElementId_, GUICode::SetDescription,
                         GUIElementValue::CreateString(errorText_.empty() ? resultPath_ : errorText_));
}

void InternetDownloadManager::OnStatus(uint32_t status)
{
    if (downloadElementId_ != 0 && menu_)
        menu_->PostEvent(downloadElementId_, GUICode::SetDescription,
                         GUIElementValue::CreateString(progress_.Text(status)));
}

// The count is what has newly arrived, not a total; progress_ adds it up, and the status post
// shows it.
void InternetDownloadManager::OnResponseReceived(uint32_t bytes)
{
    progress_.Add(bytes);
    OnStatus(0);
}

void InternetDownloadManager::OnSendingRequest()
{
    progress_.Restart();
}

// Nothing to do here: RunDownload handles the end itself once GetResponse returns.
void InternetDownloadManager::OnRequestComplete() {}
