/*
 * Turns the command line into a map of typed values, driven by one table of options.
 * ParseCommandLine matches each word against the table, takes the following word where the
 * option's kind asks for one, and stores a bool, string or number through store, which keeps the
 * first value of a key. Start-up code then reads the map with FindArgument, where an absent key
 * means that the option was not given or its value was turned down. An unknown word or a request
 * for help ends parsing at once, with the earlier options still in the map.
 */
#include "app/ArgumentMap.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "app/ConsoleText.h"
#include "core/String.h"

using ZARNMenu::GUIElementValue;

namespace {

enum class OptionKind {
    Usage,        // -h, -?
    Flag,         // stores a fixed bool
    Path,         // stores the next word
    Number,       // stores the next word as a number
    Switch,       // stores the next word as a bool
};

// One row of the table. The fields after `key` matter only to the kinds named beside them and are
// filled with false or null elsewhere.
struct Option {
    // Compared as a whole word without regard to case, so -l does not catch -l8, and -r1541c finds
    // -r1541C.
    const char* word;
    OptionKind kind;
    // Null for Usage only. It must be the ArgumentKey constant itself and not a literal of the
    // same text, because ParseCommandLine compares two of these keys by pointer.
    const char* key;
    bool flagValue;        // Flag
    const char* message;   // Number below its minimum, Switch with an empty word
};

constexpr const char* ConsoleValueMessage =
    "Invalid value for -con, should be off, on, yes, no, true, false, 0 or 1\n";
constexpr const char* Drive8ValueMessage =
    "Invalid value for argument[-8], should be off, on, yes, no, true, false, 0 or 1\n";
constexpr const char* Drive9ValueMessage =
    "Invalid value for argument[-9], should be off, on, yes, no, true, false, 0 or 1\n";
constexpr const char* ReuSizeMessage = "Invalid REU size\n";
constexpr const char* CycleCountMessage = "Invalid number of CPU cycles\n";

// Two rows may share a key: -ntsc and -pal store true and false under Ntsc, so whichever stands
// first on the command line decides.
constexpr Option Options[] = {
    {"-h", OptionKind::Usage, nullptr, false, nullptr},
    {"-?", OptionKind::Usage, nullptr, false, nullptr},
    {"-d", OptionKind::Path, ArgumentKey::DiskImagePath, false, nullptr},
    {"-rk", OptionKind::Path, ArgumentKey::RomKernalPath, false, nullptr},
    {"-rb", OptionKind::Path, ArgumentKey::RomBasicPath, false, nullptr},
    {"-rc", OptionKind::Path, ArgumentKey::RomCharPath, false, nullptr},
    {"-r1541C", OptionKind::Path, ArgumentKey::Rom1541C000Path, false, nullptr},
    {"-r1541E", OptionKind::Path, ArgumentKey::Rom1541E000Path, false, nullptr},
    {"-reu", OptionKind::Number, ArgumentKey::Reu, false, ReuSizeMessage},
    {"-ap", OptionKind::Flag, ArgumentKey::AutoPause, true, nullptr},
    {"-ntsc", OptionKind::Flag, ArgumentKey::Ntsc, true, nullptr},
    {"-pal", OptionKind::Flag, ArgumentKey::Ntsc, false, nullptr},
    {"-con", OptionKind::Switch, ArgumentKey::Console, false, ConsoleValueMessage},
    {"-fs", OptionKind::Flag, ArgumentKey::FullScreen, true, nullptr},
    {"-8", OptionKind::Switch, ArgumentKey::Drive8, false, Drive8ValueMessage},
    {"-9", OptionKind::Switch, ArgumentKey::Drive9, false, Drive9ValueMessage},
    {"-warp", OptionKind::Flag, ArgumentKey::Warp, true, nullptr},
    {"-silent", OptionKind::Flag, ArgumentKey::Silent, true, nullptr},
    {"-limitcycles", OptionKind::Number, ArgumentKey::StopCycles, false, CycleCountMessage},
    {"-test", OptionKind::Flag, ArgumentKey::TestMode, true, nullptr},
    {"-telnet", OptionKind::Flag, ArgumentKey::Telnet, true, nullptr},
    {"-exitscreenshot", OptionKind::Path, ArgumentKey::ExitScreenshot, false, nullptr},
    {"-l8", OptionKind::Path, ArgumentKey::DiskImageDrive8, false, nullptr},
    {"-l9", OptionKind::Path, ArgumentKey::DiskImageDrive9, false, nullptr},
    {"-l", OptionKind::Path, ArgumentKey::Program, false, nullptr},
    {"-ar", OptionKind::Flag, ArgumentKey::AutoRun, true, nullptr},
    {"-crt", OptionKind::Path, ArgumentKey::Cartridge, false, nullptr},
    {"-vr", OptionKind::Flag, ArgumentKey::VR, true, nullptr},
};

// Must agree with the switch in ParseCommandLine: a kind that reads `value` there but is missing
// here would be handed a null pointer.
bool takesValue(OptionKind kind)
{
    return kind == OptionKind::Path || kind == OptionKind::Number || kind == OptionKind::Switch;
}

// The C library's decimal reading: blanks, sign, digits; no number reads as 0.
// Values beyond 32 bits are held at the nearest end instead of overflowing.
int32_t readNumber(const char* text)
{
    errno = 0;
    // Text after the digits is ignored: "512kb" gives 512, "abc" gives 0, and 3000000000 ends up
    // as 2147483647.
    const long value = strtol(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Stores under the key unless the key is present already (first occurrence wins).
void store(ArgumentMap& arguments, const char* key, ZARNMenu::GUIValuePtr value)
{
    // emplace does nothing when the key exists, so for "-ntsc -pal" the stored true stays and the
    // second value is dropped.
    arguments.emplace(key, std::move(value));
}

}  // namespace

const char* UsageText()
{
    // This text is kept by hand apart from the Options table, so a new option needs an entry in
    // both. The pointer is to a string literal and must not be freed.
    return "-d <disk image path>\tpath to the disk images\n"
           "-ntsc\t\t\tuse NTSC timing, default is PAL\n"
           "-8 <on|off>\t\t1541 disc drive 8 on or off\n"
           "-9 <on|off>\t\t1541 disc drive 9 on or off\n"
           "-reu <size in kb>\t\tRAM expansion size, 0=no expansion\n"
           "-fs\t\t\tfullscreen\n"
           "-con <yes|no> \t\topen console, default: yes\n"
           "-rk <kernal rom path>\t\tfilename and path\n"
           "-rb <basic rom path>\t\tfilename and path\n"
           "-rc <character rom path>\tfilename and path\n"
           "-r1541c <1541 $C000 rom path>\tfilename and path\n"
           "-r1541e <1541 $E000 rom path>\tfilename and path\n"
           "-l8 <discimage>\t\tload discimage to drive 8 (.g64, .d64)\n"
           "-l9 <discimage>\t\tload discimage to drive 9 (.g64, .d64)\n"
           "-l <program>\t\tload program into memory (.prg, .t64)\n"
           "-crt <cartridge>\t\tinsert cartridge (.crt)\n"
           "-ar\t\t\trun after load (.prg, .t64)\n"
           "-warp \t\t\trun with maximum speed\n"
           "-silent \t\t\trun without graphics output and userinterface\n"
           "-limitcycles <cpu-cycles> \t\t\trun number of cpu-cycles and then exit\n"
           "-exitscreenshot <screenshot> \t\t\tcreate a screenshot on exit to the given filename\n"
           "-test \t\t\t\trun in testmode for testbench\n"
           "-telnet\n"
           "-vr\t\trun in VR mode (needs openVR compatible devices)\n";
}

void PrintUsage()
{
    fputs(UsageText(), stdout);
    // Standard output may be buffered when it is not a terminal; flushing puts the usage out
    // before whatever the program does next.
    fflush(stdout);
}

// Starts at 1 because argv[0] is the program's name, so a returned index is at least 1 and can not
// be confused with the two negative results. Values that are merely turned down print a message
// and still end in ArgumentsAccepted.
int32_t ParseCommandLine(ArgumentMap& arguments, int32_t argc, const char* const* argv)
{
    for (int32_t index = 1; index < argc; ++index) {
        // A null entry reads as an empty word, which matches no option and so stops parsing as
        // invalid.
        const char* word = argv[index] ? argv[index] : "";
        const bool hasValue = index + 1 < argc;
        const Option* match = nullptr;
        for (const Option& option : Options) {
            // A value option is only that option when a word follows it.
            if (strcasecmp(word, option.word) == 0 && (!takesValue(option.kind) || hasValue)) {
                match = &option;
                break;
            }
        }
        if (!match) {
            PrintConsoleText(FormatString("Invalid argument[%s] or format\n", word), ConsoleError);
            PrintUsage();
            return index;
        }
        // The extra step consumes the value, so the loop does not see it as an option. Whatever
        // follows is taken, even a word with a dash: "-d -warp" stores "-warp" as the path and
        // does not turn warp on.
        const char* value = takesValue(match->kind) ? (argv[++index] ? argv[index] : "") : nullptr;
        switch (match->kind) {
        case OptionKind::Usage:
            PrintUsage();
            // Words after -h are not looked at, so a mistake behind it goes unreported.
            return ArgumentsUsagePrinted;
        case OptionKind::Flag:
            store(arguments, match->key, GUIElementValue::CreateBool(match->flagValue));
            break;
        case OptionKind::Path:
            store(arguments, match->key, GUIElementValue::CreateString(NarrowToWide(value)));
            break;
        case OptionKind::Number: {
            const int32_t number = readNumber(value);
            // A negative size is not stored, so the key stays absent unless an earlier -reu set
            // it; 0 is accepted and stored. The break leaves the switch only, and parsing goes on
            // with the next word.
            if (match->key == ArgumentKey::Reu && number < 0) {
                PrintConsoleText(match->message, ConsoleError);
                break;
            }
            if (match->key == ArgumentKey::StopCycles && number < 1)
                PrintConsoleText(match->message, ConsoleWarning);  // warned, stored all the same
            store(arguments, match->key, GUIElementValue::CreateInt(number));
            break;
        }
        case OptionKind::Switch: {
            // Starts true; a word the parser does not know leaves it so.
            bool flag = true;
            // An empty word stores nothing, unlike an unknown one, which stores true.
            if (value[0] == '\0') {
                PrintConsoleText(match->message, ConsoleWarning);
                break;
            }
            ParseBool(value, flag);
            store(arguments, match->key, GUIElementValue::CreateBool(flag));
            break;
        }
        }
    }
    return ArgumentsAccepted;
}

ZARNMenu::GUIValuePtr FindArgument(const ArgumentMap& arguments, const char* key)
{
    // find leaves the map as it is, where the index operator would add an empty value and make the
    // key look present. Callers must test the result before using it.
    auto it = arguments.find(key);
    return it == arguments.end() ? nullptr : it->second;
}
