// CommandRing: a bounded queue that any number of threads fill and one thread
// drains, without locks (a sequence number per cell, after D. Vyukov's bounded
// queue). The sound engine takes its commands through it, so that the emulation
// thread hands over a buffer of samples without ever waiting: a full ring refuses
// the command at once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zarn::platform {

template <typename T, size_t Capacity>
class CommandRing {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    CommandRing()
    {
        for (size_t i = 0; i < Capacity; ++i)
            cells_[i].sequence.store(i, std::memory_order_relaxed);
    }
    CommandRing(const CommandRing&) = delete;
    CommandRing& operator=(const CommandRing&) = delete;

    // Any thread. False when the ring is full; nothing is stored then.
    bool push(const T& value)
    {
        size_t position = tail_.load(std::memory_order_relaxed);
        Cell* cell;
        for (;;) {
            cell = &cells_[position & (Capacity - 1)];
            const size_t sequence = cell->sequence.load(std::memory_order_acquire);
            const intptr_t difference = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(position);
            if (difference == 0) {
                if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                    break;
            } else if (difference < 0) {
                return false;
            } else {
                position = tail_.load(std::memory_order_relaxed);
            }
        }
        cell->value = value;
        cell->sequence.store(position + 1, std::memory_order_release);
        return true;
    }

    // The draining thread only. False when nothing is queued.
    bool pop(T& value)
    {
        const size_t position = head_.load(std::memory_order_relaxed);
        Cell& cell = cells_[position & (Capacity - 1)];
        const size_t sequence = cell.sequence.load(std::memory_order_acquire);
        if (static_cast<intptr_t>(sequence) - static_cast<intptr_t>(position + 1) < 0)
            return false;
        value = cell.value;
        cell.sequence.store(position + Capacity, std::memory_order_release);
        head_.store(position + 1, std::memory_order_relaxed);
        return true;
    }

private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        T value{};
    };
    std::array<Cell, Capacity> cells_;
    alignas(64) std::atomic<size_t> tail_{0};
    alignas(64) std::atomic<size_t> head_{0};
};

}  // namespace zarn::platform
