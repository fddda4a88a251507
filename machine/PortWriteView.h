// PortWriteView: the processor's writes to $0000-$0001. The 6510 keeps the value in its
// own port and does not drive the data bus, yet the cycle is a write cycle for the RAM
// at that address: the RAM takes what the data lines hold, the byte the VIC-II fetched
// in the cycle's first half. Writes that reach the port from inside (reset, a
// cartridge's reset) go to the port alone.
#pragma once

#include "core/NativeMemory.h"
#include "machine/CPUIOPort.h"
#include "machine/OpenBusView.h"

class PortWriteView final : public NativeMemory {
public:
    PortWriteView(CPUIOPort& port, NativeMemory& ram, OpenBusView& openBus)
        : NativeMemory(nullptr, "CPU-IO and RAM"), port_(port), ram_(ram), openBus_(openBus)
    {
        start_ = 0x0000;
        end_ = 0x0001;
    }

    int32_t read(int32_t address) override { return port_.read(address); }
    int32_t peek(int32_t address) override { return port_.peek(address); }
    int32_t readWord(int32_t address) override { return read(address) | (read(address + 1) << 8); }
    void write(int32_t address, int32_t value) override
    {
        ram_.poke(address, openBus_.lastVicByte());
        port_.write(address, value);
    }
    void poke(int32_t address, int32_t value) override { port_.poke(address, value); }

private:
    CPUIOPort& port_;
    NativeMemory& ram_;
    OpenBusView& openBus_;
};
