/*
 * Checks a tree of named text values and child maps from its accessors up to its files, and then a
 * pair of small classes that save themselves into such a tree. The helpers at the top carry the
 * tests: one turns a tree into its written text, one walks two trees side by side, and one builds
 * a ten-level tree that the stream, file and corruption tests reuse. Data usually goes from
 * setters to text, through the reader into a second tree, and back to text, so a fault at either
 * end shows as a difference. Tests share no objects; those that touch the disk work in a scratch
 * folder.
 */
#include "core/Configuration.h"
#include "core/IPersistentState.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

#include "TestSupport.h"

namespace {

// The text starts at level 0, the form Save puts in a file, so the result can be compared both
// with literals and with file contents.
std::string textOf(const ConfigurationMap& map)
{
    std::string text;
    map.Write(text, 0);
    return text;
}

std::string readFile(const std::filesystem::path& path)
{
    // Binary mode keeps the CR of each CR LF as stored. A file that cannot be opened gives an
    // empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary);
    // The length is passed explicitly, so NUL bytes in the text reach the file as well.
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string attributeText(const ConfigurationMap& map, std::string_view name)
{
    // A failing GetString leaves its argument alone, so the marker comes back both for an absent
    // name and for a name that holds a map.
    std::string value = "<missing>";
    map.GetString(name, value);
    return value;
}

// Same names, kinds and values, checked by walking both trees.
void expectSameTree(const ConfigurationMap& a, const ConfigurationMap& b, const std::string& path = "/")
{
    // Equal sizes are asserted before the walk because the loop only tests the end of `a`; the
    // iterator into `b` stays in step with it and could otherwise run past its end.
    ASSERT_EQ(a.GetChildren().size(), b.GetChildren().size()) << path;
    auto ib = b.GetChildren().begin();
    for (const auto& [name, node] : a.GetChildren()) {
        ASSERT_EQ(name, ib->first) << path;
        if (const auto* attribute = ConfigurationMap::AsAttribute(node.get())) {
            const auto* other = ConfigurationMap::AsAttribute(ib->second.get());
            ASSERT_NE(other, nullptr) << path << name;
            EXPECT_EQ(attribute->Value(), other->Value()) << path << name;
        } else {
            const auto* map = ConfigurationMap::AsMap(node.get());
            const auto* other = ConfigurationMap::AsMap(ib->second.get());
            ASSERT_NE(map, nullptr) << path << name;
            ASSERT_NE(other, nullptr) << path << name;
            // Only the second tree's back links are checked. It is usually the one just read, so
            // this proves that the reader links each child map to the map that holds it.
            EXPECT_EQ(other->Parent(), &b) << path << name;
            EXPECT_EQ(other->Name(), name);
            expectSameTree(*map, *other, path + name + "/");
        }
        ++ib;
    }
}

// A tree that uses every accessor, ten levels deep, with names that sort by byte.
void buildDeepTree(ConfigurationMap& root)
{
    root.SetInt("Speed", -3);
    root.SetString("speed", "lower case sorts after upper case");
    // The further '=' signs and the trailing blanks must survive a round trip: the reader splits
    // at the first '=' and does not trim the value.
    root.SetString("SpeedX", "A=B=C, spaces kept  ");
    root.SetBool("IsNTSC", true);
    root.SetUInt64("Cycles", std::numeric_limits<uint64_t>::max());
    root.SetDouble("Ratio", 0.1234567);
    root.SetFloat("Volume", 1.5f);
    root.SetWString("Path", "/home/ünïcode/Snap shot.zarn");
    root.SetString("Empty", "");
    const uint8_t ram[] = {0x00, 0x0A, 0xFF, 0x7F, 0x80};
    ConfigurationMap* level = &root;
    for (int depth = 1; depth <= 10; ++depth) {
        // An empty map is added beside each level, so the written text also has maps whose opening
        // line is followed directly by the closing one.
        level->AddMap("EmptyChild");
        level = level->AddMap("Level" + std::to_string(depth));
        level->SetUInt("Depth", static_cast<uint32_t>(depth));
        // The largest value is 10 * 25 = 250, which still fits a byte.
        level->SetByte("Byte", static_cast<uint8_t>(depth * 25));
        level->SetData("RAM", ram, sizeof ram);
        // Even at depth 1 this is 2^40, so a size cut to 32 bits on the way would come back as 0.
        level->SetSize("Size", static_cast<size_t>(depth) << 40);
    }
}

// --- tree -------------------------------------------------------------------

TEST(ConfigurationMap, ChildrenAreOrderedByUnsignedBytesWithPrefixesFirst)
{
    ConfigurationMap map;
    for (const char* name : {"a", "SpeedX", "\xC3\xA4", "B", "Speed", "_"})
        map.SetString(name, "1");
    std::string order;
    for (const auto& [name, node] : map.GetChildren())
        order += name + " ";
    // The first bytes are 42, 53, 5F, 61 and C3 in hex. Compared as signed characters, C3 would be
    // negative and the last name would come first.
    EXPECT_EQ(order, "B Speed SpeedX _ a \xC3\xA4 ");
}

TEST(ConfigurationMap, StoringUnderAPresentNameReplacesAnyKind)
{
    ConfigurationMap root;
    ConfigurationMap* child = root.AddMap("X");
    child->SetInt("A", 1);
    EXPECT_EQ(child->Parent(), &root);
    EXPECT_EQ(child->Name(), "X");

    // From here on `child` must not be used, since its map is no longer in the tree.
    root.SetInt("X", 5);  // an attribute replaces the map and its subtree
    EXPECT_EQ(root.FindMap("X"), nullptr);
    ASSERT_NE(root.Find("X"), nullptr);
    int32_t value = 0;
    EXPECT_TRUE(root.GetInt("X", value));
    EXPECT_EQ(value, 5);

    ConfigurationMap* again = root.AddMap("X");  // and a map replaces the attribute
    EXPECT_EQ(root.FindMap("X"), again);
    EXPECT_FALSE(root.GetInt("X", value));
    again->SetInt("B", 2);
    // AddMap is not a lookup: calling it for a present name gives a new empty map, so "B" is gone
    // and `again` is stale. FindMap is the call that keeps the contents.
    EXPECT_EQ(root.AddMap("X")->GetChildren().size(), 0u);  // AddMap drops the old subtree
    EXPECT_EQ(root.GetChildren().size(), 1u);

    EXPECT_TRUE(root.Remove("X"));
    EXPECT_FALSE(root.Remove("X"));
    EXPECT_EQ(root.Find("X"), nullptr);
}

TEST(ConfigurationMap, GettersFailOnlyForMissingNamesAndMaps)
{
    ConfigurationMap map;
    map.AddMap("Child");
    // Every variable starts with a recognisable value, and the checks after the loop prove that a
    // failed getter did not write to it. Callers rely on this to keep their defaults.
    int32_t i = 7;
    uint32_t u = 7;
    uint8_t b = 7;
    bool f = true;
    uint64_t u64 = 7;
    size_t size = 7;
    double d = 7;
    float fl = 7;
    std::string s = "keep";
    uint8_t data[2] = {7, 7};
    for (const char* name : {"Missing", "Child"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(map.GetInt(name, i));
        EXPECT_FALSE(map.GetUInt(name, u));
        EXPECT_FALSE(map.GetByte(name, b));
        EXPECT_FALSE(map.GetBool(name, f));
        EXPECT_FALSE(map.GetUInt64(name, u64));
        EXPECT_FALSE(map.GetSize(name, size));
        EXPECT_FALSE(map.GetDouble(name, d));
        EXPECT_FALSE(map.GetFloat(name, fl));
        EXPECT_FALSE(map.GetString(name, s));
        EXPECT_FALSE(map.GetWString(name, s));
        EXPECT_FALSE(map.GetData(name, data, sizeof data));
    }
    EXPECT_EQ(i, 7);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(b, 7);
    EXPECT_TRUE(f);
    EXPECT_EQ(u64, 7u);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(d, 7);
    EXPECT_EQ(fl, 7);
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(data[0], 7);

    // A node of a class derived from ConfigurationMap is neither a map nor a value.
    EXPECT_EQ(ConfigurationMap::AsMap(static_cast<Configuration*>(nullptr)), nullptr);
    ConfigurationFile file("unused.ini");
    EXPECT_EQ(ConfigurationMap::AsMap(static_cast<Configuration*>(&file)), nullptr);
}

// --- typed accessors --------------------------------------------------------

TEST(ConfigurationMap, SettersWriteTheseTexts)
{
    ConfigurationMap map;
    // Written as a subtraction because 2147483648 does not fit in an int, so negating that literal
    // would not be an int expression.
    map.SetInt("Int", -2147483647 - 1);
    map.SetUInt("UInt", 4294967295u);
    map.SetByte("Byte", 255);
    map.SetBool("True", true);
    map.SetBool("False", false);
    map.SetUInt64("UInt64", 18446744073709551615ull);
    map.SetSize("Size", 12345);
    map.SetDouble("Two", 2.0);
    // Doubles are written with six decimals, so storing one can lose digits: 0.1234567 becomes
    // 0.123457, and 0.0000001 becomes 0.000000, which reads back as zero.
    map.SetDouble("Round", 0.1234567);
    map.SetDouble("Tiny", 0.0000001);
    map.SetDouble("Negative", -1.5);
    // The double nearest to 1e60 lies just below it and has 60 digits before the point; with the
    // point and six decimals the text is 67 characters long.
    map.SetDouble("Huge", 1e60);  // wider than a 64-byte buffer: written in full
    map.SetFloat("Float", 1.5f);
    const uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0xC3};
    map.SetData("Data", bytes, sizeof bytes);
    map.SetWString("Wide", "Grüße");

    const std::pair<const char*, const char*> expected[] = {
        {"Int", "-2147483648"},
        {"UInt", "4294967295"},
        {"Byte", "255"},
        {"True", "1"},
        {"False", "0"},
        {"UInt64", "18446744073709551615"},
        {"Size", "12345"},
        {"Two", "2.000000"},
        {"Round", "0.123457"},
        {"Tiny", "0.000000"},
        {"Negative", "-1.500000"},
        {"Huge", "999999999999999949387135297074018866963645011013410073083904.000000"},
        {"Float", "1.500000"},
        {"Data", "0AFF00C3"},
        {"Wide", "Grüße"},
    };
    for (const auto& [name, text] : expected)
        EXPECT_EQ(attributeText(map, name), text) << name;

    // The text holds every digit of the stored double, so this large value reads back exactly
    // despite the six-decimal limit.
    double huge = 0;
    ASSERT_TRUE(map.GetDouble("Huge", huge));
    EXPECT_EQ(huge, 1e60);
}

// A null pointer or a zero length makes SetData return without effect: a present value is not
// replaced and a new name is not created.
TEST(ConfigurationMap, SetDataWithoutBytesStoresNothing)
{
    ConfigurationMap map;
    map.SetString("Data", "kept");
    const uint8_t byte = 1;
    map.SetData("Data", nullptr, 4);
    map.SetData("Data", &byte, 0);
    map.SetData("New", nullptr, 0);
    EXPECT_EQ(attributeText(map, "Data"), "kept");
    EXPECT_EQ(map.Find("New"), nullptr);
}

// Every numeric getter on the same texts: a text that does not convert still gives
// true, with 0 (or the part that does convert).
TEST(ConfigurationMap, NumericGettersConvertLikeTheCLibrary)
{
    constexpr uint64_t U64 = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* text;
        int32_t i;
        uint32_t u;
        uint8_t byte;
        bool flag;
        uint64_t u64;
        double d;
    };
    // Out-of-range integers stop at the 32-bit limits, while a negative text wraps in the unsigned
    // getters: -7 gives 2^32 - 7 = 4294967289. The byte column is the low eight bits of the 32-bit
    // unsigned one, so 300 gives 300 - 256 = 44 and -7 gives 249. The flag is true when the number
    // is not zero, so the words "true" and "yes" read as false. Only the floating-point getters
    // use a fraction or exponent: "2.5e2x" is 2 as an integer and 250 as a double.
    const Case cases[] = {
        {"12abc", 12, 12, 12, true, 12, 12},
        {"abc", 0, 0, 0, false, 0, 0},
        {"", 0, 0, 0, false, 0, 0},
        {"true", 0, 0, 0, false, 0, 0},
        {"yes", 0, 0, 0, false, 0, 0},
        {"300", 300, 300, 44, true, 300, 300},
        {" \t-7", -7, 4294967289u, 249, true, U64 - 6, -7},
        {"+5", 5, 5, 5, true, 5, 5},
        {"- 5", 0, 0, 0, false, 0, 0},
        {"1.5", 1, 1, 1, true, 1, 1.5},
        {"2.5e2x", 2, 2, 2, true, 2, 250},
        {"99999999999", 2147483647, 4294967295u, 255, true, 99999999999ull, 99999999999.0},
        {"-99999999999", -2147483647 - 1, 4294967295u, 255, true, U64 - 99999999999ull + 1, -99999999999.0},
        {"999999999999999999999", 2147483647, 4294967295u, 255, true, U64, 1e21},
        {"0", 0, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        ConfigurationMap map;
        map.SetString("V", c.text);
        int32_t i = 99;
        uint32_t u = 99;
        uint8_t byte = 99;
        // The flag starts as the opposite of the expected value, and the numbers start at 99,
        // which no row expects, so a getter that returns true without storing anything fails here.
        bool flag = !c.flag;
        uint64_t u64 = 99;
        size_t size = 99;
        double d = 99;
        float f = 99;
        ASSERT_TRUE(map.GetInt("V", i));
        ASSERT_TRUE(map.GetUInt("V", u));
        ASSERT_TRUE(map.GetByte("V", byte));
        ASSERT_TRUE(map.GetBool("V", flag));
        ASSERT_TRUE(map.GetUInt64("V", u64));
        ASSERT_TRUE(map.GetSize("V", size));
        ASSERT_TRUE(map.GetDouble("V", d));
        ASSERT_TRUE(map.GetFloat("V", f));
        EXPECT_EQ(i, c.i);
        EXPECT_EQ(u, c.u);
        EXPECT_EQ(byte, c.byte);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(u64, c.u64);
        EXPECT_EQ(size, static_cast<size_t>(c.u64));
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(f, static_cast<float>(c.d));
    }
}

TEST(ConfigurationMap, DoublesOutOfRangeReadLikeStrtod)
{
    ConfigurationMap map;
    map.SetString("Big", "1e999");
    map.SetString("Small", "-1e-999");
    double big = 0, small = 1;
    ASSERT_TRUE(map.GetDouble("Big", big));
    ASSERT_TRUE(map.GetDouble("Small", small));
    EXPECT_EQ(big, std::numeric_limits<double>::infinity());
    // The result may be negative zero, which compares equal to 0.0, so the sign is not checked.
    EXPECT_EQ(small, 0.0);
}

TEST(ConfigurationMap, EveryByteValueSurvivesDataAsUpperCaseHex)
{
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    ConfigurationMap map;
    map.SetData("D", bytes.data(), bytes.size());
    std::string text;
    ASSERT_TRUE(map.GetString("D", text));
    EXPECT_EQ(text.substr(0, 8), "00010203");
    // Each byte takes two digits, so byte 0x9E begins at character 316. The four bytes from there
    // cross from 9F to A0, where the high digit changes from a figure to a letter.
    EXPECT_EQ(text.substr(2 * 0x9E, 8), "9E9FA0A1");
    EXPECT_EQ(text.substr(text.size() - 4), "FEFF");
    std::vector<uint8_t> back(256, 0xEE);
    EXPECT_TRUE(map.GetData("D", back.data(), back.size()));
    EXPECT_EQ(back, bytes);
}

TEST(ConfigurationMap, GetDataReadsHexPairsIntoTheFrontOfTheBuffer)
{
    struct Case {
        const char* text;
        size_t length;
        std::vector<uint8_t> expected;  // the buffer starts as 0xEE bytes
    };
    // The text is taken two digits at a time from the front. "0AF" gives 0A and then the lone F as
    // 0F, and the rest of the buffer keeps its EE filler. In "0G12" the first pair counts as 0 and
    // reading goes on with 12, so a bad pair neither stops the read nor makes it fail.
    const Case cases[] = {
        {"0AF", 4, {0x0A, 0x0F, 0xEE, 0xEE}},  // a lone last digit is a byte of its value
        {"0aff", 2, {0x0A, 0xFF}},
        {"0AFF1234", 2, {0x0A, 0xFF}},        // stops when the buffer is full
        {"0G12", 3, {0x00, 0x12, 0xEE}},      // a pair that is not hex gives 0
        {"G", 2, {0x00, 0xEE}},
        {"G0f\xC3", 2, {0x00, 0x00}},        // either digit not hex, also a byte above 127
        {"0AF", 1, {0x0A}},                   // a lone digit past a full buffer is not read
        {"", 2, {0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ConfigurationMap map;
        map.SetString("D", c.text);
        std::vector<uint8_t> buffer(c.length, 0xEE);
        EXPECT_TRUE(map.GetData("D", buffer.data(), buffer.size()));
        EXPECT_EQ(buffer, c.expected);
    }
    ConfigurationMap map;
    map.SetString("D", "01");
    uint8_t byte = 0xEE;
    // Without a buffer the call fails although the name has a value. Together with the empty text
    // above, which gives true, this shows that the result does not tell how many bytes were read.
    EXPECT_FALSE(map.GetData("D", nullptr, 1));
    EXPECT_FALSE(map.GetData("D", &byte, 0));
    EXPECT_EQ(byte, 0xEE);
}

// SetData keeps its bytes and makes their text only when asked: every reader sees
// the same value as from that text, before and after the text is made.
TEST(ConfigurationMap, DataKeptAsBytesReadsAsItsText)
{
    const uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0xC3};
    ConfigurationMap asBytes;
    asBytes.SetData("D", bytes, sizeof bytes);
    ConfigurationMap asText;
    asText.SetString("D", "0AFF00C3");
    const ConfigurationAttribute* attribute = ConfigurationMap::AsAttribute(asBytes.Find("D"));
    ASSERT_NE(attribute, nullptr);
    // The order matters: the pass without text has to come first, because calling Value() makes
    // the text and the state before it cannot be had again on this attribute.
    for (const bool textMade : {false, true}) {
        SCOPED_TRACE(textMade ? "text made" : "bytes only");
        if (textMade) {
            EXPECT_EQ(attribute->Value(), "0AFF00C3");
        }
        EXPECT_EQ(attribute->TextSize(), 8u);
        std::string written, expected;
        asBytes.Write(written, 1);
        asText.Write(expected, 1);
        EXPECT_EQ(written, expected);
        // The lengths are shorter than, equal to and two longer than the stored four bytes. For
        // the longest, the last two bytes must stay EE whichever form the data is kept in.
        for (const size_t length : {size_t{1}, sizeof bytes, sizeof bytes + 2}) {
            std::vector<uint8_t> fromBytes(length, 0xEE), fromText(length, 0xEE);
            EXPECT_TRUE(asBytes.GetData("D", fromBytes.data(), length));
            EXPECT_TRUE(asText.GetData("D", fromText.data(), length));
            EXPECT_EQ(fromBytes, fromText) << length << " bytes asked";
        }
    }
    // A new text replaces the bytes.
    ConfigurationAttribute replaced(bytes, sizeof bytes);
    replaced.SetValue("12");
    EXPECT_EQ(replaced.Bytes(), nullptr);
    EXPECT_EQ(replaced.TextSize(), 2u);
    EXPECT_EQ(replaced.Value(), "12");
}

// --- writer -----------------------------------------------------------------

TEST(ConfigurationMap, WriterIndentsChildMapsAndUsesCrLf)
{
    ConfigurationMap root;
    root.SetInt("Speed", 1);
    root.AddMap("Clock")->SetInt("Cycles", 0);
    // "Clock" comes first although it was added last, because children are written in name order.
    // Its marker lines stand at column 3 and its contents at column 6, while the root's own values
    // are not indented.
    EXPECT_EQ(textOf(root), "   >Clock\r\n      Cycles=0\r\n   <Clock\r\nSpeed=1\r\n");
}

TEST(ConfigurationMap, IndentationStopsGrowingAtDepthSeven)
{
    ConfigurationMap root;
    ConfigurationMap* map = &root;
    for (int depth = 1; depth <= 9; ++depth) {
        // "A" sorts before "M", so each map writes its value before the map nested in it. The
        // expected lines depend on that order.
        map = map->AddMap("M" + std::to_string(depth));
        map->SetInt("A", depth);
    }
    const std::string text = textOf(root);
    std::istringstream lines(text);
    std::string line;
    std::vector<std::pair<size_t, std::string>> indents;
    while (std::getline(lines, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        // The line is known to end in CR, so a character that is not a blank is always found. The
        // CR is also why one more character is taken off when the rest of the line is cut out.
        const size_t blanks = line.find_first_not_of(' ');
        indents.emplace_back(blanks, line.substr(blanks, line.size() - blanks - 1));
    }
    // Opening lines, then the attributes from the deepest map outwards.
    const std::vector<std::pair<size_t, std::string>> expected = {
        {3, ">M1"},  {6, "A=1"},  {9, ">M2"},  {12, "A=2"}, {15, ">M3"}, {18, "A=3"},
        {21, ">M4"}, {24, "A=4"}, {27, ">M5"}, {30, "A=5"}, {33, ">M6"}, {36, "A=6"},
        {39, ">M7"}, {36, "A=7"}, {39, ">M8"}, {36, "A=8"}, {39, ">M9"}, {36, "A=9"},
        {39, "<M9"}, {39, "<M8"}, {39, "<M7"}, {33, "<M6"}, {27, "<M5"}, {21, "<M4"},
        {15, "<M3"}, {9, "<M2"},  {3, "<M1"},
    };
    // At depth d the markers stand at 6d - 3 and the contents at 6d, up to depth 6 with 33 and 36.
    // From depth 7 on they stay at 39 and 36, so a value is then further left than the marker of
    // its own map.
    EXPECT_EQ(indents, expected);

    ConfigurationMap back;
    // The reader must take the nesting from the > and < lines alone, since the capped indentation
    // no longer tells the depth.
    ASSERT_TRUE(back.Read(text));
    expectSameTree(root, back);
}

// --- reader -----------------------------------------------------------------

TEST(ConfigurationMap, ReaderCases)
{
    struct Case {
        const char* name;
        std::string text;
        std::string tree;  // the tree read, in the writer's form
    };
    // Both a < line and an empty line close the current map, and at the root either one ends the
    // reading, so later lines are lost. A line with nothing before its '=' is dropped, but a map
    // with an empty name is kept. Only one CR before the LF belongs to the line end:
    // "A=x\ry\r\r\n" keeps the value "x\ry\r". Blanks are removed in front of a name but not
    // around the '=', so the name in the first case is "Key" with a blank after it.
    const Case cases[] = {
        {"blanks around = are kept", "   Key = value \r\n", "Key = value \r\n"},
        {"first = splits", "=5\r\nA=B=C\r\n", "A=B=C\r\n"},
        {"empty name and value", "A=\r\n", "A=\r\n"},
        {"the name after < is not compared", ">X\r\nA=1\r\n<Y\r\nB=2\r\n",
         "B=2\r\n   >X\r\n      A=1\r\n   <X\r\n"},
        {"an empty line closes the child map", ">X\r\n>Y\r\nA=1\r\n\r\nB=2\r\n<X\r\nC=3\r\n",
         "C=3\r\n   >X\r\n      B=2\r\n         >Y\r\n            A=1\r\n         <Y\r\n   <X\r\n"},
        {"an empty line ends the root", "A=1\r\n\r\nB=2\r\n", "A=1\r\n"},
        {"a < line ends the root", "A=1\r\n<\r\nB=2\r\n", "A=1\r\n"},
        {"later nodes replace earlier ones", "X=1\r\n>X\r\n<X\r\n", "   >X\r\n   <X\r\n"},
        {"tabs and LF line ends", "\t>X\n\t \tA=1\n<X\nB=2", "B=2\r\n   >X\r\n      A=1\r\n   <X\r\n"},
        {"blank-only and unknown lines are skipped", " \t \r\njunk\r\nA=1\r\n", "A=1\r\n"},
        {"a lone CR stays in the value", "A=x\ry\r\r\n", "A=x\ry\r\r\n"},
        {"a file ending inside a map ends it", ">X\r\n>Y\r\nA=1", "   >X\r\n         >Y\r\n            A=1\r\n         <Y\r\n   <X\r\n"},
        {"an empty name after >", ">\r\nA=1\r\n<\r\n", "   >\r\n      A=1\r\n   <\r\n"},
        {"empty text", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigurationMap map;
        // This value must vanish in every case, even for empty text: a successful Read replaces
        // the tree and does not merge into it.
        map.SetString("Old", "dropped");
        EXPECT_TRUE(map.Read(c.text));
        EXPECT_EQ(textOf(map), c.tree);
    }
}

TEST(ConfigurationMap, StreamsCarryTheSameText)
{
    ConfigurationMap root;
    buildDeepTree(root);
    std::ostringstream out;
    root.Write(out, 0);
    EXPECT_EQ(out.str(), textOf(root));
    std::istringstream in(out.str());
    ConfigurationMap back;
    ASSERT_TRUE(back.Read(in));
    expectSameTree(root, back);
}

TEST(ConfigurationMap, NestingIsLimitedWithoutUsingTheStack)
{
    // The maps are not closed, which is enough because the end of the text closes them. The single
    // value therefore lands in the deepest map.
    auto nested = [](uint32_t depth) {
        std::string text;
        for (uint32_t i = 0; i < depth; ++i)
            text += ">M\r\n";
        return text + "A=1\r\n";
    };
    ConfigurationMap map;
    // Exactly MaxDepth nested maps are still accepted; the limit itself is part of the allowed
    // range.
    ASSERT_TRUE(map.Read(nested(ConfigurationMap::MaxDepth)));
    const ConfigurationMap* deepest = &map;
    for (uint32_t i = 0; i < ConfigurationMap::MaxDepth; ++i)
        deepest = deepest->FindMap("M");
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(attributeText(*deepest, "A"), "1");

    map.Clear();
    map.SetInt("Old", 1);
    std::string error;
    // The refusal must name the depth as its cause and leave "Old" in place, so a caller can go on
    // with the tree it had.
    EXPECT_FALSE(map.Read(nested(1'000'000), &error));
    EXPECT_NE(error.find("deeper"), std::string::npos) << error;
    EXPECT_EQ(textOf(map), "Old=1\r\n");
}

// --- files ------------------------------------------------------------------

TEST(ConfigurationFile, DeepTreeRoundTripsByteForByte)
{
    const auto dir = zarn::test::scratchDir();
    ConfigurationFile original(dir / "snapshot.zarn");
    buildDeepTree(original);
    ASSERT_TRUE(original.Save());
    const std::string bytes = readFile(original.Path());
    EXPECT_EQ(bytes, textOf(original));
    // Level2 is indented by 9 blanks, as a map at depth 2. The search needs only six of them, so
    // it matches the end of that indentation.
    EXPECT_NE(bytes.find("      >Level2\r\n"), std::string::npos);  // spot-check the layout

    ConfigurationFile loaded(dir / "snapshot.zarn");
    ASSERT_TRUE(loaded.Load());
    expectSameTree(original, loaded);

    // SetPath only redirects the next Save. Writing the loaded tree to a second file and comparing
    // the bytes proves that loading lost nothing the writer would show.
    loaded.SetPath(dir / "again.zarn");
    ASSERT_TRUE(loaded.Save());
    EXPECT_EQ(readFile(dir / "again.zarn"), bytes);

    // Typed values come back as they were set.
    const ConfigurationMap* level = &loaded;
    for (int depth = 1; depth <= 10; ++depth)
        level = level->FindMap("Level" + std::to_string(depth));
    ASSERT_NE(level, nullptr);
    // The buffer is one byte longer than the five stored. The last byte must keep its 0x55, since
    // GetData writes only as many bytes as the text holds.
    uint8_t ram[6] = {0, 0, 0, 0, 0, 0x55};
    ASSERT_TRUE(level->GetData("RAM", ram, sizeof ram));
    EXPECT_EQ(std::vector<uint8_t>(ram, ram + 6), (std::vector<uint8_t>{0x00, 0x0A, 0xFF, 0x7F, 0x80, 0x55}));
    size_t size = 0;
    ASSERT_TRUE(level->GetSize("Size", size));
    EXPECT_EQ(size, size_t{10} << 40);
    uint64_t cycles = 0;
    ASSERT_TRUE(loaded.GetUInt64("Cycles", cycles));
    EXPECT_EQ(cycles, std::numeric_limits<uint64_t>::max());
}

// A file of no bytes is a valid empty tree, so Load succeeds and drops the old value. A missing
// file, by contrast, fails and keeps the tree.
TEST(ConfigurationFile, EmptyFileLoadsAsEmptyTree)
{
    const auto dir = zarn::test::scratchDir();
    writeFile(dir / "ZARN.ini", "");
    ConfigurationFile file(dir / "ZARN.ini");
    file.SetInt("Old", 1);
    EXPECT_TRUE(file.Load());
    EXPECT_TRUE(file.GetChildren().empty());
}

TEST(ConfigurationFile, FailedLoadKeepsTheTree)
{
    const auto dir = zarn::test::scratchDir();
    // The length of 10 is needed because the text contains a NUL; without it the string would end
    // after "B=" and the file would be valid.
    writeFile(dir / "binary.zarn", std::string("A=1\r\nB=\0\r\n", 10));
    std::filesystem::create_directory(dir / "folder.zarn");
    writeFile(dir / "huge.zarn", "");
    // The file is one byte over the limit. Resizing sets that size without writing the contents.
    std::filesystem::resize_file(dir / "huge.zarn", ConfigurationMap::MaxTextBytes + 1);  // sparse

    for (const char* name : {"missing.zarn", "binary.zarn", "folder.zarn", "huge.zarn"}) {
        SCOPED_TRACE(name);
        ConfigurationFile file(dir / name);
        buildDeepTree(file);
        const std::string before = textOf(file);
        std::string error;
        EXPECT_FALSE(file.Load(&error));
        // The message has to contain the file name, so that a user can tell which file was
        // refused.
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_EQ(textOf(file), before);
    }
}

TEST(ConfigurationFile, FailedSaveReportsFailureAndKeepsTheOldFile)
{
    const auto dir = zarn::test::scratchDir();
    ConfigurationFile file(dir / "no such folder" / "ZARN.ini");
    file.SetInt("A", 1);
    std::string error;
    EXPECT_FALSE(file.Save(&error));
    EXPECT_FALSE(error.empty());

    // A folder in the way of the target: the rename fails and the folder stays.
    std::filesystem::create_directory(dir / "ZARN.ini");
    // The file inside keeps the folder from being empty, so it cannot simply be replaced, and it
    // shows afterwards that the folder was left alone.
    writeFile(dir / "ZARN.ini" / "inside", "old");
    file.SetPath(dir / "ZARN.ini");
    EXPECT_FALSE(file.Save(&error));
    EXPECT_EQ(readFile(dir / "ZARN.ini" / "inside"), "old");
    // Only direct entries are counted, so the file inside the folder does not add to them. The one
    // entry is the folder "ZARN.ini" itself; the first failed save must not have created its
    // missing parent either.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 1u) << "the temporary file was left behind";

    // A successful save replaces an old file completely.
    writeFile(dir / "settings.ini", "Old=1\r\nLonger=text that is longer than the new file\r\n");
    file.SetPath(dir / "settings.ini");
    ASSERT_TRUE(file.Save());
    // The new text is much shorter than the old one, so any leftover tail would show.
    EXPECT_EQ(readFile(dir / "settings.ini"), "A=1\r\n");
}

// Truncated and corrupted texts: the reader never crashes; a malformed text is
// refused with an error and leaves the tree as it was, anything else reads into a
// tree that writes and reads back to itself.
TEST(ConfigurationFile, TruncatedAndCorruptedFilesFailCleanlyOrReadConsistently)
{
    ConfigurationMap source;
    buildDeepTree(source);
    const std::string good = textOf(source);

    // Runs one text through the reader. If it is refused, there must be an error and an unchanged
    // tree. If it is accepted, the tree's own text must read back to the same text. That text is
    // compared with itself and not with the input, because the reader drops unknown lines and
    // ignores indentation. `mustFail` marks input that may not be accepted; false allows either
    // outcome.
    auto check = [](const std::string& text, bool mustFail) {
        ConfigurationMap map;
        map.SetString("Before", "kept");
        map.AddMap("Child")->SetInt("A", 1);
        const std::string before = textOf(map);
        std::string error;
        if (!map.Read(text, &error)) {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(textOf(map), before);
            return;
        }
        EXPECT_FALSE(mustFail) << "malformed text accepted";
        const std::string written = textOf(map);
        ConfigurationMap again;
        ASSERT_TRUE(again.Read(written));
        EXPECT_EQ(textOf(again), written);
    };

    // Every truncation. Cut at a line end, the result holds only nodes of the source.
    for (size_t length = 0; length <= good.size(); ++length) {
        SCOPED_TRACE(length);
        const std::string cut = good.substr(0, length);
        check(cut, false);
        // Inside a line a cut can change a value and still be valid: "Depth=10" shortened by one
        // character reads as 1. Only cuts at a line end are therefore compared with the source.
        if (length == 0 || good[length - 1] == '\n') {
            ConfigurationMap map;
            ASSERT_TRUE(map.Read(cut));
            // A named std::function is used because the lambda has to call itself for the child
            // maps.
            std::function<void(const ConfigurationMap&, const ConfigurationMap&)> subset =
                [&](const ConfigurationMap& part, const ConfigurationMap& whole) {
                    for (const auto& [name, node] : part.GetChildren()) {
                        const Configuration* other = whole.Find(name);
                        ASSERT_NE(other, nullptr) << name;
                        if (const auto* attribute = ConfigurationMap::AsAttribute(node.get()))
                            EXPECT_EQ(attribute->Value(), attributeText(whole, name)) << name;
                        else
                            subset(*ConfigurationMap::AsMap(node.get()), *ConfigurationMap::AsMap(other));
                    }
                };
            subset(map, source);
        }
    }

    // The fixed seed makes every run produce the same texts, so the round number in a failure
    // message is enough to repeat it.
    std::mt19937 random(1541);
    const char interesting[] = {'\0', '\r', '\n', '=', '>', '<', ' ', '\t', '\xFF'};
    for (int round = 0; round < 3000; ++round) {
        std::string text = good;
        const int changes = 1 + static_cast<int>(random() % 8);
        bool hasNul = false;
        for (int k = 0; k < changes; ++k) {
            // The text cannot become empty here: at most 8 erasures of up to 16 characters remove
            // 128, and the source text is far longer.
            const size_t at = random() % text.size();
            // About half of the characters come from the ones that mean something to the reader,
            // so line ends, markers and NULs are hit far more often than by random bytes alone.
            const char c = (random() & 1) ? interesting[random() % sizeof interesting] : static_cast<char>(random());
            switch (random() % 3) {
            case 0: text[at] = c; break;
            case 1: text.insert(at, 1, c); break;
            default: text.erase(at, 1 + random() % 16); break;
            }
        }
        // Searched only after all changes, because a later change can overwrite or erase a NUL
        // that an earlier one put in.
        hasNul = text.find('\0') != std::string::npos;
        SCOPED_TRACE(round);
        check(text, hasNul);
    }
}

// --- the persistence convention ---------------------------------------------

class Timer final : public IPersistentState {
public:
    bool loadConfiguration(ConfigurationMap& map) override
    {
        // The results of the getters are ignored on purpose: a value that is absent leaves the
        // field as it was, and loading still reports success.
        map.GetUInt("Latch", latch);
        map.GetBool("Running", running);
        return true;
    }
    void saveConfiguration(ConfigurationMap& map) override
    {
        map.SetUInt("Latch", latch);
        map.SetBool("Running", running);
    }
    uint32_t latch = 0xFFFF;
    bool running = false;
};

class Chip final : public IPersistentState {
public:
    bool loadConfiguration(ConfigurationMap& map) override
    {
        map.GetByte("ICR", icr);
        // The child map is optional. Without it the timer keeps its present state, as a field does
        // when its value is absent.
        if (ConfigurationMap* child = map.FindMap("TimerA"))
            timerA.loadConfiguration(*child);
        return true;
    }
    void saveConfiguration(ConfigurationMap& map) override
    {
        map.SetByte("ICR", icr);
        // AddMap gives an empty map even if "TimerA" is already there, so saving again into the
        // same map leaves no old values in the child.
        timerA.saveConfiguration(*map.AddMap("TimerA"));
    }
    uint8_t icr = 0;
    Timer timerA;
};

TEST(IPersistentState, ObjectsSaveIntoChildMapsAndMissingValuesKeepFields)
{
    const auto dir = zarn::test::scratchDir();
    Chip chip;
    chip.icr = 0x81;
    chip.timerA.latch = 1234;
    chip.timerA.running = true;
    ConfigurationFile file(dir / "chip.zarn");
    chip.saveConfiguration(*file.AddMap("CIA1"));
    ASSERT_TRUE(file.Save());
    // The byte 0x81 is written in decimal as 129. Each object writes only its own names; the
    // nesting and indentation come from the maps it was handed.
    EXPECT_EQ(readFile(file.Path()),
              "   >CIA1\r\n      ICR=129\r\n         >TimerA\r\n            Latch=1234\r\n"
              "            Running=1\r\n         <TimerA\r\n   <CIA1\r\n");

    ConfigurationFile loaded(file.Path());
    ASSERT_TRUE(loaded.Load());
    // This changes only the tree in memory and imitates a file that was saved without this value.
    loaded.FindMap("CIA1")->FindMap("TimerA")->Remove("Running");
    Chip restored;
    // Set to the opposite of the field's default, so the final check passes only if loading leaves
    // a field alone when its value is missing.
    restored.timerA.running = true;
    restored.loadConfiguration(*loaded.FindMap("CIA1"));
    EXPECT_EQ(restored.icr, 0x81);
    EXPECT_EQ(restored.timerA.latch, 1234u);
    EXPECT_TRUE(restored.timerA.running);
}

}  // namespace
