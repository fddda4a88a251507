// CPUIOPort: the 6510's on-chip I/O port at $0000 (data direction) and $0001 (data).
//
// Bits 0-2 (LORAM, HIRAM, CHAREN) select the memory configuration together with the
// cartridge's EXROM and GAME lines; bits 3-5 drive the datasette. A write to $0001
// changes only the bits set as outputs; the others keep their last latched value.
// The owner hears every port write through the write callback and remaps the bus.
//
// NOT MODELLED: input bits pulled up (an input reads what was last latched), the
// datasette lines and the fading of undriven bits 6 and 7.
#pragma once

#include <cstdint>

#include "core/NativeMemory.h"

class CPUIOPort final : public NativeMemory {
public:
    static constexpr int32_t Direction = 0x0000;
    static constexpr int32_t Data = 0x0001;
    static constexpr int32_t PowerOnDirection = 0x2F;
    static constexpr int32_t PowerOnData = 0x37;

    explicit CPUIOPort(SystemTrace* trace);

    // $0000 sets the direction latch, $0001 the output bits of the data latch; the
    // cell follows and the write callback hears of it.
    void write(int32_t address, int32_t value) override;
    // The plain store: cell and write callback, the latches unchanged.
    void poke(int32_t address, int32_t value) override { NativeMemory::write(address, value); }

    int32_t getDirectionLatch() const { return direction_; }
    int32_t getDataLatch() const { return data_; }
    // Keyframe restore: the latches only (the cells and the mapping stay as they are).
    void setLatches(int32_t direction, int32_t data)
    {
        direction_ = direction & 0xFF;
        data_ = data & 0xFF;
    }

    const char* getRegisterName(int32_t address) override;

    // "PortDirection" and "PortData"; loading writes both back through the port, so
    // the cells and the memory configuration follow.
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;

private:
    int32_t direction_ = PowerOnDirection;
    int32_t data_ = PowerOnData;
};
