// CycleBatch: what the system clock hands the C64 to run several cycles in one call,
// with the drives attached beside it clocked after it in each cycle, as the clock's
// loop over its slots would. Between two cycles the batch advances the clock's
// counter and asks whether the next cycle may follow at once; the answer is no as
// soon as anything would make the clock's loop act between cycles (a stop, a pause or
// park request, a new cycle target, a system attached or detached, a test result, the
// recorder leaving Idle) or the first system's inputs changed (its conditions, its
// attention word). All of them raise one word, the first system's BatchBreak, which
// is the only thing tested between two cycles; the first system reads the inputs in
// the batch's first cycle. The clock itself ends a batch before any cycle target, so
// a batch runs exactly the cycles the loop would, in the same order, with the counter
// showing the same value in each.
//
// The drives meet the C64 only on the serial bus, which the C64 reads and writes
// through CIA2 port A. While nobody watches the cycles (no conditions, hooks, pause
// or detailed trace lines on any of the systems), the systems beside may therefore
// run behind the first one. They catch up to just before its current cycle when it
// is about to touch the bus (catchUp) or to wait at its pause gate, to its cycle when
// they fall MaxBehind cycles behind, and to its last cycle when the batch ends. Every
// system still sees every input at the same cycle as in step; running each system
// for longer stretches keeps the host's branch predictors and caches on one of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "core/BatchBreak.h"
#include "core/SystemBase.h"
#include "core/SystemTrace.h"

class CycleBatch {
public:
    static constexpr int32_t MaxBeside = 2;
    // How far the systems beside may fall behind (about a millisecond): a pause from
    // outside, which takes each system at its own cycle, finds them this close.
    static constexpr uint64_t MaxBehind = 1024;

    // `batchBreak`: the first system's word, cleared by the caller before it read what
    // decides the batch's length.
    CycleBatch(std::atomic<uint64_t>& counter, const BatchBreak& batchBreak)
        : counter_(counter), batchBreak_(batchBreak)
    {
    }

    // A system clocked after the first one in every cycle of the batch (in slot order).
    void addBeside(SystemBase* system)
    {
        static_assert(MaxBeside == 2, "catchUpTo clocks two systems beside at most");
        beside_[besideCount_++] = system;
    }
    // After run: true when the systems beside have not run the last cycle yet (the
    // first one's cycle changed what is attached, so the clock looks at its slots).
    bool besideLeft() const { return besideLeft_; }
    int32_t besideCount() const { return besideCount_; }

    // Runs the cycles first..first+count-1 (count at least 1) with `clockFirst(first)`
    // and `clockRest(cycle)` for the others, and the systems beside; returns how many
    // ran. The clock finishes the last one. `clockFirst` reads the inputs that raise
    // the word; `clockRest` may rely on them being as the first cycle found them.
    // A `clockFirst` that returns bool chooses the form of the other cycles from what
    // it read: they run `clockRest(cycle, std::bool_constant<its answer>{})`, each form
    // in a loop of its own, so that the choice costs nothing per cycle.
    // `behindAllowed`: the first system calls catchUp before it touches anything it
    // shares with the systems beside, so they may run behind it.
    template <typename ClockFirst, typename ClockRest>
    uint64_t runFirstApart(SystemTrace& trace, uint64_t first, uint64_t count, ClockFirst&& clockFirst,
                           ClockRest&& clockRest, bool behindAllowed = false)
    {
        if (besideCount_ == 0)
            return runAlone(trace, first, count, clockFirst, clockRest);
        return runBeside(trace, first, count, clockFirst, clockRest, !(behindAllowed && mayRunBehind(trace)));
    }
    // The same cycle for all (a system that reads its inputs in every cycle).
    template <typename ClockOne>
    uint64_t run(SystemTrace& trace, uint64_t first, uint64_t count, ClockOne&& clockOne, bool behindAllowed = false)
    {
        return runFirstApart(trace, first, count, clockOne, clockOne, behindAllowed);
    }

    // While the systems beside run behind: they run every cycle before the first
    // system's current one. The first system calls it before it touches anything
    // they share.
    void catchUp() { catchUpTo(lead_->cycle.load()); }

private:
    // Nobody follows the cycles of a system whose trace context has no conditions,
    // hooks, pause or detailed trace lines.
    static bool Unwatched(const SystemTrace& trace)
    {
        return !trace.InstructionHooksActive() && !trace.MemoryHooksActive() && !trace.DetailTraced();
    }

    bool mayRunBehind(const SystemTrace& lead) const
    {
        if (!Unwatched(lead))
            return false;
        for (int32_t i = 0; i < besideCount_; ++i)
            if (!Unwatched(beside_[i]->getTrace()))
                return false;
        return true;
    }

    // Runs `clockFirst(first)`, then `loop(rest)` with the form of the other cycles it
    // chose (see runFirstApart).
    template <typename ClockFirst, typename ClockRest, typename Loop>
    [[gnu::always_inline]] static uint64_t firstThenRest(uint64_t first, ClockFirst& clockFirst,
                                                         ClockRest& clockRest, Loop&& loop)
    {
        if constexpr (std::is_same_v<std::invoke_result_t<ClockFirst&, uint64_t>, bool>) {
            if (clockFirst(first)) {
                auto rest = [&](uint64_t c) __attribute__((always_inline)) { clockRest(c, std::true_type{}); };
                return loop(rest);
            }
            auto rest = [&](uint64_t c) __attribute__((always_inline)) { clockRest(c, std::false_type{}); };
            return loop(rest);
        } else {
            clockFirst(first);
            return loop(clockRest);
        }
    }

    template <typename ClockFirst, typename ClockRest>
    uint64_t runAlone(SystemTrace& trace, uint64_t first, uint64_t count, ClockFirst& clockFirst, ClockRest& clockRest)
    {
        trace.cycle = first;
        return firstThenRest(first, clockFirst, clockRest, [&](auto& rest) __attribute__((always_inline)) {
            return restAlone(trace, first, count, rest);
        });
    }

    template <typename ClockRest>
    [[gnu::always_inline]] uint64_t restAlone(SystemTrace& trace, uint64_t first, uint64_t count, ClockRest& clockRest)
    {
        // The links in locals: the cycle's stores could reach this object as far as
        // the compiler knows, which would reload every link after every cycle.
        std::atomic<uint64_t>& counter = counter_;
        const BatchBreak& batchBreak = batchBreak_;
        const uint64_t last = first + count - 1;
        uint64_t cycle = first;
        for (;;) {
            if (cycle == last || batchBreak.raised() != 0) [[unlikely]]
                return cycle - first + 1;
            counter.store(++cycle, std::memory_order_relaxed);
            trace.cycle = cycle;
            clockRest(cycle);
        }
    }

    // `inStep`: the systems beside run each cycle right after the first one's;
    // otherwise they run behind and catch up.
    template <typename ClockFirst, typename ClockRest>
    uint64_t runBeside(SystemTrace& trace, uint64_t first, uint64_t count, ClockFirst& clockFirst,
                       ClockRest& clockRest, bool inStep)
    {
        const uint64_t maxBehind = inStep ? 0 : MaxBehind;
        const uint64_t last = first + count - 1;
        lead_ = &trace;
        besideNext_ = first;
        maxBehind_ = maxBehind;
        last_ = last;
        checkAt_ = std::min(last, first + maxBehind);
        trace.SetBehind(this);
        trace.cycle = first;
        return firstThenRest(first, clockFirst, clockRest, [&](auto& rest) __attribute__((always_inline)) {
            return restBeside(trace, first, last, maxBehind, rest);
        });
    }

    template <typename ClockRest>
    [[gnu::always_inline]] uint64_t restBeside(SystemTrace& trace, uint64_t first, uint64_t last, uint64_t maxBehind,
                                               ClockRest& clockRest)
    {
        std::atomic<uint64_t>& counter = counter_;
        const BatchBreak& batchBreak = batchBreak_;
        uint64_t cycle = first;
        for (;;) {
            if (const uint32_t raised = batchBreak.raised(); raised != 0) [[unlikely]] {
                // For the clock: it runs this cycle of the systems beside itself.
                // Otherwise the batch ends with this cycle.
                if (raised & BatchBreak::ForClock) {
                    besideLeft_ = true;
                    return endBeside(trace, cycle, cycle - first + 1);
                }
                return endBeside(trace, cycle + 1, cycle - first + 1);
            }
            // One compare for the catch-up and the batch's last cycle (checkAt_).
            if (cycle >= checkAt_) [[unlikely]] {
                if (cycle - besideNext_ >= maxBehind) {
                    catchUpTo(cycle + 1);
                    // The cycles just run beside may have asked the clock to act.
                    if (batchBreak.raised() != 0)
                        return endBeside(trace, cycle + 1, cycle - first + 1);
                }
                if (cycle == last)
                    return endBeside(trace, cycle + 1, cycle - first + 1);
            }
            counter.store(++cycle, std::memory_order_relaxed);
            trace.cycle = cycle;
            clockRest(cycle);
        }
    }

    uint64_t endBeside(SystemTrace& trace, uint64_t end, uint64_t ran)
    {
        catchUpTo(end);
        trace.SetBehind(nullptr);
        for (int32_t i = 0; i < besideCount_; ++i)
            beside_[i]->endBatch();
        return ran;
    }

    // The systems beside run the cycles up to, not including, `end`: one alone in one
    // stretch, two in step with each other (they share the bus). A call from within
    // (a script or the monitor reading the first system while one beside runs or
    // waits at its pause gate) finds them where they are.
    // The one-drive case is what a loading C64 runs at every read of its serial port;
    // the two-system loop stays out of line so that it does not weigh on that path.
    void catchUpTo(uint64_t end)
    {
        if (besideNext_ >= end || catchingUp_)
            return;
        if (besideCount_ != 1) [[unlikely]] {
            catchUpInStep(end);
            return;
        }
        catchingUp_ = true;
        beside_[0]->clockRunInBatch(besideNext_, end);
        caughtUpTo(end);
    }

    [[gnu::noinline]] void catchUpInStep(uint64_t end)
    {
        catchingUp_ = true;
        SystemBase* const one = beside_[0];
        SystemBase* const two = beside_[1];
        for (uint64_t cycle = besideNext_; cycle < end; ++cycle) {
            one->getTrace().cycle = cycle;
            one->clockInBatch(cycle);
            two->getTrace().cycle = cycle;
            two->clockInBatch(cycle);
        }
        caughtUpTo(end);
    }

    void caughtUpTo(uint64_t end)
    {
        besideNext_ = end;
        checkAt_ = std::min(last_, end + maxBehind_);
        catchingUp_ = false;
    }

    std::atomic<uint64_t>& counter_;
    const BatchBreak& batchBreak_;
    SystemBase* beside_[MaxBeside] = {};
    int32_t besideCount_ = 0;
    bool besideLeft_ = false;
    // While the systems beside run behind: the first system's trace context (its
    // cycle) and the next cycle the systems beside run.
    const SystemTrace* lead_ = nullptr;
    uint64_t besideNext_ = 0;
    // The first cycle after which the batch catches the systems beside up or ends:
    // the earlier of the batch's last cycle and the one that leaves them maxBehind_
    // cycles behind.
    uint64_t checkAt_ = 0;
    uint64_t last_ = 0;
    uint64_t maxBehind_ = 0;
    bool catchingUp_ = false;
};
