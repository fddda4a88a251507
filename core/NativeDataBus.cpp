/*
 * Resolves each address to a bank slot and a mask, and passes the access on to the slot's memory.
 * The records sit per page, or per address once a page is split, and the tables of direct slots
 * are derived from them. Whatever changes a record must therefore bring these tables up to date,
 * or the processor would go on reading the old memory. While the trace hooks are on, accesses also
 * produce trace lines and feed conditions.
 */
#include "core/NativeDataBus.h"

#include <cassert>

NativeDataBus::NativeDataBus(SystemTrace* trace) : trace_(trace)
{
    assert(trace_);
    // The entry for $10000 keeps this value for good, since remapping touches pages 0 to 255 only;
    // a read there goes through the bus.
    direct_.fill(&BankSlot::Unmapped());
    directZero_.fill(&BankSlot::Unmapped());
}

void NativeDataBus::refreshZeroPage()
{
    // Judged address by address, because a mask may spare some and move others: with mask $0F, $05
    // stays direct, but $15 would land on $05 and has to take the bus.
    for (int32_t address = 0; address < ZeroPageSize; ++address) {
        const Binding& b = binding(address);
        directZero_[address] = (static_cast<uint32_t>(address) & b.mask) == static_cast<uint32_t>(address)
                                   ? b.slot
                                   : &BankSlot::Unmapped();
    }
}

void NativeDataBus::mapPage(int32_t page, const Binding& binding)
{
    pages_[page].whole = binding;
    pages_[page].split = false;
    // Drops the records of single addresses, so a reference obtained from ownBinding for this page
    // is dead from here on.
    split_[page].reset();
    // Direct only where the mask leaves every address of the page as it is.
    const uint32_t span = (static_cast<uint32_t>(page) << 8) | 0xFF;
    // The low byte of span is all ones, so one test covers the 256 addresses. Page $10 gives
    // $10FF: mask $1FFF keeps it, while mask $0FFF turns it into $00FF and rules out direct reads.
    direct_[page] = (span & binding.mask) == span ? binding.slot : &BankSlot::Unmapped();
}

// Returns the record for the caller to change. The caller must then call refreshZeroPage for an
// address below 256, as the change happens only after this returns.
NativeDataBus::Binding& NativeDataBus::ownBinding(int32_t address)
{
    const int32_t page = (address >> 8) & (PageCount - 1);
    Page& p = pages_[page];
    // The first split copies the page's record to all 256 addresses, so the neighbours of the
    // changed one keep their slot and mask.
    if (!p.split) {
        split_[page].reset(new Binding[PageSize]);
        for (int32_t i = 0; i < PageSize; ++i)
            split_[page][i] = p.whole;
        p.split = true;
        // One entry cannot stand for 256 different records, so a split page is no longer read
        // directly through this table.
        direct_[page] = &BankSlot::Unmapped();
    }
    return split_[page][address & (PageSize - 1)];
}

// Takes whole pages where it can and single addresses at the edges: $0002-$01FF sets $02-$FF one
// by one, then page 1 at once. If first lies above last after the wrap to 16 bits, nothing is
// mapped.
void NativeDataBus::map(int32_t first, int32_t last, const BankSlot* slot, uint32_t mask)
{
    first &= 0xFFFF;
    last &= 0xFFFF;
    const Binding binding{slot ? slot : &BankSlot::Unmapped(), mask};
    for (int32_t address = first; address <= last;) {
        if ((address & (PageSize - 1)) == 0 && address + PageSize - 1 <= last) {
            mapPage(address >> 8, binding);
            address += PageSize;
        } else {
            ownBinding(address) = binding;
            ++address;
        }
    }
    // Done once after the loop, when the records are final, instead of once per address.
    if (first < ZeroPageSize)
        refreshZeroPage();
}

bool NativeDataBus::isWriteable(int32_t address) const
{
    if (address >= Size)
        return true;
    const Binding& b = binding(address);
    if (!b.slot->hasWrite())
        return false;
    // The memory is asked with the masked address, the same one a write would hand it.
    return b.slot->writeMemory()->isWriteable(address & b.mask);
}

int32_t NativeDataBus::readWord(int32_t address)
{
    if (address >= Size)
        return 255;
    address &= 0xFFFF;
    const Binding& b = binding(address);
    INativeMemory* memory = b.slot->readMemory();
    const int32_t masked = static_cast<int32_t>(address & b.mask);
    int32_t value;
    // Strictly below the end, so that the high byte still lies inside. With a memory ending at
    // $9FFF, a word at $9FFF takes its high byte from whatever is mapped at $A000.
    if (masked < memory->getEnd()) {
        value = memory->readWord(masked);
    } else {
        // The word would end beyond the memory ($FFFF, or a range's last byte):
        // take the high byte from the bus instead of reading past the cells.
        value = memory->read(masked) | (read((address + 1) & 0xFFFF) << 8);
    }
    if (trace_->MemoryHooksActive()) {
        const char* label = labelAt(address);
        // A word is traced here only where its address has a label.
        if (label && trace_->IsTraceOn(TraceModuleMemory, TraceLevel::Debug))
            trace_->TraceDebug(TraceModuleMemory, "Read $%04X=$%04X %s", address, value, label);
    }
    return value;
}

// The text belongs to the label table: the pointer is good only until that label is changed or
// removed.
const char* NativeDataBus::labelAt(int32_t address) const
{
    if (labels_.empty())
        return nullptr;
    const auto found = labels_.find(address & 0xFFFF);
    return found == labels_.end() ? nullptr : found->second.c_str();
}

// Gets the address as the processor gave it, before the slot's mask, so labels and conditions
// refer to bus addresses.
void NativeDataBus::afterRead(int32_t address, int32_t value)
{
    if (trace_->IsTraceOn(TraceModuleMemory, TraceLevel::Debug)) {
        if (const char* label = labelAt(address))
            trace_->TraceVerbose(TraceModuleMemory, "Read $%04X=$%02X %s", address, value, label);
        else
            trace_->TraceDebug(TraceModuleMemory, "Read $%04X=$%02X", address, value);
    }
    if (trace_->HasConditions()) {
        trace_->FeedCondition(TraceVarCpuMRA, address, value);
        trace_->FeedCondition(TraceVarCpuMRD, value, address);
    }
}

// Stands in for the plain write, which returns right after calling it, so the store has to happen
// here. The trace line precedes the store, and the conditions are fed once it is done.
void NativeDataBus::hookedWrite(int32_t address, int32_t value)
{
    if (trace_->IsTraceOn(TraceModuleMemory, TraceLevel::Debug)) {
        if (const char* label = labelAt(address))
            trace_->TraceDebug(TraceModuleMemory, "Write $%04X=$%02X %s", address, value, label);
        else
            trace_->TraceDebug(TraceModuleMemory, "Write $%04X=$%02X", address, value);
    }
    const Binding& b = binding(address);
    b.slot->write(address & b.mask, value);
    if (trace_->HasConditions()) {
        trace_->FeedCondition(TraceVarCpuMWA, address, value);
        trace_->FeedCondition(TraceVarCpuMWD, value, address);
    }
}

// ---- BusPageEntry: a handle on one address's records ----

const BankSlot* BusPageEntry::getSlot() const { return bus_->binding(address_).slot; }

void BusPageEntry::setSlot(const BankSlot* slot)
{
    // Only the slot changes and the mask stays. Even one address splits its page, which ends
    // direct reads for a page above the zero page until map covers it whole again.
    bus_->ownBinding(address_).slot = slot ? slot : &BankSlot::Unmapped();
    if (address_ < NativeDataBus::ZeroPageSize)
        bus_->refreshZeroPage();
}

uint32_t BusPageEntry::getMask() const { return bus_->binding(address_).mask; }

void BusPageEntry::setMask(uint32_t mask)
{
    // The record must be set before the refresh, which reads the mask to decide whether the
    // address stays direct.
    bus_->ownBinding(address_).mask = mask;
    if (address_ < NativeDataBus::ZeroPageSize)
        bus_->refreshZeroPage();
}

void BusPageEntry::setLabel(const char* text)
{
    // Empty text removes the label just as null does.
    if (!text || !*text)
        bus_->labels_.erase(address_);
    else
        bus_->labels_[address_] = text;
}

const char* BusPageEntry::getLabel() const { return bus_->labelAt(address_); }

const BankSlot* const* NativeDataBus::DirectPagesOf(const NativeDataBus* bus)
{
    if (bus)
        return bus->directPages();
    // Built once and kept until the program ends, so the returned pointer never dangles.
    static const std::array<const BankSlot*, DirectPageCount> none = [] {
        std::array<const BankSlot*, DirectPageCount> all;
        all.fill(&BankSlot::Unmapped());
        return all;
    }();
    return none.data();
}

const BankSlot* const* NativeDataBus::DirectZeroPageOf(const NativeDataBus* bus)
{
    // Without a decoder: the pages' table of slots that are never direct is long enough.
    static_assert(DirectPageCount >= ZeroPageSize);
    return bus ? bus->directZeroPage() : DirectPagesOf(nullptr);
}

const Relaxed<bool>* NativeDataBus::HooksFlagOf(const NativeDataBus* bus)
{
    // Static, because the caller keeps the pointer and tests the flag later.
    static const Relaxed<bool> never{false};
    return bus ? bus->hooksFlag() : &never;
}
