// Host clocks: monotonic milliseconds and FILETIME-style wall-clock stamps.
#pragma once

#include <cstdint>

namespace zarn::platform {

// Milliseconds since the system started (boot time clock; never goes backwards).
uint64_t MonotonicMilliseconds();

// Wall-clock time as 100-nanosecond intervals since 1601-01-01 UTC, the unit that
// index rows of recordings store.
uint64_t FileTimeNow();

// Converts between that unit and seconds since 1970-01-01 UTC.
constexpr uint64_t FileTimeUnixEpoch = 116444736000000000ULL;
constexpr uint64_t FileTimeFromUnixSeconds(int64_t seconds)
{
    return FileTimeUnixEpoch + static_cast<uint64_t>(seconds) * 10000000ULL;
}

}  // namespace zarn::platform
