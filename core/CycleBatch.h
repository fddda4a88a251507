// CycleBatch: what the system clock hands the C64 to run several cycles in one call,
// with the drives attached beside it clocked after it in each cycle, as the clock's
// loop over its slots would. Between two cycles the batch advances the clock's
// counter and asks whether the next cycle may follow at once; the answer is no as
// soon as anything would make the clock's loop act between cycles (a stop, a pause or
// park request, a new cycle target, a system attached or detached, a test result, the
// recorder leaving Idle). The clock itself ends a batch before any cycle target, so a
// batch runs exactly the cycles the loop would, in the same order, with the counter
// showing the same value in each.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/PlaybackRecorder.h"
#include "core/RunStatus.h"
#include "core/SystemBase.h"
#include "core/SystemTrace.h"

class CycleBatch {
public:
    static constexpr int32_t MaxBeside = 2;

    CycleBatch(std::atomic<uint64_t>& counter, const std::atomic<bool>& interrupt, const RunStatusWord& status,
               const PlaybackRecorder* recorder)
        : counter_(counter), interrupt_(interrupt), status_(status), recorder_(recorder)
    {
    }

    // A system clocked after the first one in every cycle of the batch (in slot order).
    void addBeside(SystemBase* system)
    {
        static_assert(MaxBeside == 2, "runCycles clocks two systems beside at most");
        beside_[besideCount_++] = system;
    }
    // After run: true when the systems beside have not run the last cycle yet (the
    // first one's cycle changed what is attached, so the clock looks at its slots).
    bool besideLeft() const { return besideLeft_; }
    int32_t besideCount() const { return besideCount_; }

    // Runs the cycles first..first+count-1 (count at least 1) with `clockOne(cycle)`
    // and the systems beside; returns how many ran. The clock finishes the last one.
    template <typename ClockOne>
    uint64_t run(SystemTrace& trace, uint64_t first, uint64_t count, ClockOne&& clockOne)
    {
        switch (besideCount_) {
        case 0:
            return runCycles<0>(trace, first, count, clockOne);
        case 1:
            return runCycles<1>(trace, first, count, clockOne);
        default:
            return runCycles<2>(trace, first, count, clockOne);
        }
    }

private:
    template <int32_t Beside, typename ClockOne>
    uint64_t runCycles(SystemTrace& trace, uint64_t first, uint64_t count, ClockOne& clockOne)
    {
        // The links in locals: the cycle's stores could reach this object as far as
        // the compiler knows, which would reload every link after every cycle.
        std::atomic<uint64_t>& counter = counter_;
        const std::atomic<bool>& interrupt = interrupt_;
        const RunStatusWord& status = status_;
        const PlaybackRecorder* const recorder = recorder_;
        // The systems beside too: a virtual call may store anywhere as far as the
        // compiler knows.
        SystemBase* const besideOne = beside_[0];
        SystemBase* const besideTwo = beside_[1];
        const uint64_t last = first + count - 1;
        uint64_t cycle = first;
        for (;;) {
            trace.cycle = cycle;
            clockOne(cycle);
            if constexpr (Beside > 0) {
                if (interrupt.load(std::memory_order_relaxed)) [[unlikely]] {
                    besideLeft_ = true;
                    endBeside<Beside>(besideOne, besideTwo);
                    return cycle - first + 1;
                }
                besideOne->getTrace().cycle = cycle;
                besideOne->clockInBatch(cycle);
                if constexpr (Beside > 1) {
                    besideTwo->getTrace().cycle = cycle;
                    besideTwo->clockInBatch(cycle);
                }
            }
            if (cycle == last || !quiet(interrupt, status, recorder)) [[unlikely]] {
                endBeside<Beside>(besideOne, besideTwo);
                return cycle - first + 1;
            }
            counter.store(++cycle, std::memory_order_relaxed);
        }
    }

    template <int32_t Beside>
    static void endBeside(SystemBase* one, SystemBase* two)
    {
        if constexpr (Beside > 0)
            one->endBatch();
        if constexpr (Beside > 1)
            two->endBatch();
    }

    static bool quiet(const std::atomic<bool>& interrupt, const RunStatusWord& status,
                      const PlaybackRecorder* recorder)
    {
        return !interrupt.load(std::memory_order_relaxed) &&
               (status.load(std::memory_order_relaxed) & RunStatusTestResult) == 0 &&
               (!recorder || recorder->State() == RecorderState::Idle);
    }

    std::atomic<uint64_t>& counter_;
    const std::atomic<bool>& interrupt_;
    const RunStatusWord& status_;
    const PlaybackRecorder* recorder_;
    SystemBase* beside_[MaxBeside] = {};
    int32_t besideCount_ = 0;
    bool besideLeft_ = false;
};
