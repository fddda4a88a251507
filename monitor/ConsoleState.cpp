/*
 * Each console line takes one path: ExecuteCommand splits off and lower-cases the first word,
 * ChooseConsoleCommand turns it into a ConsoleCommand, and runCommand checks the session's rights
 * and the calling thread before it hands the parameters to a handler. The page index fixed at
 * construction decides which system, trace, assembler, prompt and welcome text the state answers
 * with. Answers travel back as lines, and an empty result means there is nothing to print.
 * Quitting and break notices are handled here as well, since they need the systems, the clock or
 * the console directly.
 */
#include "monitor/ConsoleState.h"

#include "core/String.h"
#include "core/SystemClock.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "monitor/Console.h"

namespace {

// These are the values of the constructor's systemIndex. The three machine pages must stay
// consecutive and in this order, because GetAssembler turns them into array slots by subtracting
// one.
enum SystemIndex : int32_t { HelpPage = 0, C64Page = 1, Drive8Page = 2, Drive9Page = 3 };

}  // namespace

// Returns string literals, so the caller never frees the result. An index outside 0 to 3 gives a
// placeholder text and not null.
const char* GetSystemName(int32_t systemIndex)
{
    switch (systemIndex) {
    case HelpPage: return "Help";
    case C64Page: return "C64";
    case Drive8Page: return "1541-8";
    case Drive9Page: return "1541-9";
    default: return "?>";
    }
}

// Expects a lower-cased word, as all comparisons are case-sensitive. A word that matches the table
// exactly is settled there; anything else is judged by at most its first three letters, so the
// rest of it is ignored. For example "stop" is found in the table, while "step" is not and reaches
// the letter s, which gives Step.
ConsoleCommand ChooseConsoleCommand(const std::string& word)
{
    // Whole words first: "speed", "stop" and "set" would otherwise be S.
    struct Whole {
        const char* word;
        ConsoleCommand command;
    };
    // A word belongs in this table when its first letters would pick something else: without its
    // entry "rec" would become Reset, "pal" Pause and "call" nothing at all.
    static const Whole wholeWords[] = {
        {"set", ConsoleCommand::Set},           {"get", ConsoleCommand::Get},
        {"snapshot", ConsoleCommand::Application}, {"pal", ConsoleCommand::Application},
        {"ntsc", ConsoleCommand::Application},  {"rec", ConsoleCommand::Application},
        {"stop", ConsoleCommand::Application},  {"load", ConsoleCommand::Application},
        {"save", ConsoleCommand::Application},  {"speed", ConsoleCommand::Speed},
        {"call", ConsoleCommand::Call},         {"echo", ConsoleCommand::Echo},
        {"keys", ConsoleCommand::Keys},
        // "exit" quits as the help's X line promises, though its letter names nothing.
        {"exit", ConsoleCommand::Quit},
    };
    // The left side is a std::string, so this compares the text and not the pointers. Only the
    // full word matches: "sets" passes the table and ends up as Step.
    for (const Whole& w : wholeWords)
        if (word == w.word)
            return w.command;

    // Then the first letters; a missing letter counts as none.
    const char first = word.empty() ? '\0' : word[0];
    // The null character matches no case label below, so a short word takes the default branch of
    // its letter: "m" gives Memory, "b" gives None and "d" gives DeviceUnknown.
    const char second = word.size() > 1 ? word[1] : '\0';
    const char third = word.size() > 2 ? word[2] : '\0';
    switch (first) {
    case '?':
    case 'h':
        return ConsoleCommand::Help;
    case 'a':
        switch (second) {
        case 'l': return ConsoleCommand::AssemblyList;
        case 'r': return ConsoleCommand::AssemblyRead;
        // The only place where the third letter counts: "asl" lists symbols, "ass" sets one, and
        // "as" or any other third letter assembles.
        case 's':
            return third == 'l' ? ConsoleCommand::AssemblySymbolList
                   : third == 's' ? ConsoleCommand::AssemblySymbolSet
                                  : ConsoleCommand::AssemblySet;
        case 'w': return ConsoleCommand::AssemblyWrite;
        default: return ConsoleCommand::AssemblyUnknown;
        }
    // An unmatched second letter gives None here, as it does for c and t, so the line is answered
    // with silence. The letters a and d have Unknown values of their own, which runCommand answers
    // with an error line.
    case 'b':
        switch (second) {
        case 'c': return ConsoleCommand::BreakpointClear;
        case 'd': return ConsoleCommand::BreakpointDisable;
        case 'e': return ConsoleCommand::BreakpointEnable;
        case 'l': return ConsoleCommand::BreakpointList;
        case 's': return ConsoleCommand::BreakpointSet;
        case 'w': return ConsoleCommand::BreakpointWrite;
        default: return ConsoleCommand::None;
        }
    case 'c':
        return second == 'c' ? ConsoleCommand::CollectClear
               : second == 'w' ? ConsoleCommand::CollectWrite
                               : ConsoleCommand::None;
    case 'd':
        return second == 'l' ? ConsoleCommand::DeviceList
               : second == 's' ? ConsoleCommand::DeviceSet
                               : ConsoleCommand::DeviceUnknown;
    // Any second letter other than these four still means Memory, so "m", "mem" and "memory" are
    // the same command.
    case 'm':
        switch (second) {
        case 'l': return ConsoleCommand::MemoryList;
        case 'r': return ConsoleCommand::MemoryRead;
        case 's': return ConsoleCommand::MemorySet;
        case 'w': return ConsoleCommand::MemoryWrite;
        default: return ConsoleCommand::Memory;
        }
    case 'p':
        return second == 'c' ? ConsoleCommand::PauseClear : ConsoleCommand::Pause;
    case 'q':
    case 'x':
        return ConsoleCommand::Quit;
    // Only "re" at the start selects Reset; "r", "run" and "rx" all run.
    case 'r':
        return second == 'e' ? ConsoleCommand::Reset : ConsoleCommand::Run;
    case 's':
        return ConsoleCommand::Step;
    case 't':
        return second == 'l' ? ConsoleCommand::TraceList
               : second == 's' ? ConsoleCommand::TraceSet
                               : ConsoleCommand::None;
    default:
        return ConsoleCommand::None;
    }
}

// The systems and the clock are held as plain pointers that this class never deletes, so they must
// outlive the state. The assemblers are shared, and their order in the array has to follow the
// page order: C64, drive 8, drive 9.
ConsoleState::ConsoleState(int32_t systemIndex, Computer* computer, SystemClock* clock, DiscDrive1541* drive8,
                           DiscDrive1541* drive9, std::shared_ptr<MOS6502Assembler> c64Assembler,
                           std::shared_ptr<MOS6502Assembler> drive8Assembler,
                           std::shared_ptr<MOS6502Assembler> drive9Assembler, ConsoleRightsPtr rights)
    : computer_(computer),
      drive8_(drive8),
      drive9_(drive9),
      clock_(clock),
      systemIndex_(systemIndex),
      assemblers_{std::move(c64Assembler), std::move(drive8Assembler), std::move(drive9Assembler)},
      rights_(std::move(rights))
{
}

// Null is a normal result: the help page has no system, and a machine page has none when the
// constructor was given a null pointer for it. Callers have to test for it, as GetTrace does.
SystemBase* ConsoleState::GetSystem() const
{
    switch (systemIndex_) {
    case C64Page: return computer_;
    case Drive8Page: return drive8_;
    case Drive9Page: return drive9_;
    default: return nullptr;
    }
}

SystemTrace* ConsoleState::GetTrace() const
{
    SystemBase* system = GetSystem();
    return system ? &system->getTrace() : nullptr;
}

// Null for the help page, and also for a machine page whose assembler was not passed to the
// constructor.
std::shared_ptr<MOS6502Assembler> ConsoleState::GetAssembler() const
{
    if (systemIndex_ < C64Page || systemIndex_ > Drive9Page)
        return nullptr;
    // The help page has no slot, so the index is shifted by one: page 2, drive 8, reads slot 1.
    // The range check above keeps the subtraction from going below zero or past slot 2.
    return assemblers_[static_cast<size_t>(systemIndex_ - 1)];
}

std::string ConsoleState::HandleInputKey(Console*, int32_t, bool)
{
    return {};
}

std::string ConsoleState::GetPrompt()
{
    switch (systemIndex_) {
    case HelpPage: return "H>";
    case C64Page: return "C>";
    case Drive8Page: return "8>";
    case Drive9Page: return "9>";
    default: return "?>";
    }
}

// The help page and any unknown index fall through to the long introduction; the machine pages
// return a single title line.
ConsoleLines ConsoleState::GetWelcomeText()
{
    switch (systemIndex_) {
    case C64Page: return {"Commodore 64 Console"};
    case Drive8Page: return {"1541-8 Drive Console"};
    case Drive9Page: return {"1541-9 Drive Console"};
    default: break;
    }
    using namespace ConsoleAttribute;
    return {
        "Welcome to the " + Attr(Product) + "ZARN64" + Attr(Normal) + " command console!",
        "",
        // Ctrl+C is the copy key here, so a terminal user needs another way out.
        "To end ZARN64 type " + Attr(Heading) + "x" + Attr(Normal) + " (or exit) and press Return.",
        "Ctrl+C copies, Ctrl+V pastes; in the program's window Alt+Q ends it.",
        "",
        "Switch between the individual consoles with the function keys:",
        "F1:   This console, you can mainly use for getting help",
        "      Use the h or ? command to get help for all available",
        "      or a specific command.",
        "F2:   Inputs to this console targets the Commodore 64 per default",
        "F3:   Inputs to this console targets the 1541-8 disc drive per default",
        "F4:   Inputs to this console targets the 1541-9 disc drive per default",
        "F5:   This is trace trace output console, use 'Return' to pause and continue",
        "F6:   C64 Debug console",
        "",
        "In each console you can also enter command to another system.",
        "Just change the prompt from e.g. C> to 8> and the command will",
        "target the 1541-8 disc drive.",
        "",
        "Enter 'help' to see all available commands now...",
        "",
    };
}

// Without a clock the answer is false, so the caller counts as being on some other thread.
bool ConsoleState::onEmulationThread() const
{
    return clock_ && clock_->IsEmulationThread();
}

// On a refusal one error line is appended and whatever `lines` already holds is kept, so a command
// can return them as they are.
bool ConsoleState::hostFile(const std::string& name, HostFile& file, ConsoleLines& lines) const
{
    std::string refusal;
    if (ResolveHostFile(rights_.get(), name, file, refusal))
        return true;
    lines.push_back(ErrorLine(refusal));
    return false;
}

ConsoleLines ConsoleState::ExecuteCommand(Console* console, const std::vector<std::string>& words)
{
    if (words.empty())
        return {};
    const std::string word = ToLower(words[0]);
    // Only the command word was lower-cased; the parameters are built from the words as typed.
    // With {"MS", "D020", "0"} the word becomes "ms" and the parameters come from "D020" and "0".
    // A single word leaves an empty range, which is valid.
    CommandParameterList parameters = ToCommandParameters({words.begin() + 1, words.end()});
    return runCommand(console, ChooseConsoleCommand(word), word, parameters);
}

ConsoleLines ConsoleState::runCommand(Console* console, ConsoleCommand command, const std::string& word,
                                      CommandParameterList& parameters)
{
    // The console's own words need its properties and pages, which a telnet session
    // does not have; and CALL and the application's words name host files freely. A
    // remote session (or a DO line it set) gets none of them.
    const bool remote = IsRemote();
    // The action runs only after the console pointer has been tested, which is why the lambdas
    // passed in may dereference it without a check. A null console gets the same answer as a
    // remote session.
    const auto withConsole = [&](auto action) -> ConsoleLines {
        if (!console || remote)
            return {ErrorLine("Command not available over telnet")};
        return action();
    };

    switch (command) {
    case ConsoleCommand::Set:
        return withConsole([&] { return console->SetProperty(parameters); });
    case ConsoleCommand::Get:
        return withConsole([&] { return console->GetProperty(parameters); });
    case ConsoleCommand::Call:
        return withConsole([&] { return console->CmdCall(parameters); });
    case ConsoleCommand::Echo:
        return withConsole([&] { return console->CmdEcho(systemIndex_, parameters); });
    // Unlike the words above, these do not need a console object, so only the rights and the
    // thread are tested.
    case ConsoleCommand::Application:
        if (remote)
            return {ErrorLine("Command not available over telnet")};
        // The application pauses the clock for these: on the emulation thread (a
        // breakpoint's DO line) that would wait for itself.
        if (onEmulationThread())
            return {ErrorLine(ConsoleFormat("Command [%s] can not run in a breakpoint action", word.c_str()))};
        // The word itself is passed on because one enum value stands for several words, such as
        // "pal", "load" and "stop".
        return ConsoleCallback::ExecuteCommand(word, parameters);
    case ConsoleCommand::Speed: return CmdSpeed(parameters);
    case ConsoleCommand::Keys: return CmdKeys(parameters);
    case ConsoleCommand::Help: return CmdHelp(parameters);
    case ConsoleCommand::Quit:
        // Only the local console ends the program: a telnet session ends itself by its
        // whole words before a line gets here, and no other word of it stops anything.
        if (remote)
            return {ErrorLine(ConsoleFormat("Command [%s] unknown; q, quit, x or exit end the telnet session",
                                            word.c_str()))};
        return CmdQuit();
    case ConsoleCommand::AssemblyUnknown:
        return {ErrorLine(ConsoleFormat("Assembly command [%s] unknown", word.c_str()))};
    case ConsoleCommand::DeviceUnknown:
        return {ErrorLine(ConsoleFormat("Device command [%s] unknown", word.c_str()))};
    case ConsoleCommand::DeviceList: return CmdDeviceList(parameters);
    case ConsoleCommand::DeviceSet: return CmdDeviceSet(parameters);
    case ConsoleCommand::CollectClear: return CmdCollectClear();
    case ConsoleCommand::CollectWrite: return CmdCollectWrite();
    case ConsoleCommand::MemoryList: return CmdMemoryList(parameters);
    case ConsoleCommand::MemoryRead: return CmdMemoryRead(parameters);
    case ConsoleCommand::MemorySet: return CmdMemorySet(parameters);
    case ConsoleCommand::MemoryWrite: return CmdMemoryWrite(parameters);
    case ConsoleCommand::Memory: return CmdMemory(parameters);
    case ConsoleCommand::Pause: return CmdPause(parameters);
    case ConsoleCommand::Run: return CmdRun(parameters);
    case ConsoleCommand::Reset: return CmdReset(parameters);
    case ConsoleCommand::Step: return CmdStep();
    case ConsoleCommand::TraceSet: return CmdTraceSet(parameters);
    case ConsoleCommand::TraceList: return CmdTraceList(parameters);
    case ConsoleCommand::AssemblySymbolSet: return CmdSymbolSet(parameters);
    case ConsoleCommand::AssemblySymbolList: return CmdSymbolList(parameters);
    case ConsoleCommand::BreakpointSet: return CmdBreakpointSet(parameters);
    case ConsoleCommand::BreakpointList: return CmdBreakpointList(parameters);
    case ConsoleCommand::BreakpointClear: return CmdBreakpointClear(parameters);
    case ConsoleCommand::BreakpointEnable: return CmdBreakpointEnable(parameters);
    case ConsoleCommand::BreakpointDisable: return CmdBreakpointDisable(parameters);
    case ConsoleCommand::BreakpointWrite: return CmdBreakpointWrite(parameters);
    case ConsoleCommand::AssemblySet: return CmdAssemblySet(parameters);
    case ConsoleCommand::AssemblyRead: return CmdAssemblyRead(parameters);
    case ConsoleCommand::AssemblyList: return CmdAssemblyList(parameters);
    case ConsoleCommand::AssemblyWrite: return CmdAssemblyWrite(parameters);
    case ConsoleCommand::PauseClear:  // listed in the help, has no effect
    case ConsoleCommand::None:
    default:
        return {};
    }
}

// Pauses are lifted before the clock is told to stop, and that order matters for the reason given
// below. Systems that are null or not paused are left alone, and a missing clock is skipped.
ConsoleLines ConsoleState::CmdQuit()
{
    // A system held at its pause gate would keep the emulation thread from ending.
    for (SystemBase* system : {static_cast<SystemBase*>(computer_), static_cast<SystemBase*>(drive8_),
                               static_cast<SystemBase*>(drive9_)})
        if (system && system->getTrace().IsPaused())
            system->getTrace().SetPaused(false, "Stopping System");
    if (clock_)
        clock_->Stop();
    return {};
}

void ConsoleState::OnBreak(Console* console, SystemBase*, int32_t, int32_t address, int32_t, int32_t, const char*,
                           const char* detail)
{
    // The address is cut to 16 bits, so 0x1C000 is shown as $C000 and -1 as $FFFF. A null detail
    // is replaced by an empty string because %s must not be given null.
    if (console)
        console->PrintLines(-1, ConsoleFormat("Break $%04X %s", static_cast<uint32_t>(address) & 0xFFFF,
                                              detail ? detail : ""));
}
