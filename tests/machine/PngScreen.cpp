/*
 * Copies the pixel data of each finished frame, so a test can inspect it after the callback
 * returns, and logs the callbacks in one shared list. Separately, turns a buffer of colour indices
 * into an RGB picture file.
 */
#include "PngScreen.h"

#include <cstdio>
#include <memory>

#ifdef ZARN_HAVE_PNG
#include <png.h>
#endif

namespace zarn::test {

void PngScreen::onRasterLine(int32_t, int32_t, const uint8_t*)
{
    // Adjacent line calls share one entry: 312 in a row log a single "RasterLines".
    if (calls.empty() || calls.back() != "RasterLines")
        calls.push_back("RasterLines");
    ++rasterLines;
}

void PngScreen::onFrameReady(int32_t w, int32_t h, int32_t stride, const uint8_t* layerBlock, const uint8_t* frame)
{
    // Four planes of stride * 312 bytes lie back to back, 162240 each at stride 520; h does not
    // limit the copy.
    layers.assign(layerBlock, layerBlock + static_cast<size_t>(stride) * 312 * 4);
    calls.push_back("FrameReady");
    width = w;
    height = h;
    lastFrame.assign(frame, frame + static_cast<size_t>(stride) * 312);
}

bool WritePng(const std::filesystem::path& path, const uint8_t* frame, int32_t width, int32_t height)
{
#ifdef ZARN_HAVE_PNG
    // The VIC.bmp palette.
    static const uint8_t palette[16][3] = {
        {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0x88, 0x00, 0x00}, {0xAA, 0xFF, 0xEE},
        {0xCC, 0x44, 0xCC}, {0x00, 0xCC, 0x55}, {0x00, 0x00, 0xAA}, {0xEE, 0xEE, 0x77},
        {0xDD, 0x88, 0x55}, {0x66, 0x44, 0x00}, {0xFF, 0x77, 0x77}, {0x33, 0x33, 0x33},
        {0x77, 0x77, 0x77}, {0xAA, 0xFF, 0x66}, {0x00, 0x88, 0xFF}, {0xBB, 0xBB, 0xBB},
    };
    // Everything with a destructor exists before setjmp: libpng reports errors by longjmp.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    // volatile: the error path after setjmp closes it.
    std::FILE* volatile file = std::fopen(path.string().c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // setjmp first gives 0; a later libpng error returns here with nonzero and takes the cleanup
    // path. The null tests must precede png_jmpbuf, which needs a valid png.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
        // Pixel x 10, y 2 is byte 1050, whatever the width; the mask keeps the palette index
        // within 0-15.
        for (int32_t x = 0; x < width; ++x)
            for (int32_t k = 0; k < 3; ++k)
                row[static_cast<size_t>(x) * 3 + k] = palette[frame[static_cast<size_t>(y) * 520 + x] & 15][k];
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered bytes, so a failure here means an incomplete file.
    return std::fclose(file) == 0;
#else
    (void)path;
    (void)frame;
    (void)width;
    (void)height;
    return false;
#endif
}

}  // namespace zarn::test
