// The console and its command pages on a real C64 and two drives, without the
// emulation thread: routing, the console's own commands, help, memory, device,
// key and run-control commands, trace lines and notices.
#include <fstream>
#include <gtest/gtest.h>

#include "MonitorTestSupport.h"
#include "core/RepeatedLines.h"
#include "monitor/ConsoleState.h"

namespace {

using zarn::test::MonitorRig;
using Lines = std::vector<std::string>;

// Reads a file byte for byte. A file that can't be opened gives an empty string, the same as an
// empty file, so a caller who needs the difference has to check for existence itself.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whole words and single letters end the run alike: "xylophone" quits, while "bq" and "cat" do
// nothing. Unknown words in the device and assembly groups are answered with an error instead of
// silence.
TEST(ConsoleDispatch, QuitWordsClearTheRunFlagOthersDoNothing)
{
    // Each word needs its own rig, because a word that works clears the run flag and releases the
    // pause, which would hide a following word that does neither.
    for (const char* word : {"quit", "q", "x", "xylophone", "EXIT"}) {
        MonitorRig rig;
        rig.clock.RunCycles(1);  // sets the run flag
        rig.c64->getTrace().SetPaused(true, "Test");
        ASSERT_TRUE(rig.clock.IsRunning());
        EXPECT_TRUE(rig.Run(word).empty()) << word;
        EXPECT_FALSE(rig.clock.IsRunning()) << word;
        EXPECT_FALSE(rig.c64->getTrace().IsPaused()) << word;  // released, so the loop can end
        EXPECT_EQ(rig.c64->getTrace().GetPauseReason(), "Stopping System");
    }
    // One rig serves all these words, since none of them may touch the run flag. The error lines
    // further down echo the command in lower case, so "AZ" is reported as [az].
    MonitorRig rig;
    rig.clock.RunCycles(1);
    for (const char* word : {"pc", "bq", "tz", "", "   ", "cat", "k"}) {
        EXPECT_TRUE(rig.Run(word).empty()) << word;
        EXPECT_TRUE(rig.clock.IsRunning()) << word;
    }
    EXPECT_EQ(rig.Run("dz"), Lines{"Device command [dz] unknown"});
    EXPECT_EQ(rig.Run("AZ"), Lines{"Assembly command [az] unknown"});
    // Run compares plain text, while Raw keeps the colour escape in front of it. That escape is
    // three characters long, hence the substr.
    EXPECT_EQ(rig.Raw("dz")[0].substr(0, 3), Attr(ConsoleAttribute::Error));
}

// A prefix such as "8>" chooses the page that executes the rest of the line, whichever page the
// line was typed on. A prefix that names no command page is answered with "No destination".
TEST(ConsoleRouting, PromptPrefixPicksThePage)
{
    MonitorRig rig;
    EXPECT_EQ(rig.Run("X> m"), Lines{"No destination"});
    EXPECT_TRUE(rig.Run("8>ml").empty());  // the command went with the prefix word
    // The expected line is built from what the drive's RAM holds at this moment, so the test
    // doesn't depend on the start pattern of the memory.
    EXPECT_EQ(rig.Run("8> ml ram 0 2"), Lines{"8> ms $0000  $" + [&] {
                  char b[8];
                  // Two hex digits, a blank, a dollar sign and two more digits make six characters
                  // and the terminator, which fit the eight bytes. The masks keep each value to
                  // two digits.
                  snprintf(b, sizeof b, "%02x $%02x", rig.drive8->getRAM().peek(0) & 0xFF,
                           rig.drive8->getRAM().peek(1) & 0xFF);
                  return std::string(b);
              }()});
    // "." is the page the line was typed on; the help page has no memory.
    EXPECT_EQ(rig.Run(".> m", Console::PageHelp)[0], "Current System[Help]");
    // The prefix wins over the page: typed on the help page, the command still answers for the
    // C64.
    EXPECT_EQ(rig.Run("c> m", Console::PageHelp)[0], "Current System[C64]");
    EXPECT_EQ(rig.Run("9> m")[0], "Current System[1541-9]");
    EXPECT_TRUE(rig.Run("C>").empty());
    // The trace and debugger pages are not reached by a prefix; the debugger page
    // takes no commands where it is typed either.
    EXPECT_EQ(rig.Run("5> m"), Lines{"No destination"});
    EXPECT_TRUE(rig.Run("m", Console::PageDebug).empty());
}

// Property names are case-sensitive, so "f7" is unknown although "F7" exists. The list is sorted
// as text, which puts F10 before F7.
TEST(ConsoleProperties, SetGetAndTheFunctionKeys)
{
    MonitorRig rig;
    const Lines empty = {"SET F10              \"\"", "SET F7               \"\"", "SET F8               \"\"",
                         "SET F9               \"\""};
    EXPECT_EQ(rig.Run("get"), empty);
    EXPECT_TRUE(rig.Run("set F7 \"ml ram $c000\"").empty());
    // Key 0x76 delivers the text set for F7, but only when the last argument is true; with false
    // the same key gives an empty string.
    EXPECT_EQ(rig.console->GetKeyText(Console::PageC64, 0x76, true), "ml ram $c000");
    EXPECT_EQ(rig.console->GetKeyText(Console::PageC64, 0x76, false), "");
    EXPECT_EQ(rig.Run("get \"F7\""), Lines{"SET F7               \"ml ram $c000\""});
    EXPECT_EQ(rig.Run("set f7 x"), Lines{"Unknown property[f7]"});
    EXPECT_EQ(rig.Run("get f7"), Lines{"Unknown property[f7]"});
    EXPECT_EQ(rig.Run("set"), Lines{"No property to set"});
    // A name without a value resets the property to the empty text. It stays in the list, which is
    // then equal to the one at the start.
    EXPECT_EQ(rig.Run("set F7"), Lines{"Property[F7] cleared"});
    EXPECT_EQ(rig.Run("get"), empty);
}

TEST(ConsoleProperties, WithoutAConsoleTheConsoleWordsAreRefused)
{
    MonitorRig rig;
    // A session can be built straight on the systems and the clock, with no console behind it. The
    // rig is declared first and therefore outlives the session that gets its raw pointers.
    ConsoleState session(1, rig.c64.get(), &rig.clock, rig.drive8.get(), rig.drive9.get());
    for (const char* word : {"set", "get", "call", "echo"}) {
        // The null first argument stands for the absent console. The extra word "F7" shows that
        // the refusal comes before the parameters matter: "get F7" would otherwise be a valid
        // request.
        const ConsoleLines lines = session.ExecuteCommand(nullptr, {word, "F7"});
        ASSERT_EQ(lines.size(), 1u) << word;
        EXPECT_EQ(lines[0], ErrorLine("Command not available over telnet")) << word;
    }
    // The interpreter itself works without one.
    EXPECT_EQ(session.ExecuteCommand(nullptr, {"speed"}), ConsoleLines{"100 %"});
}

// The test framework builds a new fixture object for each test, so every test gets its own rig and
// starts with untouched memory.
class ConsoleCall : public ::testing::Test {
protected:
    // Binary mode stores the line ends exactly as given, which the CRLF test relies on. The stream
    // is a temporary that closes at the end of its statement, so the file is complete before its
    // path is returned.
    std::filesystem::path write(const std::string& name, const std::string& text)
    {
        const std::filesystem::path path = rig.folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    MonitorRig rig;
};

// The blank line is skipped, and "8>" redirects its own line only: the "ml" after it lists the C64
// again and shows the 7 and 8 written by the first line.
TEST_F(ConsoleCall, RunsEveryLineOfACrlfFileOnItsPage)
{
    const auto file = write("batch.txt", "ms ram $c000 7 8\r\n  \r\n8> ms ram $10 9\r\nml ram $c000 2\r\necho \"hi\"\r\n");
    // The path is quoted so that a blank in it doesn't split it into two parameters. The result
    // holds the listing alone, because echo prints to the screen instead of adding to the returned
    // lines.
    EXPECT_EQ(rig.Run("call \"" + file.string() + "\""), Lines{"C> ms $c000  $07 $08"});
    EXPECT_EQ(rig.drive8->getRAM().peek(0x10), 9);
    const auto printed = rig.screen->Take();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].text, "hi");
    EXPECT_EQ(printed[0].page, Console::PageC64);
}

// Files are run in the order given, and the first that can't be opened ends the command. The good
// file comes second here, so its write to $c000 must not happen.
TEST_F(ConsoleCall, StopsAtTheFirstMissingFile)
{
    const auto good = write("good.txt", "ms ram $c000 5\n");
    const Lines lines = rig.Run("call nothere.txt \"" + good.string() + "\"");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Error opening file[nothere.txt]: 2 (No such file or directory)");
    EXPECT_NE(rig.Peek(0xC000), 5);
    EXPECT_EQ(rig.Run("call"), Lines{"Missing parameter for batch-file"});
}

TEST_F(ConsoleCall, NestingEndsAtSixteenLevels)
{
    const auto self = rig.folder / "self.txt";
    // The file writes a byte and then calls itself, so only the level limit can end it. The write
    // returns no lines, which leaves the limit message as the single line of the result.
    std::ofstream(self) << "ms ram $c000 1\ncall \"" << self.string() << "\"\n";
    const Lines lines = rig.Run("call \"" + self.string() + "\"");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Batch-files can not be nested deeper than 16 levels");
    // And a later CALL starts from the top again.
    EXPECT_EQ(rig.Run("call \"" + self.string() + "\""), lines);
}

// Each parameter becomes a printed line of its own, and quotes hold a text with blanks together.
// Nothing is returned to the caller; the output goes to the screen, tagged with its page.
TEST(ConsoleEcho, PrintsOnTheCommandsPage)
{
    MonitorRig rig;
    EXPECT_TRUE(rig.Run("9> echo \"Hello Drive 9\" two").empty());
    const auto printed = rig.screen->Take();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0].page, Console::PageDrive9);
    EXPECT_EQ(printed[0].text, "Hello Drive 9");
    EXPECT_EQ(printed[1].text, "two");
    EXPECT_TRUE(printed[0].mayWait);  // command output is not dropped
    rig.Run("echo x", Console::PageHelp);
    EXPECT_EQ(rig.screen->Take()[0].page, Console::PageC64);  // the current page
}

TEST(ConsoleHelp, ListUsageAndUnknownNames)
{
    MonitorRig rig;
    const Lines list = rig.Run("HELP");
    // This has to be an ASSERT, since the next lines index into the list and would read past the
    // end of an empty one.
    ASSERT_GT(list.size(), 60u);
    EXPECT_EQ(list[0], "Help:");
    EXPECT_EQ(rig.Raw("Help")[0], HeadingLine("Help:"));
    EXPECT_EQ(rig.Run("h"), list);
    EXPECT_NE(std::find(list.begin(), list.end(), "ML  Memory List      List the memory"), list.end());
    EXPECT_EQ(rig.Raw("help ml")[0], HeadingLine("Memory List:"));
    EXPECT_EQ(rig.Run("? \"re\"")[1], "RE [All] [Hard]");
    EXPECT_EQ(rig.Run("help xyz"), Lines{"No help for [XYZ]"});
    EXPECT_EQ(rig.Run("help bc"), Lines{"No help for [BC]"});
    EXPECT_EQ(rig.Run("help keys").back(), "KEYS \"LOAD%22*%22,8:RUN%0A\"");
}

TEST(ConsoleWelcome, PagesAndPrompts)
{
    MonitorRig rig;
    EXPECT_EQ(rig.console->GetPrompt(Console::PageHelp), "H>");
    EXPECT_EQ(rig.console->GetPrompt(Console::PageDrive9), "9>");
    EXPECT_EQ(rig.console->GetPrompt(Console::PageTrace), "");
    EXPECT_EQ(rig.console->GetWelcomeText(Console::PageDrive8), ConsoleLines{"1541-8 Drive Console"});
    EXPECT_EQ(StripConsoleEscapes(rig.console->GetWelcomeText(Console::PageHelp)[0]),
              "Welcome to the ZARN64 command console!");
    std::string title;
    // Starts as false so that the later check for true can only be met by the call itself. Page 6
    // is not a valid page, and the function reports that through its return value.
    bool fixed = false;
    EXPECT_TRUE(rig.console->GetPageInfo(Console::PageDebug, title, fixed));
    EXPECT_EQ(title, "ZARN64 Console - C64 Debug");
    EXPECT_TRUE(fixed);
    EXPECT_FALSE(rig.console->GetPageInfo(6, title, fixed));
}

// A page remembers layer, count, columns and the next address. After "ml ram $c000 8 4" has shown
// two lines of four bytes, a bare "ml" goes on at $c008 in the same shape.
TEST(ConsoleMemory, ListingContinuesAndReplays)
{
    MonitorRig rig;
    for (int32_t i = 0; i < 16; ++i)
        rig.c64->getRAM().poke(0xC000 + i, 0xA0 + i);
    EXPECT_EQ(rig.Run("ml ram $c000 8 4"), (Lines{"C> ms $c000  $a0 $a1 $a2 $a3", "C> ms $c004  $a4 $a5 $a6 $a7"}));
    // The cast is unchecked and only right while the state of a command page really is a
    // ConsoleState.
    auto* page = static_cast<ConsoleState*>(rig.console->GetPageState(Console::PageC64));
    EXPECT_EQ(page->GetMemoryLayer(), LayerRAM);
    EXPECT_EQ(page->GetListCount(), 8);
    EXPECT_EQ(page->GetListColumns(), 4);
    EXPECT_EQ(rig.Run("ml"), (Lines{"C> ms $c008  $a8 $a9 $aa $ab", "C> ms $c00c  $ac $ad $ae $af"}));
    // A listed line typed back writes the same bytes through the page's layer.
    for (int32_t i = 0; i < 4; ++i)
        rig.c64->getRAM().poke(0xC008 + i, 0);
    // The four bytes were zeroed just before, so $aa at $c00a can only come from this line. It
    // names no layer; the bytes reach the RAM because the page still remembers that layer from the
    // listing.
    rig.Run("C> ms $c008  $a8 $a9 $aa $ab");
    EXPECT_EQ(rig.Peek(0xC00A), 0xAA);
    // Each page keeps its own layer.
    EXPECT_EQ(static_cast<ConsoleState*>(rig.console->GetPageState(Console::PageDrive8))->GetMemoryLayer(), LayerCPU);
}

// Addresses are taken modulo 65536: $10002 becomes $0002 and -2 becomes $fffe. Counts and columns
// are clamped into their range instead of being refused.
TEST(ConsoleMemory, AddressesWrapAndCountsAreClamped)
{
    MonitorRig rig;
    rig.c64->getRAM().poke(0x0002, 0x5A);
    EXPECT_EQ(rig.Run("ml ram $10002 1")[0], "C> ms $0002  $5a");
    EXPECT_EQ(rig.Run("ml ram -2 4 4")[0].substr(0, 12), "C> ms $fffe ");
    // The four bytes listed before were $fffe, $ffff, $0000 and $0001, so the continuation starts
    // at $0002.
    EXPECT_EQ(rig.Run("ml")[0].substr(0, 12), "C> ms $0002 ");
    EXPECT_EQ(rig.Run("ml cpu $0400 0 0").size(), 1u);  // below 1: 16 bytes, 16 columns
    // 99999 is cut to 4096 bytes, and 4096 / 128 columns gives 32 lines.
    EXPECT_EQ(rig.Run("ml cpu $0400 99999 128").size(), 32u);  // 4096 bytes
    // 1000 columns are cut to 128. The address part "C> ms $0400 " takes 12 characters and each
    // byte 4, so the line is 12 + 128 * 4 = 524 long.
    EXPECT_EQ(rig.Run("ml cpu $0400 128 1000").front().size(), 524u);  // 128 columns
    // Writing wraps like listing does: the first byte lands at $ffff and the second at $0000.
    EXPECT_TRUE(rig.Run("ms ram $ffff 1 2").empty());
    EXPECT_EQ(rig.Peek(0xFFFF), 1);
    EXPECT_EQ(rig.Peek(0x0000), 2);
}

TEST(ConsoleMemory, DriveRamEndsAt07FF)
{
    MonitorRig rig;
    NativeMemory& ram = rig.drive8->getRAM();
    ram.poke(0x07FE, 0x11);
    ram.poke(0x07FF, 0x22);
    // Listing past the end of the drive's RAM is allowed; the two addresses from $0800 on read as
    // $ff.
    EXPECT_EQ(rig.Run("8> ml ram $07fe 4"), Lines{"8> ms $07fe  $11 $22 $ff $ff"});
    // The third of three bytes is the first one that cannot be written: none is.
    EXPECT_EQ(rig.Run("8> ms ram $07fe 1 2 3"), Lines{"$0800 is not writeable. Enable writing to ROM with command [m override on]"});
    EXPECT_EQ(ram.peek(0x07FE), 0x11);
    EXPECT_EQ(ram.peek(0x07FF), 0x22);
    // The override turns the refusal off, so a write that runs past the RAM now counts as a
    // success even though only its first byte is stored.
    rig.Run("8> m override on");
    EXPECT_TRUE(rig.Run("8> ms ram $07ff 1 2 3").empty());
    EXPECT_EQ(ram.peek(0x07FF), 1);  // the bytes beyond the RAM are dropped
    EXPECT_TRUE(rig.Run("8> mr ram $07f0 \"" + (rig.folder / "none").string() + "\"").size() > 1);
    // ROM, IO, CRT and VIC are no drive layers: "rom" is read as the start address.
    const Lines rom = rig.Run("8> ml rom");
    ASSERT_GT(rom.size(), 6u);
    EXPECT_EQ(rom[0], "[Startaddress] must be in following formats:");
    EXPECT_EQ(rom[4], "Layer[rom] is invalid and must be one of the following:");
    EXPECT_EQ(rom.back(), "If no layer is set, the default CPU or the last used (ML or MS) layer is taken.");
}

// All addresses and values are checked before the first byte is stored, so a failing command
// leaves memory unchanged. The override is needed for ROM, and an unknown word after it leaves the
// setting as it was.
TEST(ConsoleMemory, RomNeedsTheOverrideAndNothingIsWrittenOnAnyError)
{
    MonitorRig rig;
    // Kept from before the write and compared with 1 at the end, which proves that the 1 read back
    // was not there already.
    const int32_t kernal = rig.c64->getROMBus().peek(0xE000) & 0xFF;
    EXPECT_EQ(rig.Run("ms rom $e000 1"), Lines{"$E000 is not writeable. Enable writing to ROM with command [m override on]"});
    EXPECT_EQ(rig.Run("m override maybe")[0], "Memory");
    EXPECT_EQ(rig.Run("m")[1], "Writing to ROM is NOT allowed");
    EXPECT_TRUE(rig.Run("m override on").empty());
    EXPECT_EQ(rig.Run("m")[1], "Writing to ROM is allowed");
    EXPECT_TRUE(rig.Run("ms rom $e000 1").empty());
    EXPECT_EQ(rig.c64->getROMBus().peek(0xE000) & 0xFF, 1);
    EXPECT_NE(kernal, 1);

    // In each line a valid 1 precedes the bad value. If bytes were stored while parsing, $0400
    // would hold that 1 after the error.
    for (const char* bad : {"ms $0400 1 256", "ms $0400 1 -1", "ms $0400 1 x"}) {
        const Lines lines = rig.Run(bad);
        ASSERT_FALSE(lines.empty()) << bad;
        EXPECT_EQ(lines[0], "[Byte] must be in following formats and between 0 and 255 ($00 and $FF):") << bad;
        EXPECT_EQ(lines.back(), "If no layer is set, the default CPU or the last used (ML or MS) layer is taken.");
        EXPECT_NE(rig.Peek(0x0400), 1) << bad;
    }
    EXPECT_EQ(rig.Run("ms $0400 1", Console::PageHelp), Lines{"System has no memory [$0400]"});
    EXPECT_TRUE(rig.Run("ml", Console::PageHelp).empty());
    EXPECT_EQ(rig.Run("ms ram")[0], "Memory Set:");
}

TEST(ConsoleMemory, FilesRoundTripAndBigFilesStopAtFFFF)
{
    MonitorRig rig;
    for (int32_t i = 0; i < 4; ++i)
        rig.c64->getRAM().poke(0x1000 + i, 0x30 + i);
    const std::string image = (rig.folder / "image.bin").string();
    EXPECT_TRUE(rig.Run("mw ram $1000 4 \"" + image + "\"").empty());
    // The four bytes poked were $30 to $33, which are the characters "0123" in the file.
    EXPECT_EQ(readFile(image), "0123");
    EXPECT_TRUE(rig.Run("mr ram $2000 \"" + image + "\"").empty());
    EXPECT_EQ(rig.Peek(0x2003), 0x33);

    const std::string empty = (rig.folder / "x.bin").string();
    // A count of 0 is valid: the file is created with no content, and no error is reported.
    EXPECT_TRUE(rig.Run("mw ram $0400 0 " + empty).empty());
    EXPECT_TRUE(std::filesystem::exists(empty));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);

    const std::string big = (rig.folder / "big.bin").string();
    // From $ff00 only 256 of the 1024 bytes fit up to $ffff. The other 768 are dropped, so the
    // marker put at $0000 below must survive. Typed bytes of "ms", in contrast, do wrap.
    std::ofstream(big, std::ios::binary) << std::string(1024, '\x77');
    rig.c64->getRAM().poke(0x0000, 0x12);
    EXPECT_TRUE(rig.Run("mr ram $ff00 " + big).empty());
    EXPECT_EQ(rig.Peek(0xFFFF), 0x77);
    EXPECT_EQ(rig.Peek(0x0000), 0x12);  // cut off, not wrapped

    EXPECT_EQ(rig.Run("mw ram $1000"), (Lines{"Missing parameter [Count]", "Memory Write file:",
                                             "MW [<Layer:RAM|ROM|IO|CRT|CPU|VIC>] <Startaddress> <Count> <Filename>",
                                             "Reads the memory content from the given startaddress and writes <Count> bytes to a binary file.",
                                             "If no layer is set, the default CPU or the last used (ML or MS) layer is taken."}));
    // The folder "no" doesn't exist, so opening fails for reading and for writing alike. The two
    // commands word their message differently but end with the same system error.
    EXPECT_EQ(rig.Run("mr ram $1000 \"" + (rig.folder / "no" / "file").string() + "\"")[0],
              "Failed to open file[" + (rig.folder / "no" / "file").string() + "]: 2 (No such file or directory)");
    EXPECT_EQ(rig.Run("mw ram $1000 1 \"" + (rig.folder / "no" / "file").string() + "\"")[0],
              "Failed to write file[" + (rig.folder / "no" / "file").string() + "]: 2 (No such file or directory)");
}

// A listing consists of "ds" commands, so it can be typed back to restore a register. A register
// with named fields gets a second line that holds the names instead of the value.
TEST(ConsoleDevices, ListedLinesSetTheRegistersAgain)
{
    MonitorRig rig;
    MOS6526New& cia = rig.c64->getCIA1();
    cia.write(0xDC0E, 0x08);  // timer A stopped, one-shot
    const Lines listed = rig.Run("dl cia1 14");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], "C> ds CIA1 $0E  $08 \"Timer A control\"");
    EXPECT_EQ(listed[1], "C> ds CIA1 $0E      \"Stop|PB6 Off|Pulse|OneShot|Load[ ]|TA Clock|SP Clock|60Hz\"");
    EXPECT_EQ(rig.Run("dl cia1").size(), 16u + 3u);  // ICR and both control registers add a line
    // "c1" is a short name of the same device. A register that isn't a number lists all registers,
    // while a number out of range, as below, lists nothing.
    EXPECT_EQ(rig.Run("dl c1 x").size(), 19u);
    EXPECT_TRUE(rig.Run("dl cia1 99").empty());

    // Changes start, mode and other bits away from $08, so that the replayed lines have something
    // to bring back.
    cia.write(0xDC0E, 0x41);
    for (const std::string& line : listed)
        EXPECT_TRUE(rig.Run(line).empty()) << line;
    // The mask leaves out bit 4, the force-load strobe of the timer, which is not a stored
    // setting.
    EXPECT_EQ(cia.peek(0xDC0E) & 0xEF, 0x08);
    cia.write(0xDC0E, 0x41);
    rig.Run(listed[1]);  // the field names alone
    EXPECT_EQ(cia.peek(0xDC0E) & 0xEF, 0x08);
}

TEST(ConsoleDevices, NamedFieldsKeepTheOtherBits)
{
    MonitorRig rig;
    VIC2* vic = rig.c64->getVIC();
    // $0B is binary 01011. "38Col" clears bit 3 and "Multicolor[X]" sets bit 4, giving 10011 or
    // $13; the x offset in the low three bits stays 3. The mask ignores the bits above these
    // fields.
    vic->write(0xD016, 0x0B);  // 40 columns, x offset 3, no multicolour
    EXPECT_TRUE(rig.Run("ds vic 22 \"38Col|Multicolor[X]\"").empty());
    EXPECT_EQ(vic->peek(0xD016) & 0x1F, 0x13);
    // 38 columns contributes 0 and 40 columns contributes 8, so the OR sets bit 3 again and $13
    // becomes $1B. Field names are matched without regard to case.
    EXPECT_TRUE(rig.Run("ds V 22 \"38col|40COL\"").empty());  // two names of one field: OR
    EXPECT_EQ(vic->peek(0xD016) & 0x1F, 0x1B);
    // Only the low byte of a register value is used, so $10f is stored as $0f and not refused.
    // Memory bytes above 255 are refused by "ms".
    EXPECT_TRUE(rig.Run("ds sid 24 $10f").empty());
    EXPECT_EQ(rig.c64->getSID()->peek(0xD418), 0x0F);
    EXPECT_EQ(rig.Run("dl vic 17").size(), 2u);
    EXPECT_EQ(rig.Run("dl vic x").size(), 47u + 19u);  // $11, $16, $19, $1A and 15 colours
}

TEST(ConsoleDevices, Failures)
{
    MonitorRig rig;
    EXPECT_TRUE(rig.Run("dl").empty());
    EXPECT_TRUE(rig.Run("ds").empty());
    EXPECT_EQ(rig.Run("dl CPU"), Lines{"Sorry! CPU is not implemented"});
    EXPECT_EQ(rig.Run("dl via2"), Lines{"Sorry! VIA2 is not implemented"});
    EXPECT_TRUE(rig.Run("ds CPU 0 1").empty());
    EXPECT_EQ(rig.Run("8> dl cia1"), Lines{"CIA is only supported by C64"});
    EXPECT_EQ(rig.Run("dl sid", Console::PageHelp), Lines{"SID is only supported by C64"});
    // 29 is $1D, one past the SID's last register $1C, and the message shows it as address $D41D
    // too. The usage text follows the specific error.
    const Lines wrong = rig.Run("ds sid 29 1");
    EXPECT_EQ(wrong[0], "Invalid address[$D41D]/register[$1D] for device[SID]");
    EXPECT_EQ(wrong[1], "Device Set:");
    EXPECT_EQ(rig.Run("ds vic2 17")[0], "Device Set:");
    EXPECT_EQ(rig.Run("ds kernal 0 0")[0], "Device Set:");
    EXPECT_EQ(rig.Run("ds vic 17 zz")[0], "[Value] must be in following formats and between 0 and 255 ($00 and $FF):");
}

TEST(ConsoleKeys, TypesTheDecodedText)
{
    MonitorRig rig;
    EXPECT_TRUE(rig.Run("keys \"LOAD%22*%22,8:RUN%0A\"").empty());
    // The expectation is the event list of the plain text, so the test checks the decoding of %22
    // to a quote and %0A to a line end without fixing how events are coded.
    const std::vector<uint32_t> expected = Computer::typingEvents("LOAD\"*\",8:RUN\n");
    Keyboard& keyboard = rig.c64->getKeyboard();
    ASSERT_EQ(keyboard.getQueueLength(), static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(keyboard.getQueueEntry(static_cast<int32_t>(i)), expected[i]) << i;

    const Lines missing = rig.Run("keys");
    EXPECT_EQ(missing[0], "Missing parameter <Keys>");
    EXPECT_EQ(missing[1], "Send Keys");
    // 254 characters are still accepted and 255 are not. The longer text with an incomplete escape
    // at its end gets the same message.
    EXPECT_TRUE(rig.Run("keys " + std::string(254, 'A')).empty());
    EXPECT_EQ(rig.Run("keys " + std::string(255, 'A')), Lines{"Unable to convert text to keys"});
    EXPECT_EQ(rig.Run("keys " + std::string(300, 'A') + "%4"), Lines{"Unable to convert text to keys"});
    // With the C64 paused the wait is dropped with a notice and the text still goes in.
    rig.c64->getTrace().SetPaused(true, "Test");
    EXPECT_EQ(rig.Run("keys RUN%0A WAIT"), Lines{"Computer is paused, wait option will be ignored"});
    // The queue length is that of RUN and its line end alone, so the 254 letters accepted earlier
    // are no longer in it.
    EXPECT_EQ(keyboard.getQueueLength(), static_cast<int32_t>(Computer::typingEvents("RUN\n").size()));
}

TEST(ConsoleCollections, HelpPageHasNone)
{
    MonitorRig rig;
    EXPECT_EQ(rig.Run("cc", Console::PageHelp), Lines{"The current system[Help] can not have collections"});
    EXPECT_EQ(rig.Run("cw", Console::PageHelp), Lines{"The current system[Help] can not have collections"});
    // Gives "cc" a value to clear. The "cw" after it therefore works on an empty collection and
    // still has to create the log file.
    rig.c64->getTrace().CollectValue(1, 5);
    EXPECT_TRUE(rig.Run("cc").empty());
    EXPECT_EQ(rig.c64->getTrace().GetCollectedTotal(), 0u);
    EXPECT_TRUE(rig.Run("cw").empty());
    EXPECT_TRUE(std::filesystem::exists(rig.c64->getTrace().GetCollectLogFileName()));
}

TEST(ConsoleRunControl, PauseRunStepResetSpeed)
{
    MonitorRig rig;
    SystemTrace& trace = rig.c64->getTrace();
    EXPECT_TRUE(rig.Run("p").empty());
    EXPECT_TRUE(trace.IsPaused());
    EXPECT_EQ(trace.GetPauseReason(), "User");
    EXPECT_EQ(rig.Run("p 1000"), Lines{"C64 is already paused. Use command 'R'"});
    // The system is paused at this point, yet "p 0" complains about the count and not about the
    // pause: the count is checked first.
    for (const char* bad : {"r 0", "r -5", "p 0"})
        EXPECT_EQ(rig.Run(bad), Lines{"Cycles has to be a positive value"}) << bad;
    EXPECT_EQ(rig.Run("r x")[0], "[cycles] must be in following formats:");
    EXPECT_TRUE(trace.IsPaused());  // a bad count does not release

    // No emulation thread runs, so the cycle stands still and this value stays right for all stop
    // cycles computed below.
    const uint64_t now = rig.clock.GetCycle();
    EXPECT_EQ(rig.Run("r 1000"), Lines{"C64 will stop at cycle " + std::to_string(now + 1000) + "."});
    EXPECT_FALSE(trace.IsPaused());
    EXPECT_EQ(trace.GetPauseReason(), "User");
    EXPECT_EQ(rig.clock.GetPauseAtCycle(), now + 1000);
    // A running system accepts a cycle count too, but answers with a warning about its precision
    // instead of the stop cycle.
    EXPECT_EQ(rig.Run("r 10"), Lines{"C64 is currently running, cycle count may not be exact."});
    EXPECT_TRUE(rig.Run("r").empty());
    EXPECT_EQ(rig.Run("p 50"), Lines{"C64 will pause at cycle " + std::to_string(now + 50) + "."});

    EXPECT_EQ(rig.Run("s", Console::PageHelp), Lines{"Current system[Help] can not be stepped"});
    EXPECT_EQ(rig.Run("p", Console::PageHelp), Lines{"Current system[Help] can not be paused"});
    EXPECT_EQ(rig.Run("re", Console::PageHelp), Lines{"Current system[Help] can not be reset"});

    // The options may come in either order. A reset is only marked as pending here, and a later
    // request replaces it: drive 9 goes from a hard to a soft reset with the next command.
    EXPECT_EQ(rig.Run("re hard all"), (Lines{"C64 Reset", "1541-8 Reset", "1541-9 Reset"}));
    EXPECT_EQ(rig.drive9->getPendingReset(), SystemBase::HardReset);
    EXPECT_EQ(rig.Run("9> re"), Lines{"1541-9 Reset"});
    EXPECT_EQ(rig.drive9->getPendingReset(), SystemBase::SoftReset);
    const Lines now2 = rig.Run("re \"Now\"");
    EXPECT_EQ(now2[0], "Parameter [Now] has an invalid format");
    EXPECT_EQ(now2[1], "Reset:");

    EXPECT_EQ(rig.Run("speed", Console::PageHelp), Lines{"100 %"});
    EXPECT_TRUE(rig.Run("speed 250").empty());
    EXPECT_FLOAT_EQ(rig.clock.GetSpeed(), 2.5f);
    // 0.29 has no exact binary value, yet the speed must be shown as 29 again and not as 28. The
    // refused values 501 and 0 below leave it unchanged.
    EXPECT_TRUE(rig.Run("speed 29").empty());
    EXPECT_EQ(rig.Run("speed"), Lines{"29 %"});
    EXPECT_EQ(rig.Run("speed 501"), Lines{"Speed 501 is invalid, must be from 1 to 500 (in percent)"});
    EXPECT_EQ(rig.Run("speed 0"), Lines{"Speed 0 is invalid, must be from 1 to 500 (in percent)"});
    EXPECT_EQ(rig.Run("speed"), Lines{"29 %"});
}

TEST(ConsoleApplication, WordsGoToTheListenersOfThePage)
{
    // Returns the command and its parameters as lines so that the test can see exactly what a
    // listener was given. The command arrives in lower case, while parameters keep their case and
    // quotes.
    struct Application final : IConsoleCallback {
        ConsoleLines ExecuteCommand(const std::string& command, CommandParameterList& parameters) override
        {
            ConsoleLines lines{command};
            for (const auto& p : parameters)
                lines.push_back(p->GetText());
            // Emptying the list is deliberate here: the second listener must still receive all
            // words, so the listeners can't be sharing one list.
            parameters.clear();
            return lines;
        }
    } app, second;
    MonitorRig rig;
    EXPECT_TRUE(rig.Run("load game.d64").empty());  // nobody listens
    // The page is given the addresses of local objects. They are declared before the rig, so they
    // outlive it, and they are taken off the page again at the end.
    rig.console->GetPageState(Console::PageC64)->add(&app);
    rig.console->GetPageState(Console::PageC64)->add(&second);
    EXPECT_EQ(rig.Run("LOAD D9 \"game.d64\""),
              (Lines{"load", "D9", "\"game.d64\"", "load", "D9", "\"game.d64\""}));  // each gets all words
    EXPECT_TRUE(rig.Run("8> pal").empty());  // the other pages have their own listeners
    rig.console->GetPageState(Console::PageC64)->remove(&app);
    rig.console->GetPageState(Console::PageC64)->remove(&second);
}

TEST(ConsoleTrace, LinesPerLevelAndTheHold)
{
    MonitorRig rig;
    struct Case {
        const char* level;
        std::string expected;
    };
    // The cycle is right-aligned in eight columns and the names are padded, so lines of different
    // levels stay in line. An unknown level shows as "?" and gets no colour.
    const Case cases[] = {
        {"D", "     123 " + Attr(0x18) + "Debug   C64      CPU         $E5CF text"},
        {"E", "     123 " + Attr(0x19) + "Error   C64      CPU         $E5CF text"},
        {"I", "     123 " + Attr(0x1F) + "Info    C64      CPU         $E5CF text"},
        {"V", "     123 " + Attr(0x17) + "Verbose C64      CPU         $E5CF text"},
        {"W", "     123 " + Attr(0x1B) + "Warning C64      CPU         $E5CF text"},
        {"X", "     123 ?       C64      CPU         $E5CF text"},
    };
    for (const Case& c : cases) {
        // The level changes with each case, so no line repeats the one before and all six are
        // printed in full.
        rig.console->OnTrace(nullptr, nullptr, c.level, "C64", "CPU", 123, 0xE5CF, "text");
        const auto printed = rig.screen->Take();
        ASSERT_EQ(printed.size(), 1u) << c.level;
        EXPECT_EQ(printed[0].page, Console::PageTrace);
        EXPECT_EQ(printed[0].text, c.expected);
        EXPECT_FALSE(printed[0].mayWait);  // a listener never waits for the output
    }

    // An empty command on the trace page switches the hold. Lines that arrive during the hold are
    // not printed.
    EXPECT_EQ(rig.Run("", Console::PageTrace), Lines{"Trace paused, 'Return' to continue"});
    rig.console->OnTrace(nullptr, nullptr, "I", "C64", "CPU", 1, 0, "dropped");
    EXPECT_TRUE(rig.screen->Take().empty());
    EXPECT_EQ(rig.Run("", Console::PageTrace), Lines{"Trace run, 'Return' to pause"});
    EXPECT_EQ(rig.Run("hold", Console::PageTrace)[0], "Trace Console");
    EXPECT_TRUE(rig.Run("trace", Console::PageTrace).empty());
    // A key offered to the trace page switches the hold and is left to the editor.
    EXPECT_EQ(rig.console->GetKeyText(Console::PageTrace, 'A', true), "");
    EXPECT_TRUE(rig.console->IsTraceHold());
}

// A trace line that repeats the one before of its system is counted, not printed:
// said at 10 repeats (then 100, ...) and with its total when another line of that
// system ends the run. Another system's lines in between do not end it.
TEST(ConsoleTraceLines, RepeatsOfALineAreCountedPerSystem)
{
    MonitorRig rig;
    SystemTrace* c64 = &rig.c64->getTrace();
    SystemTrace* drive = &rig.drive8->getTrace();
    // 25 equal lines from cycle 100 to 124 are one printed line and 24 repeats. The tenth repeat
    // comes at cycle 110 and is announced there; the next mark, 100, is not reached.
    for (uint64_t cycle = 100; cycle < 125; ++cycle) {
        rig.console->OnTrace(c64, nullptr, "W", "C64", "CPU", cycle, 0xC003, "Executing Break");
        if (cycle % 5 == 0)
            rig.console->OnTrace(drive, nullptr, "I", "1541-8", "Global", cycle, 0xF260, "Density[3]");
    }
    // A different line ends the run: the total of 24 is printed first, with the cycle of the last
    // repeat, and then this line.
    rig.console->OnTrace(c64, nullptr, "E", "C64", "CPU", 125, 0xC004, "Executing KILL");
    std::vector<std::string> c64Lines;
    size_t driveLines = 0;
    for (const auto& printed : rig.screen->Take()) {
        ASSERT_EQ(printed.page, Console::PageTrace);
        const std::string text = StripConsoleEscapes(printed.text);
        if (text.find("1541-8") != std::string::npos)
            ++driveLines;
        else
            c64Lines.push_back(text);
    }
    // The drive's run is never ended by another drive line, so its four repeats produce neither a
    // mark nor a total.
    EXPECT_EQ(driveLines, 1u);  // its own run: five lines, the first printed
    EXPECT_EQ(c64Lines, (std::vector<std::string>{
                            "     100 Warning C64      CPU         $C003 Executing Break",
                            "     110 Warning C64      CPU         $C003 Executing Break (repeated 10 times)",
                            "     124 Warning C64      CPU         $C003 Executing Break (repeated 24 times)",
                            "     125 Error   C64      CPU         $C004 Executing KILL",
                        }));
}

// Lines that do not repeat (two in turn) but come in a flood: each system's second
// shows no more than its bound on the trace page, the rest is only counted.
TEST(ConsoleTraceLines, AFloodShowsNoMoreThanTheBoundPerSystem)
{
    MonitorRig rig;
    SystemTrace* c64 = &rig.c64->getTrace();
    SystemTrace* drive = &rig.drive8->getTrace();
    const uint64_t flood = LineBound::LinesPerSecond + 500;
    for (uint64_t i = 0; i < flood; ++i) {
        // Alternating texts keep each line different from the one before of its system. Otherwise
        // the repeat counting would swallow them and the bound would not be tested.
        const char* text = i % 2 == 0 ? "flood-A" : "flood-B";
        rig.console->OnTrace(c64, nullptr, "I", "C64", "CPU", 1000 + i, 0xC000, text);
        rig.console->OnTrace(drive, nullptr, "I", "1541-8", "Global", 1000 + i, 0x0500, text);
    }
    size_t c64Lines = 0, driveLines = 0;
    for (const auto& printed : rig.screen->Take()) {
        ASSERT_EQ(printed.page, Console::PageTrace);
        // The conditional yields the counter itself, so the increment applies to whichever system
        // the line belongs to. With one bound shared by both systems, the two counts would
        // together stop at LinesPerSecond.
        ++(printed.text.find("1541-8") != std::string::npos ? driveLines : c64Lines);
    }
    EXPECT_EQ(c64Lines, LineBound::LinesPerSecond);
    EXPECT_EQ(driveLines, LineBound::LinesPerSecond);
}

TEST(ConsoleNotices, BreakLineOnTheCommandPagesOnly)
{
    MonitorRig rig;
    // The printed line is built from the address and the last text; the reason "User" does not
    // appear in it.
    rig.console->OnDebugEvent(rig.c64.get(), 1, 0xE5CF, 0, 0, "User", "Continue");
    auto printed = rig.screen->Take();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].text, "Break $E5CF Continue");
    EXPECT_FALSE(printed[0].mayWait);
    // The notice depends on the page currently shown: with the trace page in front, the next event
    // prints nothing.
    rig.console->ShowPage(Console::PageTrace);
    rig.console->OnDebugEvent(rig.c64.get(), 0, 0xE5CF, 0, 0, "User", "User $E5CF");
    EXPECT_TRUE(rig.screen->Take().empty());
}

}  // namespace
