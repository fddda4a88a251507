// AS, AR, AL and AW on the pages of a real C64 and two drives.
#include <fstream>
#include <gtest/gtest.h>

#include "MonitorTestSupport.h"

namespace {

using zarn::test::MonitorRig;
using zarn::test::usageLines;
using Lines = std::vector<std::string>;

// Takes the first list by value, so the added lines go into a copy and the caller's list stays as
// it was. The tables use it for commands that print their error first and their usage text after
// it.
Lines join(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Binary mode keeps the byte order mark and the CR LF pairs as they are on disk, which the golden
// comparison needs. A file that can't be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held before. The stream is a temporary, so it is flushed and closed at
// the end of the statement and the next command reads the complete file.
void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The cast is not checked at run time, so number must be a page whose state really is a
// ConsoleState. The reference points into the rig and must not outlive it.
ConsoleState& page(MonitorRig& rig, int32_t number)
{
    return *static_cast<ConsoleState*>(rig.console->GetPageState(number));
}

// The whole test shares one rig, so memory, layer and symbols carry over from line to line. The
// START checks at the end depend on that order.
TEST(AssemblySet, LinesAndFailures)
{
    MonitorRig rig;
    EXPECT_TRUE(rig.Run("AS $C000: LDA #$01").empty());
    EXPECT_EQ(rig.Peek(0xC000), 0xA9);
    EXPECT_EQ(rig.Peek(0xC001), 0x01);
    // Here the colon after the address is left out and a layer is named. The layer is not just for
    // this line: the page's own layer is RAM afterwards.
    EXPECT_TRUE(rig.Run("AS RAM $C002 LDX #$02").empty());
    EXPECT_EQ(rig.Peek(0xC002), 0xA2);
    EXPECT_EQ(page(rig, Console::PageC64).GetMemoryLayer(), LayerRAM);
    // A replayed listing line with bytes, nesting marks and a comment.
    EXPECT_TRUE(rig.Run("AS $C004 $8D $20 $D0 | | STA $D020 ; comment").empty());
    // $C005 holds the low byte of $D020, since the 6502 stores addresses low byte first. The bytes
    // and bars in front of STA were therefore skipped and not assembled as well.
    EXPECT_EQ(rig.Peek(0xC005), 0x20);

    struct Case {
        const char* line;
        int32_t page;
        Lines expected;
    };
    // Each row compares the complete output, so an additional line fails too. $1FF doesn't fit the
    // one-byte operand of LDA #. 2147483647 is $7FFFFFFF, so the opcode would sit on the last
    // address and its operand one past the limit.
    const Case cases[] = {
        {"AS $C000: ; only a comment", Console::PageC64, join({"No assembly instruction found"}, usageLines("AS"))},
        {"AS", Console::PageC64, join({"AS needs parameter [Startaddress]"}, usageLines("AS"))},
        {"AS RAM", Console::PageC64, join({"AS needs parameter [Startaddress]"}, usageLines("AS"))},
        {"AS $C000: NOP", Console::PageHelp, {"Current selected system[Help] doesn't support an assembler"}},
        {"AR prog.asm", Console::PageHelp, {"Current selected system[Help] doesn't support an assembler"}},
        {"AL", Console::PageHelp, {"Current selected system[Help] doesn't support an assembler"}},
        {"AW x.asm", Console::PageHelp, {"Current selected system[Help] doesn't support an assembler"}},
        {"AS $C000: LDA #$1FF", Console::PageC64, {"Instruction[LDA #$1FF] can not be assembled"}},
        {"as 2147483647 lda #$12", Console::PageC64, {"Code exceeds addresslimit ($7FFFFFFF) at line: 1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.Run(c.line, c.page), c.expected) << c.line;
    }

    const Lines unknown = rig.Run("AS $C000: BNE LOOP");
    // Stops the test before the two index accesses below if fewer lines came back. Lines after the
    // second are left unchecked.
    ASSERT_GE(unknown.size(), 2u);
    EXPECT_EQ(unknown[0], "Symbol[LOOP] of argument is unknown at line[1]");
    EXPECT_EQ(unknown[1], "Collect Line Symbols");
    // A label takes the current address as its value, and this line gives none. The addresses of
    // the AS lines before it are not carried over.
    EXPECT_EQ(rig.Run("AS START: NOP")[0], "Line Symbol[START] can not be set, because no current address at line[1]");
    rig.Run("ASS $C100 START");
    // The same line still has no address, yet now the duplicate is reported: an existing symbol is
    // detected before the missing address.
    EXPECT_EQ(rig.Run("AS START: NOP")[0], "Line Symbol[START] already set at line[1]");
}

TEST(AssemblyRead, SourceFiles)
{
    MonitorRig rig;
    const auto file = rig.folder / "prog.asm";
    // Mixes what editors leave in a source: a UTF-8 byte order mark, CR LF line ends, a tab as
    // indent and a last line without a line end.
    writeFile(file, "\xEF\xBB\xBF; a program\r\nLDA #$01\r\n\tSTA $D020\r\nRTS");
    // A bare name is not looked up in the rig's folder. rfind with position 0 tests only the start
    // of the line, so the system's reason after the colon stays open.
    EXPECT_EQ(rig.Run("AR prog.asm")[0].rfind("Failed to read file [prog.asm]: ", 0), 0u);
    EXPECT_EQ(rig.Run("AR " + file.string())[0], "Need valid address for line[2]");
    EXPECT_TRUE(rig.Run("AR $C000 " + file.string()).empty());
    // Two bytes for LDA, three for STA and one for RTS fill $C000 to $C005 without a gap.
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(rig.Peek(0xC000 + i), (std::vector<int32_t>{0xA9, 0x01, 0x8D, 0x20, 0xD0, 0x60})[i]);

    // A line that fails: its error alone, nothing written, nothing left for later.
    writeFile(file, "* = $C100\nNOP\nLDA (\nNOP");
    const int32_t before = rig.Peek(0xC100);
    EXPECT_EQ(rig.Run("AR " + file.string()), Lines{"Instruction[LDA (] can not be assembled"});
    EXPECT_EQ(rig.Peek(0xC100), before);
    // A valid AS would bring out instructions still queued from the failed file; the second look
    // at $C100 shows that there were none.
    EXPECT_TRUE(rig.Run("AS $C200 NOP").empty());
    EXPECT_EQ(rig.Peek(0xC100), before);

    // A 600-character line is read as two, so later line numbers are one higher.
    writeFile(file, "NOP ;" + std::string(595, 'x') + "\nBNE NOWHERE\n");
    EXPECT_EQ(rig.Run("AR $C300 " + file.string())[0], "Symbol[NOWHERE] of argument is unknown at line[3]");

    // With a single parameter that reads as an address, AR takes it as the start address and
    // misses the file.
    EXPECT_EQ(rig.Run("AR $C000"), join({"Argument [File] not given"}, usageLines("AR")));
    const Lines missing = rig.Run("AR " + (rig.folder / "none.asm").string());
    EXPECT_EQ(missing[0], "Failed to read file [" + (rig.folder / "none.asm").string() + "]: No such file or directory");
    EXPECT_EQ(Lines(missing.begin() + 1, missing.end()), usageLines("AR"));
}

TEST(AssemblyList, ListingReplaysIntoTheSameBytes)
{
    MonitorRig rig;
    // Six instructions of 2, 3, 2, 1, 3 and 1 bytes, twelve in all, which is why l=6 below covers
    // the program exactly.
    const std::vector<int32_t> program = {0xA9, 0x01, 0x8D, 0x20, 0xD0, 0xA2, 0x05, 0xE8, 0x4C, 0x10, 0xC0, 0x0A};
    for (size_t i = 0; i < program.size(); ++i)
        rig.c64->getRAM().poke(0xC000 + static_cast<int32_t>(i), program[i]);
    // The columns are padded to a fixed width, so the trailing blanks belong to the expected text.
    EXPECT_EQ(rig.Run("al $c000 l=3"), (Lines{"C> AS $C000 $A9 $01     LDA #$01          ",
                                              "C> AS $C002 $8D $20 $D0 STA $D020         ",
                                              "C> AS $C005 $A2 $05     LDX #$05          "}));
    // The first three instructions take 2 + 3 + 2 = 7 bytes, so the listing resumes at $C007.
    const Lines rest = rig.Run("al");  // goes on from the next address
    EXPECT_EQ(rest[0], "C> AS $C007 $E8         INX               ");
    const Lines listing = rig.Run("al $c000 l=6");
    // Clears the program first; otherwise the final comparison would pass even if the replay wrote
    // nothing.
    for (size_t i = 0; i < program.size(); ++i)
        rig.c64->getRAM().poke(0xC000 + static_cast<int32_t>(i), 0);
    // The Help page has no assembler, so these lines work only because their C> prompt sends them
    // to the C64.
    for (const std::string& line : listing)
        EXPECT_TRUE(rig.Run(line, Console::PageHelp).empty()) << line;
    for (size_t i = 0; i < program.size(); ++i)
        EXPECT_EQ(rig.Peek(0xC000 + static_cast<int32_t>(i)), program[i]) << i;
}

// The stand-in Kernal is NOPs over RAM of zeros: a listing through the processor's
// view shows the ROM, whatever an earlier listing read through RAM.
TEST(AssemblyList, TheCpuLayerListsTheRomOverRamReadBefore)
{
    MonitorRig rig;
    // Zero is the opcode of BRK and $EA that of NOP, so the instruction shown tells which layer
    // was read.
    rig.c64->getRAM().poke(0xE5CD, 0x00);
    const std::string nop = "C> AS $E5CD $EA         NOP               ";
    const std::string brk = "C> AS $E5CD $00         BRK               ";
    struct Case {
        const char* line;
        std::string expected;
    };
    // The rows build on each other and must keep their order. After ML has chosen RAM, a plain AL
    // shows BRK; the AL with cpu then switches the page back, which the last row confirms without
    // naming a layer.
    const Case cases[] = {
        {"al $e5cd l=1", nop},      // the processor's view at first
        {"al ram $e5cd l=1", brk},  // the layer named
        {"al cpu $e5cd l=1", nop},
        {"ml ram $e5c0", ""},       // a layer named in ML stays the page's layer
        {"al $e5cd l=1", brk},
        {"al cpu $e5cd l=1", nop},
        {"al $e5cd l=1", nop},
    };
    for (const Case& c : cases) {
        const Lines shown = rig.Run(c.line);
        // An empty expectation marks a row that is run only for its effect on the page, so its
        // output is not checked.
        if (c.expected.empty())
            continue;
        ASSERT_EQ(shown.size(), 1u) << c.line;
        EXPECT_EQ(shown[0], c.expected) << c.line;
    }
}

TEST(AssemblyList, OptionsAndContext)
{
    MonitorRig rig;
    ConsoleState& c64 = page(rig, Console::PageC64);
    // One-byte NOPs on both sides of $C000 make every address there a valid instruction start, so
    // the lines before $C000 are predictable.
    for (int32_t a = 0xBFF0; a < 0xC010; ++a)
        rig.c64->getRAM().poke(a, 0xEA);
    // Context with four lines: $BFFE, then two addresses from the next one.
    const Lines context = rig.Run("al ram $c000 l=4 f=yes x=on");
    EXPECT_EQ(context, (Lines{"???", "C> AS $BFFE $EA         NOP               ",
                                                         "C> AS $BFFF $EA         NOP               ",
                                                         "C> AS $C000 $EA         NOP               "}));
    EXPECT_EQ(rig.Run("al $c000"), context);  // Format and Context stayed on
    EXPECT_TRUE(rig.Run("al l=1").empty());     // half of one line is none
    // Turns the context off and stores a line count of zero, with which the next AL still shows
    // one line.
    rig.Run("al x=0 l=0");
    EXPECT_EQ(rig.Run("al $c000").size(), 1u);
    // 1000 is cut to 256, and the page keeps the cut value, not the one typed.
    EXPECT_EQ(rig.Run("al $c000 lines=1000").size(), 256u);
    EXPECT_EQ(c64.GetListingLines(), 256);
    struct Case {
        const char* line;
        Lines expected;
    };
    const Lines numberHelp = {"[Lines] must be in following formats:", "$<Hex>     ($C0A1)",
                              "%<Binary>  (%1100000010100001)", "<Decimal>  (49313)"};
    const Case cases[] = {
        {"al lines=", join({"Parameter [Lines] has an invalid format"}, usageLines("AL"))},
        {"al lines=abc", join(numberHelp, usageLines("AL"))},
        {"al format=maybe",
         join({"[Format] must be in following formats:", "Yes: true|1|yes|on", "No:  false|0|no|off"}, usageLines("AL"))},
        {"al q=1", join({"Parameter[Q] is unknown"}, usageLines("AL"))},
        {"aw x.asm", join({"Nothing disassembled, use AL to disassemble before"}, usageLines("AW"))},
    };
    // Runs on the drive 8 page, where nothing has been disassembled. The C64 page already has a
    // listing, so the AW row would not give this error there.
    for (const Case& c : cases)
        EXPECT_EQ(rig.Run(c.line, Console::PageDrive8), c.expected) << c.line;
    // The refused AW must not have created its file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists("x.asm"));
    EXPECT_EQ(rig.Run("aw format=true"), join({"Argument [File] not given"}, usageLines("AW")));
}

// The whole file: RTS everywhere around a small program, so every line is known.
TEST(AssemblyWrite, FileMatchesTheGoldenText)
{
    MonitorRig rig;
    NativeMemory& ram = rig.c64->getRAM();
    for (int32_t a = 0; a < 0x10000; ++a)
        ram.poke(a, 0x60);
    // JSR $C010; LDA #$01; INX; BNE $C003; RTS
    const std::vector<int32_t> program = {0x20, 0x10, 0xC0, 0xA9, 0x01, 0xE8, 0xD0, 0xFB, 0x60};
    for (size_t i = 0; i < program.size(); ++i)
        ram.poke(0xC000 + static_cast<int32_t>(i), program[i]);
    // Without the predefined symbols: only the two of this program show.
    SystemTrace& trace = rig.c64->getTrace();
    for (const auto& symbol : trace.GetSymbols()) {
        trace.AddSymbol(symbol->address, symbol->label, symbol->comment, SymbolDefinition::User);
        trace.RemoveSymbol(symbol->address);
    }
    rig.Run("ASS $C010 Helper");
    rig.Run("ASS $C000 Main \"Entry point\"");
    // Only six lines are shown, but the golden text runs from $0000 to $FFFF, so the decoding
    // behind the listing covers all of memory.
    ASSERT_EQ(rig.Run("al ram $c000 l=5 c=true").size(), 6u);
    rig.Run("ms ram $c000 0");  // AW writes what was decoded, not what memory holds now
    const auto file = rig.folder / "out.asm";
    // Options are accepted on both sides of the file name.
    EXPECT_TRUE(rig.Run("aw f=1 b=1 a=0 " + file.string() + " format=0").empty());

    const std::string rts = "$60         RTS               \r\n";
    const std::string hole = "      ";  // no address: five blanks and the separator
    // Symbols come in address order, not in the order they were defined: Main was added last but
    // stands first. An empty comment still leaves its semicolon and blank.
    std::string golden = "\xEF\xBB\xBF"
                         "Main = $C000; Entry point\r\n"
                         "Helper = $C010; \r\n"
                         "\r\n";
    for (int32_t a = 0; a < 0xC000; ++a)
        golden += hole + rts;
    // These four instructions take 3 + 2 + 1 + 2 = 8 bytes, so the loop below continues at $C008
    // with the program's own RTS.
    golden += "\r\nMain\r\n"
              "      $20 $10 $C0 JSR Helper        ; $C010=, Entry point\r\n"
              "      $A9 $01     LDA #$01          \r\n"
              "      $E8         |  INX               \r\n"
              "      $D0 $FB     BNE $C003         \r\n";
    for (int32_t a = 0xC008; a < 0xC010; ++a)
        golden += hole + rts;
    // In the golden text this is the one instruction line that shows its address.
    golden += "\r\n\r\nHelper\r\n$C010 " + rts;
    for (int32_t a = 0xC011; a < 0x10000; ++a)
        golden += hole + rts;
    // Compared as a bool, so a mismatch reports just false and doesn't print two texts of over
    // 65,000 lines.
    EXPECT_TRUE(readFile(file) == golden);
}

}  // namespace
