// The menu's internet actions: the ROM downloads, the searches of the two software
// archives and the download of a found file, the unpack option and the version
// check. The servers are settings of the section "Server" (InternetHosts.h), empty
// until the user sets them; the requests run in the managers' threads.
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "menu/GUIElement.h"
#include "menu/GUIElementTextEdit.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "net/FileQueryManagerExplorer.h"
#include "net/InternetDownloadManager.h"
#include "net/InternetHosts.h"
#include "net/InternetQueryManager.h"
#include "net/RomDownload.h"
#include "net/VersionCheck.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;
using ZARNMenu::GetGUIText;

namespace {

namespace InternetAction {
constexpr int32_t AllowRomDownloads = 1014;
constexpr int32_t Search = 1285;
constexpr int32_t StopSearch = 1286;
constexpr int32_t UnzipDownloads = AppElement::UnzipDownloads;
constexpr int32_t CheckVersionNow = 1541;
constexpr int32_t CheckVersionAtStart = 1542;
constexpr int32_t RomButtons[] = {1015, 1524, 1525, 1526, 1527};
}  // namespace InternetAction

}  // namespace

// Reads the hosts under settingsLock_ and returns them by value, so callers work on a snapshot and
// hold no lock while they build addresses. The mutex is not recursive: a caller that already holds
// settingsLock_ would deadlock here.
InternetHosts MainApplication::GetInternetHosts() const
{
    std::lock_guard<std::mutex> lock(settingsLock_);
    return ReadInternetHosts(serverSection_);
}

// Returns true for an id it owns even when the event code is one it ignores; false tells the
// caller that the element belongs to another handler.
bool MainApplication::OnInternetAction(const std::shared_ptr<ZARNMenu::GUIElement>& element, int32_t code,
                                       const ZARNMenu::GUIValuePtr& value)
{
    using namespace InternetAction;
    const int32_t id = element->GetId();
    switch (id) {
    case AllowRomDownloads:
        if (code == GUICode::CheckChanged) {
            // The buttons only mean something with a ROM host to ask.
            std::string root, error;
            // Unticking short-circuits the host check, so error stays empty and the buttons are
            // simply disabled. With the box ticked, a refused host also disables them, and the
            // reason goes to the message below.
            const bool usable = ZARNMenu::ValueBool(value) &&
                                CheckServiceRoot(GetInternetHosts().romHost, ROMHostKey, root, error);
            for (int32_t button : RomButtons)
                Post(button, MenuRequest::Enabled, GUIElementValue::CreateBool(usable));
            if (ZARNMenu::ValueBool(value) && !usable)
                ShowErrorMessage(GetGUIText("Download"), error);
        }
        return true;
    case Search:
        if (code == GUICode::TextEditEnded)
            StartSearch(element);
        return true;
    case StopSearch:
        if (code == GUICode::ButtonPressed) {
            // The button stands for the search and for the download of a result
            // (both enable it while they run): it ends both at once.
            Post(StopSearch, MenuRequest::Enabled, GUIElementValue::CreateBool(false));
            // The two managers are asked independently, since either may be absent.
            if (std::shared_ptr<InternetQueryManager> query = GetQueryManager())
                query->StopQuery();
            if (std::shared_ptr<InternetDownloadManager> downloads = GetResultDownloadManager())
                downloads->StopDownload();
        }
        return true;
    case UnzipDownloads:
        if (code == GUICode::CheckChanged) {
            const bool on = ZARNMenu::ValueBool(value);
            unzipDownloads_ = on;
            // The lambda takes its own copy of the flag. The change goes into the settings
            // document here; saving the file is left to a later moment, unlike the start-up check
            // below.
            WriteSetting(nullptr, [on](ConfigurationMap& map) { map.SetBool("UnzipDownloads", on); });
        }
        return true;
    case CheckVersionNow:
        if (code == GUICode::ButtonPressed)
            CheckVersion();
        return true;
    case CheckVersionAtStart:
        if (code == GUICode::CheckChanged) {
            const bool on = ZARNMenu::ValueBool(value);
            checkVersion_ = on;
            WriteSetting(nullptr, [on](ConfigurationMap& map) { map.SetBool("CheckVersion", on); });
            // Saves the file at once, so the choice does not depend on a regular exit.
            SaveSettingsNow();
        }
        return true;
    default:
        break;
    }
    // The ROM buttons' ids are not contiguous (1015, then 1524 to 1527), so they are looked up in
    // the list instead of being tested as a range.
    for (int32_t button : RomButtons)
        if (button == id) {
            if (code == GUICode::ButtonPressed)
                StartRomDownload(id);
            return true;
        }
    return false;
}

// Turns a button into a download: the element id selects the address within the configured hosts
// and also goes to the manager with the request. A host setting that yields no address ends in a
// message, before anything is started.
void MainApplication::StartRomDownload(int32_t elementId)
{
    std::shared_ptr<InternetDownloadManager> roms = GetRomDownloadManager();
    if (!roms)
        return;
    std::string url, error;
    if (!MakeRomDownloadUrl(GetInternetHosts(), elementId, url, error)) {
        ShowErrorMessage(GetGUIText("Download"), error);
        return;
    }
    roms->StartDownload(elementId, url, GetRomDownloadFolder(), this);
}

// Starts a search for the edited text. The running search is stopped first, so ending the edit
// with an empty field just cancels it. An element that is not a text edit counts as empty text.
void MainApplication::StartSearch(const std::shared_ptr<ZARNMenu::GUIElement>& element)
{
    std::shared_ptr<InternetQueryManager> query = GetQueryManager();
    if (!query)
        return;
    query->StopQuery();
    const auto edit = std::dynamic_pointer_cast<ZARNMenu::GUIElementTextEdit>(element);
    const std::string text = edit ? edit->GetEditText() : std::string();
    if (text.empty())
        return;
    std::vector<InternetQuery> queries;
    std::string error;
    // Built before the old results are removed: if no query can be made, the previous list stays
    // in the menu.
    if (!MakeSearchQueries(GetInternetHosts(), text, queries, error)) {
        ShowErrorMessage(GetGUIText("Search"), error);
        return;
    }
    // The old entries must go before the query starts, or results that arrive quickly could be
    // removed with them.
    if (std::shared_ptr<FileQueryManagerExplorer> browser = GetFileBrowser())
        browser->RemoveResultElements();
    query->StartQuery(queries);
}

// Entering a result entry starts its download. Events of a result element are claimed even when
// nothing is to be done; false means that the id is no search result.
bool MainApplication::OnSearchResultEvent(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr&)
{
    std::shared_ptr<InternetQueryManager> query = GetQueryManager();
    if (!query || !query->IsResultElement(id))
        return false;
    if (code != GUICode::GroupEntering || !menu_)
        return true;
    const std::shared_ptr<ZARNMenu::GUIElement> entry = menu_->FindElement(id);
    // An entry that has children shows a finished download already.
    if (!entry || entry->HasChildren())
        return true;
    // The entry's tag carries the address of the file it stands for.
    const std::string url = ZARNMenu::ValueString(entry->GetTag());
    std::shared_ptr<InternetDownloadManager> downloads = GetResultDownloadManager();
    if (url.empty() || !downloads)
        return true;
    // One result downloads at a time: entering a second entry ends the first transfer before its
    // own begins.
    downloads->StopDownload();
    downloads->StartDownload(id, url, GetLibraryPath(), this);
    return true;
}

// Creates the worker on first use and keeps it for later checks. internetLock_ guards both the
// creation and the start.
void MainApplication::CheckVersion(bool userAsked)
{
    if (!menu_)
        return;
    // Read before internetLock_ is taken, so this function never holds settingsLock_ and
    // internetLock_ together and sets no lock order that others must follow.
    const InternetHosts hosts = GetInternetHosts();
    std::lock_guard<std::mutex> lock(internetLock_);
    if (!versionCheck_)
        versionCheck_ = std::make_unique<VersionCheckWorker>(menu_.get());
    // Without a version host only a check the user asked for says so.
    if (!versionCheck_->Start(hosts, userAsked))
        LogFormat("Internet", "A version check still runs\n");
}
