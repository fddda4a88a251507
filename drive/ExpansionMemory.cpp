/*
 * Holds the less frequent paths of a cartridge bank: construction, a second view of its cells,
 * word reads and reads answered by the flash chip.
 */
#include "drive/ExpansionMemory.h"

#include "core/String.h"
#include "drive/Am29F040.h"

ExpansionMemory::ExpansionMemory(const char* cartridgeName, int32_t bankNumber, int32_t first, const uint8_t* image,
                                 int32_t count, bool writeable, SystemTrace* trace, CRT* cartridge)
    : NativeMemory(writeable, FormatString("%s-$%04X-$%04X-$%04X", cartridgeName, bankNumber, first, count).c_str(),
                   first, first + count - 1, image, static_cast<size_t>(count), trace),
      bankNumber_(bankNumber),
      cartridge_(cartridge)
{
}

// The view starts without the bank's read callback and flash chip.
ExpansionMemory::ExpansionMemory(const ExpansionMemory& bank, int32_t first)
    : NativeMemory(&bank, bank.getName()), bankNumber_(bank.bankNumber_), cartridge_(bank.cartridge_)
{
    start_ = first;
    end_ = first + static_cast<int32_t>(size_) - 1;
}

int32_t ExpansionMemory::readWord(int32_t address)
{
    // Low byte first. Each read() also runs the byte callback, so onReadWord comes third.
    const int32_t word = read(address) | (read(address + 1) << 8);
    if (readCallback_)
        readCallback_->onReadWord(this, address, word);
    return word;
}

// For bank 3 at $8000, address $8005 is chip offset 0x6005.
int32_t ExpansionMemory::flashRead(int32_t address)
{
    return flash_->read(flashOffset(address));
}
