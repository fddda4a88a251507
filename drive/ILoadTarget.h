// The memory a program or tape image is loaded into.
//
// NOT MODELLED YET: this stands in for the machine core's bus interface
// (INativeMemory) until that lands; it carries exactly the two INativeMemory
// operations the loaders use, with the same arguments, so the switch is a rename.
#pragma once

#include <cstdint>

class ILoadTarget {
public:
    // A write as the emulated bus does it, with side effects.
    virtual void write(int32_t address, int32_t value) = 0;
    // A write from outside the emulated bus cycle (loaders, scripts, monitor).
    virtual void poke(int32_t address, int32_t value) = 0;

protected:
    ~ILoadTarget() = default;
};
