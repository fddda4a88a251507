// SystemTrace: the trace context of one emulated system (the C64 or a 1541 drive).
//
// Everything the debugging tools need of a running system meets here: the trace
// levels of the system's modules and its trace lines (to listeners, standard output
// and a rotating log file), the pause and single-step gate, per-address operation
// comments, address symbols, breakpoint conditions, collected values and the VIC-II
// debug grid with its dumps.
//
// Threads: the emulation thread writes the header values (cycle, instruction
// addresses, raster position), feeds conditions and waits at the pause gate; the
// consoles, menus and scripts change levels, conditions and the pause state from
// their own threads. Locks, always taken in this order: the condition lock, then a
// dispatcher's mutex, then the trace lock or the collect lock; listeners hear a trace
// line before the trace lock is taken. Condition actions run after the condition
// lock is released, so an action may add or remove conditions.
//
// NOT MODELLED: share modes of the log files (an advisory lock stands in); the log
// file path is not cut at 255 characters.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/BatchBreak.h"
#include "core/Listeners.h"
#include "core/Relaxed.h"
#include "core/RepeatedLines.h"
#include "core/String.h"
#include "core/SymbolDefinition.h"
#include "core/TraceConditionEntry.h"
#include "platform/Random.h"

enum class TraceLevel : int32_t { Off = 0, Error = 1, Warning = 2, Info = 3, Verbose = 4, Debug = 5 };

// Module slots with a fixed meaning in every system.
enum TraceModule : int32_t {
    TraceModuleGlobal = 0,  // pause, release and condition messages
    TraceModuleCpu = 1,     // the processor
    TraceModuleMemory = 2,  // the data bus
};

// One half-cycle of one raster line in the VIC-II debug grid (144 bytes).
struct VicGridCell {
    char pixels[26];        // colour letters of the graphics pixels drawn (at most 24)
    char spritePixels[26];  // colour letters of the sprite pixels drawn (at most 24)
    uint32_t spriteMask;    // sprite of the last sprite pixel drawn
    uint32_t events;        // event bits, ORed in
    uint32_t values[8];     // event values in the order they came
    int32_t valueCount;
    char text[48];  // "$%04X %s": instruction address and text
};
static_assert(sizeof(VicGridCell) == 144, "grid cells are 144 bytes");

class CycleBatch;

class SystemTrace {
public:
    static constexpr int32_t MaxModules = 16;
    static constexpr int32_t DefaultLogLineLimit = 1000000;
    static constexpr int32_t DefaultLogFileLimit = 8;  // files kept per system and run
    static constexpr int32_t OperationCommentCount = 65536;
    static constexpr int32_t RasterLines = 312;
    static constexpr int32_t GridLines = 312;
    static constexpr int32_t GridCycles = 130;
    static constexpr size_t MaxCollectedValues = 1000;

    SystemTrace(SystemBase* owner, const char* systemName);
    ~SystemTrace();
    SystemTrace(const SystemTrace&) = delete;
    SystemTrace& operator=(const SystemTrace&) = delete;

    // Published by the emulation thread, read by everyone.
    Relaxed<int32_t> currentInstructionAddress{0};   // set at every instruction fetch
    Relaxed<int32_t> previousInstructionAddress{0};  // the one before
    Relaxed<int32_t> rasterLine{0};                  // 0 in a drive
    Relaxed<int32_t> rasterCycle{0};                 // half-cycle 0..129 within the line
    Relaxed<uint64_t> cycle{0};                      // set by the clock before each cycle

    const std::string& GetSystemName() const { return systemName_; }
    SystemBase* GetOwner() const { return owner_; }

    // The system's pseudo-random generator (power-on pattern, open bus, noise). A
    // machine may share one generator between its systems through UseRandom.
    zarn::platform::Random& GetRandom() { return *random_; }
    void UseRandom(zarn::platform::Random* shared) { random_ = shared ? shared : &ownRandom_; }

    // --- Modules and levels (SystemTrace.cpp) ---
    // Registers slot index at construction of the system; slots are filled from 0
    // without gaps. The Error flag is always on.
    void RegisterModule(int32_t index, const char* name, TraceLevel level = TraceLevel::Error);
    int32_t GetModuleCount() const;
    const char* GetModuleName(int32_t index) const;  // null outside the registered slots
    void SetTraceLevel(int32_t module, int32_t level);  // 0..5; other values change nothing
    int32_t GetTraceLevel(int32_t module) const;

    // A word raised (fetch_or of `bits`) after every change of the module's level: a
    // per-cycle reader that tests that word anyway then reads the level only when it
    // changed, and sees a change made within a cycle in that same cycle. The word's
    // owner removes it (UnwatchTraceLevel) before it goes away.
    void WatchTraceLevel(int32_t module, std::atomic<uint32_t>* word, uint32_t bits);
    void UnwatchTraceLevel(const std::atomic<uint32_t>* word);

    // One flag test: hot callers test this before building a trace text's arguments.
    static constexpr uint8_t LevelBit(TraceLevel level)
    {
        return level == TraceLevel::Off ? 0 : static_cast<uint8_t>(1u << (static_cast<int32_t>(level) - 1));
    }
    // A module's level bits (LevelBit), for a per-cycle test that holds on to them:
    // IsTraceOn without the module's range check. The module must be below MaxModules.
    const Relaxed<uint8_t>& ModuleLevelFlags(int32_t module) const { return levelFlags_[module]; }
    bool IsTraceOn(int32_t module, TraceLevel level) const
    {
        return static_cast<uint32_t>(module) < MaxModules &&
               (levelFlags_[module].load() & LevelBit(level)) != 0;
    }

    // --- Trace lines (SystemTrace.cpp) ---
    // Control characters but the tab in a line's text (and bytes that are no UTF-8)
    // reach the listeners, standard output and the log file shown as "\x1B"
    // (VisibleText): a line stays one line and never drives a terminal.
    void TraceInfo(int32_t module, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void TraceError(int32_t module, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void TraceWarning(int32_t module, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void TraceVerbose(int32_t module, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void TraceDebug(int32_t module, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void TraceLine(TraceLevel level, int32_t module, const char* format, ...) __attribute__((format(printf, 4, 5)));

    void AddTraceCallback(ITraceCallback* listener) { dispatcher_.add(listener); }
    void RemoveTraceCallback(ITraceCallback* listener) { dispatcher_.remove(listener); }
    TraceDispatcher& GetTraceDispatcher() { return dispatcher_; }

    // Where Info, Error and Warning lines are echoed: standard output, or null for
    // nowhere (a headless program or a test may redirect it). A line that repeats the
    // one before (the same level, module and text) is only counted there
    // (RepeatedLines), and so is every line beyond a bound per second (LineBound);
    // the log file still gets every line.
    void SetConsoleOutput(std::FILE* out);

    // --- Log files (SystemTrace.cpp) ---
    // The folder is used as a prefix exactly as given (with its trailing separator).
    void SetLogFolder(const std::string& folder);
    std::string GetLogFolder() const;
    // Closes the current log and opens "%slog-%s-%03d.log" with the next number. A
    // program never empties or writes a log file that another running program holds:
    // its first file picks the names of its run as ZARN.log does ("log-C64-000.log",
    // else "log-C64-000-2.log" and on), and the files it filled stay held while they
    // are on disc. ZARN.log names each file written (module "Trace"); a system whose
    // file cannot be had writes no log from there on.
    void OpenNextLogFile();
    void CloseLogFile();
    std::string GetLogFileName() const;
    void SetLogLineLimit(int32_t lines);
    // At most this many log files of this run stay on disc; the oldest is deleted when
    // a new one opens, so a long trace cannot fill the disc.
    void SetLogFileLimit(int32_t files);

    // --- Pause gate and operation comments (SystemTrace.cpp) ---
    bool IsPaused() const { return paused_; }
    std::string GetPauseReason() const;
    // Pausing writes "PAUSED[%s] - waiting for Step", releasing "RELEASED[%s] -
    // continue running"; a call that does not change the state does nothing.
    void SetPaused(bool paused, const char* reason);
    // Lets a paused system run one instruction; no effect on a running system.
    void Step();
    // Emulation thread only, while paused: returns after a step or a release.
    void WaitForStep();
    // Lets a waiting emulation thread go for good (the system is being destroyed).
    void ReleaseWaiters();
    // Keeps the emulation thread at the gate while another thread works on the
    // machine: steps and releases wait until ReleaseGate. False (nothing held) when no
    // thread waits at the gate right now.
    bool HoldGate();
    void ReleaseGate();
    // Whether the emulation thread sits at the gate now (for those that must wait
    // until it got there, such as tests).
    bool IsWaitingAtGate() const;

    // Called by the video chip at the start of every raster line.
    void BeginRasterLine(int32_t line);
    void SetRasterLineMark(int32_t line, bool marked);
    bool GetRasterLineMark(int32_t line) const;
    bool HasRasterLineMarks() const { return rasterMarksPresent_; }
    void ClearRasterLineMarks();

    // Set-up time only (before the clock runs); null removes the comment.
    void SetOperationComment(int32_t address, const char* text);
    const String* GetOperationComment(int32_t address) const
    {
        if (operationComments_.empty())
            return nullptr;
        const auto found = operationComments_.find(address);
        return found == operationComments_.end() ? nullptr : found->second.get();
    }

    // --- Address symbols (SystemTrace_Symbols.cpp) ---
    // Labels are compared upper-cased. Empty result: the label names another address.
    std::shared_ptr<SymbolDefinition> AddSymbol(int32_t address, const std::string& label,
                                                const std::string& comment, uint8_t kind);
    bool RemoveSymbol(int32_t address);
    std::shared_ptr<SymbolDefinition> GetSymbol(int32_t address) const;
    std::shared_ptr<SymbolDefinition> FindSymbol(const std::string& label) const;
    std::vector<std::shared_ptr<SymbolDefinition>> GetSymbols() const;  // ascending address
    // The lock of the symbol table. The symbols handed out are the table's own and
    // change in place, so whoever reads their texts (a listing, the disassembler's
    // statements) holds it meanwhile; it is re-entrant for the calls above.
    std::recursive_mutex& GetSymbolLock() const { return symbolLock_; }

    // --- Conditions and breakpoints (SystemTrace_Conditions.cpp) ---
    // Replaces any entry of that number. False (nothing added, an entry of that
    // number removed) for an empty list or a condition that cannot be evaluated
    // (unknown operator, MOD or NMOD by 0).
    bool AddCondition(uint32_t systemMask, int32_t number, const std::vector<TraceCondition>& conditions,
                      int32_t action, const std::string& text, bool once, bool enabled, bool silent);
    void RemoveCondition(int32_t number);
    void EnableCondition(int32_t number, bool enabled);
    // Snapshots taken under the lock; the live entries stay inside.
    std::shared_ptr<const TraceConditionEntry> GetCondition(int32_t number) const;
    std::vector<TraceCondition> GetConditionDetails(int32_t number, uint32_t& systemMask, int32_t& action,
                                                    std::string& text, bool& once, bool& enabled,
                                                    bool& silent) const;
    std::vector<std::pair<int32_t, std::shared_ptr<const TraceConditionEntry>>> GetConditions() const;

    bool HasConditions() const { return conditionsPresent_; }
    // Raised when the conditions change (and by the system's other inputs): a batch
    // of cycles reads HasConditions only in its first cycle.
    BatchBreak& GetBatchBreak() { return batchBreak_; }
    // True while the data bus has work beyond the access itself: the "Memory"
    // module is at Debug level or some condition is set. The bus tests only this.
    bool MemoryHooksActive() const { return memoryHooks_; }
    const Relaxed<bool>* MemoryHooksFlag() const { return &memoryHooks_; }
    // True while an instruction start has work beyond publishing its address: the
    // "CPU" module at Info level, some condition, the pause gate or the debug grid.
    // The processor tests only this at each instruction.
    bool InstructionHooksActive() const { return instructionHooks_; }
    // True while some module writes Verbose or Debug lines: their order against the
    // other systems' lines follows the cycles only while the systems run in step.
    bool DetailTraced() const { return detailTraced_; }

    // Emulation thread: while the systems beside this one in a batch run behind it
    // (see CycleBatch), the batch that brings them up to this system's cycle before
    // the pause gate holds the thread; null otherwise.
    void SetBehind(CycleBatch* batch) { behind_ = batch; }
    CycleBatch* Behind() const { return behind_; }
    bool IsWatched(int32_t variable) const
    {
        return static_cast<uint32_t>(variable) < TraceVarCount && watched_[variable].load();
    }
    // Feeders: one test each when nothing watches the variable.
    void FeedCondition(int32_t variable, int64_t value)
    {
        if (conditionsPresent_ && IsWatched(variable))
            CheckConditions(variable, value, false, 0);
    }
    void FeedCondition(int32_t variable, int64_t value, int64_t extra)
    {
        if (conditionsPresent_ && IsWatched(variable))
            CheckConditions(variable, value, true, extra);
    }
    // At every instruction start: memory-access conditions hold within one instruction.
    void ResetConditionLatches()
    {
        if (conditionsPresent_ && latchSet_)
            resetInstructionLatches();
    }
    void CheckConditions(int32_t variable, int64_t value, bool hasExtra, int64_t extra);

    // --- VIC-II debug grid (SystemTrace_Grid.cpp) ---
    // Switching on clears the grid; switching off keeps its contents.
    void SetDebugGrid(bool on);
    bool IsDebugGridOn() const { return gridOn_.load(std::memory_order_acquire); }
    // Emulation thread, while the grid is on: the cell of the current raster
    // position, or a row of the grid.
    VicGridCell& CurrentGridCell();
    VicGridCell* GridRow(int32_t line);
    void SetGridText(const char* text);
    void AddGridEvent(uint32_t bits, uint32_t value);
    void AddGridPixel(uint8_t colour);
    void AddGridSpritePixel(uint8_t colour, uint32_t spriteMask);
    // For other threads (the diagnostic view): the row as it was when its line
    // ended. False when the grid was never on or the line is out of range.
    bool CopyGridRow(int32_t line, VicGridCell* out) const;

    static char GridColourLetter(uint8_t colour);
    static std::string GridEventText(const VicGridCell& cell);
    // VIC.csv in the log folder; false when the file cannot be created.
    bool WriteVicCsv();
    // A 32-bit BMP of a colour-index frame (row stride 520); path null: folder/VIC.bmp.
    static bool WriteVicBmp(const std::string& folder, const char* path, const uint8_t* frame, int32_t width,
                            int32_t height);

    // --- Collected values (SystemTrace_Collect.cpp) ---
    void CollectValue(int32_t key, int32_t value);
    bool WriteCollectLog();
    void ClearCollection();
    std::string GetCollectLogFileName() const;
    uint64_t GetCollectedTotal() const;
    bool IsCollectionTruncated() const;
    std::vector<int32_t> GetCollectedValues(int32_t key) const;
    uint32_t GetChangeCount(int32_t key) const;

private:
    static uint8_t LevelFlags(int32_t level);

    void writeLine(TraceLevel level, int32_t module, const char* format, va_list args);
    void echoLineLocked(uint64_t cycle, const char* letter, const char* module, const char* prefix,
                        std::string_view text);
    void openNextLogFileLocked();
    void pause(const char* reason);
    void resetInstructionLatches();
    void recomputeWatchedLocked();
    void updateHooks();
    void raiseLevelWatches(int32_t module);
    void runAction(int32_t number, const TraceConditionEntry& entry, int64_t value, bool hasExtra, int64_t extra);
    void ensureGrid();

    std::string systemName_;
    SystemBase* owner_;
    zarn::platform::Random ownRandom_;
    zarn::platform::Random* random_ = &ownRandom_;

    // Modules: names are not owned (literals of the system).
    const char* moduleNames_[MaxModules] = {};
    Relaxed<uint8_t> levelFlags_[MaxModules];
    struct LevelWatch {
        int32_t module;
        std::atomic<uint32_t>* word;
        uint32_t bits;
    };
    std::mutex levelWatchLock_;  // a leaf lock
    std::vector<LevelWatch> levelWatches_;

    // Trace lines and log files, under traceLock_.
    mutable std::mutex traceLock_;
    TraceDispatcher dispatcher_;
    std::FILE* console_ = stdout;
    RepeatedLines echoRepeats_;
    LineBound echoBound_;
    std::string echoKey_;           // the line as the echo's repeats compare it
    std::string echoRunText_;       // the text of the line the echo's run repeats
    std::string echoRepeatPrefix_;  // the prefix of its latest repeat
    std::string logFolder_;
    std::FILE* logFile_ = nullptr;
    std::string logFileName_;
    int32_t logFileCounter_ = 0;
    int32_t logLineCount_ = 0;
    int32_t logLineLimit_ = DefaultLogLineLimit;
    int32_t logFileLimit_ = DefaultLogFileLimit;
    // The names of this run's files: 0 until the first is opened, then the number
    // of OwnFileName (1 for the plain names), -1 without a log.
    static constexpr int32_t OwnLogNames = 99;
    int32_t logSeries_ = 0;
    struct KeptLog {
        std::string path;
        std::FILE* file;  // held open, so that no other program takes it
    };
    std::deque<KeptLog> keptLogs_;  // the filled files of this run, oldest first

    // Pause gate: paused_ is read without the lock; a step is a pending flag taken
    // under stepLock_, so a step or release sent before the wait is never lost.
    Relaxed<bool> paused_{false};
    mutable std::mutex stepLock_;
    std::condition_variable stepSignal_;
    bool stepPending_ = false;
    bool releasing_ = false;
    bool waiting_ = false;  // the emulation thread sits in WaitForStep
    bool gateHeld_ = false;
    std::string pauseReason_;
    Relaxed<bool> rasterMarks_[RasterLines];
    Relaxed<bool> rasterMarksPresent_{false};
    // A few hundred ROM routines of 64 KB addresses: kept by address, not as a table.
    std::unordered_map<int32_t, std::unique_ptr<String>> operationComments_;

    // Symbols, under symbolLock_ (several consoles may edit them).
    mutable std::recursive_mutex symbolLock_;
    std::map<std::string, std::shared_ptr<SymbolDefinition>> symbolsByLabel_;
    std::map<int32_t, std::shared_ptr<SymbolDefinition>> symbolsByAddress_;

    // Conditions, under conditionLock_; the flags are written under it and read without.
    mutable std::mutex conditionLock_;
    std::map<int32_t, std::shared_ptr<TraceConditionEntry>> conditions_;
    Relaxed<bool> conditionsPresent_{false};
    BatchBreak batchBreak_;
    Relaxed<bool> watched_[TraceVarCount];
    Relaxed<bool> latchSet_{false};
    Relaxed<bool> memoryHooks_{false};
    Relaxed<bool> instructionHooks_{false};
    Relaxed<bool> detailTraced_{false};
    std::mutex hooksLock_;  // a leaf lock: guards only the computation of the hook flags
    CycleBatch* behind_ = nullptr;

    // Debug grid: allocated when first switched on (gridAllocated_ releases it),
    // written by the emulation thread. Each finished row is published as words behind
    // a sequence number of its own (odd while it is written), so that the emulation
    // thread never waits for a reader and a reader sees a torn row only as a retry.
    // Switching on asks the emulation thread to clear, at its next line.
    static constexpr size_t GridRowWords = sizeof(VicGridCell) * GridCycles / sizeof(uint64_t);
    void publishGridRow(int32_t line);
    std::atomic<bool> gridOn_{false};
    std::atomic<bool> gridAllocated_{false};
    std::atomic<bool> gridClearPending_{false};
    std::mutex gridAllocationLock_;
    std::unique_ptr<VicGridCell[]> grid_;
    std::unique_ptr<std::atomic<uint64_t>[]> gridPublished_;
    std::unique_ptr<std::atomic<uint32_t>[]> gridSequence_;
    int32_t lastBegunLine_ = -1;

    // Collected values, under collectLock_.
    mutable std::mutex collectLock_;
    std::map<int32_t, std::vector<int32_t>> collectedValues_;
    std::map<int32_t, uint32_t> changeCounts_;
    std::map<int32_t, uint32_t> changeCountsAtLastLog_;
    uint64_t collectedTotal_ = 0;
    bool collectionTruncated_ = false;
};
