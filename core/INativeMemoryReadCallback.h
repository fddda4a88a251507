// Reports a device read to the device's owner (open bus, read-triggered wiring).
#pragma once

#include <cstdint>

class NativeMemory;

class INativeMemoryReadCallback {
public:
    // After a device cell was read.
    virtual void onRead(NativeMemory* memory, int32_t address, int32_t value) = 0;
    // After a device word read.
    virtual void onReadWord(NativeMemory* memory, int32_t address, int32_t value) = 0;

protected:
    ~INativeMemoryReadCallback() = default;
};
