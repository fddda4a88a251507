// Key-map files (.kb): one entry per line, "name : key second-key action code ...".
//
//   F1 LShift : VK_F1 VK_LSHIFT 'X' KEY_LSHIFT 'X' KEY_F1   ; C64 F2
//
// Tokens are split at blanks, commas, tabs, braces and parentheses; a token beginning
// with ';' starts the comment, one beginning with ':' ends the name. Values are names
// of the symbol table or decimal numbers: the PC key, the second PC key (0 none), then
// up to five pairs of action ('X' or '+' hold the C64 key, '0' skip the pair, 0 end)
// and C64 key. A line is read in pieces of at most 255 characters.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "hostio/C64KeyNames.h"
#include "hostio/KeyboardManager.h"

namespace {

constexpr size_t PieceSize = 256;  // 255 characters and the end mark
constexpr size_t ValueCount = 12;
constexpr int32_t MaxVirtualKey = 255;
constexpr char LeadingBlanks[] = " \t\n\v\f\r\b";
constexpr char Delimiters[] = " ,\t\r\n}{()";

struct Symbol {
    const char* name;
    int32_t value;
};

// The PC keys by the names of their virtual keys. Letters and digits have no names: a
// file writes them as numbers (65 to 90, 48 to 57).
constexpr Symbol VirtualKeyNames[] = {
    {"VK_F1", 112},        {"VK_F2", 113},        {"VK_F3", 114},        {"VK_F4", 115},
    {"VK_F5", 116},        {"VK_F6", 117},        {"VK_F7", 118},        {"VK_F8", 119},
    {"VK_F9", 120},        {"VK_F10", 121},       {"VK_F11", 122},       {"VK_F12", 123},
    {"VK_LSHIFT", 160},    {"VK_RSHIFT", 161},    {"VK_LCONTROL", 162},  {"VK_RCONTROL", 163},
    {"VK_LMENU", 164},     {"VK_RMENU", 165},     {"VK_SHIFT", 16},      {"VK_CONTROL", 17},
    {"VK_MENU", 18},       {"VK_PAUSE", 19},      {"VK_CAPITAL", 20},    {"VK_SPACE", 32},
    {"VK_PRIOR", 33},      {"VK_NEXT", 34},       {"VK_END", 35},        {"VK_HOME", 36},
    {"VK_LEFT", 37},       {"VK_UP", 38},         {"VK_RIGHT", 39},      {"VK_DOWN", 40},
    {"VK_SELECT", 41},     {"VK_PRINT", 42},      {"VK_EXECUTE", 43},    {"VK_SNAPSHOT", 44},
    {"VK_INSERT", 45},     {"VK_DELETE", 46},     {"VK_HELP", 47},       {"VK_ESCAPE", 27},
    {"VK_BACK", 8},        {"VK_TAB", 9},         {"VK_CLEAR", 12},      {"VK_RETURN", 13},
    {"VK_NUMPAD0", 96},    {"VK_NUMPAD1", 97},    {"VK_NUMPAD2", 98},    {"VK_NUMPAD3", 99},
    {"VK_NUMPAD4", 100},   {"VK_NUMPAD5", 101},   {"VK_NUMPAD6", 102},   {"VK_NUMPAD7", 103},
    {"VK_NUMPAD8", 104},   {"VK_NUMPAD9", 105},   {"VK_MULTIPLY", 106},  {"VK_ADD", 107},
    {"VK_SEPARATOR", 108}, {"VK_SUBTRACT", 109},  {"VK_DECIMAL", 110},   {"VK_DIVIDE", 111},
    {"VK_OEM_1", 186},     {"VK_OEM_PLUS", 187},  {"VK_OEM_COMMA", 188}, {"VK_OEM_MINUS", 189},
    {"VK_OEM_PERIOD", 190}, {"VK_OEM_2", 191},    {"VK_OEM_3", 192},     {"VK_OEM_4", 219},
    {"VK_OEM_5", 220},     {"VK_OEM_6", 221},     {"VK_OEM_7", 222},     {"VK_OEM_8", 223},
};

// Actions are written with their quotes; there is no name for '-'.
constexpr Symbol ActionNames[] = {{"'0'", '0'}, {"'X'", 'X'}, {"'+'", '+'}};

// A whole decimal number (sign, digits), saturating at the 32-bit limits.
bool parseDecimal(const std::string& token, int32_t& value)
{
    size_t i = 0;
    const bool negative = !token.empty() && token[0] == '-';
    if (!token.empty() && (token[0] == '-' || token[0] == '+'))
        i = 1;
    if (i == token.size())
        return false;
    int64_t number = 0;
    for (; i < token.size(); ++i) {
        if (token[i] < '0' || token[i] > '9')
            return false;
        if (number <= INT64_C(1) << 40)
            number = number * 10 + (token[i] - '0');
    }
    if (negative)
        number = -number;
    value = static_cast<int32_t>(number > INT32_MAX ? INT32_MAX : number < INT32_MIN ? INT32_MIN : number);
    return true;
}

}  // namespace

void KeyboardManager::FillSymbols()
{
    for (const Symbol& s : VirtualKeyNames)
        symbols_[s.name] = s.value;
    for (const Symbol& s : ActionNames)
        symbols_[s.name] = s.value;
    symbols_["KEY_RESET"] = C64KeyRestore;
    for (int32_t row = 0; row < 8; ++row)
        for (int32_t column = 0; column < 8; ++column)
            symbols_["KEY_" + std::string(C64KeyGrid[static_cast<size_t>(row)][static_cast<size_t>(column)])] =
                C64KeyCode(row, column);
}

int32_t KeyboardManager::LookupKeyName(const std::string& token) const
{
    auto it = symbols_.find(token);
    if (it != symbols_.end())
        return it->second;
    int32_t value = 0;
    return parseDecimal(token, value) ? value : 0;
}

std::vector<std::string> KeyboardManager::SplitKeyMapLine(const std::string& line)
{
    std::vector<std::string> tokens;
    size_t at = line.find_first_not_of(LeadingBlanks);
    while (at != std::string::npos && at < line.size()) {
        at = line.find_first_not_of(Delimiters, at);
        if (at == std::string::npos)
            break;
        const size_t end = line.find_first_of(Delimiters, at);
        tokens.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return tokens;
}

std::vector<std::string> KeyboardManager::GetKeyMapProblems() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return problems_;
}

int32_t KeyboardManager::LoadKeyMap(const char* path)
{
    std::lock_guard<std::mutex> guard(lock_);
    active_.clear();
    problems_.clear();
    if (!path) {
        LoadDefaultKeyMapLocked();
        return 0;
    }
    // A map that cannot be read leaves the keyboard working: the built-in map takes over.
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        const int32_t error = errno != 0 ? errno : EIO;
        LogFormat("Keyboard", "Key map %s cannot be opened (%s); the built-in map is used\n", path,
                  std::strerror(error));
        LoadDefaultKeyMapLocked();
        return error;
    }
    entries_.clear();
    char piece[PieceSize];
    int32_t line = 0;
    while (std::fgets(piece, sizeof piece, file)) {
        ++line;
        if (piece[0] != 0)
            ReadKeyMapLine(piece, line, path);
    }
    const int32_t readError = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    if (readError != 0) {
        LogFormat("Keyboard", "Key map %s cannot be read (%s); the built-in map is used\n", path,
                  std::strerror(readError));
        LoadDefaultKeyMapLocked();
        return readError;
    }
    translate_ = std::string(path).find("Direct.kb") != std::string::npos;
    return 0;
}

void KeyboardManager::ReadKeyMapLine(const std::string& piece, int32_t line, const char* path)
{
    const auto report = [&](const std::string& what) {
        problems_.push_back("line " + std::to_string(line) + ": " + what);
        LogFormat("Keyboard", "Key map %s, line %d: %s\n", path, line, what.c_str());
    };
    std::string name;
    bool inValues = false;
    std::vector<std::string> values;
    for (const std::string& token : SplitKeyMapLine(piece)) {
        if (token[0] == ';')
            break;
        if (token[0] == ':') {
            inValues = true;
        } else if (!inValues) {
            name += name.empty() ? token : " " + token;
        } else {
            values.push_back(token);
        }
    }
    if (values.empty()) {
        if (!inValues && !name.empty())
            report("no ':' before the values (\"" + name + "\"); nothing read");
        else if (inValues)
            report("no values after ':'; nothing read");
        return;
    }
    if (values.size() > ValueCount)
        report("values after the twelfth are ignored");

    std::array<int32_t, ValueCount> v{};
    for (size_t i = 0; i < values.size() && i < ValueCount; ++i) {
        v[i] = LookupKeyName(values[i]);
        if (v[i] == 0 && symbols_.count(values[i]) == 0 && !parseDecimal(values[i], v[i]))
            report("'" + values[i] + "' is neither a key name nor a number; read as 0");
    }
    KeyMapEntry entry;
    entry.key = v[0];
    entry.modifier = v[1];
    entry.name = name;
    entry.line = line;
    // Values outside what a key or a C64 key code can be would alias other keys: the
    // line is left out.
    if (entry.key > MaxVirtualKey || entry.modifier > MaxVirtualKey) {
        report("the PC key values must lie between 0 and 255; line skipped");
        return;
    }
    bool walked = true;  // pairs after the end mark are never looked at
    for (size_t p = 0; p < entry.pairs.size(); ++p) {
        const int32_t action = v[2 + 2 * p];
        const int32_t code = v[3 + 2 * p];
        if (walked && (action < 0 || action > 255)) {
            report("an action must lie between 0 and 255; line skipped");
            return;
        }
        if (walked && (action == 'X' || action == '+') && (code < 0 || code > 0xFFFF)) {
            report("a C64 key code must lie between 0 and 0xFFFF; line skipped");
            return;
        }
        walked = walked && action != 0;
        entry.pairs[p] = {static_cast<char>(action & 0xFF), code};
    }
    entries_.push_back(std::move(entry));
}
