// Growable storage whose elements never move once they exist.
//
// Elements live in fixed-size blocks found through a directory that is allocated
// once, at its full size, when the store is built. Growing only adds blocks, so a
// pointer to an element stays valid for the store's whole life and a reader on
// another thread never sees a buffer reallocated under it. Blocks are only freed
// by the destructor; emptying the owner keeps them for reuse.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

template <typename T, uint64_t BlockElements, uint64_t MaxBlocks>
class StableBlocks {
public:
    static constexpr uint64_t MaxElements = BlockElements * MaxBlocks;

    StableBlocks() : directory_(new std::unique_ptr<T[]>[MaxBlocks]) {}

    T& operator[](uint64_t index) { return directory_[index / BlockElements][index % BlockElements]; }
    const T& operator[](uint64_t index) const { return directory_[index / BlockElements][index % BlockElements]; }

    // Elements that the allocated blocks hold.
    uint64_t allocated() const { return blocks_ * BlockElements; }

    // Contiguous elements from `index` to the end of its block.
    uint64_t runFrom(uint64_t index) const { return BlockElements - index % BlockElements; }

    // Adds blocks until `elements` fit. False, with nothing lost, when that lies
    // beyond the directory or the memory cannot be had.
    bool cover(uint64_t elements)
    {
        if (elements > MaxElements)
            return false;
        while (allocated() < elements) {
            T* block = new (std::nothrow) T[BlockElements]();
            if (!block)
                return false;
            directory_[blocks_].reset(block);
            ++blocks_;
        }
        return true;
    }

private:
    std::unique_ptr<std::unique_ptr<T[]>[]> directory_;
    uint64_t blocks_ = 0;
};
