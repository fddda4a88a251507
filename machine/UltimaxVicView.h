// UltimaxVicView: what the VIC-II reads at $3000, $7000 and $B000 in Ultimax mode.
// The cartridge's ROMH answers there as at $F000 (the VIC-II's A12-A13 high select
// it in every bank), so a cartridge that switches its ROMH bank is seen at once.
// Without a ROMH chip in the window, the RAM answers as before.
#pragma once

#include "core/NativeMemory.h"
#include "core/NativeRedirectMemory.h"

class UltimaxVicView final : public NativeMemory {
public:
    UltimaxVicView(NativeRedirectMemory& romHigh, NativeMemory& ram)
        : NativeMemory(nullptr, "Ultimax VIC ROMH"), romHigh_(romHigh), ram_(ram)
    {
        start_ = 0x0000;
        end_ = 0xFFFF;
    }

    int32_t read(int32_t address) override
    {
        return romHigh_.getTarget() ? romHigh_.read(0xF000 | (address & 0x0FFF)) : ram_.read(address);
    }
    int32_t peek(int32_t address) override
    {
        return romHigh_.getTarget() ? romHigh_.peek(0xF000 | (address & 0x0FFF)) : ram_.peek(address);
    }
    int32_t readWord(int32_t address) override { return read(address) | (read(address + 1) << 8); }
    // The VIC-II never writes; the slots give writes to the blank memory.
    void write(int32_t, int32_t) override {}
    void poke(int32_t, int32_t) override {}

private:
    NativeRedirectMemory& romHigh_;
    NativeMemory& ram_;
};
