// SystemBase: one emulated computer that the system clock advances a cycle at a time
// (the C64 and each 1541 drive), with its own processor, bus, trace context and
// listener dispatchers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/AttentionWord.h"
#include "core/IPersistentState.h"
#include "core/Listeners.h"
#include "core/String.h"
#include "core/SystemTrace.h"

class CycleBatch;
class MOS6502;
class NativeDataBus;
class PlaybackRecorder;

class SystemBase : public IPersistentState {
public:
    enum PendingReset : int32_t { NoReset = 0, SoftReset = 1, HardReset = 2 };
    // The attention bit of a reset request; a system numbers its own inputs' bits
    // from AttentionFirstFree.
    static constexpr uint32_t AttentionReset = 1, AttentionFirstFree = 2;

    // Creates the trace context for `name`, gives it the log folder and opens its
    // first log file. The derived constructor registers the trace modules.
    SystemBase(const char* name, const std::string& logFolder, PlaybackRecorder* recorder);
    ~SystemBase() override;
    SystemBase(const SystemBase&) = delete;
    SystemBase& operator=(const SystemBase&) = delete;

    virtual void clock(uint64_t /*cycle*/) {}
    // clock() for a system beside the first one in a batch (see CycleBatch), where
    // the recorder is known to be idle.
    virtual void clockInBatch(uint64_t cycle) { clock(cycle); }
    // clockInBatch for the cycles first..end-1 in a row, with the trace context's
    // cycle set for each (a system beside that runs behind catches up alone).
    virtual void clockRunInBatch(uint64_t first, uint64_t end);
    // After the last clockInBatch of a batch: work a system put off within the
    // batch is done, so that its state reads as after every cycle.
    virtual void endBatch() {}
    // The cycles cycle..cycle+count-1 (count at least 1) while the clock runs no other
    // system, for as long as `batch` lets them follow one another; returns how many
    // ran. A system overrides it to call its own clock without virtual dispatch.
    virtual uint64_t clockBatch(uint64_t cycle, uint64_t count, CycleBatch& batch);
    // Keyframe blocks of this system in the recorder's stream.
    virtual void saveState() = 0;
    virtual void saveTrackState(bool requested) = 0;
    virtual bool restoreState() = 0;
    virtual bool restoreTrackState(uint64_t targetCycle) = 0;
    virtual void reset(bool hard) = 0;
    virtual void addInfoCallback(IInfoCallback* listener) { info_.add(listener); }
    virtual void removeInfoCallback(IInfoCallback* listener) { info_.remove(listener); }
    virtual void setSpeed(double /*speed*/) {}
    virtual const char* getName() const = 0;
    virtual NativeDataBus* getDataBus() = 0;
    virtual MOS6502* getCPU() = 0;

    // Always inlined, as one load: the cycle loops ask for it every cycle, and a copy
    // kept out of line by an unoptimised caller would cost them a call chain each time.
    [[gnu::always_inline]] SystemTrace& getTrace() { return *trace_; }
    [[gnu::always_inline]] const SystemTrace& getTrace() const { return *trace_; }
    PlaybackRecorder* getRecorder() const { return recorder_; }
    const String& getSystemName() const { return name_; }
    InfoDispatcher& getInfoDispatcher() { return info_; }
    ShortInfoDispatcher& getShortInfoDispatcher() { return shortInfo_; }
    void AddShortInfoCallback(IShortInfoCallback* listener) { shortInfo_.add(listener); }
    void RemoveShortInfoCallback(IShortInfoCallback* listener) { shortInfo_.remove(listener); }

    // Any thread: the next cycle starts with reset(hard); the last request before
    // that cycle decides between soft and hard.
    void requestReset(bool hard)
    {
        pendingReset_.store(hard ? HardReset : SoftReset, std::memory_order_relaxed);
        attention_.raise(AttentionReset);
    }
    // Emulation thread, at the start of clock(): performs a pending reset.
    void performPendingReset()
    {
        if (pendingReset_.load(std::memory_order_relaxed) != NoReset) [[unlikely]]
            takePendingReset();
    }
    int32_t getPendingReset() const { return pendingReset_.load(std::memory_order_relaxed); }
    // Raised by other threads after each input they leave for this system (see
    // AttentionWord); a system may test it once per cycle instead of each input.
    AttentionWord& getAttention() { return attention_; }

    // A bus write as the processor does it (traced, fed to the conditions); false
    // without a bus, beyond the bus or where nothing is mapped for writes.
    bool writeMemory(int32_t address, int32_t value);

private:
    void takePendingReset();

    InfoDispatcher info_;
    ShortInfoDispatcher shortInfo_;
    std::unique_ptr<SystemTrace> ownTrace_;
    SystemTrace* const trace_;  // ownTrace_'s, for getTrace
    std::atomic<int32_t> pendingReset_{NoReset};
    AttentionWord attention_;
    PlaybackRecorder* recorder_;
    String name_;
};
