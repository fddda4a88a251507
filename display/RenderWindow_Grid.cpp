// The diagnostic view: the VIC-II's grid of raster lines and half-cycles drawn into
// the overlay's Cairo picture. The rows are copied from the trace for each drawing;
// the emulation thread publishes them without waiting for this reader, and a row
// caught while it is rewritten only shows odd colours for a frame: every text of a
// cell is read within its bounds.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <cairo.h>

#include "core/SystemTrace.h"
#include "display/DiagnosticGrid.h"
#include "display/RenderWindow.h"
#include "platform/TextLock.h"

namespace {

// Components run from 0 to 1 as cairo_set_source_rgba takes them. The colours with an alpha below
// 1 are washes that leave what was drawn beneath them readable.
struct Rgba {
    double r, g, b, a;
};

constexpr Rgba Black{0, 0, 0, 1};
constexpr Rgba White{1, 1, 1, 1};
constexpr Rgba Gray{0.827451, 0.827451, 0.827451, 1};
constexpr Rgba DarkGray{0.662745, 0.662745, 0.662745, 1};
constexpr Rgba BusAccess{0.15, 0, 0, 1};
constexpr Rgba Ready{0, 0.15, 0, 1};
constexpr Rgba DisplayEnabled{0.7, 1, 0, 1};
constexpr Rgba DisplayIdle{1, 0.7, 0, 1};
constexpr Rgba Cursor{1, 1, 0.1, 0.5};
constexpr Rgba Select{1, 1, 0.2, 0.3};
constexpr Rgba Break{1, 0.3, 0.3, 0.35};
constexpr Rgba TextBackground{0.07, 0.07, 0.55, 0.82};

// Packed as 0xRRGGBB. The index is the colour number that also selects the list in gridBars_, so
// the two must keep the same order.
constexpr uint32_t Palette[16] = {0x000000, 0xFFFFFF, 0x880000, 0xAAFFEE, 0xCC44CC, 0x00CC55, 0x0000AA, 0xEEEE77,
                                  0xDD8855, 0x664400, 0xFF7777, 0x333333, 0x777777, 0xAAFF66, 0x0088FF, 0xBBBBBB};

// An On bit takes effect before its own cell is drawn and an Off bit after it, so both end cells
// belong to the span.
constexpr uint32_t SpanAOn = 1u << 6, SpanAOff = 1u << 7;
constexpr uint32_t SpanBOn = 1u << 17, SpanBOff = 1u << 18;
constexpr uint32_t MarkEnabled = 1u << 30, MarkIdle = 1u << 31;

enum class Font { Consolas, Arial };

void setColour(cairo_t* cr, const Rgba& c)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void fill(cairo_t* cr, double x, double y, double w, double h, const Rgba& c)
{
    setColour(cr, c);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// The half-pixel inset puts the one-wide stroke on whole pixels inside the box: x = 10 and w = 20
// give a path from 10.5 to 29.5, which covers 10 to 30.
void frame(cairo_t* cr, double x, double y, double w, double h, const Rgba& c)
{
    setColour(cr, c);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
    cairo_stroke(cr);
}

// Text from the top left of its box, cut at the box.
void drawText(cairo_t* cr, Font font, const Rgba& c, double x, double y, double w, double h, const char* text)
{
    // Callers subtract margins from the cell size, so a narrow cell can arrive with a zero or
    // negative box and draws nothing.
    if (!text || !*text || w <= 0 || h <= 0)
        return;
    // Held until the function returns, so choosing the face, setting the size and showing the text
    // happen under one lock.
    zarn::platform::TextLock lock;
    // A Cairo clip can only shrink. Without the save and restore, each later drawing would stay
    // cut to this text's box.
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    const double size = font == Font::Consolas ? 16.0 : 12.0;
    cairo_select_font_face(cr, font == Font::Consolas ? "DejaVu Sans Mono" : "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    setColour(cr, c);
    // Cairo places text by its baseline, not its top, so the pen moves down by most of the size:
    // 13.6 for size 16, 10.2 for size 12.
    cairo_move_to(cr, x, y + size * 0.85);
    cairo_show_text(cr, text);
    cairo_restore(cr);
}

// The black copy goes first, one pixel up and left; in the other order it would cover the coloured
// text.
void drawTextShadow(cairo_t* cr, Font font, const Rgba& c, double x, double y, double w, double h, const char* text)
{
    drawText(cr, font, Black, x - 1, y - 1, w, h, text);
    drawText(cr, font, c, x, y, w, h, text);
}

}  // namespace

void RenderWindow::SetDiagnosticGrid(SystemTrace* trace)
{
    // Window thread (or with the window lock held): the copy is made before the
    // grid is first drawn and kept for later visits of the view.
    if (trace && !gridCopy_) {
        // One block, row after row, with the cell at r * columns + c. A null trace leaves it
        // allocated, and a later trace uses it again.
        gridCopy_ = std::make_unique<VicGridCell[]>(static_cast<size_t>(SystemTrace::GridLines) *
                                                    SystemTrace::GridCycles);
        gridColumns_ = SystemTrace::GridCycles;
        gridRows_ = SystemTrace::GridLines;
    }
    // The release store pairs with the acquire load in DrawDiagnosticGrid: a drawing that sees
    // this pointer also sees the copy and its dimensions set above.
    gridTrace_.store(trace, std::memory_order_release);
}

// Both values count from zero. They are -1 after a drawing that found no cell under the pointer.
void RenderWindow::GetHoveredCell(int32_t& line, int32_t& halfCycle) const
{
    line = hoveredLine_.load(std::memory_order_relaxed);
    halfCycle = hoveredHalfCycle_.load(std::memory_order_relaxed);
}

void RenderWindow::GetPinnedCell(int32_t& line, int32_t& halfCycle) const
{
    line = pinnedLine_.load(std::memory_order_relaxed);
    halfCycle = pinnedHalfCycle_.load(std::memory_order_relaxed);
}

// Nothing is checked here, since the drawing only compares: a value that matches no row or column,
// such as -1, highlights nothing.
void RenderWindow::SetPinnedCell(int32_t line, int32_t halfCycle)
{
    pinnedLine_.store(line, std::memory_order_relaxed);
    pinnedHalfCycle_.store(halfCycle, std::memory_order_relaxed);
}

void RenderWindow::DrawDiagnosticGrid(cairo_t* cr, int32_t width, int32_t height)
{
    // Cleared before the early return, so that neither a missing trace nor a pointer outside the
    // grid leaves an old cell reported.
    hoveredLine_.store(-1, std::memory_order_relaxed);
    hoveredHalfCycle_.store(-1, std::memory_order_relaxed);
    SystemTrace* trace = gridTrace_.load(std::memory_order_acquire);
    if (!trace || !gridCopy_ || gridColumns_ <= 0 || gridRows_ <= 0)
        return;
    const int32_t columns = gridColumns_, rows = gridRows_;
    for (int32_t r = 0; r < rows; ++r) {
        VicGridCell* row = &gridCopy_[static_cast<size_t>(r) * static_cast<size_t>(columns)];
        if (!trace->CopyGridRow(r, row))
            std::memset(static_cast<void*>(row), 0, sizeof(VicGridCell) * static_cast<size_t>(columns));
    }

    // The camera is the grid's pan and zoom, kept within the grid.
    const glm::vec3 camera = GetScenePosition();
    float panX = camera.x, panY = camera.y, zoom = camera.z;
    const GridLayout g = LayoutGrid(width, height, columns, rows, panX, panY, zoom);
    // Written back only when the layout changed a value, so the stored camera agrees with what is
    // drawn.
    if (panX != camera.x || panY != camera.y || zoom != camera.z)
        SetScenePosition(panX, panY, zoom);
    const float cw = g.cellWidth, ch = g.cellHeight;
    const GridDetail detail = GridDetailFor(cw);
    const auto mouseX = static_cast<float>(pointer_.x), mouseY = static_cast<float>(pointer_.y);
    const int32_t pinnedLine = pinnedLine_.load(std::memory_order_relaxed);
    const int32_t pinnedHalf = pinnedHalfCycle_.load(std::memory_order_relaxed);
    // Bit 4 of the present count: the cursor is off for 16 counts, then on for 16.
    const bool blink = (totalPresents_.load(std::memory_order_relaxed) & 0x10) != 0;
    const auto visible = [&](float x, float y) { return x < width && x + cw > 0 && y < height && y + ch > 0; };

    // Pass 1: span fills and frames, and the bars gathered by colour so that each
    // colour is one fill.
    for (auto& bars : gridBars_)
        bars.clear();
    // A cell is eight bars wide but may hold up to twelve, and the first negative colour ends the
    // list. With w = 80 each step is 10 and a bar is 9 wide; entry 8 starts at x + 80, in the next
    // cell's area.
    const auto addBars = [&](const VicGridCell& cell, float x, float y, float w, float h) {
        const float s = w / 8.0f;
        for (int32_t k = 0; k < 12 && k < static_cast<int32_t>(sizeof cell.pixels); ++k) {
            const int32_t colour = GridColourOf(cell.pixels[k]);
            if (colour < 0)
                break;
            gridBars_[static_cast<size_t>(colour)].push_back({x + k * s, y, s - 1.0f, h});
        }
        // Sprite bars are half as wide and half as high, centred on the pixel's bar: with a step
        // of 10 they start 2.5 in and are 5 wide.
        for (int32_t k = 0; k < 12 && k < static_cast<int32_t>(sizeof cell.spritePixels); ++k) {
            const int32_t colour = GridColourOf(cell.spritePixels[k]);
            if (colour < 0)
                break;
            gridBars_[static_cast<size_t>(colour)].push_back({x + k * s + s / 4, y + h / 4, s / 2, h / 2});
        }
    };
    for (int32_t r = 0; r < rows; ++r) {
        const float y = g.top + static_cast<float>(r) * ch;
        if (y >= height || y + ch <= 0)
            continue;
        // Spans start afresh in each row; one left open ends with the row.
        bool spanA = false, spanB = false;
        for (int32_t c = 0; c < columns; ++c) {
            const VicGridCell& cell = gridCopy_[static_cast<size_t>(r) * columns + static_cast<size_t>(c)];
            // Followed for columns outside the view as well, before the visibility test. Otherwise
            // a span that begins left of the view would be missing from its visible cells.
            spanA = spanA || (cell.events & SpanAOn);
            spanB = spanB || (cell.events & SpanBOn);
            const float x = g.left + static_cast<float>(c) * cw;
            if (visible(x, y)) {
                if (detail != GridDetail::Bars) {
                    if (spanA)
                        fill(cr, x, y, cw, ch, BusAccess);
                    // Both span colours are opaque, so where the two spans overlap this later fill
                    // is the one that shows.
                    if (spanB)
                        fill(cr, x, y, cw, ch, Ready);
                }
                switch (detail) {
                case GridDetail::Detailed:
                case GridDetail::Labels:
                    frame(cr, x, y, cw, ch, Gray);
                    addBars(cell, x + 3, y + 5, cw - 6, ch - 10);
                    break;
                case GridDetail::Spans:
                    addBars(cell, x + 1, y + 3, cw - 2, ch - 6);
                    break;
                case GridDetail::Bars:
                    addBars(cell, x, y, cw, ch);
                    break;
                }
            }
            // Closed only after the cell is drawn: On at column 10 and Off at column 14 colour
            // columns 10 to 14, and a cell with both bits is coloured alone.
            if (cell.events & SpanAOff)
                spanA = false;
            if (cell.events & SpanBOff)
                spanB = false;
        }
    }
    // Filled after all the cells' backgrounds, so a bar that reaches into the next cell is not
    // covered by that cell's span fill.
    for (size_t colour = 0; colour < gridBars_.size(); ++colour) {
        if (gridBars_[colour].empty())
            continue;
        const uint32_t rgb = Palette[colour];
        // Splits the packed value into fractions: colour 5, 0x00CC55, becomes 0, 0.8 and 0.333.
        cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
        for (const auto& bar : gridBars_[colour])
            cairo_rectangle(cr, bar[0], bar[1], bar[2], bar[3]);
        cairo_fill(cr);
    }

    // Pass 2: marks, texts and labels, then the highlights over every level.
    char text[160];
    for (int32_t r = 0; r < rows; ++r) {
        const float y = g.top + static_cast<float>(r) * ch;
        if (y >= height || y + ch <= 0)
            continue;
        // Read once per row from the trace itself, not from the copy, so the whole row gets the
        // same answer.
        const bool marked = trace->GetRasterLineMark(r);
        for (int32_t c = 0; c < columns; ++c) {
            const float x = g.left + static_cast<float>(c) * cw;
            if (!visible(x, y))
                continue;
            const VicGridCell& cell = gridCopy_[static_cast<size_t>(r) * columns + static_cast<size_t>(c)];
            if (detail == GridDetail::Detailed || detail == GridDetail::Labels) {
                const float ix = x + 2, iy = y + 2, iw = cw - 4;
                // The two marks are stacked at the right edge: this one covers y + 4 to y + 12 and
                // the idle one y + 12 to y + 20, so both can show at once.
                if (cell.events & MarkEnabled)
                    fill(cr, ix + iw - 10, iy + 2, 8, 8, DisplayEnabled);
                if (cell.events & MarkIdle)
                    fill(cr, ix + iw - 10, iy + 10, 8, 8, DisplayIdle);
                const bool values = cw > GridValuesWidth;
                if (detail == GridDetail::Detailed) {
                    // The cell's text may fill its array without a terminator, so the length is
                    // bounded and the terminator added in the local buffer, which must stay larger
                    // than the cell's array.
                    const size_t length = strnlen(cell.text, sizeof cell.text);
                    std::memcpy(text, cell.text, length);
                    text[length] = '\0';
                    drawText(cr, Font::Arial, White, x + 2, y + 2, cw - 4, ch - 4, text);
                    // At this level the flags form a second line below the cell's text; at the
                    // Labels level they take the top line.
                    if (GridFlagText(cell, values, text, sizeof text))
                        drawTextShadow(cr, Font::Arial, DarkGray, x + 2, y + 16, cw - 4, ch - 4, text);
                } else if (GridFlagText(cell, values, text, sizeof text)) {
                    drawTextShadow(cr, Font::Arial, White, x + 2, y + 2, cw - 4, ch - 4, text);
                }
            }
            if (marked)
                fill(cr, x, y, cw, ch, Break);
            // Either match is enough, so the pin shows as a cross of one full row and one full
            // column.
            if (r == pinnedLine || c == pinnedHalf)
                fill(cr, x, y, cw, ch, Select);
            if (blink && r == markedLine_ && c == markedHalfCycle_)
                fill(cr, x, y, cw, ch, Cursor);
            // The right and bottom edges are excluded, so a pointer on a shared border belongs to
            // one cell only.
            if (mouseX >= x && mouseX < x + cw && mouseY >= y && mouseY < y + ch) {
                fill(cr, x, y, cw, ch, Select);
                hoveredLine_.store(r, std::memory_order_relaxed);
                hoveredHalfCycle_.store(c, std::memory_order_relaxed);
            }
        }
    }

    // Line numbers down the left edge, cycle and phase along the top.
    for (int32_t r = 0; r < rows; ++r) {
        const float y = g.top + static_cast<float>(r) * ch;
        if (y >= height || y + ch <= 0)
            continue;
        std::snprintf(text, sizeof text, "%d", r + 1);
        if (ch <= 11) {
            if ((r + 1) % 5 == 0)
                drawTextShadow(cr, Font::Arial, White, 2, y - 2, 30, std::max(ch, 14.0f), text);
        } else {
            drawTextShadow(cr, ch > 20 ? Font::Consolas : Font::Arial, White, 2, y + 2, std::max(cw, 30.0f), ch, text);
        }
    }
    for (int32_t c = 0; c < columns; ++c) {
        const float x = g.left + static_cast<float>(c) * cw;
        if (x >= width || x + cw <= 0)
            continue;
        // The two escaped bytes are the UTF-8 form of the slashed O. Two columns make one cycle:
        // columns 0, 1 and 2 read 1Ø1, 1Ø2 and 2Ø1.
        std::snprintf(text, sizeof text, "%d\xC3\x98%d", c / 2 + 1, c % 2 + 1);
        if (cw <= 24) {
            // Counts columns, not cycles, so the labels alternate in phase: column 4 gives 3Ø1 and
            // column 9 gives 5Ø2.
            if ((c + 1) % 5 == 0)
                drawTextShadow(cr, Font::Arial, White, x + 2, 2, 50, std::max(ch, 14.0f), text);
        } else {
            drawTextShadow(cr, cw > 40 ? Font::Consolas : Font::Arial, White, x + 2, 2, cw, std::max(ch, 18.0f), text);
        }
    }

    // Still -1 unless pass 2 found a cell under the pointer, in which case the readout is drawn
    // last, over everything else.
    const int32_t line = hoveredLine_.load(std::memory_order_relaxed);
    const int32_t half = hoveredHalfCycle_.load(std::memory_order_relaxed);
    if (line >= 0) {
        setColour(cr, TextBackground);
        const double x0 = 55, y0 = 55, x1 = 151, y1 = 82, radius = 5;
        // Begins without a current point, so no line leads into the first arc. Cairo joins each
        // arc to the next with a straight line, which gives the sides of the rounded box.
        cairo_new_sub_path(cr);
        cairo_arc(cr, x1 - radius, y0 + radius, radius, -1.5707963, 0);
        cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, 1.5707963);
        cairo_arc(cr, x0 + radius, y1 - radius, radius, 1.5707963, 3.1415926);
        cairo_arc(cr, x0 + radius, y0 + radius, radius, 3.1415926, 4.712389);
        cairo_close_path(cr);
        cairo_fill(cr);
        std::snprintf(text, sizeof text, "%d\xC3\x98%d - %d", half / 2 + 1, half % 2 + 1, line + 1);
        drawText(cr, Font::Consolas, White, 60, 60, 500, 100, text);
    }
}
