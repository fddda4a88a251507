/*
 * Checks exact limits and edge cases of the string helpers, the application log and the listener
 * dispatcher. The parsing, splitting and escaping tests walk tables of input and expected result,
 * and print the input when a case fails. The log test points the log at a scratch file, writes its
 * entries and sets another path before it reads the file back, so its steps depend on their order.
 * The dispatcher tests use a listener that counts its calls, once on one thread and once with a
 * second thread notifying.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/Listeners.h"
#include "core/Log.h"
#include "core/String.h"

namespace {

TEST(String, FormattedTextIsCutAt1022Characters)
{
    std::string longText(1500, 'x');
    String s("%s", longText.c_str());
    EXPECT_EQ(s.length(), 1022u);
    EXPECT_EQ(s.capacity(), 1022u + 33u);
}

TEST(String, BufferIsReusedWhileLargeEnough)
{
    // Capacity is the text length plus 33 whenever a buffer is allocated: 7 + 33 = 40. Ten
    // characters still fit, so the buffer stays; 50 do not, which gives 83.
    String s("%s", std::string(7, 'a').c_str());  // capacity 40
    ASSERT_EQ(s.capacity(), 40u);
    s.Set("0123456789");
    EXPECT_EQ(s.capacity(), 40u);
    s.Set(std::string(50, 'b').c_str());
    EXPECT_EQ(s.capacity(), 83u);
    EXPECT_EQ(s.str(), std::string(50, 'b'));
    EXPECT_EQ(String().capacity(), 33u);
}

TEST(String, ReplaceWorksLeftToRight)
{
    String s("AXA");
    EXPECT_STREQ(s.Replace("A", "BB").c_str(), "BBXBB");
    // Past the 1023-character budget the remaining occurrences stay as they were.
    String big("%s", (std::string(1000, '.') + "AA").c_str());
    // The text starts at 1002 characters. The first replacement makes it 1021, the second would
    // make it 1040, so the last A stays.
    big.Replace("A", std::string(20, 'r').c_str());
    EXPECT_EQ(big.str(), std::string(1000, '.') + std::string(20, 'r') + "A");
}

struct SplitCase {
    const char* text;
    std::vector<std::string> pieces;
};

TEST(String, SplitKeepsQuotesAndEmptyPieces)
{
    // A separator at the end adds no empty piece, though one at the start does. Double quotes
    // shield a comma and stay in the piece; an apostrophe shields nothing.
    const SplitCase cases[] = {
        {"a,,\"b,c\",", {"a", "", "\"b,c\""}},
        {",a", {"", "a"}},
        {"it's,x", {"it's,x"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Split(c.text, ','), c.pieces) << c.text;
}

TEST(String, SplitAnyDropsEmptyPieces)
{
    EXPECT_EQ(SplitAny("  a \t b  ", " \t"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitAny("x \"a b\" y", " "), (std::vector<std::string>{"x", "\"a b\"", "y"}));
}

TEST(String, TrimAndCase)
{
    EXPECT_EQ(Trim("   ", ' '), "");
    EXPECT_EQ(Trim("\"x\"", '"'), "x");
    EXPECT_EQ(Trim("", ' '), "");
    // Only ASCII letters change case: the bytes of a UTF-8 letter pass through, and so do the
    // neighbours of the letter ranges, { after z, @ before A and [ after Z.
    EXPECT_EQ(ToUpper("a1-z{\xC3\xA9}"), "A1-Z{\xC3\xA9}");
    EXPECT_EQ(ToLower("ABC@["), "abc@[");
}

struct NumberCase {
    const char* text;
    bool ok;
    int32_t value;
};

TEST(String, ParseNumber)
{
    // Digits are read up to the first character that does not fit, so "12abc" gives 12 and "0X1F"
    // gives 0, as only a small x marks hex. A prefix without digits fails, and so does a value
    // outside int32_t: $FFFFFFFF is refused, not wrapped to -1.
    const NumberCase cases[] = {
        {"$C000", true, 49152}, {"0x1f", true, 31},   {"%1010", true, 10},       {"-12", true, -12},
        {"12abc", true, 12},    {"$", false, 0},      {"%", false, 0},           {"0X1F", true, 0},
        {"$FFFFFFFF", false, 0}, {"$0x10", true, 16}, {"", false, 0},            {"2147483648", false, 0},
        {"-2147483648", true, INT32_MIN}, {" 42", true, 42}, {"zz", false, 0},
    };
    for (const auto& c : cases) {
        // 777 is no expected value, so it shows that a failed parse leaves the output alone.
        int32_t v = 777;
        EXPECT_EQ(ParseNumber(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 777) << c.text;
    }
}

struct BoolCase {
    const char* text;
    bool ok;
    bool value;
};

TEST(String, ParseBool)
{
    // A leading 0 or 1 decides whatever follows, so "0ff" is false and "10" is true; words match
    // in either case.
    const BoolCase cases[] = {
        {"0", true, false},  {"00", true, false},  {"0ff", true, false}, {"1", true, true},
        {"10", true, true},  {"YES", true, true},  {"On", true, true},   {"Off", true, false},
        {"false", true, false}, {"TRUE", true, true}, {"no", true, false}, {"maybe", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        bool v = true;
        EXPECT_EQ(ParseBool(c.text, v), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(v, c.value) << c.text;
        else
            EXPECT_TRUE(v) << c.text;
    }
}

TEST(String, FormatStringIsCutAt511Characters)
{
    EXPECT_EQ(FormatString("%s", std::string(600, 'y').c_str()).size(), 511u);
    EXPECT_EQ(FormatString(nullptr), "");
    EXPECT_EQ(FormatString("%d%%", 5), "5%");
}

// A terminal gets no byte that drives it: controls and what is no UTF-8 show as
// "\xNN"; letters of any script stay.
TEST(String, VisibleTextShowsControlCharactersAndBrokenUtf8)
{
    // The fields are std::string because a plain C string would end at the embedded nul; the
    // length 7 keeps the three letters after it.
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain 100% $C000", "plain 100% $C000"},
        {"A\x1b[2J\x1b]52;c;SGVsbG8=\x07\rX", "A\\x1B[2J\\x1B]52;c;SGVsbG8=\\x07\\x0DX"},
        {"one\ntwo\tthree\bfour\x7f", "one\\x0Atwo\tthree\\x08four\\x7F"},  // a tab drives nothing
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"csi \xc2\x9b and \x9b", "csi \\xC2\\x9B and \\x9B"},  // C1 controls, as UTF-8 and raw
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VisibleText(c.text), c.shown) << c.text;
        EXPECT_EQ(HasInvisible(c.text), c.text != c.shown) << c.text;
    }
}

std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ApplicationLog, PrefixAndEntries)
{
    auto dir = zarn::test::scratchDir();
    auto path = dir / "ZARN.log";
    {
        // This line is absent from the expected entries, so the log has to replace an existing
        // file, not append to it.
        std::ofstream old(path);
        old << "left over from an earlier run\n";
    }
    SetLogFilePath(path.string());
    LogText("CON", "100% plain\n");
    LogText("ABCDEFGHIJKLMNOPQRST", "long module\n");
    // The result is true for failure codes only; 1 is a success code, logged with its value.
    EXPECT_FALSE(LogHResult("RenderWindow", 0, "CreateSwapChain"));
    EXPECT_FALSE(LogHResult("RenderWindow", 1, "Present"));
    EXPECT_TRUE(LogHResult("RenderWindow", static_cast<HRESULT>(0x80004005u), "CreateDevice"));
    // The number is the offset from 0x80040200, here 5; offset 0 itself counts as unknown.
    EXPECT_TRUE(LogHResult("RenderWindow", static_cast<HRESULT>(0x80040205u), "Dispatch"));
    EXPECT_TRUE(LogHResult("RenderWindow", static_cast<HRESULT>(0x80040200u), "Other"));
    LogFormat("XAudio2", "%d voices\n", 3);
    SetLogFilePath("ZARN.log");

    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        // Strip the millisecond stamp: "<ms> <module>: <text>".
        size_t blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos);
        lines.push_back(line.substr(blank + 1));
    }
    // Module names are right-aligned to 16 columns, and a longer one is kept whole.
    const std::vector<std::string> expected = {
        "             CON: 100% plain",
        "ABCDEFGHIJKLMNOPQRST: long module",
        "    RenderWindow: CreateSwapChain -> OK",
        "    RenderWindow: Present -> OK (0x00000001)",
        "    RenderWindow: CreateDevice -> 0x80004005: Unspecified error",
        "    RenderWindow: Dispatch -> 0x80040205: IDispatch error #5",
        "    RenderWindow: Other -> 0x80040200: Unknown error 0x80040200",
        "         XAudio2: 3 voices",
    };
    EXPECT_EQ(lines, expected);
}

// The count is a plain int, so the threaded test may read it only after remove has returned.
struct CountingListener : IInfoCallback {
    int calls = 0;
    void OnInfo(uint32_t, uint8_t, const void*, int32_t) override { ++calls; }
};

TEST(CallbackDispatcher, AddRemoveAndFanOut)
{
    InfoDispatcher dispatcher;
    CountingListener a, b;
    dispatcher.OnInfo(1, 0, nullptr, 0);  // nobody listens: nothing happens
    // Adding a listener twice registers it once, null is ignored, and removing one that was never
    // added changes nothing.
    dispatcher.add(&a);
    dispatcher.add(&a);
    dispatcher.add(nullptr);
    EXPECT_EQ(dispatcher.count(), 1);
    dispatcher.remove(&b);
    EXPECT_EQ(dispatcher.count(), 1);
    dispatcher.add(&b);
    dispatcher.OnInfo(6, 0, nullptr, 0);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    dispatcher.remove(&a);
    dispatcher.OnInfo(6, 0, nullptr, 0);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 2);
    EXPECT_EQ(dispatcher.count(), 1);
}

TEST(CallbackDispatcherThreads, RemoveWhileAnotherThreadNotifies)
{
    InfoDispatcher dispatcher;
    CountingListener listener;
    dispatcher.add(&listener);
    std::thread notifier([&] {
        for (int i = 0; i < 1000; ++i)
            dispatcher.OnInfo(11, 0, nullptr, 0);
    });
    // This may land before, during or after the 1000 notifications; the count has to stand still
    // from here in each case.
    dispatcher.remove(&listener);
    const int seen = listener.calls;  // no call may follow a completed remove
    notifier.join();
    EXPECT_EQ(listener.calls, seen);
}

}  // namespace
