// IndexedBitmapSource: a picture of 8-bit C64 colour indices offered for conversion to
// 32-bit pixels, as the recording timeline's thumbnails need it. It owns a copy of the
// pixels. Without pixels it holds a test pattern of horizontal bands: row 0 colour 0,
// colours 1 to 14 two rows each, rows 29 and 30 colour 15 (31 rows needed).
//
// The palette is the 3D views' texture palette with full alpha for indexes 0-15 and
// opaque white above.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/Log.h"

class IndexedBitmapSource {
public:
    static constexpr HRESULT InvalidArgument = static_cast<HRESULT>(0x80070057);
    static constexpr HRESULT InsufficientBuffer = static_cast<HRESULT>(0x8007007A);

    struct Rect {
        int32_t x = 0, y = 0, width = 0, height = 0;
    };

    IndexedBitmapSource(const uint8_t* pixels, uint32_t width, uint32_t height);

    void GetSize(uint32_t* width, uint32_t* height) const;
    static void GetResolution(double* x, double* y);
    // The 256 colours, 0xAARRGGBB; InvalidArgument for a null palette.
    static HRESULT CopyPalette(uint32_t* palette);
    // One byte per pixel of `rect` (the whole picture when null), rows `stride` bytes
    // apart (0: the picture's width). InvalidArgument for a null buffer, an empty one or
    // a rectangle outside the picture; InsufficientBuffer when stride x rows do not fit.
    HRESULT CopyPixels(const Rect* rect, uint32_t stride, uint32_t bufferSize, uint8_t* buffer) const;
    // The rectangle as premultiplied 0xAARRGGBB pixels through the palette (what the
    // format converter of the thumbnails makes); false for a rectangle outside.
    bool ConvertToArgb(const Rect& rect, std::vector<uint32_t>& out) const;

    static const std::array<uint32_t, 256>& Palette();

private:
    std::vector<uint8_t> pixels_;
    uint32_t width_, height_;
};
