// NativeDataBus: a system's 64 KB address decoder. The processor reads and writes
// only through it. Each address has a bank slot, an address mask and a label (see
// BusPageEntry); owners remap ranges by changing their slots.
//
// Hot path: a read or write is one lookup in a 256-entry page table (4 KB, so it
// stays in the first-level cache where a record per address would miss on every
// VIC-II fetch), one call of the memory's own handler (direct for plain memories,
// see BankSlot) and one flag test (SystemTrace::MemoryHooksActive). A page that
// `map` splits between ranges (the C64's processor port at $0000-$0001 beside the
// zero page) keeps a record per address. Only while the flag is set does the bus
// write trace lines ("Memory" module at Debug level) and feed the memory-access
// conditions CPU.MRA, CPU.MRD, CPU.MWA and CPU.MWD.
//
// The processor goes one step further (directPages): for a whole page whose slot
// reads a plain memory with the address unmasked, it takes the cell itself and
// calls the bus only for the other pages or while the hooks are on. The zero page
// has such a record per address (directZeroPage), so that the C64's split page is
// read directly at $02-$FF.
//
// No locks: other threads must pause the emulation before they peek or poke a
// running system's bus, or remap it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/BankSlot.h"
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

    BusPageEntry entry(int32_t address) { return BusPageEntry(*this, address); }
    const BusPageEntry entry(int32_t address) const { return BusPageEntry(const_cast<NativeDataBus&>(*this), address); }
    // Points the entries first..last (inclusive, wrapped to 16 bits) at a slot.
    void map(int32_t first, int32_t last, const BankSlot* slot, uint32_t mask = 0xFFFF);

    // INativeMemory
    int32_t getStart() const override { return 0; }
    int32_t getEnd() const override { return Size - 1; }
    bool isWriteable(int32_t address) const override;
    // Forced inline: the compiler otherwise keeps one out-of-line copy, and the
    // processor's steps pay a call for every plain RAM or ROM cycle.
    [[gnu::always_inline]] int32_t read(int32_t address) override
    {
        if (address >= Size)
            return 255;
        const Binding& b = binding(address);
        const int32_t value = b.slot->read(address & b.mask);
        if (trace_->MemoryHooksActive()) [[unlikely]]
            afterRead(address & 0xFFFF, value);
        return value;
    }
    int32_t readWord(int32_t address) override;
    [[gnu::always_inline]] void write(int32_t address, int32_t value) override
    {
        address &= 0xFFFF;
        if (trace_->MemoryHooksActive()) [[unlikely]] {
            hookedWrite(address, value);
            return;
        }
        const Binding& b = binding(address);
        b.slot->write(address & b.mask, value);
    }
    int32_t peek(int32_t address) override
    {
        if (address >= Size)
            return 255;
        const Binding& b = binding(address);
        return b.slot->readMemory()->peek(address & b.mask);
    }
    void poke(int32_t address, int32_t value) override
    {
        const Binding& b = binding(address);
        b.slot->writeMemory()->poke((address & 0xFFFF) & b.mask, value);
    }
    SystemTrace* getTrace() const override { return trace_; }

    // The processor's read path, an entry per page plus one for $10000 (a vector at
    // $FFFF reads its high byte there): the page's slot when its cells may be read
    // directly (BankSlot::directRead), else the unmapped slot, whose null base sends
    // the read to read(). So does the hooks flag when set: read() alone traces and
    // feeds conditions. Valid as long as the bus.
    static constexpr int32_t DirectPageCount = Size / 256 + 1;
    const BankSlot* const* directPages() const { return direct_.data(); }
    const Relaxed<bool>* hooksFlag() const { return trace_->MemoryHooksFlag(); }
    // The same per address of the zero page, so that a page split for a few
    // addresses (the C64's processor port) is still read directly at the others.
    static constexpr int32_t ZeroPageSize = 256;
    const BankSlot* const* directZeroPage() const { return directZero_.data(); }
    // The same for a reader that may sit on a bus which is no decoder (null): pages
    // that are never direct and a flag that is never set, so every read takes the bus.
    static const BankSlot* const* DirectPagesOf(const NativeDataBus* bus);
    static const BankSlot* const* DirectZeroPageOf(const NativeDataBus* bus);
    static const Relaxed<bool>* HooksFlagOf(const NativeDataBus* bus);

private:
    friend class BusPageEntry;

    struct Binding {
        const BankSlot* slot = &BankSlot::Unmapped();
        uint32_t mask = 0xFFFF;
    };
    struct Page {
        Binding whole;       // every address of the page, unless split
        bool split = false;  // the addresses have records of their own in split_
    };
    static constexpr int32_t PageSize = 256;
    static constexpr int32_t PageCount = Size / PageSize;

    [[gnu::always_inline]] const Binding& binding(int32_t address) const
    {
        const int32_t page = (address >> 8) & (PageCount - 1);
        const Page& p = pages_[page];
        if (p.split) [[unlikely]]
            return split_[page][address & (PageSize - 1)];
        return p.whole;
    }
    // Gives the address a record of its own (splitting its page when needed).
    Binding& ownBinding(int32_t address);
    void mapPage(int32_t page, const Binding& binding);
    // After the zero page's records changed: its direct slots again.
    void refreshZeroPage();

    [[gnu::cold]] void afterRead(int32_t address, int32_t value);
    [[gnu::cold]] void hookedWrite(int32_t address, int32_t value);
    const char* labelAt(int32_t address) const;

    SystemTrace* trace_;
    std::array<Page, PageCount> pages_{};
    std::array<const BankSlot*, DirectPageCount> direct_;
    std::array<const BankSlot*, ZeroPageSize> directZero_;
    std::array<std::unique_ptr<Binding[]>, PageCount> split_{};
    // Labels are read only for trace lines and the debugger: kept apart from the
    // page table so that they cost the bus nothing.
    std::unordered_map<int32_t, std::string> labels_;
};
