/*
 * Formats printf-style text in a fixed stack buffer and writes it out as single bytes or as
 * two-byte characters, dropping what does not fit.
 */
#include "voxel/VoxelText.h"

#include <cstdarg>

namespace {

// Formats into `text`; the length written, cut to the buffer.
template <size_t N>
int Format(char (&text)[N], const char* format, va_list args)
{
    // The return value is the length the whole text would need, not what was stored: with N = 256,
    // a result of 300 is cut to 255.
    const int n = std::vsnprintf(text, N, format, args);
    if (n <= 0)
        return 0;
    return n < static_cast<int>(N) ? n : static_cast<int>(N) - 1;
}

}  // namespace

void WriteWide(std::FILE* file, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    const int length = Format(text, format, args);
    va_end(args);
    unsigned char wide[2 * sizeof(text)];
    for (int i = 0; i < length; ++i) {
        wide[2 * i] = static_cast<unsigned char>(text[i]);
        wide[2 * i + 1] = 0;
    }
    std::fwrite(wide, 2, static_cast<size_t>(length), file);
}

void WriteNarrow(std::FILE* file, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    const int length = Format(text, format, args);
    va_end(args);
    std::fwrite(text, 1, static_cast<size_t>(length), file);
}
