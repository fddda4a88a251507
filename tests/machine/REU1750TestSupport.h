// Shared by the expansion unit's tests: programming a transfer through the bus.
#pragma once

#include <cstdint>

#include "core/INativeMemory.h"

namespace zarn::test {

// C64 base, REU base and length registers ($DF02-$DF08).
inline void setReuRegisters(INativeMemory& bus, int32_t c64, int32_t reu, int32_t length)
{
    bus.write(0xDF02, c64 & 0xFF);
    bus.write(0xDF03, (c64 >> 8) & 0xFF);
    bus.write(0xDF04, reu & 0xFF);
    bus.write(0xDF05, (reu >> 8) & 0xFF);
    bus.write(0xDF06, (reu >> 16) & 0xFF);
    bus.write(0xDF07, length & 0xFF);
    bus.write(0xDF08, (length >> 8) & 0xFF);
}

}  // namespace zarn::test
