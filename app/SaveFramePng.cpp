/*
 * Cuts the visible window out of a raw frame that holds one colour index per byte, expands each
 * index to three bytes through the palette and passes the packed buffer to the PNG writer, whose
 * result is returned unchanged.
 */
#include "app/SaveFramePng.h"

#include <vector>

#include "platform/PngFile.h"

const uint32_t FramePalette[16] = {
    0xFF000000, 0xFFFFFFFF, 0xFF68372B, 0xFF70A4B2, 0xFF6F3D86, 0xFF588D43, 0xFF352879, 0xFFB8C76F,
    0xFF6F4F25, 0xFF433900, 0xFF9A6759, 0xFF444444, 0xFF6C6C6C, 0xFF9AD284, 0xFF6C5EB5, 0xFF959595,
};

bool SaveFramePng(const uint8_t* frame, const std::string& path, std::string* error)
{
    if (!frame) {
        if (error)
            *error = "no frame";
        return false;
    }
    // Every pixel is opaque, so the picture is stored without alpha.
    std::vector<uint8_t> rgb(static_cast<size_t>(ScreenshotWidth) * ScreenshotHeight * 3);
    uint8_t* out = rgb.data();
    for (int32_t y = 0; y < ScreenshotHeight; ++y) {
        // The first saved pixel lies 16 * 520 + 95 = 8415 bytes into the frame; each further row
        // starts 520 bytes later.
        const uint8_t* line = frame + static_cast<size_t>(ScreenshotTop + y) * FrameWidth + ScreenshotLeft;
        for (int32_t x = 0; x < ScreenshotWidth; ++x) {
            // Red goes out first: entry 14, 0xFF6C5EB5, becomes the bytes 6C 5E B5.
            const uint32_t colour = FramePalette[line[x] & 0x0F];
            *out++ = static_cast<uint8_t>(colour >> 16);
            *out++ = static_cast<uint8_t>(colour >> 8);
            *out++ = static_cast<uint8_t>(colour);
        }
    }
    return zarn::platform::WritePngFile(path, rgb.data(), ScreenshotWidth, ScreenshotHeight,
                                        static_cast<size_t>(ScreenshotWidth) * 3, zarn::platform::PngLayout::Rgb,
                                        error);
}
