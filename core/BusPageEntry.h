// BusPageEntry: what the data bus knows of one address: the bank slot it belongs
// to, the mask ANDed with the address before the memory is called, and a label
// that names the address in trace lines.
//
// A handle on the bus's tables, taken by value and valid as long as its bus: the
// bus keeps one record per 256-byte page mapped as a whole and per-address records
// only for pages split between ranges, so that its lookup table stays in the
// processor's first-level cache.
#pragma once

#include <cstdint>

class BankSlot;
class NativeDataBus;

class BusPageEntry {
public:
    BusPageEntry(NativeDataBus& bus, int32_t address) : bus_(&bus), address_(address & 0xFFFF) {}

    const BankSlot* getSlot() const;
    // Null maps the address to nothing (reads 255, writes are ignored).
    void setSlot(const BankSlot* slot);
    uint32_t getMask() const;
    void setMask(uint32_t mask);

    // Copies the text; null or "" removes the label.
    void setLabel(const char* text);
    // Null when the address has no label.
    const char* getLabel() const;

private:
    NativeDataBus* bus_;
    int32_t address_;
};
