// ConsoleStateDebug: the full-screen C64 debugger page (F6). Three panes one above
// the other: DISASSEMBLY (code around the PC with breakpoint '*', infopoint '!' and
// PC "->" marks and a line cursor), MEMORY (128 bytes with a byte cursor, changed
// bytes bright green) and MENU (22 controls: run, step, stop, breakpoint and
// infopoint buttons, the registers as numbers, the flags as switches, a memory
// address and value), with a banner saying whether the C64 runs or is paused.
//
// It works on the C64 only: its processor, its CPU view of memory, its trace
// context and the C64's assembler, whose statements it shares with the C64 page.
// Pause notices of the drives are ignored (they would put a drive's address into a
// view of the C64's memory).
//
// Geometry, for a window of W x H cells (H = rows - 1): controls on rows H - 4 to
// H - 1, MENU header R = H - 5, eight memory rows above it, the MEMORY header at
// R - 9, disassembly rows 1 to R - 10. A window under MinColumns x MinRows shows a
// notice instead.
//
// Threads: keys, characters and Refresh come from the console input thread, OnBreak
// from the emulation thread. One page lock serialises them; the input thread holds
// the machine (MachineAccess) before it, since it reads memory and sets registers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/ConsoleControlRegistry.h"
#include "monitor/ConsoleStateBase.h"

class Computer;
class DiscDrive1541;
class MOS6502Assembler;
class MOS6502AssemblerStatement;
class SystemClock;
struct TraceConditionEntry;

class ConsoleStateDebug final : public ConsoleStateBase {
public:
    // Control ids (the values of control events).
    enum ControlId : int32_t {
        IdRun = 1, IdStep = 2, IdStop = 3, IdBreakpoint = 4, IdA = 5, IdX = 6, IdY = 7, IdPC = 8, IdSP = 9,
        IdC = 10, IdZ = 11, IdI = 12, IdD = 13, IdV = 14, IdN = 15, IdDown = 16, IdUp = 17, IdInfopoint = 18,
        IdFollow = 19, IdCurrent = 20, IdMemory = 21, IdValue = 22,
    };
    enum Pane : int32_t { PaneDisassembly = 0, PaneMemory = 1, PaneMenu = 2 };
    static constexpr int32_t BreakpointBase = 65536;
    static constexpr int32_t InfopointBase = 131072;
    static constexpr int32_t MinColumns = 81;  // W = 80: the headers' width
    static constexpr int32_t MinRows = 17;     // H = 16: one disassembly row

    ConsoleStateDebug(Computer* computer, SystemClock* clock, DiscDrive1541* drive8, DiscDrive1541* drive9,
                      std::shared_ptr<MOS6502Assembler> c64Assembler,
                      std::shared_ptr<MOS6502Assembler> drive8Assembler,
                      std::shared_ptr<MOS6502Assembler> drive9Assembler);
    ~ConsoleStateDebug() override;

    using ConsoleStateBase::ExecuteCommand;

    std::string HandleInputKey(Console*, int32_t, bool) override { return {}; }
    std::string GetPrompt() override { return {}; }
    ConsoleLines GetWelcomeText() override;
    ConsoleLines ExecuteCommand(Console*, const std::vector<std::string>&) override { return {}; }
    bool HandleKey(Console* console, int32_t virtualKey, bool down) override;
    bool HandleChar(Console* console, uint32_t character) override;
    void Refresh(Console* console) override;
    void OnBreak(Console* console, SystemBase* system, int32_t kind, int32_t address, int32_t rasterLine,
                 int32_t rasterCycle, const char* reason, const char* detail) override;

    void OnControlEvent(ConsoleWin32* console, int32_t id, int64_t value);

    // For tests and the drawing: the page's state.
    ConsoleControlRegistry& GetRegistry() { return registry_; }
    int32_t GetCursor() const;
    int32_t GetMemoryCursor() const;
    int32_t GetMemoryTop() const;
    int32_t GetSelectedPane() const;
    bool IsPaused() const;
    int32_t GetMemoryHeaderRow() const;

private:
    // All of these run with lock_ held.
    // The run, step and stop buttons, the registers and, while paused, the code at
    // `address`, as the processor stands.
    void showMachineState(Console* console, bool paused, int32_t address);
    void drawHeaders(ConsoleWin32* console);
    void drawDisassemblyPane(ConsoleWin32* console, int32_t pc);
    std::string formatDisassemblyLine(const MOS6502AssemblerStatement& statement, int32_t pc) const;
    void drawMemoryPane(ConsoleWin32* console);
    void updateMemoryControls(ConsoleWin32* console);
    void scrollToAddress(int32_t address);
    bool isStatementStale(int32_t address) const;
    void drawHelp(ConsoleWin32* console);
    void coverHelp(ConsoleWin32* console);
    void focusRunButton(Console* console, bool paused);
    void handleKeyLocked(ConsoleWin32* console, int32_t key, bool down);
    void runTraceAction(int32_t id);
    void handleDisassemblyKey(ConsoleWin32* console, int32_t key, bool down);
    void handleMemoryKey(ConsoleWin32* console, int32_t key);
    void moveCursor(ConsoleWin32* console, int32_t address);
    void toggleCondition(int32_t base, int32_t action);
    int32_t peek(int32_t address) const;
    bool laidOut() const { return memoryHeaderRow_ > 1; }

    Computer* computer_;
    SystemClock* clock_;
    DiscDrive1541* drive8_;
    DiscDrive1541* drive9_;
    std::array<std::shared_ptr<MOS6502Assembler>, 3> assemblers_;
    ConsoleControlRegistry registry_{1, 2};  // the focus starts on Stop
    int16_t memoryHeaderRow_ = 0;
    int16_t memoryRowCount_ = 0;
    int16_t firstMemoryRow_ = 0;
    std::vector<uint16_t> previousBytes_;  // 256: never drawn
    int32_t memoryCursor_ = 0;
    int32_t memoryTop_ = 0;
    int32_t memoryWindow_ = 128;
    std::map<int32_t, std::shared_ptr<MOS6502AssemblerStatement>> statements_;
    std::map<int32_t, std::shared_ptr<const TraceConditionEntry>> breakpoints_;
    std::map<int32_t, std::shared_ptr<const TraceConditionEntry>> infopoints_;
    bool paused_ = false;
    int32_t cursor_ = 0;
    int32_t pc_ = 0;
    int32_t anchorRow_ = 10;
    int32_t anchorAddress_ = 0;
    int32_t selectedPane_ = PaneMenu;
    int32_t helpRows_ = 0;  // rows of the help overlay on screen
    bool deferTraceActions_ = false;  // inside a key handler: Run, Step, Stop wait for its end
    int32_t pendingTraceAction_ = 0;
    int32_t layoutWidth_ = -1;  // the window the last layout was made for
    int32_t layoutHeight_ = -1;
    mutable std::recursive_mutex lock_;
};
