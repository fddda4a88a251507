// JoystickMenuKeys: the menu controller's bits turned into key messages for the desktop
// window, with auto-repeat of the four directions.
//
// Directions and the first button (Return) make keys only while the menu is open; the
// second button is F10 and so opens and closes the menu. A direction pressed gives its
// key at once, the first repeat 600 ms later and then one every 200 ms, timed to the
// ticks; Return and F10 never repeat. A released direction ends its repeats whatever
// the menu's state, and a closed menu has none, so no repeated key reaches the C64.
//
// Key data as the window's key messages carry it: the virtual key and an lParam of
// repeat count 1, the scan code in bits 16-23, bit 24 for the extended cursor keys and
// bit 30 on the repeats of a direction.
//
// Threads: one owner (the application's joystick timer, under its joystick mutex).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct JoystickMenuKey {
    int32_t message = 0;  // KeyDown or KeyUp
    int32_t wParam = 0;   // the virtual key
    int32_t lParam = 0;
    bool operator==(const JoystickMenuKey&) const = default;
};

class JoystickMenuKeys {
public:
    static constexpr int32_t KeyDown = 256;
    static constexpr int32_t KeyUp = 257;
    static constexpr int32_t RepeatBit = 1 << 30;
    static constexpr uint64_t RepeatDelay = 600;   // ms from the press to the first repeat
    static constexpr uint64_t RepeatPeriod = 200;  // ms between repeats
    using Post = std::function<void(const JoystickMenuKey&)>;

    // The key of a controller bit (one of the six), repeat bit clear.
    static JoystickMenuKey KeyOf(int32_t message, uint32_t bit);

    // First step of a tick: the repeats due at `now`.
    void Repeat(uint64_t now, bool menuOpen, const Post& post);
    // A poll's changes: releases first, then presses.
    void Change(uint32_t pressed, uint32_t released, bool menuOpen, uint64_t now, const Post& post);
    // The controller went away or was unbound while holding `held`: its repeats end and
    // the keys it held down go up (not F10, whose release would toggle the menu).
    void Drop(uint32_t held, bool menuOpen, const Post& post);

    size_t PendingRepeats() const { return repeats_.size(); }

private:
    struct Pending {
        uint64_t due;
        JoystickMenuKey key;
    };
    void endRepeats(int32_t virtualKey);
    std::vector<Pending> repeats_;
};
