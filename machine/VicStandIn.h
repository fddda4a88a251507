// VicStandIn: a placeholder for the VIC-II until the real chip joins the machine.
// It keeps what the rest of the C64 depends on: the register file at $D000-$D3FF,
// the raster counter with its compare interrupt (the Kernal tells PAL from NTSC by
// it), and BA held low on bad lines so that the processor loses those cycles.
//
// NOT MODELLED: any picture (the frame buffer stays black), sprites and their DMA,
// collisions, light pen, mid-line changes of the bad-line condition.
#pragma once

#include <cstdint>
#include <vector>

#include "core/NativeDevice.h"

class MOS6502;

class VicStandIn final : public NativeDevice {
public:
    static constexpr int32_t DeviceId = 32;
    static constexpr int32_t FrameWidth = 520;
    static constexpr int32_t FrameHeight = 312;

    explicit VicStandIn(SystemTrace* trace);

    void attachBus(INativeMemory* vicBus, NativeMemory* ram, NativeMemory* color, NativeMemory* charRom);
    void setProcessor(MOS6502* cpu) { cpu_ = cpu; }
    void reset();
    void setNTSC(bool ntsc) override;

    // One half-cycle: the first call of a machine cycle starts the cycle.
    using NativeDevice::clock;
    void clock(bool debug)
    {
        (void)debug;
        firstHalf_ = !firstHalf_;
        if (firstHalf_)
            startCycle();
    }

    int32_t read(int32_t address) override;
    int32_t readWord(int32_t address) override { return read(address) | (read(address + 1) << 8); }
    void write(int32_t address, int32_t value) override;
    int32_t peek(int32_t address) override { return read(address); }
    void poke(int32_t address, int32_t value) override { write(address, value); }

    void updateMemoryPointers() {}
    const uint8_t* getFrameBuffer() const { return frame_.data(); }
    int32_t getRasterLine() const { return rasterLine_; }
    int32_t getRasterCycle() const { return cycleInLine_; }

    int32_t VICBankIndex = 0;
    int32_t VICBankAddress = 0;

private:
    void startCycle();
    void updateInterrupt();
    void setBA(bool low);
    int32_t compareLine() const { return (regs_[0x12]) | ((regs_[0x11] & 0x80) << 1); }

    uint8_t regs_[64] = {};
    int32_t rasterLine_ = 0;
    int32_t cycleInLine_ = 0;
    int32_t cyclesPerLine_ = 63;
    int32_t linesPerFrame_ = 312;
    uint8_t irq_ = 0;      // $D019 causes, bit 7 the line
    uint8_t enable_ = 0;   // $D01A
    bool firstHalf_ = false;
    bool denInLine30_ = false;
    bool badLine_ = false;
    bool ba_ = false;

    MOS6502* cpu_ = nullptr;
    std::vector<uint8_t> frame_;
};
