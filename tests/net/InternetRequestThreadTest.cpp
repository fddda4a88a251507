// The request chain against servers on 127.0.0.1: what reaches the server, the
// status notifications, redirects, refused schemes, the body cap, FTP through its
// temporary file, and certificate checks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "NetTestSupport.h"
#include "TestSupport.h"
#include "net/InternetRequest.h"

using namespace zarn::test;

namespace {

// The callbacks only store what they are given and take no lock, so the tests read the fields
// after Fetch has returned, not while a request runs.
class StatusRecorder : public IInternetRequestCallback {
public:
    void OnStatus(uint32_t status) override { statuses.push_back(status); }
    void OnResponseReceived(uint32_t bytes) override { received += bytes; }
    void OnSendingRequest() override { ++sending; }
    void OnRequestComplete() override { ++complete; }

    std::vector<uint32_t> statuses;
    uint64_t received = 0;
    int sending = 0;
    int complete = 0;
};

// An empty `response` means the fetch failed, and `error` then tells at which kind of step.
struct Fetched {
    std::shared_ptr<InternetResponse> response;
    uint32_t error = 0;
};

// The whole calling order of a user, on this thread.
Fetched Fetch(const std::string& url, IInternetRequestCallback* listener = nullptr)
{
    // Each step needs the object made by the one before it, and the first failure ends the chain
    // with its code in `result.error`. Session, domain and request are locals that go away on
    // return; only the response is handed on, through its shared pointer.
    Fetched result;
    UrlParts parts;
    if (!CrackUrl(url, parts)) {
        result.error = InternetErrorBadUrl;
        return result;
    }
    auto session = MakeInternetSession();
    // Open tells its failure through GetLastError, while the later steps write theirs straight
    // into `result.error`.
    if (!session->Open()) {
        result.error = session->GetLastError();
        return result;
    }
    auto domain = session->Connect(parts.host, parts.port, parts.schemeNumber, result.error);
    if (!domain)
        return result;
    auto request = domain->OpenRequest(parts.path, listener, result.error);
    if (!request)
        return result;
    result.response = request->GetResponse(result.error);
    return result;
}

}  // namespace

TEST(InternetRequestThreadTest, GetSendsPathWithQueryAndReportsItsProgress)
{
    TestHttpServer server;
    const std::string body(20000, 'x');
    server.Serve("/data/file.bin", body);
    StatusRecorder recorder;

    // The body was registered without a query. The server looks up the full target first and then
    // the part before the '?', so this request still finds it, and the query can be checked in
    // Targets().
    Fetched fetched = Fetch(server.Root() + "/data/file.bin?a=1&b=two", &recorder);

    ASSERT_TRUE(fetched.response) << GetInternetErrorText(fetched.error);
    EXPECT_EQ(fetched.response->GetSize(), body.size());
    EXPECT_EQ(fetched.response->GetText(), body);
    // This has to be an ASSERT: the next lines index Heads()[0], which does not exist when no
    // request arrived.
    ASSERT_EQ(server.Targets(), std::vector<std::string>{"/data/file.bin?a=1&b=two"});
    EXPECT_NE(server.Heads()[0].find("User-Agent: " + std::string(InternetSession::AgentText) + "\r\n"),
              std::string::npos);
    EXPECT_NE(server.Heads()[0].find("Accept: */*\r\n"), std::string::npos);

    // 30 before any data, 41 per piece of the body, 100 at the end, once.
    ASSERT_FALSE(recorder.statuses.empty());
    EXPECT_EQ(recorder.statuses.front(), InternetStatusSendingRequest);
    EXPECT_EQ(recorder.statuses.back(), InternetStatusRequestComplete);
    // The byte counts of the notifications must add up to the 20000 bytes of the body, so the
    // response headers may not be counted in.
    EXPECT_EQ(recorder.received, body.size());
    EXPECT_EQ(recorder.sending, 1);
    EXPECT_EQ(recorder.complete, 1);
    // The first and last entries were checked above. With 30, 41, 41, 100 the loop looks at
    // indexes 1 and 2. Writing `i + 1 < size()` rather than `i < size() - 1` avoids unsigned
    // wraparound on an empty list.
    for (size_t i = 1; i + 1 < recorder.statuses.size(); ++i)
        EXPECT_EQ(recorder.statuses[i], InternetStatusResponseReceived) << i;
}

TEST(InternetRequestThreadTest, EmptyBodyIsZeroTerminated)
{
    TestHttpServer server;
    server.Serve("/empty", "");
    Fetched fetched = Fetch(server.Root() + "/empty");
    ASSERT_TRUE(fetched.response);
    EXPECT_EQ(fetched.response->GetSize(), 0u);
    // Even with a size of 0 the data pointer must be readable, with two zero bytes behind the
    // content.
    EXPECT_EQ(fetched.response->GetData()[0], 0);
    EXPECT_EQ(fetched.response->GetData()[1], 0);
}

TEST(InternetRequestThreadTest, RedirectIsFollowedAndTheFinalAnswerCounts)
{
    TestHttpServer server;
    // The Location is a path without a host, so the client has to resolve it against the server it
    // asked. The server compares targets undecoded, which is why the %20 appears literally in both
    // the header and the key below.
    server.Serve("/release/download.php", HttpReply{302, {"Location: /files/real%20name.d64"}, "moved"});
    server.Serve("/files/real%20name.d64",
                 HttpReply{200, {"Content-Disposition: attachment; filename=\"given.d64\""}, "disc"});
    Fetched fetched = Fetch(server.Root() + "/release/download.php?id=7");
    ASSERT_TRUE(fetched.response) << GetInternetErrorText(fetched.error);
    EXPECT_EQ(fetched.response->GetText(), "disc");
    // The name in Content-Disposition wins over the last part of the path, which would have given
    // a "real name" instead.
    EXPECT_EQ(fetched.response->GetFileName(), "given.d64");
    // The response carries the address that finally answered, without the `?id=7` of the first
    // request.
    EXPECT_EQ(fetched.response->GetUrl(), server.Root() + "/files/real%20name.d64");
}

TEST(InternetRequestThreadTest, FailuresGiveTheirOwnCodes)
{
    TestHttpServer server;
    // These two check that the scheme is tested again after a redirect: the first request is plain
    // http and is answered, and only its target must be refused.
    server.Serve("/to-file", HttpReply{302, {"Location: file:///etc/passwd"}, ""});
    server.Serve("/to-gopher", HttpReply{302, {"Location: gopher://127.0.0.1/x"}, ""});
    // This target redirects to itself, so only the client's own limit on redirects can end the
    // request.
    server.Serve("/loop", HttpReply{302, {"Location: /loop"}, ""});
    server.Serve("/broken", HttpReply{500, {}, "oops"});
    // A port that refuses: bound once, then let go.
    uint16_t closedPort = 0;
    {
        TestHttpServer gone;
        closedPort = gone.Port();
    }
    // "/missing" is never registered, so it gets the server's default 404. The last case already
    // fails in CrackUrl, before a session exists.
    struct Case {
        std::string url;
        uint32_t error;
    } cases[] = {
        {"file:///etc/passwd", InternetErrorUnsupportedScheme},
        {"gopher://127.0.0.1/x", InternetErrorUnsupportedScheme},
        {server.Root() + "/to-file", InternetErrorUnsupportedScheme},
        {server.Root() + "/to-gopher", InternetErrorUnsupportedScheme},
        {server.Root() + "/loop", InternetErrorRedirects},
        {server.Root() + "/missing", InternetErrorForHttpStatus(404)},
        {server.Root() + "/broken", InternetErrorForHttpStatus(500)},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/x", InternetErrorConnect},
        {"no url at all", InternetErrorBadUrl},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one fails; the url in the
    // message tells which one it was.
    for (const Case& c : cases) {
        Fetched fetched = Fetch(c.url);
        EXPECT_FALSE(fetched.response) << c.url;
        EXPECT_EQ(fetched.error, c.error) << c.url << ": " << GetInternetErrorText(fetched.error);
    }
    EXPECT_EQ(GetInternetErrorText(InternetErrorForHttpStatus(404)), "HTTP 404");
}

TEST(InternetRequestThreadTest, BodiesAboveTheCapAreRefused)
{
    TestHttpServer server;
    server.Serve("/big", std::string(5000, 'b'));
    // Exactly as long as the cap set below, so the test also fixes that a body of 1000 bytes is
    // still accepted at a limit of 1000.
    server.Serve("/fits", std::string(1000, 'f'));
    const InternetLimits saved = GetInternetLimits();
    InternetLimits limits = saved;
    limits.maxResponseBytes = 1000;
    SetInternetLimits(limits);
    Fetched big = Fetch(server.Root() + "/big");
    Fetched fits = Fetch(server.Root() + "/fits");
    // The limits are shared by all requests of the program. They are put back before the checks,
    // because a failing ASSERT leaves the test at once and would otherwise pass the small cap on
    // to later tests.
    SetInternetLimits(saved);

    EXPECT_FALSE(big.response);
    EXPECT_EQ(big.error, InternetErrorTooLarge);
    ASSERT_TRUE(fits.response);
    EXPECT_EQ(fits.response->GetSize(), 1000u);
}

TEST(InternetRequestThreadTest, StalledServerEndsWithTheReadTimeout)
{
    ShortInternetLimits limits;
    TestHttpServer server;
    // The request is read but never answered, so nothing but the client's read timeout, shortened
    // to 1.5 seconds above, ends the wait.
    server.Serve("/stall", HttpReply{200, {}, "", HttpReply::Mode::Stall});
    Fetched fetched = Fetch(server.Root() + "/stall");
    EXPECT_FALSE(fetched.response);
    EXPECT_EQ(fetched.error, InternetErrorTimeout);
}

TEST(InternetRequestThreadTest, SelfSignedCertificateIsRefused)
{
    const std::filesystem::path folder = scratchDir();
    std::filesystem::path certificate, key;
    ASSERT_TRUE(MakeSelfSignedCertificate(folder, certificate, key)) << "openssl could not make a certificate";
    PythonServer server(TlsServerScript, {certificate.string(), key.string()});
    ASSERT_TRUE(server.Running());
    Fetched fetched = Fetch("https://127.0.0.1:" + std::to_string(server.Port()) + "/");
    EXPECT_FALSE(fetched.response);
    EXPECT_EQ(fetched.error, InternetErrorSecure) << GetInternetErrorText(fetched.error);
}

class FtpThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = scratchDir();
        served_ = root_ / "served";
        temp_ = root_ / "tmp";
        std::filesystem::create_directories(served_);
        std::filesystem::create_directories(temp_);
        // The value is copied into a string because setenv may invalidate the pointer from getenv.
        // `hadTemp_` keeps an unset variable apart from an empty one, so that TearDown can restore
        // either.
        const char* old = std::getenv("TMPDIR");
        oldTemp_ = old ? old : "";
        hadTemp_ = old != nullptr;
        // The transfer's temporary file goes here, where the test can see it.
        ::setenv("TMPDIR", temp_.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadTemp_)
            ::setenv("TMPDIR", oldTemp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    std::filesystem::path root_, served_, temp_;
    std::string oldTemp_;
    bool hadTemp_ = false;
};

TEST_F(FtpThreadTest, FileComesThroughATemporaryFileThatIsRemoved)
{
    // The pattern `i * 7` cut to a byte runs through all 256 values, zero and line ends included:
    // index 37 gives 259, stored as 3. A transfer that converts text or stops at a zero byte would
    // show up.
    std::string content(70000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    WriteFileText(served_ / "game.prg", content);
    PythonServer server(FtpServerScript, {served_.string()});
    ASSERT_TRUE(server.Running()) << "python3-pyftpdlib did not start";
    const std::string root = "ftp://127.0.0.1:" + std::to_string(server.Port());

    StatusRecorder recorder;
    Fetched fetched = Fetch(root + "/game.prg", &recorder);
    ASSERT_TRUE(fetched.response) << GetInternetErrorText(fetched.error);
    // The size must match before the next line reads `content.size()` bytes from the response.
    ASSERT_EQ(fetched.response->GetSize(), content.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fetched.response->GetData()), content.size()), content);
    EXPECT_EQ(recorder.received, content.size());

    Fetched missing = Fetch(root + "/nothing.prg");
    EXPECT_FALSE(missing.response);
    EXPECT_EQ(missing.error, InternetErrorRemoteFile);

    // Checked after both fetches, so neither the finished transfer nor the failed one may leave a
    // file behind.
    EXPECT_TRUE(FolderEntries(temp_).empty());
}
