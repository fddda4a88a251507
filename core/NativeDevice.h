// NativeDevice: the base of every chip. A writeable memory with power-on content
// plus a device id (one bit per device of a system; it is also the device's
// interrupt-source bit), its interrupt lines, its owner's callbacks, and the
// per-cycle hooks that chips override.
#pragma once

#include <cstdint>

#include "core/IDeviceCallback.h"
#include "core/IInterruptLines.h"
#include "core/INativeMemoryReadCallback.h"
#include "core/NativeMemory.h"

class NativeDevice : public NativeMemory {
public:
    NativeDevice(const char* name, int32_t start, int32_t end, int32_t deviceId, SystemTrace* trace);

    // Cell value, then the read callback when set.
    int32_t read(int32_t address) override;
    int32_t readWord(int32_t address) override;

    virtual void clock(uint64_t cycle);
    virtual void setBusAvailable(bool available);
    // BA fell in this cycle after the expansion port sampled it (the port sees it
    // from the next cycle on).
    virtual void busRequestedLate();
    // A device without pins throws std::runtime_error("No pins for device").
    virtual void setPins(int32_t port, uint32_t value, uint32_t mask);
    virtual uint32_t getPins(int32_t port);
    virtual void setNTSC(bool ntsc);
    // The machine's RESET line went low (it reaches the expansion port too): a device
    // with registers that the line clears returns to its reset state. Default: none.
    virtual void resetLine();

    int32_t getDeviceId() const { return deviceId_; }
    IInterruptLines* getInterruptLines() const { return interruptLines_; }
    IDeviceCallback* getDeviceCallback() const { return deviceCallback_; }
    INativeMemoryReadCallback* getReadCallback() const { return readCallback_; }
    void setDeviceId(int32_t id) { deviceId_ = id; }
    void setInterruptLines(IInterruptLines* lines) { interruptLines_ = lines; }
    void setDeviceCallback(IDeviceCallback* callback) { deviceCallback_ = callback; }
    void setReadCallback(INativeMemoryReadCallback* callback) { readCallback_ = callback; }

protected:
    int32_t deviceId_ = 0;
    IInterruptLines* interruptLines_ = nullptr;
    IDeviceCallback* deviceCallback_ = nullptr;
    INativeMemoryReadCallback* readCallback_ = nullptr;
};
