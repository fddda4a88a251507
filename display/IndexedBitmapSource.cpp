/*
 * Holds a tightly packed copy of an indexed picture and gives out rectangles of it, either as raw
 * indices or as colours looked up in a shared palette. Both ways out check the rectangle with the
 * same helper before touching a pixel. The picture does not change after construction.
 */
#include "display/IndexedBitmapSource.h"

#include <cstring>

#include "display/ImageFiles.h"

namespace {

// The sums are 64-bit so that a large x plus width cannot wrap and pass. An empty rectangle on the
// far edge is accepted.
bool inside(const IndexedBitmapSource::Rect& r, uint32_t width, uint32_t height)
{
    return r.x >= 0 && r.y >= 0 && r.width >= 0 && r.height >= 0 &&
           static_cast<uint64_t>(r.x) + static_cast<uint64_t>(r.width) <= width &&
           static_cast<uint64_t>(r.y) + static_cast<uint64_t>(r.height) <= height;
}

}  // namespace

const std::array<uint32_t, 256>& IndexedBitmapSource::Palette()
{
    // Built once on first use; C++ makes the initialisation of a local static thread-safe.
    static const std::array<uint32_t, 256> palette = [] {
        std::array<uint32_t, 256> colours;
        colours.fill(0xFFFFFFFFu);
        for (size_t i = 0; i < 16; ++i)
            colours[i] = TexturePalette[i] | 0xFF000000u;
        return colours;
    }();
    return palette;
}

IndexedBitmapSource::IndexedBitmapSource(const uint8_t* pixels, uint32_t width, uint32_t height)
    : pixels_(static_cast<size_t>(width) * height), width_(width), height_(height)
{
    // The source must hold width x height bytes without row padding.
    if (pixels) {
        std::memcpy(pixels_.data(), pixels, pixels_.size());
        return;
    }
    for (uint32_t y = 0; y < height; ++y) {
        // Rows 1 and 2 give 1, rows 27 and 28 give 14; from row 29 on the colour stays 15.
        const uint8_t colour = y == 0 ? 0 : y >= 29 ? 15 : static_cast<uint8_t>((y + 1) / 2);
        std::memset(pixels_.data() + static_cast<size_t>(y) * width, colour, width);
    }
}

void IndexedBitmapSource::GetSize(uint32_t* width, uint32_t* height) const
{
    if (width)
        *width = width_;
    if (height)
        *height = height_;
}

void IndexedBitmapSource::GetResolution(double* x, double* y)
{
    if (x)
        *x = 96.0;
    if (y)
        *y = 96.0;
}

HRESULT IndexedBitmapSource::CopyPalette(uint32_t* palette)
{
    if (!palette)
        return InvalidArgument;
    std::memcpy(palette, Palette().data(), sizeof(uint32_t) * 256);
    return 0;
}

HRESULT IndexedBitmapSource::CopyPixels(const Rect* rect, uint32_t stride, uint32_t bufferSize,
                                        uint8_t* buffer) const
{
    if (!buffer || bufferSize == 0)
        return InvalidArgument;
    const Rect whole{0, 0, static_cast<int32_t>(width_), static_cast<int32_t>(height_)};
    const Rect& r = rect ? *rect : whole;
    if (!inside(r, width_, height_))
        return InvalidArgument;
    if (stride == 0)
        stride = width_;
    // The last row counts with its full stride too: 3 rows of 80 pixels at stride 100 need 300
    // bytes, although only 280 are spanned.
    if (static_cast<uint32_t>(r.width) > stride ||
        static_cast<uint64_t>(stride) * static_cast<uint64_t>(r.height) > bufferSize)
        return InsufficientBuffer;
    // Bytes between the rectangle's width and the stride keep their old values in the caller's
    // buffer.
    for (int32_t row = 0; row < r.height; ++row)
        std::memcpy(buffer + static_cast<size_t>(row) * stride,
                    pixels_.data() + static_cast<size_t>(r.y + row) * width_ + static_cast<size_t>(r.x),
                    static_cast<size_t>(r.width));
    return 0;
}

// `out` is resized to exactly the rectangle, without row padding, and stays untouched when the
// rectangle is refused.
bool IndexedBitmapSource::ConvertToArgb(const Rect& rect, std::vector<uint32_t>& out) const
{
    if (!inside(rect, width_, height_))
        return false;
    out.resize(static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height));
    const std::array<uint32_t, 256>& palette = Palette();
    for (int32_t row = 0; row < rect.height; ++row) {
        const uint8_t* source = pixels_.data() + static_cast<size_t>(rect.y + row) * width_ + rect.x;
        uint32_t* target = out.data() + static_cast<size_t>(row) * static_cast<size_t>(rect.width);
        // Every colour is opaque: premultiplying changes nothing.
        for (int32_t x = 0; x < rect.width; ++x)
            target[x] = palette[source[x]];
    }
    return true;
}
