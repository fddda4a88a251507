// BS, BL, BC, BE, BD and BW on the pages of a real C64 and two drives, and the
// condition syntax shared with the scripts.
#include <fstream>
#include <gtest/gtest.h>

#include "MonitorTestSupport.h"
#include "monitor/ConsoleState.h"

namespace {

using zarn::test::MonitorRig;
using Lines = std::vector<std::string>;
using zarn::test::usageLines;

// Calls the parser directly, without a rig: it only splits the text and knows nothing of systems
// or valid elements.
TEST(TraceConditionSyntax, SeparatorsInTheirOrder)
{
    struct Case {
        const char* text;
        int32_t op;
        const char* element;
        const char* value;
    };
    // The two-character operators have to win over their first character: split at <, the first
    // row would give the value "=$10". The last row shows that the parser accepts an empty
    // element; BS is what refuses it.
    const Case cases[] = {
        {"CPU.A<=$10", TraceOpLessOrEqual, "CPU.A", "$10"},
        {"CPU.A = 5", TraceOpEqual, "CPU.A", "5"},
        {"CPU.PC<>$1000", TraceOpNotEqual, "CPU.PC", "$1000"},
        {"CPU.X>=3", TraceOpGreaterOrEqual, "CPU.X", "3"},
        {"CPU.X<3", TraceOpLess, "CPU.X", "3"},
        {"CPU.X>3", TraceOpGreater, "CPU.X", "3"},
        {"CPU.A AND $80", TraceOpAnd, "CPU.A", "$80"},
        {"CPU.A NAND $80", TraceOpNand, "CPU.A", "$80"},
        {"CPU.C MOD 4", TraceOpMod, "CPU.C", "4"},
        {"CPU.C NMOD 4", TraceOpNmod, "CPU.C", "4"},
        {"=5", TraceOpEqual, "", "5"},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that an operator the parser failed to set can't pass as a valid one.
        int32_t op = -1;
        CommandParameterPtr element, value;
        ASSERT_TRUE(ParseTraceCondition(c.text, op, element, value)) << c.text;
        EXPECT_EQ(op, c.op) << c.text;
        EXPECT_EQ(element->GetText(), c.element) << c.text;
        EXPECT_EQ(value->GetText(), c.value) << c.text;
    }
    int32_t op = -1;
    CommandParameterPtr element, value;
    EXPECT_FALSE(ParseTraceCondition("CPU.A 5", op, element, value));
    // A failed parse overwrites op with 0 and doesn't leave the -1 from before.
    EXPECT_EQ(op, 0);
    EXPECT_FALSE(ParseTraceCondition("CPU.AAND5", op, element, value));  // words need blanks
}

// Entries pile up on the rig from row to row, and the count after the loop relies on that. Setting
// a number again replaces its entry.
TEST(BreakpointCommands, SetAndListTable)
{
    MonitorRig rig;
    struct Case {
        const char* line;
        int32_t page;
        Lines listing;  // BL on the same page afterwards
    };
    // The listing is normalised: values turn decimal ($C000 becomes 49152), element names get
    // their own spelling, and a condition without an action gets BREAK. DO always brings ONCE with
    // it, typed or not.
    const Case cases[] = {
        {"BS 1 CPU.PC=$1000", Console::PageC64, {"C> BS  1 \"CPU.PC = 4096\" BREAK"}},
        {"BS 1 \"CPU.A AND $80\" \"CPU.X=0\" INFO \"A is negative\" ONCE", Console::PageC64,
         {"C> BS  1 \"CPU.A AND 128\" \"CPU.X = 0\" INFO \"A is negative\" ONCE"}},
        {"BS 2 cpu.pc=$c000 do \"ml $c000 1\"", Console::PageC64,
         {"C> BS  2 \"CPU.PC = 49152\" DO \"ml $c000 1\" ONCE"}},
        {"BS 2 CPU.PC=0 WARN SILENT DISABLE", Console::PageC64, {"C> BS  2 \"CPU.PC = 0\" WARN SILENT DISABLE"}},
        {"BS -5 CPU.C>=7000000 BREAK ONCE", Console::PageC64, {"C> BS -5 \"CPU.C >= 7000000\" BREAK ONCE"}},
        {"BS 123 \"1541.TRACK = 18\" COLLECT", Console::PageDrive9, {"9> BS 123 \"1541.Track = 18\" COLLECT"}},
        {"BS 3 VIC.RL<>0 ERROR \"raster\"", Console::PageC64, {"C> BS  3 \"VIC.RL <> 0\" ERROR \"raster\""}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(rig.Run(c.line, c.page).empty()) << c.line;
        // A negative number lists every entry: -5 comes first.
        const int32_t number = std::stoi(std::string(c.line).substr(3));
        const Lines listed = rig.Run(number < 0 ? "BL" : "BL " + std::to_string(number), c.page);
        // Compares the first listed line only, because a bare BL also prints the entries of
        // earlier rows. The min keeps the range valid when nothing was listed, so that case fails
        // as a mismatch.
        EXPECT_EQ(Lines(listed.begin(), listed.begin() + std::min<size_t>(1, listed.size())), c.listing) << c.line;
    }
    // All in ascending number order; a negative number lists all too; a number
    // without an entry lists nothing.
    const Lines all = rig.Run("BL");
    // The C64 rows used the numbers 1, 1, 2, 2, -5 and 3, which leaves four entries. Number 123
    // belongs to drive 9 and doesn't show here.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].substr(0, 8), "C> BS -5");
    EXPECT_EQ(rig.Run("BL -1"), all);
    EXPECT_TRUE(rig.Run("BL 99").empty());
}

// One rig serves all rows, so an entry set by mistake in any of them is still there for the check
// after the loop.
TEST(BreakpointCommands, FailuresSetNothing)
{
    MonitorRig rig;
    struct Case {
        const char* line;
        int32_t page;
        Lines expected;
    };
    // Messages quote the condition as typed, but the element in upper case and a bad option in
    // lower case. Without an action before it, ONCE is read as another condition. BC, BE and BD
    // accept a number that has no entry and print nothing.
    const Case cases[] = {
        {"BS 1 VIC.RL=0", Console::PageDrive8,
         {"Element[VIC.RL] in condition[VIC.RL=0] is unknown or not valid for current system[1541-8]"}},
        {"BS 1 \"CPU.A 5\"", Console::PageC64, {"No comparision in condition[CPU.A 5]"}},
        {"BS 1 =5", Console::PageC64, {"No element to compare in condition[=5]"}},
        {"BS 1 CPU.A=", Console::PageC64, {"No value to compare in condition[CPU.A=]"}},
        {"BS 1 CPU.A=x", Console::PageC64, {"Invalid value in condition[CPU.A=x]"}},
        {"BS 1 \"CPU.C MOD 0\"", Console::PageC64, {"Invalid value in condition[CPU.C MOD 0]"}},
        {"BS 1 cpu.xx=1", Console::PageC64,
         {"Element[CPU.XX] in condition[cpu.xx=1] is unknown or not valid for current system[C64]"}},
        {"BS 1 CPU.A=1 ONCE", Console::PageC64, {"No comparision in condition[ONCE]"}},
        {"BS 1 CPU.A=1 BREAK LATER", Console::PageC64, {"Invalid option[later] in condition"}},
        {"BS x CPU.A=1", Console::PageC64, {"The breakpoint number is invalid"}},
        {"BS 1 CPU.A=1", Console::PageHelp, {"The current system[Help] can not have breakpoints"}},
        {"BL", Console::PageHelp, {"The current system[Help] does not have breakpoints"}},
        {"BL x", Console::PageC64, {"The breakpoint number is invalid"}},
        {"BC x", Console::PageC64, {"The breakpoint number is invalid"}},
        {"BE x", Console::PageC64, {"The breakpoint number is invalid"}},
        {"BD x", Console::PageC64, {"The breakpoint number is invalid"}},
        {"BS", Console::PageC64, usageLines("BS")},
        {"BS 4", Console::PageC64, usageLines("BS")},
        {"BW", Console::PageC64, {"No filename"}},
        {"BC 77", Console::PageC64, {}},
        {"BE 77", Console::PageC64, {}},
        {"BD 77", Console::PageC64, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rig.Run(c.line, c.page), c.expected) << c.line;
    // These are the two systems on which the rows try to set entries. The casts give the list one
    // common element type.
    for (SystemBase* system : {static_cast<SystemBase*>(rig.c64.get()), static_cast<SystemBase*>(rig.drive8.get())})
        EXPECT_TRUE(system->getTrace().GetConditions().empty());
    // Has to come after the check for empty conditions, because this line does set an entry.
    EXPECT_EQ(rig.Run("BS 1 CPU.A=1 BREAK ONCE"), Lines{});  // with the action between, ONCE is an option
}

// A listed line is itself a valid command. The test saves one, deletes the entry and runs the line
// again to get the same entry back.
TEST(BreakpointCommands, EnableDisableClearAndReplay)
{
    MonitorRig rig;
    ASSERT_TRUE(rig.Run("BS 7 CPU.PC=$C000").empty());
    ASSERT_TRUE(rig.Run("BD 7").empty());
    const Lines disabled = rig.Run("BL");
    EXPECT_EQ(disabled, Lines{"C> BS  7 \"CPU.PC = 49152\" BREAK DISABLE"});
    ASSERT_TRUE(rig.Run("BC 7").empty());
    EXPECT_TRUE(rig.Run("BL").empty());
    // The listed line recreates the entry, disabled.
    ASSERT_TRUE(rig.Run(disabled[0], Console::PageDrive8).empty());
    EXPECT_EQ(rig.Run("BL"), disabled);
    ASSERT_TRUE(rig.Run("BE 7").empty());
    EXPECT_EQ(rig.Run("BL"), Lines{"C> BS  7 \"CPU.PC = 49152\" BREAK"});
}

// Both the C64 and drive 9 get an entry number 1, to show that numbers are counted per system and
// that BW, BC and CALL on one leave the other alone.
TEST(BreakpointCommands, WriteClearAndCallRestoreEntriesAndOwnSymbols)
{
    MonitorRig rig;
    ASSERT_TRUE(rig.Run("BS 1 CPU.PC=$C000").empty());
    ASSERT_TRUE(rig.Run("BS 2 \"CPU.A AND $80\" INFO \"negative\" ONCE").empty());
    ASSERT_TRUE(rig.Run("BS 1 CPU.PC=$E000 DO \"p\"", Console::PageDrive9).empty());
    ASSERT_TRUE(rig.Run("ASS $C000 Start \"Entry point\"").empty());
    const std::string file = (rig.folder / "f.txt").string();
    ASSERT_TRUE(rig.Run("bw " + file).empty());

    std::ifstream in(file);
    Lines written;
    for (std::string line; std::getline(in, line);)
        written.push_back(line);
    // The breakpoints come first and the symbols after them. Drive 9's entry is missing because BW
    // writes the system of the page it is typed on.
    EXPECT_EQ(written, (Lines{"C> BS  1 \"CPU.PC = 49152\" BREAK", "C> BS  2 \"CPU.A AND 128\" INFO \"negative\" ONCE",
                              "C> ASS $C000 \"Start\" \"Entry point\""}));
    // No file with the added .tmp ending may remain beside the result after a successful write.
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

    // A number writes only that entry, and the labels still.
    const std::string one = (rig.folder / "one.txt").string();
    ASSERT_TRUE(rig.Run("bw 2 " + one).empty());
    std::ifstream inOne(one);
    std::string first, second, third;
    std::getline(inOne, first);
    std::getline(inOne, second);
    EXPECT_EQ(first, "C> BS  2 \"CPU.A AND 128\" INFO \"negative\" ONCE");
    EXPECT_EQ(second, "C> ASS $C000 \"Start\" \"Entry point\"");
    // The failing third read proves that the file ends after the entry and the label, so entry 1
    // was left out.
    EXPECT_FALSE(std::getline(inOne, third));

    // Clears the breakpoints and gives ASS the address without a label, so that whatever is listed
    // after the call comes from the file.
    rig.Run("BC 1");
    rig.Run("BC 2");
    rig.Run("ASS $C000");
    ASSERT_TRUE(rig.Run("BL").empty());
    // The Help page can't have breakpoints; the prompts stored in the file bring each line to the
    // C64.
    ASSERT_TRUE(rig.Run("call " + file, Console::PageHelp).empty());
    EXPECT_EQ(rig.Run("BL"), Lines(written.begin(), written.begin() + 2));
    // Exactly one line is expected, so the predefined symbols are not counted as own ones.
    EXPECT_EQ(rig.Run("ASL -1 own"), Lines{written[2]});
    // Drive 9 still has its entry after BC 1 on the C64 and after the call. $E000 is 57344.
    EXPECT_EQ(rig.Run("BL", Console::PageDrive9), Lines{"9> BS  1 \"CPU.PC = 57344\" DO \"p\" ONCE"});

    // A folder that does not exist: the error, and nothing left behind.
    const Lines failed = rig.Run("bw " + (rig.folder / "missing" / "f.txt").string());
    ASSERT_EQ(failed.size(), 1u);
    // Only the start is compared, since the rest of the message contains a path that depends on
    // the rig's folder.
    EXPECT_EQ(failed[0].rfind("Error 2 (No such file or directory) writing file ", 0), 0u) << failed[0];
}

}  // namespace
