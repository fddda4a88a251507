// Helpers of the menu drawing tests: icon files of plain colour written into a
// scratch folder (and the picture to draw on, CanvasPicture.h).
#pragma once

#include <cairo.h>

#include <filesystem>
#include <string>

#include "CanvasPicture.h"
#include "TestSupport.h"

namespace zarn::test {

// An opaque icon of one colour, `folder`/<id>.png.
inline void WriteIcon(const std::filesystem::path& folder, int32_t id, int width, int height)
{
    std::filesystem::create_directories(folder);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, (folder / (std::to_string(id) + ".png")).c_str());
    cairo_surface_destroy(surface);
}

// The icons the menu draws by itself, at their usual sizes.
inline std::filesystem::path WriteMenuIcons()
{
    const std::filesystem::path folder = scratchDir() / "icons";
    WriteIcon(folder, 294, 23, 24);  // right arrow
    WriteIcon(folder, 295, 23, 24);  // left arrow
    WriteIcon(folder, 296, 25, 25);  // check mark
    WriteIcon(folder, 386, 16, 16);  // pin
    WriteIcon(folder, 387, 25, 25);  // success
    return folder;
}

}  // namespace zarn::test
