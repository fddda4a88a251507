// A device's pins as its owner wires them.
//
// Pin ids as the devices send them:
//   CIA 6526: 1 port A, 2 port B
//   VIA 6522: 0 port A, 1 CA1, 2 CA2, 3 port B, 4 CB1, 5 CB2
//   VIC-II: 1 "BA" (1 while the VIC-II holds the bus)
//   disc mechanics: 0 byte ready, 1 sync, 2 current track, 3 motor, 4 LED, 5 disc modified
//   RAM expansion unit: 12 "REU_DMA" (1 at the start of a transfer, 0 at its end)
//   cartridge, sent with no device: 26 "ExpansionPort" (bit 0 EXROM, bit 1 GAME; 1 = released)
#pragma once

#include <cstdint>

class NativeDevice;

enum DevicePin : int32_t {
    PinCiaPortA = 1,
    PinCiaPortB = 2,
    PinViaPortA = 0,
    PinViaCA1 = 1,
    PinViaCA2 = 2,
    PinViaPortB = 3,
    PinViaCB1 = 4,
    PinViaCB2 = 5,
    PinVicBA = 1,
    PinDiscByteReady = 0,
    PinDiscSync = 1,
    PinDiscTrack = 2,
    PinDiscMotor = 3,
    PinDiscLED = 4,
    PinDiscModified = 5,
    PinReuDMA = 12,
    PinExpansionPort = 26,
};

class IDeviceCallback {
public:
    // The device's output pins changed; name is a text for messages.
    virtual void onOutputChanged(NativeDevice* device, const char* name, int32_t pin, uint32_t value,
                                 uint32_t mask) = 0;
    // The device asks for the level of input pins; kind selects a sub-request. The
    // answer: which lines (mask) have which level (value). False: not answered.
    virtual bool onReadInput(NativeDevice* device, int32_t pin, int32_t kind, uint32_t& value,
                             uint32_t& mask) = 0;

protected:
    ~IDeviceCallback() = default;
};
