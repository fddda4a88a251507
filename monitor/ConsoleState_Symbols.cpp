// TS and TL (trace levels of a system's modules) and ASS and ASL (address symbols).
// Both listings are command lines behind the page's prompt, so a saved listing
// replayed through CALL restores the same levels or symbols.
#include <mutex>

#include "core/String.h"
#include "core/SystemTrace.h"
#include "monitor/ConsoleState.h"

namespace {

// Indexed by level number, so the order must match levelOfKeyword(). TL prints these words and TS
// reads them back by their first letter, which therefore has to stay different for each level.
const char* const LevelNames[] = {"Off", "Error", "Warning", "Info", "Verbose", "Debug"};

// The level of a keyword by its first letter, -1 for none.
int32_t levelOfKeyword(const std::string& lowered)
{
    // Just the first letter counts, so "d" and "debug" both give 5. It must be lower case already.
    // An empty word becomes '\0' and falls through to -1.
    switch (lowered.empty() ? '\0' : lowered[0]) {
    case 'o': return 0;
    case 'e': return 1;
    case 'w': return 2;
    case 'i': return 3;
    case 'v': return 4;
    case 'd': return 5;
    default: return -1;
    }
}

// A slot a user can name: "-" holds a place in a drive's numbering only.
bool isRealModule(const char* name)
{
    // Null is ruled out first, because building a std::string from a null pointer is undefined.
    return name && *name && std::string(name) != "-";
}

// Both texts are quoted even when empty, so a symbol with just a comment is printed with "" in the
// label's place and the comment stays in second position.
std::string symbolLine(const std::string& prompt, const SymbolDefinition& symbol)
{
    return ConsoleFormat("%s ASS $%04X \"%s\" \"%s\"", prompt.c_str(), static_cast<uint32_t>(symbol.address),
                         symbol.label.c_str(), symbol.comment.c_str());
}

}  // namespace

// Takes a module and a level, and sets the level once both have been recognised. Each failure is
// answered with its error and the usage, and leaves the levels as they are.
ConsoleLines ConsoleState::CmdTraceSet(CommandParameterList& parameters)
{
    ConsoleLines lines;
    SystemTrace* trace = GetTrace();
    if (!trace) {
        lines.push_back(ErrorLine("System has no tracing"));
        AddUsageText(lines, "TS");
        return lines;
    }
    if (parameters.empty()) {
        AddUsageText(lines, "TS");
        lines.push_back(ErrorLine("Missing parameter [module]"));
        return lines;
    }
    const std::string name = ToLower(StripQuotes(parameters.front()->GetText()));
    parameters.pop_front();
    int32_t module = -1;
    // The loop ends with the first match, because module is then no longer negative. An empty name
    // matches nothing and is reported as unknown.
    for (int32_t index = 0; index < trace->GetModuleCount() && module < 0 && !name.empty(); ++index) {
        const char* moduleName = trace->GetModuleName(index);
        if (isRealModule(moduleName) && ToLower(moduleName) == name)
            module = index;
    }
    if (module < 0) {
        lines.push_back(ErrorLine(ConsoleFormat("Unknown module [%s]", name.c_str())));
        AddUsageText(lines, "TS");
        return lines;
    }
    if (parameters.empty()) {
        lines.push_back(ErrorLine("Missing parameter [level]"));
        AddUsageText(lines, "TS");
        return lines;
    }
    const std::string keyword = ToLower(StripQuotes(parameters.front()->GetText()));
    parameters.pop_front();
    const int32_t level = levelOfKeyword(keyword);
    if (level < 0) {
        lines.push_back(ErrorLine(ConsoleFormat("Invalid parameter level [%s]", keyword.c_str())));
        AddUsageText(lines, "TS");
        return lines;
    }
    trace->SetTraceLevel(module, level);
    return lines;
}

// Lists the modules as TS commands. The optional filter must equal a whole module name, apart from
// case; a name that matches none gives an empty reply, not an error.
ConsoleLines ConsoleState::CmdTraceList(CommandParameterList& parameters)
{
    ConsoleLines lines;
    SystemTrace* trace = GetTrace();
    if (!trace) {
        AddUsageText(lines, "TL");
        lines.push_back(ErrorLine("System has no tracing"));
        return lines;
    }
    std::string filter;
    if (!parameters.empty()) {
        filter = ToLower(StripQuotes(parameters.front()->GetText()));
        parameters.pop_front();
    }
    // Fetched once for the whole listing, so its lines share one prompt.
    const std::string prompt = GetPrompt();
    for (int32_t index = 0; index < trace->GetModuleCount(); ++index) {
        const char* name = trace->GetModuleName(index);
        if (!isRealModule(name) || (!filter.empty() && ToLower(name) != filter))
            continue;
        const int32_t level = trace->GetTraceLevel(index);
        lines.push_back(ConsoleFormat("%s TS %s %s", prompt.c_str(), name, LevelNames[level]));
    }
    return lines;
}

// Defines or removes a symbol, depending on what follows the address: a label or a comment defines
// one, and neither of them removes the one that is there.
ConsoleLines ConsoleState::CmdSymbolSet(CommandParameterList& parameters)
{
    ConsoleLines lines;
    SystemTrace* trace = GetTrace();
    if (!trace)
        return {ErrorLine("System has no tracing")};
    if (parameters.empty()) {
        lines.push_back(ErrorLine("Missing parameters"));
        AddUsageText(lines, "ASS");
        return lines;
    }
    int32_t address = 0;
    if (!ParseConsoleNumber(parameters.front()->GetText(), address)) {
        AddNumberFormatHelp(lines, "Address");
        AddUsageText(lines, "ASS");
        return lines;
    }
    parameters.pop_front();
    std::string label, comment;
    if (!parameters.empty()) {
        label = StripQuotes(parameters.front()->GetText());
        parameters.pop_front();
    }
    if (!parameters.empty()) {
        comment = StripQuotes(parameters.front()->GetText());
        parameters.pop_front();
    }

    // Tested on the stripped texts, so a label given as "" without a comment also counts as a
    // removal. A comment without a label is enough to define a symbol.
    if (!label.empty() || !comment.empty()) {
        if (!trace->AddSymbol(address, label, comment, SymbolDefinition::User))
            lines.push_back(ErrorLine(ConsoleFormat("Symbol [%s] already defined", label.c_str())));
        return lines;
    }
    // Look-up and removal under one hold of the table, so no other console slips in.
    std::lock_guard<std::recursive_mutex> hold(trace->GetSymbolLock());
    // Three outcomes: no symbol there, a predefined one that stays, or one that is removed. The
    // first two are answered with a notice.
    const std::shared_ptr<SymbolDefinition> symbol = trace->GetSymbol(address);
    if (!symbol)
        lines.push_back(NoticeLine(ConsoleFormat("Address $%04X has no symbol to remove", static_cast<uint32_t>(address))));
    else if (symbol->isPredefined())
        lines.push_back(NoticeLine(ConsoleFormat("Address $%04X has a default symbol and can not be removed",
                                                 static_cast<uint32_t>(address))));
    else
        trace->RemoveSymbol(address);
    return lines;
}

// Lists the symbol of one address, or those of the whole address space when none is given, as ASS
// commands.
ConsoleLines ConsoleState::CmdSymbolList(CommandParameterList& parameters)
{
    ConsoleLines lines;
    SystemTrace* trace = GetTrace();
    if (!trace)
        return {ErrorLine("System has no tracing")};
    // -1 stands for no address given, which is why the range test below lets it pass.
    int32_t address = -1;
    if (!parameters.empty()) {
        if (!ParseConsoleNumber(parameters.front()->GetText(), address)) {
            AddNumberFormatHelp(lines, "Address");
            AddUsageText(lines, "ASL");
            return lines;
        }
        parameters.pop_front();
    }
    bool ownOnly = false;
    if (!parameters.empty()) {
        // Compared as typed, so it has to be lower case. Any other word keeps the predefined
        // symbols in the listing.
        ownOnly = StripQuotes(parameters.front()->GetText()) == "own";
        parameters.pop_front();
    }
    // The cast lets one comparison catch both sides: -2 becomes $FFFFFFFE and is refused just like
    // $10000.
    if (address != -1 && static_cast<uint32_t>(address) > 0xFFFF) {
        AddNumberFormatHelp(lines, "Address");
        AddUsageText(lines, "ASL");
        return lines;
    }

    const std::string prompt = GetPrompt();
    // Held while the symbols are looked up and turned into text, so another console can not change
    // the table halfway through the listing.
    std::lock_guard<std::recursive_mutex> hold(trace->GetSymbolLock());
    // Accepts null, which is what an address without a symbol gives; the reply is then empty.
    const auto add = [&](const std::shared_ptr<SymbolDefinition>& symbol) {
        if (symbol && (!ownOnly || !symbol->isPredefined()))
            lines.push_back(symbolLine(prompt, *symbol));
    };
    if (address != -1) {
        add(trace->GetSymbol(address));
        return lines;
    }
    // Symbols outside the address space (ASS takes any number) are not listed.
    for (const std::shared_ptr<SymbolDefinition>& symbol : trace->GetSymbols())
        if (static_cast<uint32_t>(symbol->address) <= 0xFFFF)
            add(symbol);
    return lines;
}
