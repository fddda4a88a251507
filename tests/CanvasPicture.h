// An in-memory ARGB picture with a 2D canvas bound to it, for the tests of everything
// that draws: pixels and their alpha, and whether a region has any ink.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdint>

#include "platform/Canvas2D.h"

namespace zarn::test {

class CanvasPicture {
public:
    CanvasPicture(int width, int height)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
          cr_(cairo_create(surface_)),
          canvas(cr_, static_cast<float>(width), static_cast<float>(height))
    {
    }
    ~CanvasPicture()
    {
        canvas.Bind(nullptr, 0, 0);
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    CanvasPicture(const CanvasPicture&) = delete;
    CanvasPicture& operator=(const CanvasPicture&) = delete;

    // Empties the picture (the window does so before each frame).
    void Clear() { canvas.Clear({0, 0, 0, 0}); }
    uint32_t Pixel(int x, int y)
    {
        cairo_surface_flush(surface_);
        const uint8_t* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        return reinterpret_cast<const uint32_t*>(row)[x];
    }
    uint8_t Alpha(int x, int y) { return static_cast<uint8_t>(Pixel(x, y) >> 24); }
    // Whether any pixel of the rectangle (whole pixels, right and bottom excluded) has ink.
    bool Ink(int left, int top, int right, int bottom)
    {
        for (int y = std::max(top, 0); y < std::min(bottom, Height()); ++y)
            for (int x = std::max(left, 0); x < std::min(right, Width()); ++x)
                if (Alpha(x, y) != 0)
                    return true;
        return false;
    }
    // Whether any pixel outside the rectangle has ink.
    bool InkOutside(int left, int top, int right, int bottom)
    {
        return Ink(0, 0, Width(), top) || Ink(0, bottom, Width(), Height()) || Ink(0, top, left, bottom) ||
               Ink(right, top, Width(), bottom);
    }
    int Width() const { return cairo_image_surface_get_width(surface_); }
    int Height() const { return cairo_image_surface_get_height(surface_); }
    cairo_t* Context() const { return cr_; }

private:
    cairo_surface_t* surface_;
    cairo_t* cr_;

public:
    zarn::platform::Canvas2D canvas;
};

}  // namespace zarn::test
