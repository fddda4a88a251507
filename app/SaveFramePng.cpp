#include "app/SaveFramePng.h"

#include <csetjmp>
#include <png.h>
#include <vector>

#include "platform/Files.h"

const uint32_t FramePalette[16] = {
    0xFF000000, 0xFFFFFFFF, 0xFF68372B, 0xFF70A4B2, 0xFF6F3D86, 0xFF588D43, 0xFF352879, 0xFFB8C76F,
    0xFF6F4F25, 0xFF433900, 0xFF9A6759, 0xFF444444, 0xFF6C6C6C, 0xFF9AD284, 0xFF6C5EB5, 0xFF959595,
};

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

// libpng reports errors by long jump; nothing with a destructor lives in this frame.
bool encode(const std::vector<uint8_t>& rgb, std::vector<uint8_t>& out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_bytep> rows(ScreenshotHeight);
    for (int32_t y = 0; y < ScreenshotHeight; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * ScreenshotWidth * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, ScreenshotWidth, ScreenshotHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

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
        const uint8_t* line = frame + static_cast<size_t>(ScreenshotTop + y) * FrameWidth + ScreenshotLeft;
        for (int32_t x = 0; x < ScreenshotWidth; ++x) {
            const uint32_t colour = FramePalette[line[x] & 0x0F];
            *out++ = static_cast<uint8_t>(colour >> 16);
            *out++ = static_cast<uint8_t>(colour >> 8);
            *out++ = static_cast<uint8_t>(colour);
        }
    }
    std::vector<uint8_t> png;
    if (!encode(rgb, png)) {
        if (error)
            *error = "PNG encoding failed";
        return false;
    }
    return zarn::platform::WriteFileAtomic(path, png.data(), png.size(), error);
}
