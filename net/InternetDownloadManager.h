// InternetDownloadManager: fetches one file at a time from an http(s) or ftp URL
// into a folder, on a thread of its own. A menu element's description shows the
// progress and the outcome, a second element is enabled while a transfer runs,
// and the owner hears of the end through IInternetDownloadManagerCallback.
//
// Menu changes go through the menu manager's queue (requests 18 enabled, 20
// description); the download thread never touches an element itself.
//
// Where the file lands: the server's Content-Disposition name, else the last part
// of the URL's path, else "Download.unk", made safe (DownloadFile.h) and numbered
// when taken; a file is never replaced. The body is written to a hidden file in
// the target folder as it arrives (memory does not grow with the file) and renamed
// when complete: a failed, refused or stopped download leaves nothing behind. The
// size limit is the requests' cap (InternetLimits::maxResponseBytes, 512 MiB),
// refused as soon as it is passed. An HTTP status outside 2xx saves nothing. A stop
// (StopDownload, or a new start) ends the transfer under way within a second.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/IInternetDownloadManagerCallback.h"
#include "net/InternetProgress.h"
#include "net/InternetRequest.h"
#include "net/WorkerThread.h"

namespace ZARNMenu {
class GUIManager;
}

class InternetDownloadManager : public IInternetRequestCallback {
public:
    // Decides whether a written file counts as downloaded (a ROM image is checked
    // for size and content). False with `message` set: the file is removed and the
    // download fails with the message.
    using FileCheck = std::function<bool(int32_t elementId, const std::string& path, std::string& message)>;

    // `menu` (not owned, may be null) must outlive the manager.
    InternetDownloadManager(ZARNMenu::GUIManager* menu, int32_t busyElementId);
    ~InternetDownloadManager() override;
    InternetDownloadManager(const InternetDownloadManager&) = delete;
    InternetDownloadManager& operator=(const InternetDownloadManager&) = delete;

    // Stops a download under way, then starts this one. Element 0: no menu texts.
    // Always true. Called on the menu thread.
    bool StartDownload(int32_t downloadElementId, const std::string& url, const std::string& targetFolder,
                       IInternetDownloadManagerCallback* callback);
    // Ends a running download (within a second) and joins its thread.
    void StopDownload();
    // Set before StartDownload.
    void SetFileCheck(FileCheck check) { fileCheck_ = std::move(check); }

    int32_t GetBusyElementId() const { return busyElementId_; }
    // How many downloads were started.
    uint64_t GetStartCount() const { return worker_.Starts(); }

    // IInternetRequestCallback (on the download thread)
    void OnStatus(uint32_t status) override;
    void OnResponseReceived(uint32_t bytes) override;
    void OnSendingRequest() override;
    void OnRequestComplete() override;

private:
    void RunDownload();
    void FinishDownload();
    void SetBusy(bool busy);
    std::string StoppedText() const;
    // The safe file name of a download: the server's name, else the last part of the
    // final URL's path, else "Download.unk".
    std::string NameFor(const std::string& serverName, const std::string& finalUrl) const;

    WorkerThread worker_;

    // not state
    ZARNMenu::GUIManager* menu_;  // not owned

    int32_t busyElementId_;
    int32_t downloadElementId_ = 0;
    std::string url_;
    std::string targetFolder_;
    std::string resultPath_;
    std::string errorText_;
    InternetProgress progress_;  // the download thread's
    IInternetDownloadManagerCallback* callback_ = nullptr;  // not owned
    FileCheck fileCheck_;
};

// One allocation, shared.
std::shared_ptr<InternetDownloadManager> MakeInternetDownloadManager(ZARNMenu::GUIManager* menu,
                                                                     int32_t busyElementId);
