#include "drive/ExpansionMemory.h"

#include "core/String.h"

ExpansionMemory::ExpansionMemory(const char* cartridgeName, int32_t bankNumber, int32_t first, const uint8_t* image,
                                 int32_t count, bool writeable, SystemTrace* trace, CRT* cartridge)
    : NativeMemory(writeable, FormatString("%s-$%04X-$%04X-$%04X", cartridgeName, bankNumber, first, count).c_str(),
                   first, first + count - 1, image, static_cast<size_t>(count), trace),
      bankNumber_(bankNumber),
      cartridge_(cartridge)
{
}

int32_t ExpansionMemory::readWord(int32_t address)
{
    const int32_t word = read(address) | (read(address + 1) << 8);
    if (readCallback_)
        readCallback_->onReadWord(this, address, word);
    return word;
}
