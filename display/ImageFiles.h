// Pictures of C64 colour indices as PNG files.
#pragma once

#include <cstdint>
#include <string>

#include "core/Log.h"

// Texture palette of the 3D views, 0xAARRGGBB by colour index.
extern const uint32_t TexturePalette[16];

// Writes an 8-bit picture (rows `stride` bytes apart) as a 32-bit PNG with alpha: a
// byte with its top bit set is the texture palette's colour of its low four bits,
// any other byte a fully transparent pixel. 0 on success, else the failure's code.
HRESULT SaveImagePngWIC(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                        const std::string& fileName);
