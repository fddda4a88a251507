// PNG files through libpng: 8-bit RGB or RGBA rows, written so that a failed save
// keeps the old file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zarn::platform {

enum class PngLayout { Rgb, Rgba };

// Encodes `height` rows of `width` pixels (3 or 4 bytes each, `stride` bytes apart)
// into `out`. False when libpng refuses.
bool EncodePng(const uint8_t* pixels, int32_t width, int32_t height, size_t stride, PngLayout layout,
               std::vector<uint8_t>& out);

// Encodes and writes the file atomically; false with `error` set on failure.
bool WritePngFile(const std::filesystem::path& path, const uint8_t* pixels, int32_t width, int32_t height,
                  size_t stride, PngLayout layout, std::string* error = nullptr);

}  // namespace zarn::platform
