/*
 * Turns pixel rows into a PNG held in memory and, for a file, hands over the finished bytes.
 * libpng pushes its output through appendBytes into the caller's vector, and an error inside it
 * jumps back into encodeRows, which reports false.
 */
#include "platform/PngFile.h"

#include <csetjmp>
#include <png.h>

#include "platform/Files.h"

namespace zarn::platform {

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

// libpng reports errors by long jump: the row table is made before the jump point and
// nothing with a destructor is created after it.
bool encodeRows(png_bytep* rows, int32_t width, int32_t height, int colourType, std::vector<uint8_t>& out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // The first pass gets 0 here; a later libpng error returns to this point with a nonzero value.
    // png and info are not changed after setjmp, so they are still valid to free. The bytes
    // appended before the error stay in out, so only the return value tells whether it is a whole
    // image.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool EncodePng(const uint8_t* pixels, int32_t width, int32_t height, size_t stride, PngLayout layout,
               std::vector<uint8_t>& out)
{
    out.clear();
    if (!pixels || width <= 0 || height <= 0)
        return false;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    // An RGB image 3 pixels wide with a stride of 12 has row 2 at byte 24; the last 3 bytes of
    // each row are padding that is not encoded.
    for (int32_t y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(pixels + static_cast<size_t>(y) * stride);
    return encodeRows(rows.data(), width, height,
                      layout == PngLayout::Rgba ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, out);
}

bool WritePngFile(const std::filesystem::path& path, const uint8_t* pixels, int32_t width, int32_t height,
                  size_t stride, PngLayout layout, std::string* error)
{
    std::vector<uint8_t> png;
    if (!EncodePng(pixels, width, height, stride, layout, png)) {
        if (error)
            *error = "PNG encoding failed";
        return false;
    }
    // Reached only with a complete image, so an encoding error leaves the path untouched.
    return WriteFileAtomic(path, png.data(), png.size(), error);
}

}  // namespace zarn::platform
