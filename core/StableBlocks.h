// Growable storage whose elements never move once they exist.
//
// Elements live in fixed-size blocks found through a directory that is allocated
// once, at its full size, when the store is built. Growing only adds blocks, so a
// pointer to an element stays valid for the store's whole life and a reader on
// another thread never sees a buffer reallocated under it. Blocks are only freed
// by the destructor; emptying the owner keeps them for reuse.
//
// The directory comes zeroed from the system (calloc), so its pages cost nothing
// until blocks are entered into them: a store that is never used takes no memory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

template <typename T, uint64_t BlockElements, uint64_t MaxBlocks>
class StableBlocks {
public:
    static constexpr uint64_t MaxElements = BlockElements * MaxBlocks;

    StableBlocks() : directory_(static_cast<T**>(std::calloc(MaxBlocks, sizeof(T*)))) {}
    ~StableBlocks()
    {
        for (uint64_t i = 0; i < blocks_; ++i)
            delete[] directory_[i];
        std::free(directory_);
    }
    StableBlocks(const StableBlocks&) = delete;
    StableBlocks& operator=(const StableBlocks&) = delete;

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
        if (elements > MaxElements || !directory_)
            return false;
        while (allocated() < elements) {
            T* block = new (std::nothrow) T[BlockElements]();
            if (!block)
                return false;
            directory_[blocks_] = block;
            ++blocks_;
        }
        return true;
    }

private:
    T** directory_;
    uint64_t blocks_ = 0;
};
