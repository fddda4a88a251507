// Console: the monitor console of the running machine. It fills the window's six
// pages (help, C64, drive 8, drive 9, trace, C64 debugger) with their page states
// and only routes: a typed line goes to the page its prompt prefix names ("8> ml"
// runs on drive 8 whatever page it was typed on), breakpoint DO lines run on the
// page of their system with the rights of the session that set them (none when that
// is not known), trace lines of all systems go to the trace page (a line that
// repeats the one before of its system only counted, RepeatedLines, as are the lines
// beyond a bound per second, LineBound), and pause and
// continue notices go to the page in view. It also carries the console's own
// commands SET, GET, CALL and ECHO and the properties F7 to F10.
//
// Threads: lines come from the screen's input thread; trace lines, notices and DO
// lines from the emulation thread (a DO line also from a thread whose memory write
// fired the breakpoint). Output of the emulation thread and of listeners never waits
// for a slow reader; a DO line never waits for the emulation thread it runs on. The
// properties are guarded by a lock of their own; the trace hold is an atomic flag.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Listeners.h"
#include "core/RepeatedLines.h"
#include "monitor/CommandParameter.h"
#include "monitor/ConsoleRights.h"
#include "monitor/ConsoleStateBase.h"
#include "monitor/ConsoleWin32.h"

class Computer;
class DiscDrive1541;
class MOS6502Assembler;
class SystemClock;

class Console final : public ConsoleWin32, public IDebugCallback, public ITraceCallback {
public:
    enum Page : int32_t { PageHelp = 0, PageC64, PageDrive8, PageDrive9, PageTrace, PageDebug, PageCount };
    static constexpr int32_t MaxCallDepth = 16;

    // Any of the systems may be missing; the console listens to those that exist.
    Console(Computer* computer, SystemClock* clock, DiscDrive1541* drive8, DiscDrive1541* drive9);
    ~Console() override;

    // --- window operations ---
    void OnClose() override;
    std::string GetPrompt(int32_t page) override;
    ConsoleLines GetWelcomeText(int32_t page) override;
    bool GetPageInfo(int32_t page, std::string& title, bool& fixedSize) override;
    ConsoleLines ExecuteLine(int32_t page, const std::string& line) override;
    std::string GetKeyText(int32_t page, int32_t virtualKey, bool down) override;
    bool HandleKey(int32_t page, int32_t virtualKey, bool down) override;
    bool HandleChar(int32_t page, uint32_t character) override;
    void RefreshPage(int32_t page) override;

    // --- listeners of the systems ---
    void OnDebugEvent(SystemBase* owner, int32_t state, int32_t pc, int32_t rasterLine, int32_t rasterCycle,
                      const char* pauseReason, const char* text) override;
    void OnTrace(SystemTrace* trace, SystemBase* owner, const char* level, const char* systemName,
                 const char* module, uint64_t cycle, int32_t pc, const char* text) override;
    void OnConditionDo(SystemTrace* trace, uint32_t systemMask, int32_t condition, const char* text,
                       bool silent) override;
    void OnConditionScript(SystemTrace*, uint32_t, int32_t, const char*) override {}

    // --- the console's own commands ---
    ConsoleLines SetProperty(CommandParameterList& parameters);
    ConsoleLines GetProperty(CommandParameterList& parameters);
    ConsoleLines CmdCall(CommandParameterList& parameters);
    // Echoes on the command's page (1 to 3), else on the current page.
    ConsoleLines CmdEcho(int32_t page, CommandParameterList& parameters);
    // A property's value without its surrounding double quotes (empty for none).
    std::string GetPropertyText(const std::string& name) const;

    // Lines that the first page shows after its welcome text when the window is
    // created (what the program said before the window covered the terminal). Set
    // before Create.
    void SetWelcomeNotes(ConsoleLines notes) { welcomeNotes_ = std::move(notes); }

    ConsoleStateBase* GetPageState(int32_t page) const;
    SystemClock* GetClock() const { return clock_; }
    void SetTraceHold(bool hold) { traceHold_.store(hold, std::memory_order_relaxed); }
    bool IsTraceHold() const { return traceHold_.load(std::memory_order_relaxed); }

protected:
    bool MayWaitForOutput() const override;

private:
    std::vector<SystemBase*> systems() const;
    // The line's words without a prompt prefix, and the page that prefix names (the
    // given page without one, -1 for a prefix that names none).
    static int32_t routeLine(int32_t page, const std::string& line, std::vector<std::string>& words);
    // A DO line that a telnet session set: run with its rights on a state of its own.
    ConsoleLines executeWithRights(int32_t page, const std::string& line, const ConsoleRightsPtr& rights);
    void stopEmulator();

    Computer* computer_;
    SystemClock* clock_;
    DiscDrive1541* drive8_;
    DiscDrive1541* drive9_;
    std::array<std::shared_ptr<MOS6502Assembler>, 3> assemblers_;
    std::vector<std::shared_ptr<ConsoleStateBase>> pages_;
    ConsoleLines welcomeNotes_;

    mutable std::mutex propertyLock_;
    std::map<std::string, CommandParameterPtr> properties_;
    std::atomic<bool> traceHold_{false};

    // Per system: the run of repeated trace lines on the trace page, with the cycle
    // and address of its latest line, and the bound of its lines per second.
    struct TraceRun {
        const SystemTrace* trace = nullptr;
        RepeatedLines repeats;
        LineBound bound;
        std::string level;
        std::string module;
        std::string text;
        uint64_t cycle = 0;
        int32_t pc = 0;
    };
    std::mutex traceRunLock_;
    std::vector<TraceRun> traceRuns_;
};
