/*
 * Translates between SDL's scan codes, its key codes and virtual-key numbers for the keyboard
 * layout in use. KeyboardLayout keeps two tables, scan code to virtual key and back, which Load
 * builds anew from the printed key codes; LoadFromHost first fetches those codes from SDL. Load
 * fills local copies and stores both under lock_, which the lookups take too, so no lookup meets a
 * half-built table.
 */
#include "platform/SdlKeyLayout.h"

#include "platform/SdlLibrary.h"
#include "platform/SdlVirtualKeys.h"

namespace zarn::platform {

namespace {

// A chain of traded names longer than this ends in a name that two keys share.
constexpr int32_t MaxTrades = 8;

// 0 stands for no key, and the upper bound keeps the number a valid index into the 256 entries of
// `owners` and scancodes_.
bool isVirtualKey(int32_t key)
{
    return key > 0 && key < 256;
}

}  // namespace

int32_t SideVirtualKeyFromScancode(int32_t scancode)
{
    switch (scancode) {
    case SDL_SCANCODE_LSHIFT: return 160;
    case SDL_SCANCODE_RSHIFT: return 161;
    case SDL_SCANCODE_LCTRL: return 162;
    case SDL_SCANCODE_RCTRL: return 163;
    case SDL_SCANCODE_LALT: return 164;
    case SDL_SCANCODE_RALT: return 165;
    default: return 0;
    }
}

int32_t VirtualKeyFromKeycode(int32_t keycode)
{
    if (keycode >= 'a' && keycode <= 'z')
        return 'A' + (keycode - 'a');
    if (keycode >= '0' && keycode <= '9')
        return keycode;
    switch (keycode) {
    case SDLK_RETURN: return 0x0D;
    case SDLK_ESCAPE: return 0x1B;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    case SDLK_SPACE: return 0x20;
    case SDLK_DELETE: return 0x2E;
    case ';': return 0xBA;
    // A layout that prints '+' without Shift reports '+', a US keyboard reports '='; both mean the
    // same virtual key.
    case '=':
    case '+': return 0xBB;
    case ',': return 0xBC;
    case '-': return 0xBD;
    case '.': return 0xBE;
    case '/': return 0xBF;
    case '`': return 0xC0;
    case '[': return 0xDB;
    case '\\': return 0xDC;
    case ']': return 0xDD;
    case '\'': return 0xDE;
    default: return 0;
    }
}

KeyboardLayout::KeyboardLayout()
{
    Load({});
}

void KeyboardLayout::Load(const std::vector<int32_t>& keycodes)
{
    std::array<int32_t, ScancodeCount> keys{};
    std::array<int32_t, 256> owners{};  // the key that holds a name; scan code 0 is no key
    // First the keys whose character has a name of its own.
    for (int32_t s = 1; s < ScancodeCount; ++s) {
        const int32_t key = static_cast<size_t>(s) < keycodes.size() ? VirtualKeyFromKeycode(keycodes[s]) : 0;
        // When two keys print the same character, the lower scan code keeps the name and the other
        // key is left for the second pass.
        if (isVirtualKey(key) && owners[static_cast<size_t>(key)] == 0) {
            owners[static_cast<size_t>(key)] = s;
            keys[static_cast<size_t>(s)] = key;
        }
    }
    // Then the others by their place, trading names with the keys that took theirs.
    for (int32_t s = 1; s < ScancodeCount; ++s) {
        if (keys[static_cast<size_t>(s)] != 0)
            continue;
        const int32_t place = VirtualKeyFromScancode(s);
        if (!isVirtualKey(place))
            continue;
        int32_t key = place;
        // Follows the owners until a name is free. On a German keyboard ß sits in the place of
        // 0xBD, which the '-' key holds; that key's own place is 0xBF, which is free, so ß gets
        // 0xBF. The right Shift finds 16 held by the left Shift, whose place is 16 again, so only
        // MaxTrades ends the loop.
        for (int32_t trade = 0; trade < MaxTrades && isVirtualKey(key) && owners[static_cast<size_t>(key)] != 0;
             ++trade)
            key = VirtualKeyFromScancode(owners[static_cast<size_t>(key)]);
        if (isVirtualKey(key) && owners[static_cast<size_t>(key)] == 0) {
            owners[static_cast<size_t>(key)] = s;
            keys[static_cast<size_t>(s)] = key;
        } else {
            keys[static_cast<size_t>(s)] = place;  // shared with the key that has it (both Shift keys: 16)
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    virtualKeys_ = keys;
    scancodes_ = owners;
}

void KeyboardLayout::LoadFromHost()
{
    std::vector<int32_t> keycodes;
    const SdlLibrary* sdl = OpenedSdl();
    if (sdl && sdl->SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        keycodes.resize(ScancodeCount);
        for (int32_t s = 0; s < ScancodeCount && s < SDL_NUM_SCANCODES; ++s)
            keycodes[static_cast<size_t>(s)] = sdl->SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(s));
    }
    // The list is still empty without SDL's video, which Load turns into the US keyboard.
    Load(keycodes);
}

int32_t KeyboardLayout::VirtualKeyOf(int32_t scancode) const
{
    if (scancode <= 0 || scancode >= ScancodeCount)
        return 0;
    std::lock_guard<std::mutex> guard(lock_);
    return virtualKeys_[static_cast<size_t>(scancode)];
}

int32_t KeyboardLayout::ScancodeOf(int32_t virtualKey) const
{
    if (!isVirtualKey(virtualKey))
        return 0;
    std::lock_guard<std::mutex> guard(lock_);
    return scancodes_[static_cast<size_t>(virtualKey)];
}

KeyboardLayout& HostKeyboardLayout()
{
    // Built on the first call as a US keyboard, and stays one until another layout is loaded.
    static KeyboardLayout layout;
    return layout;
}

}  // namespace zarn::platform
