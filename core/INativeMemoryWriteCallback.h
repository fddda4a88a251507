// Reports a stored write to the memory's owner (colour RAM, cartridge registers).
#pragma once

#include <cstdint>

class NativeMemory;

class INativeMemoryWriteCallback {
public:
    // After the memory stored the value.
    virtual void onWrite(NativeMemory* memory, int32_t address, int32_t value) = 0;

protected:
    ~INativeMemoryWriteCallback() = default;
};
