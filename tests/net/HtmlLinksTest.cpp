// The page model and the two services' link rules, on small saved pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "TestSupport.h"
#include "net/InternetLinks.h"

namespace {

struct Expected {
    int32_t type;
    std::string name;
    std::string url;
};

void ExpectLinks(InternetLinks& extractor, const std::string& page, const std::vector<Expected>& expected)
{
    extractor.SetPageText(page);
    const std::vector<InternetLinkPtr>& links = extractor.GetLinks();
    ASSERT_EQ(links.size(), expected.size());
    for (size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(links[i]->type, expected[i].type) << i;
        EXPECT_EQ(links[i]->name, expected[i].name) << i;
        EXPECT_EQ(links[i]->url, expected[i].url) << i;
    }
}

}  // namespace

TEST(HtmlLinksTest, CsdbKeepsRelativeDownloadLinksNamedByTheirParent)
{
    const std::string page = R"(<html><head><title>Search</title>
<link rel="stylesheet" href="/style.css"></head><body>
<p>Found releases</p>
<table><tr><td>Game Title<a href="/release/download.php?id=7"></a></td></tr>
<tr><td><b>Two</b><br>lines<a href="/release/download.php?id=8">get</a></td></tr></table>
<div>Absolute <a href="https://csdb.example/release/download.php?id=9">get</a></div>
<div>Not a download <a href="/release/?id=10">view</a></div>
<span>Spaced   out
   name <a href="/release/download.php?id=11&amp;name=a%20b">x</a></span>
<div>Relative <a href="download.php?id=12">x</a></div>
<a href="/release/download.php?id=13">at body level</a>
<div><span>Unclosed <a href="/release/download.php?id=14">x</span>)";
    auto csdb = MakeInternetLinksCSDB("https://csdb.example");
    ExpectLinks(*csdb, page,
                {
                    {1, "Game Title", "https://csdb.example/release/download.php?id=7"},
                    {1, "Two...", "https://csdb.example/release/download.php?id=8"},
                    {1, "Spaced out name x", "https://csdb.example/release/download.php?id=11&name=a b"},
                    {1, "Relative x", "https://csdb.example/download.php?id=12"},
                    {1, "", "https://csdb.example/release/download.php?id=13"},
                    {1, "Unclosed x", "https://csdb.example/release/download.php?id=14"},
                });
}

TEST(HtmlLinksTest, Cbm8BitTakesTheFirstAnchorOfTheThirdCell)
{
    const std::string page = R"(<table>
<tr><th>Name</th><th>Size</th><th>Title</th></tr>
<tr><td>great</td><td>170K</td><td>Great Game<br>1985 <a href="https://c8.example/files/great.d64">get</a></td></tr>
<tr><td>info</td><td>1K</td><td><a href="https://c8.example/files/info.php?id=1">Info</a></td></tr>
<tr><td>readme</td><td>1K</td><td><a href="https://c8.example/files/readme">Readme</a></td></tr>
<tr><td>deep</td><td>1K</td><td><span><a href="https://c8.example/deep.d64">deep</a></span></td></tr>
<tr><td>short</td><td><a href="https://c8.example/short.d64">s</a></td></tr>
<tr><td>named</td><td>1K</td><td><a name="x">no href</a> <a href="https://c8.example/two.prg">Two</a><a href="https://c8.example/three.prg">3</a></td></tr>
<tr><td>a</td><td>b</td><td>third</td><td><a href="https://c8.example/fourth.d64">4th</a></td></tr>
<tr><td>rel</td><td>1K</td><td><a href="/files/relative.t64">Relative</a></td></tr>
</table>)";
    auto cbm = MakeInternetLinksCBM8Bit("https://c8.example");
    ExpectLinks(*cbm, page,
                {
                    {2, "Great Game...", "https://c8.example/files/great.d64"},
                    {1, "Info", "https://c8.example/files/info.php?id=1"},
                    {0, "Readme", "https://c8.example/files/readme"},
                    {2, "no href Two3", "https://c8.example/two.prg"},
                    {2, "Relative", "about:/files/relative.t64"},
                });
}

TEST(HtmlLinksTest, TreeHasUpperCaseTagsFirstLinesAndLinks)
{
    HTMLNodePtr root;
    EXPECT_EQ(LoadHTMLDocument("<div id=a>One <script>var x;</script><i>two</i><p>three</p></div>"
                               "<my-widget>w</my-widget><a href='mailto:x@example.org'>mail</a>",
                               root),
              0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->tag, "BODY");
    EXPECT_EQ(root->text, "");
    ASSERT_EQ(root->children.size(), 3u);
    const HTMLNodePtr& div = root->children[0];
    EXPECT_EQ(div->tag, "DIV");
    EXPECT_EQ(div->text, "One two...");
    ASSERT_EQ(div->children.size(), 3u);
    EXPECT_EQ(div->children[0]->tag, "SCRIPT");
    EXPECT_EQ(div->children[2]->text, "three");
    EXPECT_EQ(root->children[1]->tag, "MY-WIDGET");
    EXPECT_EQ(root->children[2]->link, "mailto:x@example.org");
    EXPECT_TRUE(root->children[2]->IsLink());
    EXPECT_FALSE(div->IsLink());
}

TEST(HtmlLinksTest, FileExtensionsEndAtTheEndOrAQuestionMark)
{
    struct Case {
        std::string link;
        bool found;
        std::string extension;
    } cases[] = {
        {"about:/files/game.d64", true, "d64"},
        {"download.php?id=5", true, "php"},
        {"name.tar.gz", true, "gz"},
        {"about:/dir.old/file", false, ""},
        {"https://www.example.org/x", false, ""},
        {"name.", true, ""},
        {"noext", false, ""},
    };
    for (const Case& c : cases) {
        std::string extension = "unchanged";
        EXPECT_EQ(GetFileExtension(c.link, extension), c.found) << c.link;
        if (c.found) {
            EXPECT_EQ(extension, c.extension) << c.link;
        }
    }
}

TEST(HtmlLinksTest, DeeplyNestedPagesAreCutWhereTheyGetTooDeep)
{
    // Parsed whole, this page would keep the parser busy for most of a minute; it
    // is read up to the div that goes too deep.
    std::string page = "<p>first <a href='/release/download.php?id=1'>x</a></p>";
    for (int i = 0; i < 20000; ++i)
        page += "<div>";
    for (int i = 0; i < 20000; ++i)
        page += "</div>";
    page += "<p>after <a href='/release/download.php?id=2'>x</a></p>";
    auto csdb = MakeInternetLinksCSDB("https://csdb.example");
    csdb->SetPageText(page);
    const std::vector<InternetLinkPtr>& links = csdb->GetLinks();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]->url, "https://csdb.example/release/download.php?id=1");
}

TEST(HtmlLinksTest, LongTextKeepsOnlyTheStartOfItsFirstLine)
{
    // 255 nested elements, each followed by 32 KB of text on one line: every
    // element's first line runs to the end of the page, 8 MB. Kept whole, the tree
    // held about a gigabyte and took most of a minute to build.
    std::string words;
    while (words.size() < 32 * 1024)
        words += "lorem ipsum dolor ";
    std::string page;
    for (int i = 0; i < 255; ++i)
        page += "<span>" + words;
    page += "<a href='/release/download.php?id=1'>get</a>";
    for (int i = 0; i < 255; ++i)
        page += "</span>";

    const uint64_t before = zarn::test::ResidentBytes();
    ASSERT_TRUE(zarn::test::ResetPeakResident());
    // Processor time: a busy machine stretches the wall clock, not this.
    const auto start = zarn::test::ProcessCpuTime();
    auto csdb = MakeInternetLinksCSDB("https://csdb.example");
    csdb->SetPageText(page);
    const std::vector<InternetLinkPtr>& links = csdb->GetLinks();
    const auto took = zarn::test::ProcessCpuTime() - start;
    const uint64_t grown = zarn::test::PeakResidentBytes() - std::min(before, zarn::test::PeakResidentBytes());

    EXPECT_LT(grown, 16 * page.size()) << "peak grew by " << grown / 1024 / 1024 << " MB for a page of "
                                       << page.size() / 1024 / 1024 << " MB";
    // Minutes before; a second or two now, more under a sanitizer on a busy machine.
    EXPECT_LT(took, std::chrono::seconds(90));
    ASSERT_EQ(links.size(), 1u);
    // The menu line shows the start of the text, marked as cut.
    const std::string& name = links[0]->name;
    EXPECT_GE(name.size(), 200u);
    EXPECT_LE(name.size(), 400u);
    EXPECT_EQ(name.compare(0, 12, "lorem ipsum "), 0) << name;
    EXPECT_EQ(name.compare(name.size() - 3, 3, "..."), 0) << name;
}

TEST(HtmlLinksTest, ACutFirstLineEndsOnAWholeCharacter)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "\xC3\xA9";  // two bytes each
    HTMLNodePtr root;
    LoadHTMLDocument("<div>a" + text + "</div><div>" + text + "</div>", root);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->children.size(), 2u);
    for (const HTMLNodePtr& div : root->children) {
        const std::string& line = div->text;
        ASSERT_GT(line.size(), 3u);
        ASSERT_LT(line.size(), text.size());
        EXPECT_EQ(line.compare(line.size() - 3, 3, "..."), 0);
        // Before the dots comes the last byte of a whole character.
        EXPECT_EQ(line[line.size() - 4], '\xA9') << line.size();
    }
}

// A search page of nothing but links, as large as a page is read: the parser holds a
// piece of the page at a time, so that what remains is the page's own tree and the
// links found (for the densest page about ten times the page), where the parser's
// tree of the whole page cost more than twenty times. Release only: the address
// sanitizer keeps freed memory back.
TEST(HtmlLinksTest, APageOfLinksIsParsedAPieceAtATime)
{
    struct Case {
        const char* name;
        std::shared_ptr<InternetLinks> (*make)(const std::string&);
        const char* head;
        const char* before;
        const char* after;
    } cases[] = {
        {"csdb", MakeInternetLinksCSDB, "", "<p>Game<a href=\"/release/download.php?id=", "\"></a></p>\n"},
        {"cbm8bit", MakeInternetLinksCBM8Bit, "<table>", "<tr><td>1</td><td>2</td><td>Game<a href=\"/files/g",
         ".d64\">get</a></td></tr>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string page = c.head;
        size_t count = 0;
        while (page.size() < MaxParsedBytes - 100)
            page += c.before + std::to_string(count++) + c.after;
        auto extractor = c.make("https://example.test");
        extractor->SetPageText(page);
        const uint64_t before = zarn::test::ResidentBytes();
        ASSERT_TRUE(zarn::test::ResetPeakResident());
        const std::vector<InternetLinkPtr>& links = extractor->GetLinks();
        const uint64_t grown = zarn::test::PeakResidentBytes() - std::min(before, zarn::test::PeakResidentBytes());
        EXPECT_EQ(links.size(), count);
        EXPECT_LT(grown, 12 * page.size()) << "peak grew by " << grown / 1024 / 1024 << " MB for a page of "
                                           << page.size() / 1024 / 1024 << " MB";
    }
}

// A page far larger than a piece, with rows that a piece ends in (long cells whose
// inline elements are where a piece may end): joined, the pieces give every row's
// link with its cell's first line, in the page's order, and the tree of one parse.
TEST(HtmlLinksTest, ALargePageReadsTheSameAcrossItsPieces)
{
    std::string filler;
    for (int i = 0; i < 40; ++i)
        filler += "<span>filler words</span> ";
    std::string page = "<html><body><div id=main><h1>Results</h1><table>\n";
    std::vector<Expected> expected;
    for (int row = 0; page.size() < 3 * 1024 * 1024; ++row) {
        const std::string name = "Name " + std::to_string(row);
        const std::string url = "https://c8.example/files/g" + std::to_string(row) + ".d64";
        const bool longCell = row % 3 == 0;
        page += "<tr><td>" + std::to_string(row) + "</td><td>1K</td><td>" + name + (longCell ? "<br>" + filler : "") +
                " <a href=\"" + url + "\">get</a></td></tr>\n";
        expected.push_back({2, longCell ? name + "..." : name + " get", url});
    }
    page += "</table></div><div>after the table</div></body></html>";
    auto cbm = MakeInternetLinksCBM8Bit("https://c8.example");
    ExpectLinks(*cbm, page, expected);

    HTMLNodePtr root;
    LoadHTMLDocument(page, root);
    ASSERT_EQ(root->children.size(), 2u);
    const HTMLNodePtr& main = root->children[0];
    EXPECT_EQ(main->tag, "DIV");
    EXPECT_EQ(main->text, "Results...");
    ASSERT_EQ(main->children.size(), 2u);
    const HTMLNodePtr& table = main->children[1];
    ASSERT_EQ(table->children.size(), 1u);
    EXPECT_EQ(table->children[0]->tag, "TBODY");
    EXPECT_EQ(table->children[0]->children.size(), expected.size());
    EXPECT_EQ(root->children[1]->text, "after the table");
}

// A raw-text element (a script, a style sheet, a text field...) between the rows of a
// results table runs across the place where a piece would end, and its text looks
// like rows of links: it stays text, the piece ends after it, and the rows around it
// read as they are. (A text field there belongs before the table: a piece begun
// inside it would not reopen it, and its text would become rows.)
TEST(HtmlLinksTest, RawTextAcrossAPieceEndStaysText)
{
    struct Case {
        const char* start;
        const char* end;
    } cases[] = {
        {"<script>", "</script>"},     {"<SCRIPT type=\"x\">", "</Script >"}, {"<style>", "</STYLE>"},
        {"<textarea>", "</textarea>"}, {"<XMP>", "</Xmp>"},                 {"<title>", "</title>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        std::string page = "<html><body><table>\n";
        std::vector<Expected> expected;
        const auto row = [&](int n, const std::string& size) {
            const std::string url = "https://c8.example/files/g" + std::to_string(n) + ".d64";
            page += "<tr><td>" + std::to_string(n) + "</td><td>" + size + "</td><td>Name " + std::to_string(n) +
                    " <a href=\"" + url + "\">get</a></td></tr>\n";
            expected.push_back({2, "Name " + std::to_string(n) + " get", url});
        };
        int n = 0;
        while (page.size() < 200 * 1024)
            row(n++, "1K");
        // The raw text runs from 200 KB to past 300 KB.
        std::string raw = c.start;
        for (int fake = 0; raw.size() < 100 * 1024 + 1; ++fake)
            raw += "<tr><td>x</td><td>1K</td><td>Fake <a href=\"https://c8.example/fake" + std::to_string(fake) +
                   ".d64\">get</a></td></tr>\n";
        page += raw + c.end + "\n";
        while (page.size() < 600 * 1024)
            row(n++, "1K");
        page += "</table></body></html>";
        auto cbm = MakeInternetLinksCBM8Bit("https://c8.example");
        ExpectLinks(*cbm, page, expected);
    }
}
