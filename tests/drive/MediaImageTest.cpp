#include <gtest/gtest.h>

#include "MediaTestSupport.h"
#include "TestSupport.h"
#include "core/NativeMemory.h"
#include "drive/CRT.h"
#include "drive/D64.h"
#include "drive/G64.h"
#include "drive/MediaImage.h"
#include "drive/PRG.h"
#include "drive/T64.h"

using namespace zarn::test;

namespace {
enum class Kind { None, PRG, T64, G64, D64, CRT };

Kind kindOf(const IDisc* image)
{
    if (!image) return Kind::None;
    if (dynamic_cast<const PRG*>(image)) return Kind::PRG;
    if (dynamic_cast<const T64*>(image)) return Kind::T64;
    if (dynamic_cast<const G64*>(image)) return Kind::G64;
    if (dynamic_cast<const D64*>(image)) return Kind::D64;
    if (dynamic_cast<const CRT*>(image)) return Kind::CRT;
    return Kind::None;
}
}  // namespace

TEST(MediaImage, ChosenByTheFinalExtensionInAnyCase)
{
    const struct {
        const char* file;
        Kind kind;
    } cases[] = {
        {"game.prg", Kind::PRG},    {"GAME.PRG", Kind::PRG},    {"game.Prg", Kind::PRG},
        {"game.t64.prg", Kind::PRG}, {"game.prg.t64", Kind::T64}, {"tape.T64", Kind::T64},
        {"disc.g64", Kind::G64},    {"disc.G64", Kind::G64},    {"disc.d64", Kind::D64},
        {"disc.D64", Kind::D64},    {"cart.crt", Kind::CRT},   {"notes.txt", Kind::None},
        {"prg", Kind::None},        {"game.prg.bak", Kind::None}, {"d64.dir", Kind::None},
    };
    auto dir = scratchDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto path = writeFixture(dir / c.file, {0x01, 0x08, 0x60});
        FakeDrive drive;
        auto image = OpenMediaImage(path.string(), &drive, nullptr);
        EXPECT_EQ(kindOf(image.get()), c.kind);
        // A G64 goes to the drive as it is; the 3-byte D64 as a disc without tracks.
        EXPECT_EQ(drive.inserts, c.kind == Kind::G64 || c.kind == Kind::D64 ? 1 : 0);
    }
}

TEST(MediaImage, UnreadableFilesOpenNothing)
{
    auto dir = scratchDir();
    std::filesystem::create_directories(dir / "folder.prg");
    EXPECT_EQ(OpenMediaImage((dir / "folder.prg").string(), nullptr, nullptr), nullptr);
    EXPECT_EQ(OpenMediaImage((dir / "missing.prg").string(), nullptr, nullptr), nullptr);
    EXPECT_EQ(OpenMediaImage("", nullptr, nullptr), nullptr);
    ReleaseMediaImage(nullptr);  // does nothing
}

TEST(MediaImage, ReadFileToMemoryKeepsToItsLimit)
{
    auto dir = scratchDir();
    auto path = writeFixture(dir / "ten.bin", std::vector<uint8_t>(10, 7));
    std::vector<uint8_t> bytes = {1};
    std::string error;
    EXPECT_FALSE(ReadFileToMemory(path.string(), bytes, 9, &error));
    EXPECT_EQ(bytes, std::vector<uint8_t>{1});
    EXPECT_NE(error.find("larger than 9 bytes"), std::string::npos) << error;
    EXPECT_TRUE(ReadFileToMemory(path.string(), bytes, 10));
    EXPECT_EQ(bytes, std::vector<uint8_t>(10, 7));
    EXPECT_FALSE(ReadFileToMemory((dir / "none").string(), bytes, 10, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(MediaImage, ProgramFileLoadsIntoMemory)
{
    auto dir = scratchDir();
    auto path = writeFixture(dir / "hello.PRG", {0x01, 0x08, 0x0B, 0x08, 0x0A, 0x00});
    auto image = OpenMediaImage(path.string(), nullptr, nullptr);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isValid());
    EXPECT_EQ(image->getNextEntryName(), path.string());
    // The C64's RAM as the application hands it over.
    NativeMemory ram(true, "RAM", 0x0000, 0xFFFF, nullptr, 0, nullptr);
    const MediaLoadResult r = image->load(0, ram);
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.start, 0x0801u);
    EXPECT_EQ(r.end, 0x0805u);
    EXPECT_EQ(ram.peek(0x0801), 0x0B);
    EXPECT_EQ(ram.peek(0x0802), 0x08);
    EXPECT_EQ(ram.peek(0x0804), 0x00);
    ReleaseMediaImage(image.release());
}
