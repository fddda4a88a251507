// A device owner for benchmarks: takes every pin report and interrupt request and
// only sums them, so that the compiler cannot drop the work being measured.
#pragma once

#include <cstdint>

#include "core/IDeviceCallback.h"
#include "core/IInterruptLines.h"

class QuietOwner : public IDeviceCallback, public IInterruptLines {
public:
    void onOutputChanged(NativeDevice*, const char*, int32_t, uint32_t value, uint32_t) override { sink += value; }
    bool onReadInput(NativeDevice*, int32_t, int32_t, uint32_t&, uint32_t&) override { return false; }
    void setIRQ(uint32_t source, const char*) override { sink += source; }
    void clearIRQ(uint32_t source, const char*) override { sink -= source; }
    void setNMI(uint32_t, const char*) override {}
    void clearNMI(uint32_t, const char*) override {}
    uint64_t sink = 0;
};
