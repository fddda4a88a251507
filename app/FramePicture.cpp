#include "app/FramePicture.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const uint32_t FramePicture::Palette[16] = {
    0xFF000000, 0xFFFFFFFF, 0xFF880000, 0xFFAAFFEE, 0xFFCC44CC, 0xFF00CC55, 0xFF0000AA, 0xFFEEEE77,
    0xFFDD8855, 0xFF664400, 0xFFFF7777, 0xFF333333, 0xFF777777, 0xFFAAFF66, 0xFF0088FF, 0xFFBBBBBB,
};

void FramePicture::ConvertLine(int32_t line, const uint8_t* pixels)
{
    if (line < firstLine_ || line >= endLine_ || buffer_.empty() || !pixels)
        return;
    const bool scanline = scanline_.load(std::memory_order_relaxed);
    const int32_t k = scanline ? 2 : 1;
    const int32_t row = k * (line - firstLine_) + fieldParity_;
    uint32_t* out = buffer_.data() + static_cast<size_t>(row) * static_cast<size_t>(pictureWidth_);
    const uint8_t* in = pixels + firstColumn_;
    // The high bits of a colour byte belong to the VIC's other pipelines.
    for (int32_t i = 0; i < pictureWidth_; ++i)
        out[i] = Palette[in[i] & 0x0F];
    if (scanline) {
        const int32_t partner = 2 * (line - firstLine_) + (1 - fieldParity_);
        BlendScanline(buffer_.data() + static_cast<size_t>(partner) * static_cast<size_t>(pictureWidth_), out,
                      pictureWidth_);
    }
}

void FramePicture::BlendScanline(uint32_t* previous, const uint32_t* fresh, int32_t count)
{
#if defined(__SSE2__)
    const __m128i dark = _mm_set1_epi32(static_cast<int>(0xFF0F0F0Fu));
    for (int32_t i = 0; i + 4 <= count; i += 4) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i));
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fresh + i));
        // pavgb: (x + y + 1) >> 1 per byte.
        b = _mm_avg_epu8(_mm_avg_epu8(b, dark), n);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(previous + i), b);
    }
#else
    auto* b = reinterpret_cast<uint8_t*>(previous);
    const auto* n = reinterpret_cast<const uint8_t*>(fresh);
    for (int32_t i = 0; i < count * 4; ++i) {
        const uint32_t c = (i & 3) == 3 ? 0xFF : 0x0F;
        const uint32_t dark = (b[i] + c + 1) / 2;
        b[i] = static_cast<uint8_t>((dark + n[i] + 1) / 2);
    }
#endif
}

void FramePicture::EndFrame(int32_t frameWidth, int32_t frameHeight)
{
    const bool scanline = scanline_.load(std::memory_order_relaxed);
    // Without the effect the fresh row is always the first of its pair; a parity left
    // at 1 would shift the picture down by a row.
    fieldParity_ = scanline ? 1 - fieldParity_ : 0;
    const int32_t k = scanline ? 2 : 1;
    firstLine_ = FirstLine;
    endLine_ = EndLine;
    firstColumn_ = FirstColumn;
    endColumn_ = EndColumn;
    pictureWidth_ = PictureWidth;
    pictureHeight_ = PictureLines * k;
    if (buffer_.empty() || frameWidth != bufferFrameWidth_ || frameHeight != bufferFrameHeight_) {
        // Room for the doubled picture whatever the effect; cleared, so rows that a
        // shorter (NTSC) frame never draws stay black.
        const size_t size = static_cast<size_t>(frameWidth > 0 ? frameWidth : 0) *
                            static_cast<size_t>(frameHeight > 0 ? frameHeight : 0) * 2;
        const size_t needed = static_cast<size_t>(PictureWidth) * PictureLines * 2;
        buffer_.assign(size > needed ? size : needed, 0u);
        bufferFrameWidth_ = frameWidth;
        bufferFrameHeight_ = frameHeight;
        bufferPictureWidth_ = pictureWidth_;
        bufferPictureHeight_ = pictureHeight_;
    }
}
