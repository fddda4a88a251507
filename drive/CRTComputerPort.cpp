/*
 * Connects cartridge code to the C64 by passing each call on to the Computer. It holds only a
 * reference and no state of its own, so the machine must outlive it.
 */
#include "drive/CRTComputerPort.h"

#include "drive/CRTBankSwitchingDevice.h"
#include "machine/Computer.h"

NativeRedirectMemory& CRTComputerPort::cartridgeWindow(Window window)
{
    switch (window) {
    case Window::RomLow:
        return c64_.getExtROMLow();
    case Window::RomHigh:
        return c64_.getExtROMHigh();
    default:
        return c64_.getExtROMHighUltimax();
    }
}

void CRTComputerPort::setIODevice(int32_t slot, NativeDevice* device)
{
    // Any slot other than 1 means IO2, here and in getIODevice().
    NativeDeviceIO& io = slot == 1 ? c64_.getIO1() : c64_.getIO2();
    // A null device is passed with a null class name, so the slot records no class for it.
    io.setDevice(device, device ? CRTBankSwitchingDevice::ClassName : nullptr);
}

NativeDevice* CRTComputerPort::getIODevice(int32_t slot)
{
    return (slot == 1 ? c64_.getIO1() : c64_.getIO2()).getDevice();
}

INativeMemory& CRTComputerPort::processorPort()
{
    return c64_.getCPUPort();
}

IDeviceCallback& CRTComputerPort::expansionLines()
{
    return c64_;
}

void CRTComputerPort::setLineHolder(IDeviceCallback* cartridge)
{
    c64_.setLineHolder(cartridge);
}

IDeviceCallback* CRTComputerPort::getLineHolder()
{
    return c64_.getLineHolder();
}

void CRTComputerPort::setDecoding(uint32_t decoding)
{
    c64_.setCartridgeDecoding(decoding);
}

void CRTComputerPort::resetFromExpansionPort()
{
    c64_.requestReset(false);
}

uint64_t CRTComputerPort::cycle()
{
    return c64_.getCycle();
}
