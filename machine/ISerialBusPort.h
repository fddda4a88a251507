// ISerialBusPort: the IEC serial bus as the C64 sees it from CIA2 port A.
//
// The bus itself (drive/SerialBus) is shared with the drives and is built by the
// drive side, which also needs the C64; so the C64 reaches the bus only through this
// interface and the application connects the two. Without a bus the C64's lines are
// wired to nothing: each line is high unless the C64 itself holds it low.
//
// Calls come on the emulation thread when CIA2 port A is written or read, and for
// snapshots and keyframes while the emulation is parked.
#pragma once

#include <cstdint>

class ConfigurationMap;
class PlaybackRecorder;

class ISerialBusPort {
public:
    // CIA2 port A output latch AND $38: a set bit holds ATN (bit 3), CLOCK (bit 4) or
    // DATA (bit 5) low. At once (when the bus is attached).
    virtual void setCPULines(uint32_t bits) = 0;
    // The same, written by the processor in machine cycle `cycle`: a bus may let the
    // lines follow a cycle later, as the chips between the C64 and a drive do.
    virtual void writeCPULines(uint32_t bits, uint64_t cycle)
    {
        (void)cycle;
        setCPULines(bits);
    }
    // The wired-AND levels of CLOCK and DATA: 1 released, 0 held low by someone.
    virtual uint8_t getClockLevel() const = 0;
    virtual uint8_t getDataLevel() const = 0;

    // The bus's own state: the C64's child map "SerialBus" and its chunk "IECB".
    virtual bool loadConfiguration(ConfigurationMap& map) = 0;
    virtual void saveConfiguration(ConfigurationMap& map) = 0;
    virtual void saveState(PlaybackRecorder& recorder) = 0;
    virtual bool restoreState(PlaybackRecorder& recorder) = 0;

protected:
    ~ISerialBusPort() = default;
};
