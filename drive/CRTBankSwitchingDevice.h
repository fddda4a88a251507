// CRTBankSwitchingDevice: the bank-switching register of a cartridge larger than
// the C64's cartridge windows, decoded in IO1 ($DE00-$DEFF) or IO2 ($DF00-$DFFF).
// The C64's IO slot forwards the bus accesses to it; every write goes on to the
// cartridge (its IDeviceCallback) as pin = offset in the range, which selects a
// bank or changes EXROM/GAME according to the cartridge's hardware type. Reads
// reach the cartridge through the read callback (Simons' BASIC releases GAME on a
// read of $DE00).
//
// The register keeps no state of its own: the written bytes sit in its cells, and
// its configuration is that of NativeMemory. Cartridges whose I/O area shows their
// ROM or RAM or a status register (the freezers, EasyFlash) answer reads themselves:
// the device then asks the cartridge instead of its cells.
#pragma once

#include <cstdint>

#include "core/NativeDevice.h"

class CRT;

class CRTBankSwitchingDevice final : public NativeDevice {
public:
    CRTBankSwitchingDevice(const char* name, int32_t first, int32_t last, int32_t deviceId, SystemTrace* trace);

    // The class name an IO slot records for its device; saved states hold it as
    // "class CRTBankSwitchingDevice" ("IODeviceType").
    static constexpr const char* ClassName = "CRTBankSwitchingDevice";
    const char* className() const { return ClassName; }

    // Stores the value, tells the write callback, then the cartridge:
    // onOutputChanged(this, "BankSwitch", address - first, value & $FF, 255).
    // A poke (debugger) is the same write. Addresses outside the range (the C64 hands
    // its $FF00 writes to every IO device) are ignored.
    void write(int32_t address, int32_t value) override;
    int32_t read(int32_t address) override;
    int32_t readWord(int32_t address) override { return read(address) | (read(address + 1) << 8); }
    int32_t peek(int32_t address) override;

    // The C64's RESET line: the cartridge behind the register returns to its reset
    // state.
    void resetLine() override;

    // The cartridge that answers reads (not owned); null: the cells answer.
    void setReader(CRT* cartridge) { reader_ = cartridge; }

private:
    CRT* reader_ = nullptr;
};
