/*
 * Formats printf text of any length and turns lines with in-band colour escapes into plain or ANSI
 * text. Both conversions use the same walker, so they agree on which characters are shown and
 * differ only in what a foreground escape becomes.
 */
#include "monitor/ConsoleLine.h"

#include <cstdio>

#include "platform/OutputQueue.h"

std::string ConsoleFormatV(const char* format, va_list args)
{
    // Measuring uses up an argument list, so it works on a copy and leaves args for the real pass.
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return {};
    // Room for the terminator vsnprintf writes, removed again below: "abc" needs 4 bytes and ends
    // as 3.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    return text;
}

std::string ConsoleFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = ConsoleFormatV(format, args);
    va_end(args);
    return text;
}

namespace {

// Walks a line the way a console row is written: calls colour(index) for a
// foreground escape and character(c) for everything shown.
template <typename Colour, typename Character>
void walkEscapes(const std::string& text, Colour colour, Character character)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\x1b') {
            character(c);
            continue;
        }
        if (i + 1 >= text.size() || text[i + 1] != '[')
            continue;  // a lone ESC is dropped
        if (i + 2 >= text.size()) {
            i += 1;
            continue;
        }
        const unsigned char attribute = static_cast<unsigned char>(text[i + 2]);
        // 0x19 calls colour(9), while a background such as 0x27 is shown as its character, an
        // apostrophe.
        if (attribute >= 0x10 && attribute <= 0x1F)
            colour(attribute & 0x0F);
        else
            character(static_cast<char>(attribute));
        i += 2;
    }
}

}  // namespace

std::string StripConsoleEscapes(const std::string& text)
{
    std::string plain;
    plain.reserve(text.size());
    walkEscapes(text, [](int) {}, [&](char c) { plain += c; });
    return plain;
}

std::string ConsoleEscapesToAnsi(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 16);
    bool coloured = false;
    walkEscapes(
        text,
        [&](int colour) {
            out += zarn::platform::AnsiColour(colour);
            coloured = colour != 7;
        },
        [&](char c) { out += c; });
    // Only the last colour matters: a line already back at 7 needs no reset.
    if (coloured)
        out += zarn::platform::AnsiColour(7);
    return out;
}
