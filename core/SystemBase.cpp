/*
 * Ties one emulated system to its trace context: construction opens the log, the cycle helpers
 * drive the derived system's clock, a reset requested by another thread is taken on the emulation
 * thread, and destruction lets waiting threads go.
 */
#include "core/SystemBase.h"

#include "core/CycleBatch.h"
#include "core/NativeDataBus.h"

SystemBase::SystemBase(const char* name, const std::string& logFolder, PlaybackRecorder* recorder)
    : ownTrace_(std::make_unique<SystemTrace>(this, name)), trace_(ownTrace_.get()),
      attention_(&trace_->GetBatchBreak()), recorder_(recorder)
{
    trace_->SetLogFolder(logFolder);
    trace_->OpenNextLogFile();
    name_.Set(name);
}

uint64_t SystemBase::clockBatch(uint64_t cycle, uint64_t count, CycleBatch& batch)
{
    return batch.run(getTrace(), cycle, count, [this](uint64_t c) { clock(c); });
}

void SystemBase::clockRunInBatch(uint64_t first, uint64_t end)
{
    for (uint64_t cycle = first; cycle < end; ++cycle) {
        getTrace().cycle = cycle;
        clockInBatch(cycle);
    }
}

SystemBase::~SystemBase()
{
    // A paused emulation thread must be able to leave the gate before we go.
    trace_->ReleaseWaiters();
    trace_->CloseLogFile();
}

void SystemBase::takePendingReset()
{
    // Taking and clearing the request in one exchange keeps a new one that arrives during reset()
    // for a later cycle.
    const int32_t pending = pendingReset_.exchange(NoReset, std::memory_order_relaxed);
    if (pending != NoReset)
        reset(pending == HardReset);
}

bool SystemBase::writeMemory(int32_t address, int32_t value)
{
    NativeDataBus* bus = getDataBus();
    // The range is tested first, so that entry() is asked only for addresses on the bus.
    if (!bus || address < 0 || address >= NativeDataBus::Size)
        return false;
    if (!bus->entry(address).getSlot()->hasWrite())
        return false;
    bus->write(address, value);
    return true;
}
