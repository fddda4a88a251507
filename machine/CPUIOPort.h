// CPUIOPort: the 6510's on-chip I/O port at $0000 (data direction) and $0001 (data).
//
// Bits 0-2 (LORAM, HIRAM, CHAREN) select the memory configuration together with the
// cartridge's EXROM and GAME lines; bits 3-5 drive the datasette. The data register
// latches every bit written; a pin shows its latch while it is an output. Read back,
// an output bit gives its latch and an input bit the pin's level: bits 0-2 and 4 are
// pulled up on the board (the PLA sees an input as 1), bit 5 (motor) reads 0, and the
// other bits (3, 6, 7) keep the level they were last driven to while their charge
// lasts: a one turned into an input reads 0 once FalloffCycles have passed. The
// processor's reset line clears the direction register (every bit an input). The
// owner hears of every write through the write callback and remaps the bus.
//
// NOT MODELLED: the datasette's sense and read lines.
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
    static constexpr uint8_t Floating = 0xC8;  // inputs that read their own charge
    // Cycles a floating input keeps a one (the 6510 of the C64: about 350 ms).
    static constexpr uint64_t FalloffCycles = 350000;

    explicit CPUIOPort(SystemTrace* trace);

    // The machine's cycle, for the charge of the floating inputs (null: they keep it).
    void setCycleSource(const uint64_t* cycle) { cycle_ = cycle; }
    // $0001 reads the floating inputs as they are now.
    int32_t read(int32_t address) override
    {
        if (address == Data && fading_ != 0) [[unlikely]]
            discharge();
        return NativeMemory::read(address);
    }
    // Power-on: the latches' first values, no charge on the floating inputs.
    void powerOn();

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
    void discharge();

    uint8_t direction_ = PowerOnDirection;
    uint8_t data_ = PowerOnData;
    uint8_t driven_ = PowerOnData & PowerOnDirection;  // level each pin was last driven to
    uint8_t fading_ = 0;       // floating inputs holding a one
    uint64_t fadeAt_[8] = {};  // by bit: the cycle its one is gone
    const uint64_t* cycle_ = nullptr;
};
