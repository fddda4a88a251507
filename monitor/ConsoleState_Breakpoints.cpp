// BS, BL, BC, BE, BD and BW: the condition entries of a system's trace context, and
// the condition syntax that the scripts share. BL prints each entry as the BS line
// that recreates it; BW saves those lines and the user's symbols as a CALL file.
//
// A DO line runs on the emulation thread after the trace context has released its
// condition lock, so these commands may change the entries of their own system
// from inside an action without waiting for anything.
#include <cerrno>

#include "core/String.h"
#include "core/SystemTrace.h"
#include "monitor/ConsoleState.h"

namespace {

// Translates between command words and the condition entries of a system's trace context, in both
// directions. BS splits each condition with ParseTraceCondition, resolves its value and variable
// and stores the entry in one call after everything has parsed. BL prints entries in the word
// order that BS reads, and BW collects that listing, adds the user's symbols and writes both to a
// file. The entries live in the trace context; the tables here are constant and hold the operators
// and action words.
struct Separator {
    const char* text;
    int32_t code;
};

// The order of the search decides: "<>" and "<=" before "<", the words last.
const Separator Separators[] = {
    {"<>", TraceOpNotEqual}, {"<=", TraceOpLessOrEqual}, {">=", TraceOpGreaterOrEqual},
    {"<", TraceOpLess},      {">", TraceOpGreater},      {"=", TraceOpEqual},
    {" NAND ", TraceOpNand}, {" AND ", TraceOpAnd},      {" NMOD ", TraceOpNmod},
    {" MOD ", TraceOpMod},
};

// One row serves both directions: `word` is compared with typed input, `listed` is what BL prints,
// with its leading blank included.
struct ActionWord {
    const char* word;  // lower case
    int32_t action;
    const char* listed;
};

const ActionWord Actions[] = {
    {"do", TraceActionDo, " DO"},          {"info", TraceActionInfo, " INFO"},
    {"warn", TraceActionWarn, " WARN"},    {"error", TraceActionError, " ERROR"},
    {"break", TraceActionBreak, " BREAK"}, {"script", TraceActionScript, " SCRIPT"},
    {"collect", TraceActionCollect, " COLLECT"},
};

// Expects lower case. The result points into the constant table and stays valid; null means the
// word is no action, which is how BS tells conditions from actions.
const ActionWord* findAction(const std::string& lowered)
{
    for (const ActionWord& a : Actions)
        if (lowered == a.word)
            return &a;
    return nullptr;
}

const char* listedAction(int32_t action)
{
    for (const ActionWord& a : Actions)
        if (a.action == action)
            return a.listed;
    return " ";
}

// The trace context's system value of a page: 1 the C64, 2 drive 8, 4 drive 9.
uint32_t systemValueOf(int32_t systemIndex)
{
    // Index 3 gives 1 << 2 = 4. An index outside 1 to 3 gives 0, which also keeps the shift in
    // range.
    return systemIndex >= 1 && systemIndex <= 3 ? 1u << (systemIndex - 1) : 0u;
}

// The reverse of systemValueOf for a single system. A mask with several bits, such as 3, matches
// no case and gives an empty prompt.
const char* promptOfSystemValue(uint32_t value)
{
    switch (value) {
    case 1: return "C>";
    case 2: return "8>";
    case 4: return "9>";
    default: return "";
    }
}

}  // namespace

// Splits at the first separator in table order, not at the leftmost one in the text. "A <= 5" has
// no "<>", so "<=" cuts it into "A " and " 5"; were "=" tried first, the element would be "A <".
// The word operators match in upper case with a blank on both sides, so the caller converts the
// text beforehand.
bool ParseTraceCondition(const std::string& condition, int32_t& op, CommandParameterPtr& element,
                         CommandParameterPtr& value)
{
    // On failure `op` is 0, while `element` and `value` keep what the caller had in them.
    op = 0;
    for (const Separator& s : Separators) {
        const size_t at = condition.find(s.text);
        if (at == std::string::npos)
            continue;
        op = s.code;
        element = CommandParameter::Create(condition.substr(0, at));
        value = CommandParameter::Create(condition.substr(at + std::char_traits<char>::length(s.text)));
        return true;
    }
    return false;
}

// Reads number, conditions, action, quoted text and options in that order. Each error returns
// before the trace context is called, so a faulty line leaves the existing entries as they were.
ConsoleLines ConsoleState::CmdBreakpointSet(CommandParameterList& parameters)
{
    SystemTrace* trace = GetTrace();
    const char* systemName = GetSystemName(GetSystemIndex());
    if (!trace)
        return {ErrorLine(ConsoleFormat("The current system[%s] can not have breakpoints", systemName))};
    const uint32_t systemValue = systemValueOf(GetSystemIndex());

    int32_t number = 0;
    if (!parameters.empty()) {
        if (!ParseConsoleNumber(parameters.front()->GetText(), number))
            return {ErrorLine("The breakpoint number is invalid")};
        parameters.pop_front();
    }

    std::vector<TraceCondition> conditions;
    while (!parameters.empty()) {
        // The text as typed is kept for the messages; parsing uses the upper case copy.
        const std::string written = StripQuotes(parameters.front()->GetText());
        const std::string upper = ToUpper(written);
        // The action word ends the conditions and is left in the list, to be read again below.
        if (findAction(ToLower(upper)))
            break;
        parameters.pop_front();
        const char* shown = written.c_str();
        int32_t op = 0;
        CommandParameterPtr element, valueText;
        if (!ParseTraceCondition(upper, op, element, valueText))
            return {ErrorLine(ConsoleFormat("No comparision in condition[%s]", shown))};
        if (element->GetText().empty())
            return {ErrorLine(ConsoleFormat("No element to compare in condition[%s]", shown))};
        if (valueText->GetText().empty())
            return {ErrorLine(ConsoleFormat("No value to compare in condition[%s]", shown))};
        TraceCondition condition;
        condition.op = op;
        if (!ParseConsoleNumber64(valueText->GetText(), condition.value))
            return {ErrorLine(ConsoleFormat("Invalid value in condition[%s]", shown))};
        // MOD and NMOD by 0 can never be evaluated: refused as a value.
        if (!condition.isValid())
            return {ErrorLine(ConsoleFormat("Invalid value in condition[%s]", shown))};
        const std::string elementName = StripQuotes(element->GetText());
        // The lookup is given the current system, so an element that does not exist there is
        // refused.
        condition.variable = GetConditionVariableId(elementName, systemValue, condition.resetAtEveryInstruction);
        if (condition.variable == TraceVarNone)
            return {ErrorLine(ConsoleFormat("Element[%s] in condition[%s] is unknown or not valid for current system[%s]",
                                            elementName.c_str(), shown, systemName))};
        conditions.push_back(condition);
    }

    // Without an action word the entry is a plain break: enabled, not silent and not limited to
    // one hit.
    int32_t action = TraceActionBreak;
    std::string text;
    bool once = false, silent = false, enabled = true;
    if (!parameters.empty()) {
        // The loop above leaves a word behind only when findAction knew it, so the result is not
        // null here.
        action = findAction(ToLower(StripQuotes(parameters.front()->GetText())))->action;
        parameters.pop_front();
        // The text counts only when quoted and directly after the action. An unquoted word in its
        // place is read as an option and refused if unknown.
        if (!parameters.empty() && IsQuoted(parameters.front()->GetText())) {
            text = StripQuotes(parameters.front()->GetText());
            parameters.pop_front();
        }
        while (!parameters.empty()) {
            const std::string option = ToLower(StripQuotes(parameters.front()->GetText()));
            parameters.pop_front();
            if (option == "once")
                once = true;
            else if (option == "silent")
                silent = true;
            else if (option == "disable")
                enabled = false;
            else
                return {ErrorLine(ConsoleFormat("Invalid option[%s] in condition", option.c_str()))};
        }
        if (action == TraceActionDo)
            once = true;  // a command line that fired on every cycle would flood the page
    }

    // Tested after the action has been read, so "BS 1 BREAK" answers with the usage and leaves
    // entry 1 alone.
    if (conditions.empty()) {
        ConsoleLines usage;
        AddUsageText(usage, "BS");
        return usage;
    }
    // The DO line keeps the rights of this session, wherever it runs later, from the
    // moment the entry can fire.
    SetConditionWithRights(*trace, systemValue, number, conditions, action, text, once, enabled, silent,
                           GetRights() ? GetRights() : LocalRights());
    return {};
}

// Errors and listings are both returned as lines, so `failed` tells a caller which it got; BW
// needs this to avoid saving an error message. It may be null and is written only on failure.
ConsoleLines ConsoleState::CmdBreakpointList(CommandParameterList& parameters, bool* failed)
{
    SystemTrace* trace = GetTrace();
    const auto fail = [&](const std::string& line) {
        if (failed)
            *failed = true;
        return ConsoleLines{ErrorLine(line)};
    };
    if (!trace)
        return fail(ConsoleFormat("The current system[%s] does not have breakpoints", GetSystemName(GetSystemIndex())));
    // A negative number selects all entries. A number that matches none gives an empty listing,
    // not an error.
    int32_t number = -1;
    if (!parameters.empty()) {
        if (!ParseConsoleNumber(parameters.front()->GetText(), number))
            return fail("The breakpoint number is invalid");
        parameters.pop_front();
    }

    ConsoleLines lines;
    for (const auto& [entryNumber, entry] : trace->GetConditions()) {
        if (number >= 0 && entryNumber != number)
            continue;
        std::string conditions;
        // Each condition is put in quotes, so that it comes back as one word when the line is read
        // by BS. Values are printed in decimal, whatever base they were typed in: 255 for $FF.
        for (const TraceCondition& c : entry->conditions)
            conditions += ConsoleFormat(" \"%s %s %lld\"", GetConditionVariableName(c.variable),
                                        GetConditionOperatorName(c.op), static_cast<long long>(c.value));
        std::string line = ConsoleFormat("%s BS %2d%s%s", promptOfSystemValue(entry->systemMask), entryNumber,
                                         conditions.c_str(), listedAction(entry->action));
        // Must come before the options, because BS accepts the text only directly behind the
        // action.
        if (!entry->text.empty())
            line += " \"" + entry->text + "\"";
        if (entry->once)
            line += " ONCE";
        if (entry->silent)
            line += " SILENT";
        // Being enabled is the default of BS, so only the exception is printed.
        if (!entry->enabled)
            line += " DISABLE";
        lines.push_back(line);
    }
    return lines;
}

// Shared start of the commands that clear, enable and disable. `trace` and `number` are set before
// anything can fail; on false an error line has been added and `trace` may be null. With no number
// given, `number` is -1 and is passed on as such.
bool ConsoleState::ParseBreakpointNumber(CommandParameterList& parameters, ConsoleLines& lines, int32_t& number,
                                         SystemTrace*& trace)
{
    trace = GetTrace();
    number = -1;
    if (!trace) {
        lines.push_back(ErrorLine(
            ConsoleFormat("The current system[%s] does not have breakpoints", GetSystemName(GetSystemIndex()))));
        return false;
    }
    if (!parameters.empty()) {
        if (!ParseConsoleNumber(parameters.front()->GetText(), number)) {
            lines.push_back(ErrorLine("The breakpoint number is invalid"));
            return false;
        }
        parameters.pop_front();
    }
    return true;
}

ConsoleLines ConsoleState::CmdBreakpointClear(CommandParameterList& parameters)
{
    ConsoleLines lines;
    int32_t number = -1;
    SystemTrace* trace = nullptr;
    if (ParseBreakpointNumber(parameters, lines, number, trace))
        RemoveConditionWithRights(*trace, number);
    return lines;
}

ConsoleLines ConsoleState::enableBreakpoint(CommandParameterList& parameters, bool enable)
{
    ConsoleLines lines;
    int32_t number = -1;
    SystemTrace* trace = nullptr;
    if (ParseBreakpointNumber(parameters, lines, number, trace))
        trace->EnableCondition(number, enable);
    return lines;
}

// Builds the file from the output of two other commands, each of which must take its own words off
// the front of the list until the file name is left.
ConsoleLines ConsoleState::CmdBreakpointWrite(CommandParameterList& parameters)
{
    // A single word is the file name. The -1 put before it keeps the listing from reading it as a
    // number and selects all entries; "BW 3 name" saves entry 3 alone.
    if (parameters.size() == 1)
        parameters.push_front(CommandParameter::Create("-1"));
    bool failed = false;
    ConsoleLines written = CmdBreakpointList(parameters, &failed);
    if (failed)
        return written;
    // Then the user's own symbols of every address: ASL -1 own.
    parameters.push_front(CommandParameter::Create("own"));
    // Pushed in reverse, so the symbol command reads -1, then "own", with the file name behind
    // them.
    parameters.push_front(CommandParameter::Create("-1"));
    const ConsoleLines symbols = CmdSymbolList(parameters);
    if (parameters.empty())
        return {ErrorLine("No filename")};
    const std::string fileName = StripQuotes(parameters.front()->GetText());
    parameters.pop_front();
    ConsoleLines lines;
    HostFile file;
    if (!hostFile(fileName, file, lines))
        return lines;
    // Checked before the text is put together; the actual write can still fail and is checked
    // again below.
    if (const int refused = CheckWriteTarget(file))
        return {ErrorLine(HostFileFailure(file, refused, ConsoleFormat("Error writing file %s: %s", fileName.c_str(),
                                                                       HostFileErrorText(refused).c_str())))};
    written.insert(written.end(), symbols.begin(), symbols.end());

    std::string text;
    // Console escapes serve the screen and would not be valid command text in a file. Lines end in
    // a bare LF here, unlike the CR LF of AW.
    for (const std::string& line : written)
        text += StripConsoleEscapes(line) + "\n";
    // A failed write keeps the file that was there.
    if (const int error = WriteHostFile(file, text.data(), text.size()))
        return {ErrorLine(HostFileFailure(file, error, ConsoleFormat("Error %s writing file %s",
                                                                     HostFileErrorNumber(error).c_str(),
                                                                     fileName.c_str())))};
    return {};
}
