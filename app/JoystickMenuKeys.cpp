/*
 * Translates controller bits through one key table and keeps a shared list of running direction
 * repeats. Change adds an entry when a direction is pressed with the menu open and removes it on
 * release; Repeat posts the entries that are due and sets their next time. Drop, or a tick with
 * the menu closed, empties the list. Keys leave through the caller's Post, and the caller supplies
 * the time.
 */
#include "app/JoystickMenuKeys.h"

#include <algorithm>
#include <array>

#include "hostio/DirectInput.h"

using ZARNRuntime::DirectInput;

namespace {

struct KeyData {
    uint32_t bit;
    int32_t virtualKey;
    int32_t scanCode;
    bool extended;
};

// Directions in the order their keys go out, then Return and F10 (which shares
// Return's scan code).
constexpr std::array<KeyData, 6> Keys{{
    {DirectInput::Down, 40, 0x50, true},
    {DirectInput::Up, 38, 0x48, true},
    {DirectInput::Left, 37, 0x4B, true},
    {DirectInput::Right, 39, 0x4D, true},
    {DirectInput::Fire, 13, 0x1C, false},
    {DirectInput::Second, 121, 0x1C, false},
}};
constexpr uint32_t Directions = DirectInput::Up | DirectInput::Down | DirectInput::Left | DirectInput::Right;

}  // namespace

JoystickMenuKey JoystickMenuKeys::KeyOf(int32_t message, uint32_t bit)
{
    // Down gives 1 | 0x50 << 16 | 1 << 24 = 0x01500001. A bit outside the table gives a key of all
    // zeros.
    for (const KeyData& key : Keys)
        if (key.bit == bit)
            return {message, key.virtualKey, 1 | key.scanCode << 16 | (key.extended ? 1 << 24 : 0)};
    return {};
}

void JoystickMenuKeys::Repeat(uint64_t now, bool menuOpen, const Post& post)
{
    if (!menuOpen) {
        repeats_.clear();
        return;
    }
    for (Pending& pending : repeats_)
        if (now >= pending.due) {
            post(pending.key);
            // Counted from this tick, not from the old due time, so a late tick causes no burst:
            // due at 600 but run at 615, the next is due at 815.
            pending.due = now + RepeatPeriod;
        }
}

void JoystickMenuKeys::Change(uint32_t pressed, uint32_t released, bool menuOpen, uint64_t now, const Post& post)
{
    // Releases go first, so a direction in both masks loses its old repeat before the press adds a
    // new one.
    for (const KeyData& key : Keys) {
        if (!(released & key.bit))
            continue;
        if (key.bit & Directions)
            endRepeats(key.virtualKey);
        if (menuOpen || key.bit == DirectInput::Second)
            post(KeyOf(KeyUp, key.bit));
    }
    for (const KeyData& key : Keys) {
        if (!(pressed & key.bit) || !(menuOpen || key.bit == DirectInput::Second))
            continue;
        const JoystickMenuKey down = KeyOf(KeyDown, key.bit);
        post(down);
        // The stored copy carries the repeat bit, which the first key lacks.
        if (key.bit & Directions)
            repeats_.push_back({now + RepeatDelay, {KeyDown, down.wParam, down.lParam | RepeatBit}});
    }
}

void JoystickMenuKeys::Drop(uint32_t held, bool menuOpen, const Post& post)
{
    repeats_.clear();
    if (!menuOpen)
        return;
    for (const KeyData& key : Keys)
        if ((held & key.bit) && key.bit != DirectInput::Second)
            post(KeyOf(KeyUp, key.bit));
}

void JoystickMenuKeys::endRepeats(int32_t virtualKey)
{
    std::erase_if(repeats_, [virtualKey](const Pending& pending) { return pending.key.wParam == virtualKey; });
}
