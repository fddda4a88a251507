// BankSlot: {memory for reads, memory for writes}, shared by all bus entries of
// one address range, so that one assignment remaps the whole range (the C64's
// banking). A ROM slot reads the ROM and writes the RAM below it.
//
// A side given as null is the unmapped memory: it reads 255 and ignores writes, so
// the bus never tests for an empty slot on its hot path.
#pragma once

#include "core/INativeMemory.h"

class BankSlot {
public:
    BankSlot() = default;
    BankSlot(INativeMemory* readMemory, INativeMemory* writeMemory)
        : read_(orUnmapped(readMemory)), write_(orUnmapped(writeMemory))
    {
    }

    void set(INativeMemory* readMemory, INativeMemory* writeMemory)
    {
        read_ = orUnmapped(readMemory);
        write_ = orUnmapped(writeMemory);
    }
    void setRead(INativeMemory* memory) { read_ = orUnmapped(memory); }
    void setWrite(INativeMemory* memory) { write_ = orUnmapped(memory); }

    INativeMemory* readMemory() const { return read_; }
    INativeMemory* writeMemory() const { return write_; }
    bool hasRead() const { return read_ != UnmappedMemory(); }
    bool hasWrite() const { return write_ != UnmappedMemory(); }

    // The one process-wide unmapped memory (stateless) and the slot of addresses
    // nothing is mapped to.
    static INativeMemory* UnmappedMemory();
    static const BankSlot& Unmapped();

private:
    static INativeMemory* orUnmapped(INativeMemory* memory) { return memory ? memory : UnmappedMemory(); }

    INativeMemory* read_ = UnmappedMemory();
    INativeMemory* write_ = UnmappedMemory();
};
