// The host keyboard's layout in virtual-key numbers, for the key maps.
//
// A key has two meanings: its place on the keyboard (the SDL scan code, read as a US
// keyboard shows it, VirtualKeyFromScancode) and what the layout in use prints on it
// (the SDL key code). The window reports keys by what the layout prints on them, so
// that the menu's text fields get the user's letters; a positional key map turns that
// back into the key's place with ScancodeOf and VirtualKeyFromScancode, so that a
// German user's Z key (where a US keyboard has Y) still is the C64's Y.
//
// Where the layout prints a character that no virtual key names (ö, ß, ´), the key
// takes the US name of its place, or, when another key of the layout already took
// that name, the name that the other key's place has on a US keyboard: the two keys
// trade names, so that each name stays with one key.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zarn::platform {

// 160 to 165 for the left and right Shift, Ctrl and Alt keys; 0 for other keys.
int32_t SideVirtualKeyFromScancode(int32_t scancode);

// The virtual key that an SDL key code of a character names ('a' -> 'A', ';' -> 186,
// '+' and '=' -> 187, Return, Esc, Backspace, Tab, Space, Delete); 0 for the key codes
// of keys named by their place (function keys, cursor keys, keypad, modifiers) and
// for characters without a virtual key of their own.
int32_t VirtualKeyFromKeycode(int32_t keycode);

class KeyboardLayout {
public:
    static constexpr int32_t ScancodeCount = 512;

    // A US keyboard.
    KeyboardLayout();

    // The layout whose scan code s prints keycodes[s] (0 or missing: nothing).
    void Load(const std::vector<int32_t>& keycodes);
    // The host's layout in use, as SDL reports it (window thread, with SDL's video
    // up). Without SDL's video it is the US keyboard.
    void LoadFromHost();

    // What a key means in this layout; 0 for a key without a virtual key.
    int32_t VirtualKeyOf(int32_t scancode) const;
    // The key that gives the virtual key in this layout; 0 when none does.
    int32_t ScancodeOf(int32_t virtualKey) const;

private:
    mutable std::mutex lock_;
    std::array<int32_t, ScancodeCount> virtualKeys_{};
    std::array<int32_t, 256> scancodes_{};
};

// The process's layout: the window refreshes it when the host's layout changes, the
// keyboard manager translates through it.
KeyboardLayout& HostKeyboardLayout();

}  // namespace zarn::platform
