// The server settings and the URLs built from them.
#include <gtest/gtest.h>

#include "core/Configuration.h"
#include "net/InternetHosts.h"
#include "net/InternetUrl.h"

// These tests follow a server setting on its way to a request address: a site root is checked and
// tidied, the roots are read from a configuration section, search and version URLs are built from
// them, and a URL is split into parts. An empty root stands for a site that is not set. Results
// and error texts come back through reference arguments, with the return value telling whether the
// call succeeded.
TEST(InternetHostsTest, SiteRootsNeedHttpsExceptOnTheLoopbackAddress)
{
    struct Case {
        std::string root;
        bool accepted;
        std::string cleaned;
    } cases[] = {
        {"https://archive.example.org", true, "https://archive.example.org"},
        {"https://archive.example.org/mirror/", true, "https://archive.example.org/mirror"},
        {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
        {"http://127.1.2.3", true, "http://127.1.2.3"},
        {"http://localhost/", true, "http://localhost"},
        {"http://[::1]:81", true, "http://[::1]:81"},
        {"http://archive.example.org", false, ""},
        {"http://127.0.0.1.example.org", false, ""},
        {"http://128.0.0.1", false, ""},
        {"ftp://127.0.0.1", false, ""},
        {"file:///tmp", false, ""},
        {"archive.example.org", false, ""},
        {"", false, ""},
        {"   ", false, ""},
    };
    for (const Case& c : cases) {
        std::string cleaned, error;
        EXPECT_EQ(CheckServiceRoot(c.root, "CSDbRoot", cleaned, error), c.accepted) << c.root;
        // A refused root must name its setting in the error, so that the user knows which one to
        // correct.
        if (c.accepted)
            EXPECT_EQ(cleaned, c.cleaned);
        else
            EXPECT_NE(error.find("CSDbRoot"), std::string::npos) << c.root << ": " << error;
    }
}

TEST(InternetHostsTest, SearchesGoToTheSetSitesWithTheTextEncoded)
{
    // The second root ends in a slash on purpose: neither its search URL nor its base URL may keep
    // it.
    InternetHosts hosts{"https://csdb.example", "https://c8.example/", "", ""};
    std::vector<InternetQuery> queries;
    std::string error;
    // The ampersand must become %26, or it would end the search parameter early. The last
    // character is two UTF-8 bytes, each encoded by itself as %C3%A4.
    ASSERT_TRUE(MakeSearchQueries(hosts, "a b&c/\xC3\xA4", queries, error)) << error;
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].url, "https://csdb.example/search/?seinsel=all&search=a%20b%26c%2F%C3%A4&all=1");
    EXPECT_EQ(queries[1].url, "https://c8.example/8bit/commodore/search?query=a%20b%26c%2F%C3%A4&results=1");
    EXPECT_EQ(queries[0].links->GetBaseUrl(), "https://csdb.example");
    EXPECT_EQ(queries[1].links->GetBaseUrl(), "https://c8.example");

    // One unset site does not stop the search. The vector still holds two queries from the call
    // before, so a size of 1 also shows that old results are replaced.
    hosts.csdbRoot.clear();
    ASSERT_TRUE(MakeSearchQueries(hosts, "x", queries, error));
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].url.rfind("https://c8.example/", 0), 0u);

    // With no site set the call fails, empties the list and names both settings that could help.
    EXPECT_FALSE(MakeSearchQueries(InternetHosts{}, "x", queries, error));
    EXPECT_TRUE(queries.empty());
    EXPECT_NE(error.find("CSDbRoot"), std::string::npos);
    EXPECT_NE(error.find("CBM8BitRoot"), std::string::npos);
}

TEST(InternetHostsTest, HostsAreReadFromTheServerSection)
{
    ConfigurationMap server("Server");
    server.SetWString("CSDbRoot", "https://one.example");
    server.SetWString("VersionHost", "https://two.example");
    const InternetHosts hosts = ReadInternetHosts(&server);
    EXPECT_EQ(hosts.csdbRoot, "https://one.example");
    EXPECT_EQ(hosts.versionHost, "https://two.example");
    EXPECT_TRUE(hosts.cbm8bitRoot.empty());
    EXPECT_TRUE(hosts.romHost.empty());
    // A null section is allowed and reads as no hosts set.
    EXPECT_TRUE(ReadInternetHosts(nullptr).versionHost.empty());

    std::string url, error;
    ASSERT_TRUE(MakeVersionUrl(hosts, url, error));
    EXPECT_EQ(url, "https://two.example/Download/App/64/version.txt");
}

TEST(InternetHostsTest, UrlsSplitIntoTheirParts)
{
    // The first two rows differ only in the split flag: without it the query stays in the path,
    // with it the query moves to extra. A fragment is dropped from an unsplit path. Without a port
    // in the URL the scheme's default applies, even for gopher, whose scheme number is unknown.
    struct Case {
        std::string url;
        bool split;
        std::string scheme, host, path, extra;
        uint16_t port;
        int32_t number;
    } cases[] = {
        {"http://h.example/a/b.d64?x=1&y", false, "http", "h.example", "/a/b.d64?x=1&y", "", 80, InternetSchemeHttp},
        {"http://h.example/a/b.d64?x=1&y", true, "http", "h.example", "/a/b.d64", "?x=1&y", 80, InternetSchemeHttp},
        {"HTTPS://H.example:8443", false, "https", "H.example", "/", "", 8443, InternetSchemeHttps},
        {"ftp://127.0.0.1/pub/f.prg#top", false, "ftp", "127.0.0.1", "/pub/f.prg", "", 21, InternetSchemeFtp},
        {"http://[::1]:81/x y", false, "http", "::1", "/x%20y", "", 81, InternetSchemeHttp},
        {"gopher://h.example/x", false, "gopher", "h.example", "/x", "", 70, InternetSchemeUnknown},
    };
    for (const Case& c : cases) {
        UrlParts parts;
        ASSERT_TRUE(CrackUrl(c.url, parts, c.split)) << c.url;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
        EXPECT_EQ(parts.extra, c.extra) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.schemeNumber, c.number) << c.url;
    }
    // One object goes through every failing call, so the last check proves that none of them wrote
    // to its host. Port 99999 does not fit in 16 bits.
    UrlParts untouched;
    untouched.host = "kept";
    for (const std::string bad : {"", "no scheme", "http://", "http://h.example:99999/"})
        EXPECT_FALSE(CrackUrl(bad, untouched)) << bad;
    EXPECT_FALSE(CrackUrl("http://h.example/" + std::string(3000, 'p'), untouched));
    EXPECT_EQ(untouched.host, "kept");
}
