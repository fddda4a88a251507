/*
 * Expands colour-index pictures through the 16-entry palette into a temporary RGBA buffer and
 * hands that to the PNG writer.
 */
#include "display/ImageFiles.h"

#include <vector>

#include "platform/GlContext.h"
#include "platform/PngFile.h"

const uint32_t TexturePalette[16] = {
    0xFF000000, 0xFFFFFFFF, 0xFF880000, 0xFFAAFFEE, 0xFFCC44CC, 0xFF00CC55, 0xFF0000AA, 0xFFEEEE77,
    0xFFDD8855, 0xFF664400, 0xFFFF7777, 0xFF333333, 0xFF777777, 0xFFAAFF66, 0xFF0088FF, 0xFFBBBBBB,
};

HRESULT SaveImagePngWIC(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                        const std::string& fileName)
{
    if (!pixels || width <= 0 || height <= 0 || stride < width)
        return zarn::platform::GlInvalidArgument;
    std::vector<uint8_t> rgba;
    try {
        // Widening to size_t before multiplying keeps large pictures from overflowing 32-bit
        // arithmetic.
        rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    } catch (const std::bad_alloc&) {
        return zarn::platform::GlOutOfMemory;
    }
    uint8_t* out = rgba.data();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int32_t x = 0; x < width; ++x, out += 4) {
            // 0x82 selects entry 2, 0xFF880000, and is written as the bytes 88 00 00 FF. 0x02
            // lacks the top bit, so it becomes four zero bytes.
            const uint32_t colour = (row[x] & 0x80) ? TexturePalette[row[x] & 0x0F] : 0u;
            // PNG order is R, G, B, A, hence the shifts instead of copying the word.
            out[0] = static_cast<uint8_t>(colour >> 16);
            out[1] = static_cast<uint8_t>(colour >> 8);
            out[2] = static_cast<uint8_t>(colour);
            out[3] = static_cast<uint8_t>(colour >> 24);
        }
    }
    return zarn::platform::WritePngFile(fileName, rgba.data(), width, height, static_cast<size_t>(width) * 4,
                                        zarn::platform::PngLayout::Rgba)
               ? 0
               : zarn::platform::GlFail;
}
