// Stand-in ROM images for ROM files that cannot be read, so that the machine can
// still be built and shows that something is missing.
#pragma once

#include <cstdint>
#include <vector>

// 8192 bytes: JMP $E000 at $E000 and a reset vector of $E000, so the processor
// loops in place.
std::vector<uint8_t> SubstituteKernalRom();

// 4096 bytes: a font of 128 characters of 8 x 8 pixels in screen-code order (the
// letters, digits and signs; the graphics characters are left blank), then zeros.
std::vector<uint8_t> SubstituteCharRom();
