// BlankMemory: an empty $0000-$FFFF memory that reads 255 on the bus and ignores
// bus writes; peek and poke still reach its cells.
#pragma once

#include "core/NativeMemory.h"

class BlankMemory final : public NativeMemory {
public:
    explicit BlankMemory(SystemTrace* trace);

    int32_t read(int32_t) override { return 255; }
    int32_t readWord(int32_t) override { return 0xFFFF; }
    void write(int32_t, int32_t) override {}
    int32_t peek(int32_t address) override { return cells_[address & 0xFFFF]; }
    void poke(int32_t address, int32_t value) override { cells_[address & 0xFFFF] = value; }
};
