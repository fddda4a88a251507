/*
 * Shows and drives the debugger page of the C64 console: a disassembly, a memory dump below it and
 * a grid of controls at the bottom. Disassembly keys and control events meet in OnControlEvent,
 * which edits registers, memory, the cursor or the trace conditions. Refresh sets the rows that
 * the panes are drawn into. Refresh and the key handlers take the machine first and lock_ second;
 * Run, Step and Stop wait in pendingTraceAction_ until both are released. A pause arrives through
 * OnBreak or is found later by comparing paused_ with the trace.
 */
#include "monitor/ConsoleStateDebug.h"

#include <algorithm>
#include <utility>

#include "core/Listeners.h"
#include "core/MOS6502.h"
#include "core/NativeDataBus.h"
#include "core/SystemTrace.h"
#include "core/TraceConditionEntry.h"
#include "machine/Computer.h"
#include "monitor/Console.h"
#include "monitor/ConsoleLine.h"
#include "monitor/MOS6502Assembler.h"
#include "monitor/MachineAccess.h"

namespace {

constexpr int32_t KeyTab = 9, KeyReturn = 13, KeySpace = 32, KeyPageUp = 33, KeyPageDown = 34, KeyLeft = 37,
                  KeyUp = 38, KeyRight = 39, KeyDown = 40, KeyB = 66, KeyH = 72, KeyI = 73;
constexpr int32_t DisassemblyBudget = 100;
// These must match the cells of Step and Stop in the constructor's table. SetCurrent gets them,
// and a mismatch would put the focus on one button and the focus position on another.
constexpr int32_t StopRow = 1, StopColumn = 2, StepColumn = 1;  // the Stop and Step buttons' grid cells
constexpr int32_t HelpTop = 2, HelpColumn = 3, HelpWidth = 38;
constexpr int32_t LineCells = 120;

// The relative branches of the 6502 share the low five bits 10000. BNE, 0xD0, gives 0xD0 & 0x1F =
// 0x10 and passes, while JSR, 0x20, gives 0.
bool isBranch(int32_t opcode)
{
    return (opcode & 0x1F) == 0x10;
}

constexpr int32_t OpJsr = 0x20, OpJmp = 0x4C, OpJmpIndirect = 0x6C;

}  // namespace

// Assembler 0 is the C64's, the one whose statements this page lists. previousBytes_ starts at
// 256, which no byte can equal, so that the first drawing of an address isn't coloured as a
// change.
ConsoleStateDebug::ConsoleStateDebug(Computer* computer, SystemClock* clock, DiscDrive1541* drive8,
                                     DiscDrive1541* drive9, std::shared_ptr<MOS6502Assembler> c64Assembler,
                                     std::shared_ptr<MOS6502Assembler> drive8Assembler,
                                     std::shared_ptr<MOS6502Assembler> drive9Assembler)
    : computer_(computer),
      clock_(clock),
      drive8_(drive8),
      drive9_(drive9),
      assemblers_{std::move(c64Assembler), std::move(drive8Assembler), std::move(drive9Assembler)},
      previousBytes_(65536, 256)
{
    struct Made {
        int32_t row, column, kind;  // kind 0 button, 1 number, 2 switch
        const char* label;
        int32_t id, width;
    };
    static const Made controls[] = {
        {0, 0, 0, "Up", IdUp, 8},          {0, 1, 0, "Down", IdDown, 8},       {0, 2, 0, "Follow", IdFollow, 8},
        {0, 3, 0, "Current", IdCurrent, 8}, {0, 4, 1, "Memory", IdMemory, 21}, {0, 5, 1, "Value", IdValue, 11},
        {1, 0, 0, "Run", IdRun, 8},        {1, 1, 0, "Step", IdStep, 8},       {1, 2, 0, "Stop", IdStop, 8},
        {1, 3, 0, "Breakpoint", IdBreakpoint, 12}, {1, 4, 0, "Infopoint", IdInfopoint, 12},
        {2, 0, 1, "PC", IdPC, 16},         {2, 1, 1, "A", IdA, 11},            {2, 2, 1, "X", IdX, 11},
        {2, 3, 1, "Y", IdY, 11},           {2, 4, 1, "SP", IdSP, 11},          {3, 0, 2, "C", IdC, 5},
        {3, 1, 2, "Z", IdZ, 5},            {3, 2, 2, "I", IdI, 5},             {3, 3, 2, "D", IdD, 5},
        {3, 4, 2, "V", IdV, 5},            {3, 5, 2, "N", IdN, 5},
    };
    for (const Made& made : controls) {
        ConsoleControlPtr control;
        if (made.kind == 0)
            control = CreateConsoleButton(registry_, made.row, made.column, made.label, made.id);
        else if (made.kind == 1)
            control = CreateConsoleNumber(registry_, made.row, made.column, made.label, made.id);
        else
            control = CreateConsoleSwitch(registry_, made.column, made.label, made.id);
        control->width = static_cast<int16_t>(made.width);
    }
}

ConsoleStateDebug::~ConsoleStateDebug() = default;

ConsoleLines ConsoleStateDebug::GetWelcomeText()
{
    return {"Welcome to the " + Attr(ConsoleAttribute::Product) + "ZARN64" + Attr(0x17) + " debug console!", ""};
}

// Without a computer or a bus, or outside the bus's range, the answer is 255, which a caller can't
// tell from a real $FF.
int32_t ConsoleStateDebug::peek(int32_t address) const
{
    NativeDataBus* bus = computer_ ? computer_->getDataBus() : nullptr;
    if (!bus || address < bus->getStart() || address > bus->getEnd())
        return 255;
    return bus->peek(address) & 0xFF;
}

// ---------------------------------------------------------------------------
// Drawing

void ConsoleStateDebug::drawHeaders(ConsoleWin32* console)
{
    if (!laidOut())
        return;
    const auto prefix = [this](int32_t pane) {
        return pane == selectedPane_ ? Attr(0x25) + Attr(0x1F) : Attr(0x28) + Attr(0x17);
    };
    console->WriteCells(prefix(PaneDisassembly) + "DISASSEMBLY" + std::string(51, ' ') + "Press H for Help  ", 0, 0,
                        -1);
    console->WriteCells(prefix(PaneMemory) + "MEMORY" + std::string(74, ' '), 0, memoryHeaderRow_, -1);
    console->WriteCells(prefix(PaneMenu) + "MENU" + std::string(29, ' ') +
                            (paused_ ? " *** Pause *** " : ">>> Running >>>") + std::string(34, ' '),
                        0, firstMemoryRow_ + memoryRowCount_, -1);
}

// Builds one row: a five-cell margin for markers, then address and listing text. used counts the
// visible marker cells, not the Attr codes. Breakpoint, infopoint and program counter together
// give "*!->", 4 cells and 1 space; an unmarked row gets 5 spaces, so the addresses line up.
std::string ConsoleStateDebug::formatDisassemblyLine(const MOS6502AssemblerStatement& statement, int32_t pc) const
{
    const int32_t address = statement.address;
    std::string line = Attr(address == cursor_ ? 0x24 : 0x20);
    int32_t used = 0;
    bool marked = false;
    if (auto it = breakpoints_.find(address); it != breakpoints_.end()) {
        line += Attr(it->second->enabled ? 0x19 : 0x11) + "*" + Attr(0x17);
        ++used;
        marked = true;
    }
    if (auto it = infopoints_.find(address); it != infopoints_.end()) {
        line += Attr(it->second->enabled ? 0x1B : 0x13) + "!" + Attr(0x17);
        ++used;
        marked = true;
    }
    if (address == pc) {
        line += Attr(0x1F) + "->";  // the rest of the line stays white
        used += 2;
        marked = true;
    }
    if (!marked)
        line += Attr(0x17);
    line += std::string(static_cast<size_t>(std::max(0, 5 - used)), ' ');
    line += ConsoleFormat(" $%04X ", address);
    line += statement.FormatListingLine(true, true);
    return line;
}

// Draws outwards from the anchor: the statement at anchorAddress_ belongs on anchorRow_, later
// ones go below it and earlier ones above. An anchor without a statement leaves the pane as it is.
void ConsoleStateDebug::drawDisassemblyPane(ConsoleWin32* console, int32_t pc)
{
    if (!laidOut())
        return;
    auto anchor = statements_.find(anchorAddress_);
    if (anchor == statements_.end())
        return;
    // Both tables are rebuilt from the trace at each drawing, so that conditions changed elsewhere
    // show too.
    breakpoints_.clear();
    infopoints_.clear();
    if (computer_)
        for (const auto& [number, entry] : computer_->getTrace().GetConditions()) {
            auto* table = entry->action == TraceActionBreak  ? &breakpoints_
                          : entry->action == TraceActionInfo ? &infopoints_
                                                             : nullptr;
            if (!table)
                continue;
            for (const TraceCondition& condition : entry->conditions)
                if (condition.variable == TraceVarCpuPC && condition.op == TraceOpEqual)
                    table->emplace(static_cast<int32_t>(condition.value), entry);  // the first entry stays
        }
    // An empty unique_lock owns nothing, so a page without an assembler draws unlocked; otherwise
    // the assembler stays locked until the method returns.
    std::unique_lock<std::recursive_mutex> hold;
    if (assemblers_[0])
        hold = assemblers_[0]->Lock();
    const int32_t lastRow = memoryHeaderRow_ - 1;
    // anchorRow_ may lie outside the pane, so rows are counted even where nothing is written. With
    // anchorRow_ at -5 the first six statements fall on rows -5 to 0 and are skipped, and the
    // seventh appears on row 1.
    int32_t row = anchorRow_;
    for (auto it = anchor; it != statements_.end() && row <= lastRow; ++it, ++row)
        if (row >= 1)
            console->WriteCells(formatDisassemblyLine(*it->second, pc), 0, row, LineCells);
    row = anchorRow_ - 1;
    for (auto it = anchor; it != statements_.begin() && row >= 1; --row) {
        --it;
        if (row <= lastRow)
            console->WriteCells(formatDisassemblyLine(*it->second, pc), 0, row, LineCells);
    }
}

void ConsoleStateDebug::drawMemoryPane(ConsoleWin32* console)
{
    if (!laidOut())
        return;
    // The view ends at $FFFF instead of wrapping to $0000, which also keeps the index into
    // previousBytes_ below 65536.
    const int32_t end = std::min(memoryTop_ + memoryWindow_, 65536);
    int32_t row = firstMemoryRow_;
    for (int32_t line = memoryTop_; line < end && row < firstMemoryRow_ + memoryRowCount_; line += 16, ++row) {
        std::string text = ConsoleFormat("$%04X: ", line);
        for (int32_t address = line; address < line + 16 && address < end; ++address) {
            const int32_t value = peek(address);
            const uint16_t previous = previousBytes_[static_cast<size_t>(address)];
            text += Attr(address == memoryCursor_ ? 0x28 : 0x20);
            // A change is coloured for one drawing, as the drawn value is stored just below. If
            // $10 becomes $11, the next drawing shows it in 0x1A and the one after, with $11 still
            // there, in 0x17.
            text += Attr(previous != 256 && previous != value ? 0x1A : 0x17);
            text += ConsoleFormat("$%02X", value) + Attr(0x20) + Attr(0x17) + " ";
            previousBytes_[static_cast<size_t>(address)] = static_cast<uint16_t>(value);
        }
        console->WriteCells(text, 0, row, LineCells);
    }
}

// An edit of IdValue is poked at memoryCursor_, so both numbers must follow the cursor; else a
// user would change another byte than the one shown.
void ConsoleStateDebug::updateMemoryControls(ConsoleWin32* console)
{
    registry_.SetNumber(console, IdValue, peek(memoryCursor_), 1);
    registry_.SetNumber(console, IdMemory, memoryCursor_, 2);
}

// Shifts anchorRow_ just far enough to bring the address into rows 1 to memoryHeaderRow_ - 1; the
// caller draws afterwards. Positions are indexes in address order, and an address without a
// statement counts as one past the last. With the header on row 21, anchor row 1, k = 10 and n =
// 40, row is 31, so anchorRow_ becomes 20 - 30 = -10 and the address lands on row 20.
void ConsoleStateDebug::scrollToAddress(int32_t address)
{
    const auto position = [this](int32_t a) {
        auto it = statements_.find(a);
        return static_cast<int32_t>(it == statements_.end() ? statements_.size()
                                                             : std::distance(statements_.begin(), it));
    };
    const int32_t n = position(address);
    const int32_t k = position(anchorAddress_);
    const int32_t row = anchorRow_ + n - k;
    if (row > memoryHeaderRow_ - 1)
        anchorRow_ = memoryHeaderRow_ - 1 - (n - k);
    else if (row < 1)
        anchorRow_ = 1 - (n - k);
}

// Compares the statement's bytes with memory now, which differ when a program has changed its own
// code. An address without a statement counts as not stale; showMachineState catches that case
// with count(). Addresses wrap, so the second byte of a statement at $FFFF is read from $0000.
bool ConsoleStateDebug::isStatementStale(int32_t address) const
{
    auto it = statements_.find(address);
    if (it == statements_.end())
        return false;
    const std::vector<uint8_t> bytes = it->second->GetBytes();
    for (size_t i = 0; i < bytes.size(); ++i)
        if (peek((address + static_cast<int32_t>(i)) & 0xFFFF) != bytes[i])
            return true;
    return false;
}

void ConsoleStateDebug::drawHelp(ConsoleWin32* console)
{
    static const char* const lines[] = {
        "",
        " DISASSEMBLY",
        " TAB        Goto Memory pan",
        " Up/Down    Select line",
        " Pg Up/Down Scroll lines",
        " Left       Jump to current PC",
        " Right      Follow Jsr, Jmp or Branch ",
        " B          Toggle Breakpoint",
        " I          Toggle Infopoint",
        " Space      Toggle Run/Pause",
        " Return     Single Stelp",
        "",
        " MEMORY",
        " TAB        Goto Menu pan",
        " Up/Down/Left/Right  Select address",
        "",
        " MENU",
        " TAB        Goto Disassembly pan",
        " Up/Down/Left/Right  Select control",
        " Return     Activate or edit",
        "",
    };
    int32_t row = HelpTop;
    for (const char* line : lines) {
        const bool section = line[0] == ' ' && line[1] >= 'A' && line[1] <= 'Z' && line[2] >= 'A' && line[2] <= 'Z';
        console->WriteCells(Attr(0x27) + Attr(section ? 0x1F : 0x10) + line, HelpColumn, row++, HelpWidth);
    }
    helpRows_ = static_cast<int32_t>(std::size(lines));
}

void ConsoleStateDebug::coverHelp(ConsoleWin32* console)
{
    // Rows without a statement keep what they show, so the overlay's cells are
    // blanked first; in a short window it reaches the controls too.
    for (int32_t row = HelpTop; row < HelpTop + helpRows_; ++row)
        console->WriteCells({}, HelpColumn, row, HelpWidth);
    helpRows_ = 0;
    registry_.Layout(console, layoutWidth_, layoutHeight_);
    drawDisassemblyPane(console, pc_);
    drawMemoryPane(console);
    drawHeaders(console);
}

void ConsoleStateDebug::focusRunButton(Console* console, bool paused)
{
    // A pause dims Stop and a run dims Run and Step. A focus left on a dimmed
    // button makes Return and Space in the MENU do nothing, so it goes on to the
    // button that acts now: Step while paused, Stop while running.
    const ConsoleControlPtr current = registry_.GetCurrent();
    if (current && current->focused &&
        (current->enabled || (current->id != IdRun && current->id != IdStep && current->id != IdStop)))
        return;
    const ConsoleControlPtr next = registry_.Find(paused ? IdStep : IdStop);
    if (!next)
        return;
    if (current && current->focused)
        current->SetFocus(console, false);
    registry_.SetCurrent(StopRow, paused ? StepColumn : StopColumn);
    next->SetFocus(console, true);
}

// ---------------------------------------------------------------------------
// Notices and refresh

void ConsoleStateDebug::OnBreak(Console* console, SystemBase* system, int32_t kind, int32_t address, int32_t,
                                int32_t, const char*, const char*)
{
    // The page shows the C64: a drive's address means nothing in its memory.
    if (!console || !computer_ || system != static_cast<SystemBase*>(computer_))
        return;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The buttons are set before focusRunButton, which judges the focus by their enabled flags. On
    // a continue notice the register values and both panes stay as the last pause left them.
    if (kind != 0) {
        registry_.SetEnabled(console, IdRun, false);
        registry_.SetEnabled(console, IdStep, false);
        registry_.SetEnabled(console, IdStop, true);
        focusRunButton(console, false);
        paused_ = false;
        drawHeaders(console);
        return;
    }
    showMachineState(console, true, address);
}

// Brings the page in line with the machine. Callers hold lock_ and have checked computer_, which
// is used here without a test. A pause moves the cursor to the program counter and draws both
// panes; a running machine updates just the controls and headers.
void ConsoleStateDebug::showMachineState(Console* console, bool paused, int32_t address)
{
    registry_.SetEnabled(console, IdRun, paused);
    registry_.SetEnabled(console, IdStep, paused);
    registry_.SetEnabled(console, IdStop, !paused);
    focusRunButton(console, paused);
    paused_ = paused;
    if (paused) {
        pc_ = cursor_ = address & 0xFFFF;
        // One changed statement at the program counter puts the whole listing in doubt, so all of
        // it is dropped. The count() test below then finds nothing at pc_ and has the code
        // disassembled anew.
        if (isStatementStale(pc_)) {
            statements_.clear();
            anchorAddress_ = pc_;
        }
        if (!statements_.count(pc_) && assemblers_[0]) {
            anchorAddress_ = pc_;
            auto hold = assemblers_[0]->Lock();
            assemblers_[0]->Disassemble(computer_->getDataBus(), pc_, DisassemblyBudget);
            assemblers_[0]->ComputeNesting();
            // emplace keeps a statement already listed at an address, so the listing grows with
            // newly reached code and existing entries aren't replaced.
            for (StatementPtr s = assemblers_[0]->FirstStatement(); s; s = assemblers_[0]->NextStatement(s))
                statements_.emplace(s->address, s);
        }
        scrollToAddress(pc_);
        drawDisassemblyPane(console, pc_);
        drawMemoryPane(console);
    }
    MOS6502* cpu = computer_->getCPU();
    registry_.SetNumber(console, IdPC, cpu->OpCodeProgramCount & 0xFFFF, 2);
    registry_.SetNumber(console, IdA, cpu->RegA, 1);
    registry_.SetNumber(console, IdX, cpu->RegX, 1);
    registry_.SetNumber(console, IdY, cpu->RegY, 1);
    registry_.SetNumber(console, IdSP, cpu->RegS, 1);
    registry_.SetSwitch(console, IdC, cpu->FlagC);
    registry_.SetSwitch(console, IdZ, cpu->FlagZ);
    registry_.SetSwitch(console, IdI, cpu->FlagI);
    registry_.SetSwitch(console, IdD, cpu->FlagD);
    registry_.SetSwitch(console, IdV, cpu->FlagV);
    registry_.SetSwitch(console, IdN, cpu->FlagN);
    drawHeaders(console);
}

void ConsoleStateDebug::Refresh(Console* console)
{
    if (!console)
        return;
    // The machine comes before lock_, as in HandleKey and HandleChar. Keep that order: two threads
    // taking the two in opposite order could wait for each other forever.
    MachineAccess access(clock_);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // A pause that came while another page was shown sent this page no notice: the
    // processor's state is read here, whenever the page is shown.
    const bool paused = computer_ && computer_->getTrace().IsPaused();
    const int32_t pc = computer_ ? computer_->getCPU()->OpCodeProgramCount & 0xFFFF : 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    if (!console->GetWindowRect(Console::PageDebug, left, top, right, bottom))
        left = top = right = bottom = 0;
    const int32_t width = right - left, height = bottom - top;
    // The page keeps its cells while nothing moved; a new window size draws anew.
    const ConsoleControlPtr current = registry_.GetCurrent();
    // With focus and size unchanged, only news from the machine is drawn. A step is seen by its
    // address: paused equals paused_, but pc differs from pc_.
    if (current && current->focused && width == layoutWidth_ && height == layoutHeight_) {
        if (computer_ && laidOut() && (paused != paused_ || (paused && pc != pc_)))
            showMachineState(console, paused, pc);
        return;
    }
    layoutWidth_ = width;
    layoutHeight_ = height;
    // The rectangle's edges are inclusive, so a width of 79 means 80 columns. A failed query
    // leaves the edges at 0, a window of one cell.
    if (width + 1 < MinColumns || height + 1 < MinRows) {
        memoryHeaderRow_ = firstMemoryRow_ = memoryRowCount_ = 0;
        console->WriteCells(Attr(ConsoleAttribute::Notice) +
                                ConsoleFormat("The terminal is too small for the debugger: it needs %d x %d",
                                              MinColumns, MinRows),
                            0, 0, std::max(0, width + 1));
        return;
    }
    // The panes are stacked upwards from the row Layout returns. If above is 30, memory takes rows
    // 22 to 29, its header row 21 and the disassembly rows 1 to 20; the menu header goes on row 30
    // itself.
    const int16_t above = registry_.Layout(console, width, height);
    memoryRowCount_ = 8;
    firstMemoryRow_ = static_cast<int16_t>(above - 8);
    memoryHeaderRow_ = static_cast<int16_t>(above - 9);
    drawDisassemblyPane(console, pc_);
    drawMemoryPane(console);
    if (computer_)
        showMachineState(console, paused, pc);
    else
        drawHeaders(console);
    // focusRunButton leaves a focus on, say, Memory alone. After a full drawing with Stop enabled,
    // Stop takes the focus in any case.
    const ConsoleControlPtr stop = registry_.Find(IdStop);
    if (stop && stop->enabled) {
        if (const ConsoleControlPtr focused = registry_.GetCurrent())
            focused->SetFocus(console, false);
        // The focus position goes with the focus, so that the cursor keys move on
        // from Stop.
        registry_.SetCurrent(StopRow, StopColumn);
        stop->SetFocus(console, true);
    }
    registry_.SetNumber(console, IdMemory, memoryCursor_, 2);
    registry_.SetNumber(console, IdValue, 0, 1);
}

// ---------------------------------------------------------------------------
// Keys and control events

bool ConsoleStateDebug::HandleKey(Console* console, int32_t virtualKey, bool down)
{
    if (!console)
        return true;
    int32_t action;
    {
        MachineAccess access(clock_);
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // The keys act on the machine as it stands, also after a pause this page
        // heard nothing of.
        if (computer_ && laidOut() && computer_->getTrace().IsPaused() != paused_)
            showMachineState(console, !paused_, computer_->getCPU()->OpCodeProgramCount & 0xFFFF);
        // OnControlEvent now just notes Run, Step or Stop. The id is taken and cleared while lock_
        // is still held, and acted on after this block has let go of lock_ and the machine.
        deferTraceActions_ = true;
        handleKeyLocked(console, virtualKey, down);
        deferTraceActions_ = false;
        action = std::exchange(pendingTraceAction_, 0);
    }
    runTraceAction(action);
    return true;
}

void ConsoleStateDebug::runTraceAction(int32_t id)
{
    // Run, Step and Stop go to the trace context with the machine let go: its gate
    // wakes the emulation thread, which must not find the machine held meanwhile.
    if (id == 0 || !computer_)
        return;
    SystemTrace& trace = computer_->getTrace();
    if (id == IdRun && trace.IsPaused())
        trace.SetPaused(false, "User");
    else if (id == IdStep)
        trace.Step();
    else if (id == IdStop && !trace.IsPaused())
        trace.SetPaused(true, "User");
}

// Called with the machine and lock_ held. H and Tab work in every pane; other keys go to the
// selected one. The menu also needs releases, while the memory pane ignores them.
void ConsoleStateDebug::handleKeyLocked(ConsoleWin32* console, int32_t virtualKey, bool down)
{
    if (!laidOut())
        return;
    // A terminal sends H's release together with its press, so the overlay stays
    // up until the next other key, which covers it and then does its own work.
    if (virtualKey == KeyH) {
        if (down)
            drawHelp(console);
        return;
    }
    if (down && helpRows_ > 0)
        coverHelp(console);
    if (virtualKey == KeyTab) {
        if (!down)
            return;
        selectedPane_ = selectedPane_ == PaneDisassembly ? PaneMemory
                        : selectedPane_ == PaneMemory    ? PaneMenu
                                                         : PaneDisassembly;
        drawDisassemblyPane(console, pc_);
        drawMemoryPane(console);
        drawHeaders(console);
        return;
    }
    switch (selectedPane_) {
    case PaneDisassembly: handleDisassemblyKey(console, virtualKey, down); break;
    case PaneMemory:
        if (down)
            handleMemoryKey(console, virtualKey);
        break;
    default: {
        ControlEvent event;
        if (registry_.HandleKey(console, virtualKey, down, event) && event.hasEvent)
            OnControlEvent(console, event.id, event.value);
        break;
    }
    }
}

bool ConsoleStateDebug::HandleChar(Console* console, uint32_t character)
{
    if (!console)
        return false;
    bool handled;
    int32_t action;
    {
        MachineAccess access(clock_);
        std::lock_guard<std::recursive_mutex> lock(lock_);
        deferTraceActions_ = true;
        ControlEvent event;
        handled = registry_.HandleChar(console, character, event);
        if (handled && event.hasEvent)
            OnControlEvent(console, event.id, event.value);
        deferTraceActions_ = false;
        action = std::exchange(pendingTraceAction_, 0);
    }
    runTraceAction(action);
    return handled;
}

// Turns a key into the id of the matching button, so that keys and buttons share one path. A
// release goes through with value 0, which the cases of these ids ignore.
void ConsoleStateDebug::handleDisassemblyKey(ConsoleWin32* console, int32_t key, bool down)
{
    const int64_t value = down ? 1 : 0;
    int32_t id = 0, repeat = 1;
    switch (key) {
    case KeyReturn: id = IdStep; break;
    case KeySpace: id = paused_ ? IdRun : IdStop; break;
    // A page is two rows less than the pane: with the memory header on row 21 the pane has 20 rows
    // and the cursor moves 18 statements, one at a time, stopping at the end of the listing.
    case KeyPageUp: id = IdUp; repeat = memoryHeaderRow_ - 3; break;
    case KeyPageDown: id = IdDown; repeat = memoryHeaderRow_ - 3; break;
    case KeyLeft: id = IdCurrent; break;
    case KeyUp: id = IdUp; break;
    case KeyRight: id = IdFollow; break;
    case KeyDown: id = IdDown; break;
    case KeyB: id = IdBreakpoint; break;
    case KeyI: id = IdInfopoint; break;
    default: return;
    }
    for (int32_t i = 0; i < repeat; ++i)
        OnControlEvent(console, id, value);
}

void ConsoleStateDebug::handleMemoryKey(ConsoleWin32* console, int32_t key)
{
    const auto wrap = [](int32_t a) { return a & 0xFFFF; };
    switch (key) {
    // Cursor and top move by the same 128 bytes, so the cursor keeps its place in the pane. From
    // $0010, Page Up wraps to $FF90.
    case KeyPageUp:
        memoryTop_ = wrap(memoryTop_ - 128);
        memoryCursor_ = wrap(memoryCursor_ - 128);
        break;
    case KeyPageDown:
        memoryTop_ = wrap(memoryTop_ + 128);
        memoryCursor_ = wrap(memoryCursor_ + 128);
        break;
    case KeyLeft:
    case KeyUp:
        // The comparison needs the unwrapped value. With cursor and top at 0, Left gives -1, so
        // the top becomes -16, and both wrap to $FFFF and $FFF0. Wrapping first would give $FFFF,
        // not less than 0, and the pane wouldn't scroll.
        memoryCursor_ -= key == KeyLeft ? 1 : 16;
        if (memoryCursor_ < memoryTop_)
            memoryTop_ -= 16;
        memoryCursor_ = wrap(memoryCursor_);
        memoryTop_ = wrap(memoryTop_);
        break;
    case KeyRight:
    case KeyDown:
        memoryCursor_ += key == KeyRight ? 1 : 16;
        if (memoryCursor_ >= memoryTop_ + memoryWindow_)
            memoryTop_ += 16;
        memoryCursor_ = wrap(memoryCursor_);
        memoryTop_ = wrap(memoryTop_);
        break;
    default: return;
    }
    updateMemoryControls(console);
    drawMemoryPane(console);
}

void ConsoleStateDebug::moveCursor(ConsoleWin32* console, int32_t address)
{
    cursor_ = address & 0xFFFF;
    scrollToAddress(cursor_);
    drawDisassemblyPane(console, pc_);
}

// Each press takes the address one step round: no entry, enabled, disabled, no entry again. The
// entry is found by its number, base plus address, not by its condition. The caller must have
// checked computer_.
void ConsoleStateDebug::toggleCondition(int32_t base, int32_t action)
{
    SystemTrace& trace = computer_->getTrace();
    const int32_t number = base + cursor_;
    if (const auto entry = trace.GetCondition(number)) {
        if (entry->enabled)
            trace.EnableCondition(number, false);
        else
            trace.RemoveCondition(number);
        return;
    }
    TraceCondition condition;
    condition.variable = TraceVarCpuPC;
    condition.op = TraceOpEqual;
    condition.value = cursor_;
    const std::string text = action == TraceActionInfo ? ConsoleFormat("Infopoint[$%04X]", cursor_) : std::string();
    trace.AddCondition(SystemMaskC64, number, {condition}, action, text, false, true, true);
}

// For buttons, value 1 is a press. Numbers are masked to the register's width, so 0x1FF for A
// gives 0xFF. lock_ must be recursive, as the key handlers already hold it here.
void ConsoleStateDebug::OnControlEvent(ConsoleWin32* console, int32_t id, int64_t value)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!computer_)
        return;
    MOS6502* cpu = computer_->getCPU();
    const bool press = value == 1;
    // The statement the cursor is on, or the last one before it.
    const auto atOrAbove = [this] {
        // If statements begin at $1000 and $1003 and the cursor is at $1001, upper_bound finds
        // $1003 and the step back gives $1000. With nothing at or before the cursor the result is
        // end(), which callers test.
        auto it = statements_.upper_bound(cursor_);
        return it == statements_.begin() ? statements_.end() : std::prev(it);
    };
    switch (id) {
    case IdRun:
    case IdStep:
    case IdStop:
        // Stop only when the page shows the C64 running.
        if (!press || (id == IdStop && paused_))
            break;
        if (deferTraceActions_)
            pendingTraceAction_ = id;
        else
            runTraceAction(id);
        break;
    case IdBreakpoint:
    case IdInfopoint:
        if (press) {
            toggleCondition(id == IdBreakpoint ? BreakpointBase : InfopointBase,
                            id == IdBreakpoint ? TraceActionBreak : TraceActionInfo);
            drawDisassemblyPane(console, pc_);
        }
        break;
    case IdA: cpu->RegA = static_cast<int32_t>(value & 0xFF); break;
    case IdX: cpu->RegX = static_cast<int32_t>(value & 0xFF); break;
    case IdY: cpu->RegY = static_cast<int32_t>(value & 0xFF); break;
    // Both counters are set because the page reads the current address from OpCodeProgramCount.
    // While paused, a later Refresh finds it different from pc_ and moves the arrow there.
    case IdPC: cpu->ProgramCount = cpu->OpCodeProgramCount = static_cast<int32_t>(value & 0xFFFF); break;
    case IdSP: cpu->RegS = static_cast<int32_t>(value & 0xFF); break;
    case IdC: case IdZ: case IdI: case IdD: case IdV: case IdN: {
        // Indexed by id - IdC, so the ids must run C, Z, I, D, V, N without a gap. The masks are
        // 6502 status bits and skip bits 4 and 5: V has index 4 and gives 64.
        static const int32_t masks[] = {1, 2, 4, 8, 64, 128};
        const int32_t mask = masks[id - IdC];
        cpu->setStatusFlags(mask, value != 0 ? mask : 0);
        break;
    }
    case IdDown:
    case IdUp:
        if (press) {
            auto it = atOrAbove();
            if (it == statements_.end())
                break;
            if (id == IdDown && std::next(it) != statements_.end())
                moveCursor(console, std::next(it)->first);
            else if (id == IdUp && it != statements_.begin())
                moveCursor(console, std::prev(it)->first);
        }
        break;
    case IdFollow:
        if (press) {
            auto it = atOrAbove();
            if (it != statements_.end()) {
                const MOS6502AssemblerStatement& s = *it->second;
                // The offset is a signed byte counted from the end of the two-byte branch. With
                // the cursor at $1000 and an operand of $FB, which is -5, the target is $1000 + 2
                // - 5 = $0FFD.
                if (isBranch(s.opcode) && s.GetLength() == 2)
                    cursor_ = (cursor_ + 2 + static_cast<int8_t>(s.GetValue()->value & 0xFF)) & 0xFFFF;
                else if (s.opcode == OpJmp || s.opcode == OpJmpIndirect || s.opcode == OpJsr)
                    cursor_ = s.GetValue()->value & 0xFFFF;
                scrollToAddress(cursor_);
            }
            drawDisassemblyPane(console, pc_);
        }
        break;
    case IdCurrent:
        if (press)
            moveCursor(console, pc_);
        break;
    case IdMemory:
        // The address isn't rounded to a multiple of 16: $C005 becomes the first byte of the first
        // row and the cursor's place.
        memoryTop_ = memoryCursor_ = static_cast<int32_t>(value & 0xFFFF);
        updateMemoryControls(console);
        drawMemoryPane(console);
        break;
    case IdValue:
        // The redraw reads the byte back through peek, so the pane shows what the bus now returns,
        // in the change colour if it differs from the last drawing.
        if (NativeDataBus* bus = computer_->getDataBus())
            bus->poke(memoryCursor_, static_cast<int32_t>(value & 0xFF));
        drawMemoryPane(console);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// State for tests

int32_t ConsoleStateDebug::GetCursor() const
{
    // These getters take lock_ because a caller on another thread could otherwise read while a key
    // or notice is changing the fields.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return cursor_;
}

int32_t ConsoleStateDebug::GetMemoryCursor() const
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return memoryCursor_;
}

int32_t ConsoleStateDebug::GetMemoryTop() const
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return memoryTop_;
}

int32_t ConsoleStateDebug::GetSelectedPane() const
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return selectedPane_;
}

bool ConsoleStateDebug::IsPaused() const
{
    // This is the state the page last took over, which can trail the trace's own until a notice, a
    // key or Refresh brings it.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return paused_;
}

int32_t ConsoleStateDebug::GetMemoryHeaderRow() const
{
    // The row is 0 while the window is too small; otherwise the disassembly pane ends one row
    // above it.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return memoryHeaderRow_;
}
