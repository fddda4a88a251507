// Text output of the dumps and exports. Dumps are 16-bit little-endian characters
// without a byte-order mark; exports are plain bytes. Both carry every "\r\n"
// themselves: files are opened in binary mode.
#pragma once

#include <cstdio>

// printf into `file` as UTF-16LE (the texts are ASCII); at most 1023 characters.
void WriteWide(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// printf into `file`, each piece at most 255 characters.
void WriteNarrow(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
