// ClockDemand: the devices on the machine's ports that have work in the cycles to come
// (the keyboard while it types, an I/O slot with a device in it) each hold a bit here,
// so that the cycle loop tests one word instead of asking every device.
//
// A device sets its bit in the same step that gives it work, on whatever thread, and
// clears it when the work ends; the cycle loop only reads the word.
#pragma once

#include <atomic>
#include <cstdint>

class ClockDemand {
public:
    void set(uint32_t bit, bool on)
    {
        if (on)
            word_->fetch_or(bit << shift_, std::memory_order_relaxed);
        else
            word_->fetch_and(~(bit << shift_), std::memory_order_relaxed);
    }
    bool any() const { return (word_->load(std::memory_order_relaxed) >> shift_) != 0; }
    bool has(uint32_t bit) const { return (word_->load(std::memory_order_relaxed) & (bit << shift_)) != 0; }

    // The bits move into another word, from bit `shift` up (the bits below are its
    // owner's), so that the cycle loop tests both with one load. Before any bit is set.
    void shareWord(std::atomic<uint32_t>* word, uint32_t shift)
    {
        word_ = word;
        shift_ = shift;
    }

private:
    std::atomic<uint32_t> own_{0};
    std::atomic<uint32_t>* word_ = &own_;
    uint32_t shift_ = 0;
};

// A device that knows when it has work (the RAM expansion between transfers has
// none): its slot lends it the slot's bit, which the device then holds only while
// it has work. A null word takes the loan back.
class IClockedOnDemand {
public:
    virtual void lendClockDemand(ClockDemand* demand, uint32_t bit) = 0;

protected:
    ~IClockedOnDemand() = default;
};
