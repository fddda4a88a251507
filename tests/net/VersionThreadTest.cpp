// The version check: parsing version numbers, reading the version file from a
// server on 127.0.0.1, and the message 19 that comes of it.
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "menu/GUITextTable.h"
#include "net/VersionCheck.h"

using namespace zarn::test;

TEST(VersionTest, VersionNumbersAreFourSixteenBitFields)
{
    struct Case {
        std::string text;
        uint64_t number;
    } cases[] = {
        {"1.0.0.1", 0x0001000000000001ull},
        {"2.5.0.1", 0x0002000500000001ull},
        {"1.0.0.1.", 0x0001000000000001ull},
        {" 1. +2.3x.4", 0x0001000200030004ull},
        {"1.65536.0.0", 0x0001000000000000ull},
        {"1.0.0", 0},
        {"1.0.0.1.1", 0},
        {"1..0.1", 0x0001000000000001ull},
        {"a.b.c.d", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseVersionNumber(c.text), c.number) << c.text;
    std::string own;
    ASSERT_TRUE(VersionCheck("").GetProductVersion(own));
    // Zero is also the result for a text that can't be read, so the program's own version has to
    // give something else.
    EXPECT_NE(ParseVersionNumber(own), 0u) << own;
}

TEST(VersionTest, TheCheckComparesTheVersionTheBannerShows)
{
    // The console banner is "ZARN64 1.0.0.1" (the program tests read it).
    std::string own;
    ASSERT_TRUE(VersionCheck("").GetProductVersion(own));
    EXPECT_EQ(own, "1.0.0.1");
}

namespace {

class VersionThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARNMenu::GUITextTable& table = ZARNMenu::GUITextTable::Instance();
        // InsertLocked expects the caller to hold the table's lock; the guard keeps it for both
        // insertions.
        std::lock_guard<std::mutex> guard(table.Lock());
        // A translated text is no printf format: only its "%s" are filled.
        table.InsertLocked("VersionNewerFormat", "Version %s (%n, this is %s) 100%%");
        table.InsertLocked("VersionError", "Check failed");
    }
    // The table is one instance for the whole process, so texts left in it would reach the tests
    // that run later.
    void TearDown() override { ZARNMenu::GUITextTable::Instance().Clear(); }

    std::string Url() const { return server_.Root() + "/Download/App/64/version.txt"; }

    // Copies message 19 into `shown` if it is active, so the caller can read it after the list is
    // gone. Otherwise `shown` stays as it was.
    bool Message19(ZARNMenu::GUIMessage& shown)
    {
        std::vector<std::shared_ptr<ZARNMenu::GUIMessage>> messages;
        menu_.GetActiveMessages(messages);
        for (const auto& m : messages)
            if (m->id == VersionMessageId) {
                shown = *m;
                return true;
            }
        return false;
    }

    ZARNMenu::GUIManager menu_;
    RestoredInternetLimits limits_;
    TestHttpServer server_;
};

}  // namespace

TEST_F(VersionThreadTest, VersionFilesGiveTheirMessage)
{
    // Longer than the 200 characters a note line may have; the expected text cuts it there and
    // adds three dots.
    const std::string longLine(300, 'n');
    std::string manyNotes = "9.0.0.0\n";
    // Twenty-five notes against a limit of twenty: the expected message ends with note 20 and a
    // line of dots.
    for (int i = 1; i <= 25; ++i)
        manyNotes += "note " + std::to_string(i) + "\n";
    std::string first20;
    for (int i = 1; i <= 20; ++i)
        first20 += "\nnote " + std::to_string(i);
    // A newer version gives icon 343 for 15 seconds, one that is equal or older gives 387 for 5
    // seconds, and a failure gives 431 for 15 seconds. Blank lines are dropped from the notes, and
    // so are control characters and bytes that are not UTF-8. An own version that can't be parsed,
    // such as "1.0", is a failure just like an unreadable file.
    struct Case {
        std::string file;  // empty: nothing served (404)
        std::string own;
        VersionMessage expected;
    } cases[] = {
        {"  2.5.0.1 \r\n\r\nFirst note\r\n\r\nIt's \"quoted\"\n", "1.0.0.0",
         {0, 15, "Version 2.5.0.1 (%n, this is 1.0.0.0) 100%\nFirst note\nIt's \"quoted\"", 343}},
        {"2.5.0.1\n\x1b[31mred\x07 note\xff\n" + longLine + "\n", "1.0.0.0",
         {0, 15, "Version 2.5.0.1 (%n, this is 1.0.0.0) 100%\n[31mred note\n" + longLine.substr(0, 200) + "...",
          343}},
        {manyNotes, "1.0.0.0", {0, 15, "Version 9.0.0.0 (%n, this is 1.0.0.0) 100%" + first20 + "\n...", 343}},
        {"1.0.0.0\nnothing new", "1.0.0.0", {0, 5, "VersionOk", 387}},
        {"0.9.9.9", "1.0.0.0", {0, 5, "VersionOk", 387}},
        {"latest\nnotes", "1.0.0.0", {0, 15, "Check failed:\nCan not interpret version number text", 431}},
        {"2.0.0.0", "1.0", {0, 15, "Check failed:\nCan not interpret version number text", 431}},
        {"\r\n\n\r", "1.0.0.0", {0, 15, "Check failed:\nNo version line from: [" + Url() + "]", 431}},
        {"", "1.0.0.0", {0, 15, "Check failed:\nError receiving data from: [" + Url() + "] HTTP 404", 431}},
    };
    for (const Case& c : cases) {
        if (c.file.empty())
            server_.Serve("/Download/App/64/version.txt", HttpReply{404, {}, "gone"});
        else
            server_.Serve("/Download/App/64/version.txt", c.file);
        // Called directly on the test's thread, the check returns its message instead of showing
        // it, so all four fields can be compared without a menu.
        const VersionMessage message = RunVersionCheck(Url(), c.own);
        EXPECT_EQ(message.text, c.expected.text) << c.file;
        EXPECT_EQ(message.kind, c.expected.kind) << c.file;
        EXPECT_EQ(message.seconds, c.expected.seconds) << c.file;
        EXPECT_EQ(message.icon, c.expected.icon) << c.file;
    }
    // An empty body with status 200 needs its own step, as an empty `file` in the table above
    // stands for a 404. The two failures have different texts.
    server_.Serve("/Download/App/64/version.txt", "");
    EXPECT_EQ(RunVersionCheck(Url(), "1.0.0.0").text, "Check failed:\nNo data from: [" + Url() + "]");
}

TEST_F(VersionThreadTest, WorkerShowsMessage19WhenDone)
{
    // 65535 is the largest value a field can hold, so this file is newer than the running
    // program's 1.0.0.1.
    server_.Serve("/Download/App/64/version.txt", "65535.0.0.0\nA note");
    VersionCheckWorker worker(&menu_);
    ASSERT_TRUE(worker.Start(InternetHosts{"", "", server_.Root(), ""}, false));
    ZARNMenu::GUIMessage shown;
    // The message is looked for only after the worker has ended, and `shown` is filled by the same
    // call that finds it.
    ASSERT_TRUE(DrainUntil(menu_, [&] { return !worker.IsRunning() && Message19(shown); }));
    EXPECT_EQ(shown.icon, 343);
    EXPECT_NE(shown.text.find("Version 65535.0.0.0"), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find("\nA note"), std::string::npos) << shown.text;
}

TEST_F(VersionThreadTest, WithoutAVersionHostNothingIsFetched)
{
    VersionCheckWorker worker(&menu_);
    ZARNMenu::GUIMessage shown;
    // At start-up the missing host only goes to the log...
    ASSERT_TRUE(worker.Start(InternetHosts{}, false));
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(Message19(shown));
    // ...when the user asks, the message says so.
    ASSERT_TRUE(worker.Start(InternetHosts{}, true));
    // No events are drained in between: the message is already active when Start returns.
    ASSERT_TRUE(Message19(shown));
    EXPECT_EQ(shown.icon, 431);
    EXPECT_NE(shown.text.find("VersionHost"), std::string::npos) << shown.text;
    EXPECT_TRUE(server_.Targets().empty());
}

TEST_F(VersionThreadTest, StoppingTheWorkerEndsAStalledCheckLongBeforeItsBodyWould)
{
    // 3000 bytes over 300 seconds is about ten a second, so data keeps trickling in and the check
    // is still receiving when it is stopped.
    server_.Serve("/Download/App/64/version.txt", HttpReply{200, {}, std::string(3000, '1'), HttpReply::Mode::SlowBody});
    VersionCheckWorker worker(&menu_);
    ASSERT_TRUE(worker.Start(InternetHosts{"", "", server_.Root(), ""}, true));
    // Waiting for the request makes sure that Stop interrupts a running transfer and not a thread
    // that has yet to connect.
    ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(300)));
    EXPECT_FALSE(worker.Start(InternetHosts{"", "", server_.Root(), ""}, true));  // one check at a time

    const auto start = std::chrono::steady_clock::now();
    worker.Stop();
    // The body would take 300 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    ZARNMenu::GUIMessage shown;
    // Even a check the user asked for shows nothing once it has been stopped.
    EXPECT_FALSE(Message19(shown));
}
