// FramePicture: the visible part of the VIC-II's frames as 32-bit pixels, the picture
// the desktop window shows. Raster lines 16..295 and pixels 86..477 of each line are
// visible: 392 x 280 pixels, or 392 x 560 with the scanline effect, which shows every
// line twice: freshly drawn in one row of the pair and, in the other, the previous
// frame's line darkened towards (15, 15, 15) and mixed with the fresh one. The fresh
// row alternates between the two from frame to frame.
//
// Everything runs on the emulation thread (once per line, once per frame) and
// allocates only when the VIC's frame size changes; the effect's switch may be
// flipped from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

class FramePicture {
public:
    static constexpr int32_t FirstLine = 16;
    static constexpr int32_t EndLine = 296;
    static constexpr int32_t FirstColumn = 86;
    static constexpr int32_t EndColumn = 478;
    static constexpr int32_t PictureWidth = EndColumn - FirstColumn;  // 392
    static constexpr int32_t PictureLines = EndLine - FirstLine;      // 280

    // Colour index -> pixel 0xAARRGGBB (bytes B, G, R, A in memory).
    static const uint32_t Palette[16];

    // One finished raster line of colour indices (the low four bits count). Ignored
    // outside the visible lines and before the first frame end made the buffer.
    void ConvertLine(int32_t line, const uint8_t* pixels);
    // The frame is finished: flips the field, fixes the visible area and (re)makes
    // the buffer for the VIC's frame size. The picture is then ready to hand over.
    void EndFrame(int32_t frameWidth, int32_t frameHeight);

    bool HasBuffer() const { return !buffer_.empty(); }
    const uint32_t* Pixels() const { return buffer_.data(); }
    int32_t Width() const { return pictureWidth_; }
    int32_t Height() const { return pictureHeight_; }
    int32_t FieldParity() const { return fieldParity_; }

    void SetScanlineEffect(bool on) { scanline_.store(on, std::memory_order_relaxed); }
    bool GetScanlineEffect() const { return scanline_.load(std::memory_order_relaxed); }

    // The scanline blend of one row: every byte b of `previous` becomes
    // avg(avg(b, c), fresh byte), c = 0x0F for blue, green, red and 0xFF for alpha,
    // avg rounding up. `count` is a multiple of 4 pixels.
    static void BlendScanline(uint32_t* previous, const uint32_t* fresh, int32_t count);

private:
    std::vector<uint32_t> buffer_;
    int32_t bufferFrameWidth_ = 0, bufferFrameHeight_ = 0;
    int32_t bufferPictureWidth_ = 0, bufferPictureHeight_ = 0;
    int32_t fieldParity_ = 0;
    int32_t firstLine_ = FirstLine, endLine_ = EndLine;
    int32_t firstColumn_ = FirstColumn, endColumn_ = EndColumn;
    int32_t pictureWidth_ = PictureWidth, pictureHeight_ = PictureLines;
    std::atomic<bool> scanline_{false};
};
