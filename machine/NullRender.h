// NullRender: the do-nothing screen and voxel feed a VIC uses until the application
// gives it its own, so the VIC never tests for a missing one on its hot path.
#pragma once

#include "machine/IRenderScreen.h"
#include "machine/IVICOutput.h"

class NullRender final : public IRenderScreen, public IVICOutput {
public:
    // IRenderScreen
    void onNewFrame() override;
    void onRasterLine(int32_t line, int32_t width, const uint8_t* pixels) override;
    void onFrameReady(int32_t width, int32_t height, int32_t stride, const uint8_t* layers,
                      const uint8_t* frame) override;
    void onFrameEnd() override;

    // IVICOutput
    void OnCharPixel(uint8_t foreground, uint8_t background, int32_t dataAddress, int32_t cell, int32_t x, int32_t y,
                     int32_t column, int32_t rasterLine) override;
    void OnSpritePixel(int32_t sprite, uint8_t pixel, int32_t dataAddress, bool behind, int32_t column,
                       int32_t rasterLine) override;
    void OnSpriteDone(int32_t sprite, const uint8_t* colours) override;
    void OnFrameDone() override;
};
