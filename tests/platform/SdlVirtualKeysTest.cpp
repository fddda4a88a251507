/*
 * Checks how SDL scancodes turn into virtual key numbers. One table pairs scancodes with the
 * number expected for each, and a loop compares them and prints the scancode on a mismatch.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include "platform/SdlVirtualKeys.h"

using zarn::platform::VirtualKeyFromScancode;

TEST(SdlVirtualKeys, KeysMapToTheirVirtualKeyNumbers)
{
    struct Case {
        int32_t scancode;
        int32_t virtualKey;
    };
    // Different keys may share a number: Return and the keypad's Enter are both 13, and the right
    // Shift is plain 16. Scancodes without a virtual key, negative ones included, give 0.
    const Case cases[] = {
        {SDL_SCANCODE_A, 'A'},          {SDL_SCANCODE_Q, 'Q'},          {SDL_SCANCODE_Z, 'Z'},
        {SDL_SCANCODE_1, '1'},          {SDL_SCANCODE_9, '9'},          {SDL_SCANCODE_0, '0'},
        {SDL_SCANCODE_F1, 0x70},        {SDL_SCANCODE_F10, 0x79},       {SDL_SCANCODE_F12, 0x7B},
        {SDL_SCANCODE_BACKSPACE, 8},    {SDL_SCANCODE_RETURN, 13},      {SDL_SCANCODE_KP_ENTER, 13},
        {SDL_SCANCODE_EQUALS, 187},     {SDL_SCANCODE_MINUS, 189},      {SDL_SCANCODE_LEFT, 37},
        {SDL_SCANCODE_DOWN, 40},        {SDL_SCANCODE_PAGEUP, 33},      {SDL_SCANCODE_KP_1, 0x61},
        {SDL_SCANCODE_KP_9, 0x69},      {SDL_SCANCODE_KP_0, 0x60},      {SDL_SCANCODE_RSHIFT, 16},
        {SDL_SCANCODE_LCTRL, 17},       {SDL_SCANCODE_RALT, 18},        {SDL_SCANCODE_UNKNOWN, 0},
        {SDL_SCANCODE_MUTE, 0},         {-5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VirtualKeyFromScancode(c.scancode), c.virtualKey) << c.scancode;
}
