// IMIDIReceiver: the host MIDI output as the MIDI cartridge sees it. The cartridge
// hands it every byte the C64 program transmits; assembling the bytes into short
// messages, running status and system-exclusive blocks is the port's business.
#pragma once

#include <cstdint>

class IMIDIReceiver {
public:
    static constexpr int32_t Sent = 0;
    static constexpr int32_t NoDevice = 512;  // no output device is open

    // 0 when the bytes were sent; otherwise an error code (NoDevice, or the port's
    // own non-zero codes for device errors).
    virtual int32_t Send(const uint8_t* bytes, int32_t count) = 0;
    virtual ~IMIDIReceiver() = default;
};
