// String: the machine core's owned narrow text, plus the string helpers that the
// command line, the consoles, the scripts and the configuration code share.
//
// All text is UTF-8. The "wide" helpers keep their names for the callers that
// think in wide text, and work on the same UTF-8 std::string.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Owned text with the reuse rule of the machine core: a buffer is kept while it is
// large enough, otherwise replaced by one of length + 33 bytes.
class String {
public:
    static constexpr size_t MaxFormatted = 1022;  // a formatted String is cut here
    static constexpr size_t Spare = 33;           // terminator plus 32 spare bytes

    String();
    explicit String(const char* format, ...) __attribute__((format(printf, 2, 3)));
    String(const String& other);
    String& operator=(const String& other);
    virtual ~String();

    void Set(const char* text);
    // Replaces occurrences from left to right within a 1023-character budget.
    String& Replace(const char* search, const char* replacement);

    const char* c_str() const { return text_.get(); }
    size_t length() const;
    uint64_t capacity() const { return capacity_; }
    std::string str() const { return std::string(text_.get()); }

private:
    void store(const char* text, size_t length);

    uint64_t capacity_ = 0;
    std::unique_ptr<char[]> text_;
};

// printf into an owned string of at most 511 characters (longer results are cut).
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatWString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args);

// Text is UTF-8 throughout, so these are copies kept for callers written in terms
// of wide and narrow text.
inline std::string WideToNarrow(const std::string& text) { return text; }
inline std::string WStringToNarrow(const std::string& text) { return text; }
inline std::string NarrowToWide(const char* text) { return text ? std::string(text) : std::string(); }

// ASCII case changes: only A-Z / a-z change.
std::string ToLower(const std::string& text);
std::string ToUpper(const std::string& text);

// Removes the leading and the trailing run of one character.
std::string Trim(const std::string& text, char c);

// Text from outside (a script's log line) as a terminal may show it: every control
// character but the tab (below 0x20, 0x7F, and the C1 controls U+0080 to U+009F) and
// every byte that is not part of valid UTF-8 becomes "\xNN" with two upper-case hex
// digits, so that it cannot clear a screen, set a clipboard or split a line. Other
// text stays.
std::string VisibleText(std::string_view text);
// Whether VisibleText would change the text.
bool HasInvisible(std::string_view text);

// Quote-aware splitting: quotes stay in the pieces; see the .cpp for the rules.
std::vector<std::string> Split(const std::string& text, char separator);
std::vector<std::string> SplitAny(const std::string& text, const std::string& separators);

// "$" or "0x" hexadecimal, "%" binary, else decimal; signed 32-bit. False (value
// unchanged) when no digit was read or the value does not fit.
bool ParseNumber(const std::string& text, int32_t& value);

// "0"/"1" by the first character, or false/true, no/yes, off/on in any case.
bool ParseBool(const std::string& text, bool& value);
