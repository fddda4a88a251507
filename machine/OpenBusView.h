// OpenBusView: an address range no chip answers for the processor (the Ultimax
// holes). The data lines still hold what the VIC-II fetched in the first half of
// the same cycle, so a read gets that byte: the g-access in cycles 16-55, a refresh
// read of $3F00 + the refresh counter in cycles 11-15, a sprite pointer in the
// sprites' p-access cycles, and the idle read of $3FFF ($39FF with ECM) elsewhere
// (also in a sprite's s-access cycles: the DMA byte is not kept).
#pragma once

#include "core/NativeDataBus.h"
#include "core/NativeMemory.h"
#include "machine/VIC2.h"

class OpenBusView final : public NativeMemory {
public:
    OpenBusView(const VIC2& vic, NativeDataBus& vicBus) : NativeMemory(nullptr, "Open bus"), vic_(vic), vicBus_(vicBus)
    {
        start_ = 0x0000;
        end_ = 0xFFFF;
    }

    int32_t read(int32_t) override { return lastVicByte(); }
    int32_t peek(int32_t) override { return lastVicByte(); }
    int32_t readWord(int32_t address) override { return read(address) | (read(address + 1) << 8); }
    void write(int32_t, int32_t) override {}
    void poke(int32_t, int32_t) override {}

    int32_t lastVicByte()
    {
        const VIC2::Timing& t = vic_.timing();
        const VIC2::Registers& r = vic_.registers();
        // The processor runs after the VIC-II's first half of the cycle.
        const int32_t cycle = t.RasterCycle / 2 + 1;
        const int32_t lineCycles = t.RasterHalfCyclesPerLine / 2;
        const int32_t bank = r.VICBankAddress;
        if (cycle >= 16 && cycle <= 55 && !(r.VerticalBorderFlipFlop && t.State == VIC2::StateIdle))
            return vic_.lastFetch();
        if (cycle >= 11 && cycle <= 15) {
            const int32_t counter = (0xFF - (5 * t.Rasterline + cycle - 11)) & 0xFF;
            return vicBus_.read(bank + 0x3F00 + counter) & 0xFF;
        }
        // Sprites 3-7 in cycles 1-10, sprites 0-2 in the line's last six cycles;
        // each takes a p-access, then an s-access.
        int32_t slot = -1;
        if (cycle <= 10)
            slot = cycle - 1 + 6;
        else if (cycle > lineCycles - 6)
            slot = cycle - (lineCycles - 5);
        if (slot >= 0 && slot % 2 == 0)
            return vicBus_.read(r.BaseAddressScreenMemory + 0x3F8 + slot / 2) & 0xFF;
        return vicBus_.read(bank + (r.ExtendedColorMode ? 0x39FF : 0x3FFF)) & 0xFF;
    }

private:
    const VIC2& vic_;
    NativeDataBus& vicBus_;
};
