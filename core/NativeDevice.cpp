/*
 * Gives chips their default behaviour: reads report to an optional callback, the per-cycle and
 * line hooks do nothing, and pin access throws.
 */
#include "core/NativeDevice.h"

#include <stdexcept>

NativeDevice::NativeDevice(const char* name, int32_t start, int32_t end, int32_t deviceId, SystemTrace* trace)
    : NativeMemory(true, name, start, end, nullptr, 0, trace), deviceId_(deviceId)
{
}

int32_t NativeDevice::read(int32_t address)
{
    // Taken before the callback runs, so a callback that changes the cell affects later reads
    // only.
    const int32_t value = cells_[address - start_];
    if (readCallback_)
        readCallback_->onRead(this, address, value);
    return value;
}

int32_t NativeDevice::readWord(int32_t address)
{
    // With this class's read, a set callback hears of both bytes first and then of the word.
    const int32_t word = read(address) | (read(address + 1) << 8);
    if (readCallback_)
        readCallback_->onReadWord(this, address, word);
    return word;
}

void NativeDevice::clock(uint64_t) {}

void NativeDevice::setBusAvailable(bool) {}
void NativeDevice::busRequestedLate() {}

void NativeDevice::setPins(int32_t, uint32_t, uint32_t)
{
    throw std::runtime_error("No pins for device");
}

uint32_t NativeDevice::getPins(int32_t)
{
    throw std::runtime_error("No pins for device");
}

void NativeDevice::setNTSC(bool) {}

void NativeDevice::resetLine() {}
