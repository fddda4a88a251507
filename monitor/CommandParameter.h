// CommandParameter: one word of a console command line after the command word, and
// the number, boolean and quote helpers that the consoles, the scripts and the
// application share.
//
// A command takes the parameter list, removes from the front what it consumes and
// drops the rest. Words keep their quote characters: names and file names are taken
// with StripQuotes, while a quoted number is not a number.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class CommandParameter {
public:
    // The word without its leading and trailing runs of blanks.
    explicit CommandParameter(const std::string& word);
    static std::shared_ptr<CommandParameter> Create(const std::string& word);

    const std::string& GetText() const { return text_; }

private:
    std::string text_;
};

using CommandParameterPtr = std::shared_ptr<CommandParameter>;
using CommandParameterList = std::deque<CommandParameterPtr>;

// One parameter per word, in order.
CommandParameterList ToCommandParameters(const std::vector<std::string>& words);

// "0x" (lower-case x) or "$" hexadecimal, "%" binary, 'c' the character's code, else
// decimal; an optional sign; what follows the digits is ignored. False, with the
// output untouched, when no digit is read or the value does not fit.
bool ParseConsoleNumber(const std::string& text, int32_t& value);
bool ParseConsoleNumber64(const std::string& text, int64_t& value);

// "true", "1", "on", "yes" and "false", "0", "off", "no", in any case.
bool ParseConsoleBool(const std::string& text, bool& value);

// The text without the leading and trailing runs of double quotes; always true.
bool StripQuotes(const std::string& text, std::string& stripped);
std::string StripQuotes(const std::string& text);

// After trimming blanks: longer than one character, starting and ending with '"'.
bool IsQuoted(const std::string& text);
