// ConsoleState: the command interpreter behind one text page of the monitor (help,
// C64, drive 8, drive 9) or behind one telnet session. It picks the command from
// the first word of a line and runs it against the page's system.
//
// Files by concern: ConsoleState.cpp (construction, dispatch, prompt, welcome text,
// quit, break notices, reaching the machine), ConsoleState_Help.cpp (help, usage
// and format texts), ConsoleState_Memory.cpp (layers, M, MS, MW, MR, ML),
// ConsoleState_Run.cpp (P, R, S, RE, SPEED), ConsoleState_Device.cpp (DL, DS),
// ConsoleState_Keys.cpp (KEYS, CC, CW). The breakpoint, trace-level, symbol and
// assembler commands are dispatched here too and live in files of their own.
//
// Threads: a line runs on the thread that delivered it: the console's input thread,
// a telnet session's thread, or the emulation thread for a breakpoint's DO line.
// The page settings are atomics, so lines of two threads never race on them.
// Commands that read or change memory or chips do so while the emulation thread
// cannot (MachineAccess); on the emulation thread itself they need no pause, and
// nothing there waits for that thread: KEYS drops its wait and the application's
// commands, which pause the clock, are refused.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Relaxed.h"
#include "monitor/CommandParameter.h"
#include "monitor/ConsoleRights.h"
#include "monitor/ConsoleStateBase.h"

class Computer;
class DiscDrive1541;
class INativeMemory;
class MOS6502Assembler;
class MOS6502AssemblerStatement;
class SystemBase;
class SystemClock;
class SystemTrace;

// The commands of the interpreter, as the dispatcher picks them.
enum class ConsoleCommand {
    None,  // no output
    Set, Get, Application, Speed, Call, Echo, Keys,
    Help, Quit,
    AssemblyList, AssemblyRead, AssemblySymbolList, AssemblySymbolSet, AssemblySet, AssemblyWrite,
    AssemblyUnknown,
    BreakpointClear, BreakpointDisable, BreakpointEnable, BreakpointList, BreakpointSet, BreakpointWrite,
    CollectClear, CollectWrite,
    DeviceList, DeviceSet, DeviceUnknown,
    MemoryList, MemoryRead, MemorySet, MemoryWrite, Memory,
    PauseClear, Pause, Run, Reset, Step,
    TraceList, TraceSet,
};

// The command of a lower-cased command word.
ConsoleCommand ChooseConsoleCommand(const std::string& word);

// "Help", "C64", "1541-8", "1541-9" for 0 to 3.
const char* GetSystemName(int32_t systemIndex);

// Memory layers: 1 RAM, 2 ROM, 3 IO, 4 CRT, 5 CPU, 6 VIC (0: not set).
enum MemoryLayer : int32_t { LayerNone = 0, LayerRAM, LayerROM, LayerIO, LayerCRT, LayerCPU, LayerVIC };
const char* GetLayerName(int32_t layer);

// Help texts that the commands and other consoles share (ConsoleState_Help.cpp).
void AddNumberFormatHelp(ConsoleLines& lines, const std::string& name);
void AddByteFormatHelp(ConsoleLines& lines, const std::string& name);
void AddBoolFormatHelp(ConsoleLines& lines, const std::string& name);
void AddInvalidFormatError(ConsoleLines& lines, const std::string& name);
void AddLayerHelp(ConsoleLines& lines, const std::string& text);
void GetLoadHelpText(ConsoleLines& lines);
// The usage text of a command name (upper case); false when it has none.
bool AddUsageText(ConsoleLines& lines, const std::string& name);

// Appends the lines of one statement of AW's file (CR LF line ends) to `out`.
void WriteAssemblyFileStatement(std::string& out, const MOS6502AssemblerStatement& statement, bool bytes, bool format,
                                bool comments, bool address);

class ConsoleState : public ConsoleStateBase {
public:
    static constexpr int32_t MaxCallDepth = 16;

    // systemIndex: 0 the help page, 1 the C64, 2 drive 8, 3 drive 9. Without rights the
    // state serves the local console.
    ConsoleState(int32_t systemIndex, Computer* computer, SystemClock* clock, DiscDrive1541* drive8,
                 DiscDrive1541* drive9, std::shared_ptr<MOS6502Assembler> c64Assembler = nullptr,
                 std::shared_ptr<MOS6502Assembler> drive8Assembler = nullptr,
                 std::shared_ptr<MOS6502Assembler> drive9Assembler = nullptr, ConsoleRightsPtr rights = nullptr);

    using ConsoleStateBase::ExecuteCommand;

    std::string HandleInputKey(Console* console, int32_t virtualKey, bool down) override;
    std::string GetPrompt() override;
    ConsoleLines GetWelcomeText() override;
    ConsoleLines ExecuteCommand(Console* console, const std::vector<std::string>& words) override;
    void OnBreak(Console* console, SystemBase* system, int32_t kind, int32_t address, int32_t rasterLine,
                 int32_t rasterCycle, const char* reason, const char* detail) override;

    int32_t GetSystemIndex() const { return systemIndex_; }
    const ConsoleRightsPtr& GetRights() const { return rights_; }
    bool IsRemote() const { return ::IsRemote(rights_.get()); }
    // The page's system (null on the help page) and its trace context.
    SystemBase* GetSystem() const;
    SystemTrace* GetTrace() const;
    std::shared_ptr<MOS6502Assembler> GetAssembler() const;

    // --- page settings ---
    int32_t GetNextAddress() const { return nextAddress_; }
    int32_t GetListCount() const { return listCount_; }
    int32_t GetListColumns() const { return listColumns_; }
    int32_t GetListingLines() const { return listingLines_; }
    int32_t GetMemoryLayer() const { return memoryLayer_; }
    bool IsRomWritingAllowed() const { return romOverride_; }

    // --- layers (ConsoleState_Memory.cpp) ---
    // Layer number of an upper-case name for this page's system, 0 for none.
    int32_t ParseLayerName(const std::string& upperName) const;
    // A first parameter naming a layer becomes the page's layer and is removed;
    // returns the first parameter's text without quotes (empty when none).
    std::string ParseLayer(CommandParameterList& parameters, bool* taken = nullptr);
    INativeMemory* GetLayerMemory(int32_t layer) const;

    // --- commands: each takes its parameters and answers with lines ---
    ConsoleLines CmdHelp(CommandParameterList& parameters);
    ConsoleLines CmdQuit();
    ConsoleLines CmdMemory(CommandParameterList& parameters);
    ConsoleLines CmdMemorySet(CommandParameterList& parameters);
    ConsoleLines CmdMemoryWrite(CommandParameterList& parameters);
    ConsoleLines CmdMemoryRead(CommandParameterList& parameters);
    ConsoleLines CmdMemoryList(CommandParameterList& parameters);
    ConsoleLines CmdPause(CommandParameterList& parameters);
    ConsoleLines CmdRun(CommandParameterList& parameters);
    ConsoleLines CmdStep();
    ConsoleLines CmdReset(CommandParameterList& parameters);
    ConsoleLines CmdSpeed(CommandParameterList& parameters);
    ConsoleLines CmdDeviceList(CommandParameterList& parameters);
    ConsoleLines CmdDeviceSet(CommandParameterList& parameters);
    ConsoleLines CmdKeys(CommandParameterList& parameters);
    ConsoleLines CmdCollectClear();
    ConsoleLines CmdCollectWrite();

    // --- trace levels and symbols (ConsoleState_Symbols.cpp) ---
    ConsoleLines CmdTraceSet(CommandParameterList& parameters);
    ConsoleLines CmdTraceList(CommandParameterList& parameters);
    ConsoleLines CmdSymbolSet(CommandParameterList& parameters);
    ConsoleLines CmdSymbolList(CommandParameterList& parameters);

    // --- breakpoints (ConsoleState_Breakpoints.cpp) ---
    ConsoleLines CmdBreakpointSet(CommandParameterList& parameters);
    // `failed`, when given, is set when an error line is returned.
    ConsoleLines CmdBreakpointList(CommandParameterList& parameters, bool* failed = nullptr);
    ConsoleLines CmdBreakpointClear(CommandParameterList& parameters);
    ConsoleLines CmdBreakpointEnable(CommandParameterList& parameters) { return enableBreakpoint(parameters, true); }
    ConsoleLines CmdBreakpointDisable(CommandParameterList& parameters) { return enableBreakpoint(parameters, false); }
    ConsoleLines CmdBreakpointWrite(CommandParameterList& parameters);
    // The page's trace context and the number of the first parameter (-1 without
    // one); false with the error in `lines`.
    bool ParseBreakpointNumber(CommandParameterList& parameters, ConsoleLines& lines, int32_t& number,
                               SystemTrace*& trace);

    // --- assembler and disassembler (ConsoleState_Assembly.cpp) ---
    ConsoleLines CmdAssemblySet(CommandParameterList& parameters);
    ConsoleLines CmdAssemblyRead(CommandParameterList& parameters);
    ConsoleLines CmdAssemblyList(CommandParameterList& parameters);
    ConsoleLines CmdAssemblyWrite(CommandParameterList& parameters);
    // The lines of one statement in AL: a label line before it when its address
    // has a symbol, then the AS command that assembles it again.
    void AddAssemblyListLine(ConsoleLines& lines, const MOS6502AssemblerStatement& statement, bool format);

private:
    // ConsoleState.cpp
    ConsoleLines runCommand(Console* console, ConsoleCommand command, const std::string& word,
                            CommandParameterList& parameters);
    bool onEmulationThread() const;
    // The host file a command names, as this session may use it; false with the
    // refusal in `lines`.
    bool hostFile(const std::string& name, HostFile& file, ConsoleLines& lines) const;

    // ConsoleState_Breakpoints.cpp
    ConsoleLines enableBreakpoint(CommandParameterList& parameters, bool enable);

    // ConsoleState_Memory.cpp
    ConsoleLines startAddressFailure(const std::string& command, const std::string& firstText, bool layerTaken);
    // MW and MR: "[layer] start" and the memory of the layer; false or null with the
    // answer in `lines`.
    bool fileCommandStart(const char* command, CommandParameterList& parameters, std::string& layerText,
                          int32_t& start, ConsoleLines& lines);
    INativeMemory* fileCommandMemory(const char* command, const std::string& layerText, ConsoleLines& lines);

    // ConsoleState_Device.cpp
    struct Chip;
    ConsoleLines deviceCommand(CommandParameterList& parameters, bool listing);
    bool findChip(const std::string& device, ConsoleLines& lines, Chip& chip, bool listing);
    void listDeviceRegisters(const Chip& chip, CommandParameterList& parameters, ConsoleLines& lines);
    void setDeviceRegister(const Chip& chip, CommandParameterList& parameters, ConsoleLines& lines);

    Computer* computer_;
    DiscDrive1541* drive8_;
    DiscDrive1541* drive9_;
    SystemClock* clock_;
    const int32_t systemIndex_;
    Relaxed<int32_t> nextAddress_{0};
    Relaxed<int32_t> listCount_{16};
    Relaxed<int32_t> listColumns_{16};
    Relaxed<int32_t> listingLines_{32};
    Relaxed<bool> formatSwitch_{false};
    Relaxed<bool> contextSwitch_{false};
    Relaxed<int32_t> memoryLayer_{LayerCPU};
    Relaxed<bool> romOverride_{false};
    std::array<std::shared_ptr<MOS6502Assembler>, 3> assemblers_;
    const ConsoleRightsPtr rights_;
};
