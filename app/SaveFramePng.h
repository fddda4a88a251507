// The exit screenshot: the visible part of a raw VIC-II frame as a PNG file.
#pragma once

#include <cstdint>
#include <string>

// Frame geometry of the VIC-II's frame ring and the part of it that is saved.
inline constexpr int32_t FrameWidth = 520;
inline constexpr int32_t FrameHeight = 312;
inline constexpr int32_t ScreenshotLeft = 95;
inline constexpr int32_t ScreenshotTop = 16;
inline constexpr int32_t ScreenshotWidth = 384;
inline constexpr int32_t ScreenshotHeight = 272;

// Frame palette, 0xAARRGGBB by colour index.
extern const uint32_t FramePalette[16];

// Writes the 384 x 272 pixels that start at (95, 16) of the 520 x 312 frame (low 4
// bits of each byte = colour index) as a PNG. The file is replaced only when it was
// written completely. False with `error` set on failure.
bool SaveFramePng(const uint8_t* frame, const std::string& path, std::string* error = nullptr);
