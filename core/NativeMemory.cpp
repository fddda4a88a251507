/*
 * Creates, shares, releases and fills the cells of a memory. Cells are counted from the start
 * address, and a shifted base pointer lets the bus index them by address, so each change of cells
 * or range has to be followed by rebase. Aliases hold the same storage through a shared pointer,
 * and the last one to let go frees it.
 */
#include "core/NativeMemory.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/SystemTrace.h"
#include "platform/Random.h"

NativeMemory::NativeMemory(bool writeable, const char* name, int32_t start, int32_t end, const uint8_t* initial,
                           size_t count, SystemTrace* trace)
    : start_(start), end_(end), trace_(trace), writeable_(writeable)
{
    name_.Set(name);
    // The end is inclusive, so $0000-$FFFF gives 65536 cells. The 64-bit sum cannot overflow, and
    // an end below the start gives an empty memory.
    const int64_t size = static_cast<int64_t>(end) - start + 1;
    allocateCells(size > 0 ? static_cast<uint64_t>(size) : 0);
    if (initial) {
        const uint64_t n = std::min<uint64_t>(size_, count);
        for (uint64_t i = 0; i < n; ++i)
            cells_[i] = initial[i];
        // Fresh cells hold undefined values, so those beyond the initial bytes must be zeroed.
        std::fill(cells_ + n, cells_ + size_, 0);
    } else {
        fillPowerOnPattern();
    }
}

// Range, trace and cells are taken over, but not the write callback: a write through the alias
// does not reach the callback of the other memory.
NativeMemory::NativeMemory(const NativeMemory* memory, const char* name)
{
    if (!memory) {
        name_.Set("Unknown");
        return;
    }
    start_ = memory->start_;
    end_ = memory->end_;
    trace_ = memory->trace_;
    writeable_ = memory->writeable_;
    size_ = memory->size_;
    storage_ = memory->storage_;
    cells_ = memory->cells_;
    // Needs the start address and the cells, so it follows both.
    rebase();
    sharedCells_ = true;
    name_.Set(name ? name : memory->getName());
}

NativeMemory::~NativeMemory() = default;

void NativeMemory::allocateCells(uint64_t count)
{
    size_ = count;
    sharedCells_ = false;
    if (count == 0) {
        storage_.reset();
        cells_ = nullptr;
        rebase();
        return;
    }
    // Not cleared: every caller writes all cells next, and a 64 KB memory is cleared
    // several times per start otherwise.
    storage_ = std::shared_ptr<int32_t[]>(new int32_t[count]);
    cells_ = storage_.get();
    rebase();
}

void NativeMemory::freeCells()
{
    // Gives up this object's share only; aliases keep their cells. The range and the size stay as
    // they were.
    storage_.reset();
    cells_ = nullptr;
    rebase();
    sharedCells_ = false;
}

const char* NativeMemory::getRegisterName(int32_t)
{
    return nullptr;
}

const char* const* NativeMemory::getBitNames(int32_t)
{
    return nullptr;
}

void NativeMemory::fillPowerOnPattern()
{
    if (trace_) {
        fillPowerOnPattern(trace_->GetRandom());
        return;
    }
    // Without a trace context there is no system generator to draw from, so a temporary one serves
    // this fill.
    zarn::platform::Random random;
    fillPowerOnPattern(random);
}

void NativeMemory::fillPowerOnPattern(zarn::platform::Random& random)
{
    static constexpr std::array<int32_t, 256> Page = [] {
        std::array<int32_t, 256> page{};
        // Bit 6 of the index picks the block: 0-63 hold 255, 64-127 hold 0, 128-191 hold 255
        // again.
        for (size_t i = 0; i < page.size(); ++i)
            page[i] = (i & 0x40) ? 0 : 255;
        return page;
    }();
    // Tests the pointer and not the size, which freeCells leaves unchanged.
    if (!cells_)
        return;
    // Page by page, so that the random bytes are drawn in address order.
    for (uint64_t page = 0; page < size_; page += Page.size()) {
        // The last page may be short: with 100 cells left, only cells 19 and 83 get random bytes.
        const uint64_t n = std::min<uint64_t>(Page.size(), size_ - page);
        int32_t* cells = cells_ + page;
        std::copy_n(Page.begin(), n, cells);
        for (const uint64_t noisy : {19u, 83u, 147u, 211u})
            if (noisy < n)
                cells[noisy] = random.nextByte();
    }
}

void NativeMemory::copyHighBank(int32_t startIndex, const NativeMemory& source)
{
    // Nothing is copied unless the source has 8192 cells and the target has room for 4096 from
    // startIndex on.
    if (source.size_ < 8192 || startIndex < 0 || size_ < static_cast<uint64_t>(startIndex) + 4096)
        return;
    for (int32_t i = 0; i < 4096; ++i) {
        const int32_t index = startIndex + i;
        if (index >= end_)
            break;
        // Stores straight into the cells, so no write callback hears of the copy.
        cells_[index] = source.cells_[4096 + i];
    }
}
