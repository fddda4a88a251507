// ScriptMachine: how script calls reach the running machine without racing the
// emulation thread. A call that reads or changes memory, chip registers or the
// processor's registers runs while the emulation thread is parked between two
// cycles (or held at the pause gate of a paused system); on the emulation thread
// itself, and while no clock runs, it runs at once. The clock tests its park
// request with one relaxed atomic per cycle, so the emulation pays nothing while
// no script asks.
#pragma once

#include <atomic>
#include <cstdint>

#include "monitor/MachineAccess.h"

class SystemClock;

class ScriptMachine {
public:
    void SetClock(SystemClock* clock) { clock_.store(clock, std::memory_order_release); }
    SystemClock* GetClock() const { return clock_.load(std::memory_order_acquire); }

    template <typename F>
    auto Access(F&& work)
    {
        // Counted while the hold is being taken: the voxel view's frame end must not
        // wait for its workers then, since they may wait for this script.
        waiting_.fetch_add(1, std::memory_order_acq_rel);
        MachineAccess hold(clock_.load(std::memory_order_acquire));
        waiting_.fetch_sub(1, std::memory_order_acq_rel);
        return work();
    }

    // True while a script call waits for the emulation thread to let it at the machine.
    bool IsWaiting() const { return waiting_.load(std::memory_order_acquire) > 0; }

private:
    std::atomic<SystemClock*> clock_{nullptr};
    std::atomic<int32_t> waiting_{0};
};
