// OpenBusView: an address range no chip answers for the processor (the Ultimax
// holes, and the empty expansion I/O areas). The data lines still hold what the
// VIC-II fetched in the first half of the same cycle, so a read gets that byte: the
// g-access in cycles 16-55 (in idle state of $3FFF, $39FF with ECM), a refresh read
// of $3F00 + the refresh counter in cycles 11-15, a sprite pointer in the sprites'
// p-access cycles, and the idle access of $3FFF elsewhere, ECM or not (also in a
// sprite's s-access cycle: without DMA it is an idle access, with DMA the processor
// is stopped and reads nothing).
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
        if (cycle >= 16 && cycle <= 55) {
            if (!(r.VerticalBorderFlipFlop && t.State == VIC2::StateIdle))
                return vic_.lastFetch();
            return vicBus_.read(bank + (r.ExtendedColorMode ? 0x39FF : 0x3FFF)) & 0xFF;
        }
        if (cycle >= 11 && cycle <= 15) {
            const int32_t counter = (0xFF - (5 * t.Rasterline + cycle - 11)) & 0xFF;
            return vicBus_.read(bank + 0x3F00 + counter) & 0xFF;
        }
        // Eight p-/s-access pairs from sprite 0's pointer on: cycle 58 of the 6569,
        // 59 of the 6567R8 (its 65-cycle line), wrapping into the next line.
        const int32_t firstPointer = lineCycles > 63 ? 59 : 58;
        const int32_t slot = (cycle - firstPointer + lineCycles) % lineCycles;
        if (slot < 16 && slot % 2 == 0)
            return vicBus_.read(r.BaseAddressScreenMemory + 0x3F8 + slot / 2) & 0xFF;
        return vicBus_.read(bank + 0x3FFF) & 0xFF;
    }

private:
    const VIC2& vic_;
    NativeDataBus& vicBus_;
};
