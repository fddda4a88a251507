// PNG files read back for the screenshot tests.
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zarn::test {

// Decodes a PNG file into 32-bit pixels stored row by row, and compares two colours channel by
// channel.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB
    uint32_t at(uint32_t x, uint32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline bool ReadPng(const std::filesystem::path& path, Picture& picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Bytes B, G, R, A in memory make 0xAARRGGBB when a little-endian machine reads them as
    // uint32_t.
    image.format = PNG_FORMAT_BGRA;
    picture.width = image.width;
    picture.height = image.height;
    picture.pixels.resize(static_cast<size_t>(image.width) * image.height);
    // A row stride of 0 means tightly packed rows, as at() expects; on failure here picture has
    // already been resized.
    return png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) != 0;
}

// Red, green and blue of two 0xAARRGGBB colours each within `tolerance`.
inline bool ColourNear(uint32_t a, uint32_t b, int32_t tolerance)
{
    for (int shift = 0; shift < 24; shift += 8) {
        // Signed, so 0x10 against 0x12 gives -2, within a tolerance of 2 but not 1.
        const int32_t d = static_cast<int32_t>((a >> shift) & 0xFF) - static_cast<int32_t>((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

}  // namespace zarn::test
