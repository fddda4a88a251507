// BusPageEntry: what the data bus knows of one address: the bank slot it belongs
// to, the mask ANDed with the address before the memory is called, and a label
// that names the address in trace lines.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/BankSlot.h"

class BusPageEntry {
public:
    const BankSlot* getSlot() const { return slot_; }
    // Null maps the address to nothing (reads 255, writes are ignored).
    void setSlot(const BankSlot* slot) { slot_ = slot ? slot : &BankSlot::Unmapped(); }
    uint32_t getMask() const { return mask_; }
    void setMask(uint32_t mask) { mask_ = mask; }

    // Copies the text; null or "" removes the label.
    void setLabel(const char* text)
    {
        if (!text || !*text) {
            label_.reset();
            return;
        }
        const size_t length = strlen(text);
        label_.reset(new char[length + 1]);
        memcpy(label_.get(), text, length + 1);
    }
    // Null when the address has no label.
    const char* getLabel() const { return label_.get(); }

private:
    const BankSlot* slot_ = &BankSlot::Unmapped();
    uint32_t mask_ = 0xFFFF;
    std::unique_ptr<char[]> label_;
};
