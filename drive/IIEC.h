// IIEC: a device on the IEC serial bus (each 1541 drive). The bus calls it; the
// device never needs the bus to call back in any order other than these two.
#pragma once

#include <cstdint>

class IIEC {
public:
    // The device's connection number on the bus (1 to 4), given when it is attached.
    virtual void setConnection(int32_t index) = 0;
    // The levels of all three lines (1 released, 0 held low) after a write by the
    // connection `source` (0 = the C64) changed at least one of them. The device may
    // write its own lines from inside the call.
    virtual void onLinesChanged(int32_t source, uint8_t atn, uint8_t clock, uint8_t data) = 0;

protected:
    ~IIEC() = default;
};
