/*
 * Owns zero-terminated text for the machine core and supplies formatting, case, trimming,
 * escaping, splitting and parsing helpers on std::string. Text enters a String through store,
 * which reuses or replaces the buffer; the constructors call it, so the buffer pointer is set from
 * then on and length() can scan it. FormatString and FormatWString share FormatStringV, both
 * functions for invisible characters rely on shownLength, and both splitters run splitQuoted. The
 * parsers report failure by returning false and then leave the caller's value alone.
 */
#include "core/String.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

String::String()
{
    store("", 0);
}

String::String(const char* format, ...)
{
    char buffer[MaxFormatted + 2];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, MaxFormatted + 1, format, args);
    va_end(args);
    if (n < 0)
        buffer[0] = '\0';
    store(buffer, strlen(buffer));
}

String::String(const String& other)
{
    store(other.c_str(), other.length());
}

String& String::operator=(const String& other)
{
    if (this != &other)
        Set(other.c_str());
    return *this;
}

String::~String() = default;

size_t String::length() const
{
    return strlen(text_.get());
}

void String::store(const char* text, size_t length)
{
    // The extra one is the terminator: 40 characters need 41 bytes, and a new buffer gets 73,
    // which then takes texts of up to 72 characters without another allocation.
    if (!text_ || capacity_ < length + 1) {
        // The old buffer may hold the text being stored (Set(s.c_str())): copy first.
        std::unique_ptr<char[]> fresh(new char[length + Spare]);
        memcpy(fresh.get(), text, length);
        fresh[length] = '\0';
        text_ = std::move(fresh);
        capacity_ = length + Spare;
        return;
    }
    // The text may be part of this same buffer, and overlapping ranges need memmove rather than
    // memcpy.
    memmove(text_.get(), text, length);
    text_[length] = '\0';
}

void String::Set(const char* text)
{
    if (!text)
        text = "";
    store(text, strlen(text));
}

String& String::Replace(const char* search, const char* replacement)
{
    constexpr size_t Budget = 1023;
    const size_t searchLength = strlen(search);
    // An empty search text matches at p itself and moves p by nothing; with an empty replacement
    // the loop would never end.
    if (searchLength == 0)
        return *this;
    const size_t replacementLength = strlen(replacement);
    std::string work;
    const char* p = text_.get();
    size_t used = 0;
    for (const char* hit = strstr(p, search); hit; hit = strstr(p, search)) {
        // Counts the text before the hit plus its replacement, but not the tail: replacing "a" by
        // "bb" in "xay" uses 1 + 2 = 3. The hit that would exceed the budget stays unchanged, with
        // all text after it.
        used += static_cast<size_t>(hit - p) + replacementLength;
        if (used > Budget)
            break;
        work.append(p, hit);
        work.append(replacement, replacementLength);
        // The search resumes behind the hit in the old text, so a replacement that contains the
        // search text is not replaced again.
        p = hit + searchLength;
    }
    work.append(p);
    store(work.c_str(), work.size());
    return *this;
}

std::string FormatStringV(const char* format, va_list args)
{
    if (!format)
        return std::string();
    char buffer[512];
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0)
        return std::string();
    return std::string(buffer);
}

std::string FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = FormatStringV(format, args);
    va_end(args);
    return s;
}

std::string FormatWString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = FormatStringV(format, args);
    va_end(args);
    return s;
}

std::string ToLower(const std::string& text)
{
    std::string s = text;
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string ToUpper(const std::string& text)
{
    std::string s = text;
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string Trim(const std::string& text, char c)
{
    size_t first = text.find_first_not_of(c);
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(c);
    return text.substr(first, last - first + 1);
}

namespace {

// The length of the UTF-8 sequence at `i` that shows as a character: 0 for a control
// character or a byte that starts no valid sequence.
size_t shownLength(std::string_view text, size_t i)
{
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return (c < 0x20 && c != '\t') || c == 0x7F ? 0 : 1;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, 0xF5 and above only code points
    // beyond U+10FFFF, and 0x80 to 0xBF are continuation bytes, so none of them may lead.
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    // Overlong forms, surrogates and code points above U+10FFFF, and the C1 controls.
    const unsigned char next = byte(i + 1);
    if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0) || (c == 0xF0 && next < 0x90) ||
        (c == 0xF4 && next >= 0x90) || (c == 0xC2 && next < 0xA0))
        return 0;
    return length;
}

}  // namespace

bool HasInvisible(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t length = shownLength(text, i);
        if (length == 0)
            return true;
        i += length;
    }
    return false;
}

std::string VisibleText(std::string_view text)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = shownLength(text, i);
        if (length != 0) {
            shown.append(text, i, length);
            i += length;
            continue;
        }
        // Escapes one byte and looks again at the next: C2 9B, a C1 control, becomes \xC2\x9B
        // because 9B alone starts no sequence, while plain text after a bad lead byte survives.
        const auto c = static_cast<unsigned char>(text[i++]);
        shown += "\\x";
        shown += Digits[c >> 4];
        shown += Digits[c & 0x0F];
    }
    return shown;
}

namespace {

// One walk for both splitters. Double and single quotes toggle independent flags
// (they do not nest) and stay in the piece; a separator inside quotes is text.
template <typename IsSeparator>
std::vector<std::string> splitQuoted(const std::string& text, IsSeparator isSeparator, bool keepEmpty)
{
    std::vector<std::string> pieces;
    std::string piece;
    bool inDouble = false, inSingle = false;
    for (char c : text) {
        if (isSeparator(c) && !inDouble && !inSingle) {
            if (keepEmpty || !piece.empty())
                pieces.push_back(piece);
            piece.clear();
            continue;
        }
        if (c == '"')
            inDouble = !inDouble;
        else if (c == '\'')
            inSingle = !inSingle;
        piece += c;
    }
    // A last empty piece is dropped even with keepEmpty: "a,,b," gives "a", "" and "b". An
    // unclosed quote keeps the rest as one piece.
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

}  // namespace

std::vector<std::string> Split(const std::string& text, char separator)
{
    return splitQuoted(text, [separator](char c) { return c == separator; }, true);
}

std::vector<std::string> SplitAny(const std::string& text, const std::string& separators)
{
    // Dropping empty pieces makes a run of separators count as one.
    return splitQuoted(text, [&separators](char c) { return separators.find(c) != std::string::npos; }, false);
}

bool ParseNumber(const std::string& text, int32_t& value)
{
    if (text.empty())
        return false;
    int base = 10;
    size_t skip = 0;
    // A prefix counts only with something after it: "$" alone is tried as decimal and fails for
    // want of a digit, while "$1F" gives 31 and "%101" gives 5.
    if (text.size() > 2 && text[0] == '0' && text[1] == 'x') {
        base = 16;
        skip = 2;
    } else if (text.size() > 1 && text[0] == '%') {
        base = 2;
        skip = 1;
    } else if (text.size() > 1 && text[0] == '$') {
        base = 16;
        skip = 1;
    }
    const char* start = text.c_str() + skip;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    long long v = strtoll(start, &end, base);
    // The wider type lets the range be tested before the cast: "$FFFFFFFF" is 4294967295 and is
    // refused, not turned into -1.
    if (end == start || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool ParseBool(const std::string& text, bool& value)
{
    if (text.empty())
        return false;
    // The first character alone decides here, so "10" is true and "0x1" is false.
    if (text[0] == '0') {
        value = false;
        return true;
    }
    if (text[0] == '1') {
        value = true;
        return true;
    }
    const std::string lower = ToLower(text);
    if (lower == "false" || lower == "no" || lower == "off") {
        value = false;
        return true;
    }
    if (lower == "true" || lower == "yes" || lower == "on") {
        value = true;
        return true;
    }
    return false;
}
