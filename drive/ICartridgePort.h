// ICartridgePort: the C64's expansion port as a cartridge uses it (the C64 through
// CRTComputerPort, a stand-in in tests); a cartridge (CRT) plugs itself in through
// it. Which cartridge is plugged in is read from the port itself (the banks in its
// windows, the registers in its IO slots), so no record of it can go stale.
#pragma once

#include <cstdint>

#include "machine/CartridgeDecoding.h"

class IDeviceCallback;
class INativeMemory;
class NativeDevice;
class NativeMemory;
class NativeRedirectMemory;

class ICartridgePort {
public:
    // The three cartridge windows of the C64's memory map.
    enum class Window : int32_t {
        RomLow = 0,          // "ExtROM Low", ROML at $8000
        RomHigh = 1,         // "ExtROM High", ROMH at $A000
        RomHighUltimax = 2,  // "ExtROM High Ultimax", ROMH at $E000
    };
    static constexpr int32_t WindowCount = 3;

    virtual NativeRedirectMemory& cartridgeWindow(Window window) = 0;
    // Plugs a device into the IO1 (slot 1) or IO2 (slot 2) area; null empties it.
    virtual void setIODevice(int32_t slot, NativeDevice* device) = 0;
    virtual NativeDevice* getIODevice(int32_t slot) = 0;
    // The 6510's processor port ($0000 direction, $0001 data).
    virtual INativeMemory& processorPort() = 0;
    // Takes the EXROM/GAME lines: onOutputChanged(null, "ExpansionPort", 26, ...).
    virtual IDeviceCallback& expansionLines() = 0;
    // The cartridge that holds EXROM/GAME while it is plugged in (its onReadInput
    // answers pin 26), so that a power cycle finds them held; null: none.
    virtual void setLineHolder(IDeviceCallback* cartridge) = 0;
    virtual IDeviceCallback* getLineHolder() = 0;
    // Takes a set of CartridgeDecoding flags; a cartridge leaving the port sets 0.
    virtual void setDecoding(uint32_t decoding) = 0;
    // The reset line of the expansion port: a soft reset of the C64.
    virtual void resetFromExpansionPort() = 0;
    // The machine cycle now (a flash chip's program and erase times run on it).
    virtual uint64_t cycle() = 0;

    virtual ~ICartridgePort() = default;
};
