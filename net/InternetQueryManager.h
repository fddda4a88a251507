// InternetQueryManager: runs a list of web searches on a thread of its own. Each
// search (InternetQuery) is a URL and a link extractor; the page is fetched,
// parsed, and every link the extractor keeps becomes a group entry under the
// result element, titled with the link's name and tagged with its URL (at most
// MaxResultEntries per search, then one entry saying the list was cut). Progress
// and outcome appear as the timed menu message 18; the stop element is enabled
// while the thread runs.
//
// The thread changes the menu only through posted requests and timed messages;
// the entries of the previous search are removed on the menu thread when the next
// one starts. A stop ends the request under way within a second, and no further
// search runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/InternetLinks.h"
#include "net/InternetProgress.h"
#include "net/InternetRequest.h"
#include "net/WorkerThread.h"

namespace ZARNMenu {
class GUIManager;
}

struct InternetQuery {
    std::string url;
    std::shared_ptr<InternetLinks> links;
};

class InternetQueryManager : public IInternetRequestCallback {
public:
    static constexpr int32_t MessageId = 18;
    // Entries one search adds at most; past them a last entry without a URL says
    // the list was cut: "List cut: the first 300 of <links found> results are shown".
    static constexpr size_t MaxResultEntries = 300;

    // `menu` (not owned) must outlive the manager.
    InternetQueryManager(ZARNMenu::GUIManager* menu, int32_t resultElementId, int32_t stopElementId);
    ~InternetQueryManager() override;
    InternetQueryManager(const InternetQueryManager&) = delete;
    InternetQueryManager& operator=(const InternetQueryManager&) = delete;

    // On the menu thread. False when the result element is not in the menu (nothing
    // else happens); otherwise the running search is stopped, its entries removed
    // and their ids freed, and the new searches start.
    bool StartQuery(const std::vector<InternetQuery>& queries);
    // Ends a running search (within a second) and joins its thread.
    void StopQuery();

    // Whether the element is an entry of the current search (under the entries' lock).
    bool IsResultElement(int32_t elementId);
    // How many searches were started.
    uint64_t GetStartCount() const { return worker_.Starts(); }

    // IInternetRequestCallback (on the query thread)
    void OnStatus(uint32_t status) override;
    void OnResponseReceived(uint32_t bytes) override;
    void OnSendingRequest() override;
    void OnRequestComplete() override;

protected:
    // Shows the timed message 18 (each replaces the one before); called on the query
    // thread. A subclass that overrides it stops the search in its own destructor.
    virtual void ShowQueryMessage(int32_t kind, uint32_t seconds, const std::string& text, int32_t icon);

private:
    void RunQueries();
    uint32_t RunQuery(const std::string& url, InternetLinks& extractor);
    void RemoveResults();
    // Posts a result entry under the result element, tagged with its URL.
    void AddResultEntry(const std::string& title, const std::string& url);

    WorkerThread worker_;

    // not state
    ZARNMenu::GUIManager* menu_;  // not owned

    int32_t resultElementId_;
    int32_t stopElementId_;
    std::vector<InternetQuery> queries_;

    std::mutex resultLock_;
    std::set<int32_t> resultIds_;  // guarded by resultLock_

    InternetProgress progress_;  // the query thread's
};

std::shared_ptr<InternetQueryManager> MakeInternetQueryManager(ZARNMenu::GUIManager* menu, int32_t resultElementId,
                                                               int32_t stopElementId);
