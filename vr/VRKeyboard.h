// The C64 keyboard in the headset's room: the built-in key layout (key cap, C64 key
// code, corner and size in metres) and what a hand's touch of the keyboard's plane
// does. A key is pressed when a hand arrives within 14 mm above it and let go when the
// hand rises above 17 mm or leaves the plane; presses go through the keyboard manager,
// which the PC keyboard's thread uses too.
//
// Threads: TouchKeyboard runs on the VR render thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class InputAction;
class KeyboardManager;

struct VRKeyRow {
    int32_t bitmap;   // key cap number; -1: no key (the end of the table)
    int32_t keyCode;  // C64 row bit << 8 | column bit; 0xFFFF RESTORE
    int32_t unused;
    float x, y, z;
    float scale;  // the key cap's width factor
    float width, depth;
};

inline constexpr size_t VRKeyRowCount = 67;
extern const VRKeyRow VRKeyLayout[VRKeyRowCount];
// The text printed on each key cap, by row.
extern const char* const VRKeyCapLabels[VRKeyRowCount];

class VRKeyboard {
public:
    static constexpr float PressDistance = 0.014f;
    static constexpr float ReleaseDistance = 0.017f;

    VRKeyboard();

    // A hand's collision report with the keyboard plane. `keyCount` is the number of key
    // textures made: rows from there on are not scanned.
    void TouchKeyboard(KeyboardManager* keys, InputAction* haptics, int32_t hand, float distance, float u, float v,
                       bool hit, size_t keyCount);
    // Lets go of whatever the hands hold (the window closes).
    void ReleaseAll(KeyboardManager* keys);

    float minX = 1000.0f, maxX = -1000.0f, minZ = 1000.0f, maxZ = -1000.0f;
    float width = 0.0f, depth = 0.0f;
    int32_t hoveredKey[2] = {-1, -1};
    float keyPressDepth[2] = {0.0f, 0.0f};
    int32_t pressedKey[2] = {0, 0};

private:
    void release(KeyboardManager* keys, InputAction* haptics, int32_t hand);
};

// The key cap of a row, drawn by the program: RGBA, top row first, 64 pixels high and
// as wide as the cap's width factor makes it.
inline constexpr int32_t KeyCapPixels = 64;
std::vector<uint8_t> DrawKeyCap(size_t row, int32_t& width, int32_t& height);
