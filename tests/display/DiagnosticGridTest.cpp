// What the diagnostic view decides before it draws: the bar colours, a cell's flag
// labels, the detail for a cell width, and the grid's place for a zoom and pan.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/SystemTrace.h"
#include "display/DiagnosticGrid.h"

namespace {

TEST(DiagnosticGridTest, BarLettersAreTheC64Colours)
{
    const char letters[] = "#-RCPGBYo~r*+gb%";
    for (int32_t colour = 0; colour < 16; ++colour)
        EXPECT_EQ(GridColourOf(letters[colour]), colour) << letters[colour];
    // Each letter is what the trace writes for that colour.
    for (uint8_t colour = 0; colour < 16; ++colour)
        EXPECT_EQ(GridColourOf(SystemTrace::GridColourLetter(colour)), colour);
    for (char other : {'\0', 'x', ' ', 'A', '0'})
        EXPECT_EQ(GridColourOf(other), -1) << static_cast<int>(other);
}

TEST(DiagnosticGridTest, FlagLabelsFollowTheBitsAndValuesOnlyWhenWanted)
{
    struct Case {
        uint32_t events;
        std::initializer_list<uint32_t> values;
        bool withValues;
        const char* text;
    };
    const Case cases[] = {
        {0, {0x1234}, true, ""},
        {1u << 0, {}, true, "M+ "},
        {(1u << 0) | (1u << 3) | (1u << 29), {}, false, "M+ R> @- "},
        {1u << 21, {0x12}, false, "R< "},
        {(1u << 6) | (1u << 7), {0xD011, 0x1B}, true, "B+ B- : $D011 $001B "},
        {1u << 19, {}, false, "CI$ RC0 "},
        {(1u << 16) | (1u << 17) | (1u << 19) | (1u << 20), {}, false, "I$ CI$ X+ RC0 MX "},
        {1u << 30, {}, false, ""},  // the display marks have no label
    };
    for (const Case& c : cases) {
        VicGridCell cell{};
        cell.events = c.events;
        for (uint32_t v : c.values)
            cell.values[cell.valueCount++] = v;
        char text[128];
        const size_t length = GridFlagText(cell, c.withValues, text, sizeof text);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(length, std::strlen(c.text));
    }
    // Every label at once with eight values still fits the buffer and stays terminated.
    VicGridCell full{};
    full.events = 0x3FFFFFFF;
    full.valueCount = 99;  // damaged: only eight values exist
    char small[40];
    GridFlagText(full, true, small, sizeof small);
    EXPECT_LT(std::strlen(small), sizeof small);
    char text[128];
    GridFlagText(full, true, text, sizeof text);
    EXPECT_EQ(std::string(text).rfind("M+ V+ V- R> ", 0), 0u);
}

TEST(DiagnosticGridTest, DetailFollowsTheCellWidth)
{
    struct Case {
        float width;
        GridDetail detail;
    };
    const Case cases[] = {
        {9.8f, GridDetail::Bars},      {25.0f, GridDetail::Bars},      {25.5f, GridDetail::Spans},
        {52.0f, GridDetail::Spans},    {52.5f, GridDetail::Labels},    {98.0f, GridDetail::Labels},
        {98.5f, GridDetail::Detailed}, {400.0f, GridDetail::Detailed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GridDetailFor(c.width), c.detail) << c.width;
}

TEST(DiagnosticGridTest, ZoomAndPanPlaceTheGridAndAreKeptWithinIt)
{
    // Zoom 0: the whole grid in the window, whatever the pan.
    float panX = 20, panY = -7, zoom = 0;
    GridLayout g = LayoutGrid(1300, 624, 130, 312, panX, panY, zoom);
    EXPECT_FLOAT_EQ(g.left, 0.0f);
    EXPECT_FLOAT_EQ(g.right, 1300.0f);
    EXPECT_FLOAT_EQ(g.bottom, 624.0f);
    EXPECT_FLOAT_EQ(g.cellWidth, 10.0f);
    EXPECT_FLOAT_EQ(g.cellHeight, 2.0f);

    // Zoom 1 triples the grid; the centred pan puts its middle on the window's.
    panX = panY = 0;
    zoom = 1;
    g = LayoutGrid(1300, 624, 130, 312, panX, panY, zoom);
    EXPECT_FLOAT_EQ(g.left, -1300.0f);
    EXPECT_FLOAT_EQ(g.right, 2600.0f);
    EXPECT_FLOAT_EQ(g.top, -624.0f);
    EXPECT_FLOAT_EQ(g.cellWidth, 30.0f);
    // Pan 25 puts the grid's left edge at the window's.
    panX = 25;
    g = LayoutGrid(1300, 624, 130, 312, panX, panY, zoom);
    EXPECT_FLOAT_EQ(g.right, 1300.0f + 2600.0f);
    EXPECT_FLOAT_EQ(g.left, 0.0f);

    // Out of range: clamped and written back.
    panX = 80;
    panY = -31;
    zoom = -2;
    LayoutGrid(1300, 624, 130, 312, panX, panY, zoom);
    EXPECT_FLOAT_EQ(panX, 25.0f);
    EXPECT_FLOAT_EQ(panY, -25.0f);
    EXPECT_FLOAT_EQ(zoom, 0.0f);
}

}  // namespace
