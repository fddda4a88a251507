// The interrupt inputs of a processor as the devices see them. Each call carries
// the caller's source bit (its device id), so that a line stays asserted while any
// source still holds it, and the source's name for trace lines.
#pragma once

#include <cstdint>

class IInterruptLines {
public:
    virtual void setIRQ(uint32_t sourceMask, const char* name) = 0;
    virtual void clearIRQ(uint32_t sourceMask, const char* name) = 0;
    virtual void setNMI(uint32_t sourceMask, const char* name) = 0;
    virtual void clearNMI(uint32_t sourceMask, const char* name) = 0;

protected:
    ~IInterruptLines() = default;
};
