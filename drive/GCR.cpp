#include "drive/GCR.h"

namespace {
// 5-bit codes of the nibbles 0 to F.
constexpr uint8_t NibbleCode[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                    0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};
}  // namespace

uint8_t* EncodeGCR(uint8_t* output, const uint8_t* input, size_t length)
{
    for (size_t i = 0; i < length; i += 4) {
        uint64_t bits = 0;
        for (size_t j = 0; j < 4; ++j) {
            const uint8_t b = i + j < length ? input[i + j] : 0;
            bits = (bits << 10) | (static_cast<uint64_t>(NibbleCode[b >> 4]) << 5) | NibbleCode[b & 15];
        }
        for (int k = 4; k >= 0; --k)
            *output++ = static_cast<uint8_t>(bits >> (8 * k));
    }
    return output;
}
