// Console output lines: texts that switch their colour in-band with ESC '[' and one
// attribute character (0x10-0x1F foreground, 0x20-0x2F background, colour index =
// character & 0x0F). Every line starts in the normal colour.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

using ConsoleLines = std::vector<std::string>;

namespace ConsoleAttribute {
inline constexpr char Normal = 0x17;   // grey
inline constexpr char Dim = 0x18;      // dark grey: debug trace lines
inline constexpr char Error = 0x19;    // bright red
inline constexpr char Notice = 0x1B;   // bright yellow
inline constexpr char Product = 0x1C;  // bright blue: the product word
inline constexpr char Heading = 0x1F;  // white
}  // namespace ConsoleAttribute

// The three characters that switch to an attribute.
inline std::string Attr(char attribute)
{
    return std::string{'\x1b', '[', attribute};
}

// printf into a text of any length (no fixed buffer cuts a listing line).
std::string ConsoleFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string ConsoleFormatV(const char* format, va_list args);

// A line in one attribute: ErrorLine("...") is Attr(Error) + the text.
inline std::string AttrLine(char attribute, const std::string& text)
{
    return Attr(attribute) + text;
}
inline std::string ErrorLine(const std::string& text) { return AttrLine(ConsoleAttribute::Error, text); }
inline std::string NoticeLine(const std::string& text) { return AttrLine(ConsoleAttribute::Notice, text); }
inline std::string HeadingLine(const std::string& text) { return AttrLine(ConsoleAttribute::Heading, text); }

// The text without its escapes (what a pipe or file gets), and the text with each
// foreground escape as an ANSI colour sequence (what a terminal gets); an escape
// with any other character shows that character, as the console window does.
std::string StripConsoleEscapes(const std::string& text);
std::string ConsoleEscapesToAnsi(const std::string& text);
