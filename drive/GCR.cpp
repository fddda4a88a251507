/*
 * Turns bytes into pairs of 5-bit codes and back, working on 40-bit groups of four bytes; the
 * decoding table is derived from the encoding table at compile time, so the two always agree.
 */
#include "drive/GCR.h"

#include <array>

namespace {
// 5-bit codes of the nibbles 0 to F.
constexpr uint8_t NibbleCode[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                    0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};
constexpr int8_t NoNibble = -1;

// The nibble of each 5-bit code, NoNibble for the 16 codes that stand for none.
constexpr std::array<int8_t, 32> NibbleOfCode = [] {
    std::array<int8_t, 32> table{};
    // Without this, unused codes would keep the value 0 and decode as nibble 0 instead of failing.
    table.fill(NoNibble);
    for (int8_t nibble = 0; nibble < 16; ++nibble)
        table[NibbleCode[nibble]] = nibble;
    return table;
}();
}  // namespace

uint8_t* EncodeGCR(uint8_t* output, const uint8_t* input, size_t length)
{
    for (size_t i = 0; i < length; i += 4) {
        uint64_t bits = 0;
        for (size_t j = 0; j < 4; ++j) {
            const uint8_t b = i + j < length ? input[i + j] : 0;
            // Each byte appends ten bits: $08 gives the codes $0A and $09, so 01010 01001.
            bits = (bits << 10) | (static_cast<uint64_t>(NibbleCode[b >> 4]) << 5) | NibbleCode[b & 15];
        }
        for (int k = 4; k >= 0; --k)
            *output++ = static_cast<uint8_t>(bits >> (8 * k));
    }
    return output;
}

bool DecodeGCR(uint8_t* output, const uint8_t* input, size_t length)
{
    for (size_t i = 0; i < length; i += 4, input += 5) {
        uint64_t bits = 0;
        for (size_t k = 0; k < 5; ++k)
            bits = (bits << 8) | input[k];
        // A short last group still reads five input bytes, but its padding codes go unchecked.
        for (size_t j = 0; j < 4 && i + j < length; ++j) {
            // The high code of byte 0 sits in bits 39-35, that of byte 3 in bits 9-5.
            const int8_t high = NibbleOfCode[(bits >> (35 - 10 * j)) & 31];
            const int8_t low = NibbleOfCode[(bits >> (30 - 10 * j)) & 31];
            if (high == NoNibble || low == NoNibble)
                return false;
            output[i + j] = static_cast<uint8_t>(high << 4 | low);
        }
    }
    return true;
}
