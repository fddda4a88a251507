// The console's word parsers and the dispatcher's choice of command: tables of the
// cases where the rules differ from a plain strtol or a plain first-letter lookup.
#include <gtest/gtest.h>

#include "monitor/CommandParameter.h"
#include "monitor/ConsoleLine.h"
#include "monitor/ConsoleState.h"

namespace {

// Each row checks the return value and the output separately, because the parser promises to leave
// the output alone when it fails, which lets a caller preload a default.
TEST(ParseConsoleNumber, FormatsAndFailures)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // The first four rows spell one number: $c0a1 is 12*4096 + 0*256 + 10*16 + 1 = 49313. Text
    // after a complete number or quoted character is ignored, but at least one digit must come
    // first, so "$" and "abc" fail. Values beyond 32 bits signed are refused, neither clamped nor
    // wrapped: $80000000 is 2147483648, one too many, and does not turn negative.
    const Case cases[] = {
        {"$c0a1", true, 49313},
        {"0xC0A1", true, 49313},
        {"%1100000010100001", true, 49313},
        {"49313", true, 49313},
        {"0XC0A1", true, 0},  // decimal: the digits stop at the X
        {"'A'", true, 65},
        {"'A'xyz", true, 65},
        {"12abc", true, 12},
        {"-1", true, -1},
        {"$-10", true, -16},
        {"  7", true, 7},  // the conversion skips white space
        {"$0x10", true, 16},
        {"$", false, 0},
        {"%", false, 0},
        {"0x", true, 0},  // too short for hexadecimal: the decimal 0
        {"", false, 0},
        {"abc", false, 0},
        {"\"5\"", false, 0},  // a quoted number is no number
        {"$80000000", false, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects 12345, so a failed parse that still stores something, even 0, is caught
        // below.
        int32_t value = 12345;
        EXPECT_EQ(ParseConsoleNumber(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;  // untouched on failure
    }
}

TEST(ParseConsoleNumber, SixtyFourBitRange)
{
    int64_t value = 0;
    // The same text that the 32-bit parser refuses fits here and stays positive.
    ASSERT_TRUE(ParseConsoleNumber64("$80000000", value));
    EXPECT_EQ(value, 2147483648LL);
    ASSERT_TRUE(ParseConsoleNumber64("-9223372036854775808", value));
    EXPECT_EQ(value, INT64_MIN);
    // One above the largest 64-bit value. The output still holds INT64_MIN from the parse before,
    // so the order of these calls is what shows that a failure writes nothing.
    EXPECT_FALSE(ParseConsoleNumber64("9223372036854775808", value));
    EXPECT_EQ(value, INT64_MIN);
}

TEST(ParseConsoleBool, WordsAndFailures)
{
    struct Case {
        const char* text;
        bool ok;
        bool value;
    };
    // Case does not matter, but the whole word must match: "y" and "10" fail although they begin
    // like "Yes" and "1".
    const Case cases[] = {{"ON", true, true},     {"Yes", true, true}, {"1", true, true},  {"true", true, true},
                          {"off", true, false},  {"NO", true, false}, {"0", true, false}, {"False", true, false},
                          {"y", false, false},   {"", false, false},  {"10", false, false}};
    for (const Case& c : cases) {
        // Starting from the opposite of the expected value exposes a parse that reports success
        // without storing its result.
        bool value = !c.value;
        const bool before = value;
        EXPECT_EQ(ParseConsoleBool(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : before) << c.text;
    }
}

TEST(StripQuotes, RunsAtBothEnds)
{
    // The runs need not balance: two quotes go in front and one behind. A quote inside the text
    // stays.
    EXPECT_EQ(StripQuotes("\"\"abc\""), "abc");
    EXPECT_EQ(StripQuotes("\"\""), "");
    EXPECT_EQ(StripQuotes("a\"b"), "a\"b");
    // One character cannot be both the opening and the closing quote, so a quoted text has at
    // least two.
    EXPECT_FALSE(IsQuoted("\""));
    EXPECT_TRUE(IsQuoted("\"\""));
    EXPECT_TRUE(IsQuoted("  \"a b\" "));
    EXPECT_FALSE(IsQuoted("\"a"));
}

TEST(CommandParameter, TrimsBlanksButKeepsQuotes)
{
    // Only blanks outside the quotes go. The quotes survive this step, so later code can still
    // tell a quoted word from a bare one.
    const CommandParameterList list = ToCommandParameters({"  ab ", "\" x \""});
    // This has to stop the test on a wrong size, since the lines below index both entries.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->GetText(), "ab");
    EXPECT_EQ(list[1]->GetText(), "\" x \"");
}

TEST(ChooseConsoleCommand, WholeWordsBeforeLetters)
{
    struct Case {
        const char* word;
        ConsoleCommand command;
    };
    // An exact word wins over its letters: "speed" is Speed, while "speedy" falls back to the s of
    // Step. In the d and a families an unknown second letter gives that family's Unknown command,
    // but "bq" and "tz" give None. A third letter counts only where it selects something: "ass"
    // differs from "as", "asx" does not.
    const Case cases[] = {
        {"quit", ConsoleCommand::Quit},        {"q", ConsoleCommand::Quit},
        {"x", ConsoleCommand::Quit},           {"xylophone", ConsoleCommand::Quit},
        {"exit", ConsoleCommand::Quit},        {"pc", ConsoleCommand::PauseClear},
        {"print", ConsoleCommand::Pause},      {"p", ConsoleCommand::Pause},
        {"bq", ConsoleCommand::None},          {"tz", ConsoleCommand::None},
        {"dz", ConsoleCommand::DeviceUnknown}, {"d", ConsoleCommand::DeviceUnknown},
        {"az", ConsoleCommand::AssemblyUnknown}, {"as", ConsoleCommand::AssemblySet},
        {"asx", ConsoleCommand::AssemblySet},  {"ass", ConsoleCommand::AssemblySymbolSet},
        {"asl", ConsoleCommand::AssemblySymbolList}, {"memory", ConsoleCommand::Memory},
        {"m", ConsoleCommand::Memory},         {"mr", ConsoleCommand::MemoryRead},
        {"run", ConsoleCommand::Run},          {"r", ConsoleCommand::Run},
        {"rex", ConsoleCommand::Reset},        {"step", ConsoleCommand::Step},
        {"show", ConsoleCommand::Step},        {"speed", ConsoleCommand::Speed},
        {"speedy", ConsoleCommand::Step},      {"stop", ConsoleCommand::Application},
        {"save", ConsoleCommand::Application}, {"snapshot", ConsoleCommand::Application},
        {"set", ConsoleCommand::Set},          {"settings", ConsoleCommand::Step},
        {"help", ConsoleCommand::Help},        {"?", ConsoleCommand::Help},
        {"cw", ConsoleCommand::CollectWrite},  {"cat", ConsoleCommand::None},
        {"call", ConsoleCommand::Call},        {"keys", ConsoleCommand::Keys},
        {"k", ConsoleCommand::None},           {"echo", ConsoleCommand::Echo},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseConsoleCommand(c.word), c.command) << c.word;
}

// The literal before the final "c" is split because C++ would otherwise read that letter as
// another hexadecimal digit of the \x1b escape.
TEST(ConsoleLine, EscapesForPipesAndTerminals)
{
    const std::string line = Attr(ConsoleAttribute::Error) + "bad" + Attr(ConsoleAttribute::Normal) + " ok";
    EXPECT_EQ(StripConsoleEscapes(line), "bad ok");
    // Each ANSI sequence starts with 0, which resets earlier attributes, so colours replace one
    // another instead of adding up.
    EXPECT_EQ(ConsoleEscapesToAnsi(line), "\x1b[0;91mbad\x1b[0m ok");
    // A byte outside the colours shows as itself; a lone ESC is dropped.
    EXPECT_EQ(StripConsoleEscapes(std::string("a\x1b[") + "Zb\x1b" "c"), "aZbc");
    // A heading closes with the reset itself, so its colour cannot run on into the next line.
    EXPECT_EQ(ConsoleEscapesToAnsi(HeadingLine("H")), "\x1b[0;97mH\x1b[0m");
    // No fixed buffer: a long listing line comes out whole.
    EXPECT_EQ(ConsoleFormat("%s", std::string(3000, 'x').c_str()).size(), 3000u);
}

}  // namespace
