// Web searches against both sites served on 127.0.0.1: entries under the result
// group, messages, replacing a search, stopping one.
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "menu/GUIEvent.h"
#include "menu/GUITextTable.h"
#include "net/InternetHosts.h"
#include "net/InternetQueryManager.h"

using namespace zarn::test;
using ZARNMenu::GUICode;

namespace {

constexpr int32_t StopId = 1286;
constexpr int32_t ResultsId = 1287;

struct ShownMessage {
    int32_t kind;
    uint32_t seconds;
    std::string text;
    int32_t icon;
};

// Keeps every message 18, which the menu only shows the latest of.
class RecordingQueryManager : public InternetQueryManager {
public:
    using InternetQueryManager::InternetQueryManager;
    ~RecordingQueryManager() override { StopQuery(); }

    std::vector<ShownMessage> Messages()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }

protected:
    void ShowQueryMessage(int32_t kind, uint32_t seconds, const std::string& text, int32_t icon) override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            messages_.push_back({kind, seconds, text, icon});
        }
        InternetQueryManager::ShowQueryMessage(kind, seconds, text, icon);
    }

private:
    std::mutex lock_;
    std::vector<ShownMessage> messages_;
};

const char* CsdbPage = R"(<body><table>
<tr><td>First Game<a href="/release/download.php?id=1"></a></td></tr>
<tr><td>Second Game<a href="/release/download.php?id=2"></a></td></tr>
</table></body>)";

const char* Cbm8BitPage = R"(<table>
<tr><td>x</td><td>1K</td><td>Third Game<a href="https://c8.example/files/third.d64"></a></td></tr>
</table>)";

struct Entry {
    int32_t id;
    std::string title;
    std::string url;
};

class QueryThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stop_ = std::make_shared<RecordingButton>(&menu_, StopId, "Stop", -1);
        stop_->SetEnabled(false);
        results_ = std::make_shared<RecordingGroup>(&menu_, ResultsId, "Results", -1);
        menu_.AddElement(nullptr, stop_);
        menu_.AddElement(nullptr, results_);
        hosts_.csdbRoot = server_.Root();
        hosts_.cbm8bitRoot = server_.Root();
        server_.Serve("/search/", CsdbPage);
        server_.Serve("/8bit/commodore/search", Cbm8BitPage);
    }

    bool StartSearch(const std::string& text)
    {
        std::vector<InternetQuery> queries;
        std::string error;
        EXPECT_TRUE(MakeSearchQueries(hosts_, text, queries, error)) << error;
        stop_->events.clear();
        return manager_->StartQuery(queries);
    }

    // The thread has disabled the stop element as its last step.
    bool WaitForEnd()
    {
        return DrainUntil(menu_, [&] {
            const std::vector<bool> states = BoolsOf(stop_->events, GUICode::SetEnabled);
            return states.size() == 2;
        });
    }

    std::vector<Entry> Entries()
    {
        std::vector<Entry> entries;
        for (const ZARNMenu::GUIElementPtr& e : menu_.GetChildren(results_)) {
            EXPECT_EQ(e->GetDescription(), ZARNMenu::ValueString(e->GetTag()));
            EXPECT_EQ(e->GetFontSize(), 10);
            EXPECT_EQ(e->GetType(), ZARNMenu::GUIElementType::Group);
            entries.push_back({e->GetId(), e->GetTitle(), ZARNMenu::ValueString(e->GetTag())});
        }
        return entries;
    }

    ZARNMenu::GUIManager menu_;
    std::shared_ptr<RecordingButton> stop_;
    std::shared_ptr<RecordingGroup> results_;
    RestoredInternetLimits limits_;
    TestHttpServer server_;
    InternetHosts hosts_;
    std::shared_ptr<RecordingQueryManager> manager_ =
        std::make_shared<RecordingQueryManager>(&menu_, ResultsId, StopId);
};

}  // namespace

TEST_F(QueryThreadTest, BothSitesListTheirLinksInOrder)
{
    ASSERT_TRUE(StartSearch("a b&c"));
    ASSERT_TRUE(WaitForEnd());

    EXPECT_EQ(server_.Targets(), (std::vector<std::string>{"/search/?seinsel=all&search=a%20b%26c&all=1",
                                                          "/8bit/commodore/search?query=a%20b%26c&results=1"}));
    const std::vector<Entry> entries = Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].title, "First Game");
    EXPECT_EQ(entries[0].url, server_.Root() + "/release/download.php?id=1");
    EXPECT_EQ(entries[1].title, "Second Game");
    EXPECT_EQ(entries[2].title, "Third Game");
    EXPECT_EQ(entries[2].url, "https://c8.example/files/third.d64");
    for (const Entry& e : entries)
        EXPECT_TRUE(manager_->IsResultElement(e.id));
    EXPECT_FALSE(manager_->IsResultElement(ResultsId));

    EXPECT_EQ(BoolsOf(stop_->events, GUICode::SetEnabled), (std::vector<bool>{true, false}));
    // Each site names itself while it is asked, then the group is "Results" again.
    EXPECT_EQ(TextsOf(results_->events, GUICode::SetTitle),
              (std::vector<std::string>{"127.0.0.1", "Results", "127.0.0.1", "Results"}));
    const std::vector<ShownMessage> messages = manager_->Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, "RequestDone");
    EXPECT_EQ(messages.back().seconds, 2u);
}

TEST_F(QueryThreadTest, FirstSiteDownShowsItsErrorThenTheSecondLists)
{
    {
        TestHttpServer gone;
        hosts_.csdbRoot = gone.Root();
    }
    ASSERT_TRUE(StartSearch("game"));
    ASSERT_TRUE(WaitForEnd());

    const std::vector<ShownMessage> messages = manager_->Messages();
    auto error = std::find_if(messages.begin(), messages.end(), [](const ShownMessage& m) { return m.icon == 431; });
    ASSERT_NE(error, messages.end());
    EXPECT_EQ(error->text, GetInternetErrorText(InternetErrorConnect));
    EXPECT_EQ(error->kind, 2);
    EXPECT_EQ(error->seconds, 8u);
    const std::vector<Entry> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "Third Game");
}

TEST_F(QueryThreadTest, ANewSearchReplacesTheOldAndFreesItsIds)
{
    ASSERT_TRUE(StartSearch("first"));
    ASSERT_TRUE(WaitForEnd());
    const std::vector<Entry> old = Entries();
    ASSERT_EQ(old.size(), 3u);

    server_.Serve("/search/", "<p>Only <a href='/release/download.php?id=9'>x</a></p>");
    server_.Serve("/8bit/commodore/search", "<p>nothing found</p>");
    ASSERT_TRUE(StartSearch("second"));
    // The old entries went before the new thread started. The new search's one entry
    // may already hold the first freed id (ids are handed out again), never the others.
    for (size_t i = 1; i < old.size(); ++i) {
        EXPECT_FALSE(menu_.FindElement(old[i].id)) << old[i].id;
        EXPECT_FALSE(manager_->IsResultElement(old[i].id)) << old[i].id;
    }
    ASSERT_TRUE(WaitForEnd());
    const std::vector<Entry> now = Entries();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].title, "Only x");
    EXPECT_EQ(now[0].id, old[0].id);  // the freed id is handed out again
    EXPECT_EQ(results_->GetTitle(), "Results");
}

TEST_F(QueryThreadTest, StopDuringTheFirstFetchSkipsTheSecondSite)
{
    server_.Serve("/search/", HttpReply{200, {}, std::string(3000, ' '), HttpReply::Mode::SlowBody, 100});
    ASSERT_TRUE(StartSearch("game"));
    ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(300)));

    const auto start = std::chrono::steady_clock::now();
    manager_->StopQuery();
    // The body would take 300 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));

    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(server_.Targets().size(), 1u);
    EXPECT_TRUE(Entries().empty());
    // A stopped search ends quietly.
    for (const ShownMessage& m : manager_->Messages())
        EXPECT_NE(m.icon, 431) << m.text;
}

TEST_F(QueryThreadTest, WithoutTheResultGroupNothingStarts)
{
    ZARNMenu::GUIManager bare;
    auto manager = std::make_shared<RecordingQueryManager>(&bare, ResultsId, StopId);
    std::vector<InternetQuery> queries;
    std::string error;
    ASSERT_TRUE(MakeSearchQueries(hosts_, "game", queries, error));
    EXPECT_FALSE(manager->StartQuery(queries));
    manager->StopQuery();
    EXPECT_TRUE(server_.Targets().empty());
}

TEST_F(QueryThreadTest, AHugeResultPageGivesACappedListQuickly)
{
    // Short markup: the page still holds 100,000 links (3 MB).
    constexpr size_t Links = 100000;
    std::string page = "<body>";
    for (size_t i = 0; i < Links; ++i)
        page += "<p>" + std::to_string(i) + "<a href=download.php?" + std::to_string(i) + "></a>";
    server_.Serve("/search/", page);

    // Each entry used to cost more than the one before: the whole list took minutes.
    // Counted in processor time, which a busy machine does not stretch as it does the
    // wall clock (under a sanitizer, loaded, the wall clock showed over two minutes).
    const auto start = zarn::test::ProcessCpuTime();
    ASSERT_TRUE(StartSearch("game"));
    ASSERT_TRUE(DrainUntil(menu_, [&] { return BoolsOf(stop_->events, GUICode::SetEnabled).size() == 2; },
                           std::chrono::seconds(600)));
    EXPECT_LT(zarn::test::ProcessCpuTime() - start, std::chrono::seconds(120));

    const size_t cap = InternetQueryManager::MaxResultEntries;
    EXPECT_GE(cap, 100u);
    EXPECT_LE(cap, 1000u);
    const std::vector<Entry> entries = Entries();
    // The first site's capped list and the entry that says so, then the second site's.
    ASSERT_EQ(entries.size(), cap + 2);
    EXPECT_EQ(entries[0].title, "0");
    EXPECT_EQ(entries[0].url, server_.Root() + "/download.php?0");
    EXPECT_EQ(entries[cap - 1].title, std::to_string(cap - 1));
    EXPECT_EQ(entries[cap].title,
              "List cut: the first " + std::to_string(cap) + " of " + std::to_string(Links) + " results are shown");
    EXPECT_EQ(entries[cap].url, "");
    EXPECT_EQ(entries[cap + 1].title, "Third Game");
}

// A result page far larger than the parser reads is received only as far as the
// parser reads it: memory does not grow with the page (with its length announced or
// not), and the part that was read is listed.
TEST_F(QueryThreadTest, AResultPageIsReceivedOnlyAsFarAsItIsParsed)
{
    // 256 MB, every megabyte opening with a link.
    constexpr size_t Piece = size_t(1) << 20;
    constexpr size_t Pieces = 256;
    const std::string link = "<p>Game<a href=download.php?id=1></a></p><p>";
    const std::string piece = link + std::string(Piece - link.size() - 4, 'x') + "</p>";
    for (const bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "announced" : "unannounced");
        HttpReply reply{200, {}, piece};
        reply.repeat = Pieces;
        reply.withLength = withLength;
        server_.Serve("/search/", reply);

        const uint64_t before = ResidentBytes();
        ASSERT_TRUE(ResetPeakResident());
        ASSERT_TRUE(StartSearch("game"));
        ASSERT_TRUE(WaitForEnd());
        const uint64_t grown = PeakResidentBytes() - std::min(PeakResidentBytes(), before);
        // The parsed part and its tree, under a sanitizer's shadow memory too.
        EXPECT_LT(grown, Piece * Pieces / 2) << "peak grew by " << grown / 1024 << " KB";

        // The pages parsed: eight megabytes of the first, then the second site's.
        const std::vector<Entry> entries = Entries();
        ASSERT_EQ(entries.size(), 8u + 1);
        EXPECT_EQ(entries.front().title, "Game");
        EXPECT_EQ(entries.back().title, "Third Game");
        EXPECT_EQ(manager_->Messages().back().text, ZARNMenu::GetGUIText("RequestDone"));
    }
}
