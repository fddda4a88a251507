// BankSlot: {memory for reads, memory for writes}, shared by all bus entries of
// one address range, so that one assignment remaps the whole range (the C64's
// banking). A ROM slot reads the ROM and writes the RAM below it.
//
// A side given as null is the unmapped memory: it reads 255 and ignores writes, so
// the bus never tests for an empty slot on its hot path.
//
// Hot path: a side that is a plain NativeMemory (RAM, ROM, colour RAM: its dynamic
// type exactly NativeMemory, so its read and write are the base class's) is called
// directly, without virtual dispatch: reads through the memory's cell base, which the
// memory itself keeps current when it is loaded or rebased, writes through
// plainWrite; chips and other memories go through INativeMemory. Either way the
// cells and the write callback are the memory's own, so nothing changes but the
// cost of the call.
#pragma once

#include "core/INativeMemory.h"
#include "core/NativeMemory.h"

class BankSlot {
public:
    BankSlot() = default;
    BankSlot(INativeMemory* readMemory, INativeMemory* writeMemory) { set(readMemory, writeMemory); }

    void set(INativeMemory* readMemory, INativeMemory* writeMemory)
    {
        setRead(readMemory);
        setWrite(writeMemory);
    }
    void setRead(INativeMemory* memory)
    {
        read_ = orUnmapped(memory);
        NativeMemory* plain = PlainMemory(read_);
        readBase_ = plain ? plain->cellBase() : nullptr;
    }
    void setWrite(INativeMemory* memory)
    {
        write_ = orUnmapped(memory);
        plainWrite_ = PlainMemory(write_);
    }

    INativeMemory* readMemory() const { return read_; }
    INativeMemory* writeMemory() const { return write_; }
    bool hasRead() const { return read_ != UnmappedMemory(); }
    bool hasWrite() const { return write_ != UnmappedMemory(); }

    // Where the cell base of a plain read side is kept (the cell of an address is
    // (*base)[address]); null when reads need the memory's own handler.
    int32_t* const* directRead() const { return readBase_; }
    // The write side when it is a plain memory (its plainWrite is the slot's write),
    // else null.
    NativeMemory* directWrite() const { return plainWrite_; }

    // A bus cycle on the slot's memories (the address already masked).
    [[gnu::always_inline]] int32_t read(int32_t address) const
    {
        return readBase_ ? (*readBase_)[address] : read_->read(address);
    }
    [[gnu::always_inline]] void write(int32_t address, int32_t value) const
    {
        if (plainWrite_)
            plainWrite_->plainWrite(address, value);
        else
            write_->write(address, value);
    }

    // The one process-wide unmapped memory (stateless) and the slot of addresses
    // nothing is mapped to.
    static INativeMemory* UnmappedMemory();
    static const BankSlot& Unmapped();

private:
    static INativeMemory* orUnmapped(INativeMemory* memory) { return memory ? memory : UnmappedMemory(); }
    // The memory as a NativeMemory when that is its exact type, else null. A memory
    // must be fully built when it is put into a slot.
    static NativeMemory* PlainMemory(INativeMemory* memory);

    INativeMemory* read_ = UnmappedMemory();
    INativeMemory* write_ = UnmappedMemory();
    int32_t* const* readBase_ = nullptr;
    NativeMemory* plainWrite_ = nullptr;
};
