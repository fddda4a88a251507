// CRTComputerPort: the C64 (Computer) as the expansion port a cartridge plugs into.
#pragma once

#include "drive/ICartridgePort.h"

class Computer;

class CRTComputerPort final : public ICartridgePort {
public:
    explicit CRTComputerPort(Computer& c64) : c64_(c64) {}

    NativeRedirectMemory& cartridgeWindow(Window window) override;
    // The slot records the device as "class CRTBankSwitchingDevice".
    void setIODevice(int32_t slot, NativeDevice* device) override;
    NativeDevice* getIODevice(int32_t slot) override;
    INativeMemory& processorPort() override;
    IDeviceCallback& expansionLines() override;
    void setLineHolder(IDeviceCallback* cartridge) override;
    IDeviceCallback* getLineHolder() override;
    void setDecoding(uint32_t decoding) override;
    // Requested, so that it takes effect between two cycles whatever thread plugs
    // the cartridge in.
    void resetFromExpansionPort() override;
    uint64_t cycle() override;

private:
    Computer& c64_;
};
