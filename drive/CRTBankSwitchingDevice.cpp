#include "drive/CRTBankSwitchingDevice.h"

CRTBankSwitchingDevice::CRTBankSwitchingDevice(const char* name, int32_t first, int32_t last, int32_t deviceId,
                                               SystemTrace* trace)
    : NativeDevice(name, first, last, deviceId, trace)
{
}

void CRTBankSwitchingDevice::write(int32_t address, int32_t value)
{
    NativeMemory::write(address, value);
    if (deviceCallback_)
        deviceCallback_->onOutputChanged(this, "BankSwitch", address - start_, static_cast<uint32_t>(value & 0xFF),
                                         0xFF);
}
