#include "platform/PngFile.h"

#include <csetjmp>
#include <cstring>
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

struct ReadSource {
    const std::vector<uint8_t>& data;
    size_t offset;
};

void readBytes(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
    if (length > source->data.size() - source->offset)
        png_error(png, "file ends early");
    std::memcpy(out, source->data.data() + source->offset, length);
    source->offset += length;
}

// The header, with every picture made 8-bit RGBA: palettes expanded, grey made
// colour, 16-bit channels cut, a missing alpha filled with opaque.
bool readHeader(png_structp png, png_infop info, ReadSource& source, png_uint_32& width, png_uint_32& height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &source, readBytes);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == static_cast<size_t>(width) * 4;
}

// As with writing, nothing with a destructor is made between setjmp and the end.
bool decodeRows(png_bytep* rows, size_t rowCount, png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (png_get_image_height(png, info) != rowCount)
        return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool ReadPngFile(const std::filesystem::path& path, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height,
                 std::string* error, size_t maxPixels)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    std::vector<uint8_t> data;
    if (!ReadWholeFile(path, size_t{1} << 30, data, error))
        return false;
    if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0)
        return fail("not a PNG file");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return fail("libpng refused");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail("libpng refused");
    }
    ReadSource source{data, 0};
    png_uint_32 w = 0, h = 0;
    const bool headerOk = readHeader(png, info, source, w, h);
    if (!headerOk || w == 0 || h == 0 || static_cast<size_t>(w) * h > maxPixels) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(headerOk ? "picture size not accepted" : "damaged PNG file");
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = pixels.data() + static_cast<size_t>(y) * w * 4;
    const bool ok = decodeRows(rows.data(), rows.size(), png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok)
        return fail("damaged PNG file");
    rgba = std::move(pixels);
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

bool EncodePng(const uint8_t* pixels, int32_t width, int32_t height, size_t stride, PngLayout layout,
               std::vector<uint8_t>& out)
{
    out.clear();
    if (!pixels || width <= 0 || height <= 0)
        return false;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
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
    return WriteFileAtomic(path, png.data(), png.size(), error);
}

}  // namespace zarn::platform
