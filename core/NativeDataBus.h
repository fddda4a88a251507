// NativeDataBus: a system's 64 KB address decoder. The processor reads and writes
// only through it. One entry per address holds a bank slot, an address mask and a
// label; owners remap ranges by changing their slots.
//
// Hot path: a read or write is one table lookup, one call of the memory's own
// handler and one flag test (SystemTrace::MemoryHooksActive). Only while that flag
// is set does the bus write trace lines ("Memory" module at Debug level) and feed
// the memory-access conditions CPU.MRA, CPU.MRD, CPU.MWA and CPU.MWD.
//
// No locks: other threads must pause the emulation before they peek or poke a
// running system's bus, or remap it.
#pragma once

#include <cstdint>
#include <memory>

#include "core/BusPageEntry.h"
#include "core/INativeMemory.h"
#include "core/SystemTrace.h"

class NativeDataBus final : public INativeMemory {
public:
    static constexpr int32_t Size = 0x10000;

    // The trace context of the owning system; never null.
    explicit NativeDataBus(SystemTrace* trace);
    NativeDataBus(const NativeDataBus&) = delete;
    NativeDataBus& operator=(const NativeDataBus&) = delete;

    BusPageEntry& entry(int32_t address) { return entries_[address & 0xFFFF]; }
    const BusPageEntry& entry(int32_t address) const { return entries_[address & 0xFFFF]; }
    // Points the entries first..last (inclusive, wrapped to 16 bits) at a slot.
    void map(int32_t first, int32_t last, const BankSlot* slot, uint32_t mask = 0xFFFF);

    // INativeMemory
    int32_t getStart() const override { return 0; }
    int32_t getEnd() const override { return Size - 1; }
    bool isWriteable(int32_t address) const override;
    int32_t read(int32_t address) override
    {
        if (address >= Size)
            return 255;
        const BusPageEntry& e = entries_[address & 0xFFFF];
        const int32_t value = e.getSlot()->readMemory()->read(address & e.getMask());
        if (trace_->MemoryHooksActive()) [[unlikely]]
            afterRead(address & 0xFFFF, e, value);
        return value;
    }
    int32_t readWord(int32_t address) override;
    void write(int32_t address, int32_t value) override
    {
        address &= 0xFFFF;
        const BusPageEntry& e = entries_[address];
        if (trace_->MemoryHooksActive()) [[unlikely]] {
            hookedWrite(address, e, value);
            return;
        }
        e.getSlot()->writeMemory()->write(address & e.getMask(), value);
    }
    int32_t peek(int32_t address) override
    {
        if (address >= Size)
            return 255;
        const BusPageEntry& e = entries_[address & 0xFFFF];
        return e.getSlot()->readMemory()->peek(address & e.getMask());
    }
    void poke(int32_t address, int32_t value) override
    {
        address &= 0xFFFF;
        const BusPageEntry& e = entries_[address];
        e.getSlot()->writeMemory()->poke(address & e.getMask(), value);
    }
    SystemTrace* getTrace() const override { return trace_; }

private:
    [[gnu::cold]] void afterRead(int32_t address, const BusPageEntry& e, int32_t value);
    [[gnu::cold]] void hookedWrite(int32_t address, const BusPageEntry& e, int32_t value);

    SystemTrace* trace_;
    std::unique_ptr<BusPageEntry[]> entries_;
};
