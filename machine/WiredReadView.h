// WiredReadView: a read of $8000-$9FFF where the C64's RAM and a cartridge RAM that
// decodes the range itself both drive the data lines. A line either chip pulls high
// reads 1 (an Action Replay with its RAM on reads $08 and $43 as $4B).
#pragma once

#include "core/NativeMemory.h"
#include "core/NativeRedirectMemory.h"

class WiredReadView final : public NativeMemory {
public:
    WiredReadView(NativeMemory& ram, NativeRedirectMemory& romLow)
        : NativeMemory(nullptr, "RAM and ExtROM Low"), ram_(ram), romLow_(romLow)
    {
        start_ = 0x0000;
        end_ = 0xFFFF;
    }

    int32_t read(int32_t address) override { return ram_.read(address) | romLow_.read(address); }
    int32_t peek(int32_t address) override { return ram_.peek(address) | romLow_.peek(address); }
    int32_t readWord(int32_t address) override { return read(address) | (read(address + 1) << 8); }
    // Its slot sends writes to the RAM, whose callback hands them to the cartridge.
    void write(int32_t, int32_t) override {}
    void poke(int32_t, int32_t) override {}

private:
    NativeMemory& ram_;
    NativeRedirectMemory& romLow_;
};
