/*
 * Builds one state object per console page, listens to the systems that exist, and hands lines,
 * keys and events to the page concerned. Typed lines, batch lines and local breakpoint lines go
 * through ExecuteLine, which lets routeLine split the words and choose the page; lines set
 * remotely take executeWithRights and a temporary state instead. Trace lines are thinned out per
 * system under traceRunLock_ and printed after its release. Two per-thread counters record how
 * deep the thread is in listener calls and in CmdCall. Destruction closes the window first and
 * then stops listening.
 */
#include "monitor/Console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/MOS6502.h"
#include "core/String.h"
#include "core/SystemClock.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "monitor/ConsoleState.h"
#include "monitor/ConsoleStateDebug.h"
#include "monitor/ConsoleStateTrace.h"
#include "monitor/MOS6502Assembler.h"
#include "monitor/MachineAccess.h"
#include "platform/Time.h"

namespace {

// Virtual keys of the keys that type a property.
constexpr int32_t KeyF7 = 0x76;
constexpr int32_t KeyF10 = 0x79;

// Depth of breakpoint DO lines and listener calls on this thread: output made there
// never waits for a slow reader.
thread_local int32_t noWaitDepth = 0;
// Depth of CALL on this thread (a DO line's CALL nests apart from a typed one).
thread_local int32_t callDepth = 0;

// Marks the current thread as one that must not wait for output, which MayWaitForOutput reads. It
// counts instead of setting a flag because scopes nest: a trace line raised while a DO line runs
// must not lift the outer mark when it ends. Copying is deleted since a copy would decrement
// without having incremented.
class NoWaitScope {
public:
    NoWaitScope() { ++noWaitDepth; }
    ~NoWaitScope() { --noWaitDepth; }
    NoWaitScope(const NoWaitScope&) = delete;
    NoWaitScope& operator=(const NoWaitScope&) = delete;
};

std::string padRight16(const std::string& text)
{
    // Longer text is returned whole, not cut, so it only pushes the column to the right.
    return text.size() >= 16 ? text : text + std::string(16 - text.size(), ' ');
}

struct LevelStyle {
    const char* word;
    std::string escape;
};

LevelStyle levelStyle(const char* level)
{
    using namespace ConsoleAttribute;
    // Only the first letter counts, and it must be upper-case; a null or empty level takes the
    // default case.
    switch (level ? level[0] : '\0') {
    case 'D': return {"Debug", Attr(Dim)};
    case 'E': return {"Error", Attr(Error)};
    case 'I': return {"Info", Attr(Heading)};
    case 'V': return {"Verbose", Attr(Normal)};
    case 'W': return {"Warning", Attr(Notice)};
    default: return {"?", ""};
    }
}

// The line of a batch file without line ends (LF or CRLF) and blanks around it.
std::string cleanBatchLine(std::string line)
{
    // Line ends go before the blanks: in "ml \r\n" the blank is not at the end until CR and LF are
    // removed. A line of nothing but line ends becomes empty.
    const size_t end = line.find_last_not_of("\r\n");
    line.erase(end == std::string::npos ? 0 : end + 1);
    const size_t start = line.find_first_not_of("\r\n");
    line.erase(0, start == std::string::npos ? line.size() : start);
    return Trim(line, ' ');
}

}  // namespace

Console::Console(Computer* computer, SystemClock* clock, DiscDrive1541* drive8, DiscDrive1541* drive9)
    : computer_(computer), clock_(clock), drive8_(drive8), drive9_(drive9)
{
    // These four names are the whole set, as SetProperty refuses names that are not in the map.
    // Each starts with an empty parameter instead of a null pointer, because the readers
    // dereference the value unchecked.
    for (const char* name : {"F7", "F8", "F9", "F10"})
        properties_[name] = CommandParameter::Create("");
    // One assembler per system: its statement collection is shared by every page
    // that works on that system.
    SystemBase* const owners[] = {computer, drive8, drive9};
    // The index is fixed by position (0 computer, 1 drive 8, 2 drive 9), so a missing system
    // leaves a null entry and does not shift the others.
    for (size_t i = 0; i < assemblers_.size(); ++i)
        if (SystemBase* system = owners[i])
            assemblers_[i] = std::make_shared<MOS6502Assembler>(system, system->getCPU());
    // The order of insertion must follow the Page enum, since GetPageState uses the page number as
    // the index into pages_.
    for (int32_t page = PageHelp; page <= PageDrive9; ++page)
        pages_.push_back(std::make_shared<ConsoleState>(page, computer, clock, drive8, drive9, assemblers_[0],
                                                        assemblers_[1], assemblers_[2]));
    pages_.push_back(std::make_shared<ConsoleStateTrace>());
    pages_.push_back(std::make_shared<ConsoleStateDebug>(computer, clock, drive8, drive9, assemblers_[0],
                                                         assemblers_[1], assemblers_[2]));
    // Done last: once registered, the console can be called from another thread, and the listeners
    // look up pages that must already exist.
    for (SystemBase* system : systems()) {
        if (MOS6502* cpu = system->getCPU())
            cpu->addDebugCallback(this);
        system->getTrace().AddTraceCallback(this);
    }
}

Console::~Console()
{
    // The input thread runs lines on the pages: it ends before they go.
    Close();
    // The systems hold a bare pointer to this console, so it is taken back here. This calls into
    // the systems, which therefore have to outlive the console.
    for (SystemBase* system : systems()) {
        if (MOS6502* cpu = system->getCPU())
            cpu->debugDispatcher.remove(this);
        system->getTrace().RemoveTraceCallback(this);
    }
}

std::vector<SystemBase*> Console::systems() const
{
    std::vector<SystemBase*> list;
    // The casts give the pointers one common type, which the braced list needs. The order is
    // computer, drive 8, drive 9.
    for (SystemBase* system : {static_cast<SystemBase*>(computer_), static_cast<SystemBase*>(drive8_),
                               static_cast<SystemBase*>(drive9_)})
        if (system)
            list.push_back(system);
    return list;
}

ConsoleStateBase* Console::GetPageState(int32_t page) const
{
    // The pointer stays owned by pages_. Callers rely on null for a page out of range, including
    // the -1 of an unknown prefix.
    return page >= 0 && page < static_cast<int32_t>(pages_.size()) ? pages_[static_cast<size_t>(page)].get()
                                                                      : nullptr;
}

bool Console::MayWaitForOutput() const
{
    // A thread that holds the machine would go on holding it while it waited for a slow reader.
    if (noWaitDepth > 0 || MachineAccess::HeldByThisThread())
        return false;
    // Without a clock there is no emulation thread to hold up, so waiting is allowed.
    return !clock_ || !clock_->IsEmulationThread();
}

// ---------------------------------------------------------------------------
// Window operations

bool Console::GetPageInfo(int32_t page, std::string& title, bool& fixedSize)
{
    // Indexed by page number, so the titles must stay in the order of the Page enum.
    static const char* const titles[PageCount] = {
        "ZARN64 Console - Help",      "ZARN64 Console - C64",   "ZARN64 Console - 1541 (8)",
        "ZARN64 Console - 1541 (9)", "ZARN64 Console - Trace", "ZARN64 Console - C64 Debug",
    };
    if (page < 0 || page >= PageCount)
        return false;
    title = titles[page];
    fixedSize = page == PageDebug;
    return true;
}

std::string Console::GetPrompt(int32_t page)
{
    ConsoleStateBase* state = GetPageState(page);
    return state ? state->GetPrompt() : std::string();
}

ConsoleLines Console::GetWelcomeText(int32_t page)
{
    ConsoleStateBase* state = GetPageState(page);
    ConsoleLines lines = state ? state->GetWelcomeText() : ConsoleLines();
    if (page == PageHelp)
        lines.insert(lines.end(), welcomeNotes_.begin(), welcomeNotes_.end());
    return lines;
}

bool Console::HandleKey(int32_t page, int32_t virtualKey, bool down)
{
    ConsoleStateBase* state = GetPageState(page);
    return state && state->HandleKey(this, virtualKey, down);
}

bool Console::HandleChar(int32_t page, uint32_t character)
{
    ConsoleStateBase* state = GetPageState(page);
    return state && state->HandleChar(this, character);
}

void Console::RefreshPage(int32_t page)
{
    if (ConsoleStateBase* state = GetPageState(page))
        state->Refresh(this);
}

std::string Console::GetKeyText(int32_t page, int32_t virtualKey, bool down)
{
    // Only the press types text; answering the release as well would enter it twice.
    if (!down)
        return {};
    // Key codes F7 to F10 are consecutive: 0x77 gives 7 + 0x77 - 0x76 = 8, hence property "F8".
    // These keys never reach the page's HandleInputKey, even when the property is empty.
    if (virtualKey >= KeyF7 && virtualKey <= KeyF10)
        return GetPropertyText("F" + std::to_string(7 + virtualKey - KeyF7));
    ConsoleStateBase* state = GetPageState(page);
    return state ? state->HandleInputKey(this, virtualKey, down) : std::string();
}

int32_t Console::routeLine(int32_t page, const std::string& line, std::vector<std::string>& words)
{
    // Runs of blanks yield empty pieces, which are dropped. Words are appended, so the caller
    // passes an empty vector.
    for (std::string& word : Split(line, ' '))
        if (!word.empty())
            words.push_back(std::move(word));

    // A first word like "8>" names the page; what follows '>' in it goes with it.
    int32_t target = page;
    // "8> ml 1000" gives PageDrive8 with the words "ml" and "1000"; "8>ml" loses the "ml" with its
    // prefix.
    if (!words.empty() && words[0].size() >= 2 && words[0][1] == '>') {
        switch (words[0][0]) {
        case '.': target = page; break;
        case 'H':
        case 'h': target = PageHelp; break;
        case 'C':
        case 'c': target = PageC64; break;
        case '8': target = PageDrive8; break;
        case '9': target = PageDrive9; break;
        default: target = -1; break;
        }
        words.erase(words.begin());
    }
    return target;
}

ConsoleLines Console::ExecuteLine(int32_t page, const std::string& line)
{
    std::vector<std::string> words;
    const int32_t target = routeLine(page, line, words);
    // The trace and debugger pages take lines only where they were typed.
    ConsoleStateBase* state = target >= 0 ? GetPageState(target) : nullptr;
    if (!state)
        return {"No destination"};
    return state->ExecuteCommand(this, words);
}

ConsoleLines Console::executeWithRights(int32_t page, const std::string& line, const ConsoleRightsPtr& rights)
{
    std::vector<std::string> words;
    const int32_t target = routeLine(page, line, words);
    // Refuses the trace and debugger pages as well as the -1 of an unknown prefix, because a
    // ConsoleState is built only for the pages from help to drive 9.
    if (target < PageHelp || target > PageDrive9)
        return {"No destination"};
    // A state of its own with those rights; the systems and their assemblers are the
    // console's.
    ConsoleState state(target, computer_, clock_, drive8_, drive9_, assemblers_[0], assemblers_[1], assemblers_[2],
                       rights);
    // The state ends with this call, so what it holds itself does not carry over to the next line;
    // the assemblers it was given are shared and stay.
    return state.ExecuteCommand(nullptr, words);
}

void Console::OnClose()
{
    stopEmulator();
}

void Console::stopEmulator()
{
    // A system held at its pause gate would keep the emulation thread from ending.
    for (SystemBase* system : systems())
        if (system->getTrace().IsPaused())
            system->getTrace().SetPaused(false, "Stopping System");
    if (clock_)
        clock_->Stop();
}

// ---------------------------------------------------------------------------
// Listeners

void Console::OnTrace(SystemTrace* trace, SystemBase*, const char* level, const char* systemName, const char* module,
                      uint64_t cycle, int32_t pc, const char* text)
{
    if (IsTraceHold())
        return;  // dropped, not kept for later
    NoWaitScope noWait;
    // Null arguments are replaced before use, as a std::string must not be built from a null
    // pointer.
    const char* system = systemName ? systemName : "";
    const std::string levelName = level ? level : "";
    const std::string moduleName = module ? module : "?";
    const std::string line = text ? text : "";
    // Takes level, module, cycle and address as arguments because it also prints the stored line
    // of an ended run, not just the current one. The address is cut to 16 bits, so -1 shows as
    // $FFFF.
    const auto format = [system](const std::string& atLevel, const std::string& atModule, uint64_t atCycle,
                                 int32_t atPc, const std::string& shown) {
        const LevelStyle style = levelStyle(atLevel.c_str());
        return ConsoleFormat("%8lld %s%-7s %-8s %-11s $%04X %s", static_cast<long long>(atCycle),
                             style.escape.c_str(), style.word, system, atModule.c_str(),
                             static_cast<uint32_t>(atPc) & 0xFFFF, shown.c_str());
    };
    // A line that repeats the one before of its system is only counted (the trace
    // page may be standard output redirected to a file, which nothing else bounds),
    // and so is every line beyond the bound of its system's second.
    ConsoleLines lines;
    const uint64_t nowMs = zarn::platform::MonotonicMilliseconds();
    {
        // Covers both the search and the update of the run, since a new system's insertion may
        // move the vector's elements and make another thread's iterator invalid.
        std::lock_guard<std::mutex> lock(traceRunLock_);
        auto run = std::find_if(traceRuns_.begin(), traceRuns_.end(),
                                [trace](const TraceRun& r) { return r.trace == trace; });
        if (run == traceRuns_.end()) {
            run = traceRuns_.insert(traceRuns_.end(), TraceRun{});
            run->trace = trace;
        }
        // Repeat notes pass through the bound too, so they count as lines. The note about hidden
        // lines is put in ahead of the current one, even if that one is then held back itself.
        const auto add = [&](std::string printed) {
            const LineBound::Step bound = run->bound.Next(cycle, nowMs);
            if (bound.sayHidden != 0)
                lines.push_back(ConsoleFormat("%8lld %-7s %-8s %s", static_cast<long long>(cycle), "", system,
                                              HiddenNote(bound.sayHidden).c_str()));
            if (bound.write)
                lines.push_back(std::move(printed));
        };
        // Cycle and address are left out of the key: the same message at another cycle still
        // counts as a repeat.
        const RepeatedLines::Step step = run->repeats.Next(levelName + "|" + moduleName + "|" + line);
        // Must come before the block below, which overwrites the stored text. The note carries the
        // cycle and address of the run's last line, not those of the line that ended it.
        if (step.endedRun != 0)
            add(format(run->level, run->module, run->cycle, run->pc, run->text + RepeatNote(step.endedRun)));
        if (step.write) {
            run->level = levelName;
            run->module = moduleName;
            run->text = line;
            add(format(levelName, moduleName, cycle, pc, line));
        } else if (step.sayRepeats != 0) {
            add(format(levelName, moduleName, cycle, pc, line + RepeatNote(step.sayRepeats)));
        }
        // Updated for counted lines as well, so that a later note on the ended run shows where it
        // really stopped.
        run->cycle = cycle;
        run->pc = pc;
    }
    // Printed after the lock is released, so output does not hold up the trace lines of other
    // threads.
    for (const std::string& printed : lines)
        PrintLines(PageTrace, printed);
}

void Console::OnConditionDo(SystemTrace* trace, uint32_t systemMask, int32_t condition, const char* text,
                            bool silent)
{
    NoWaitScope noWait;
    int32_t page = GetCurrentPage();
    // Matches a mask of exactly one system; a combination of them keeps the page in view.
    switch (systemMask) {
    case SystemMaskC64: page = PageC64; break;
    case SystemMaskDrive8: page = PageDrive8; break;
    case SystemMaskDrive9: page = PageDrive9; break;
    default: break;
    }
    const std::string line = text ? text : "";
    // A line runs with the rights of the session that set it: one set over telnet (or
    // in any way that left no record) not with the console's.
    const ConsoleRightsPtr rights = FindActionRights(trace, condition, line);
    const ConsoleLines lines = IsRemote(rights.get()) ? executeWithRights(page, line, rights) : ExecuteLine(page, line);
    // Silent drops only the returned lines; the command itself has already run.
    if (silent)
        return;
    for (const std::string& line : lines)
        PrintLines(page, line);
}

void Console::OnDebugEvent(SystemBase* owner, int32_t state, int32_t pc, int32_t rasterLine, int32_t rasterCycle,
                           const char* pauseReason, const char* text)
{
    NoWaitScope noWait;
    if (ConsoleStateBase* page = GetPageState(GetCurrentPage()))
        page->OnBreak(this, owner, state, pc, rasterLine, rasterCycle, pauseReason, text);
}

// ---------------------------------------------------------------------------
// SET, GET, CALL, ECHO

ConsoleLines Console::SetProperty(CommandParameterList& parameters)
{
    // The name is matched exactly, including case, once its quotes are stripped. Only the first
    // parameter after it is stored and the rest are discarded. The value keeps its quotes here;
    // GetProperty and GetPropertyText strip them on reading.
    if (parameters.empty())
        return {"No property to set"};
    const std::string name = StripQuotes(parameters.front()->GetText());
    parameters.pop_front();
    std::lock_guard<std::mutex> lock(propertyLock_);
    auto it = properties_.find(name);
    if (it == properties_.end())
        return {ConsoleFormat("Unknown property[%s]", name.c_str())};
    if (!parameters.empty()) {
        it->second = parameters.front();
        parameters.clear();
        return {};
    }
    it->second = CommandParameter::Create("");
    return {ConsoleFormat("Property[%s] cleared", name.c_str())};
}

ConsoleLines Console::GetProperty(CommandParameterList& parameters)
{
    // Shaped like a SET command, with the value quoted again after stripping, so a line of the
    // listing can be entered as it stands.
    const auto line = [](const std::string& name, const CommandParameterPtr& value) {
        return ConsoleFormat("SET %s \"%s\"", padRight16(name).c_str(), StripQuotes(value->GetText()).c_str());
    };
    std::lock_guard<std::mutex> lock(propertyLock_);
    if (!parameters.empty()) {
        const std::string name = StripQuotes(parameters.front()->GetText());
        parameters.clear();
        auto it = properties_.find(name);
        if (it == properties_.end())
            return {ConsoleFormat("Unknown property[%s]", name.c_str())};
        return {line(it->first, it->second)};
    }
    ConsoleLines lines;
    // The map sorts by text, so F10 is listed before F7.
    for (const auto& [name, value] : properties_)
        lines.push_back(line(name, value));
    return lines;
}

std::string Console::GetPropertyText(const std::string& name) const
{
    // The text is copied under the lock, so the caller's string stays valid when another thread
    // sets the property.
    std::lock_guard<std::mutex> lock(propertyLock_);
    auto it = properties_.find(name);
    return it == properties_.end() ? std::string() : StripQuotes(it->second->GetText());
}

ConsoleLines Console::CmdCall(CommandParameterList& parameters)
{
    if (parameters.empty())
        return {ErrorLine("Missing parameter for batch-file")};
    // A file that calls itself would recurse until the stack runs out.
    if (callDepth >= MaxCallDepth) {
        parameters.clear();
        return {ErrorLine(ConsoleFormat("Batch-files can not be nested deeper than %d levels", MaxCallDepth))};
    }
    // The destructor lowers the count on each way out, exceptions included. As the test above
    // comes first, sixteen nested calls run and the seventeenth is refused.
    struct Depth {
        Depth() { ++callDepth; }
        ~Depth() { --callDepth; }
    } depth;

    // Read once, so the lines of all the files start from the same page even if the view changes
    // meanwhile. A prefix in a line redirects that line alone.
    const int32_t page = GetCurrentPage();
    ConsoleLines lines;
    while (!parameters.empty()) {
        const std::string fileName = StripQuotes(parameters.front()->GetText());
        parameters.pop_front();
        // Read whole and bounded: a FIFO or a device is refused at once, never waited for.
        std::string text;
        if (const int error = ReadHostFile(fileName, MaxConsoleTextFileBytes, text)) {
            lines.push_back(ErrorLine(ConsoleFormat("Error opening file[%s]: %d (%s)", fileName.c_str(), error,
                                                    HostFileReadErrorText(error).c_str())));
            // Later files are not run, but the output of the earlier ones is still returned ahead
            // of the error.
            break;
        }
        // Cuts after each LF, and the last line needs none: "a\r\nb" gives the ranges 0 to 3 and 3
        // to 4, run as "a" and "b". The output of a failed command is collected like any other and
        // does not stop the file.
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            const size_t next = end == std::string::npos ? text.size() : end + 1;
            const ConsoleLines output = ExecuteLine(page, cleanBatchLine(text.substr(start, next - start)));
            lines.insert(lines.end(), output.begin(), output.end());
            start = next;
        }
    }
    // After an error, file names may be left over; they are consumed here so that the caller does
    // not find them.
    parameters.clear();
    return lines;
}

ConsoleLines Console::CmdEcho(int32_t page, CommandParameterList& parameters)
{
    const int32_t target = page >= PageC64 && page <= PageDrive9 ? page : GetCurrentPage();
    for (const CommandParameterPtr& parameter : parameters)
        PrintLines(target, StripQuotes(parameter->GetText()));
    parameters.clear();
    // Empty because the text is already printed; returning it would make the caller show it again.
    return {};
}
