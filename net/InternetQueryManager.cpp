/*
 * Runs a list of web searches on a worker thread and turns the links found into menu entries.
 * StartQuery stops the old thread, clears its entries and starts RunQueries, which calls RunQuery
 * for each search and reports the outcome. RunQuery goes from session to domain to request to
 * response, checking the stop flag between steps, and the request calls back into the On...
 * methods for progress. The entry ids are shared between the threads under resultLock_; queries_
 * has no lock and relies on being replaced only while the worker is stopped.
 */
#include "net/InternetQueryManager.h"

#include <algorithm>

#include "core/String.h"

#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "net/HTMLNode.h"
#include "net/InternetProgress.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;

namespace {

constexpr int32_t IconInformation = 387;
constexpr int32_t IconError = 431;
constexpr int32_t ResultFontSize = 10;

}  // namespace

std::shared_ptr<InternetQueryManager> MakeInternetQueryManager(ZARNMenu::GUIManager* menu, int32_t resultElementId,
                                                               int32_t stopElementId)
{
    return std::make_shared<InternetQueryManager>(menu, resultElementId, stopElementId);
}

InternetQueryManager::InternetQueryManager(ZARNMenu::GUIManager* menu, int32_t resultElementId, int32_t stopElementId)
    : menu_(menu),
      resultElementId_(resultElementId),
      stopElementId_(stopElementId)
{
}

InternetQueryManager::~InternetQueryManager()
{
    // The thread uses this object's members, and worker_, declared first, is destroyed last.
    // Without the join here the other members would be gone while the thread could still run.
    StopQuery();
}

bool InternetQueryManager::StartQuery(const std::vector<InternetQuery>& queries)
{
    // Checked before anything is stopped, so a refused call leaves a running search and its
    // entries alone.
    if (!menu_ || !menu_->FindElement(resultElementId_))
        return false;
    // The thread must be joined before queries_ is replaced, since RunQueries walks that list
    // without a lock, and before RemoveResults, so that no further entries are added behind it.
    StopQuery();
    queries_ = queries;
    RemoveResults();
    worker_.Start([this] { RunQueries(); });
    return true;
}

void InternetQueryManager::RemoveResults()
{
    std::set<int32_t> previous;
    {
        std::lock_guard<std::mutex> guard(resultLock_);
        // The swap empties the shared set in one step, so IsResultElement denies the old ids at
        // once, and the menu calls below run without the lock.
        previous.swap(resultIds_);
    }
    if (ZARNMenu::GUIElementPtr results = menu_->FindElement(resultElementId_)) {
        for (const ZARNMenu::GUIElementPtr& child : menu_->GetChildren(results)) {
            // What stays in the set are ids not yet attached. With ids 5, 6 and 7 and only 5 and 6
            // found as children, 7 is left for the posted removal below.
            previous.erase(child->GetId());
            child->Remove();
            menu_->FreeElementId(child->GetId());
        }
    }
    // Entries whose creation is still queued: their removal queues behind it, so
    // they never show up under the new search.
    for (int32_t id : previous) {
        menu_->PostEvent(id, GUICode::Remove);
        menu_->FreeElementId(id);
    }
}

void InternetQueryManager::StopQuery()
{
    worker_.Stop();
}

bool InternetQueryManager::IsResultElement(int32_t elementId)
{
    std::lock_guard<std::mutex> guard(resultLock_);
    return resultIds_.count(elementId) != 0;
}

void InternetQueryManager::ShowQueryMessage(int32_t kind, uint32_t seconds, const std::string& text, int32_t icon)
{
    menu_->ShowMessage(MessageId, kind, seconds, text, icon);
}

void InternetQueryManager::RunQueries()
{
    menu_->PostEvent(stopElementId_, GUICode::SetEnabled, GUIElementValue::CreateBool(true));
    for (const InternetQuery& query : queries_) {
        if (worker_.StopRequested())
            break;
        // A search without an extractor is reported as a bad URL and nothing is fetched; the
        // searches after it still run.
        const uint32_t code = query.links ? RunQuery(query.url, *query.links) : InternetErrorBadUrl;
        if (code == InternetErrorNone)
            ShowQueryMessage(2, 2, ZARNMenu::GetGUIText("RequestDone"), IconInformation);
        else
            ShowQueryMessage(2, 8, GetInternetErrorText(code), IconError);
        menu_->PostEvent(resultElementId_, GUICode::SetTitle, GUIElementValue::CreateString("Results"));
    }
    menu_->PostEvent(stopElementId_, GUICode::SetEnabled, GUIElementValue::CreateBool(false));
}

uint32_t InternetQueryManager::RunQuery(const std::string& url, InternetLinks& extractor)
{
    UrlParts parts;
    if (!CrackUrl(url, parts))
        return InternetErrorBadUrl;
    auto session = MakeInternetSession();
    if (!session->Open()) {
        LogInternetError(session->GetLastError());
        return session->GetLastError();
    }
    if (worker_.StopRequested())
        return InternetErrorNone;
    uint32_t code = InternetErrorNone;
    auto domain = session->Connect(parts.host, parts.port, parts.schemeNumber, code);
    if (!domain)
        return code;
    if (worker_.StopRequested())
        return InternetErrorNone;
    // The host stands as the title while the page loads; RunQueries puts "Results" back when the
    // search ends, whatever its outcome.
    menu_->PostEvent(resultElementId_, GUICode::SetTitle, GUIElementValue::CreateString(parts.host));
    // The parser looks at the first MaxParsedBytes of a page: no more is received.
    auto request = domain->OpenRequest(parts.path, this, code, worker_.StopFlag(), -1, MaxParsedBytes);
    // A stopped search ends quietly.
    if (worker_.StopRequested())
        return InternetErrorNone;
    if (!request)
        return code;
    auto response = request->GetResponse(code);
    if (worker_.StopRequested())
        return InternetErrorNone;
    if (!response)
        return code;

    extractor.SetPageText(response->GetText());
    const std::vector<InternetLinkPtr>& links = extractor.GetLinks();
    // With 450 links, 300 are added and one more entry tells of the cut; with exactly 300 there is
    // no such entry.
    const size_t shown = std::min(links.size(), MaxResultEntries);
    for (size_t i = 0; i < shown && !worker_.StopRequested(); ++i)
        AddResultEntry(links[i]->name, links[i]->url);
    // A list that long is no use to pick from in the menu: the last entry says so.
    if (links.size() > shown && !worker_.StopRequested())
        AddResultEntry(FormatString("List cut: the first %zu of %zu results are shown", MaxResultEntries,
                                    links.size()),
                       std::string());
    return InternetErrorNone;
}

void InternetQueryManager::AddResultEntry(const std::string& title, const std::string& url)
{
    const int32_t id = menu_->AllocateElementId();
    {
        std::lock_guard<std::mutex> guard(resultLock_);
        // The id is recorded before its creation is posted, so a later RemoveResults knows of it
        // even if the menu has not handled the events yet.
        resultIds_.insert(id);
    }
    // The order matters: the group must exist before events can address it by id, and it is
    // attached last, when its texts and size are already set.
    menu_->PostEvent(ZARNMenu::ManagerId, GUICode::CreateGroup, GUIElementValue::CreateInt(id),
                     GUIElementValue::CreateString(title));
    menu_->PostEvent(id, GUICode::SetDescription, GUIElementValue::CreateString(url));
    menu_->PostEvent(id, GUICode::SetTag, GUIElementValue::CreateString(url));
    menu_->PostEvent(id, GUICode::SetFontSize, GUIElementValue::CreateInt(ResultFontSize));
    menu_->PostEvent(resultElementId_, GUICode::AddChild, GUIElementValue::CreateInt(id));
}

void InternetQueryManager::OnStatus(uint32_t status)
{
    ShowQueryMessage(0, 4, progress_.Text(status), IconInformation);
}

void InternetQueryManager::OnResponseReceived(uint32_t bytes)
{
    progress_.Add(bytes);
    // Status 0 has no text of its own, so the last state stays and just the new count shows.
    OnStatus(0);
}

void InternetQueryManager::OnSendingRequest()
{
    ShowQueryMessage(0, 4, ZARNMenu::GetGUIText("RequestStart"), IconInformation);
    progress_.Restart();
}

// Nothing to do here: RunQueries shows the outcome once the error code is known.
void InternetQueryManager::OnRequestComplete() {}
