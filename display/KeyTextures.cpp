/*
 * Paints key tops and model labels into new Cairo image surfaces. Both makers fill a background,
 * let drawLegend fit one or two lines of text on it, and pass the result through finish, which
 * settles ownership. The caller must destroy a returned surface; null means an unknown index or
 * model, or a Cairo failure.
 */
#include "display/KeyTextures.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <cairo.h>

#include "display/KeyboardModel.h"
#include "platform/TextLock.h"

namespace {

struct Rgb {
    double r, g, b;
};

// The brown keys of the breadbin case, its light function keys, and their legends.
constexpr Rgb KeyBody{0.36, 0.30, 0.24};
constexpr Rgb FunctionKeyBody{0.78, 0.75, 0.68};
constexpr Rgb Legend{0.93, 0.91, 0.85};
constexpr Rgb FunctionLegend{0.18, 0.15, 0.12};

// These are positions in KeyCaps, so reordering that table means changing them here.
bool isFunctionKey(int32_t index)
{
    return index == 16 || index == 32 || index == 48 || index == 64;
}

// The legend's lines, centred, each line as large as fits.
void drawLegend(cairo_t* cr, const char* label, double width, double height)
{
    // A null label becomes empty text, and empty lines are skipped below. Only the first newline
    // splits; anything after it belongs to the second line.
    std::string text(label ? label : "");
    std::string lines[2];
    const size_t split = text.find('\n');
    lines[0] = text.substr(0, split);
    const int count = split == std::string::npos ? 1 : 2;
    if (count == 2)
        lines[1] = text.substr(split + 1);
    // Held until the function returns, so choosing the font, measuring and drawing stay under one
    // lock.
    zarn::platform::TextLock lock;
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    const double lineHeight = height * 0.62 / count;
    for (int i = 0; i < count; ++i) {
        if (lines[i].empty())
            continue;
        cairo_set_font_size(cr, lineHeight);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, lines[i].c_str(), &extents);
        // Text may fill 80% of the width: on a 100-pixel key, a line measuring 120 is scaled by 80
        // / 120. Shorter text is never enlarged.
        const double fit = extents.width > width * 0.8 ? width * 0.8 / extents.width : 1.0;
        cairo_set_font_size(cr, lineHeight * fit);
        // Measured again because the centring below needs the extents at the final size.
        cairo_text_extents(cr, lines[i].c_str(), &extents);
        // This is the centre of the line's ink, not yet the baseline; the move below converts it.
        const double baseline = height * (count == 1 ? 0.5 : (i == 0 ? 0.32 : 0.72));
        // Subtracting the bearings centres the visible ink instead of the text origin, which
        // cairo_show_text starts from.
        cairo_move_to(cr, (width - extents.width) / 2 - extents.x_bearing,
                      baseline - extents.height / 2 - extents.y_bearing);
        cairo_show_text(cr, lines[i].c_str());
    }
}

// Consumes the context and, on failure, the surface too. Cairo errors stick to the context, so
// this one check covers the drawing calls made on it, but it must come before the destroy.
cairo_surface_t* finish(cairo_surface_t* surface, cairo_t* cr)
{
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (!ok) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

}  // namespace

cairo_surface_t* MakeKeyTopPicture(int32_t index)
{
    if (index < 0 || index >= KeyCapCount)
        return nullptr;
    const KeyCapRecord& key = KeyCaps[static_cast<size_t>(index)];
    // Keys narrower than one unit still get a square picture, and the widest gets four units.
    const int32_t width = std::clamp(static_cast<int32_t>(std::lround(KeyTopPixels * key.widthFactor)), KeyTopPixels,
                                     4 * KeyTopPixels);
    const int32_t height = KeyTopPixels;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports a failed creation through an error surface, not a null pointer.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    const bool function = isFunctionKey(index);
    const Rgb body = function ? FunctionKeyBody : KeyBody;
    const Rgb legend = function ? FunctionLegend : Legend;
    cairo_set_source_rgb(cr, body.r, body.g, body.b);
    cairo_paint(cr);
    // A lighter dished top inside the cap's edge.
    const double inset = height * 0.12;
    cairo_set_source_rgb(cr, std::min(body.r * 1.18, 1.0), std::min(body.g * 1.18, 1.0), std::min(body.b * 1.18, 1.0));
    cairo_rectangle(cr, inset, inset, width - 2 * inset, height - 2 * inset);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, legend.r, legend.g, legend.b);
    drawLegend(cr, key.label, width, height);
    return finish(surface, cr);
}

cairo_surface_t* MakeModelPicture(int32_t model)
{
    struct Picture {
        int32_t model;
        int32_t width, height;
        Rgb background, ink;
        const char* text;
    };
    static constexpr Picture Pictures[] = {
        {4, 256, 64, {0.16, 0.15, 0.13}, {0.85, 0.83, 0.76}, "COLOR MONITOR"},
        {5, 128, 64, {0.8, 0.78, 0.68}, {0.25, 0.22, 0.18}, "POWER"},
        {10, 256, 128, {0.2, 0.18, 0.16}, {0.9, 0.88, 0.8}, "SINGLE DRIVE\nFLOPPY DISK"},
    };
    for (const Picture& p : Pictures) {
        if (p.model != model)
            continue;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return nullptr;
        }
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, p.background.r, p.background.g, p.background.b);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, p.ink.r, p.ink.g, p.ink.b);
        drawLegend(cr, p.text, p.width, p.height);
        return finish(surface, cr);
    }
    return nullptr;
}
