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
#include "platform/Files.h"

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

// A program SAVEd onto the disc of -l8 changes the disc in the drive, not its file:
// the program says so when it ends.
TEST_F(MachineProgramTest, ADiscWrittenAndNotSavedIsNamedWhenTheProgramEnds)
{
    const std::string disc = file("disc.d64", TestDisc());
    const std::string saver = file("saver.prg", BasicProgram({"10 SAVE\"COPY\",8", std::string("20 ") + ResultPoke + "42"}));
    const ProgramResult result = run({"-l8", disc, "-l", saver, "-ar"}, 60000000);
    EXPECT_EQ(result.exitCode, 42) << result.output;
    EXPECT_NE(result.output.find("Drive 8: the disc \"" + disc + "\" was written and not saved"), std::string::npos)
        << result.output;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(zarn::platform::ReadWholeFile(disc, 1 << 20, bytes));
    EXPECT_TRUE(bytes == TestDisc()) << "the file is the user's to replace";
}

// `save d8` to a ".d64" name writes a D64: the same bytes as the disc came from,
// which the next run lists and loads from.
TEST_F(MachineProgramTest, ADiscSavedAsD64LoadsBack)
{
    const std::string disc = file("disc.d64", TestDisc());
    const std::filesystem::path copy = scratch_ / "copy.d64";
    const ProgramResult saved = run({"-l8", disc}, 60000000, "save d8 " + copy.string() + "\nquit\n");
    EXPECT_NE(saved.output.find("Closing Application"), std::string::npos) << saved.output;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(zarn::platform::ReadWholeFile(copy, 1 << 20, bytes));
    EXPECT_TRUE(bytes == TestDisc()) << bytes.size() << " bytes";
    const std::string loader = file("loader.prg", ListAndLoadProgram(8));
    const ProgramResult loaded = run({"-l8", copy.string(), "-l", loader, "-ar"}, 60000000);
    EXPECT_EQ(loaded.exitCode, 42) << loaded.output;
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

// A tape archive of one program, as the autorun puts entry 0 into memory.
std::vector<uint8_t> OneProgramTape(const std::string& name, const std::vector<uint8_t>& prg)
{
    std::vector<uint8_t> t64(64 + 32, 0);
    const std::string header = "C64S TAPE IMAGE FILE";
    std::copy(header.begin(), header.end(), t64.begin());
    t64[32] = 0x01;
    t64[33] = 0x01;
    t64[34] = 1;  // directory entries
    t64[36] = 1;  // used
    uint8_t* entry = t64.data() + 64;
    entry[0] = 1;     // a normal file
    entry[1] = 0x82;  // PRG
    const uint32_t start = prg[0] | prg[1] << 8, end = start + static_cast<uint32_t>(prg.size()) - 2;
    entry[2] = static_cast<uint8_t>(start);
    entry[3] = static_cast<uint8_t>(start >> 8);
    entry[4] = static_cast<uint8_t>(end);
    entry[5] = static_cast<uint8_t>(end >> 8);
    entry[8] = static_cast<uint8_t>(t64.size());
    std::fill(entry + 16, entry + 32, 0x20);
    std::copy(name.begin(), name.end(), entry + 16);
    t64.insert(t64.end(), prg.begin() + 2, prg.end());
    return t64;
}

// A multi-load game in BASIC, started by the autorun. Once running it checks what
// the Kernal kept of the load that brought it in (the device, name length, secondary
// address and status only when `loadedByKernal`: a program put into memory directly
// had no LOAD), loads its level by name, then "*" (after a LOAD the drive's DOS takes
// "*" for the file it loaded last, not the first one), then calls the Kernal's LOAD
// with no name at all, which the Kernal refuses for a disc drive with error 8
// (MISSING FILE NAME), returned in A with the carry set, and with secondary address 0
// to an address of its own. It reports 128 plus a bit
// per failed check. A LOAD in a running program starts it again from the first line
// with its variables.
std::vector<uint8_t> MultiLoadGame(bool loadedByKernal)
{
    return BasicProgram({
        std::string("5 D=8:E=") + (loadedByKernal ? "1" : "0"),
        "10 IF A=1 THEN 100",
        "15 IF A=2 THEN 200",
        // BASIC's end of program and the Kernal's end of load.
        "20 A=1:R=0:IF PEEK(174)<>PEEK(45) THEN R=1",
        "25 IF PEEK(175)<>PEEK(46) THEN R=1",
        "30 IF E=1 AND PEEK(186)<>D THEN R=R+2",
        "35 IF E=1 AND PEEK(183)<>1 THEN R=R+2",
        // The Kernal talks to the drive on secondary address $60 and ends at EOI.
        "40 IF E=1 AND (PEEK(144)AND64)=0 THEN R=R+4",
        "45 IF E=1 AND PEEK(185)<>96 THEN R=R+4",
        "50 LOAD\"LEVEL\",D,1",
        "100 IF PEEK(49152)<>22 THEN R=R+8",
        "110 IF PEEK(174)+256*PEEK(175)<>49153 THEN R=R+16",
        "115 IF PEEK(186)<>D THEN R=R+16",
        "120 IF PEEK(183)<>5 THEN R=R+16",
        "122 IF (PEEK(144)AND64)=0 THEN R=R+16",
        "123 IF PEEK(185)<>96 THEN R=R+16",
        "125 IF PEEK(PEEK(187)+256*PEEK(188))<>76 THEN R=R+16",
        "130 A=2:POKE 49152,0:LOAD\"*\",D,1",
        "200 IF PEEK(49152)<>22 THEN R=R+32",
        "210 POKE 780,0:POKE 781,0:POKE 782,0:SYS 65469",
        "220 POKE 780,1:POKE 781,D:POKE 782,1:SYS 65466",
        "230 POKE 780,0:SYS 65493",
        "240 IF PEEK(780)<>8 THEN R=R+64",
        "245 IF (PEEK(783)AND1)=0 THEN R=R+64",
        // Secondary address 0: the Kernal loads LEVEL where it is told ($C100), not
        // at the file's own address, and returns the end in X/Y.
        "246 POKE 49664,76:POKE 49665,69:POKE 49666,86:POKE 49667,69:POKE 49668,76",
        "247 POKE 780,5:POKE 781,0:POKE 782,194:SYS 65469:POKE 49152,0",
        "248 POKE 780,1:POKE 781,D:POKE 782,0:SYS 65466:POKE 780,0:POKE 781,0:POKE 782,193:SYS 65493",
        "249 IF PEEK(49408)<>22 THEN R=R+64",
        "250 IF PEEK(49152)<>0 THEN R=R+64",
        "251 IF PEEK(781)+256*PEEK(782)<>49409 THEN R=R+64",
        std::string("260 ") + ResultPoke + "128+R",
    });
}

// The games disc: the game first, a level at $C000 (22) and a decoy at $C000 (11).
D64Builder MultiLoadDisc(bool withGame)
{
    D64Builder disc("GAME DISC", "GD");
    if (withGame)
        disc.addFile({"GAME", MultiLoadGame(true)});
    disc.addFile({"LEVEL", {0x00, 0xC0, 22}});
    disc.addFile({"DECOY", {0x00, 0xC0, 11}});
    return disc;
}

// Every medium the autorun starts from, PAL and NTSC: the autorun's own LOAD (a disc
// by "*", a tape or program put into memory), then the game's loads from drive 8.
TEST_F(MachineProgramTest, AnAutorunGameLoadsItsOwnFilesByNameAndByTheDefaultName)
{
    struct Case {
        const char* medium;
        bool ntsc;
    };
    const Case cases[] = {
        {"d64", false}, {"d64", true}, {"g64", false}, {"g64", true}, {"t64", false}, {"prg", false}, {"t64", true},
    };
    for (const Case& c : cases) {
        const std::string medium = c.medium;
        std::vector<std::string> options;
        if (c.ntsc)
            options.push_back("-ntsc");
        if (medium == "d64" || medium == "g64") {
            const D64Builder disc = MultiLoadDisc(true);
            options.insert(options.end(), {"-l", file("game." + medium, medium == "d64" ? disc.image() : disc.gcr())});
        } else {
            const std::vector<uint8_t> game = MultiLoadGame(false);
            options.insert(options.end(), {"-l8", file("levels.d64", MultiLoadDisc(false).image()), "-l",
                                           file("game." + medium, medium == "t64" ? OneProgramTape("GAME", game) : game)});
        }
        options.push_back("-ar");
        const ProgramResult result = run(options, 60000000);
        EXPECT_EQ(result.exitCode, 128) << medium << (c.ntsc ? " NTSC" : " PAL") << "\n" << result.output;
    }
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
