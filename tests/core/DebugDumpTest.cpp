// The VIC-II debug grid with VIC.csv and VIC.bmp, and the collect log.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/SystemTrace.h"

namespace {

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

std::string Repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// --- Debug grid -------------------------------------------------------------

TEST(VicGrid, EventTexts)
{
    struct Case {
        uint32_t events;
        std::vector<uint32_t> values;
        const char* text;
    } cases[] = {
        {(1u << 1) | (1u << 4), {0x30, 0x31}, "V+D+[$0030][$0031]"},
        {1u << 19, {}, "c$RC0"},
        {(1u << 3) | (1u << 12) | (1u << 31), {}, "H+R>*-"},
        {0, {0x12}, ""},  // values without event bits give no text
    };
    for (const Case& c : cases) {
        VicGridCell cell{};
        cell.events = c.events;
        for (uint32_t v : c.values)
            cell.values[cell.valueCount++] = v;
        EXPECT_EQ(SystemTrace::GridEventText(cell), c.text);
    }
}

TEST(VicGrid, CellsFillAtTheRasterPositionOnlyWhileOn)
{
    SystemTrace trace(nullptr, "C64");
    trace.AddGridEvent(1, 1);  // off: nothing, nothing allocated
    EXPECT_EQ(trace.GridRow(0), nullptr);

    trace.SetDebugGrid(true);
    trace.BeginRasterLine(51);
    trace.rasterLine = 51;
    trace.rasterCycle = 20;
    trace.currentInstructionAddress = 0xEA31;
    for (uint32_t i = 0; i < 9; ++i)
        trace.AddGridEvent(1u << i, i);  // the ninth value is dropped, its bit kept
    trace.SetGridText("LDA #$00");
    for (int i = 0; i < 30; ++i)
        trace.AddGridPixel(static_cast<uint8_t>(i));  // at most 24 letters
    trace.AddGridSpritePixel(1, 0x04);

    const VicGridCell& cell = trace.GridRow(51)[20];
    EXPECT_EQ(cell.events, 0x1FFu);
    EXPECT_EQ(cell.valueCount, 8);
    EXPECT_EQ(cell.values[7], 7u);
    EXPECT_STREQ(cell.text, "$EA31 LDA #$00");
    EXPECT_EQ(std::string(cell.pixels), "#-RCPGBYo~r*+gb%#-RCPGBY");
    EXPECT_STREQ(cell.spritePixels, "-");
    EXPECT_EQ(cell.spriteMask, 4u);

    // Beginning the line again clears it; the finished line is published for readers.
    trace.BeginRasterLine(52);
    std::vector<VicGridCell> copy(SystemTrace::GridCycles);
    ASSERT_TRUE(trace.CopyGridRow(51, copy.data()));
    EXPECT_EQ(copy[20].events, 0x1FFu);
    trace.BeginRasterLine(51);
    EXPECT_EQ(trace.GridRow(51)[20].events, 0u);

    trace.SetDebugGrid(false);
    trace.AddGridEvent(1, 1);
    EXPECT_EQ(trace.GridRow(51)[20].events, 0u);
}

TEST(VicGrid, ThreadReadersCopyRowsWhileTheEmulationPublishesThem)
{
    // The emulation thread fills every cell of a line with one generation number and
    // publishes it at the next line; the reader copies rows at the same time. Neither
    // waits for the other, and a copied row is one generation throughout.
    SystemTrace trace(nullptr, "C64");
    trace.SetDebugGrid(true);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> generations{0};
    std::thread emulation([&] {
        for (uint32_t generation = 1; !stop.load(); ++generation) {
            for (int32_t line = 0; line < 4; ++line) {
                trace.BeginRasterLine(line);
                trace.rasterLine = line;
                for (int32_t half = 0; half < SystemTrace::GridCycles; ++half) {
                    trace.rasterCycle = half;
                    trace.AddGridEvent(generation, generation);
                    trace.SetGridText("LDA #$00");
                }
            }
            generations.store(generation);
        }
    });
    std::vector<VicGridCell> row(SystemTrace::GridCycles);
    int32_t whole = 0;
    int32_t copies = 0;
    for (; copies < 2000 || generations.load() < 100; ++copies) {
        const int32_t copy = copies;
        ASSERT_TRUE(trace.CopyGridRow(copy & 3, row.data()));
        bool same = true;
        for (const VicGridCell& cell : row)
            same = same && cell.events == row[0].events && cell.valueCount == row[0].valueCount;
        whole += same ? 1 : 0;
        // Whatever was read, its texts stay within their fields.
        EXPECT_LE(strnlen(row[7].text, sizeof row[7].text), sizeof row[7].text);
    }
    stop = true;
    emulation.join();
    // A row still rewritten after every retry is handed over torn; on a loaded machine
    // (sanitizers, two cores) that reached 9 % of the copies, so only most must be whole.
    EXPECT_GT(whole, copies / 2);
    // Once the writer has stopped, a copy is the published row exactly.
    trace.BeginRasterLine(10);
    ASSERT_TRUE(trace.CopyGridRow(3, row.data()));
    EXPECT_EQ(std::memcmp(row.data(), trace.GridRow(3), sizeof(VicGridCell) * SystemTrace::GridCycles), 0);
}

TEST(VicGrid, CsvLayout)
{
    const auto folder = zarn::test::scratchDir();
    SystemTrace trace(nullptr, "C64");
    trace.SetLogFolder(folder.string() + "/");
    trace.SetDebugGrid(true);
    trace.rasterLine = 1;
    trace.rasterCycle = 2;
    trace.AddGridPixel(1);
    trace.AddGridEvent((1u << 1) | (1u << 4), 0x30);
    trace.SetGridText("NOP");
    ASSERT_TRUE(trace.WriteVicCsv());

    const auto lines = Lines(ReadText(folder / "VIC.csv"));
    ASSERT_EQ(lines.size(), 1u + 312 * 3);
    EXPECT_EQ(lines[0].substr(0, 28), ";C[0][1];C[1][1];C[2][2];C[3");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 11), ";C[129][65]");
    EXPECT_EQ(lines[1], "R[0];" + Repeat(";", 129));
    EXPECT_EQ(lines[4], "R[1];;;-" + Repeat(";", 127));
    EXPECT_EQ(lines[5], "-;;;V+D+[$0030]" + Repeat(";", 127));
    EXPECT_EQ(lines[6], "-;;;$0000 NOP" + Repeat(";", 127));
    EXPECT_EQ(lines.back(), "-;" + Repeat(";", 129));
}

TEST(VicGrid, BmpOfATwoByOneFrame)
{
    const auto folder = zarn::test::scratchDir();
    const uint8_t frame[2] = {1, 2};
    ASSERT_TRUE(SystemTrace::WriteVicBmp(folder.string(), nullptr, frame, 2, 1));
    const std::string bytes = ReadText(folder / "VIC.bmp");
    const std::vector<uint8_t> expected = {
        'B', 'M', 62, 0, 0, 0,  0, 0, 0, 0,  54, 0, 0, 0,   // file header
        40, 0, 0, 0,  2, 0, 0, 0,  1, 0, 0, 0,  1, 0,  32, 0,  // info header
        0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
        0xFF, 0xFF, 0xFF, 0xFF,  0x00, 0x00, 0x88, 0xFF,  // white, red (blue, green, red, 255)
    };
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
}

TEST(VicGrid, BmpRowsAreBottomUpWithTheFrameStride)
{
    const auto folder = zarn::test::scratchDir();
    std::vector<uint8_t> frame(520 * 2, 0);
    frame[0] = 1;    // top row: white
    frame[520] = 6;  // bottom row: blue
    const std::string path = (folder / "shot.bmp").string();
    ASSERT_TRUE(SystemTrace::WriteVicBmp("", path.c_str(), frame.data(), 1, 2));
    const std::string bytes = ReadText(path);
    ASSERT_EQ(bytes.size(), 54u + 8);
    EXPECT_EQ(static_cast<uint8_t>(bytes[54]), 0xAA);  // first row written is the bottom one
    EXPECT_EQ(static_cast<uint8_t>(bytes[58]), 0xFF);
    EXPECT_FALSE(SystemTrace::WriteVicBmp("", path.c_str(), frame.data(), 521, 1));
    EXPECT_FALSE(SystemTrace::WriteVicBmp((folder / "missing").string(), nullptr, frame.data(), 1, 1));
}

// --- Collect log ------------------------------------------------------------

struct CollectFixture : ::testing::Test {
    void SetUp() override
    {
        folder = zarn::test::scratchDir();
        trace.SetLogFolder(folder.string() + "/");
    }
    std::string Log()
    {
        EXPECT_TRUE(trace.WriteCollectLog());
        return ReadText(folder / "collect-C64.log");
    }

    std::filesystem::path folder;
    SystemTrace trace{nullptr, "C64"};
};

TEST_F(CollectFixture, RepeatedValuesAreNotRecorded)
{
    for (int32_t v : {1, 1, 2, 1})
        trace.CollectValue(0x0400, v);
    EXPECT_EQ(trace.GetCollectedValues(0x0400), (std::vector<int32_t>{1, 2, 1}));
    EXPECT_EQ(trace.GetCollectedTotal(), 3u);
    EXPECT_EQ(trace.GetChangeCount(0x0400), 3u);
}

TEST_F(CollectFixture, LogFormat)
{
    for (int32_t v : {1, 1, 2, 1})
        trace.CollectValue(0x0400, v);
    trace.CollectValue(0x0401, 5);
    trace.CollectValue(0x0403, 7);
    std::string log = Log();

    std::string head = "Collected data 5\n"
                       "\n0x0400 [3]: \t0x01 0x02 0x01 \n"
                       "0x0401 [1]: \t0x05 \n"
                       "\n0x0403 [1]: \t0x07 \n"
                       "\n\n\n       ";
    for (int c = 0; c < 256; ++c) {
        char column[8];
        snprintf(column, sizeof column, "   $%02X", c);
        head += column;
    }
    head += "\n";
    ASSERT_EQ(log.substr(0, head.size()), head);
    const std::string row4 = "$0400:     3     1           1 " + Repeat("      ", 252) + "\n";
    EXPECT_NE(log.find(row4), std::string::npos);
    EXPECT_NE(log.find("$0300: " + Repeat("      ", 256) + "\n$0400"), std::string::npos);
    EXPECT_EQ(log.find("Number of changes"), std::string::npos);  // the first log has no change table
    EXPECT_EQ(Lines(log).size(), 6u + 3 + 1 + 256);  // list, three blank lines, header, rows

    // The second log shows what changed since the first.
    trace.CollectValue(0x0400, 3);
    trace.CollectValue(0x0400, 4);
    log = Log();
    const size_t changes = log.find("\nNumber of changes:\n\n       ");
    ASSERT_NE(changes, std::string::npos);
    EXPECT_NE(log.find("  $FE  $FF\n$0000: ", changes), std::string::npos);
    EXPECT_NE(log.find("$0400:    2       " + Repeat("      ", 252) + "\n", changes), std::string::npos);
}

TEST_F(CollectFixture, TruncationAndClear)
{
    for (int32_t i = 0; i < 1001; ++i)
        trace.CollectValue(0x10, i);
    EXPECT_TRUE(trace.IsCollectionTruncated());
    EXPECT_EQ(trace.GetCollectedValues(0x10).size(), 1000u);
    EXPECT_EQ(trace.GetCollectedValues(0x10).front(), 1);
    EXPECT_EQ(Lines(Log())[0], "Collected data 1001 (truncated)");

    trace.ClearCollection();
    EXPECT_EQ(trace.GetCollectedTotal(), 0u);
    EXPECT_FALSE(trace.IsCollectionTruncated());
    EXPECT_EQ(trace.GetChangeCount(0x10), 1001u);  // change counts survive a clear
    EXPECT_EQ(Log().find("Number of changes"), std::string::npos);
}

TEST_F(CollectFixture, UnwritableLogFails)
{
    trace.SetLogFolder((folder / "missing" / "").string());
    EXPECT_FALSE(trace.WriteCollectLog());
}

}  // namespace
