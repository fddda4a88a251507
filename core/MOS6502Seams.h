// TEMPORARY SEAM: the bus and interrupt-line interfaces come with the memory and trace
// work; until it is on this branch, stand-ins with the same signatures. Delete this
// file once core/INativeMemory.h and core/IInterruptLines.h are here.
#pragma once

#if __has_include("core/INativeMemory.h")
#include "core/IInterruptLines.h"
#include "core/INativeMemory.h"
#else
#include <cstdint>

class SystemTrace;

class INativeMemory {
public:
    virtual int32_t getStart() const = 0;
    virtual int32_t getEnd() const = 0;
    virtual bool isWriteable(int32_t address) const = 0;
    virtual int32_t read(int32_t address) = 0;
    virtual int32_t readWord(int32_t address) = 0;
    virtual void write(int32_t address, int32_t value) = 0;
    virtual int32_t peek(int32_t address) = 0;
    virtual void poke(int32_t address, int32_t value) = 0;
    virtual SystemTrace* getTrace() const = 0;

protected:
    ~INativeMemory() = default;
};

class IInterruptLines {
public:
    virtual void setIRQ(uint32_t sourceMask, const char* name) = 0;
    virtual void clearIRQ(uint32_t sourceMask, const char* name) = 0;
    virtual void setNMI(uint32_t sourceMask, const char* name) = 0;
    virtual void clearNMI(uint32_t sourceMask, const char* name) = 0;

protected:
    ~IInterruptLines() = default;
};
#endif
