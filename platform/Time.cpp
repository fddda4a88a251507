/*
 * Turns clock_gettime readings into whole milliseconds or 100 ns wall-clock units, dropping the
 * remainder.
 */
#include "platform/Time.h"

#include <time.h>

namespace zarn::platform {

uint64_t MonotonicMilliseconds()
{
    timespec ts{};
    // CLOCK_BOOTTIME also counts time spent suspended; CLOCK_MONOTONIC, the fallback, does not.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000ULL + static_cast<uint64_t>(ts.tv_nsec) / 1000000ULL;
}

uint64_t FileTimeNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileTimeUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * 10000000ULL +
           static_cast<uint64_t>(ts.tv_nsec) / 100ULL;
}

}  // namespace zarn::platform
