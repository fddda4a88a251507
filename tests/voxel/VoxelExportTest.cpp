/*
 * Dumps a small fed screen to a scratch folder and checks the files that come out: text listings
 * of characters and sprites, the screen map, and each block's model, materials, depth grid and
 * image. DumpSmallScreen does the whole run and returns the folder, so each test starts from its
 * own fresh dump. The helpers turn expected ASCII into UTF-16 or split a file into lines. The last
 * test compares a selection of the files with stored copies.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "TestSupport.h"
#include "VoxelFeed.h"
#include "platform/PngFile.h"
#include "voxel/VoxelManager.h"

using namespace voxeltest;
using zarn::test::scratchDir;
using zarn::test::WaitUntil;

namespace {

const uint8_t Corner[8] = {0xC0, 0x80, 0, 0, 0, 0, 0, 0};  // (0,0), (1,0), (0,1)

std::string ReadBytes(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // failed comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The UTF-16LE bytes of an ASCII text.
std::string Wide(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // Text after the last line end would not be in the result, so it is reported here.
    EXPECT_EQ(start, text.size()) << "every line ends in \\r\\n";
    return lines;
}

// A small screen: cells 0 and 1 with code 0x1008 (the first in colours 6/1), cell 40
// blank with code 0x1000; one sprite display on slot 0. Dumped at the next frame end.
std::filesystem::path DumpSmallScreen()
{
    const std::filesystem::path base = scratchDir();
    VoxelManager m;
    EXPECT_EQ(m.Init(base, 1, nullptr, false), 0);
    StartCapture(m, m);
    // Cells 0 and 1 share a code but differ in foreground colour, which shows whose pixels end up
    // in the files named after that code.
    FeedCell(m, 0, 0x1008, 6, Corner, 1);
    FeedCell(m, 1, 0x1008, 6, Corner, 2);
    FeedCell(m, 40, 0x1000, 6, nullptr, 1);
    FeedSprite(m, 0, 0x0340, 100, 60, 3, 2, 7, [](int32_t x, int32_t y) { return x != 1 || y != 0; });
    m.RequestDump();
    m.OnFrameDone();
    // The first frame end closes the captured frame, the second takes the manager on to the next
    // odd one.
    m.OnFrameDone();
    EXPECT_TRUE(m.IsDumpActive());
    // The workers must be stopped before the path is returned, since the callers read the files at
    // once.
    m.StopThreads();
    return base / "Models";
}

}  // namespace

TEST(VoxelExport, CharacterDumpIsUtf16WithCrLf)
{
    const auto models = DumpSmallScreen();
    // The heading gives column/row and then the frame position. The digits are colours: foreground
    // 1 comes from cell 0, so cell 1 with its colour 2 adds nothing to this file.
    const std::string expected =
        "Foreground: 0x1008   0/0  24x51\r\n\r\n"
        "11      \r\n1       \r\n        \r\n        \r\n        \r\n        \r\n        \r\n        \r\n\r\n"
        "Background: 0x1008   0/0  24x51\r\n\r\n"
        "66666666\r\n66666666\r\n66666666\r\n66666666\r\n66666666\r\n66666666\r\n66666666\r\n66666666\r\n\r\n";
    EXPECT_EQ(ReadBytes(models / "Char1008.txt"), Wide(expected));
    EXPECT_TRUE(std::filesystem::exists(models / "Char1000.txt"));
    EXPECT_FALSE(std::filesystem::exists(models / "Char-1000-1.obj"));
    EXPECT_TRUE(std::filesystem::exists(models / "Char-1000-0.obj")) << "blank cell: background export only";
}

TEST(VoxelExport, ScreenMapListsTheCodesOfCapturedCells)
{
    const auto models = DumpSmallScreen();
    const std::string bytes = ReadBytes(models / "_CharScreen.txt");
    ASSERT_EQ(bytes.size() % 2, 0u);
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        ASSERT_EQ(bytes[i + 1], '\0');
        text += bytes[i];
    }
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_EQ(lines[0].substr(0, 19), "      00   01   02 ");
    // The heading has five characters for each column, the last a space. The rows put spaces only
    // between their codes, which makes them one character shorter: 203 against 204.
    EXPECT_EQ(lines[0].size(), 4u + 40u * 5u);
    EXPECT_EQ(lines[1].substr(0, 19), "00: 1008 1008 ---- ");
    // Cell 40 is the first of the second row.
    EXPECT_EQ(lines[2].substr(0, 9), "01: 1000 ");
    EXPECT_EQ(lines[25].substr(0, 9), "24: ---- ");
    EXPECT_EQ(lines[1].size(), 4u + 40u * 5u - 1u);
}

TEST(VoxelExport, SpriteDumpListsEveryRecordOfTheSlot)
{
    const auto models = DumpSmallScreen();
    // Record 1 is the sprite as fed, with the gap at (1, 0). The heading of record 2 stands
    // without data, and slot 5, which was never fed, gets such an empty record as well.
    const std::string expected =
        "0 - 1 #####################\r\n"
        "0x0340   100/60  3x2   C[0x02, 0x05, 0x0E]\r\n\r\n"
        "7 7\r\n777\r\n\r\n"
        "\r\n"
        "0 - 2 #####################\r\n\r\n";
    EXPECT_EQ(ReadBytes(models / "Sprite0.txt"), Wide(expected));
    EXPECT_EQ(ReadBytes(models / "Sprite5.txt"), Wide("5 - 1 #####################\r\n\r\n"));
}

TEST(VoxelExport, BlockModelFilesDescribeThePixels)
{
    const auto models = DumpSmallScreen();
    const auto obj = Lines(ReadBytes(models / "Char-1008-0.obj"));
    ASSERT_GE(obj.size(), 3u);
    EXPECT_EQ(obj[0], "mtllib Char-1008-0.mtl");
    EXPECT_EQ(obj[1], "");
    EXPECT_EQ(obj[2], "o Char-1008-0");
    int32_t v = 0, vt = 0, f = 0, usemtl = 0;
    for (const std::string& line : obj) {
        // The space in the prefix keeps "vt " lines out of the count of "v " lines.
        v += line.rfind("v ", 0) == 0;
        vt += line.rfind("vt ", 0) == 0;
        f += line.rfind("f ", 0) == 0;
        usemtl += line.rfind("usemtl ", 0) == 0;
    }
    // 8 x 8 pixels have 9 x 9 corners, shared between neighbouring faces.
    EXPECT_EQ(v, 81);
    EXPECT_EQ(vt, 81);
    EXPECT_EQ(f, 64);
    EXPECT_EQ(usemtl, 1) << "one colour: one material switch";
    // A pixel is 0.1 wide: x runs from -0.4 to 0.4 and y from 0.8 down to 0, row by row.
    EXPECT_EQ(obj[3], "v -0.400000 0.800000 0.000000");
    EXPECT_EQ(obj[3 + 80], "v 0.400000 0.000000 0.000000");
    const std::vector<std::string> tail(obj.end() - 3, obj.end());
    // Corners are numbered from 1 in the file. For pixel (x, y), K = 9 * (y + 1) + x is the lower
    // left corner and L = 9 * y + x the upper left, so (7, 7) gives 80, 71, 72, 81 and (0, 0)
    // gives 10, 1, 2, 11.
    EXPECT_EQ(tail[2], "f 80/80/1 71/71/1 72/72/1 81/81/1") << "pixel (7, 7): K = 79, L = 70";
    const auto front = Lines(ReadBytes(models / "Char-1008-1.obj"));
    EXPECT_NE(std::find(front.begin(), front.end(), "usemtl Col-01"), front.end());
    EXPECT_NE(std::find(front.begin(), front.end(), "f 10/10/1 1/1/1 2/2/1 11/11/1"), front.end());

    const auto mtl = Lines(ReadBytes(models / "Char-1008-0.mtl"));
    // Eight lines describe the textured material; then come 16 colours of six lines each, with the
    // name on the second line of each group.
    ASSERT_EQ(mtl.size(), 8u + 16u * 6u);
    const std::vector<std::string> head(mtl.begin(), mtl.begin() + 8);
    EXPECT_EQ(head, (std::vector<std::string>{"newmtl Tex-1008-0", "Ka 1.000 1.000 1.000", "Kd 1.000 1.000 1.000",
                                              "Ks 0.000 0.000 0.000", "d 1.0", "illum 2", "map_Ka Char-1008-0.png",
                                              "map_Kd Char-1008-0.png"}));
    EXPECT_EQ(mtl[8 + 6 * 2 + 1], "newmtl Col-02");
    EXPECT_EQ(mtl[8 + 6 * 2 + 2], "Ka 0.533333 0.000000 0.000000");
    EXPECT_EQ(mtl.back(), "illum 1");

    const auto script = Lines(ReadBytes(models / "Char-1008-1.as"));
    // An opening line, 16 rows and a closing line. Each pixel is doubled both ways, so the two
    // pixels set in row 0 become four values of 1.01, and script[3] is the first line of pixel row
    // 1.
    ASSERT_EQ(script.size(), 18u);
    EXPECT_EQ(script[0], "grid<float> mapCharFront1008 = {");
    EXPECT_EQ(script[1], "{1.01, 1.01, 1.01, 1.01, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, "
                         "0.10},");
    EXPECT_EQ(script[3], "{1.01, 1.01, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, 0.10, "
                         "0.10},");
    EXPECT_EQ(script[16].back(), '}');
    EXPECT_EQ(script[17], "};");

    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(zarn::platform::ReadPngFile(models / "Char-1008-1.png", rgba, w, h));
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 8);
    EXPECT_EQ((std::vector<uint8_t>(rgba.begin(), rgba.begin() + 8)), (std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 255, 255}));
    // Byte 11 is the alpha of pixel (2, 0), the first one not set in the top row.
    EXPECT_EQ(rgba[4 * 2 + 3], 0) << "an undrawn pixel is transparent";
}

// The small screen's files as they must come out, byte for byte: the screen map, the
// background block's model and materials, the foreground block's depth grid and image.
TEST(VoxelExport, SmallScreenMatchesTheGoldenFiles)
{
    const auto models = DumpSmallScreen();
    const auto golden = std::filesystem::path(ZARN_TESTS_DIR) / "voxel" / "golden";
    for (const char* name : {"_CharScreen.txt", "Char-1008-0.obj", "Char-1008-0.mtl", "Char-1008-1.as", "Char-1008-1.png"}) {
        const std::string expected = ReadBytes(golden / name);
        // A missing stored file would read as empty and then match an output that is missing too.
        ASSERT_FALSE(expected.empty()) << name;
        // The image is compared as a file, so a change in how the PNG is compressed fails here
        // even if its pixels stay the same.
        EXPECT_EQ(ReadBytes(models / name), expected) << name;
    }
}
