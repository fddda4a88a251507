#include "drive/T64.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/INativeMemory.h"
#include "core/LittleEndian.h"

namespace {
constexpr size_t NameSize = 32;
constexpr size_t MaxEntriesOffset = 34;
constexpr size_t UsedEntriesOffset = 36;
// Within a directory entry.
constexpr size_t StartAddressOffset = 2;
constexpr size_t EndAddressOffset = 4;
constexpr size_t FileOffsetOffset = 8;
constexpr size_t FileNameOffset = 16;
constexpr size_t FileNameSize = 16;

// Text up to the first zero byte, at most `size` bytes.
std::string zeroEndedText(const uint8_t* p, size_t size)
{
    if (size == 0)
        return {};
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, size));
    return std::string(reinterpret_cast<const char*>(p), end ? static_cast<size_t>(end - p) : size);
}
}  // namespace

T64::T64(std::vector<uint8_t> bytes) : bytes_(std::move(bytes))
{
    name_ = zeroEndedText(bytes_.data(), std::min(bytes_.size(), NameSize));
    if (bytes_.size() >= HeaderSize) {
        maxEntries_ = GetLE<uint16_t>(&bytes_[MaxEntriesOffset]);
        usedEntries_ = std::max<uint32_t>(1, GetLE<uint16_t>(&bytes_[UsedEntriesOffset]));
    }
}

void T64::open()
{
    entryCursor_ = 0;
    entryCounter_ = 0;
}

bool T64::entryInFile(uint32_t index) const
{
    return entryOffset(index) + EntrySize <= bytes_.size();
}

std::string T64::getNextEntryName()
{
    // Stops at the used count for good: a counter that ran past it would walk the
    // cursor off the directory on every further call.
    if (entryCounter_ >= usedEntries_)
        return {};
    ++entryCounter_;
    if (!entryInFile(entryCursor_))
        return {};
    const uint8_t* entry = &bytes_[entryOffset(entryCursor_++)];
    return zeroEndedText(entry + FileNameOffset, FileNameSize);
}

MediaLoadResult T64::load(int32_t entry, INativeMemory& memory)
{
    if (bytes_.empty() || entry < 0 || static_cast<uint32_t>(entry) >= maxEntries_)
        return {};
    const auto n = static_cast<uint32_t>(entry);
    open();
    if (n >= usedEntries_ || !entryInFile(n))
        return {};

    const uint8_t* e = &bytes_[entryOffset(n)];
    const uint32_t start = GetLE<uint16_t>(e + StartAddressOffset);
    uint32_t end = GetLE<uint16_t>(e + EndAddressOffset);
    const uint32_t offset = GetLE<uint32_t>(e + FileOffsetOffset);
    if (end < start || offset > bytes_.size())
        return {};
    // Many tapes carry a wrong end address in their last entry; what the file holds
    // is loaded.
    const size_t available = bytes_.size() - offset;
    if (end - start > available) {
        if (available == 0)
            return {};
        end = start + static_cast<uint32_t>(available);
    }

    for (uint32_t a = start; a < end; ++a)
        memory.write(static_cast<int32_t>(a), bytes_[offset + (a - start)]);
    entryCursor_ = n + 1;
    entryCounter_ = n + 1;
    return {start, end, true};
}
