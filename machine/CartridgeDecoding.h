// CartridgeDecoding: what a cartridge decodes on the C64's bus by itself.
#pragma once

#include <cstdint>

// How a cartridge's RAM decodes the bus beyond the ROML/ROMH selects the PLA
// gives it; 0 is a cartridge that decodes nothing itself.
enum CartridgeDecoding : uint32_t {
    // The RAM under ROML is selected by the PLA's ROML alone, which the PLA gives
    // on reads only in the 8K and 16K modes: writes there reach the C64's RAM.
    DecodeRomLowReadsOnly = 1,
    // The RAM decodes $8000-$9FFF itself: it takes every write there and drives
    // every read, beside the C64's RAM where the PLA selects that.
    DecodeRomLowEveryAccess = 2,
    // The cartridge keeps the C64's RAM off the bus for writes where the PLA reads
    // ROMH: they reach the cartridge only.
    DecodeRomHighOwnsWrites = 4,
};
