// IVICOutput: the voxel view's feed (render mode 2). The VIC hands it every character
// pixel of the display window and every sprite pixel, and waits in OnFrameDone until
// the view has finished with the frame.
//
// Pixel bytes: bit 7 set = a drawn pixel, bits 0-3 its colour; 0 = nothing. Sprite
// pixel bytes always carry bit 5 as well.
#pragma once

#include <cstdint>

class IVICOutput {
public:
    // One graphics pixel: its foreground and background layer bytes, the character or
    // bitmap cell's data address, the screen cell 0..999, the pixel's x and y (0..7)
    // within the cell, and where it lands (frame column, raster line).
    virtual void OnCharPixel(uint8_t foreground, uint8_t background, int32_t dataAddress, int32_t cell, int32_t x,
                             int32_t y, int32_t column, int32_t rasterLine) = 0;
    virtual void OnSpritePixel(int32_t sprite, uint8_t pixel, int32_t dataAddress, bool behind, int32_t column,
                               int32_t rasterLine) = 0;
    // The sprite's display ended; colours of the pixel pairs 01, 10 and 11.
    virtual void OnSpriteDone(int32_t sprite, const uint8_t* colours) = 0;
    // Synchronous: when it returns, the view is done with the frame's pixels.
    virtual void OnFrameDone() = 0;
    virtual ~IVICOutput() = default;
};
