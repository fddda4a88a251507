// ExpansionMemory: one bank of a cartridge (a ROM or RAM chip of a CRT file) at its
// load address. The cartridge windows of the C64 point at the bank that is switched
// in; cartridges that switch banks on reads of their own ROM (Zaxxon) watch them
// through the read callback.
#pragma once

#include <cstdint>

#include "core/INativeMemoryReadCallback.h"
#include "core/NativeMemory.h"

class Am29F040;
class CRT;

class ExpansionMemory final : public NativeMemory {
public:
    // A bank of count cells from `first` on, holding `image` (count bytes). Named
    // "%s-$%04X-$%04X-$%04X" (cartridge name, bank number, load address, size).
    ExpansionMemory(const char* cartridgeName, int32_t bankNumber, int32_t first, const uint8_t* image,
                    int32_t count, bool writeable, SystemTrace* trace, CRT* cartridge = nullptr);
    // The same cells seen at another address: a chip that answers in more than one
    // window (ROMH at $A000 and, in Ultimax mode, at $E000).
    ExpansionMemory(const ExpansionMemory& bank, int32_t first);

    int32_t getBankNumber() const { return bankNumber_; }
    // The cartridge the bank belongs to (not owned).
    CRT* getCartridge() const { return cartridge_; }
    INativeMemoryReadCallback* getReadCallback() const { return readCallback_; }
    void setReadCallback(INativeMemoryReadCallback* callback) { readCallback_ = callback; }
    // The flash chip whose page the bank is (not owned, may be null), and whether the
    // chip answers reads itself (status, identification) instead of the cells.
    Am29F040* getFlash() const { return flash_; }
    void setFlash(Am29F040* chip) { flash_ = chip; }
    void setFlashAnswers(bool answers) { flashAnswers_ = answers; }
    // The address's place in the flash chip: the bank selects the 8 KB page.
    int32_t flashOffset(int32_t address) const { return bankNumber_ * 0x2000 + (address - start_); }

    // The cell, then the read callback (address, value) when one is set. An address
    // beyond the bank's cells reads as open bus: a window is never pointed at a bank
    // smaller than itself, and if it were, nothing outside the cells is touched.
    int32_t read(int32_t address) override
    {
        if (flashAnswers_) [[unlikely]]
            return flashRead(address);
        if (!holds(address)) [[unlikely]]
            return OpenBus;
        const int32_t value = cells_[address - start_];
        if (readCallback_) [[unlikely]]
            readCallback_->onRead(this, address, value);
        return value;
    }
    int32_t readWord(int32_t address) override;
    int32_t peek(int32_t address) override { return holds(address) ? cells_[address - start_] : OpenBus; }
    // A ROM bank ignores the value; every write is told to the write callback once.
    void write(int32_t address, int32_t value) override
    {
        if (writeable_ && holds(address))
            cells_[address - start_] = value;
        if (writeCallback_)
            writeCallback_->onWrite(this, address, value);
    }
    void poke(int32_t address, int32_t value) override { write(address, value); }

private:
    static constexpr int32_t OpenBus = 0xFF;
    bool holds(int32_t address) const { return static_cast<uint64_t>(static_cast<uint32_t>(address - start_)) < size_; }
    int32_t flashRead(int32_t address);

    int32_t bankNumber_ = 0;
    CRT* cartridge_ = nullptr;
    INativeMemoryReadCallback* readCallback_ = nullptr;
    Am29F040* flash_ = nullptr;
    bool flashAnswers_ = false;
};
