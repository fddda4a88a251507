// CycleBatch: what the system clock hands a system that it runs alone for several
// cycles in one call (the C64 with no drive attached). Between two cycles the system
// advances the clock's counter and asks whether the next cycle may follow at once; the
// answer is no as soon as anything would make the clock's loop act between cycles (a
// stop, a pause or park request, a new cycle target, an attached system, a test
// result, the recorder leaving Idle). The clock itself ends a batch before any cycle
// target, so a batch runs exactly the cycles the loop would, in the same order, with
// the counter showing the same value in each.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/PlaybackRecorder.h"
#include "core/RunStatus.h"
#include "core/SystemTrace.h"

class CycleBatch {
public:
    CycleBatch(std::atomic<uint64_t>& counter, const std::atomic<bool>& interrupt, const RunStatusWord& status,
               const PlaybackRecorder* recorder)
        : counter_(counter), interrupt_(interrupt), status_(status), recorder_(recorder)
    {
    }

    // Runs the cycles first..first+count-1 (count at least 1) with `clockOne(cycle)`;
    // returns how many ran. The clock finishes the last cycle run itself.
    template <typename ClockOne>
    uint64_t run(SystemTrace& trace, uint64_t first, uint64_t count, ClockOne&& clockOne) const
    {
        const uint64_t last = first + count - 1;
        uint64_t cycle = first;
        for (;;) {
            trace.cycle = cycle;
            clockOne(cycle);
            if (cycle == last || !quiet()) [[unlikely]]
                return cycle - first + 1;
            counter_.store(++cycle, std::memory_order_relaxed);
        }
    }

private:
    bool quiet() const
    {
        return !interrupt_.load(std::memory_order_relaxed) &&
               (status_.load(std::memory_order_relaxed) & RunStatusTestResult) == 0 &&
               (!recorder_ || recorder_->State() == RecorderState::Idle);
    }

    std::atomic<uint64_t>& counter_;
    const std::atomic<bool>& interrupt_;
    const RunStatusWord& status_;
    const PlaybackRecorder* recorder_;
};
