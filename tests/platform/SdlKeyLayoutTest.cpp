// The host keyboard layout in virtual keys: what a key means in a layout, which key
// gives a virtual key, and the names traded by keys whose character has none.
#include <gtest/gtest.h>

#include <vector>

#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>

#include "platform/SdlKeyLayout.h"
#include "platform/SdlVirtualKeys.h"

namespace {

using zarn::platform::KeyboardLayout;

// A German layout: Y and Z change places; the keys right of the letters print
// characters that no virtual key names (ü, ö, ä, ß) or other ones (+, #, -).
std::vector<int32_t> germanKeycodes()
{
    std::vector<int32_t> keycodes(KeyboardLayout::ScancodeCount);
    for (int32_t s = SDL_SCANCODE_A; s <= SDL_SCANCODE_Z; ++s)
        keycodes[static_cast<size_t>(s)] = 'a' + (s - SDL_SCANCODE_A);
    for (int32_t s = SDL_SCANCODE_1; s <= SDL_SCANCODE_9; ++s)
        keycodes[static_cast<size_t>(s)] = '1' + (s - SDL_SCANCODE_1);
    keycodes[SDL_SCANCODE_0] = '0';
    keycodes[SDL_SCANCODE_Y] = 'z';
    keycodes[SDL_SCANCODE_Z] = 'y';
    keycodes[SDL_SCANCODE_MINUS] = 0xDF;         // ß
    keycodes[SDL_SCANCODE_EQUALS] = 0xB4;        // ´
    keycodes[SDL_SCANCODE_LEFTBRACKET] = 0xFC;   // ü
    keycodes[SDL_SCANCODE_RIGHTBRACKET] = '+';
    keycodes[SDL_SCANCODE_SEMICOLON] = 0xF6;     // ö
    keycodes[SDL_SCANCODE_APOSTROPHE] = 0xE4;    // ä
    keycodes[SDL_SCANCODE_BACKSLASH] = '#';
    keycodes[SDL_SCANCODE_SLASH] = '-';
    keycodes[SDL_SCANCODE_COMMA] = ',';
    keycodes[SDL_SCANCODE_PERIOD] = '.';
    keycodes[SDL_SCANCODE_RETURN] = SDLK_RETURN;
    keycodes[SDL_SCANCODE_LSHIFT] = SDLK_LSHIFT;
    keycodes[SDL_SCANCODE_F1] = SDLK_F1;
    return keycodes;
}

TEST(SdlKeyLayout, AUsKeyboardNamesEveryKeyByItsPlace)
{
    const KeyboardLayout us;
    for (int32_t s : {SDL_SCANCODE_A, SDL_SCANCODE_Y, SDL_SCANCODE_MINUS, SDL_SCANCODE_SEMICOLON, SDL_SCANCODE_F1,
                      SDL_SCANCODE_KP_8, SDL_SCANCODE_LSHIFT}) {
        EXPECT_EQ(us.VirtualKeyOf(s), zarn::platform::VirtualKeyFromScancode(s)) << s;
    }
    EXPECT_EQ(us.ScancodeOf('Y'), SDL_SCANCODE_Y);
    EXPECT_EQ(us.ScancodeOf(0xBD), SDL_SCANCODE_MINUS);
    EXPECT_EQ(us.ScancodeOf(0), 0);
    EXPECT_EQ(us.ScancodeOf(300), 0);
    EXPECT_EQ(us.VirtualKeyOf(-1), 0);
}

TEST(SdlKeyLayout, AKeyMeansWhatTheLayoutPrintsAndEachNameStaysWithOneKey)
{
    KeyboardLayout german;
    german.Load(germanKeycodes());
    struct Case {
        int32_t scancode;
        int32_t virtualKey;
    };
    const Case cases[] = {
        {SDL_SCANCODE_Y, 'Z'},
        {SDL_SCANCODE_Z, 'Y'},
        {SDL_SCANCODE_RIGHTBRACKET, 0xBB},  // + is the plus key
        {SDL_SCANCODE_SLASH, 0xBD},         // - is the minus key
        {SDL_SCANCODE_SEMICOLON, 0xBA},     // ö: its place's name, which no key took
        {SDL_SCANCODE_LEFTBRACKET, 0xDB},   // ü: likewise
        // ß sits where a US keyboard has -, a name the German - key took: it takes the
        // name of that key's US place (/); ´ likewise trades with + (]).
        {SDL_SCANCODE_MINUS, 0xBF},
        {SDL_SCANCODE_EQUALS, 0xDD},
        {SDL_SCANCODE_RETURN, 0x0D},
        {SDL_SCANCODE_F1, 0x70},
        {SDL_SCANCODE_LSHIFT, 0x10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(german.VirtualKeyOf(c.scancode), c.virtualKey) << c.scancode;
    // Back from the name to the key: every name of a printing key has one key.
    for (const Case& c : cases) {
        if (c.virtualKey == 0x10)
            continue;  // both Shift keys are 16
        EXPECT_EQ(german.ScancodeOf(c.virtualKey), c.scancode) << c.virtualKey;
    }
}

TEST(SdlKeyLayout, SidedModifiersHaveTheirOwnVirtualKeys)
{
    EXPECT_EQ(zarn::platform::SideVirtualKeyFromScancode(SDL_SCANCODE_LSHIFT), 160);
    EXPECT_EQ(zarn::platform::SideVirtualKeyFromScancode(SDL_SCANCODE_RSHIFT), 161);
    EXPECT_EQ(zarn::platform::SideVirtualKeyFromScancode(SDL_SCANCODE_LCTRL), 162);
    EXPECT_EQ(zarn::platform::SideVirtualKeyFromScancode(SDL_SCANCODE_RCTRL), 163);
    EXPECT_EQ(zarn::platform::SideVirtualKeyFromScancode(SDL_SCANCODE_LALT), 164);
    EXPECT_EQ(zarn::platform::SideVirtualKeyFromScancode(SDL_SCANCODE_RALT), 165);
    EXPECT_EQ(zarn::platform::SideVirtualKeyFromScancode(SDL_SCANCODE_A), 0);
}

}  // namespace
