// MOS6502Assembler on a real C64's memory: source lines to bytes or error texts, the
// decoding and traversal of the disassembler, and the texts of a listing line.
#include <gtest/gtest.h>
#include <random>

#include "MonitorTestSupport.h"
#include "core/SystemTrace.h"
#include "monitor/MOS6502Assembler.h"

namespace {

using zarn::test::MonitorRig;
using Bytes = std::vector<int32_t>;

// Drives MOS6502Assembler in both directions, from source text to bytes in a memory and from bytes
// to decoded statements. For the first, assemble() parses a source line by line, runs the passes
// and returns the first error with the log. Two kinds of state outlive a run: exported labels stay
// in the machine's SystemTrace and make the same label fail next time, and decoded statements stay
// in the assembler with the texts they had. Tests that reuse a rig therefore remove symbols or
// call ClearStatements where they need a fresh start.
struct Assembly {
    std::string error;  // of the first failing source line, else of the assembly
    std::vector<std::string> log;
};

// Feeds the whole source to ParseSource and then runs Assemble, even after a parse error. The
// first parse error wins over whatever Assemble reports. A default address of -1 stands for no
// current address, so a label needs a "* =" line before it.
Assembly assemble(MOS6502Assembler& assembler, INativeMemory& memory, const std::string& source,
                  int32_t defaultAddress = 0xC000)
{
    Assembly result;
    int32_t number = 0;
    size_t start = 0;
    // The <= lets the position equal the length, so an empty source is parsed as one empty line,
    // and a final newline adds one empty line. Without a final newline, end is the length and
    // start passes it, which ends the loop.
    while (start <= source.size()) {
        // When no newline is left, find returns npos, and min cuts that to the length.
        const size_t end = std::min(source.find('\n', start), source.size());
        // Lines count from 1, as the error texts do. Parsing goes on after a failing line, so the
        // numbers of later lines do not shift.
        const std::string error = assembler.ParseSource(source.substr(start, end - start), ++number);
        if (!error.empty() && result.error.empty())
            result.error = error;
        start = end + 1;
    }
    const std::string error = assembler.Assemble(&memory, defaultAddress, result.log);
    if (result.error.empty())
        result.error = error;
    return result;
}

TEST(Assembler, SourceToBytesOrErrors)
{
    struct Case {
        const char* source;
        // In a row with an error the expected byte 0 means that the cleared memory was left alone
        // at this address.
        int32_t address;  // where the bytes are looked for
        Bytes bytes;
        const char* error;
    };
    // Branch offsets count from the address after the two-byte branch. From $C000 that is $C002,
    // so $C081 is +127 ($7F) and still fits, while $C082 is one too far. From $C080 it is $C082,
    // so $C002 is -128 ($80), and $C001 is out of reach. "BNE *+0" gives $C000 - $C002 = -2, or
    // $FE. A number below $100 after a branch is taken as the offset itself. A symbol counts as a
    // 16-bit value even when it is small, so ZP = $FB needs < before the zero page form is chosen.
    const Case cases[] = {
        {"* = $C000\nLDA #$01\nSTA $D020\nRTS", 0xC000, {0xA9, 0x01, 0x8D, 0x20, 0xD0, 0x60}, ""},
        {"LDA $12", 0xC000, {0xA5, 0x12}, ""},
        {"LDA $0012", 0xC000, {0xA5, 0x12}, ""},
        {"LDA $1234", 0xC000, {0xAD, 0x34, 0x12}, ""},
        {"lda #$ff", 0xC000, {0xA9, 0xFF}, ""},
        {"LDA #%101", 0xC000, {0xA9, 0x05}, ""},
        {"LDA #'A'", 0xC000, {0xA9, 0x41}, ""},
        {"LDA ( $FB ),Y", 0xC000, {0xB1, 0xFB}, ""},
        {"LDA $12,Y", 0xC000, {0}, "Argument takes a 16bit value, but address is zeropage at line: 1"},
        {"JMP $0012", 0xC000, {0}, "Argument takes a 16bit value, but address is zeropage at line: 1"},
        {"JSR $0012", 0xC000, {0}, "Argument takes a 16bit value, but address is zeropage at line: 1"},
        {"ZP = $FB\nLDA ZP", 0xFB, {0}, "Argument takes a 16bit value, but address is zeropage at line: 2"},
        {"ZP = $FB\nLDA <ZP", 0xFB, {0xA5, 0xFB}, ""},
        {"ZP = $FB\nLDA #>ZP", 0xFB, {0xA9, 0x00}, ""},
        {"NOP", 0xC000, {0x1A}, ""},
        {"KIL", 0xC000, {0x02}, ""},
        {"NOP #1", 0xC000, {0x80, 0x01}, ""},
        {"NOP $12,X", 0xC000, {0x14, 0x12}, ""},
        {"NOP $1234,X", 0xC000, {0x1C, 0x34, 0x12}, ""},
        {"SBC #1", 0xC000, {0xE9, 0x01}, ""},
        {"RLA $12,X", 0xC000, {0x37, 0x12}, ""},
        {"ASL", 0xC000, {0}, "Instruction[ASL] can not be assembled"},
        {"ASL A", 0xC000, {0x0A}, ""},
        {"LDA ($FB), Y", 0xC000, {0}, "Instruction[LDA ($FB), Y] can not be assembled"},
        {"LDA  #1", 0xC000, {0}, "Instruction[LDA  #1] can not be assembled"},
        {"LDA#1", 0xC000, {0}, ""},  // a label spelled LDA#1
        {"LDA *", 0xC000, {0}, "Invalid relative address"},
        {"BNE *+0", 0xC000, {0xD0, 0xFE}, ""},
        {"BNE *-2", 0xC000, {0xD0, 0xFC}, ""},
        {"BNE $10", 0xC000, {0xD0, 0x10}, ""},
        {"BNE $C010", 0xC000, {0}, "Instruction[BNE $C010] can not be assembled"},
        {"BNE L\n* = $C081\nL NOP", 0xC000, {0xD0, 0x7F}, ""},
        {"BNE L\n* = $C082\nL NOP", 0xC000, {0}, "Branch to far at line: 1"},
        {"* = $C002\nL NOP\n* = $C080\nBNE L", 0xC080, {0xD0, 0x80}, ""},
        {"* = $C001\nL NOP\n* = $C080\nBNE L", 0xC080, {0}, "Branch to far at line: 4"},
        {".BYTE 1, $FF, %101, 'A',", 0xC000, {0x01, 0xFF, 0x05, 0x41}, ""},
        {".BYTE 1,,2", 0xC000, {0}, "Invalid byte data[]"},
        {".BYTE 256", 0xC000, {0}, "Invalid byte value[256]"},
        {".BYTE", 0xC000, {0}, "Invalid '.' instruction"},
        {".WORD 1", 0xC000, {0}, "Not implemented"},
        {".ORG $C000", 0xC000, {0}, ""},
        {".byte 1", 0xC000, {0x01}, ""},
        {"BORDER = $D020\nLDA #0", 0xD020, {0xA9, 0x00}, ""},
        {"BORDER = $D020\n* = $C000\nLDA #0", 0xC000, {0xA9, 0x00}, ""},
        {"L NOP\nL NOP", 0xC000, {0}, "Line Symbol[L] already set at line[2]"},
        {"BNE LOOP", 0xC000, {0}, "Symbol[LOOP] of argument is unknown at line[1]"},
        {"X = abc", 0xC000, {0}, "Symbol assignment requires an address"},
        {"* = $FFFF\nLDA #1", 0xFFFF, {0}, "Code exceeds addresslimit ($010000) at line: 2"},
        {"* = $FFFF\n.BYTE 1", 0xFFFF, {0x01}, ""},
        // Addresses beyond 24 bits are refused while parsing: the passes' sums stay
        // within their integers.
        {"2147483647 LDA #$12", 0xC000, {0}, "Code exceeds addresslimit ($7FFFFFFF) at line: 1"},
        {"* = $1000000", 0xC000, {0}, "Code exceeds addresslimit ($1000000) at line: 1"},
        {"X = -2147483647\nBNE X", 0xC000, {0}, "Code exceeds addresslimit ($80000001) at line: 1"},
        {"BNE *-2147483647", 0xC000, {0}, "Invalid relative address"},
        {"JSR InputChar", 0xC000, {0x20, 0xCF, 0xFF}, ""},  // a predefined symbol
    };
    // One rig and one assembler serve all rows, so each row has to be freed from the traces of the
    // row before.
    MonitorRig rig;
    NativeMemory& ram = rig.c64->getRAM();
    SystemTrace& trace = rig.c64->getTrace();
    MOS6502Assembler assembler(rig.c64.get(), rig.c64->getCPU());
    for (const Case& c : cases) {
        // Every case starts on cleared memory without the labels of the one before.
        for (int32_t a = 0; a < 0x10000; ++a)
            ram.poke(a, 0);
        // Several rows define the label L; one left over from an earlier row would be refused as
        // already set.
        for (const auto& symbol : trace.GetSymbols())
            trace.RemoveSymbol(symbol->address);
        EXPECT_EQ(assemble(assembler, ram, c.source).error, c.error) << c.source;
        // Runs for failing rows as well, so it also shows that they wrote nothing at the address
        // looked at.
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(ram.peek(c.address + static_cast<int32_t>(i)), c.bytes[i]) << c.source << " byte " << i;
    }
}

TEST(Assembler, SymbolsAreExportedAndTheLogTellsEachPass)
{
    MonitorRig rig;
    NativeMemory& ram = rig.c64->getRAM();
    SystemTrace& trace = rig.c64->getTrace();
    MOS6502Assembler assembler(rig.c64.get(), rig.c64->getCPU());

    // Without a default address and without a "* =" line, START has no address to take.
    const Assembly first = assemble(assembler, ram, "START NOP\nJSR InputChar ; read a key\nBNE START", -1);
    EXPECT_EQ(first.error, "Line Symbol[START] can not be set, because no current address at line[1]");
    // Succeeds with the same label, so the failed run before it did not export START.
    const Assembly ok = assemble(assembler, ram, "START NOP ; entry\nJSR InputChar ; read a key\nBNE START");
    EXPECT_EQ(ok.error, "");
    // START is logged as -1 first because the addresses are only handed out in a later pass. The
    // lines then take 1, 3 and 2 bytes, which puts them at $C000, $C001 and $C004. The branch
    // counts from $C006, and $C000 - $C006 = -6 becomes $FA.
    EXPECT_EQ(ok.log, (std::vector<std::string>{
                          "Collect Line Symbols", "00001: START = -1", "Collect Argument Symbols", "00002: InputChar",
                          "Resolve unknown symbols from global symboltable", "Found INPUTCHAR = $FFCF",
                          "Create Line Addresses", "00001: Set Line Symbol [START=$C000] to current address",
                          "00001: $C000", "00002: $C001", "00003: $C004", "Resolve Argument Symbols",
                          "00002: Resolved Argument Symbol [InputChar=$FFCF]", "00002: Use Argument[$FFCF]",
                          "00003: Resolved Argument Symbol [START=$C000]",
                          "00003: Changed Argument[$C000] to relative branch offset[$FA]", "Create Binary Data",
                          "00001: Write Instruction at[$C000]", "00002: Write Instruction at[$C001]",
                          "00003: Write Instruction at[$C004]", "Done"}));
    // Found although the source spells it START: the lookup ignores case.
    ASSERT_NE(trace.FindSymbol("start"), nullptr);
    EXPECT_EQ(trace.FindSymbol("start")->address, 0xC000);
    EXPECT_EQ(trace.FindSymbol("start")->comment, "entry");
    // The predefined symbol it used is the user's now, with the comment of its line.
    const auto used = trace.FindSymbol("InputChar");
    ASSERT_NE(used, nullptr);
    EXPECT_FALSE(used->isPredefined());
    EXPECT_EQ(used->comment, "read a key");

    // The same source again: its line label is known already.
    EXPECT_EQ(assemble(assembler, ram, "START NOP").error, "Line Symbol[START] already set at line[1]");
    // A pass 4 error writes nothing but exports what was placed.
    ram.poke(0xD000, 0x77);
    // The first HERE gets $D000 before the second one stops the run.
    EXPECT_EQ(assemble(assembler, ram, "* = $D000\nHERE NOP\nHERE NOP").error, "Line Symbol[HERE] already set at line[3]");
    // The marker $77 differs from the $1A that NOP assembles to, so a stray write would show.
    EXPECT_EQ(ram.peek(0xD000), 0x77);
    ASSERT_NE(trace.FindSymbol("HERE"), nullptr);
    // The parsed lines are dropped after a failed run too; otherwise they would be assembled again
    // with the next source.
    EXPECT_EQ(assembler.GetSourceLineCount(), 0u);
}

TEST(Assembler, NothingIsWrittenOutsideTheTargetMemory)
{
    MonitorRig rig;
    NativeMemory& driveRam = rig.drive8->getRAM();  // 2 KB at $0000-$07FF
    MOS6502Assembler assembler(rig.drive8.get(), rig.drive8->getCPU());
    // The last byte of the memory may still be used.
    EXPECT_EQ(assemble(assembler, driveRam, "* = $07FF\n.BYTE 1").error, "");
    EXPECT_EQ(driveRam.peek(0x07FF), 1);
    // The instruction starts inside the memory, but its second byte would land on $0800. The error
    // names the first address past the end.
    EXPECT_EQ(assemble(assembler, driveRam, "* = $07FF\nLDA #1").error,
              "Code exceeds addresslimit ($000800) at line: 2");
    EXPECT_EQ(assemble(assembler, driveRam, "* = $C000\nNOP").error, "Code exceeds addresslimit ($00C000) at line: 2");
    // The address is printed as an unsigned 32-bit number, so -2 reads $FFFFFFFE.
    EXPECT_EQ(assemble(assembler, driveRam, "* = -2\nNOP").error, "Code exceeds addresslimit ($FFFFFFFE) at line: 2");
    // A default address from outside the source (AR's) is held to the parser's limit.
    EXPECT_EQ(assemble(assembler, driveRam, "NOP\nNOP", 0x7FFFFFFF).error,
              "Code exceeds addresslimit ($7FFFFFFF) at line: 1");
}

// Gives each test its own rig and assembler, so memory, symbols and decoded statements start
// afresh.
class Disassembler : public ::testing::Test {
protected:
    // Writes the bytes one after another from the address on. They are taken as int32_t, like the
    // values of INativeMemory.
    void poke(int32_t address, Bytes bytes)
    {
        for (int32_t b : bytes)
            ram.poke(address++, b);
    }

    // Has to stay the first member: members are built in the order of declaration, and both ram
    // and assembler are initialised from the rig.
    MonitorRig rig;
    NativeMemory& ram = rig.c64->getRAM();
    MOS6502Assembler assembler{rig.c64.get(), rig.c64->getCPU()};
};

TEST_F(Disassembler, RunsGoOnPastReturnsUntilTheyMeetDecodedCode)
{
    // One-byte instructions everywhere, so a run that goes on past the test code starts a
    // statement at every address and cannot skip over one that is checked.
    for (int32_t a = 0; a < 0x10000; ++a)
        ram.poke(a, 0xEA);  // NOP everywhere
    // Three instructions of 2, 3 and 1 bytes, so statements start at $C000, $C002 and $C005.
    poke(0xC000, {0xA9, 0x01, 0x8D, 0x20, 0xD0, 0x60});
    assembler.Disassemble(&ram, 0xC000, 9999);
    EXPECT_NE(assembler.StatementAt(0xC000), nullptr);
    // An operand byte has no statement of its own as long as nothing decodes from there.
    EXPECT_EQ(assembler.StatementAt(0xC001), nullptr);
    EXPECT_NE(assembler.StatementAt(0xC002), nullptr);
    EXPECT_NE(assembler.StatementAt(0xC005), nullptr);
    // On past the RTS, round through $FFFF, back to the start.
    EXPECT_NE(assembler.StatementAt(0xC006), nullptr);
    EXPECT_NE(assembler.StatementAt(0xBFFF), nullptr);
    // The statements are ordered by address, not by the order of decoding: the run that wrapped
    // round put $0000 in front of the start address.
    EXPECT_EQ(assembler.FirstStatement()->address, 0);
    EXPECT_EQ(assembler.StatementAt(0xC000)->FormatInstruction(), "LDA #$01");
    EXPECT_EQ(assembler.StatementAt(0xC002)->FormatBytes(), "$8D $20 $D0");
    // One- and two-byte instructions end in a blank, three-byte ones do not.
    EXPECT_EQ(assembler.StatementAt(0xC005)->FormatBytes(), "$60 ");
    EXPECT_EQ(assembler.NextStatement(assembler.StatementAt(0xC000))->address, 0xC002);
    // Null gives null, so stepping on from the end of a walk is allowed.
    EXPECT_EQ(assembler.NextStatement(nullptr), nullptr);
}

TEST_F(Disassembler, OperandsShowSymbolsAndComments)
{
    // The branch counts from $C012, and $FC is -4, so the target shown is $C00E.
    poke(0xC010, {0xD0, 0xFC});
    poke(0xC000, {0x20, 0xD2, 0xFF});
    // Statements of 2, 1 and 1 bytes follow the JSR, at $C003, $C005 and $C006.
    poke(0xC003, {0xB1, 0xFB, 0x0A, 0x60});
    const int32_t noBudget = 1;  // follows no target
    assembler.Disassemble(&ram, 0xC010, noBudget);
    const StatementPtr branch = assembler.StatementAt(0xC010);
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->FormatInstruction(), "BNE $C00E");
    EXPECT_EQ(branch->FormatBytes(), "$D0 $FC ");
    EXPECT_EQ(assembler.StatementAt(0xC00E), nullptr);

    SystemTrace& trace = rig.c64->getTrace();
    // That run went on round the address space; decoding anew sees the symbol.
    trace.AddSymbol(0xFFD2, "CHROUT", "Output", SymbolDefinition::User);
    // Needed before decoding again: a run stops where it meets decoded code, and the old
    // statements would keep the texts made without CHROUT.
    assembler.ClearStatements();
    assembler.Disassemble(&ram, 0xC000, 1);
    const StatementPtr call = assembler.StatementAt(0xC000);
    EXPECT_EQ(call->FormatInstruction(), "JSR CHROUT");
    // The instruction shows the name in place of the address, so the comment gives the address
    // along with the symbol's own text.
    EXPECT_EQ(call->FormatComment(), "$FFD2=Output");
    // The instruction is padded to a fixed width so that comments line up. The padding stays when
    // there is no comment, as in the RTS line below.
    EXPECT_EQ(call->FormatListingLine(true, false), "JSR CHROUT        ; $FFD2=Output");
    EXPECT_EQ(assembler.StatementAt(0xC003)->FormatInstruction(), "LDA ($FB),Y");
    EXPECT_EQ(assembler.StatementAt(0xC005)->FormatInstruction(), "ASL A");
    EXPECT_EQ(assembler.StatementAt(0xC006)->FormatListingLine(true, true), "RTS               ");

    // Decoded statements keep what they showed; decoding anew shows the label.
    trace.AddSymbol(0xC000, "Start", "Start", SymbolDefinition::User);
    assembler.Disassemble(&ram, 0xC000, 1);
    EXPECT_EQ(assembler.StatementAt(0xC000)->FormatComment(), "$FFD2=Output");
    assembler.ClearStatements();
    assembler.Disassemble(&ram, 0xC000, 1);
    // The text of the operand comes first, then that of the label at the statement's own address.
    EXPECT_EQ(assembler.StatementAt(0xC000)->FormatComment(), "$FFD2=Output, Start");

    // A copy, so that setting the depth by hand leaves the stored statement as it is.
    MOS6502AssemblerStatement nested = *assembler.StatementAt(0xC006);
    nested.depth = 2;
    EXPECT_EQ(nested.FormatListingLine(false, true), "|  |  RTS               ");
    nested.depth = 7;
    // The depth is 7 but only five bars are drawn: the indentation is capped, so deep nesting
    // cannot push the text further right.
    EXPECT_EQ(nested.FormatListingLine(false, true), "|  |  |  |  |  RTS               ");
}

TEST_F(Disassembler, LoopNestingAndSubroutineMarks)
{
    for (int32_t a = 0xC000; a < 0xC200; ++a)
        ram.poke(a, 0xEA);
    poke(0xC000, {0x20, 0x00, 0xC1});  // JSR $C100
    // Counts from $C008: -4 gives $C004.
    poke(0xC006, {0xD0, 0xFC});        // inner loop back to $C004
    // Counts from $C00C: $F6 is -10, which gives $C002. That is the last operand byte of the JSR,
    // and following the branch decodes a second statement there which overlaps the call.
    poke(0xC00A, {0xD0, 0xF6});        // outer loop back to $C002
    poke(0xC100, {0x60});
    assembler.Disassemble(&ram, 0xC000, 9999);
    // Works on the statements already decoded, so it has to come after Disassemble.
    assembler.ComputeNesting();
    // Only for addresses where a statement starts; StatementAt gives null elsewhere.
    const auto depth = [&](int32_t a) { return assembler.StatementAt(a)->depth; };
    // A loop counts only for the statements strictly between its target and its branch. So $C002
    // and $C00A stay at 0, $C004 and $C006 are in the outer loop only, and $C005 alone is in both.
    EXPECT_EQ(depth(0xC002), 0);
    EXPECT_EQ(depth(0xC003), 1);
    EXPECT_EQ(depth(0xC004), 1);
    EXPECT_EQ(depth(0xC005), 2);  // inside both loops
    EXPECT_EQ(depth(0xC006), 1);
    EXPECT_EQ(depth(0xC008), 1);
    EXPECT_EQ(depth(0xC00A), 0);
    EXPECT_TRUE(assembler.StatementAt(0xC100)->subroutine);
    // The target of a branch is not marked; the target of the JSR is.
    EXPECT_FALSE(assembler.StatementAt(0xC002)->subroutine);
}

// Random memory from every start address, and a chain of thousands of calls:
// the traversal keeps its pending runs on the heap, not on the thread's stack.
TEST_F(Disassembler, RandomMemoryAndDeepChainsFromEveryStart)
{
    // The fixed seed gives the same memory on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int32_t a = 0; a < 0x10000; ++a)
        ram.poke(a, static_cast<int32_t>(random() & 0xFF));
    // The statements are kept between starts, so later runs soon meet decoded code. Nothing is
    // compared here: the loop passes by coming to its end.
    for (int32_t start = 0; start < 0x10000; ++start)
        assembler.Disassemble(&ram, start, 9999);
    // The step gives the starts $0000, $3FFF, $7FFE, $BFFD and $FFFC, the last one close to the
    // wrap at the end of memory. Clearing first makes each of them a full traversal.
    for (int32_t start = 0; start < 0x10000; start += 0x3FFF) {
        assembler.ClearStatements();
        assembler.Disassemble(&ram, start, 9999);
        EXPECT_NE(assembler.StatementAt(start), nullptr);
    }

    // JSR to the next JSR, 20000 deep: the budget ends the chain at 9998 calls.
    for (int32_t a = 0; a + 3 <= 0xF000; a += 3) {
        // Each JSR calls the address right behind itself, low byte first: the one at $0000 is $20
        // $03 $00. The last one starts at $EFFD.
        ram.poke(a, 0x20);
        ram.poke(a + 1, (a + 3) & 0xFF);
        ram.poke(a + 2, (a + 3) >> 8);
    }
    assembler.ClearStatements();
    assembler.Disassemble(&ram, 0, 20000);
    // Here the call target and the following statement are the same address, so the end of the
    // chain can also be reached by running on past the calls.
    EXPECT_NE(assembler.StatementAt(0xEFFD), nullptr);
}

}  // namespace
