// Searches and downloads started from the menu: the query manager, the downloads of
// search results and of missing ROM images, made at "Init Internet" and stopped at
// the tear-down; a finished ROM download becomes the ROM setting of its kind.
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "net/InternetDownloadManager.h"
#include "net/InternetQueryManager.h"
#include "net/RomDownload.h"
#include "net/VersionCheck.h"

namespace {
constexpr int32_t SearchResults = 1287;
}

bool MainApplication::InitInternet()
{
    InitFileBrowser();
    auto query = MakeInternetQueryManager(menu_.get(), SearchResults, AppElement::SearchStop);
    auto results = MakeInternetDownloadManager(menu_.get(), AppElement::SearchStop);
    auto roms = MakeRomDownloadManager(menu_.get());
    std::lock_guard<std::mutex> lock(internetLock_);
    queryManager_ = std::move(query);
    resultDownloads_ = std::move(results);
    romDownloads_ = std::move(roms);
    return true;
}

void MainApplication::CloseInternet()
{
    std::shared_ptr<InternetQueryManager> query;
    std::shared_ptr<InternetDownloadManager> results, roms;
    std::unique_ptr<VersionCheckWorker> version;
    {
        std::lock_guard<std::mutex> lock(internetLock_);
        version.swap(versionCheck_);
        query.swap(queryManager_);
        results.swap(resultDownloads_);
        roms.swap(romDownloads_);
    }
    // Stopped outside the lock: a download finishing now calls back into the
    // application, which may ask for the managers.
    if (query)
        query->StopQuery();
    if (results)
        results->StopDownload();
    if (roms)
        roms->StopDownload();
    if (version)
        version->Stop();
    // Last: a search result's download that ends starts a listing in the file
    // browser's work pool, which must outlive every download.
    CloseFileBrowser();
}

std::shared_ptr<InternetQueryManager> MainApplication::GetQueryManager() const
{
    std::lock_guard<std::mutex> lock(internetLock_);
    return queryManager_;
}

std::shared_ptr<InternetDownloadManager> MainApplication::GetResultDownloadManager() const
{
    std::lock_guard<std::mutex> lock(internetLock_);
    return resultDownloads_;
}

std::shared_ptr<InternetDownloadManager> MainApplication::GetRomDownloadManager() const
{
    std::lock_guard<std::mutex> lock(internetLock_);
    return romDownloads_;
}

std::string MainApplication::GetInstalledRom(int32_t index) const
{
    std::lock_guard<std::mutex> lock(settingsLock_);
    return romFiles_[static_cast<size_t>(index)];
}

void MainApplication::InstallRomDownload(int32_t elementId, const std::string& path)
{
    const RomDownloadEntry* entry = FindRomDownload(elementId);
    if (!entry)
        return;
    static constexpr const char* Keys[] = {"Kernal", "Basic", "Char", "1541.C000", "1541.E000"};
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (!romSection_ || !InstallDownloadedRom(elementId, path, *romSection_, menu_.get()))
        return;
    for (size_t i = 0; i < std::size(Keys); ++i)
        if (std::string(Keys[i]) == entry->settingKey)
            romFiles_[i] = path;
    LogFormat("Internet", "ROM %s installed from %s\n", entry->settingKey, path.c_str());
}

void MainApplication::OnDownloadError(InternetDownloadManager* manager, int32_t, const std::string& url,
                                      const std::string& errorText)
{
    const bool rom = manager && manager->GetBusyElementId() == RomDownloadStatusElement;
    ShowErrorMessage(ZARNMenu::GetGUIText("Download"), rom ? errorText : errorText + "\n(" + url + ")");
}
