// The interpreter's help: the command list, the usage texts of the commands and the
// format help texts that the commands share.
#include <initializer_list>

#include "core/String.h"
#include "monitor/ConsoleState.h"

// In-band attribute switches inside the literal texts below.
#define HEAD "\x1b[\x1f"
// These are macros so that they can stand beside a literal and be joined to it by the compiler.
// Keep them as separate literals: in HEAD "Device:" the escape \x1f is converted before the two
// are joined, but written as one literal, "\x1fDevice:", the hexadecimal escape would also take in
// the letters D and e.
#define NORM "\x1b[\x17"

namespace {

// Builds the console's help output from constant tables. CmdHelp either prints the usage text of
// one command or walks the key and group tables to print the whole command list. AddUsageText is
// the lookup behind the first case, and other commands call it to append their usage after bad
// input. The remaining functions append fixed explanations of number, byte, boolean and layer
// parameters. They all append to the caller's lines, so a command can put an error, a format help
// and a usage text one after another in its answer.
struct Usage {
    const char* name;
    // An initializer_list only refers to its elements. The entries here are initialised in place
    // in an array at namespace scope, so the elements live as long as the program; a Usage filled
    // inside a function and kept after it returns would point to elements that are gone.
    std::initializer_list<const char*> lines;
};

// The usage texts by command name. The breakpoint, trace-level, symbol and
// assembler commands add theirs with their files.
const Usage Usages[] = {
    {"DL",
     {HEAD "Device List:", "DL <Device> [Register]", HEAD "Device:", "CPU    (C)   $0000 - $0001, SR, SP, PC, IRQ",
      "CIA1   (C1)  $DC00 - $DCFF", "CIA2   (C2)  $DD00 - $DDFF", "SID    (S)   $D400 - $D4FF",
      "VIC    (V)   $D000 - $D0FF", "VIA1   (V1)  ", "VIA2   (V2)  ", HEAD "Register:",
      "Number of the register, starting at $00, ending depends on device"}},
    {"DS",
     {HEAD "Device Set:", "DS <Device> <Register> <Value>", HEAD "Device:",
      "CPU    (C)   $0000 - $0001, SR, SP, PC, IRQ", "CIA1   (C1)  $DC00 - $DCFF", "CIA2   (C2)  $DD00 - $DDFF",
      "SID    (S)   $D400 - $D4FF", "VIC    (V)   $D000 - $D0FF", "IO1    (I1)  $DE00 - $DEFF",
      "IO2    (I2)  $DF00 - $DFFF", "CRTL   (CL)  Cartrige ROM $8000 - $9FFF",
      "CRTH1  (CH1) Cartrige ROM $A000 - $BFFF", "CRTH2  (CH2) Cartrige ROM $E000 - $FFFF",
      "KERNAL (K)   ROM $E000 - $FFFF", "BASIC  (B)   ROM $A000 - $BFFF", "VIA1   (V1)  ", "VIA2   (V2)  ",
      "ROM    (R)   1541 ROM", HEAD "Register:", "Number of the register, starting at $00, ending depends on device",
      HEAD "Value:", "Numeric value or comination of flags"}},
    {"ML",
     {HEAD "Memory List:", "ML [<Layer:RAM|ROM|IO|CRT|CPU|VIC>] [Startaddress] [Count] [Colums]",
      "Lists the memory content from the given startaddress and formats it with the number of rows.",
      "If the Startaddress is not given, listing will continue from the last command.",
      "If Count or Columns are not given, the values from the last command will be taken.",
      "If no layer is set, the default CPU or the last used (ML or MS) layer is taken."}},
    {"MS",
     {HEAD "Memory Set:", "MS [<Layer:RAM|ROM|IO|CRT|CPU|VIC>] <Startaddress> <Byte-1> [Byte-n]*",
      "Sets the memory content from the given startaddress with the byte values",
      "If no layer is set, the default CPU or the last used (ML or MS) layer is taken."}},
    {"MW",
     {HEAD "Memory Write file:", "MW [<Layer:RAM|ROM|IO|CRT|CPU|VIC>] <Startaddress> <Count> <Filename>",
      "Reads the memory content from the given startaddress and writes <Count> bytes to a binary file.",
      "If no layer is set, the default CPU or the last used (ML or MS) layer is taken."}},
    {"MR",
     {HEAD "Memory Read file:", "MR [<Layer:RAM|ROM|IO|CRT|CPU|VIC>] <Startaddress> <Filename>",
      "Writes to memory to the given startaddress from a binary file.",
      "If no layer is set, the default CPU or the last used (ML or MS) layer is taken."}},
    {"M",
     {HEAD "Memory", "M [Setting] [Value]", "", "No Setting lists the current settings.", "", "Setting:",
      "override <on|off>"}},
    {"P",
     {HEAD "Pause:", "P", "Pauses emidiently", "", "P [cycles]", HEAD "Cycles:",
      "Pauses in the given number of cycles from the current cycle", "",
      "Note: Pauses with an absolut cycle number can be done with",
      "a breakpoint like: BS 0 \"CPU.C=7000000\" BREAK ONCE"}},
    {"R",
     {HEAD "Run:", "R [cycles]", "Continues running the CPU", "", HEAD "Cycles:",
      "Cycles:    Number of cycles to run until pause again.",
      "System may stop after the given cycles, if a CPU command is not fully complete."}},
    {"S", {HEAD "Step:", "S", "Continues running the CPU for one CPU commands"}},
    {"RE",
     {HEAD "Reset:", "RE [All] [Hard]", HEAD "All:", "Reset all systems (C64, 1541/8, 1541/9)", HEAD "Hard:",
      "Switching power off and on"}},
    {"SNAPSHOT",
     {HEAD "Snapshot:", "SNAPSHOT [name]", HEAD "Name:",
      "Name prefix of the screenshots, otherwise the configured prefix.", "",
      "Screenshots are stored in the Document\\ZARN\\Records", "folder per default.",
      "There will be the number of configured images stored", "before the snapshot is triggered (precapture)"}},
    {"SPEED",
     {HEAD "Speed:", "SPEED [speed]", HEAD "Speed:", "Speed in percent from 1 to 500", "",
      "Call SPEED without parameter to output the current speed."}},
    {"ECHO",
     {HEAD "Write text to console:", "ECHO <Text>*", "", "Writes text to the current console.",
      "Each text set into \"\" will be output into a new line.", "To write text into another console, just write",
      "the prompt before the command. Example:",
      HEAD "9> echo \"Hello Drive 9\"" NORM "writes to the console for drive 9."}},
    {"CALL",
     {HEAD "Call batchfile:", "CALL <Path and filename>", "",
      "Opens a textfile and executes each line in the current console.",
      "To run commands in a specific console, just set the", "prompt to the beginning of the line.",
      HEAD "Example:", "CALL \"C:/ZARN/BATCHES/DumpMemory.txt\"", HEAD "Example (DumpMemory.txt):",
      "C> echo \"Dump memory\"", "C> ml ram $d000", "8> ml rom $f000"}},
    {"REC",
     {HEAD "Start Recording", "REC <Type> <Filename> [Duration]", "", HEAD "Type:",
      "Can be any of the following types (the first character is enough):", "Video    (.MP4)", "Midi     (.MIDI)",
      "State    (.ZR)", "", HEAD "Filename:", "Filename and/or path", "", HEAD "Duration:",
      "Optional recording duration given in seconds"}},
    {"STOP",
     {HEAD "Stop Recording", "STOP <Type>", "", HEAD "Type:",
      "Can be any of the following types (the first character is enough):", "Video", "Midi", "State"}},
    {"KEYS",
     {HEAD "Send Keys", "KEYS <Text> [Wait]", "", HEAD "Text:", "The text will be converted to cbm keys.",
      "Use upper case for normal characters.", "Use %xx as placeholder for divers keys:", "%22    \"",
      "%0A    RETURN", "%08    DEL", "%1B    STOP", "%11    CRSR left", "%12    CRSR right", "%13    CRSR up",
      "%14    CRSR down", "", HEAD "Wait:", "Option to wait until all keys were send.",
      "When computer is paused, this option will be", "ignored to prevent deadlocks.", "", HEAD "Example:",
      "KEYS \"LOAD%22*%22,8:RUN%0A\""}},
    {"LOAD",
     {HEAD "Load", "LOAD [Drive:d8|d9] <filename>", "", HEAD "Drive:",
      "Set the target floppy disc drive for g64 and d64 images.", "Default is drive 8.", "", HEAD "Filename:",
      "Depending on the file extension various files can be loaded.", "The following files are supported:",
      "Disc images: .G64, .D64", "Programs: .T64, .PRG", "Cartridges: .CRT", "States: .ZARN",
      "3D Templates: .Z3D", "State recordings: .ZR", ""}},
    {"SAVE",
     {HEAD "Save", "SAVE <Type:prg|state|d8|d9|3d> <filename>", "", HEAD "Type:",
      "prg   Writes a program file with current basic memory pointers.", "state Saves current execution state.",
      "d8    Saves the floppy disc as g64 file of drive 8.", "d9    Saves the floppy disc as g64 file of drive 9.",
      "3d    3D Template", "", HEAD "Filename:", "Filename and path to write."}},
};

// The names help looks for, in the order it compares them.
const char* const HelpNames[] = {"DL", "DS", "ML", "MS", "MW", "MR", "M", "P", "TL", "TS", "BS",
                                 "BL", "BW", "BE", "BD", "R", "S", "AL", "AW", "AR", "AS", "ASS",
                                 "ASL", "RE", "SNAPSHOT", "SPEED", "ECHO", "CALL", "REC", "STOP", "KEYS",
                                 "LOAD", "SAVE"};

// One line of the command list. The name is printed highlighted and the text follows it directly,
// so the text brings its own leading blanks for alignment: "Q" with three blanks and "DL" with two
// both start their description in the fifth column.
struct ListEntry {
    const char* name;
    const char* text;
};

// The command list: groups with a title (none for the first) and their commands;
// an entry without name is an empty line inside a group.
struct Group {
    const char* title;
    // Printed in the order written here. As with Usage, the list refers to elements that live on
    // because the groups are initialised in place at namespace scope.
    std::initializer_list<ListEntry> entries;
};

// Uses the same name and text pair as the commands, so listLine can format the keys too.
const ListEntry KeyEntries[] = {
    {"F1:", " Console just to get help"},
    {"F2:", " Console to control the C64"},
    {"F3:", " Console to control the 1541-8 drive"},
    {"F4:", " Console to control the 1541-9 drive"},
    {"F5:", " Tracing"},
};

// This table is for display only and is not consulted when help is asked for one command. A new
// command therefore needs an entry here to show up in the list, and a name in HelpNames plus a
// usage text to be explained by name. In the System group the descriptions line up behind the
// longest name: SNAPSHOT has one blank, ECHO has five.
const Group Groups[] = {
    {nullptr, {{"H", "   Help             Get help for all or a specific command"}}},
    {"Console:",
     {{"Q", "   Quit             Closes the console"}, {"X", "   Exit             Exit application"}}},
    {"Devices:",
     {{"DL", "  Device List      List the states of a device (e.g. CIA, VIC)"},
      {"DS", "  Device Set       Changes the state of a device"}}},
    {"Memory:",
     {{"ML", "  Memory List      List the memory"},
      {"MS", "  Memory Set       Changes the memory"},
      {"MW", "  Memory Write     Write memory to a file"},
      {"MR", "  Memory Read      Write memory from a file"},
      {"M", "   Memory           Changes/shows some settings"}}},
    {"Control:",
     {{"P", "   Pause            Stop CPU emidiently or with conditions"},
      {"PC", "  Pause Clear      Clear one or all pause conditions"},
      {"S", "   Step             Continue running CPU for the given number of CPU command"},
      {"R", "   Run              Continue running CPU"},
      {"RE", "  Reset            Reset"},
      {"BS", "  Breakpoint set   Set a breakpoint or action condition"},
      {"BL", "  Breakpoint list  List all breakpoints"},
      {"BC", "  Breakpoint clear Clears a breakpoint"},
      {"BE", "  Breakpoint enable Enables a breakpoint"},
      {"BD", "  Breakpoint disable Disable a breakpoint"},
      {"BW", "  Write breakpoints and symbols to a file"},
      {nullptr, nullptr},
      {"CC", "  Clear data collection"},
      {"CW", "  Write data collection to file"}}},
    {"Assembly:",
     {{"AL", "  Assembly List    Disassembles a memory content"},
      {"AS", "  Assembly Set     Assembles to memory"},
      {"AW", "  Assembly Write   Disassembles a memory content to a file"},
      {"AR", "  Assembly Read    Assembles to memory from a file"},
      {"ASS", "  Assembly Symbol Set      Set address label and comment"},
      {"ASL", "  Assembly Symbol List     List address labels and comments"}}},
    {"Settings:",
     {{"SET", " Set              Set various console settings"},
      {"GET", " Get              Get various console settings"}}},
    {"Tracing:",
     {{"TL", "  Trace List       List the tracelevel for systems and modules"},
      {"TS", "  Trace Set        Set the tracelevel for a system and module"}}},
    {"System:",
     {{"ECHO", "     Print a text to console"},
      {"CALL", "     Execute a batchfile in the console"},
      {"SNAPSHOT", " Save screenshots"},
      {"SPEED", "    Changes the emulation speed"},
      {"KEYS", "     Send key strokes"},
      {"NTSC", "     Switch to NTSC timing"},
      {"PAL", "      Switch to PAL timing"},
      {"REC", "      Record Video, Midi or State"},
      {"STOP", "     Stop Video, Midi or State recording"},
      {"LOAD", "     Load programs, discs, states, recordings, ..."},
      {"SAVE", "     Save programs, discs, states, ..."}}},
};

// The entry must have a name, because building a std::string from a null pointer is undefined.
// CmdHelp handles the nameless spacer entries itself.
std::string listLine(const ListEntry& entry)
{
    // Converting the name to std::string first is what makes the + signs work, since two plain
    // character pointers cannot be added. NORM ends the highlight before the description.
    return HEAD + std::string(entry.name) + NORM + entry.text;
}

}  // namespace

// Appends the text and returns true at the first entry whose name matches exactly, so the name has
// to be in upper case as in the table. For an unknown name it returns false and leaves lines
// unchanged, which lets CmdHelp answer with an error instead. Callers that pass a fixed name from
// the table can ignore the result.
bool AddUsageText(ConsoleLines& lines, const std::string& name)
{
    for (const Usage& usage : Usages) {
        if (name != usage.name)
            continue;
        // The range insert builds a console line from each literal and puts them behind what the
        // caller has already collected.
        lines.insert(lines.end(), usage.lines.begin(), usage.lines.end());
        return true;
    }
    return false;
}

// With a parameter it answers for that one command and returns; only without any does it go on to
// build the full list.
ConsoleLines ConsoleState::CmdHelp(CommandParameterList& parameters)
{
    ConsoleLines lines;
    if (!parameters.empty()) {
        // The name is kept as a separate string because the parameter is removed from the list
        // right after. Upper-casing lets "help dl" find DL.
        const std::string name = ToUpper(StripQuotes(parameters.front()->GetText()));
        parameters.pop_front();
        // A name has to be in HelpNames and also have a usage text. AddUsageText runs only for the
        // matching name and adds nothing when it fails, so the error line below is then the whole
        // answer.
        for (const char* known : HelpNames)
            if (name == known && AddUsageText(lines, name))
                return lines;
        lines.push_back(ErrorLine(ConsoleFormat("No help for [%s]", name.c_str())));
        return lines;
    }

    lines.push_back(HeadingLine("Help:"));
    lines.push_back("Use F1, F2, F3, F4 and F5 keys to switch between the consoles:");
    for (const ListEntry& entry : KeyEntries)
        lines.push_back(listLine(entry));
    lines.push_back("");
    lines.push_back("Available commands:");
    for (const Group& group : Groups) {
        // The first group has no title, and its null pointer must not reach the std::string
        // constructor. H therefore follows directly under "Available commands:".
        if (group.title)
            lines.push_back(NORM + std::string(group.title));
        // A nameless entry becomes an empty line, as the one between BW and CC in the Control
        // group does.
        for (const ListEntry& entry : group.entries)
            lines.push_back(entry.name ? listLine(entry) : std::string());
        // Separates the groups; the last one gets it too, so the full help ends with an empty
        // line.
        lines.push_back("");
    }
    return lines;
}

// Shows the three notations with one and the same number: $C0A1 is 12 * 4096 + 161 = 49313. It
// only explains; checking the input and reporting the failure are up to the caller.
void AddNumberFormatHelp(ConsoleLines& lines, const std::string& name)
{
    lines.push_back(HeadingLine(ConsoleFormat("[%s] must be in following formats:", name.c_str())));
    lines.push_back("$<Hex>     ($C0A1)");
    // Added as a plain literal and not through ConsoleFormat, where the percent signs would be
    // read as format specifiers.
    lines.push_back("%<Binary>  (%1100000010100001)");
    lines.push_back("<Decimal>  (49313)");
}

// The variant for values of one byte, again with one number in three notations: $A1 is 10 * 16 + 1
// = 161. DS uses it for both its register and its value, passing the parameter's name for the
// heading.
void AddByteFormatHelp(ConsoleLines& lines, const std::string& name)
{
    lines.push_back(HeadingLine(
        ConsoleFormat("[%s] must be in following formats and between 0 and 255 ($00 and $FF):", name.c_str())));
    lines.push_back("$<Hex>     ($A1)");
    lines.push_back("%<Binary>  (%10100001)");
    lines.push_back("<Decimal>  (161)");
}

// The words are only text here and are not tied to the code that reads a boolean, so a change to
// the accepted words has to be made in both places.
void AddBoolFormatHelp(ConsoleLines& lines, const std::string& name)
{
    lines.push_back(HeadingLine(ConsoleFormat("[%s] must be in following formats:", name.c_str())));
    lines.push_back("Yes: true|1|yes|on");
    lines.push_back("No:  false|0|no|off");
}

// Adds just the error line. A caller that also wants to show the accepted notations appends one of
// the format helps after it.
void AddInvalidFormatError(ConsoleLines& lines, const std::string& name)
{
    lines.push_back(ErrorLine(ConsoleFormat("Parameter [%s] has an invalid format", name.c_str())));
}

// Repeats the rejected word in the error line and then describes each layer, so the user sees the
// typed text next to the valid choices.
void AddLayerHelp(ConsoleLines& lines, const std::string& text)
{
    lines.push_back(ErrorLine(ConsoleFormat("Layer[%s] is invalid and must be one of the following:", text.c_str())));
    lines.push_back(HEAD "CPU" NORM "  Memory as it is currently visible from the CPU");
    lines.push_back(HEAD "RAM" NORM "  Direct access to the RAM");
    lines.push_back(HEAD "ROM" NORM "  Kernal, Basic, Char");
    // One blank more than the three-letter names have, so that the descriptions start in the same
    // column (2 + 3 = 3 + 2).
    lines.push_back(HEAD "IO" NORM "   VIC, SID, CIAs, IO, Color");
    lines.push_back(HEAD "CRT" NORM "  Cartridge");
    lines.push_back(HEAD "VIC" NORM "  Memory as it is currently visible from the VIC");
    lines.push_back("If no layer is set, the default CPU or the last used (ML or MS) layer is taken.");
    lines.push_back("Hint: The 1541 device only supports RAM and CPU");
}

// Gives code outside the help command the same text that help prints for LOAD, so it is kept in
// one place. The result can be ignored because the table has an entry of that name.
void GetLoadHelpText(ConsoleLines& lines)
{
    AddUsageText(lines, "LOAD");
}
