// Parsing the command line into the argument map.
#include <gtest/gtest.h>

#include "app/ArgumentMap.h"
#include "app/ConsoleText.h"

namespace {

using ZARNMenu::GUIElementValue;

// Checks ParseCommandLine through one helper, and at the end the colour sequences of the console
// text. parse() puts the program name in front, captures what the parser prints and returns it in
// a Parsed, next to the result code and the filled map. The tests then look keys up with
// FindArgument and compare values, messages and results. For a word the parser can't use, the
// result is that word's index, counted with the program name as 0.
struct Parsed {
    int32_t result;
    ArgumentMap map;
    std::string output;
};

Parsed parse(std::vector<const char*> words)
{
    // With the name at index 0, as in a real argv, the first word given has index 1; the index
    // results below count on it.
    words.insert(words.begin(), "zarn");
    Parsed parsed;
    // gtest allows one stdout capture at a time, so a test must not call parse() while it holds a
    // capture of its own.
    testing::internal::CaptureStdout();
    parsed.result = ParseCommandLine(parsed.map, static_cast<int32_t>(words.size()), words.data());
    parsed.output = testing::internal::GetCapturedStdout();
    return parsed;
}

TEST(ArgumentMap, EveryOptionStoresItsKeyAndValue)
{
    // Options with a value and switches without one are mixed, so a parser that took one word too
    // many or too few would misread the next option.
    const auto p = parse({"-d", "discs", "-rk", "k.bin", "-rb", "b.bin", "-rc", "c.bin", "-r1541C", "c000.bin",
                          "-r1541e", "e000.bin", "-reu", "512", "-ap", "-ntsc", "-con", "off", "-fs", "-8", "no",
                          "-9", "yes", "-warp", "-silent", "-limitcycles", "1000", "-test", "-telnet",
                          "-exitscreenshot", "s.png", "-l8", "a.d64", "-l9", "b.g64", "-l", "p.prg", "-ar", "-crt",
                          "c.crt", "-vr"});
    ASSERT_EQ(p.result, ArgumentsAccepted);
    EXPECT_EQ(p.output, "");
    struct Expect {
        const char* key;
        int32_t type;
        std::string text;
        int32_t number;
        bool flag;
    };
    const Expect expected[] = {
        {ArgumentKey::DiskImagePath, GUIElementValue::String, "discs", 0, false},
        {ArgumentKey::RomKernalPath, GUIElementValue::String, "k.bin", 0, false},
        {ArgumentKey::RomBasicPath, GUIElementValue::String, "b.bin", 0, false},
        {ArgumentKey::RomCharPath, GUIElementValue::String, "c.bin", 0, false},
        {ArgumentKey::Rom1541C000Path, GUIElementValue::String, "c000.bin", 0, false},
        {ArgumentKey::Rom1541E000Path, GUIElementValue::String, "e000.bin", 0, false},
        {ArgumentKey::Reu, GUIElementValue::Int, "", 512, false},
        {ArgumentKey::AutoPause, GUIElementValue::Bool, "", 0, true},
        {ArgumentKey::Ntsc, GUIElementValue::Bool, "", 0, true},
        {ArgumentKey::Console, GUIElementValue::Bool, "", 0, false},
        {ArgumentKey::FullScreen, GUIElementValue::Bool, "", 0, true},
        {ArgumentKey::Drive8, GUIElementValue::Bool, "", 0, false},
        {ArgumentKey::Drive9, GUIElementValue::Bool, "", 0, true},
        {ArgumentKey::Warp, GUIElementValue::Bool, "", 0, true},
        {ArgumentKey::Silent, GUIElementValue::Bool, "", 0, true},
        {ArgumentKey::StopCycles, GUIElementValue::Int, "", 1000, false},
        {ArgumentKey::TestMode, GUIElementValue::Bool, "", 0, true},
        {ArgumentKey::Telnet, GUIElementValue::Bool, "", 0, true},
        {ArgumentKey::ExitScreenshot, GUIElementValue::String, "s.png", 0, false},
        {ArgumentKey::DiskImageDrive8, GUIElementValue::String, "a.d64", 0, false},
        {ArgumentKey::DiskImageDrive9, GUIElementValue::String, "b.g64", 0, false},
        {ArgumentKey::Program, GUIElementValue::String, "p.prg", 0, false},
        {ArgumentKey::AutoRun, GUIElementValue::Bool, "", 0, true},
        {"CARTRDIGE", GUIElementValue::String, "c.crt", 0, false},
        {ArgumentKey::VR, GUIElementValue::Bool, "", 0, true},
    };
    // The equal count rules out extra keys, which the loop over the expected ones would not
    // notice.
    EXPECT_EQ(p.map.size(), std::size(expected));
    for (const Expect& e : expected) {
        auto v = FindArgument(p.map, e.key);
        // Checked first, so that a stored false, as from "-con off", is told apart from a key that
        // is absent.
        ASSERT_TRUE(v) << e.key;
        // All four fields are compared: those the type does not use must keep "", 0 or false.
        EXPECT_EQ(v->type, e.type) << e.key;
        EXPECT_EQ(v->stringValue, e.text) << e.key;
        EXPECT_EQ(v->intValue, e.number) << e.key;
        EXPECT_EQ(v->boolValue, e.flag) << e.key;
    }
}

TEST(ArgumentMap, OptionsMatchWithoutRegardToCase)
{
    const auto p = parse({"-RK", "k.bin", "-R1541c", "c.bin", "-LimitCycles", "5", "-NTSC", "-Exitscreenshot", "x"});
    ASSERT_EQ(p.result, ArgumentsAccepted);
    EXPECT_EQ(ValueString(FindArgument(p.map, ArgumentKey::RomKernalPath)), "k.bin");
    EXPECT_EQ(ValueString(FindArgument(p.map, ArgumentKey::Rom1541C000Path)), "c.bin");
    EXPECT_EQ(ValueInt(FindArgument(p.map, ArgumentKey::StopCycles)), 5);
    EXPECT_TRUE(ValueBool(FindArgument(p.map, ArgumentKey::Ntsc)));
}

TEST(ArgumentMap, TheFirstOccurrenceWins)
{
    EXPECT_TRUE(ValueBool(FindArgument(parse({"-ntsc", "-pal"}).map, ArgumentKey::Ntsc)));
    // -pal stores false under the same key as -ntsc, so the later -ntsc finds the key taken.
    EXPECT_FALSE(ValueBool(FindArgument(parse({"-pal", "-ntsc"}).map, ArgumentKey::Ntsc)));
    EXPECT_FALSE(ValueBool(FindArgument(parse({"-8", "off", "-8", "on"}).map, ArgumentKey::Drive8)));
    EXPECT_EQ(ValueString(FindArgument(parse({"-l", "a.prg", "-l", "b.prg"}).map, ArgumentKey::Program)), "a.prg");
}

TEST(ArgumentMap, SwitchWordsReadAsBooleans)
{
    struct Case {
        const char* word;
        bool value;
    };
    // Only the first character of 0/1 counts; a word the parser does not know stays true.
    const Case cases[] = {{"0", false}, {"1", true}, {"1x", true}, {"off", false}, {"ON", true},
                          {"no", false}, {"Yes", true}, {"FALSE", false}, {"true", true}, {"maybe", true}};
    for (const Case& c : cases) {
        const auto p = parse({"-con", c.word});
        ASSERT_EQ(p.result, ArgumentsAccepted) << c.word;
        auto v = FindArgument(p.map, ArgumentKey::Console);
        ASSERT_TRUE(v) << c.word;
        EXPECT_EQ(v->GetBool(), c.value) << c.word;
    }
}

TEST(ArgumentMap, RejectedValuesPrintTheirMessageStoreNothingAndParsingGoesOn)
{
    // The refused "-5" is still consumed as the value of -reu, so parsing goes on at -ntsc and
    // does not stop at "-5".
    auto reu = parse({"-reu", "-5", "-ntsc"});
    EXPECT_EQ(reu.result, ArgumentsAccepted);
    EXPECT_EQ(reu.output, "Invalid REU size\n");
    EXPECT_FALSE(FindArgument(reu.map, ArgumentKey::Reu));
    EXPECT_TRUE(ValueBool(FindArgument(reu.map, ArgumentKey::Ntsc)));

    // An empty word counts as the value given and is refused; the two options word their message
    // differently.
    auto con = parse({"-con", "", "-9", "", "-warp"});
    EXPECT_EQ(con.result, ArgumentsAccepted);
    EXPECT_EQ(con.output,
              "Invalid value for -con, should be off, on, yes, no, true, false, 0 or 1\n"
              "Invalid value for argument[-9], should be off, on, yes, no, true, false, 0 or 1\n");
    EXPECT_FALSE(FindArgument(con.map, ArgumentKey::Console));
    EXPECT_FALSE(FindArgument(con.map, ArgumentKey::Drive9));
    EXPECT_TRUE(FindArgument(con.map, ArgumentKey::Warp));

    // Too few cycles only warn: the value is stored all the same.
    auto cycles = parse({"-limitcycles", "abc"});
    EXPECT_EQ(cycles.output, "Invalid number of CPU cycles\n");
    EXPECT_EQ(ValueInt(FindArgument(cycles.map, ArgumentKey::StopCycles)), 0);
}

TEST(ArgumentMap, NumbersReadLikeTheCLibrary)
{
    // Leading blanks and a sign are accepted, and reading stops at the first character that is no
    // digit.
    EXPECT_EQ(ValueInt(FindArgument(parse({"-limitcycles", "  +42xyz"}).map, ArgumentKey::StopCycles)), 42);
    // Too large a number is held at 2147483647 and does not wrap round.
    EXPECT_EQ(ValueInt(FindArgument(parse({"-reu", "99999999999"}).map, ArgumentKey::Reu)), INT32_MAX);
}

TEST(ArgumentMap, BadWordsReturnTheirIndex)
{
    // zarn is 0, -warp 1, -nope 2. What came before the bad word stays in the map, what follows it
    // is not stored.
    auto bad = parse({"-warp", "-nope", "-ntsc"});
    EXPECT_EQ(bad.result, 2);
    EXPECT_EQ(bad.output, std::string("Invalid argument[-nope] or format\n") + UsageText());
    EXPECT_TRUE(FindArgument(bad.map, ArgumentKey::Warp));
    EXPECT_FALSE(FindArgument(bad.map, ArgumentKey::Ntsc));

    // A missing value is reported at the option itself: zarn 0, -l 1, p.prg 2, -limitcycles 3.
    EXPECT_EQ(parse({"-l", "p.prg", "-limitcycles"}).result, 3);
    EXPECT_EQ(parse({"-l8"}).result, 1);
    // -dx is not taken as -d with something attached; the option has to match in full.
    EXPECT_EQ(parse({"-dx", "path"}).result, 1);
    EXPECT_EQ(parse({}).result, ArgumentsAccepted);
    // -? ends the parsing; otherwise -bad would give index 3.
    EXPECT_EQ(parse({"-ar", "-?", "-bad"}).result, ArgumentsUsagePrinted);
}

TEST(ConsoleText, ColourIndicesSelectTheTerminalColours)
{
    EXPECT_EQ(ConsoleColourSequence(ConsoleError), "\x1b[0;91m");    // bright red
    EXPECT_EQ(ConsoleColourSequence(ConsoleWarning), "\x1b[0;93m");  // yellow
    EXPECT_EQ(ConsoleColourSequence(ConsoleBanner), "\x1b[0;94m");   // bright blue
    EXPECT_EQ(ConsoleColourSequence(ConsoleStep), "\x1b[0;97m");     // bright white
    EXPECT_EQ(ConsoleColourSequence(ConsoleNormal), "\x1b[0m");
    // An index without a colour of its own falls back to the plain reset, like ConsoleNormal.
    EXPECT_EQ(ConsoleColourSequence(99), "\x1b[0m");
}

}  // namespace
