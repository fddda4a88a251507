/*
 * Wraps console words as shared, blank-trimmed parameters and turns their text into numbers,
 * booleans and unquoted strings. Both number parsers go through parseNumber, which picks the base
 * from the prefix, and then convert, which reads the digits within the caller's limits. The number
 * and boolean parsers write their output only on success, so a caller can keep a default in it.
 * Nothing here keeps state between calls.
 */
#include "monitor/CommandParameter.h"

#include <cctype>
#include <limits>

#include "core/String.h"

CommandParameter::CommandParameter(const std::string& word) : text_(Trim(word, ' ')) {}

std::shared_ptr<CommandParameter> CommandParameter::Create(const std::string& word)
{
    return std::make_shared<CommandParameter>(word);
}

CommandParameterList ToCommandParameters(const std::vector<std::string>& words)
{
    CommandParameterList list;
    for (const std::string& word : words)
        list.push_back(CommandParameter::Create(word));
    return list;
}

namespace {

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Above each base used here (2, 10 and 16), so the d >= base test in convert ends the number
    // at such a character.
    return 99;
}

// The conversion of the C library's strtoll, written out so that its rules (blanks,
// sign, "0x" after the sign in base 16, digits up to the first other character)
// hold whatever the locale, and the range is the caller's.
bool convert(const std::string& text, size_t start, int base, int64_t low, int64_t high, int64_t& value)
{
    size_t i = start;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Skipped only when a hexadecimal digit follows: "$0x1F" gives 31, while "$0xg" reads the 0,
    // stops at the x and gives 0.
    if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        digitValue(text[i + 2]) < 16)
        i += 2;
    // Magnitudes up to 2^63 fit; beyond that the text is out of range for both sizes.
    const uint64_t limit = negative ? static_cast<uint64_t>(-(low + 1)) + 1 : static_cast<uint64_t>(high);
    uint64_t magnitude = 0;
    bool digits = false;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int d = digitValue(text[i]);
        if (d >= base)
            break;
        digits = true;
        // Tested before multiplying, so magnitude never wraps. For "2147483648" with 32-bit
        // limits, magnitude is 214748364 at the last digit, above (2147483647 - 8) / 10 =
        // 214748363, so it overflows; with a minus sign the limit is one larger and the value
        // fits.
        if (magnitude > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            overflow = true;
        else
            magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (!digits || overflow)
        return false;
    // Negating as unsigned lets a magnitude of 2^63 become the lowest int64_t without signed
    // overflow.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool parseNumber(const std::string& text, int64_t low, int64_t high, int64_t& value)
{
    const size_t n = text.size();
    if (n == 0)
        return false;
    // A prefix with nothing after it falls through to decimal: "0x" gives 0, "$" fails for want of
    // a digit.
    if (n >= 3 && text[0] == '0' && text[1] == 'x')
        return convert(text, 2, 16, low, high, value);
    if (n >= 2 && text[0] == '%')
        return convert(text, 1, 2, low, high, value);
    if (n >= 2 && text[0] == '$')
        return convert(text, 1, 16, low, high, value);
    if (n >= 3 && text[0] == '\'' && text[2] == '\'') {
        // Through unsigned char, so bytes above 127 give 128 to 255, not negative numbers.
        value = static_cast<unsigned char>(text[1]);
        return true;
    }
    return convert(text, 0, 10, low, high, value);
}

}  // namespace

bool ParseConsoleNumber(const std::string& text, int32_t& value)
{
    int64_t wide = 0;
    // Parsed in 64 bits against the 32-bit limits: "$FFFFFFFF" is 4294967295 and is refused, not
    // wrapped to -1.
    if (!parseNumber(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), wide))
        return false;
    value = static_cast<int32_t>(wide);
    return true;
}

bool ParseConsoleNumber64(const std::string& text, int64_t& value)
{
    return parseNumber(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), value);
}

bool ParseConsoleBool(const std::string& text, bool& value)
{
    const std::string word = ToLower(text);
    if (word == "true" || word == "1" || word == "on" || word == "yes") {
        value = true;
        return true;
    }
    if (word == "false" || word == "0" || word == "off" || word == "no") {
        value = false;
        return true;
    }
    return false;
}

bool StripQuotes(const std::string& text, std::string& stripped)
{
    const size_t first = text.find_first_not_of('"');
    if (first == std::string::npos) {
        stripped.clear();
        return true;
    }
    // Cannot be npos, since a character other than a quote was found above.
    const size_t last = text.find_last_not_of('"');
    stripped = text.substr(first, last - first + 1);
    return true;
}

std::string StripQuotes(const std::string& text)
{
    std::string stripped;
    StripQuotes(text, stripped);
    return stripped;
}

bool IsQuoted(const std::string& text)
{
    const std::string trimmed = Trim(text, ' ');
    return trimmed.size() > 1 && trimmed.front() == '"' && trimmed.back() == '"';
}
