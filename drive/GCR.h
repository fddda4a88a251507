// The 4-bit to 5-bit group code of Commodore disc drives: no code holds more than
// two 0 bits in a row, so the read electronics see a flux transition at least every
// third bit cell, and none holds the ten 1 bits that make a SYNC mark.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the GCR code of `length` input bytes, 5 output bytes per group of 4 input
// bytes, most significant bit first; each byte gives its high nibble, then its low
// nibble. A last group of fewer than 4 bytes is filled up with zero bytes (never read
// past the input). Returns the position after the last written byte.
uint8_t* EncodeGCR(uint8_t* output, const uint8_t* input, size_t length);

// Bytes of GCR that `length` input bytes give.
constexpr size_t GCRSize(size_t length) { return (length + 3) / 4 * 5; }

// Reads `length` bytes back from their GCR code (GCRSize(length) bytes at `input`).
// False when a 5-bit group is no nibble's code (the bytes from there on are unset).
bool DecodeGCR(uint8_t* output, const uint8_t* input, size_t length);
