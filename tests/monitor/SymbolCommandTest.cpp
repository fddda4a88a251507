// TS, TL, ASS and ASL on the pages of a real C64 and two drives, and the labels and
// routine comments that the systems carry from the start.
#include <gtest/gtest.h>

#include "MonitorTestSupport.h"
#include "core/MOS6502.h"
#include "monitor/ConsoleState.h"

namespace {

using zarn::test::MonitorRig;
using Lines = std::vector<std::string>;
using zarn::test::usageLines;

// Appends to a copy of the first list, so argument order is line order: most failures print the
// message and then the usage text, but a bare TS prints the usage first.
Lines join(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The rows share one rig and build on each other: a TL row expects the level left by the TS rows
// above it, so moving or removing a row changes what later rows must expect.
TEST(TraceLevelCommands, SetListAndFailures)
{
    MonitorRig rig;
    struct Case {
        const char* line;
        int32_t page;
        Lines expected;
    };
    // Levels belong to one system. CPU on the C64 ends at Error here, yet the last row still finds
    // it at Warning on drive 9.
    const Case cases[] = {
        {"TS cpu info", Console::PageC64, {}},
        {"TL cpu", Console::PageC64, {"C> TS CPU Info"}},
        {"TS \"CPU\" W", Console::PageC64, {}},
        {"TL CPU", Console::PageC64, {"C> TS CPU Warning"}},
        {"TS cpu xyz", Console::PageC64, join({"Invalid parameter level [xyz]"}, usageLines("TS"))},
        {"TL cpu", Console::PageC64, {"C> TS CPU Warning"}},  // a refused level changes nothing
        {"TS cpu off", Console::PageC64, {}},
        {"TL cpu", Console::PageC64, {"C> TS CPU Error"}},  // errors are never switched off
        {"TS - info", Console::PageC64, join({"Unknown module [-]"}, usageLines("TS"))},
        {"TS VIC info", Console::PageDrive8, join({"Unknown module [vic]"}, usageLines("TS"))},
        {"TS cpu", Console::PageC64, join({"Missing parameter [level]"}, usageLines("TS"))},
        {"TS", Console::PageC64, join(usageLines("TS"), {"Missing parameter [module]"})},
        {"TL nosuch", Console::PageC64, {}},
        {"TL", Console::PageHelp, join(usageLines("TL"), {"System has no tracing"})},
        {"TS cpu info", Console::PageHelp, join({"System has no tracing"}, usageLines("TS"))},
        {"TL", Console::PageDrive9,
         {"9> TS Global Info", "9> TS CPU Warning", "9> TS Memory Warning", "9> TS VIA Warning",
          "9> TS Serial Warning"}},
    };
    // Run strips the console escapes, and usageLines does the same for the expected text, so
    // colours play no part in the comparison.
    for (const Case& c : cases)
        EXPECT_EQ(rig.Run(c.line, c.page), c.expected) << c.line;

    // An empty quoted module name selects every module of the page's system.
    const Lines all = rig.Run("TL \"\"");
    // Stops the test on a wrong size, since front() and back() on an empty list would be
    // undefined.
    ASSERT_EQ(all.size(), 15u);
    EXPECT_EQ(all.front(), "C> TS Global Info");
    EXPECT_EQ(all.back(), "C> TS CARTRIDGE Info");
    // The listing replays: levels changed afterwards come back.
    rig.Run("TS sid debug");
    // The help page has no system of its own and would answer "System has no tracing"; the "C>" at
    // the start of each listed line directs it to the C64.
    for (const std::string& line : all)
        EXPECT_TRUE(rig.Run(line, Console::PageHelp).empty()) << line;
    // The listing was taken while SID stood at Warning, so its replay must undo the Debug set in
    // between.
    EXPECT_EQ(rig.Run("TL sid"), Lines{"C> TS SID Warning"});
}

// Covers the life of a symbol: names are unique regardless of case, and giving an address a new
// name frees the old one. Loop is refused at $2000 while $1000 holds it, and accepted once $1000
// is called Start.
TEST(SymbolCommands, SetReplaceRemoveAndFailures)
{
    MonitorRig rig;
    struct Case {
        const char* line;
        Lines expected;
    };
    // Printed before the usage text when an address can't be used. The three examples are the same
    // number: $C0A1 = 49313.
    const Lines numberHelp = {"[Address] must be in following formats:", "$<Hex>     ($C0A1)",
                              "%<Binary>  (%1100000010100001)", "<Decimal>  (49313)"};
    // ASS with only an address removes its symbol. A default symbol refuses this until the user
    // has replaced it; after that, removal leaves $0007 with no symbol at all, and the default
    // does not return. ASS accepts 70000 while ASL rejects it, and -2 is rejected although -1
    // stands for all addresses.
    const Case cases[] = {
        {"ASS $1000 Loop", {}},
        {"ASS $2000 LOOP", {"Symbol [LOOP] already defined"}},
        {"ASS $1000 Start", {}},
        {"ASS $2000 Loop \"Back to the top\"", {}},
        {"ASL $2000", {"C> ASS $2000 \"Loop\" \"Back to the top\""}},
        {"ASL $1000", {"C> ASS $1000 \"Start\" \"\""}},
        {"ASS $0007", {"Address $0007 has a default symbol and can not be removed"}},
        {"ASS $1234", {"Address $1234 has no symbol to remove"}},
        {"ASS $0007 SearchChar \"Other text\"", {}},
        {"ASL $0007 own", {"C> ASS $0007 \"SearchChar\" \"Other text\""}},
        {"ASS $0007", {}},
        {"ASL $0007", {}},
        {"ASS $001A StrStack", {"Symbol [StrStack] already defined"}},
        {"ASS 70000 Far", {}},
        {"ASL 70000", join(numberHelp, usageLines("ASL"))},
        {"ASL -2", join(numberHelp, usageLines("ASL"))},
        {"ASL xyz", join(numberHelp, usageLines("ASL"))},
        {"ASS xyz", join(numberHelp, usageLines("ASS"))},
        {"ASS", join({"Missing parameters"}, usageLines("ASS"))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rig.Run(c.line), c.expected) << c.line;
    EXPECT_EQ(rig.Run("ASL", Console::PageHelp), Lines{"System has no tracing"});
    EXPECT_EQ(rig.Run("ASS $1000 x", Console::PageHelp), Lines{"System has no tracing"});

    // The user's own symbols in address order; the far one is kept but not listed.
    EXPECT_EQ(rig.Run("ASL -1 own"),
              (Lines{"C> ASS $1000 \"Start\" \"\"", "C> ASS $2000 \"Loop\" \"Back to the top\""}));
    // Replayed on another page, a listing restores the symbols of its system.
    const Lines listing = rig.Run("ASL -1 own");
    // Both symbols are removed and the list is checked to be empty, so that only the replay can
    // bring them back.
    rig.Run("ASS $1000");
    rig.Run("ASS $2000");
    EXPECT_TRUE(rig.Run("ASL -1 own").empty());
    for (const std::string& line : listing)
        EXPECT_TRUE(rig.Run(line, Console::PageDrive8).empty()) << line;
    EXPECT_EQ(rig.Run("ASL -1 own"), listing);
    // The replay was typed on this page, but its "C>" lines must leave nothing in the drive's own
    // table.
    EXPECT_TRUE(rig.Run("ASL", Console::PageDrive8).empty());
}

TEST(PredefinedLabels, SymbolsOfTheC64)
{
    MonitorRig rig;
    const Lines all = rig.Run("ASL");
    ASSERT_EQ(all.size(), 58u);
    EXPECT_EQ(all.front(), "C> ASS $0007 \"SearchChar\" \"Search character\"");
    EXPECT_EQ(all.back(), "C> ASS $FFCF \"InputChar\" \"Input char on current device\"");
    // Predefined symbols are not counted as the user's own.
    EXPECT_TRUE(rig.Run("ASL -1 own").empty());
    EXPECT_TRUE(rig.Run("ASL $001A").empty());
    // The description itself contains a double quote, which the listing prints unchanged inside
    // its quoted text.
    EXPECT_EQ(rig.Run("ASL $00D4"),
              Lines{"C> ASS $00D4 \"CtrlMode\" \"Control mode (0=off else like after Inst/Del or \")\""});
    EXPECT_TRUE(rig.Run("ASL", Console::PageDrive8).empty());
}

// Bus labels and operation comments: addresses carrying a label, counted over the
// whole bus, and a few texts of each table.
TEST(PredefinedLabels, BusLabelsAndRoutineCommentsOfEverySystem)
{
    MonitorRig rig;
    // A null label and an empty one both count as no label.
    const auto countLabels = [](NativeDataBus& bus) {
        int32_t count = 0;
        for (int32_t address = 0; address < 0x10000; ++address)
            count += bus.entry(address).getLabel() && *bus.entry(address).getLabel() ? 1 : 0;
        return count;
    };
    const auto countComments = [](SystemTrace& trace) {
        int32_t count = 0;
        for (int32_t address = 0; address < 0x10000; ++address)
            count += trace.GetOperationComment(address) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(countLabels(*rig.c64->getDataBus()), 193);
    EXPECT_EQ(countComments(rig.c64->getTrace()), 92);
    // $00F0 is the last of the 24 addresses the text names, so this checks that the range includes
    // its end.
    EXPECT_STREQ(rig.c64->getDataBus()->entry(0x00F0).getLabel(), "Highbytes of screenrow starts (0x00D9-0x00F0)");
    EXPECT_STREQ(rig.c64->getTrace().GetOperationComment(0xFFD2)->c_str(), "Output char on current device");

    // Both drives must carry the same tables, whatever their number.
    for (DiscDrive1541* drive : {rig.drive8.get(), rig.drive9.get()}) {
        NativeDataBus& bus = *drive->getDataBus();
        SystemTrace& trace = drive->getTrace();
        EXPECT_EQ(countLabels(bus), 447);
        EXPECT_EQ(countComments(trace), 324);
        EXPECT_STREQ(bus.entry(0x0030).getLabel(), "Buffer pointer (LO) for disk controller");
        EXPECT_STREQ(bus.entry(0x0031).getLabel(), "Buffer pointer (HI) for disk controller");
        EXPECT_STREQ(bus.entry(0x023A).getLabel(), "Last read / written byte for channel 12");
        EXPECT_STREQ(bus.entry(0x023D).getLabel(), "Last read / written byte for channel 15");
        // The channel labels end before this address. Null is turned into an empty string first,
        // because building a std::string from null is undefined.
        EXPECT_EQ(bus.entry(0x0240).getLabel() ? std::string(bus.entry(0x0240).getLabel()) : "", "");
        EXPECT_STREQ(trace.GetOperationComment(0xFEBB)->c_str(), "1st letter DSPUR");
        EXPECT_STREQ(trace.GetOperationComment(0xFED5)->c_str(), "'A' marker for 1541 format");
        EXPECT_STREQ(trace.GetOperationComment(0xFFEA)->c_str(), "UA, U1[CD5F]");
        EXPECT_STREQ(trace.GetOperationComment(0xEAA0)->c_str(), "Power - up RESET routine");
    }

}

// With "Memory" at Debug a bus access ends with the address's label; with "CPU" at
// Info the fetch of a commented routine traces its comment.
TEST(PredefinedLabels, TraceLinesCarryLabelsAndComments)
{
    MonitorRig rig;
    Computer& c64 = *rig.c64;
    MOS6502& cpu = *c64.getCPU();
    uint64_t cycle = 0;
    // Clocks until the reset is done and no instruction is under way, so that the program counter
    // can be set cleanly below; the bound of 20 keeps a stuck reset from hanging the test.
    while (cycle < 20 && (cpu.TriggerReset || cpu.NextOpIndex != 0))
        c64.clock(cycle++);
    const uint8_t program[] = {0xA5, 0xC6, 0x20, 0xD2, 0xFF};  // LDA $C6, JSR $FFD2
    for (size_t i = 0; i < sizeof program; ++i)
        c64.getRAM().poke(0xC000 + static_cast<int32_t>(i), program[i]);
    cpu.ProgramCount = 0xC000;
    // Tracing is turned on only now, so the reset cycles are not traced at these levels.
    EXPECT_TRUE(rig.Run("TS memory debug").empty());
    EXPECT_TRUE(rig.Run("TS cpu info").empty());
    // Drops earlier prints, so the checks below can match only what the next cycles trace.
    rig.screen->Take();
    // LDA zero page takes 3 cycles and JSR 6, so the tenth cycle fetches from $FFD2; twelve leave
    // a small margin.
    for (int i = 0; i < 12; ++i)
        c64.clock(cycle++);
    // The cycles ran on this thread, so the short limit makes a missing line fail quickly instead
    // of after the default 300 seconds. WaitFor removes nothing, so the second check searches the
    // same prints.
    EXPECT_TRUE(rig.screen->WaitFor(Console::PageTrace, "Read $00C6=$00 Chars in buffer", std::chrono::milliseconds(1)));
    EXPECT_TRUE(rig.screen->WaitFor(Console::PageTrace, "Operation: Output char on current device",
                                    std::chrono::milliseconds(1)));
}

}  // namespace
