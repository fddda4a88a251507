#include "drive/PRG.h"

#include <utility>

#include "core/INativeMemory.h"
#include "core/LittleEndian.h"

namespace {
constexpr size_t LoadAddressSize = 2;
constexpr uint32_t AddressSpace = 0x10000;
}  // namespace

PRG::PRG(std::string path, std::vector<uint8_t> bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}

void PRG::open()
{
    entryCounter_ = 0;
}

std::string PRG::getNextEntryName()
{
    if (entryCounter_ > 0)
        return {};
    ++entryCounter_;
    return path_;
}

MediaLoadResult PRG::load(int32_t, INativeMemory& memory)
{
    if (bytes_.size() < LoadAddressSize)
        return {};
    const uint32_t start = GetLE<uint16_t>(bytes_.data());
    const size_t count = bytes_.size() - LoadAddressSize;
    // The C64 has no memory above $FFFF; a program reaching past it is not one we
    // can place, and wrapping would overwrite the zero page and the stack.
    if (count > AddressSpace - start)
        return {};
    for (size_t i = 0; i < count; ++i)
        memory.poke(static_cast<int32_t>(start + i), bytes_[LoadAddressSize + i]);
    return {start, static_cast<uint32_t>(start + count), true};
}
