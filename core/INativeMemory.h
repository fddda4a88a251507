// INativeMemory: the bus interface of every memory, chip and address decoder.
// Addresses and values are 32-bit integers; values are bytes except for readWord.
#pragma once

#include <cstdint>

class SystemTrace;

class INativeMemory {
public:
    virtual int32_t getStart() const = 0;
    virtual int32_t getEnd() const = 0;  // inclusive
    virtual bool isWriteable(int32_t address) const = 0;
    // The byte as the emulated bus sees it, with the chip's read side effects.
    virtual int32_t read(int32_t address) = 0;
    // read(address) | read(address + 1) << 8.
    virtual int32_t readWord(int32_t address) = 0;
    virtual void write(int32_t address, int32_t value) = 0;
    // Without side effects: debugger, monitor, savers.
    virtual int32_t peek(int32_t address) = 0;
    // A write from outside the emulated bus cycle: loaders, scripts, monitor.
    virtual void poke(int32_t address, int32_t value) = 0;
    virtual SystemTrace* getTrace() const = 0;

protected:
    ~INativeMemory() = default;
};
