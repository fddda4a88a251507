// The menu's internet actions with the shipped menu in a recording menu manager and
// the servers of the section "Server" pointed at an HTTP server on 127.0.0.1: the
// searches and what they send, the result entries, the ROM buttons and downloads,
// and the options.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "FakeMenuManager.h"
#include "TestSupport.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "menu/GUIElementButton.h"
#include "menu/GUIElementTextEdit.h"
#include "menu/GUIEvent.h"
#include "net/InternetQueryManager.h"
#include "net/NetTestSupport.h"

namespace {

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;

// Gives two result entries, each a table row with a download link. Together with the single row of
// the page below, a full search ends with three entries, the count the tests wait for.
constexpr const char* CsdbPage = R"(<body><table>
<tr><td>First Game<a href="/release/download.php?id=1"></a></td></tr>
<tr><td>Second Game<a href="/release/download.php?id=2"></a></td></tr>
</table></body>)";

// The link is absolute and points away from the test server, so the tests only count this entry
// and never enter it.
constexpr const char* Cbm8BitPage = R"(<table>
<tr><td>x</td><td>1K</td><td>Third Game<a href="https://c8.example/files/third.d64"></a></td></tr>
</table>)";

// The order matters: romButtonStates() returns its values in this order, so the first value in an
// expected list belongs to 1015 and the last to 1527.
constexpr int32_t RomButtons[] = {1015, 1524, 1525, 1526, 1527};

// Each test gets its own application, recording menu and HTTP server. Events go straight into the
// application through route(), and what comes back is read from the menu's recorded requests and
// messages or from the server's list of targets.
class InternetActionsThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        // Has to be set before the application starts, so that its folder lands in the scratch
        // directory; StopAndOptions later reads the settings file from there.
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
        testing::internal::CaptureStdout();
        app_ = zarn::test::StartWithFakeMenu({}, menu_);
        EXPECT_TRUE(app_->InitInternet());
        testing::internal::GetCapturedStdout();
        server_.Serve("/search/", CsdbPage);
        server_.Serve("/8bit/commodore/search", Cbm8BitPage);
        // The roots are replaced after InitInternet(), so the tests rely on the settings being
        // read when a search starts and not once at start-up.
        setServer("CSDbRoot", server_.Root());
        setServer("CBM8BitRoot", server_.Root());
        // Events left from the start are worked off first and their traces then dropped. Tests
        // that expect exactly one message or one request depend on this empty record.
        menu_->ProcessEvents();
        menu_->Clear();
    }
    void TearDown() override
    {
        // The pointer is null when the start failed, and TearDown still runs then.
        if (app_)
            app_->CloseInternet();
        // The environment belongs to the whole process, so a value left behind would point later
        // tests at this test's folder.
        unsetenv("XDG_DOCUMENTS_DIR");
    }

    // A failed ASSERT leaves only this helper, not the calling test, which goes on with the old
    // server value.
    void setServer(const char* key, const std::string& root)
    {
        ConfigurationMap* section = app_->GetSettings()->FindMap("Server");
        ASSERT_NE(section, nullptr);
        section->SetString(key, root);
    }

    // The result tells whether the application claimed the event, not whether it started anything:
    // several tests expect true together with an unchanged start count.
    bool route(int32_t id, int32_t code, ZARNMenu::GUIValuePtr value = nullptr)
    {
        return app_->RouteGuiEvent(menu_->FindElement(id), code, value);
    }

    // Editing of the search field ended with `text`.
    void search(const std::string& text)
    {
        auto edit = std::dynamic_pointer_cast<ZARNMenu::GUIElementTextEdit>(menu_->FindElement(1285));
        ASSERT_TRUE(edit);
        // The text goes into the field as well as into the event, so both agree as they would
        // after real typing.
        edit->SetEditText(text);
        EXPECT_TRUE(route(1285, GUICode::TextEditEnded, GUIElementValue::CreateString(text)));
    }

    // Reads the present children of the result group. Entries appear only while menu events are
    // being worked off, so callers wait with DrainUntil() before they count.
    std::vector<ZARNMenu::GUIElementPtr> results() { return menu_->GetChildren(menu_->FindElement(1287)); }

    // The last enabled state asked for each ROM button (-1: none asked).
    std::vector<int> romButtonStates()
    {
        std::vector<int> states;
        for (int32_t id : RomButtons) {
            int state = -1;
            // Later requests overwrite earlier ones, so requests of on, off, on give 1. A button
            // that was never asked stays at -1, which keeps "not touched" apart from "switched
            // off".
            for (const auto& r : menu_->RequestsTo(id))
                if (r.code == MenuRequest::Enabled)
                    state = ZARNMenu::ValueBool(r.value) ? 1 : 0;
            states.push_back(state);
        }
        return states;
    }

    std::filesystem::path scratch_;
    zarn::test::RestoredInternetLimits limits_;
    zarn::test::TestHttpServer server_;
    // Declared after the server and therefore destroyed before it, so the server outlives the
    // application that talks to it.
    std::unique_ptr<MainApplication> app_;
    zarn::test::FakeMenuManager* menu_ = nullptr;
};

TEST_F(InternetActionsThreadTest, ASearchAsksBothArchivesWithTheTextEncoded)
{
    // The space must become %20 and the ampersand %26; a bare ampersand would end the search text
    // at "a b" and begin a new parameter.
    search("a b&c");
    ASSERT_TRUE(server_.WaitForRequests(2, std::chrono::seconds(300)));
    EXPECT_EQ(server_.Targets(), (std::vector<std::string>{"/search/?seinsel=all&search=a%20b%26c&all=1",
                                                          "/8bit/commodore/search?query=a%20b%26c&results=1"}));
    EXPECT_TRUE(zarn::test::DrainUntil(*menu_, [&] { return results().size() == 3; }));
}

TEST_F(InternetActionsThreadTest, AnEmptySearchStartsNothing)
{
    search("a");
    ASSERT_TRUE(zarn::test::DrainUntil(*menu_, [&] { return results().size() == 3; }));
    const uint64_t started = app_->GetQueryManager()->GetStartCount();
    // Drops the requests recorded by the first search, which may have switched the stop button on;
    // the loop at the end must see only those of the empty search.
    menu_->Clear();
    search("");
    menu_->ProcessEvents();
    EXPECT_EQ(app_->GetQueryManager()->GetStartCount(), started);
    // The running search was stopped, but the entries stay and the stop button was
    // not switched on.
    EXPECT_EQ(results().size(), 3u);
    for (const auto& r : menu_->RequestsTo(1286))
        EXPECT_FALSE(r.code == MenuRequest::Enabled && ZARNMenu::ValueBool(r.value));
}

TEST_F(InternetActionsThreadTest, ResultEntriesDownloadOnlyWhenEnteredWithoutChildren)
{
    server_.Serve("/release/download.php?id=1",
                  zarn::test::HttpReply{200, {"Content-Disposition: attachment; filename=\"first.prg\""}, "PRG"});
    search("game");
    ASSERT_TRUE(zarn::test::DrainUntil(*menu_, [&] { return results().size() == 3; }));
    const std::vector<ZARNMenu::GUIElementPtr> entries = results();
    // The two search requests are already in this count, so waiting for one more means waiting for
    // the download itself.
    const size_t asked = server_.Targets().size();
    const uint64_t started = app_->GetResultDownloadManager()->GetStartCount();

    // Another code is claimed and starts nothing.
    EXPECT_TRUE(route(entries[0]->GetId(), GUICode::ButtonPressed));
    // An entry that has children already starts nothing either.
    auto child = std::make_shared<ZARNMenu::GUIElementButton>(menu_, menu_->AllocateElementId(), "done", -1);
    ASSERT_TRUE(menu_->AddElement(entries[1], child));
    EXPECT_TRUE(route(entries[1]->GetId(), GUICode::GroupEntering));
    EXPECT_EQ(app_->GetResultDownloadManager()->GetStartCount(), started);

    EXPECT_TRUE(route(entries[0]->GetId(), GUICode::GroupEntering));
    ASSERT_TRUE(server_.WaitForRequests(asked + 1, std::chrono::seconds(300)));
    EXPECT_EQ(server_.Targets().back(), "/release/download.php?id=1");
    const std::filesystem::path landed = std::filesystem::path(app_->GetLibraryPath()) / "first.prg";
    EXPECT_TRUE(zarn::test::DrainUntil(*menu_, [&] { return std::filesystem::exists(landed); })) << landed;

    // Elements that are no entries are not the search's.
    EXPECT_FALSE(app_->RouteGuiEvent(child, GUICode::GroupEntering, nullptr));
}

TEST_F(InternetActionsThreadTest, StopEndsTheDownloadOfAResultAtOnce)
{
    // One byte every 50 ms: the body would take five minutes.
    server_.Serve("/release/download.php?id=1",
                  zarn::test::HttpReply{200, {}, std::string(6000, 's'), zarn::test::HttpReply::Mode::SlowBody, 50});
    search("game");
    ASSERT_TRUE(zarn::test::DrainUntil(*menu_, [&] { return results().size() == 3; }));
    const size_t asked = server_.Targets().size();
    EXPECT_TRUE(route(results()[0]->GetId(), GUICode::GroupEntering));
    // Stop must meet a download in progress, so the test waits until the server has seen the
    // request.
    ASSERT_TRUE(server_.WaitForRequests(asked + 1, std::chrono::seconds(300)));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(route(1286, GUICode::ButtonPressed));
    auto stopped = [&] {
        for (const auto& m : menu_->Messages())
            if (m.text.find("User stopped download") != std::string::npos)
                return true;
        return false;
    };
    // Well before the body's five minutes, with room for a loaded machine.
    EXPECT_TRUE(zarn::test::DrainUntil(*menu_, stopped, std::chrono::seconds(120)));
    // The clock started before the button press, so a stop that blocked inside route() until the
    // body ended would fail here too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    // Nothing of it is left in the library.
    for (const std::string& name : zarn::test::FolderEntries(app_->GetLibraryPath()))
        EXPECT_TRUE(name.rfind(".download-", 0) != 0 && name != "download.php") << name;
}

TEST_F(InternetActionsThreadTest, RomButtonsNeedTheBoxAndAHost)
{
    // Without a ROM host the box enables nothing and says why.
    EXPECT_TRUE(route(1014, GUICode::CheckChanged, GUIElementValue::CreateBool(true)));
    // Zeros, not -1: the buttons are expressly switched off even though the box was just ticked.
    EXPECT_EQ(romButtonStates(), (std::vector<int>{0, 0, 0, 0, 0}));
    ASSERT_EQ(menu_->Messages().size(), 1u);
    EXPECT_NE(menu_->Messages()[0].text.find("ROMHost"), std::string::npos) << menu_->Messages()[0].text;

    setServer("ROMHost", server_.Root());
    // Without this the message about the missing host would still be recorded and the final check
    // for no messages would fail.
    menu_->Clear();
    EXPECT_TRUE(route(1014, GUICode::CheckChanged, GUIElementValue::CreateBool(true)));
    EXPECT_EQ(romButtonStates(), (std::vector<int>{1, 1, 1, 1, 1}));
    menu_->Clear();
    EXPECT_TRUE(route(1014, GUICode::CheckChanged, GUIElementValue::CreateBool(false)));
    EXPECT_EQ(romButtonStates(), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(menu_->Messages().empty());
}

TEST_F(InternetActionsThreadTest, RomDownloadsAskTheRomFolderOfTheHost)
{
    setServer("ROMHost", server_.Root());
    server_.Serve("/Download/ROMs/basic.901226-01.bin", std::string(8192, '\x94'));
    EXPECT_TRUE(route(1524, GUICode::ButtonPressed));
    ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(300)));
    EXPECT_EQ(server_.Targets()[0], "/Download/ROMs/basic.901226-01.bin");
    // Another code asks nothing.
    const uint64_t started = app_->GetRomDownloadManager()->GetStartCount();
    EXPECT_TRUE(route(1525, GUICode::FocusGained));
    EXPECT_EQ(app_->GetRomDownloadManager()->GetStartCount(), started);
}

TEST_F(InternetActionsThreadTest, StopAndOptions)
{
    EXPECT_TRUE(route(1286, GUICode::ButtonPressed));
    ASSERT_EQ(menu_->RequestsTo(1286).size(), 1u);
    EXPECT_FALSE(ZARNMenu::ValueBool(menu_->RequestsTo(1286)[0].value));

    EXPECT_TRUE(route(1289, GUICode::CheckChanged, GUIElementValue::CreateBool(false)));
    EXPECT_FALSE(app_->IsUnzipDownloadsOn());
    // Starts as the opposite of the expected value, so the check below passes only if GetBool()
    // really wrote the stored false.
    bool flag = true;
    EXPECT_TRUE(app_->GetSettings()->GetBool("UnzipDownloads", flag));
    EXPECT_FALSE(flag);

    // The version check option is saved at once.
    EXPECT_TRUE(route(1542, GUICode::CheckChanged, GUIElementValue::CreateBool(true)));
    EXPECT_TRUE(app_->IsVersionCheckOn());
    std::ifstream file(scratch_ / "ZARN" / "ZARN.ini", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("CheckVersion=1"), std::string::npos) << saved;
}

TEST_F(InternetActionsThreadTest, ACheckAskedForWithoutAHostSaysSo)
{
    EXPECT_TRUE(route(1541, GUICode::ButtonPressed));
    // SetUp() sets no VersionHost. The message is waited for, since it may arrive only after
    // further menu events.
    EXPECT_TRUE(zarn::test::DrainUntil(*menu_, [&] {
        for (const auto& m : menu_->Messages())
            if (m.id == 19 && m.text.find("VersionHost") != std::string::npos)
                return true;
        return false;
    }));
}

}  // namespace
