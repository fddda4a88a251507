// A test screen: keeps the VIC's finished frames and the order of its calls, and
// writes a frame as a PNG picture (through the VIC.bmp palette) so that people can
// look at what a test drew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/IRenderScreen.h"
#include "machine/IVICOutput.h"

namespace zarn::test {

class PngScreen final : public IRenderScreen {
public:
    void onNewFrame() override { calls.push_back("NewFrame"); }
    void onRasterLine(int32_t line, int32_t width, const uint8_t* pixels) override;
    void onFrameReady(int32_t width, int32_t height, int32_t stride, const uint8_t* layers,
                      const uint8_t* frame) override;
    void onFrameEnd() override { calls.push_back("FrameEnd"); }

    // 520 x 312 indices of the last frame handed over, and its size.
    std::vector<uint8_t> lastFrame;
    std::vector<uint8_t> layers;  // L0..L3 as handed over with the last frame
    int32_t width = 0;
    int32_t height = 0;
    int32_t rasterLines = 0;  // onRasterLine calls since the last frame
    std::vector<std::string> calls;  // frame-level calls in order ("RasterLines" counts lines)
};

// A voxel view that counts what it is handed.
class CountingVoxels final : public IVICOutput {
public:
    void OnCharPixel(uint8_t foreground, uint8_t, int32_t, int32_t cell, int32_t, int32_t, int32_t, int32_t) override
    {
        ++charPixels;
        if (foreground & 0x80)
            ++foregroundPixels;
        lastCell = cell;
    }
    void OnSpritePixel(int32_t, uint8_t pixel, int32_t, bool, int32_t, int32_t) override
    {
        ++spritePixels;
        if ((pixel & 0xA0) == 0xA0)
            ++drawnSpritePixels;
    }
    void OnSpriteDone(int32_t, const uint8_t*) override { ++spriteDone; }
    void OnFrameDone() override { ++frames; }

    int64_t charPixels = 0;
    int64_t foregroundPixels = 0;
    int64_t spritePixels = 0;
    int64_t drawnSpritePixels = 0;
    int64_t spriteDone = 0;
    int32_t frames = 0;
    int32_t lastCell = -1;
};

// Writes width x height colour indices (rows 520 bytes apart) as an RGB PNG; false
// when PNG support is not built in or the file cannot be written.
bool WritePng(const std::filesystem::path& path, const uint8_t* frame, int32_t width, int32_t height);

}  // namespace zarn::test
