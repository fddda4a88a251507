#include "core/SystemTrace.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/CycleBatch.h"
#include "core/Log.h"
#include "core/RepeatedLines.h"
#include "platform/ExclusiveFile.h"
#include "platform/Time.h"

namespace {

// Level flag bits, one per level from Error up.
constexpr uint8_t FlagError = 1 << 0;
constexpr uint8_t FlagWarning = 1 << 1;
constexpr uint8_t FlagInfo = 1 << 2;
constexpr uint8_t FlagVerbose = 1 << 3;
constexpr uint8_t FlagDebug = 1 << 4;

const char* LevelLetter(TraceLevel level)
{
    switch (level) {
    case TraceLevel::Info:
        return "I";
    case TraceLevel::Error:
        return "E";
    case TraceLevel::Warning:
        return "W";
    case TraceLevel::Verbose:
        return "V";
    case TraceLevel::Debug:
        return "D";
    case TraceLevel::Off:
        break;
    }
    return "?";
}

std::string LogFileName(const std::string& folder, const std::string& system, int32_t counter)
{
    char number[16];
    snprintf(number, sizeof number, "%03d", counter);
    return folder + "log-" + system + "-" + number + ".log";
}

}  // namespace

SystemTrace::SystemTrace(SystemBase* owner, const char* systemName)
    : systemName_(systemName ? systemName : ""), owner_(owner)
{
}

SystemTrace::~SystemTrace()
{
    ReleaseWaiters();
    CloseLogFile();
}

// ---------------------------------------------------------------------------
// Modules and levels

uint8_t SystemTrace::LevelFlags(int32_t level)
{
    // Error lines are never switched off: every level keeps the Error flag.
    switch (level) {
    case 0:
    case 1:
        return FlagError;
    case 2:
        return FlagError | FlagWarning;
    case 3:
        return FlagError | FlagWarning | FlagInfo;
    case 4:
        return FlagError | FlagWarning | FlagInfo | FlagVerbose;
    case 5:
        return FlagError | FlagWarning | FlagInfo | FlagVerbose | FlagDebug;
    default:
        return 0;
    }
}

void SystemTrace::RegisterModule(int32_t index, const char* name, TraceLevel level)
{
    if (static_cast<uint32_t>(index) >= MaxModules)
        return;
    moduleNames_[index] = name;
    levelFlags_[index] = static_cast<uint8_t>(LevelFlags(static_cast<int32_t>(level)) | FlagError);
    updateHooks();
    raiseLevelWatches(index);
}

int32_t SystemTrace::GetModuleCount() const
{
    int32_t count = 0;
    while (count < MaxModules && moduleNames_[count])
        ++count;
    return count;
}

const char* SystemTrace::GetModuleName(int32_t index) const
{
    if (index < 0 || index >= GetModuleCount())
        return nullptr;
    return moduleNames_[index];
}

void SystemTrace::SetTraceLevel(int32_t module, int32_t level)
{
    if (static_cast<uint32_t>(module) >= MaxModules || level < 0 || level > 5)
        return;
    const bool changed = levelFlags_[module].load() != LevelFlags(level);
    levelFlags_[module] = LevelFlags(level);
    updateHooks();
    if (changed) {
        raiseLevelWatches(module);
        dispatcher_.OnTraceLevel(this, module, level);
    }
}

void SystemTrace::WatchTraceLevel(int32_t module, std::atomic<uint32_t>* word, uint32_t bits)
{
    std::lock_guard<std::mutex> lock(levelWatchLock_);
    levelWatches_.push_back({module, word, bits});
}

void SystemTrace::UnwatchTraceLevel(const std::atomic<uint32_t>* word)
{
    std::lock_guard<std::mutex> lock(levelWatchLock_);
    std::erase_if(levelWatches_, [word](const LevelWatch& watch) { return watch.word == word; });
}

void SystemTrace::raiseLevelWatches(int32_t module)
{
    std::lock_guard<std::mutex> lock(levelWatchLock_);
    for (const LevelWatch& watch : levelWatches_)
        if (watch.module == module)
            watch.word->fetch_or(watch.bits, std::memory_order_release);
}

int32_t SystemTrace::GetTraceLevel(int32_t module) const
{
    if (static_cast<uint32_t>(module) >= MaxModules)
        return 0;
    const uint8_t flags = levelFlags_[module];
    if (flags & FlagDebug)
        return 5;
    if (flags & FlagVerbose)
        return 4;
    if (flags & FlagInfo)
        return 3;
    if (flags & FlagWarning)
        return 2;
    if (flags & FlagError)
        return 1;
    return 0;
}

void SystemTrace::updateHooks()
{
    // Level changes and condition edits come from different threads: computing and
    // storing under one lock keeps the last store from being a stale one.
    std::lock_guard<std::mutex> lock(hooksLock_);
    memoryHooks_ = conditionsPresent_.load() || IsTraceOn(TraceModuleMemory, TraceLevel::Debug);
    instructionHooks_ = conditionsPresent_.load() || IsTraceOn(TraceModuleCpu, TraceLevel::Info) || paused_.load() ||
                        gridOn_.load(std::memory_order_relaxed);
    bool detail = false;
    for (const Relaxed<uint8_t>& flags : levelFlags_)
        detail = detail || (flags.load() & (FlagVerbose | FlagDebug)) != 0;
    detailTraced_ = detail;
}

// ---------------------------------------------------------------------------
// Trace lines

#define ZARN_TRACE_LINE(level)                      \
    if (!IsTraceOn(module, level))                  \
        return;                                     \
    va_list args;                                   \
    va_start(args, format);                         \
    writeLine(level, module, format, args);         \
    va_end(args)

void SystemTrace::TraceInfo(int32_t module, const char* format, ...) { ZARN_TRACE_LINE(TraceLevel::Info); }
void SystemTrace::TraceError(int32_t module, const char* format, ...) { ZARN_TRACE_LINE(TraceLevel::Error); }
void SystemTrace::TraceWarning(int32_t module, const char* format, ...) { ZARN_TRACE_LINE(TraceLevel::Warning); }
void SystemTrace::TraceVerbose(int32_t module, const char* format, ...) { ZARN_TRACE_LINE(TraceLevel::Verbose); }
void SystemTrace::TraceDebug(int32_t module, const char* format, ...) { ZARN_TRACE_LINE(TraceLevel::Debug); }

void SystemTrace::TraceLine(TraceLevel level, int32_t module, const char* format, ...)
{
    ZARN_TRACE_LINE(level);
}

#undef ZARN_TRACE_LINE

void SystemTrace::writeLine(TraceLevel level, int32_t module, const char* format, va_list args)
{
    const char* moduleName = GetModuleName(module);
    const char* shownModule = moduleName ? moduleName : "?";
    const char* letter = LevelLetter(level);
    const unsigned long long cycleNow = cycle.load();
    const int32_t pc = currentInstructionAddress.load();
    const int32_t previousPc = previousInstructionAddress.load();
    const int32_t line = rasterLine.load();
    const int32_t half = rasterCycle.load();

    // The text once, whole. A text from outside (a script's log line, a breakpoint's
    // text) may hold control characters: every place gets them shown ("\x1B"), so
    // that none reaches a terminal and one trace line stays one line everywhere.
    char buffer[1024];
    std::string longText;
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (length < 0)
        length = 0;
    std::string_view text(buffer, std::min(static_cast<size_t>(length), sizeof buffer - 1));
    if (static_cast<size_t>(length) >= sizeof buffer) {
        longText.resize(static_cast<size_t>(length));
        vsnprintf(longText.data(), longText.size() + 1, format, args);
        text = longText;
    }
    if (HasInvisible(text)) {
        longText = VisibleText(text);
        text = longText;
    }

    // The listeners hear the line before the trace lock is taken: a listener that
    // runs a breakpoint's DO line holds the dispatcher while that line may trace
    // (pausing writes a line), so the two locks are never nested the other way.
    if (dispatcher_.count() > 0) {
        char message[512];  // listeners get at most 511 characters
        const size_t kept = std::min(text.size(), sizeof message - 1);
        std::memcpy(message, text.data(), kept);
        message[kept] = '\0';
        dispatcher_.OnTrace(this, owner_, letter, systemName_.c_str(), moduleName, cycleNow, pc, message);
    }

    std::lock_guard<std::mutex> lock(traceLock_);

    // Prefix after the system name: I, V and D show the cycle, E and W the previous
    // instruction address.
    char prefix[160];
    if (level == TraceLevel::Error || level == TraceLevel::Warning)
        snprintf(prefix, sizeof prefix, "%s %s $%04X ($%04X) %03d %03d: ", letter, shownModule, pc, previousPc,
                 line, half);
    else
        snprintf(prefix, sizeof prefix, "%s %s %07llu $%04X %03d %03d: ", letter, shownModule, cycleNow, pc,
                 line, half);

    const bool toConsole =
        level == TraceLevel::Info || level == TraceLevel::Error || level == TraceLevel::Warning;
    if (toConsole && console_)
        echoLineLocked(cycleNow, letter, shownModule, prefix, text);

    if (logFile_) {
        fputs(prefix, logFile_);
        fwrite(text.data(), 1, text.size(), logFile_);
        fputc('\n', logFile_);
        fflush(logFile_);  // a crash loses nothing
        if (++logLineCount_ > logLineLimit_)
            openNextLogFileLocked();
    }
}

void SystemTrace::echoLineLocked(uint64_t cycle, const char* letter, const char* module, const char* prefix,
                                 std::string_view text)
{
    // The line as RepeatedLines compares it: level and module, then the text.
    echoKey_.assign(letter);
    echoKey_ += ' ';
    echoKey_ += module;
    echoKey_ += '|';
    echoKey_ += text;
    const RepeatedLines::Step step = echoRepeats_.Next(echoKey_);
    // Whether the next line written fits the bound (saying first what it kept back).
    const uint64_t nowMs = zarn::platform::MonotonicMilliseconds();
    const auto fits = [&] {
        const LineBound::Step bound = echoBound_.Next(cycle, nowMs);
        if (bound.sayHidden != 0)
            fprintf(console_, "%s: %s\n", systemName_.c_str(), HiddenNote(bound.sayHidden).c_str());
        return bound.write;
    };
    if (step.endedRun != 0 && fits())
        fprintf(console_, "%s: %s%s%s\n", systemName_.c_str(), echoRepeatPrefix_.c_str(), echoRunText_.c_str(),
                RepeatNote(step.endedRun).c_str());
    if (!step.write) {
        echoRepeatPrefix_ = prefix;
        if (step.sayRepeats != 0 && fits())
            fprintf(console_, "%s: %s%s%s\n", systemName_.c_str(), prefix, echoRunText_.c_str(),
                    RepeatNote(step.sayRepeats).c_str());
        return;
    }
    echoRunText_.assign(text);
    if (!fits())
        return;
    fprintf(console_, "%s: %s", systemName_.c_str(), prefix);
    fwrite(text.data(), 1, text.size(), console_);
    fputc('\n', console_);
}

void SystemTrace::SetConsoleOutput(std::FILE* out)
{
    std::lock_guard<std::mutex> lock(traceLock_);
    console_ = out;
}

// ---------------------------------------------------------------------------
// Log files

void SystemTrace::SetLogFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(traceLock_);
    logFolder_ = folder;
}

std::string SystemTrace::GetLogFolder() const
{
    std::lock_guard<std::mutex> lock(traceLock_);
    return logFolder_;
}

void SystemTrace::OpenNextLogFile()
{
    std::lock_guard<std::mutex> lock(traceLock_);
    openNextLogFileLocked();
}

void SystemTrace::openNextLogFileLocked()
{
    // The full file stays open (and so held) while it is on disc: another program of
    // the folder sees it in use and never empties it.
    if (logFile_)
        keptLogs_.push_back({logFileName_, logFile_});
    logFile_ = nullptr;
    logLineCount_ = 0;
    const std::string name = LogFileName(logFolder_, systemName_, logFileCounter_++);
    const char* system = systemName_.c_str();
    if (logSeries_ == 0) {
        // The first file picks this program's names for the run, as ZARN.log does:
        // "log-C64-000.log", or "log-C64-000-2.log" and on while other running
        // programs hold those.
        zarn::platform::OwnFile own = zarn::platform::OpenOwnFile(name, OwnLogNames);
        logFile_ = own.file;
        logSeries_ = own.file ? own.number : -1;
        logFileName_ = own.file ? own.path : own.refused;
        if (!own.file)
            LogFormat("Trace", "%s cannot be written (%s): %s writes no trace log\n", own.refused.c_str(),
                      zarn::platform::ExclusiveOpenError(own.error).c_str(), system);
        else if (own.number > 1)
            LogFormat("Trace", "%s is in use by another running ZARN: %s writes its trace log to %s\n",
                      name.c_str(), system, own.path.c_str());
        else
            LogFormat("Trace", "%s writes its trace log to %s\n", system, own.path.c_str());
    } else if (logSeries_ > 0) {
        // A later file of the same names: one that another program holds (it took
        // the names once this one's first file was gone) is not written either.
        logFileName_ = zarn::platform::OwnFileName(name, logSeries_);
        logFile_ = zarn::platform::OpenExclusiveForWriting(logFileName_, nullptr);
        if (logFile_) {
            LogFormat("Trace", "%s writes its trace log to %s\n", system, logFileName_.c_str());
        } else {
            LogFormat("Trace", "%s cannot be written (%s): %s writes no trace log from here on\n",
                      logFileName_.c_str(), zarn::platform::ExclusiveOpenError(errno).c_str(), system);
            logSeries_ = -1;
        }
    }
    // Keep a bounded number of this run's files: a trace left on at Debug level
    // writes a file every few seconds.
    while (!keptLogs_.empty() && keptLogs_.size() + (logFile_ ? 1 : 0) > static_cast<size_t>(logFileLimit_)) {
        const KeptLog& oldest = keptLogs_.front();
        if (zarn::platform::IsFileAt(oldest.file, oldest.path)) {
            std::error_code ignored;
            std::filesystem::remove(oldest.path, ignored);
        }
        fclose(oldest.file);
        keptLogs_.pop_front();
    }
}

void SystemTrace::CloseLogFile()
{
    std::lock_guard<std::mutex> lock(traceLock_);
    if (logFile_) {
        fclose(logFile_);
        logFile_ = nullptr;
    }
    for (const KeptLog& kept : keptLogs_)
        fclose(kept.file);
    keptLogs_.clear();
}

std::string SystemTrace::GetLogFileName() const
{
    std::lock_guard<std::mutex> lock(traceLock_);
    return logFileName_;
}

void SystemTrace::SetLogLineLimit(int32_t lines)
{
    std::lock_guard<std::mutex> lock(traceLock_);
    logLineLimit_ = lines > 0 ? lines : 1;
}

void SystemTrace::SetLogFileLimit(int32_t files)
{
    std::lock_guard<std::mutex> lock(traceLock_);
    logFileLimit_ = files > 0 ? files : 1;
}

// ---------------------------------------------------------------------------
// Pause gate

std::string SystemTrace::GetPauseReason() const
{
    std::lock_guard<std::mutex> lock(stepLock_);
    return pauseReason_;
}

void SystemTrace::SetPaused(bool paused, const char* reason)
{
    if (!reason)
        reason = "";
    {
        std::lock_guard<std::mutex> lock(stepLock_);
        if (paused_ == paused)
            return;
        paused_ = paused;
        stepPending_ = false;
        pauseReason_ = reason;
        if (!paused)
            stepSignal_.notify_all();
    }
    updateHooks();
    if (paused)
        TraceInfo(TraceModuleGlobal, "PAUSED[%s] - waiting for Step", reason);
    else
        TraceInfo(TraceModuleGlobal, "RELEASED[%s] - continue running", reason);
}

void SystemTrace::pause(const char* reason)
{
    SetPaused(true, reason);
}

void SystemTrace::Step()
{
    std::lock_guard<std::mutex> lock(stepLock_);
    if (!paused_)
        return;
    stepPending_ = true;
    stepSignal_.notify_all();
}

void SystemTrace::WaitForStep()
{
    // Whoever looks at the machine while this system waits sees the systems beside
    // it at its own cycle.
    if (behind_)
        behind_->catchUp();
    std::unique_lock<std::mutex> lock(stepLock_);
    // A step or release that came before this wait is still pending here; a
    // spurious wake-up is not a step. While another thread holds the gate, a step or
    // release stays pending until it lets go.
    waiting_ = true;
    stepSignal_.wait(lock, [this] { return releasing_ || (!gateHeld_ && (stepPending_ || !paused_)); });
    waiting_ = false;
    stepPending_ = false;
}

bool SystemTrace::HoldGate()
{
    std::lock_guard<std::mutex> lock(stepLock_);
    if (!waiting_ || releasing_)
        return false;
    gateHeld_ = true;
    return true;
}

bool SystemTrace::IsWaitingAtGate() const
{
    std::lock_guard<std::mutex> lock(stepLock_);
    return waiting_;
}

void SystemTrace::ReleaseGate()
{
    std::lock_guard<std::mutex> lock(stepLock_);
    gateHeld_ = false;
    stepSignal_.notify_all();
}

void SystemTrace::ReleaseWaiters()
{
    std::lock_guard<std::mutex> lock(stepLock_);
    releasing_ = true;
    stepSignal_.notify_all();
}

void SystemTrace::BeginRasterLine(int32_t line)
{
    if (static_cast<uint32_t>(line) >= RasterLines)
        return;
    if (IsDebugGridOn()) {
        if (gridClearPending_.load(std::memory_order_acquire)) {
            memset(static_cast<void*>(grid_.get()), 0, sizeof(VicGridCell) * GridLines * GridCycles);
            for (int32_t row = 0; row < GridLines; ++row)
                publishGridRow(row);
            lastBegunLine_ = -1;
            gridClearPending_.store(false, std::memory_order_release);
        }
        if (lastBegunLine_ >= 0)
            publishGridRow(lastBegunLine_);
        memset(static_cast<void*>(&grid_[line * GridCycles]), 0, sizeof(VicGridCell) * GridCycles);
        lastBegunLine_ = line;
    }
    if (rasterMarksPresent_ && rasterMarks_[line] && !paused_)
        pause("Rasterline");
}

void SystemTrace::SetRasterLineMark(int32_t line, bool marked)
{
    if (static_cast<uint32_t>(line) >= RasterLines)
        return;
    std::lock_guard<std::mutex> lock(stepLock_);
    rasterMarks_[line] = marked;
    bool any = false;
    for (const auto& mark : rasterMarks_)
        any = any || mark.load();
    rasterMarksPresent_ = any;
}

bool SystemTrace::GetRasterLineMark(int32_t line) const
{
    return static_cast<uint32_t>(line) < RasterLines && rasterMarks_[line].load();
}

void SystemTrace::ClearRasterLineMarks()
{
    std::lock_guard<std::mutex> lock(stepLock_);
    for (auto& mark : rasterMarks_)
        mark = false;
    rasterMarksPresent_ = false;
}

// ---------------------------------------------------------------------------
// Operation comments

void SystemTrace::SetOperationComment(int32_t address, const char* text)
{
    if (static_cast<uint32_t>(address) >= OperationCommentCount)
        return;
    if (!text) {
        operationComments_.erase(address);
        return;
    }
    auto comment = std::make_unique<String>();
    comment->Set(text);
    operationComments_[address] = std::move(comment);
}
