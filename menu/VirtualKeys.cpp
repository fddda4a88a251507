/*
 * Translates a virtual key and its modifier bits into the typed character, testing letters first,
 * then the digit row, the numeric pad and finally a table of the remaining keys.
 */
#include "menu/VirtualKeys.h"

namespace ZARNMenu {

namespace {

struct OemKey {
    int32_t key;
    char plain;
    char shifted;
};

constexpr OemKey oemKeys[] = {
    {VK_SPACE, ' ', ' '},     {VK_OEM_1, ';', ':'},      {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'},
    {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},    {VK_OEM_3, '`', '~'},
    {VK_OEM_4, '[', '{'},     {VK_OEM_5, '\\', '|'},     {VK_OEM_6, ']', '}'},    {VK_OEM_7, '\'', '"'},
    {VK_MULTIPLY, '*', '*'},  {VK_ADD, '+', '+'},        {VK_SUBTRACT, '-', '-'}, {VK_DECIMAL, '.', '.'},
    {VK_DIVIDE, '/', '/'},
};

// Indexed by digit, so it starts with the character of Shift+0; Shift+2 gives '@'.
constexpr char shiftedDigits[] = ")!@#$%^&*(";

}  // namespace

std::string KeyCharacter(int32_t virtualKey, uint32_t modifiers)
{
    // Control and Alt combinations are commands, not characters, in a text field.
    if (modifiers & (KeyModControl | KeyModAlt))
        return {};
    const bool shift = (modifiers & KeyModShift) != 0;
    if (virtualKey >= VK_A && virtualKey <= VK_A + 25) {
        // Shift and Caps Lock cancel each other out: with both on, VK_A gives 'a'.
        const bool upper = shift != ((modifiers & KeyModCapsLock) != 0);
        return std::string(1, static_cast<char>((upper ? 'A' : 'a') + (virtualKey - VK_A)));
    }
    // Unshifted digits need no table, because the key codes 0x30 to 0x39 equal their ASCII codes.
    if (virtualKey >= VK_0 && virtualKey <= VK_0 + 9)
        return std::string(1, shift ? shiftedDigits[virtualKey - VK_0] : static_cast<char>(virtualKey));
    if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD0 + 9)
        return std::string(1, static_cast<char>('0' + (virtualKey - VK_NUMPAD0)));
    for (const OemKey& k : oemKeys)
        if (k.key == virtualKey)
            return std::string(1, shift ? k.shifted : k.plain);
    return {};
}

}  // namespace ZARNMenu
