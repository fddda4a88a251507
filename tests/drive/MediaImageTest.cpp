#include <gtest/gtest.h>

#include "DriveTestSupport.h"
#include "MediaTestSupport.h"
#include "TestSupport.h"
#include "core/NativeMemory.h"
#include "drive/CRT.h"
#include "drive/D64.h"
#include "drive/G64.h"
#include "drive/G64Disc.h"
#include "drive/MediaImage.h"
#include "drive/PRG.h"
#include "drive/T64.h"
#include "machine/ComputerTestSupport.h"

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

// Inputs that found faults in the media readers (G64, D64, T64, PRG, CRT), kept as
// files: each opens (what is wrong inside shows in its validity), every entry loads
// into the C64's memory, a disc goes into the drive (or is refused, the drive's disc
// staying), which turns it under its head and writes it back (a G64 that reads back,
// and a D64 or the reason it cannot be one), and the C64 runs on.
TEST(MediaImage, TheCorpusOfDamagedImagesOpensOrIsRefused)
{
    ZARN_REQUIRE_ROMS(roms);
    const std::vector<std::filesystem::path> files = CorpusFiles("drive/corpus/media");
    ASSERT_GE(files.size(), 15u);
    auto c64 = makeRealComputer(roms, scratchDir());
    c64->getTrace().SetConsoleOutput(nullptr);
    DriveRig rig(false);
    DiscDriveMechanic1541G& mechanics = rig.drive->getMechanics();
    uint64_t cycle = 0;
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::string error;
        std::unique_ptr<IDisc> image = OpenMediaImage(file.string(), rig.drive.get(), c64.get(), &error);
        ASSERT_TRUE(image) << error;
        for (int32_t entry = 0; entry < 64 && !image->getNextEntryName().empty(); ++entry)
            image->load(entry, *c64->getDataBus());

        mechanics.setCurrentTrack(0);
        mechanics.setMotor(true);
        mechanics.setHeadMode(HeadMode::Reading);
        for (int32_t i = 0; i < 20000; ++i)
            mechanics.stepCycle();
        mechanics.setMotor(false);
        const std::vector<uint8_t> g64 = mechanics.buildG64();
        G64Disc again;
        EXPECT_TRUE(G64Disc::Read(g64.data(), g64.size(), again, &error)) << error;
        std::vector<uint8_t> d64;
        if (!mechanics.buildD64(d64, &error))
            EXPECT_EQ(error.rfind("a D64 cannot hold non-standard tracks: ", 0), 0u) << error;

        for (int32_t i = 0; i < 20000; ++i)
            c64->clock(++cycle);
        ReleaseMediaImage(image.release());
    }
}
