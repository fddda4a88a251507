/*
 * Carries the bus accesses of a cartridge's I/O range to the cartridge. Writes are stored in the
 * cells and then reported through deviceCallback_, while reads and peeks go to reader_ when one is
 * set and otherwise to the base class.
 */
#include "drive/CRTBankSwitchingDevice.h"

#include "drive/CRT.h"

CRTBankSwitchingDevice::CRTBankSwitchingDevice(const char* name, int32_t first, int32_t last, int32_t deviceId,
                                               SystemTrace* trace)
    : NativeDevice(name, first, last, deviceId, trace)
{
}

void CRTBankSwitchingDevice::write(int32_t address, int32_t value)
{
    // The C64 also hands the IO devices its writes to $FF00 (for the REU's trigger);
    // a cartridge register does not decode them.
    if (address < start_ || address > end_)
        return;
    NativeMemory::write(address, value);
    if (deviceCallback_)
        deviceCallback_->onOutputChanged(this, "BankSwitch", address - start_, static_cast<uint32_t>(value & 0xFF),
                                         0xFF);
}

int32_t CRTBankSwitchingDevice::read(int32_t address)
{
    if (reader_)
        return reader_->readIO(address, true);
    return NativeDevice::read(address);
}

int32_t CRTBankSwitchingDevice::peek(int32_t address)
{
    if (reader_)
        return reader_->readIO(address, false);
    return NativeDevice::peek(address);
}

void CRTBankSwitchingDevice::resetLine()
{
    // The reset goes through the write callback, not reader_; a callback that is null or not a CRT
    // gives null here and nothing happens.
    if (auto* cartridge = dynamic_cast<CRT*>(deviceCallback_))
        cartridge->resetLine();
}
