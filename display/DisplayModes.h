// The process-wide table of display modes and the choice of a full-screen mode.
//
// The table lists every mode of display 0 twice, in the display's order: once plain
// and once with the stereo flag. Stereo output is composed side by side into the one
// back buffer, so every mode can carry it.
#pragma once

#include <cstdint>
#include <vector>

struct DisplayModeDesc {
    int32_t Width = 0;
    int32_t Height = 0;
    uint32_t RefreshNumerator = 0;
    uint32_t RefreshDenominator = 0;  // 0 when the display gives no rate
    uint32_t Format = 0;              // the host's pixel format code
    int32_t ScanlineOrdering = 0;
    int32_t Scaling = 0;
    bool Stereo = false;
};

// The monitor the search falls back to when no size is asked for.
struct MonitorInfo {
    bool found = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t refreshRate = 0;  // Hz
};

// A copy of the table (filled by RenderWindow::HasStereoscopicDisplay).
std::vector<DisplayModeDesc> GetDisplayModeTable();
void SetDisplayModeTable(std::vector<DisplayModeDesc> table);
// The entry at `index`, false when the index is outside the table.
bool GetDisplayMode(int32_t index, DisplayModeDesc& mode);

// The search itself: width, height, numerator and denominator of -1 mean unknown.
// Returns the index of the exact rate, else of the nearest rate below 100 Hz away
// (the earlier entry on a tie), else -1.
int32_t FindDisplayModeIn(const std::vector<DisplayModeDesc>& table, const MonitorInfo& monitor, int32_t width,
                          int32_t height, int32_t numerator, int32_t denominator, bool stereo);
