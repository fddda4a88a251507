// The VIC-II diagnostic grid as the diagnostic view draws it: 312 raster lines by 130
// half-cycles, each cell with the colours of the pixels drawn in it (bars), the chip's
// events (flag labels) and the processor's instruction. This file holds what the
// drawing decides without a surface: where the grid lies for a zoom and pan, how much
// of a cell is drawn at its size, the colour of a bar letter and a cell's labels.
#pragma once

#include <cstddef>
#include <cstdint>

struct VicGridCell;

// How much of a cell is drawn, by its width in pixels.
enum class GridDetail : int32_t {
    Bars = 0,      // cw <= 25: the bars over the whole cell
    Spans = 1,     // 25 < cw <= 52: span fills and bars
    Labels = 2,    // 52 < cw <= 98: frame, bars, marks and the flag labels
    Detailed = 3,  // cw > 98: everything, the instruction text too
};
GridDetail GridDetailFor(float cellWidth);

// Flag values are listed only in cells wider than this.
inline constexpr float GridValuesWidth = 105.0f;

struct GridLayout {
    float left = 0, top = 0, right = 0, bottom = 0;  // the whole grid's rectangle
    float cellWidth = 0, cellHeight = 0;
};

// The grid's place in a target of width x height pixels for the camera position
// (pan x, pan y, zoom z). The position is clamped first (zoom at least 0, pan
// -25..25) and written back, so that the camera cannot wander off the grid.
GridLayout LayoutGrid(int32_t width, int32_t height, int32_t columns, int32_t rows, float& panX, float& panY,
                      float& zoom);

// The C64 colour number of a bar letter ("#-RCPGBYo~r*+gb%"), -1 for any other byte.
int32_t GridColourOf(char letter);

// The cell's flag labels, one per set event bit, in the fixed order; with the values
// after ": " when `withValues` and the cell has any. Empty for a cell without flags.
// Always terminated; returns the length.
size_t GridFlagText(const VicGridCell& cell, bool withValues, char* out, size_t capacity);
