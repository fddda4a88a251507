/*
 * Keeps one mode table behind a mutex and searches such tables for a full-screen mode. Readers get
 * copies, so no reference into the table outlives its lock. The search itself takes the table as
 * an argument and touches no shared state, so it needs no lock.
 */
#include "display/DisplayModes.h"

#include <cmath>
#include <mutex>

namespace {

struct ModeTable {
    std::mutex lock;
    std::vector<DisplayModeDesc> modes;
};

ModeTable& theTable()
{
    static ModeTable table;
    return table;
}

}  // namespace

std::vector<DisplayModeDesc> GetDisplayModeTable()
{
    ModeTable& table = theTable();
    std::lock_guard<std::mutex> guard(table.lock);
    // The copy is made before the guard is destroyed, so it happens under the lock.
    return table.modes;
}

void SetDisplayModeTable(std::vector<DisplayModeDesc> modes)
{
    ModeTable& table = theTable();
    std::lock_guard<std::mutex> guard(table.lock);
    table.modes = std::move(modes);
}

bool GetDisplayMode(int32_t index, DisplayModeDesc& mode)
{
    ModeTable& table = theTable();
    std::lock_guard<std::mutex> guard(table.lock);
    if (index < 0 || static_cast<size_t>(index) >= table.modes.size())
        return false;
    mode = table.modes[static_cast<size_t>(index)];
    return true;
}

int32_t FindDisplayModeIn(const std::vector<DisplayModeDesc>& table, const MonitorInfo& monitor, int32_t width,
                          int32_t height, int32_t numerator, int32_t denominator, bool stereo)
{
    float wanted = denominator >= 1 ? static_cast<float>(numerator) / static_cast<float>(denominator) : -1.0f;
    // One negative dimension is enough to replace both with the monitor's.
    if (width < 0 || height < 0) {
        if (monitor.found) {
            width = monitor.width;
            height = monitor.height;
            if (wanted <= 0.0f)
                wanted = static_cast<float>(monitor.refreshRate);
        } else {
            // Without a monitor the desktop's own size stands in, at 60 Hz.
            width = monitor.width;
            height = monitor.height;
            wanted = 60.0f;
        }
    }
    int32_t best = -1;
    // With 60 Hz wanted, 60000/1001 lies about 0.06 away and beats 50/1 at 10.
    float bestDistance = 100.0f;
    for (size_t i = 0; i < table.size(); ++i) {
        const DisplayModeDesc& mode = table[i];
        if (mode.Width != width || mode.Height != height || mode.Stereo != stereo)
            continue;
        // Compares the fractions as written: 60000/1000 does not match 60/1 here, but reaches
        // distance 0 below. The 64-bit casts keep a numerator of -1 from matching 0xFFFFFFFF.
        if (static_cast<int64_t>(mode.RefreshNumerator) == numerator &&
            static_cast<int64_t>(mode.RefreshDenominator) == denominator)
            return static_cast<int32_t>(i);
        if (mode.RefreshDenominator != 0 && wanted > 0.0f) {
            const float rate = static_cast<float>(mode.RefreshNumerator) / static_cast<float>(mode.RefreshDenominator);
            const float distance = std::fabs(rate - wanted);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = static_cast<int32_t>(i);
            }
        }
    }
    return best;
}
