// The names of the C64's keys in key maps: KEY_ and the cell of this grid, whose code
// is row bit << 8 | column bit (KEY_DOT = 0x1020), and KEY_RESET for RESTORE.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr std::array<std::array<std::string_view, 8>, 8> C64KeyGrid = {{
    {"DEL", "3", "5", "7", "9", "PLUS", "POUND", "1"},
    {"RETURN", "W", "R", "Y", "I", "P", "STAR", "LEFTARROW"},
    {"CRSR_RIGHT", "A", "D", "G", "J", "L", "SEMICOLON", "CTRL"},
    {"F7", "4", "6", "8", "0", "MINUS", "HOME", "2"},
    {"F1", "Z", "C", "B", "M", "DOT", "RSHIFT", "SPACE"},
    {"F3", "S", "F", "H", "K", "DBLPOINT", "EQUAL", "COMMODORE"},
    {"F5", "E", "T", "U", "O", "AT", "UPARROW", "Q"},
    {"CRSR_DOWN", "LSHIFT", "X", "V", "N", "COMMA", "SLASH", "STOP"},
}};

inline constexpr int32_t C64KeyRestore = 0xFFFF;

constexpr int32_t C64KeyCode(int32_t row, int32_t column)
{
    return ((1 << row) << 8) | (1 << column);
}

// The code of a key named without its KEY_ prefix; an unknown name does not compile.
consteval int32_t C64Key(std::string_view name)
{
    if (name == "RESET")
        return C64KeyRestore;
    for (int32_t row = 0; row < 8; ++row)
        for (int32_t column = 0; column < 8; ++column)
            if (C64KeyGrid[static_cast<size_t>(row)][static_cast<size_t>(column)] == name)
                return C64KeyCode(row, column);
    throw "no C64 key of that name";
}
