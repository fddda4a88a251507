// IRenderScreen: where the VIC-II hands its finished raster lines and frames. The
// application implements it (palette conversion, windows); the VIC calls it on the
// emulation thread from inside its clock, so an implementation that passes data to
// another thread copies it first.
//
// Colour indices are one byte per pixel (0..15). Frame and layer rows have a stride
// of 520 bytes for PAL and NTSC alike.
#pragma once

#include <cstdint>

class IRenderScreen {
public:
    // End of every frame, last, after the VIC has moved on to its next buffer.
    virtual void onNewFrame() = 0;
    // End of every raster line in render mode 0, before the frame end of that line;
    // `line` is the frame row it was drawn into: the raster line, or on NTSC 263-290
    // for raster lines 0-27, which a screen shows below line 262 (the frame is handed
    // over after them). The pointer stays valid until the VIC draws the same buffer
    // again (25 frames).
    virtual void onRasterLine(int32_t line, int32_t width, const uint8_t* pixels) = 0;
    // End of every frame in render modes 0 and 1: the finished frame and the four
    // 520 x 312 layers (L0..L3, one after the other; valid until the next frame).
    virtual void onFrameReady(int32_t width, int32_t height, int32_t stride, const uint8_t* layers,
                              const uint8_t* frame) = 0;
    // End of every frame, first, in every render mode.
    virtual void onFrameEnd() = 0;

protected:
    ~IRenderScreen() = default;
};
