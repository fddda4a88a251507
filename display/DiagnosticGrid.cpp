/*
 * Works out how the grid is placed, how finely its cells are drawn and what text they carry,
 * without touching a surface. LayoutGrid yields the cell width in pixels, the measure that
 * GridDetailFor sorts into levels. The functions keep no state between calls; only LayoutGrid
 * changes its caller's camera values.
 */
#include "display/DiagnosticGrid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/SystemTrace.h"

namespace {

// The table's order, not the bit number, sets the order of the labels.
struct FlagLabel {
    int32_t bit;
    const char* label;
};

// Bit 19 (the row counter's reset) has a second label, after the idle access's.
constexpr FlagLabel FlagLabels[] = {
    {0, "M+ "},  {1, "V+ "},  {2, "V- "},  {3, "R> "},  {4, "D+ "},  {5, "D- "},  {6, "B+ "},  {7, "B- "},
    {8, "R+ "},  {9, "S& "},  {10, "B& "}, {11, "C& "}, {12, "H+ "}, {13, "H- "}, {14, "G$ "}, {15, "C$ "},
    {16, "I$ "}, {19, "CI$ "}, {17, "X+ "}, {18, "X- "}, {19, "RC0 "}, {20, "MX "}, {21, "R< "}, {22, "S> "},
    {23, "S< "}, {24, "B> "}, {25, "B< "}, {26, "@P "}, {27, "@S "}, {28, "@+ "}, {29, "@- "},
};

// A letter's position is its colour number, and case matters: R is 2, r is 10.
constexpr char ColourLetters[] = "#-RCPGBYo~r*+gb%";

// Adds a text whole or not at all, keeping room for the terminator. After one that does not fit, a
// shorter one may still be added.
void append(char* out, size_t capacity, size_t& length, const char* text)
{
    const size_t n = std::strlen(text);
    if (length + n + 1 > capacity)
        return;
    std::memcpy(out + length, text, n + 1);
    length += n;
}

}  // namespace

GridDetail GridDetailFor(float cellWidth)
{
    if (cellWidth > 98.0f)
        return GridDetail::Detailed;
    if (cellWidth > 52.0f)
        return GridDetail::Labels;
    if (cellWidth > 25.0f)
        return GridDetail::Spans;
    return GridDetail::Bars;
}

GridLayout LayoutGrid(int32_t width, int32_t height, int32_t columns, int32_t rows, float& panX, float& panY,
                      float& zoom)
{
    zoom = std::max(zoom, 0.0f);
    panX = std::clamp(panX, -25.0f, 25.0f);
    panY = std::clamp(panY, -25.0f, 25.0f);
    GridLayout g;
    // An empty grid gets an all-zero layout, which avoids dividing by zero; the camera is clamped
    // even then.
    if (columns <= 0 || rows <= 0)
        return g;
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    const float scale = 2.0f * zoom + 1.0f;
    const float extraWidth = w * scale - w, extraHeight = h * scale - h;
    // Pan shares out the extra size between the two sides. With width 100 and zoom 1 the scale is
    // 3 and the extra 200: pan 0 gives -100 to 200, pan 25 gives 0 to 300. The y axis runs the
    // other way.
    const float px = panX / 50.0f + 0.5f, py = -panY / 50.0f + 0.5f;
    g.left = -(1.0f - px) * extraWidth;
    g.right = w + extraWidth * px;
    g.top = -(1.0f - py) * extraHeight;
    g.bottom = h + extraHeight * py;
    g.cellWidth = (g.right - g.left) / static_cast<float>(columns);
    g.cellHeight = (g.bottom - g.top) / static_cast<float>(rows);
    return g;
}

int32_t GridColourOf(char letter)
{
    // strchr also finds the terminator, which would give the colour number 16.
    if (letter == '\0')
        return -1;
    const char* found = std::strchr(ColourLetters, letter);
    return found ? static_cast<int32_t>(found - ColourLetters) : -1;
}

size_t GridFlagText(const VicGridCell& cell, bool withValues, char* out, size_t capacity)
{
    size_t length = 0;
    if (!out || capacity == 0)
        return 0;
    out[0] = '\0';
    for (const FlagLabel& f : FlagLabels)
        if (cell.events & (1u << f.bit))
            append(out, capacity, length, f.label);
    // Values are listed only behind at least one label.
    if (length == 0 || !withValues || cell.valueCount <= 0)
        return length;
    append(out, capacity, length, ": ");
    const int32_t count = std::min(cell.valueCount, 8);
    for (int32_t i = 0; i < count; ++i) {
        char value[16];
        std::snprintf(value, sizeof value, "$%04X ", cell.values[i]);
        append(out, capacity, length, value);
    }
    return length;
}
