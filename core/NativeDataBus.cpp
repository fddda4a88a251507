#include "core/NativeDataBus.h"

#include <cassert>

NativeDataBus::NativeDataBus(SystemTrace* trace) : trace_(trace), entries_(new BusPageEntry[Size])
{
    assert(trace_);
}

void NativeDataBus::map(int32_t first, int32_t last, const BankSlot* slot, uint32_t mask)
{
    first &= 0xFFFF;
    last &= 0xFFFF;
    for (int32_t address = first; address <= last; ++address) {
        entries_[address].setSlot(slot);
        entries_[address].setMask(mask);
    }
}

bool NativeDataBus::isWriteable(int32_t address) const
{
    if (address >= Size)
        return true;
    const BusPageEntry& e = entries_[address & 0xFFFF];
    if (!e.getSlot()->hasWrite())
        return false;
    return e.getSlot()->writeMemory()->isWriteable(address & e.getMask());
}

int32_t NativeDataBus::readWord(int32_t address)
{
    if (address >= Size)
        return 255;
    address &= 0xFFFF;
    const BusPageEntry& e = entries_[address];
    INativeMemory* memory = e.getSlot()->readMemory();
    const int32_t masked = static_cast<int32_t>(address & e.getMask());
    int32_t value;
    if (masked < memory->getEnd()) {
        value = memory->readWord(masked);
    } else {
        // The word would end beyond the memory ($FFFF, or a range's last byte):
        // take the high byte from the bus instead of reading past the cells.
        value = memory->read(masked) | (read((address + 1) & 0xFFFF) << 8);
    }
    if (trace_->MemoryHooksActive() && e.getLabel() && trace_->IsTraceOn(TraceModuleMemory, TraceLevel::Debug))
        trace_->TraceDebug(TraceModuleMemory, "Read $%04X=$%04X %s", address, value, e.getLabel());
    return value;
}

void NativeDataBus::afterRead(int32_t address, const BusPageEntry& e, int32_t value)
{
    if (trace_->IsTraceOn(TraceModuleMemory, TraceLevel::Debug)) {
        if (e.getLabel())
            trace_->TraceVerbose(TraceModuleMemory, "Read $%04X=$%02X %s", address, value, e.getLabel());
        else
            trace_->TraceDebug(TraceModuleMemory, "Read $%04X=$%02X", address, value);
    }
    if (trace_->HasConditions()) {
        trace_->FeedCondition(TraceVarCpuMRA, address, value);
        trace_->FeedCondition(TraceVarCpuMRD, value, address);
    }
}

void NativeDataBus::hookedWrite(int32_t address, const BusPageEntry& e, int32_t value)
{
    if (trace_->IsTraceOn(TraceModuleMemory, TraceLevel::Debug)) {
        if (e.getLabel())
            trace_->TraceDebug(TraceModuleMemory, "Write $%04X=$%02X %s", address, value, e.getLabel());
        else
            trace_->TraceDebug(TraceModuleMemory, "Write $%04X=$%02X", address, value);
    }
    e.getSlot()->writeMemory()->write(address & e.getMask(), value);
    if (trace_->HasConditions()) {
        trace_->FeedCondition(TraceVarCpuMWA, address, value);
        trace_->FeedCondition(TraceVarCpuMWD, value, address);
    }
}
