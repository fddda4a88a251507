// The whole machine through the zarn program, headless in test mode: a disc in
// drive 8 or 9 that a BASIC program lists and loads from, a program that runs
// itself, the screen after booting, a cartridge that starts its own code, and the
// RAM expansion unit. Each program ends the run by writing its result to $D7FF.
// The genuine ROMs are needed (skipped without them).
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BasicProgram.h"
#include "PngPicture.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "app/SaveFramePng.h"
#include "drive/CartridgeTestSupport.h"
#include "drive/DriveTestSupport.h"
#include "drive/MediaImage.h"

namespace {

using namespace zarn::test;

constexpr const auto& RomFiles = GenuineRomFiles;
constexpr const auto& RomOptions = GenuineRomOptions;

// $D7FF is 55295 for BASIC's POKE.
constexpr const char* ResultPoke = "POKE 55295,";

class MachineProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* rom : RomFiles)
            if (sharedFile(rom).empty())
                GTEST_SKIP() << "ROM image missing: " << (sharedDir() / rom) << " (set ZARN_SHARED_DIR)";
        scratch_ = scratchDir();
        run_ = ScratchRun(scratch_);
    }

    // A headless test-mode run with the genuine ROMs, ended by $D7FF or the limit.
    // Console lines, when given, are its standard input (the console in line mode).
    ProgramResult run(const std::vector<std::string>& extra, uint64_t cycles, const std::string& consoleLines = {})
    {
        run_.arguments = {"-test", "-warp", "-silent", "-con", consoleLines.empty() ? "no" : "yes",
                          "-limitcycles", std::to_string(cycles)};
        if (!consoleLines.empty()) {
            run_.input = scratch_ / "console.txt";
            WriteBytes(run_.input, std::vector<uint8_t>(consoleLines.begin(), consoleLines.end()));
        }
        for (size_t i = 0; i < std::size(RomFiles); ++i) {
            run_.arguments.push_back(RomOptions[i]);
            run_.arguments.push_back(sharedFile(RomFiles[i]).string());
        }
        run_.arguments.insert(run_.arguments.end(), extra.begin(), extra.end());
        return RunProgram(run_);
    }

    std::string file(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const auto path = scratch_ / name;
        WriteBytes(path, bytes);
        return path.string();
    }

    std::filesystem::path scratch_;
    ProgramRun run_;
};

// The disc "ZARN DISC" with CODE: one byte, 42, loaded to $C000.
std::vector<uint8_t> TestDisc()
{
    D64Builder disc("ZARN DISC", "ZA");
    disc.addFile({"CODE", {0x00, 0xC0, 42}});
    return disc.image();
}

// Lists the directory through channel 0 (load address, link, line number, RVS ON
// and the quote come before the disc name), loads CODE to its own address and
// reports the loaded byte, plus 100 when the listing did not name the disc. A LOAD
// in a running program starts it again from the first line with its variables.
std::vector<uint8_t> ListAndLoadProgram(int32_t drive)
{
    const std::string d = std::to_string(drive);
    return BasicProgram({
        "10 IF A=0 THEN A=1:LOAD\"CODE\"," + d + ",1",
        "20 OPEN 1," + d + ",0,\"$\":FOR I=1 TO 8:GET#1,C$:NEXT",
        "30 N$=\"\":FOR I=1 TO 4:GET#1,C$:N$=N$+C$:NEXT:CLOSE 1",
        "40 R=PEEK(49152):IF N$<>\"ZARN\" THEN R=R+100",
        std::string("50 ") + ResultPoke + "R",
    });
}

TEST_F(MachineProgramTest, ADiscInTheDriveIsListedAndLoadedFrom)
{
    struct Case {
        int32_t drive;
        std::vector<std::string> options;
    };
    const std::string disc = file("disc.d64", TestDisc());
    const Case cases[] = {
        {8, {"-l8", disc}},
        {9, {"-9", "on", "-l9", disc}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = c.options;
        const std::string loader = file("loader" + std::to_string(c.drive) + ".prg", ListAndLoadProgram(c.drive));
        options.insert(options.end(), {"-l", loader, "-ar"});
        const ProgramResult result = run(options, 60000000);
        EXPECT_EQ(result.exitCode, 42) << "drive " << c.drive << "\n" << result.output;
        EXPECT_NE(result.output.find("Drive" + std::to_string(c.drive) + ": " + disc + "\n"), std::string::npos)
            << result.output;
    }
}

TEST_F(MachineProgramTest, ADriveSwitchedOffIsNotOnTheBus)
{
    const std::string disc = file("disc.d64", TestDisc());
    const std::string loader = file("loader.prg", ListAndLoadProgram(8));
    // LOAD stops the program with ?DEVICE NOT PRESENT: no result, the limit ends it.
    const ProgramResult result = run({"-8", "off", "-l8", disc, "-l", loader, "-ar"}, 8000000);
    EXPECT_EQ(result.exitCode, 1) << result.output;
}

TEST_F(MachineProgramTest, AProgramRunsItselfAfterLoading)
{
    const std::string program = file("seven.prg", BasicProgram({std::string("10 ") + ResultPoke + "7"}));
    const ProgramResult result = run({"-l", program, "-ar"}, 5000000);
    EXPECT_EQ(result.exitCode, 7) << result.output;
}

// A disc to autorun: its first file is loaded by the default name, "*", and started.
TEST_F(MachineProgramTest, AnAutorunDiscLoadsItsFirstFileAndRunsIt)
{
    D64Builder disc("AUTO DISC", "AD");
    disc.addFile({"FIRST", BasicProgram({std::string("10 ") + ResultPoke + "9"})});
    disc.addFile({"SECOND", BasicProgram({std::string("10 ") + ResultPoke + "5"})});
    const ProgramResult result = run({"-l", file("auto.d64", disc.image()), "-ar"}, 30000000);
    EXPECT_EQ(result.exitCode, 9) << result.output;
}

TEST_F(MachineProgramTest, TheExitScreenshotShowsReadyInTheCharacterRomsLetters)
{
    const auto shot = scratch_ / "ready.png";
    const ProgramResult result = run({"-exitscreenshot", shot.string()}, 3000000);
    EXPECT_EQ(result.exitCode, 1) << result.output;  // ended by the cycle limit
    Picture picture;
    ASSERT_TRUE(ReadPng(shot, picture)) << result.output;

    // The text area is the top-left pixel in the background colour (blue) inside
    // the border (light blue).
    const uint32_t background = FramePalette[6], text = FramePalette[14];
    uint32_t left = 0, top = 0;
    bool found = false;
    for (uint32_t y = 0; y < picture.height && !found; ++y)
        for (uint32_t x = 0; x < picture.width && !found; ++x)
            if (picture.at(x, y) == background) {
                left = x;
                top = y;
                found = true;
            }
    ASSERT_TRUE(found);

    std::vector<uint8_t> chars;
    ASSERT_TRUE(ReadFileToMemory(sharedFile(RomFiles[2]).string(), chars));
    // READY. in screen codes, on text row 5 below the banner lines.
    const uint8_t ready[] = {18, 5, 1, 4, 25, 46};
    for (uint32_t column = 0; column < std::size(ready); ++column)
        for (uint32_t row = 0; row < 8; ++row) {
            const uint8_t bits = chars[ready[column] * 8u + row];
            for (uint32_t bit = 0; bit < 8; ++bit) {
                const uint32_t expected = (bits & (0x80 >> bit)) ? text : background;
                ASSERT_EQ(picture.at(left + column * 8 + bit, top + 5 * 8 + row), expected)
                    << "character " << column << " row " << row << " bit " << bit;
            }
        }
}

// An 8 KB cartridge whose CBM80 start writes 42 to $D7FF.
std::vector<uint8_t> ResultCartridge()
{
    CartridgeFile cart;
    cart.chips.push_back({});
    std::vector<uint8_t> bytes = cart.bytes();
    const uint8_t code[] = {
        0x09, 0x80, 0x09, 0x80,        // cold and warm start vectors: $8009
        0xC3, 0xC2, 0xCD, 0x38, 0x30,  // CBM80
        0xA9, 42, 0x8D, 0xFF, 0xD7,    // LDA #42; STA $D7FF
        0x4C, 0x0E, 0x80,              // JMP *
    };
    std::copy(std::begin(code), std::end(code), bytes.begin() + CRT::HeaderSize + CRT::ChipHeaderSize);
    return bytes;
}

TEST_F(MachineProgramTest, ACartridgeStartsItsOwnCodeAndSwitchesAutorunOff)
{
    const std::string cartridge = file("result.crt", ResultCartridge());
    const ProgramResult result = run({"-crt", cartridge, "-ar"}, 5000000);
    EXPECT_EQ(result.exitCode, 42) << result.output;
    EXPECT_NE(result.output.find("Autorun disabled, because cartridge parameter is set\n"), std::string::npos);
}

// The cartridge is plugged in before the machine's first cycle, however long the
// image takes to read: a megabyte of banks whose start code reports 42 when page 3
// still holds the power-on pattern ($0300 is $FF) and 7 when the Kernal's RAM test
// had cleared it, that is when the machine booted before the cartridge went in and
// its reset started it again. Read while the machine already ran, the image went in
// some thousand cycles late in most runs; three runs catch that.
TEST_F(MachineProgramTest, ACartridgeIsInBeforeTheFirstCycle)
{
    CartridgeFile large;
    for (uint16_t bank = 0; bank < 128; ++bank)
        large.chips.push_back({.bank = bank});
    std::vector<uint8_t> bytes = large.bytes();
    const uint8_t code[] = {
        0x09, 0x80, 0x09, 0x80,        // cold and warm start vectors: $8009
        0xC3, 0xC2, 0xCD, 0x38, 0x30,  // CBM80
        0xAD, 0x00, 0x03,              // LDA $0300
        0xF0, 0x07,                    // BEQ cleared
        0xA9, 42, 0x8D, 0xFF, 0xD7,    // LDA #42; STA $D7FF
        0xD0, 0xFE,                    // BNE *
        0xA9, 7, 0x8D, 0xFF, 0xD7,     // cleared: LDA #7; STA $D7FF
        0xD0, 0xFE,                    // BNE *
    };
    std::copy(std::begin(code), std::end(code), bytes.begin() + CRT::HeaderSize + CRT::ChipHeaderSize);
    const std::string cartridge = file("large.crt", bytes);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ProgramResult result = run({"-crt", cartridge}, 3000000);
        ASSERT_EQ(result.exitCode, 42) << "run " << attempt + 1 << "\n" << result.output;
    }
}

// With a cartridge the program of -l is still loaded, at the autorun cycle, but not
// started; a console breakpoint that waits for that cycle at BASIC's key loop
// ($E5CD) can type RUN (how the test program list starts such programs). Typed at
// the first READY, before the load, RUN finds no program.
TEST_F(MachineProgramTest, WithACartridgeTheProgramIsLoadedAndTheConsoleCanStartIt)
{
    struct Case {
        const char* name;
        std::string consoleLines;
        int exitCode;  // 1: the cycle limit, no result
    };
    const Case cases[] = {
        {"no console", "", 1},
        {"RUN after the load", "BS 1 \"CPU.PC=$E5CD\" \"CPU.C>=2450000\" DO \"KEYS RUN%0A\"\n", 42},
        {"RUN before the load", "BS 1 \"CPU.PC=$E5CD\" DO \"KEYS RUN%0A\"\n", 1},
    };
    CartridgeFile blank;  // 8 KB at $8000 without a start signature: BASIC boots
    blank.chips.push_back({});
    const std::string cartridge = file("blank.crt", blank.bytes());
    const std::string program = file("result.prg", BasicProgram({std::string("10 ") + ResultPoke + "42"}));
    // Some 550,000 cycles past the load: the typed RUN ends the program well within
    // them, so a program started by the load would have ended the runs that the
    // limit ends.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult result = run({"-crt", cartridge, "-l", program, "-ar"}, 3000000, c.consoleLines);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_NE(result.output.find("Autorun disabled, because cartridge parameter is set\n"), std::string::npos);
    }
}

TEST_F(MachineProgramTest, TheExpansionUnitKeepsWhatTheC64StoredInIt)
{
    // $DF02-$DF08: C64 address $C000, expansion address $070000 (beyond 128 KB),
    // one byte (a transfer moves the addresses on, so each one sets them again);
    // $DF01 $90 stores it at once, $91 fetches it back.
    const std::string program = file(
        "reu.prg", BasicProgram({
                       "10 POKE 49152,99:GOSUB 100:POKE 57089,144",
                       "20 POKE 49152,0:GOSUB 100:POKE 57089,145",
                       std::string("30 ") + ResultPoke + "PEEK(49152):END",
                       "100 POKE 57090,0:POKE 57091,192:POKE 57092,0:POKE 57093,0:POKE 57094,7",
                       "110 POKE 57095,1:POKE 57096,0:RETURN",
                   }));
    const ProgramResult result = run({"-reu", "512", "-l", program, "-ar"}, 5000000);
    EXPECT_EQ(result.exitCode, 99) << result.output;
    EXPECT_NE(result.output.find("Attach 512KB REU\n"), std::string::npos);
    EXPECT_NE(result.output.find("Dettach 512KB REU\n"), std::string::npos);
}

}  // namespace
