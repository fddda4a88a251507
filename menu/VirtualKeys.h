// Key codes of the menu: the Windows virtual-key numbers, which key-map files and
// menu key handling use. The window layer maps its host keys onto these.
#pragma once

#include <cstdint>
#include <string>

namespace ZARNMenu {

inline constexpr int32_t VK_BACK = 0x08;
inline constexpr int32_t VK_TAB = 0x09;
inline constexpr int32_t VK_RETURN = 0x0D;
inline constexpr int32_t VK_SHIFT = 0x10;
inline constexpr int32_t VK_CONTROL = 0x11;
inline constexpr int32_t VK_MENU = 0x12;
inline constexpr int32_t VK_ESCAPE = 0x1B;
inline constexpr int32_t VK_SPACE = 0x20;
inline constexpr int32_t VK_PRIOR = 0x21;  // Page Up
inline constexpr int32_t VK_NEXT = 0x22;   // Page Down
inline constexpr int32_t VK_END = 0x23;
inline constexpr int32_t VK_HOME = 0x24;
inline constexpr int32_t VK_LEFT = 0x25;
inline constexpr int32_t VK_UP = 0x26;
inline constexpr int32_t VK_RIGHT = 0x27;
inline constexpr int32_t VK_DOWN = 0x28;
inline constexpr int32_t VK_INSERT = 0x2D;
inline constexpr int32_t VK_DELETE = 0x2E;
inline constexpr int32_t VK_0 = 0x30;  // '0'..'9' are 0x30..0x39
inline constexpr int32_t VK_A = 0x41;  // 'A'..'Z' are 0x41..0x5A
inline constexpr int32_t VK_NUMPAD0 = 0x60;
inline constexpr int32_t VK_MULTIPLY = 0x6A;
inline constexpr int32_t VK_ADD = 0x6B;
inline constexpr int32_t VK_SUBTRACT = 0x6D;
inline constexpr int32_t VK_DECIMAL = 0x6E;
inline constexpr int32_t VK_DIVIDE = 0x6F;
inline constexpr int32_t VK_F1 = 0x70;
inline constexpr int32_t VK_F9 = 0x78;
inline constexpr int32_t VK_F10 = 0x79;
inline constexpr int32_t VK_F11 = 0x7A;
inline constexpr int32_t VK_F12 = 0x7B;
inline constexpr int32_t VK_OEM_1 = 0xBA;       // ;:
inline constexpr int32_t VK_OEM_PLUS = 0xBB;    // =+
inline constexpr int32_t VK_OEM_COMMA = 0xBC;   // ,<
inline constexpr int32_t VK_OEM_MINUS = 0xBD;   // -_
inline constexpr int32_t VK_OEM_PERIOD = 0xBE;  // .>
inline constexpr int32_t VK_OEM_2 = 0xBF;       // /?
inline constexpr int32_t VK_OEM_3 = 0xC0;       // `~
inline constexpr int32_t VK_OEM_4 = 0xDB;       // [{
inline constexpr int32_t VK_OEM_5 = 0xDC;       // \|
inline constexpr int32_t VK_OEM_6 = 0xDD;       // ]}
inline constexpr int32_t VK_OEM_7 = 0xDE;       // '"

// Modifier state that the window layer reports for character translation.
inline constexpr uint32_t KeyModShift = 0x01;
inline constexpr uint32_t KeyModControl = 0x02;
inline constexpr uint32_t KeyModAlt = 0x04;
inline constexpr uint32_t KeyModCapsLock = 0x08;

// The character that a key types on a US layout with the given modifiers, as UTF-8;
// empty when the key types none (function keys, Control or Alt held).
std::string KeyCharacter(int32_t virtualKey, uint32_t modifiers);

}  // namespace ZARNMenu
