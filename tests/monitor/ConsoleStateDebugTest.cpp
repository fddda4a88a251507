// The full-screen debugger page on a 132 x 50 window of cells: the first drawing,
// pause notices (the C64's, not the drives'), breakpoint and infopoint marks, the
// disassembly cursor, the memory pane, editing registers and memory, the help
// overlay and a window too small for the page. The stand-in Kernal loops
// INX, INY, JMP $E100 from $E100.
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CellScreen.h"
#include "MonitorTestSupport.h"
#include "core/SystemTrace.h"
#include "core/TraceConditionEntry.h"
#include "monitor/ConsoleStateDebug.h"

namespace {

using namespace std::chrono_literals;
using zarn::test::CellScreen;
using zarn::test::LoopStart;
using zarn::test::MonitorRig;

constexpr int32_t Tab = 9, Return = 13, Escape = 27, Space = 32, PageDown = 34, Left = 37, Up = 38, Right = 39, Down = 40,
                  KeyB = 66, KeyH = 72, KeyI = 73;
constexpr int32_t Page = Console::PageDebug;

struct DebugRig {
    explicit DebugRig(int32_t columns = 132, int32_t rows = 50) : rig(false)
    {
        auto owned = std::make_unique<CellScreen>(columns, rows);
        screen = owned.get();
        rig.console->Create(std::move(owned));
        page = static_cast<ConsoleStateDebug*>(rig.console->GetPageState(Page));
        rig.console->ShowPage(Page);
    }
    std::string Row(int32_t row) const { return screen->Row(Page, row); }
    uint16_t AttributeAt(int32_t column, int32_t row) const
    {
        return screen->model->GetCell(Page, column, row).attribute;
    }
    // The row that holds a text, -1 for none.
    int32_t Find(const std::string& text) const
    {
        for (int32_t row = 0; row < 50; ++row)
            if (Row(row).find(text) != std::string::npos)
                return row;
        return -1;
    }
    void Press(int32_t key)
    {
        rig.console->HandleKey(Page, key, true);
        rig.console->HandleKey(Page, key, false);
    }
    void Type(const std::string& text)
    {
        for (char c : text)
            rig.console->HandleChar(Page, static_cast<unsigned char>(c));
    }
    void Pause(int32_t address) { rig.console->OnDebugEvent(rig.c64.get(), 0, address, 0, 0, "User", ""); }
    void SelectPane(int32_t pane)
    {
        while (page->GetSelectedPane() != pane)
            Press(Tab);
    }

    MonitorRig rig;
    CellScreen* screen;
    ConsoleStateDebug* page;
};

TEST(ConsoleStateDebug, FirstShowDrawsTheEmptyPanesAndFocusesStop)
{
    DebugRig d;
    EXPECT_EQ(d.Row(0), "DISASSEMBLY" + std::string(51, ' ') + "Press H for Help");
    EXPECT_EQ(d.AttributeAt(0, 0), 0x87);  // not selected: grey on dark grey
    EXPECT_EQ(d.Row(35), "MEMORY");
    EXPECT_EQ(d.Row(36).substr(0, 14), "$0000: $2F $37");
    EXPECT_EQ(d.Row(43).substr(0, 6), "$0070:");
    EXPECT_EQ(d.Row(44), "MENU" + std::string(29, ' ') + ">>> Running >>>");
    EXPECT_EQ(d.AttributeAt(0, 44), 0x5F);  // the selected pane: white on magenta
    EXPECT_EQ(d.Row(45).substr(0, 10), " Up       ");
    EXPECT_EQ(d.Row(46).substr(0, 26), " Run       Step      Stop ");
    EXPECT_EQ(d.AttributeAt(21, 46), 0x70);  // Stop focused: black on grey
    // The processor as it stands after its reset.
    const MOS6502& cpu = *d.rig.c64->getCPU();
    char registers[64];
    std::snprintf(registers, sizeof registers, " PC[$%04X %5d]   A[$%02X %3d]", cpu.OpCodeProgramCount & 0xFFFF,
                  cpu.OpCodeProgramCount & 0xFFFF, cpu.RegA & 0xFF, cpu.RegA & 0xFF);
    EXPECT_EQ(d.Row(47).substr(0, 29), registers);
    EXPECT_EQ(d.Row(48), " [ ]C   [ ]Z   [ ]I   [ ]D   [ ]V   [ ]N");
    EXPECT_EQ(d.Row(1), "");  // no break yet: no disassembly
    EXPECT_EQ(d.Row(49), "");

    // Stop has the focus now: a later refresh leaves the cells as they are.
    d.screen->model->WriteCells("marker", 0, 1, -1);
    d.rig.console->RefreshPage(Page);
    EXPECT_EQ(d.Row(1), "marker");
}

TEST(ConsoleStateDebug, PauseNoticeDrawsTheCodeAroundThePc)
{
    DebugRig d;
    d.rig.c64->getCPU()->RegX = 0x42;
    d.Pause(LoopStart);
    const int32_t pcRow = d.Find("$E100");
    ASSERT_GT(pcRow, 0);
    EXPECT_NE(d.Row(pcRow).find("->"), std::string::npos) << d.Row(pcRow);
    EXPECT_NE(d.Row(pcRow).find("INX"), std::string::npos);
    EXPECT_NE(d.Row(pcRow + 1).find("$E101"), std::string::npos);
    EXPECT_NE(d.Row(pcRow + 2).find("JMP"), std::string::npos);
    EXPECT_EQ(d.AttributeAt(0, pcRow) >> 4, 1);  // the line cursor: blue background
    EXPECT_NE(d.Row(44).find(" *** Pause ***"), std::string::npos);
    EXPECT_NE(d.Row(47).find("X[$42  66]"), std::string::npos);
    EXPECT_EQ(d.AttributeAt(d.Row(47).find("X[$42"), 47) & 0x0F, 10);  // changed: bright green
    // Stop dimmed, and the focus gone on to Step, so that Return in the MENU steps.
    EXPECT_EQ(d.AttributeAt(21, 46), 0x08);
    EXPECT_EQ(d.AttributeAt(11, 46) & 0xF0, 0x70);
    EXPECT_TRUE(d.page->IsPaused());

    // A drive's notice is not the C64's: nothing moves.
    d.rig.console->OnDebugEvent(d.rig.drive8.get(), 1, 0x0500, 0, 0, "User", "");
    d.rig.console->OnDebugEvent(d.rig.drive8.get(), 0, 0x0500, 0, 0, "User", "");
    EXPECT_EQ(d.Find("$0500 "), -1);
    EXPECT_TRUE(d.page->IsPaused());
    // The C64 continuing: the banner says so.
    d.rig.console->OnDebugEvent(d.rig.c64.get(), 1, LoopStart, 0, 0, "User", "");
    EXPECT_NE(d.Row(44).find(">>> Running >>>"), std::string::npos);
}

TEST(ConsoleStateDebug, BreakpointAndInfopointMarksToggle)
{
    DebugRig d;
    d.Pause(LoopStart);
    d.SelectPane(ConsoleStateDebug::PaneDisassembly);
    d.Press(Down);  // the cursor on $E101
    EXPECT_EQ(d.page->GetCursor(), LoopStart + 1);
    SystemTrace& trace = d.rig.c64->getTrace();
    const int32_t number = ConsoleStateDebug::BreakpointBase + LoopStart + 1;
    const int32_t row = d.Find("$E101");
    // Add (bright red '*'), disable (red), remove.
    const uint16_t marks[] = {12, 4};
    for (uint16_t mark : marks) {
        d.Press(KeyB);
        ASSERT_TRUE(trace.GetCondition(number));
        EXPECT_EQ(d.Row(row)[0], '*');
        EXPECT_EQ(d.AttributeAt(0, row) & 0x0F, mark);
    }
    d.Press(KeyB);
    EXPECT_FALSE(trace.GetCondition(number));
    EXPECT_EQ(d.Row(row)[0], ' ');

    d.Press(KeyB);
    EXPECT_EQ(d.rig.Run("bl"), std::vector<std::string>{"C> BS 123137 \"CPU.PC = 57601\" BREAK SILENT"});
    d.Press(KeyI);
    const auto info = trace.GetCondition(ConsoleStateDebug::InfopointBase + LoopStart + 1);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->action, TraceActionInfo);
    EXPECT_EQ(info->text, "Infopoint[$E101]");
    EXPECT_EQ(d.Row(row).substr(0, 2), "*!");

    // A breakpoint made on the C64 page is marked too.
    ASSERT_TRUE(d.rig.Run("BS 7 CPU.PC=$E100").empty());
    d.Press(Up);
    EXPECT_EQ(d.Row(d.Find("$E100 ")).substr(0, 3), "*->");
}

TEST(ConsoleStateDebug, DisassemblyCursorFollowsAndReturns)
{
    DebugRig d;
    d.Pause(LoopStart);
    d.SelectPane(ConsoleStateDebug::PaneDisassembly);
    d.Press(Down);
    d.Press(Down);
    EXPECT_EQ(d.page->GetCursor(), LoopStart + 2);  // the JMP
    d.Press(Right);                                  // follow it
    EXPECT_EQ(d.page->GetCursor(), LoopStart);
    d.Press(Up);  // the NOP before it
    EXPECT_EQ(d.page->GetCursor(), LoopStart - 1);
    // 32 statements down (the pane's rows less three): past the JMP into the NOPs
    // from $E105, and the pane scrolls to keep the cursor in view.
    d.Press(PageDown);
    EXPECT_EQ(d.page->GetCursor(), 0xE121);
    const int32_t row = d.Find("$E121");
    EXPECT_TRUE(row >= 1 && row < d.page->GetMemoryHeaderRow()) << row;
    EXPECT_EQ(d.AttributeAt(0, row) >> 4, 1);
    d.Press(Left);  // back to the PC
    EXPECT_EQ(d.page->GetCursor(), LoopStart);
}

TEST(ConsoleStateDebug, MemoryPaneMovesAndScrolls)
{
    DebugRig d;
    d.SelectPane(ConsoleStateDebug::PaneMemory);
    for (int i = 0; i < 7; ++i)
        d.Press(Down);
    EXPECT_EQ(d.page->GetMemoryCursor(), 0x70);
    EXPECT_EQ(d.page->GetMemoryTop(), 0);
    d.Press(Down);  // from the last line: the window scrolls by one line
    EXPECT_EQ(d.page->GetMemoryCursor(), 0x80);
    EXPECT_EQ(d.page->GetMemoryTop(), 0x10);
    EXPECT_EQ(d.Row(36).substr(0, 6), "$0010:");
    for (int i = 0; i < 15; ++i)
        d.Press(Right);
    d.Press(Right);  // past the last byte of the window
    EXPECT_EQ(d.page->GetMemoryCursor(), 0x90);
    EXPECT_EQ(d.page->GetMemoryTop(), 0x20);
    EXPECT_NE(d.Row(45).find("Memory[$0090   144]"), std::string::npos);
    // 128 bytes a page; from $FF80 the window wraps to $0000.
    d.Press(PageDown);
    EXPECT_EQ(d.page->GetMemoryTop(), 0xA0);
    d.page->OnControlEvent(d.rig.console.get(), ConsoleStateDebug::IdMemory, 0xFF80);
    d.Press(PageDown);
    EXPECT_EQ(d.page->GetMemoryTop(), 0);
    EXPECT_EQ(d.page->GetMemoryCursor(), 0);
}

TEST(ConsoleStateDebug, ControlsEditMemoryAndRegisters)
{
    DebugRig d;
    // From Stop: up to Follow, right to Memory.
    d.Press(Up);
    d.Press(Right);
    d.Press(Right);
    d.Type("$c000");
    d.Press(Return);
    EXPECT_EQ(d.page->GetMemoryTop(), 0xC000);
    EXPECT_EQ(d.Row(36).substr(0, 6), "$C000:");
    d.Press(Right);
    d.Type("$ea");
    d.Press(Return);
    EXPECT_EQ(d.rig.Peek(0xC000), 0xEA);
    EXPECT_EQ(d.Row(36).substr(7, 3), "$EA");
    EXPECT_EQ(d.AttributeAt(8, 36) & 0x0F, 10);  // changed since the last drawing

    // Down to the register row (the last control of a shorter row), left to Y.
    d.Press(Down);
    d.Press(Down);
    d.Press(Left);
    d.Type("7");
    d.Press(Return);
    EXPECT_EQ(d.rig.c64->getCPU()->RegY, 7);
    // The flag switches set the status bits.
    d.Press(Down);
    d.Press(Space);
    EXPECT_TRUE(d.rig.c64->getCPU()->FlagD);
    // Characters reach the focused control whatever the pane.
    d.Press(Up);
    d.SelectPane(ConsoleStateDebug::PaneDisassembly);
    d.Type("$10");
    d.SelectPane(ConsoleStateDebug::PaneMenu);
    d.Press(Return);
    EXPECT_EQ(d.rig.c64->getCPU()->RegY, 0x10);
}

// A terminal sends H's release with its press: the overlay stays until the next
// other key, which covers it, code lines and empty rows alike.
TEST(ConsoleStateDebug, HelpOverlayUntilTheNextKey)
{
    DebugRig d;
    d.Press(KeyH);  // over the empty code pane
    EXPECT_EQ(d.Row(3), "    DISASSEMBLY");
    d.Press(Tab);
    EXPECT_EQ(d.Row(3), "");
    d.Pause(LoopStart);
    const int32_t pcRow = d.Find("->");
    ASSERT_GT(pcRow, 0);
    d.rig.console->HandleKey(Page, KeyH, true);
    EXPECT_EQ(d.Row(3), "    DISASSEMBLY");
    EXPECT_EQ(d.Row(12), "    Return     Single Stelp");
    EXPECT_EQ(d.AttributeAt(3, 2), 0x70);
    EXPECT_EQ(d.AttributeAt(4, 3), 0x7F);
    d.rig.console->HandleKey(Page, KeyH, false);
    EXPECT_EQ(d.Row(12), "    Return     Single Stelp");
    d.Press(Escape);
    EXPECT_EQ(d.Row(0).substr(0, 11), "DISASSEMBLY");
    EXPECT_EQ(d.Row(35), "MEMORY");
    EXPECT_EQ(d.Find("Single Stelp"), -1);
    EXPECT_EQ(d.Find("->"), pcRow);
}

TEST(ConsoleStateDebug, SpacePausesTheC64)
{
    DebugRig d;
    d.SelectPane(ConsoleStateDebug::PaneDisassembly);
    d.Press(Space);
    EXPECT_TRUE(d.rig.c64->getTrace().IsPaused());
    EXPECT_EQ(d.rig.c64->getTrace().GetPauseReason(), "User");
    d.Pause(LoopStart);
    d.Press(Space);  // paused: Run releases it
    EXPECT_FALSE(d.rig.c64->getTrace().IsPaused());
}

// A pause while another page is on screen sends the debugger page no notice: shown
// afterwards, it reads the processor itself, and its keys act on the paused C64.
TEST(ConsoleStateDebug, APauseElsewhereShowsTheRealRegistersAndTheKeysWork)
{
    DebugRig d;
    d.SelectPane(ConsoleStateDebug::PaneDisassembly);
    d.rig.console->ShowPage(Console::PageC64);
    MOS6502& cpu = *d.rig.c64->getCPU();
    cpu.RegA = 0x12;
    cpu.RegX = 0x34;
    cpu.ProgramCount = cpu.OpCodeProgramCount = LoopStart;
    d.rig.c64->getTrace().SetPaused(true, "User");
    d.rig.console->OnDebugEvent(d.rig.c64.get(), 0, LoopStart, 0, 0, "User", "");  // to the C64 page
    d.rig.console->ShowPage(Page);
    EXPECT_EQ(d.Row(47).substr(0, 29), " PC[$E100 57600]   A[$12  18]");
    EXPECT_NE(d.Row(47).find("X[$34  52]"), std::string::npos) << d.Row(47);
    EXPECT_NE(d.Row(44).find(" *** Pause ***"), std::string::npos);
    const int32_t pcRow = d.Find("$E100");
    ASSERT_GT(pcRow, 0);
    EXPECT_NE(d.Row(pcRow).find("->"), std::string::npos) << d.Row(pcRow);
    EXPECT_TRUE(d.page->IsPaused());
    d.Press(Space);  // Run
    EXPECT_FALSE(d.rig.c64->getTrace().IsPaused());

    // Paused again from elsewhere while the page stays on screen: Space runs at once.
    d.rig.c64->getTrace().SetPaused(true, "User");
    d.Press(Space);
    EXPECT_FALSE(d.rig.c64->getTrace().IsPaused());
}

TEST(ConsoleStateDebug, TooSmallAWindowShowsANotice)
{
    DebugRig d(60, 12);
    EXPECT_NE(d.Row(0).find("too small"), std::string::npos) << d.Row(0);
    d.Press(Tab);
    d.Press(Down);
    d.Pause(LoopStart);
    EXPECT_EQ(d.Find("$E100"), -1);
    // The welcome page is untouched by the debugger's geometry.
    EXPECT_EQ(d.screen->Row(Console::PageC64, 0), "Commodore 64 Console");
}

TEST(ConsoleStateDebugThread, KeysWhileTheEmulationThreadBreaks)
{
    DebugRig d;
    d.rig.clock.SetSpeed(20.0f);
    d.rig.clock.Start();
    const auto waitFor = [](const std::function<bool()>& done) { return zarn::test::WaitUntil(done); };
    ASSERT_TRUE(waitFor([&] { return d.rig.clock.GetCycle() > 20000; }));
    d.SelectPane(ConsoleStateDebug::PaneDisassembly);
    d.Press(Space);  // pause: the notice comes from the emulation thread
    ASSERT_TRUE(waitFor([&] { return d.page->IsPaused(); }));
    ASSERT_TRUE(waitFor([&] { return d.Find("->") > 0; }));
    for (int i = 0; i < 20; ++i) {
        d.Press(Return);  // step
        d.Press(Down);
        for (int k = 0; k < 3; ++k)  // add, disable, remove
            d.Press(KeyB);
    }
    // A pause notice of a step in flight moves the cursor to the PC, so a toggle
    // may have landed elsewhere: no breakpoint stays for the run.
    for (const auto& [number, entry] : d.rig.c64->getTrace().GetConditions())
        d.rig.c64->getTrace().RemoveCondition(number);
    // The Run button (Space would choose by the banner, which may still show a step
    // in flight): from Stop two to the left.
    d.SelectPane(ConsoleStateDebug::PaneMenu);
    d.Press(Left);
    d.Press(Left);
    d.Press(Return);
    ASSERT_TRUE(waitFor([&] { return !d.rig.c64->getTrace().IsPaused(); }))
        << d.rig.c64->getTrace().GetPauseReason();
    const uint64_t cycle = d.rig.clock.GetCycle();
    ASSERT_TRUE(waitFor([&] { return d.rig.clock.GetCycle() > cycle + 1000; }));
}

}  // namespace
