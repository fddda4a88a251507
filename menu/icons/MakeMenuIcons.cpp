// Draws the menu's icons into a folder as PNG files named by their id ("294.png"),
// at build time: make_menu_icons <folder>. Every id the menu loads gets a picture:
// those with a meaning in the menu get a glyph of their own, the rest a plain badge.
// The folder also gets "icons.txt", the list of ids written, which the build uses to
// know the work is done.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "platform/Canvas2D.h"

namespace {

using zarn::platform::Brush;
using zarn::platform::Color;

// The cairo context of one icon together with the icon's size in pixels. RoundRect, Circle, Poly
// and Line only append to the current path; Fill and Stroke paint that path and clear it, so
// several shapes can be collected for one paint call. The context is borrowed: main creates and
// destroys it.
struct Pen {
    cairo_t* cr;
    double w, h;

    void Colour(const Color& c) const { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }
    void Fill(const Color& c) const
    {
        Colour(c);
        cairo_fill(cr);
    }
    void Stroke(const Color& c, double width) const
    {
        Colour(c);
        cairo_set_line_width(cr, width);
        cairo_stroke(cr);
    }
    void RoundRect(double x, double y, double rw, double rh, double r) const
    {
        // The arcs run clockwise from the top right corner. Cairo joins each arc to the end of the
        // one before with a straight line, which gives the sides without drawing them separately.
        // A radius above half the shorter side would make the corners overlap.
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + rw - r, y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x + rw - r, y + rh - r, r, 0, M_PI / 2);
        cairo_arc(cr, x + r, y + rh - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
    }
    void Circle(double cx, double cy, double r) const
    {
        // Without a new sub-path, cairo_arc would draw a line from the end of an earlier shape to
        // the start of this circle.
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    }
    void Poly(std::initializer_list<std::pair<double, double>> points) const
    {
        bool first = true;
        for (const auto& [x, y] : points) {
            if (first)
                cairo_move_to(cr, x, y);
            else
                cairo_line_to(cr, x, y);
            first = false;
        }
        cairo_close_path(cr);
    }
    // Leaves the current point at (x1, y1), so that Tick and Screen can extend the line with
    // cairo_line_to.
    void Line(double x0, double y0, double x1, double y1) const
    {
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
    }
    // A few characters centred in the box.
    void Text(const std::string& text, double size, const Color& c, double cx, double cy) const
    {
        // Created at the first text and shared by all later ones.
        static zarn::platform::TextFactory factory;
        zarn::platform::TextFormat format("DejaVu Sans", zarn::platform::FontWeightBold,
                                          zarn::platform::FontStyle::Normal, zarn::platform::FontStretch::Normal,
                                          static_cast<float>(size), "en-us");
        format.SetTextAlignment(zarn::platform::TextAlignment::Center);
        format.SetParagraphAlignment(zarn::platform::ParagraphAlignment::Center);
        auto layout = zarn::platform::TextLayout::Create(factory, text, format, static_cast<float>(w),
                                                         static_cast<float>(size * 1.5));
        layout->SetWrapping(zarn::platform::TextWrapping::NoWrap);
        zarn::platform::Canvas2D canvas(cr, static_cast<float>(w), static_cast<float>(h));
        auto brush = Brush::Solid(c);
        // The position is the top left corner of a layout box as wide as the icon and 1.5 times
        // the text size high. Moving it back by half of each puts the box's centre on (cx, cy):
        // size 10 at (12.5, 14) in a 25 wide icon starts at (0, 6.5).
        canvas.DrawTextLayout({static_cast<float>(cx - w / 2), static_cast<float>(cy - size * 0.75)}, layout.get(),
                              brush.get(), false);
    }
};

const Color Ink{0.15f, 0.15f, 0.18f, 1};
const Color White{1, 1, 1, 1};
const Color Red{0.85f, 0.12f, 0.1f, 1};
const Color Green{0.1f, 0.62f, 0.2f, 1};
const Color Blue{0.16f, 0.38f, 0.78f, 1};
const Color Amber{0.95f, 0.65f, 0.1f, 1};
const Color Grey{0.55f, 0.55f, 0.58f, 1};
const Color Brown{0.55f, 0.45f, 0.33f, 1};

void RightArrow(const Pen& p)
{
    // The margins are fixed and the rest follows the box: at 23 x 24 the corners are (4, 3), (20,
    // 12) and (4, 21).
    p.Poly({{4, 3}, {p.w - 3, p.h / 2}, {4, p.h - 3}});
    p.Fill(Ink);
}

void LeftArrow(const Pen& p)
{
    p.Poly({{p.w - 4, 3}, {3, p.h / 2}, {p.w - 4, p.h - 3}});
    p.Fill(Ink);
}

void Tick(const Pen& p, const Color& c, double width)
{
    // Given as fractions of the box: at 25 x 25 the tick runs from (5, 13) through (10.5, 18.5) to
    // (20, 6.5).
    p.Line(p.w * 0.2, p.h * 0.52, p.w * 0.42, p.h * 0.74);
    // Continues the same sub-path instead of starting a second Line, so that the corner is a real
    // joint and gets the round join.
    cairo_line_to(p.cr, p.w * 0.8, p.h * 0.26);
    cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(p.cr, CAIRO_LINE_JOIN_ROUND);
    p.Stroke(c, width);
}

void Badge(const Pen& p, const Color& c)
{
    // Leaves a margin of 1 pixel around the circle, a radius of 11.5 in a 25 x 25 icon. Callers
    // paint their mark afterwards, over the badge.
    p.Circle(p.w / 2, p.h / 2, p.w / 2 - 1);
    p.Fill(c);
}

void Cross(const Pen& p, const Color& c, double inset, double width)
{
    // Both diagonals go into one path and are stroked together. With an inset of 8 in a 25 x 25
    // icon they span 8 to 17 in each direction.
    p.Line(inset, inset, p.w - inset, p.h - inset);
    p.Line(p.w - inset, inset, inset, p.h - inset);
    cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
    p.Stroke(c, width);
}

void Folder(const Pen& p)
{
    // These coordinates are fixed and fit the 25 x 25 box that Catalogue gives the icon; a larger
    // box would not enlarge the picture.
    p.Poly({{2, 6}, {9, 6}, {11, 8}, {23, 8}, {23, 21}, {2, 21}});
    p.Fill(Amber);
    p.RoundRect(2, 10, 21, 11, 1);
    p.Fill({1, 0.78f, 0.3f, 1});
}

void Drive(const Pen& p, const std::string& label)
{
    p.RoundRect(1, 6, 23, 14, 2);
    p.Fill({0.85f, 0.82f, 0.74f, 1});
    p.RoundRect(4, 10, 12, 3, 1);
    p.Fill(Ink);
    p.Circle(20, 16, 1.5);
    p.Fill(Red);
    // Icon 365 passes an empty label and so shows the drive without a number.
    if (!label.empty())
        p.Text(label, 9, Ink, 10, 17);
}

void Floppy(const Pen& p)
{
    p.Poly({{3, 2}, {19, 2}, {23, 6}, {23, 23}, {3, 23}});
    p.Fill(Blue);
    p.RoundRect(7, 2, 10, 7, 1);
    p.Fill(White);
    p.RoundRect(6, 13, 14, 10, 1);
    p.Fill({0.9f, 0.9f, 0.9f, 1});
}

void Screen(const Pen& p, bool cube)
{
    if (cube) {
        p.Poly({{4, 9}, {12, 5}, {21, 9}, {21, 19}, {12, 23}, {4, 19}});
        p.Fill(Blue);
        // The filled hexagon is only a flat outline; three white edges meeting at (12, 13) turn it
        // into a cube.
        p.Line(4, 9, 12, 13);
        cairo_line_to(p.cr, 21, 9);
        p.Line(12, 13, 12, 23);
        p.Stroke(White, 1.2);
        return;
    }
    p.RoundRect(2, 4, 21, 15, 2);
    p.Fill(Ink);
    p.RoundRect(4, 6, 17, 11, 1);
    p.Fill({0.45f, 0.45f, 0.95f, 1});
    p.Poly({{9, 19}, {16, 19}, {17, 22}, {8, 22}});
    p.Fill(Ink);
}

void Grid(const Pen& p)
{
    p.RoundRect(2, 2, 21, 21, 2);
    p.Fill({0.2f, 0.2f, 0.3f, 1});
    for (int i = 1; i < 4; ++i) {
        // Divides the 21 pixel square into four cells of 5.25 each way, with lines at 7.25, 12.5
        // and 17.75. All six lines wait in the path for the single Stroke after the loop.
        p.Line(2 + i * 5.25, 3, 2 + i * 5.25, 22);
        p.Line(3, 2 + i * 5.25, 22, 2 + i * 5.25);
    }
    p.Stroke({0.6f, 0.6f, 0.8f, 1}, 0.7);
    p.Line(3, 14, 22, 14);
    p.Stroke(Red, 1.5);
}

void Sprites(const Pen& p)
{
    // Each '#' becomes a 3 x 3 square, so the picture covers x 2 to 23 and y 4 to 22. The loop
    // bounds are written out as 6 rows of 7 characters and must change together with this table.
    static const char* rows[] = {"..###..", ".#####.", "##.#.##", "#######", ".#.#.#.", "#.....#"};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x)
            if (rows[y][x] == '#')
                cairo_rectangle(p.cr, 2 + x * 3, 4 + y * 3, 3, 3);
    p.Fill(Green);
}

void Layers(const Pen& p)
{
    // Paints from the lowest sheet to the highest, so that each one overlaps the sheet below it
    // and the blue one ends up on top.
    for (int i = 2; i >= 0; --i) {
        p.Poly({{12, 3.0 + i * 5}, {23, 8.0 + i * 5}, {12, 13.0 + i * 5}, {1, 8.0 + i * 5}});
        p.Fill(i == 0 ? Blue : Color{0.4f, 0.55f, 0.85f, 1});
    }
}

void Pencil(const Pen& p)
{
    p.Poly({{17, 2}, {23, 8}, {9, 22}, {3, 22}, {3, 16}});
    p.Fill(Amber);
    // Repaints the lower left corner of the body, whose points it shares, as the dark tip; it has
    // to follow the amber fill.
    p.Poly({{3, 16}, {9, 22}, {3, 22}});
    p.Fill(Ink);
}


void Script(const Pen& p)
{
    p.Poly({{4, 1}, {16, 1}, {21, 6}, {21, 24}, {4, 24}});
    p.Fill(White);
    // The fill has cleared the path, so the outline must be built again before it can be stroked.
    p.Poly({{4, 1}, {16, 1}, {21, 6}, {21, 24}, {4, 24}});
    p.Stroke(Ink, 1);
    p.Text("{}", 10, Blue, 12.5, 14);
}

void Machine(const Pen& p)
{
    p.Poly({{1, 10}, {24, 10}, {24, 20}, {1, 20}});
    p.Fill(Brown);
    p.Poly({{3, 5}, {22, 5}, {24, 10}, {1, 10}});
    p.Fill({0.65f, 0.55f, 0.42f, 1});
    const Color stripes[] = {Red, Amber, {0.95f, 0.85f, 0.2f, 1}, Green, Blue};
    for (int i = 0; i < 5; ++i) {
        // Each stripe is filled on its own because its colour differs; five of 1.6 pixels reach
        // from x 15 to 23. The small squares below share a colour and therefore one Fill.
        cairo_rectangle(p.cr, 15 + i * 1.6, 12, 1.6, 6);
        p.Fill(stripes[i]);
    }
    for (int i = 0; i < 5; ++i)
        cairo_rectangle(p.cr, 3 + i * 2.3, 13, 1.6, 1.6);
    p.Fill(Ink);
}

void Note(const Pen& p)
{
    p.Circle(8, 19, 4);
    p.Circle(19, 16, 4);
    p.Fill(Ink);
    // A single outline forms both stems and the beam: up the left stem's outer edge, along the
    // top, down the right stem, then back along the inner edges.
    p.Poly({{10.5, 19}, {10.5, 5}, {22.5, 2}, {22.5, 16}, {21, 16}, {21, 6}, {12, 8.5}, {12, 19}});
    p.Fill(Ink);
}

void Camera(const Pen& p, bool video)
{
    if (video) {
        p.RoundRect(1, 7, 16, 12, 2);
        p.Fill(Ink);
        p.Poly({{17, 11}, {24, 7}, {24, 19}, {17, 15}});
        p.Fill(Ink);
        p.Circle(5, 10, 1.5);
        p.Fill(Red);
        return;
    }
    p.RoundRect(1, 7, 23, 15, 2);
    p.Fill(Ink);
    p.RoundRect(8, 4, 9, 4, 1);
    p.Fill(Ink);
    p.Circle(12.5, 14.5, 5);
    p.Fill(White);
    p.Circle(12.5, 14.5, 3);
    p.Fill(Blue);
}

void Magnifier(const Pen& p)
{
    p.Circle(10, 10, 6.5);
    p.Stroke(Ink, 2.5);
    // The handle starts about 7.1 pixels from the lens centre, within the ring's outer edge at
    // 7.75, so no gap shows between them.
    p.Line(15, 15, 22, 22);
    cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
    p.Stroke(Ink, 3.5);
}

void Pin(const Pen& p)
{
    p.Circle(10, 6, 4.5);
    p.Fill(Red);
    p.Line(10, 7, 3, 15);
    p.Stroke(Ink, 1.5);
}

void Logo(const Pen& p)
{
    // Sized from the box: at 93 x 96 the plate is 89 x 92 and the frame inside it 77 x 80.
    p.RoundRect(2, 2, p.w - 4, p.h - 4, 14);
    p.Fill({0.2f, 0.25f, 0.55f, 1});
    p.RoundRect(8, 8, p.w - 16, p.h - 16, 10);
    p.Stroke({0.55f, 0.65f, 0.95f, 1}, 3);
    p.Text("Z", p.h * 0.55, White, p.w / 2, p.h / 2);
}


// --- status panel icons ---

// A shield with an exclamation mark: MIDI errors, version notices.
void Shield(const Pen& p)
{
    cairo_move_to(p.cr, 12.5, 2);
    cairo_line_to(p.cr, 22, 5.5);
    cairo_curve_to(p.cr, 22, 14, 18, 20, 12.5, 23.5);
    // Mirrors the previous curve about x = 12.5 (22 becomes 3, 18 becomes 7); the two meet in the
    // point at the bottom.
    cairo_curve_to(p.cr, 7, 20, 3, 14, 3, 5.5);
    cairo_close_path(p.cr);
    p.Fill(Amber);
    p.Line(12.5, 7, 12.5, 14.5);
    cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
    p.Stroke(Ink, 2.6);
    p.Circle(12.5, 18.5, 1.5);
    p.Fill(Ink);
}

// A floppy disc seen from above: the jacket, the hub hole and a radial mark that shows
// it turning.
void Disc(const Pen& p)
{
    // The radii come from the width alone, so the box has to be square, as the 59 x 59 in
    // Catalogue is.
    const double c = p.w / 2;
    p.Circle(c, c, c - 1);
    p.Fill({0.12f, 0.12f, 0.14f, 0.92f});
    p.Circle(c, c, c - 8);
    p.Stroke({0.3f, 0.3f, 0.34f, 1}, 1.0);
    p.Circle(c, c, c * 0.3);
    p.Fill({0.75f, 0.75f, 0.78f, 1});
    p.Circle(c, c, c * 0.16);
    // CLEAR erases the pixels under the path to transparent, whatever colour is set, which punches
    // the hole through the jacket and hub. OVER must be restored afterwards, or the mark below
    // would erase instead of paint.
    cairo_set_operator(p.cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(p.cr);
    cairo_set_operator(p.cr, CAIRO_OPERATOR_OVER);
    p.Line(c, c * 0.3 + c, c, p.h - 4);
    p.Stroke(White, 2.5);
}

// Reading: an eye.
void Reader(const Pen& p)
{
    cairo_move_to(p.cr, 2, 12.5);
    cairo_curve_to(p.cr, 8, 4, 17, 4, 23, 12.5);
    cairo_curve_to(p.cr, 17, 21, 8, 21, 2, 12.5);
    cairo_close_path(p.cr);
    p.Fill(White);
    // Filling used up the path, so the same curves are built again for the outline.
    cairo_move_to(p.cr, 2, 12.5);
    cairo_curve_to(p.cr, 8, 4, 17, 4, 23, 12.5);
    cairo_curve_to(p.cr, 17, 21, 8, 21, 2, 12.5);
    cairo_close_path(p.cr);
    p.Stroke(Ink, 1.5);
    p.Circle(12.5, 12.5, 4);
    p.Fill(Green);
    p.Circle(12.5, 12.5, 1.8);
    p.Fill(Ink);
}

void Padlock(const Pen& p)
{
    // With y pointing down, the angles from pi to 2 pi cover the upper half, from (7, 10) over the
    // top to (18, 10). Both legs end at y 12, where the body painted next covers them.
    cairo_arc(p.cr, 12.5, 10, 5.5, M_PI, 2 * M_PI);
    cairo_line_to(p.cr, 18, 12);
    cairo_move_to(p.cr, 7, 12);
    cairo_line_to(p.cr, 7, 10);
    p.Stroke(Grey, 2.5);
    p.RoundRect(4, 11, 17, 12, 2);
    p.Fill(Amber);
    p.Circle(12.5, 16, 1.8);
    p.Fill(Ink);
}

// Two arrows in a circle: the disc was changed.
void TwoArrows(const Pen& p)
{
    cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
    cairo_arc(p.cr, 12.5, 12.5, 8, M_PI * 1.1, M_PI * 1.85);
    p.Stroke(Red, 2.5);
    p.Poly({{18.5, 2.5}, {22, 8.5}, {15, 9}});
    p.Fill(Red);
    // This arc and its arrowhead are the first pair turned by half a circle about (12.5, 12.5):
    // the tip (18.5, 2.5) becomes (6.5, 22.5). A change to one pair needs the same change in the
    // other.
    cairo_arc(p.cr, 12.5, 12.5, 8, M_PI * 0.1, M_PI * 0.85);
    p.Stroke(Red, 2.5);
    p.Poly({{6.5, 22.5}, {3, 16.5}, {10, 16}});
    p.Fill(Red);
}

// A note of the MIDI panel in its own colour.
void ColouredNote(const Pen& p, const Color& c)
{
    p.Circle(9, 18, 4.5);
    p.Fill(c);
    p.Poly({{12.5, 18}, {12.5, 3}, {14.5, 3}, {14.5, 18}});
    p.Fill(c);
    p.Poly({{14.5, 3}, {21, 8}, {21, 11}, {14.5, 7}});
    p.Fill(c);
}

// Waveform pictures of the SID voices view.
void Wave(const Pen& p, int kind)
{
    p.RoundRect(1, 3, 23, 19, 3);
    p.Fill({0.1f, 0.1f, 0.2f, 1});
    // The cases only build a path; the shared Stroke after the switch paints it. Any kind other
    // than 0, 1 or 2 gives the triangle.
    switch (kind) {
    case 0:  // pulse
        cairo_move_to(p.cr, 3, 17);
        for (double x : {3.0, 9.0, 15.0}) {
            // One period is 6 pixels, half high and half low: up at 3, down at 6, and along the
            // bottom to 9, where the next begins.
            cairo_line_to(p.cr, x, 8);
            cairo_line_to(p.cr, x + 3, 8);
            cairo_line_to(p.cr, x + 3, 17);
            cairo_line_to(p.cr, x + 6, 17);
        }
        break;
    case 1: {  // noise
        // Fixed heights instead of random ones give the same picture at each run. The twelve steps
        // of 1.6 end at x 22.2.
        const double ys[] = {12, 6, 15, 9, 17, 7, 13, 10, 16, 6, 14, 8};
        cairo_move_to(p.cr, 3, 12);
        for (int i = 0; i < 12; ++i)
            cairo_line_to(p.cr, 3 + (i + 1) * 1.6, ys[i]);
        break;
    }
    case 2:  // sawtooth
        cairo_move_to(p.cr, 3, 17);
        for (double x : {3.0, 10.0, 17.0}) {
            cairo_line_to(p.cr, x + 6, 7);
            cairo_line_to(p.cr, x + 6, 17);
        }
        break;
    default:  // triangle
        cairo_move_to(p.cr, 3, 17);
        for (double x : {3.0, 10.0, 17.0}) {
            cairo_line_to(p.cr, x + 3.5, 7);
            cairo_line_to(p.cr, x + 7, 17);
        }
        break;
    }
    cairo_set_line_join(p.cr, CAIRO_LINE_JOIN_ROUND);
    p.Stroke({0.4f, 1, 0.5f, 1}, 1.6);
}

// Timeline notes: whole (0) to sixteenth (4), the head low in the box.
void TimelineNote(const Pen& p, int value)
{
    const bool hollow = value < 2;
    cairo_save(p.cr);
    cairo_translate(p.cr, 9, 19);
    // Stretches a unit circle into an oval 9 wide and 6.8 high. The path survives cairo_restore,
    // while the scale does not, so the outline of a hollow head is stroked with an even width.
    cairo_scale(p.cr, 4.5, 3.4);
    cairo_arc(p.cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(p.cr);
    if (hollow)
        p.Stroke(Ink, 1.8);
    else
        p.Fill(Ink);
    if (value == 0)
        return;
    p.Line(13, 19, 13, 4);
    p.Stroke(Ink, 1.5);
    // Values 1 and 2 get a stem without flags, 3 gets one flag and 4 gets two, each flag 4 pixels
    // below the last.
    for (int flag = 0; flag < value - 2; ++flag) {
        p.Poly({{13, 4.0 + flag * 4}, {20, 9.0 + flag * 4}, {20, 11.0 + flag * 4}, {13, 7.0 + flag * 4}});
        p.Fill(Ink);
    }
}

// Icons without a glyph of their own: a round badge whose colour follows the id.
void Plain(const Pen& p, int32_t id)
{
    // Consecutive ids lie about 0.618 of the colour circle apart, so neighbouring badges differ
    // clearly. Id 297 gives 183.556, of which the fraction 0.556 is the hue.
    const double hue = std::fmod(id * 0.61803398875, 1.0);
    const auto channel = [hue](double offset) {
        // Keeps each channel between 0.1 and 0.8; the three offsets, a third of a circle apart,
        // make the channels peak at different hues.
        return static_cast<float>(0.45 + 0.35 * std::cos(2 * M_PI * (hue + offset)));
    };
    Badge(p, {channel(0.0), channel(1.0 / 3), channel(2.0 / 3), 1});
    p.Circle(p.w / 2, p.h / 2, p.w / 6);
    p.Fill(White);
}

// The picture's size in pixels and the function that paints it; main passes that function a Pen of
// the same size.
struct Icon {
    int w = 25, h = 25;
    std::function<void(const Pen&)> draw;
};

std::map<int32_t, Icon> Catalogue()
{
    std::map<int32_t, Icon> icons;
    const auto add = [&](int32_t id, int w, int h, std::function<void(const Pen&)> draw) {
        // Assignment replaces an earlier entry with the same id, and the map's order makes main
        // write the icons by ascending id.
        icons[id] = Icon{w, h, std::move(draw)};
    };
    // Every id the menu loads: 293 to 328, 330 to 431 and 439.
    for (int32_t id = 293; id <= 439; ++id)
        if (id != 329 && (id <= 431 || id == 439))
            add(id, 25, 25, [id](const Pen& p) { Plain(p, id); });
    // From here on each call replaces the plain badge that the loop stored for its id, so these
    // calls must stay after the loop.
    add(294, 23, 24, RightArrow);
    add(295, 23, 24, LeftArrow);
    add(296, 25, 25, [](const Pen& p) { Tick(p, Ink, 3.0); });
    add(298, 93, 96, Logo);
    add(304, 25, 25, Folder);
    add(310, 25, 25, Sprites);
    add(311, 25, 25, [](const Pen& p) { Drive(p, "8"); });
    add(312, 25, 25, [](const Pen& p) { Drive(p, "9"); });
    add(319, 25, 25, Floppy);
    add(320, 25, 25, Layers);
    add(322, 25, 25, Pencil);
    add(334, 25, 25, Grid);
    add(336, 25, 25, [](const Pen& p) { Screen(p, true); });
    add(337, 25, 25, [](const Pen& p) { Screen(p, false); });
    add(343, 25, 25, Shield);
    add(365, 25, 25, [](const Pen& p) { Drive(p, ""); });
    add(367, 25, 25, Script);
    add(368, 25, 25, Machine);
    add(369, 25, 25, Note);
    add(370, 25, 25, [](const Pen& p) { Camera(p, true); });
    add(371, 25, 25, [](const Pen& p) { Camera(p, false); });
    add(374, 25, 25, [](const Pen& p) {
        p.RoundRect(4, 4, 17, 17, 2);
        p.Fill(Red);
    });
    add(375, 25, 25, Magnifier);
    add(376, 59, 59, Disc);
    add(377, 25, 25, Reader);
    add(378, 25, 25, Pencil);
    add(379, 25, 25, Padlock);
    add(380, 25, 25, TwoArrows);
    add(381, 25, 25, [](const Pen& p) { Wave(p, 0); });
    add(382, 25, 25, [](const Pen& p) { Wave(p, 1); });
    add(383, 25, 25, [](const Pen& p) { Wave(p, 2); });
    add(384, 25, 25, [](const Pen& p) { Wave(p, 3); });
    add(411, 25, 25, [](const Pen& p) { ColouredNote(p, Blue); });
    add(412, 25, 25, [](const Pen& p) { ColouredNote(p, Green); });
    // Fills ids 421 to 425. The lambda copies the value because it runs only after this loop has
    // ended.
    for (int value = 0; value < 5; ++value)
        add(421 + value, 25, 25, [value](const Pen& p) { TimelineNote(p, value); });
    add(386, 16, 16, Pin);
    add(387, 25, 25, [](const Pen& p) {
        Badge(p, Green);
        Tick(p, White, 2.8);
    });
    add(430, 25, 25, [](const Pen& p) {
        p.Circle(12.5, 12.5, 8);
        p.Fill(Red);
    });
    add(431, 25, 25, [](const Pen& p) {
        Badge(p, Red);
        Cross(p, White, 8, 2.8);
    });
    add(293, 25, 25, [](const Pen& p) {
        Badge(p, Blue);
        p.Text("i", 14, White, 12.5, 12.5);
    });
    return icons;
}

}  // namespace

// Returns 0 on success, 1 at the first picture that cannot be written and 2 for a wrong argument
// count. The list of ids is written after the loop, so a run that stops early does not write it.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    // The error code overload does not throw for a file system error. If the folder cannot be
    // created, the first PNG write fails and ends the run.
    std::filesystem::create_directories(folder, error);
    std::string list;
    for (const auto& [id, icon] : Catalogue()) {
        // A new ARGB32 surface is fully transparent, so whatever the glyph leaves unpainted stays
        // see-through in the PNG.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, icon.w, icon.h);
        cairo_t* cr = cairo_create(surface);
        icon.draw(Pen{cr, static_cast<double>(icon.w), static_cast<double>(icon.h)});
        cairo_destroy(cr);
        const std::filesystem::path file = folder / (std::to_string(id) + ".png");
        // The result is kept so that the surface can be released before the check, on success and
        // failure alike. An error from creating the surface also comes back here.
        const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), cairo_status_to_string(status));
            return 1;
        }
        list += std::to_string(id) + "\n";
    }
    std::ofstream(folder / "icons.txt", std::ios::binary) << list;
    return 0;
}
