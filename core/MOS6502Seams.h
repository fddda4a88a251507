// TEMPORARY SEAM: the bus and interrupt-line interfaces, until core/INativeMemory.h and
// core/IInterruptLines.h land on main. Delete this file when they do.
#pragma once

#include <cstdint>

class SystemTrace;

#ifndef ZARN_HAVE_INATIVEMEMORY
class INativeMemory {
public:
    virtual int32_t getStart() = 0;
    virtual int32_t getEnd() = 0;
    virtual bool isWriteable(int32_t address) = 0;
    virtual int32_t read(int32_t address) = 0;
    virtual int32_t readWord(int32_t address) = 0;
    virtual void write(int32_t address, int32_t value) = 0;
    virtual int32_t peek(int32_t address) = 0;
    virtual void poke(int32_t address, int32_t value) = 0;
    virtual SystemTrace* getTrace() = 0;

protected:
    ~INativeMemory() = default;
};

class IInterruptLines {
public:
    virtual void setIRQ(int32_t sourceMask, const char* sourceName) = 0;
    virtual void clearIRQ(int32_t sourceMask, const char* sourceName) = 0;
    virtual void setNMI(int32_t sourceMask, const char* sourceName) = 0;
    virtual void clearNMI(int32_t sourceMask, const char* sourceName) = 0;

protected:
    ~IInterruptLines() = default;
};
#endif
