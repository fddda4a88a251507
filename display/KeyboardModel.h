// The keyboard of the computer model: the 66 key caps with their places in the scene,
// the test that finds the cap under the mouse, and what a click on a cap does to the
// C64's keyboard. Shared by the renderer (which draws the caps with the same matrices
// it tests them with) and its tests; nothing here needs a device.
//
// A cap's record gives its corner nearest the viewer's left (x, y, z); the cap spans
// KeyCapSize in y and z and its width factor times KeyCapSize in x.
#pragma once

#include <array>
#include <cstdint>
#include <set>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "display/Matrices.h"

class KeyboardManager;

inline constexpr int32_t KeyCapCount = 66;
inline constexpr float KeyCapSize = 0.0344f;
// How far a pressed cap sinks.
inline constexpr float KeyPressDepth = 0.012f;
// The C64 key code that stands for RESTORE (it is no matrix position).
inline constexpr int32_t KeyCodeRestore = 0xFFFF;

struct KeyCapRecord {
    int32_t textureId;  // 102..166: the key top's picture
    uint32_t code;      // C64 key code: row bit << 8 | column bit, 0xFFFF RESTORE
    float zero;
    float x, y, z;      // the cap's corner
    float widthFactor;  // 1 for a normal key
    float capWidth, capDepth;
    const char* label;  // what the key top shows, one line per '\n'
};

extern const std::array<KeyCapRecord, KeyCapCount> KeyCaps;

// The value the key shader gets to tell the caps apart.
inline float KeyNumber(int32_t index)
{
    return static_cast<float>(index) / 100.0f + 0.5f;
}

// The cap's box: its corner and the opposite one.
void KeyCapCorners(int32_t index, glm::vec3& corner, glm::vec3& opposite);

// The four corners of the cap's drawn top, `sink` below the unpressed top (a pressed
// cap is drawn KeyPressDepth lower).
void KeyCapTop(int32_t index, float sink, std::array<glm::vec3, 4>& top);

// True when the mouse (normalised, -1..1, y up) lies strictly inside the projected
// top of the cap. `transform` takes a scene point to clip space (world x view x
// projection); a corner behind the eye (w <= 0) fails the test.
bool KeyCapHit(int32_t index, const Matrix4& transform, glm::vec2 mouse, float sink = 0.0f);

// The first cap in table order whose drawn top is under the mouse, or -1; the caps
// the keyboard holds down are also tested at their sunk tops.
int32_t FindHoveredKey(const Matrix4& transform, glm::vec2 mouse, const KeyboardManager* keyboard = nullptr);

// The C64 keys that stay down after a click until clicked again.
bool IsStickyKey(uint32_t code);

// What mouse clicks do to the C64's keys. A normal key is held while the button is;
// a sticky key (the SHIFTs, Commodore, CTRL, RUN/STOP) toggles on each click, unless
// another key is already held by the mouse, when it is pressed like a normal key.
class MouseKeys {
public:
    // One change of the left button with the cap hovered at that moment (-1 none).
    void OnButton(KeyboardManager& keyboard, bool down, int32_t hoveredKey);
    uint32_t HeldKey() const { return held_; }

private:
    uint32_t held_ = 0;  // the code the mouse holds down, 0 none
};
