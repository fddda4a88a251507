// CPUIOPort: the 6510's on-chip I/O port at $0000 (data direction) and $0001 (data).
//
// Bits 0-2 (LORAM, HIRAM, CHAREN) select the memory configuration together with the
// cartridge's EXROM and GAME lines; bits 3-5 drive the datasette. The data register
// latches every bit written; a pin shows its latch while it is an output. Read back,
// an output bit gives its latch and an input bit the pin's level: bits 0-2 and 4 are
// pulled up on the board (the PLA sees an input as 1), bit 5 (motor) reads 0, and the
// other bits keep the level they were last driven to. The owner hears of every
// write through the write callback and remaps the bus.
//
// NOT MODELLED: the datasette's sense and read lines; bits 6 and 7 losing their
// charge some time after they became inputs (they keep it).
//
// References: MOS 6510 datasheet (I/O port); Wolfgang Lorenz's test suite 2.15
// (cpuport, mmu).
#pragma once

#include <cstdint>

#include "core/NativeMemory.h"

class CPUIOPort final : public NativeMemory {
public:
    static constexpr int32_t Direction = 0x0000;
    static constexpr int32_t Data = 0x0001;
    static constexpr int32_t PowerOnDirection = 0x2F;
    static constexpr int32_t PowerOnData = 0x37;
    static constexpr uint8_t PullUps = 0x17;  // LORAM, HIRAM, CHAREN, cassette sense
    static constexpr uint8_t Motor = 0x20;    // an input reads 0

    explicit CPUIOPort(SystemTrace* trace);

    // $0000 sets the direction, $0001 the data latch; both cells follow (as read back)
    // and the write callback hears of the written address.
    void write(int32_t address, int32_t value) override;
    // The plain store: cell and write callback, the latches unchanged.
    void poke(int32_t address, int32_t value) override { NativeMemory::write(address, value); }

    int32_t getDirectionLatch() const { return direction_; }
    int32_t getDataLatch() const { return data_; }
    // Keyframe restore: the latches, and the cells read back from them.
    void setLatches(int32_t direction, int32_t data);
    // $0001 as the processor reads it, from the latches.
    uint8_t readBack() const;

    const char* getRegisterName(int32_t address) override;

    // "PortDirection" and "PortData"; loading writes both back through the port, so
    // the cells and the memory configuration follow.
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;

private:
    void updatePins();

    uint8_t direction_ = PowerOnDirection;
    uint8_t data_ = PowerOnData;
    uint8_t driven_ = PowerOnData & PowerOnDirection;  // level each pin was last driven to
};
