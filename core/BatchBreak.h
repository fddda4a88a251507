// BatchBreak: the one word a batch of cycles (see CycleBatch) tests between two
// cycles. Whatever the batch's first system reads only once per batch (its
// conditions, its attention word, the run status, the recorder's state) and whatever
// makes the clock's loop act between cycles raises it after the change is stored,
// so the batch ends after the current cycle and the next batch reads the change.
//
// Order: every change to the word is a read-modify-write, so the clear at the start
// of a batch (acquire) synchronises with every raise before it: a change stored
// before a raise that the clear wiped is seen by the reads after the clear, and any
// later raise ends the batch.
//
// BatchBreakLink: how a writer that may outlive the batch's system (the clock, the
// recorder) reaches its word. The clock connects the word for the time of a batch
// under the link's lock, and a raise writes through it under the same lock, so a
// raise never reaches a word whose system is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class BatchBreak {
public:
    // The clock's loop must act (a stop, pause, target, system attached or detached):
    // the systems beside the first one are left to the loop for this cycle.
    static constexpr uint32_t ForClock = 1;
    // Something the first system reads once per batch changed.
    static constexpr uint32_t ForLook = 2;

    // Any thread, after the change is stored.
    void raise(uint32_t bits = ForLook) { word_.fetch_or(bits, std::memory_order_acq_rel); }
    // Emulation thread, between two cycles of a batch.
    uint32_t raised() const { return word_.load(std::memory_order_relaxed); }
    // Emulation thread, before it reads what the raises stand for.
    void clear() { word_.exchange(0, std::memory_order_acq_rel); }

private:
    std::atomic<uint32_t> word_{0};
};

class BatchBreakLink {
public:
    explicit BatchBreakLink(uint32_t bits) : bits_(bits) {}
    BatchBreakLink(const BatchBreakLink&) = delete;
    BatchBreakLink& operator=(const BatchBreakLink&) = delete;

    // Any thread, after the change is stored: ends the batch running now, if any.
    void raise()
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (target_)
            target_->raise(bits_);
    }
    // Emulation thread: the batch's word from now until disconnect. Its owner must
    // not go before disconnect.
    void connect(BatchBreak* target)
    {
        std::lock_guard<std::mutex> lock(lock_);
        target_ = target;
    }
    void disconnect() { connect(nullptr); }

private:
    std::mutex lock_;  // a leaf lock
    BatchBreak* target_ = nullptr;
    const uint32_t bits_;
};
