// Downloads against a server on 127.0.0.1: where files land and under which
// name, what the menu shows, and how failures, time-outs and stops end.
#include <gtest/gtest.h>

#include <optional>

#include <signal.h>
#include <sys/resource.h>

#include "NetTestSupport.h"
#include "TestSupport.h"
#include "menu/GUIEvent.h"
#include "net/InternetDownloadManager.h"

using namespace zarn::test;
using ZARNMenu::GUICode;

namespace {

// The manager is built with this id and enables that element while a download runs. The id of the
// entry that shows the texts goes in with each start instead.
constexpr int32_t BusyId = 1286;
constexpr int32_t EntryId = 100000;
// A body that drips one byte every 50 ms for 300 s: a stop that waits for it shows.
constexpr size_t SlowBodyBytes = 6000;

// Puts a menu with two recording elements, a local server and a download manager around each test.
// The test thread also drains the menu, so a download's outcome arrives while the test waits in
// `callback_.Wait` or calls `ProcessEvents`.
class DownloadThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The library sits one level below the scratch directory, so a file that escapes through
        // ".." would show up beside it.
        folder_ = scratchDir() / "library";
        std::filesystem::create_directories(folder_);
        busy_ = std::make_shared<RecordingButton>(&menu_, BusyId, "Stop", -1);
        // Starts disabled, so a download that runs to its end is seen as one enable followed by
        // one disable.
        busy_->SetEnabled(false);
        entry_ = std::make_shared<RecordingGroup>(&menu_, EntryId, "Result", -1);
        menu_.AddElement(nullptr, busy_);
        menu_.AddElement(nullptr, entry_);
    }

    // Runs one download from start to outcome on the shared entry. `EXPECT_TRUE` is used because a
    // fatal assertion can't stand in a function that returns a value; if the wait fails, the
    // caller gets a default outcome. Tests that stop or overlap downloads, or use another element
    // id, call the manager directly.
    DownloadOutcome Download(const std::string& url)
    {
        manager_->StartDownload(EntryId, url, folder_.string(), &callback_);
        DownloadOutcome outcome;
        EXPECT_TRUE(callback_.Wait(&menu_, outcome)) << url;
        manager_->StopDownload();
        // Carries out what is still queued after the outcome, such as the final disabling of the
        // busy element, so callers can compare the recorded events at once.
        menu_.ProcessEvents();
        return outcome;
    }

    // Members are destroyed in reverse order: the manager goes first, while the callback, the
    // server and the menu it works with still exist. Its initialiser also needs `menu_` built
    // before it.
    ZARNMenu::GUIManager menu_;
    std::shared_ptr<RecordingButton> busy_;
    std::shared_ptr<RecordingGroup> entry_;
    std::filesystem::path folder_;
    RestoredInternetLimits limits_;
    TestHttpServer server_;
    RecordingDownloadCallback callback_;
    std::shared_ptr<InternetDownloadManager> manager_ = MakeInternetDownloadManager(&menu_, BusyId);
};

}  // namespace

// The name comes from Content-Disposition if there is one, otherwise from the URL's last path
// segment, and folder parts are cut off either way. `filename*` wins over `filename`, even when
// both are given.
TEST_F(DownloadThreadTest, ServerAndUrlNamesLandInsideTheFolder)
{
    // The order of the cases matters, because they share one folder: ".x" is saved as
    // "Download.unk", so "/dir/", which has no name of its own, becomes "Download-1.unk".
    struct Case {
        std::string served;    // target on the server
        std::string header;    // Content-Disposition value, or none
        std::string request;   // what the URL asks for
        std::string expected;  // file name in the folder
    } cases[] = {
        {"/get/1", "attachment; filename=\"Quoted Name.prg\"", "/get/1", "Quoted Name.prg"},
        {"/get/2", "attachment; filename=plain.t64; size=5", "/get/2", "plain.t64"},
        {"/get/3", "attachment; filename*=UTF-8''na%C3%AFve.crt; filename=\"fallback.crt\"", "/get/3", "na\xC3\xAFve.crt"},
        {"/get/4", "attachment; filename=\"../../up.d64\"", "/get/4", "up.d64"},
        {"/get/5", "attachment; filename=\"/etc/abs.d64\"", "/get/5", "abs.d64"},
        {"/get/6", "attachment; filename=\"..\\\\..\\\\win.d64\"", "/get/6", "win.d64"},
        {"/get/7", "attachment; filename=\".x\"", "/get/7", "Download.unk"},
        {"/files/game.d64", "", "/files/game.d64?x", "game.d64"},
        {"/files/my%20game.g64", "", "/files/my%20game.g64", "my game.g64"},
        {"/files/..%2F..%2Fesc.prg", "", "/files/..%2F..%2Fesc.prg", "esc.prg"},
        {"/dir/", "", "/dir/", "Download-1.unk"},
    };
    for (const Case& c : cases) {
        HttpReply reply{200, {}, "body of " + c.served};
        if (!c.header.empty())
            reply.headers.push_back("Content-Disposition: " + c.header);
        server_.Serve(c.served, reply);
        DownloadOutcome outcome = Download(server_.Root() + c.request);
        ASSERT_TRUE(outcome.done) << c.request << ": " << outcome.text;
        EXPECT_EQ(outcome.text, (folder_ / c.expected).string());
        EXPECT_EQ(ReadFileText(folder_ / c.expected), "body of " + c.served) << c.expected;
        // The request must go out as written, with its query and percent escapes; decoding "%20"
        // or "%2F" is for the file name alone.
        EXPECT_EQ(server_.Targets().back(), c.request);
    }
    // Nothing was written beside the folder.
    EXPECT_EQ(FolderEntries(folder_.parent_path()), std::vector<std::string>{"library"});
}

// The number goes before the extension and counts up past names already in use: with "game.d64"
// present, two downloads give "game-1.d64" and "game-2.d64".
TEST_F(DownloadThreadTest, TakenNamesAreNumberedAndNeverReplaced)
{
    WriteFileText(folder_ / "game.d64", "mine");
    server_.Serve("/game.d64", "new");
    EXPECT_EQ(Download(server_.Root() + "/game.d64").text, (folder_ / "game-1.d64").string());
    EXPECT_EQ(Download(server_.Root() + "/game.d64").text, (folder_ / "game-2.d64").string());
    EXPECT_EQ(ReadFileText(folder_ / "game.d64"), "mine");
    EXPECT_EQ(ReadFileText(folder_ / "game-2.d64"), "new");
}

// The URL asked for would give "download.php"; the redirect's target gives "final.d64".
TEST_F(DownloadThreadTest, RedirectedDownloadIsNamedAfterTheFinalAddress)
{
    server_.Serve("/release/download.php", HttpReply{302, {"Location: /files/final.d64"}, ""});
    server_.Serve("/files/final.d64", "disc");
    DownloadOutcome outcome = Download(server_.Root() + "/release/download.php?id=7");
    ASSERT_TRUE(outcome.done) << outcome.text;
    EXPECT_EQ(outcome.text, (folder_ / "final.d64").string());
}

TEST_F(DownloadThreadTest, ProgressShowsOnTheEntryWhileTheBusyElementIsEnabled)
{
    // 3000 bytes are shown as 2KB below: 3000 / 1024 is 2.93, and the fraction is dropped.
    server_.Serve("/files/big.prg", std::string(3000, 'p'));
    const std::string url = server_.Root() + "/files/big.prg";
    DownloadOutcome outcome = Download(url);
    ASSERT_TRUE(outcome.done) << outcome.text;
    EXPECT_EQ(outcome.elementId, EntryId);
    EXPECT_EQ(outcome.url, url);

    EXPECT_EQ(BoolsOf(busy_->events, GUICode::SetEnabled), (std::vector<bool>{true, false}));
    const std::vector<std::string> texts = TextsOf(entry_->events, GUICode::SetDescription);
    // Fatal, because `texts.size() - 2` below would wrap around on a shorter list.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.front(), "Download");
    EXPECT_EQ(texts[texts.size() - 2], " InternetStateRequestComplete - 2KB");
    EXPECT_EQ(texts.back(), (folder_ / "big.prg").string());
    EXPECT_EQ(entry_->GetDescription(), (folder_ / "big.prg").string());
}

// Each step that fails has its own message, and the same text reaches both the callback and the
// entry. A refused redirect is reported under the URL first asked for, not under its target. The
// "[]" for the file URL is its empty host name.
TEST_F(DownloadThreadTest, FailedDownloadsSaveNothingAndSayWhy)
{
    server_.Serve("/stall", HttpReply{200, {}, "", HttpReply::Mode::Stall});
    server_.Serve("/to-file", HttpReply{302, {"Location: file:///etc/passwd"}, ""});
    const std::string root = server_.Root();
    struct Case {
        std::string url;
        std::string error;
    } cases[] = {
        {root + "/missing.d64", "Error receiving data from: [" + root + "/missing.d64] HTTP 404"},
        {root + "/stall", "Error receiving data from: [" + root + "/stall] " + GetInternetErrorText(InternetErrorTimeout)},
        {"file:///etc/passwd", "Error connecting domain: [] " + GetInternetErrorText(InternetErrorUnsupportedScheme)},
        {root + "/to-file",
         "Error receiving data from: [" + root + "/to-file] " + GetInternetErrorText(InternetErrorUnsupportedScheme)},
    };
    for (const Case& c : cases) {
        // Events pile up over the cases; without this the second case would see two enable and
        // disable pairs.
        busy_->events.clear();
        // Only the request that must time out gets the short waits: the others answer
        // however slowly a loaded machine lets them.
        std::optional<ShortInternetLimits> stallLimits;
        // Set before the download starts and gone at the end of this pass, so the next case runs
        // with the normal waits again.
        if (c.url == root + "/stall")
            stallLimits.emplace();
        DownloadOutcome outcome = Download(c.url);
        EXPECT_FALSE(outcome.done) << c.url;
        EXPECT_EQ(outcome.text, c.error);
        EXPECT_EQ(entry_->GetDescription(), c.error);
        EXPECT_EQ(BoolsOf(busy_->events, GUICode::SetEnabled), (std::vector<bool>{true, false}));
    }
    EXPECT_TRUE(FolderEntries(folder_).empty());
}

// The URL is refused before the busy element is touched, yet the callback still gets an outcome
// with the reason.
TEST_F(DownloadThreadTest, InvalidUrlNeverEnablesTheBusyElement)
{
    DownloadOutcome outcome = Download("no url here");
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.text, "Invalid download URL: [no url here]");
    EXPECT_TRUE(BoolsOf(busy_->events, GUICode::SetEnabled).empty());
}

TEST_F(DownloadThreadTest, StopDuringASlowBodyEndsItLongBeforeTheBodyWould)
{
    server_.Serve("/slow.d64", HttpReply{200, {}, std::string(SlowBodyBytes, 's'), HttpReply::Mode::SlowBody, 50});
    const std::string url = server_.Root() + "/slow.d64";
    manager_->StartDownload(EntryId, url, folder_.string(), &callback_);
    // Makes sure the request has reached the server; a stop before that would not test a running
    // transfer. The 300 seconds are only a ceiling for a slow machine.
    ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(300)));
    // Some bytes are on their way.
    ASSERT_TRUE(DrainUntil(menu_, [&] { return entry_->GetDescription().find("KB") != std::string::npos; }));

    // Times the stop alone. Letting the body run out would take close to 6000 x 50 ms = 300 s, far
    // above the 120 s allowed.
    const auto start = std::chrono::steady_clock::now();
    manager_->StopDownload();
    // Well before the body's end, with room for a loaded machine under a sanitizer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));

    DownloadOutcome outcome;
    // The outcome is fetched after `StopDownload` has returned: a stopped download still reports
    // to its callback.
    ASSERT_TRUE(callback_.Wait(&menu_, outcome));
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.text, "User stopped download: [" + url + "]");
    EXPECT_TRUE(FolderEntries(folder_).empty());
}

// Nothing stops the first download explicitly; the second start does. Both outcomes arrive, the
// stopped one first, and the slow file leaves nothing in the folder.
TEST_F(DownloadThreadTest, ASecondStartStopsTheFirstDownload)
{
    server_.Serve("/slow.d64", HttpReply{200, {}, std::string(SlowBodyBytes, 's'), HttpReply::Mode::SlowBody, 50});
    server_.Serve("/quick.d64", "quick");
    const std::string slow = server_.Root() + "/slow.d64";
    manager_->StartDownload(EntryId, slow, folder_.string(), &callback_);
    ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(300)));

    DownloadOutcome first, second;
    manager_->StartDownload(EntryId, server_.Root() + "/quick.d64", folder_.string(), &callback_);
    ASSERT_TRUE(callback_.Wait(&menu_, first));
    ASSERT_TRUE(callback_.Wait(&menu_, second));
    EXPECT_EQ(first.text, "User stopped download: [" + slow + "]");
    EXPECT_TRUE(second.done) << second.text;
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"quick.d64"});
}

TEST_F(DownloadThreadTest, AFailedWriteRemovesThePartialFile)
{
    server_.Serve("/huge.d64", std::string(256 * 1024, 'h'));
    // Files may not grow beyond 64 KB while the download writes.
    struct sigaction ignore {}, previous {};
    // Passing the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error that the download can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Lowers the soft limit only. The hard limit stays as it was, so the saved value can be set
    // again without privileges.
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    DownloadOutcome outcome = Download(server_.Root() + "/huge.d64");
    // The limit applies to the whole process, so it is lifted as soon as the download has ended,
    // and before the signal gets its old handling back.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.text, "Error saving file[" + (folder_ / "huge.d64").string() + "]");
    EXPECT_TRUE(FolderEntries(folder_).empty());
}

// With id 0 the download runs and reports as usual, but no texts go to the entry.
TEST_F(DownloadThreadTest, ElementZeroGetsNoMenuTexts)
{
    server_.Serve("/a.prg", "a");
    manager_->StartDownload(0, server_.Root() + "/a.prg", folder_.string(), &callback_);
    DownloadOutcome outcome;
    ASSERT_TRUE(callback_.Wait(&menu_, outcome));
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.elementId, 0);
    EXPECT_TRUE(entry_->events.empty());
}

TEST_F(DownloadThreadTest, FtpDownloadLandsLikeAnHttpOne)
{
    // Served from a folder beside the library, so the file found in the library can only have come
    // by the transfer.
    const std::filesystem::path served = folder_.parent_path() / "served";
    std::filesystem::create_directories(served);
    WriteFileText(served / "demo.prg", "ftp content");
    PythonServer ftp(FtpServerScript, {served.string()});
    ASSERT_TRUE(ftp.Running()) << "python3-pyftpdlib did not start";
    DownloadOutcome outcome = Download("ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/demo.prg");
    ASSERT_TRUE(outcome.done) << outcome.text;
    EXPECT_EQ(ReadFileText(folder_ / "demo.prg"), "ftp content");
}

TEST_F(DownloadThreadTest, ALargeDownloadGoesToItsFileAsItArrives)
{
    // 32 MB with and without an announced length: memory must not grow with it.
    constexpr size_t Piece = 64 * 1024;
    // 512 pieces of 64 KB make 32 MB. The reply holds one piece and a repeat count, which keeps
    // the test's own strings small while memory is measured.
    constexpr size_t Pieces = 512;
    const std::string piece(Piece, 'z');
    for (const bool withLength : {true, false}) {
        HttpReply reply{200, {}, piece};
        reply.repeat = Pieces;
        reply.withLength = withLength;
        const std::string target = withLength ? "/big.d64" : "/unannounced.d64";
        server_.Serve(target, reply);

        const uint64_t before = ResidentBytes();
        // Resets the peak after the baseline is read, so memory used earlier, such as by the first
        // pass, doesn't count as growth.
        ASSERT_TRUE(ResetPeakResident());
        DownloadOutcome outcome = Download(server_.Root() + target);
        const uint64_t peak = PeakResidentBytes();
        ASSERT_TRUE(outcome.done) << outcome.text;
        EXPECT_EQ(std::filesystem::file_size(outcome.text), Piece * Pieces);
        // The values are unsigned: taking the smaller of the two gives 0 instead of a huge number
        // when the peak lies below the baseline. The bound below is a quarter of the body, 8 MB.
        const uint64_t grown = peak - std::min(peak, before);
        EXPECT_LT(grown, Piece * Pieces / 4) << target << ": peak grew by " << grown / 1024 << " KB";
    }
    // Only the finished files are there, under their names.
    EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"big.d64", "unannounced.d64"}));
}

TEST_F(DownloadThreadTest, ADownloadOverTheSizeLimitIsRefusedAndLeavesNothing)
{
    // Starts from the current limits, so the size is the only one that changes.
    InternetLimits limits = GetInternetLimits();
    limits.maxResponseBytes = 256 * 1024;
    SetInternetLimits(limits);
    const std::string piece(64 * 1024, 'z');
    HttpReply announced{200, {}, piece};
    // 5 x 64 KB = 320 KB, just over the limit of 256 KB and known from the announced length. The
    // unannounced body would run to 4 GB, so its refusal has to come from counting what arrives.
    announced.repeat = 5;
    HttpReply unannounced = announced;
    unannounced.withLength = false;
    // Without a length the body runs on far past the limit: the refusal must come
    // when the limit is passed, not at its end.
    unannounced.repeat = 64 * 1024;
    server_.Serve("/announced.d64", announced);
    server_.Serve("/unannounced.d64", unannounced);
    for (const std::string target : {"/announced.d64", "/unannounced.d64"}) {
        const auto start = std::chrono::steady_clock::now();
        DownloadOutcome outcome = Download(server_.Root() + target);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_FALSE(outcome.done);
        EXPECT_EQ(outcome.text, "Error receiving data from: [" + server_.Root() + target + "] " +
                                    GetInternetErrorText(InternetErrorTooLarge));
        EXPECT_TRUE(FolderEntries(folder_).empty()) << target;
    }
}

TEST_F(DownloadThreadTest, BrokenAnswersSayWhatWasWrongWithThem)
{
    constexpr const char* Receiving = "Error receiving data from: [";
    // Without a status line there is no answer to the request.
    constexpr const char* Sending = "Error send request to: [";
    // "/longer.d64" announces 5 bytes and sends 20, "/truncated.d64" announces 100 and sends 5.
    // The garbage answer needs its explicit length of 16, because it begins with a zero byte that
    // would otherwise end the string.
    struct Case {
        std::string target;
        std::string answer;  // all the server sends
        const char* step;
        uint32_t error;
    } cases[] = {
        {"/longer.d64", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello world and more",
         Receiving, InternetErrorExcess},
        {"/truncated.d64", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort", Receiving,
         InternetErrorIncomplete},
        {"/http09.d64", "a body without a status line\n", Sending, InternetErrorProtocol},
        {"/garbage.d64", std::string("\x00\x01\x02garbage\r\n\r\nxx", 16), Sending, InternetErrorProtocol},
    };
    for (const Case& c : cases) {
        // In raw mode the answer text is the whole reply, status line included, so the 200 given
        // here is not what the client sees.
        server_.Serve(c.target, HttpReply{200, {}, c.answer, HttpReply::Mode::Raw});
        DownloadOutcome outcome = Download(server_.Root() + c.target);
        EXPECT_FALSE(outcome.done) << c.target;
        EXPECT_EQ(outcome.text, c.step + server_.Root() + c.target + "] " + GetInternetErrorText(c.error));
    }
    EXPECT_TRUE(FolderEntries(folder_).empty());
    // The loop compares with `GetInternetErrorText` itself and would accept any wording; these
    // lines pin the texts a user reads.
    EXPECT_EQ(GetInternetErrorText(InternetErrorExcess), "The server sent more data than it announced");
    EXPECT_EQ(GetInternetErrorText(InternetErrorIncomplete),
              "The server ended the transfer before all the announced data arrived");
    EXPECT_EQ(GetInternetErrorText(InternetErrorProtocol), "The server's answer could not be understood");
}
