// ScriptMachine: how script calls reach the running machine without racing the
// emulation thread. A call that reads or changes memory, chip registers or the
// processor's registers runs while the emulation thread is parked between two
// cycles (or held at the pause gate of a paused system); on the emulation thread
// itself, and while no clock runs, it runs at once. The clock tests its park
// request with one relaxed atomic per cycle, so the emulation pays nothing while
// no script asks.
#pragma once

#include <atomic>

#include "monitor/MachineAccess.h"

class SystemClock;

class ScriptMachine {
public:
    void SetClock(SystemClock* clock) { clock_.store(clock, std::memory_order_release); }

    template <typename F>
    auto Access(F&& work)
    {
        MachineAccess hold(clock_.load(std::memory_order_acquire));
        return work();
    }

private:
    std::atomic<SystemClock*> clock_{nullptr};
};
