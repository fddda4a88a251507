// AttentionWord: one word that other threads raise after they leave an input for the
// emulation thread (a reset request, a key, queued messages), so that the cycle loop
// tests one word instead of every input.
//
// Order: an input is written first, then raised with release order; the emulation
// thread takes the word (clears it with acquire order) before it reads the inputs.
// An input written after the take raises the word again, so it is seen in a later
// cycle and never lost; one seen early leaves nothing to do when its raise comes.
// A batch of cycles tests the word only in its first cycle: a raise also ends the
// batch (the system's BatchBreak, which lives as long as the word).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/BatchBreak.h"

class AttentionWord {
public:
    explicit AttentionWord(BatchBreak* batchBreak = nullptr) : batchBreak_(batchBreak) {}

    // Any thread, after the input is in place.
    void raise(uint32_t bits)
    {
        word_.fetch_or(bits, std::memory_order_release);
        if (batchBreak_)
            batchBreak_->raise();
    }
    // Emulation thread, at the start of a cycle: whether some input may wait.
    bool raised() const { return word_.load(std::memory_order_relaxed) != 0; }
    // Emulation thread: clears the word and returns its bits; the inputs they stand
    // for are read after this.
    uint32_t take() { return word_.exchange(0, std::memory_order_acquire); }

private:
    std::atomic<uint32_t> word_{0};
    BatchBreak* const batchBreak_;
};
