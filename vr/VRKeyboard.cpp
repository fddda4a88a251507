/*
 * Holds the key table and its legends, turns a hand's hit on the keyboard plane into C64 key
 * presses, and paints the key cap pictures. The constructor reduces the table to one bounding
 * rectangle; TouchKeyboard scales the hit's u and v by it, finds the row under the hand and sets
 * or clears key codes in the KeyboardManager. What a hand holds is kept in per-hand slots, which
 * release and ReleaseAll empty again. The row index links layout, legend, hovered key and drawn
 * cap.
 */
#include "vr/VRKeyboard.h"

#include <algorithm>
#include <cstring>

#include <cairo.h>

#include "hostio/KeyboardManager.h"
#include "platform/TextLock.h"
#include "vr/InputAction.h"

// Where a width is given, it is 0.0426 m times the scale: 1.55 gives 0.06603 m. Codes join two
// bits: 640 is 0x280, row bit 2 and column bit 0x80. SHIFT LOCK and the left SHIFT share code
// 32770, and both SHIFT keys share bitmap 155, so only the row index tells keys apart.
const VRKeyRow VRKeyLayout[VRKeyRowCount] = {
    {114, 640, 0, -0.382f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {105, 384, 0, -0.3394f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {106, 2176, 0, -0.29680002f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {107, 258, 0, -0.2542f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {108, 2050, 0, -0.2116f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {109, 260, 0, -0.169f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {110, 2052, 0, -0.12640002f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {111, 264, 0, -0.08380002f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {112, 2056, 0, -0.041200012f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {113, 272, 0, 0.0013999939f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {104, 2064, 0, 0.044f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {145, 288, 0, 0.086599976f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {141, 2080, 0, 0.12919995f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {147, 320, 0, 0.17179999f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {135, 257, 0, 0.21439996f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {119, 2112, 0, 0.257f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f},
    {128, 4097, 0, 0.35f, -0.353f, -0.63f, 1.55f, 0.066029996f, 0.0485f},
    {122, 1152, 0, -0.382f, -0.36099997f, -0.6785f, 1.56f, 0.066456f, 0.0485f},
    {148, 16512, 0, -0.3181f, -0.36099997f, -0.6785f, 1.0f, 0.0426f, 0.0485f},
    {163, 514, 0, -0.2755f, -0.36099997f, -0.6785f, 1.0f, 0.0426f, 0.0485f},
    {125, 16386, 0, -0.23290001f, -0.36099997f, -0.6785f, 1.0f, 0.0426f, 0.0485f},
    {149, 516, 0, -0.1903f, -0.36099997f, -0.6785f, 1.0f, 0.0426f, 0.0485f},
    {159, 16388, 0, -0.14770001f, -0.36099997f, -0.6785f, 1.0f, 0.0426f, 0.0485f},
    {165, 520, 0, -0.105100006f, -0.36099997f, -0.6785f, 1.0f, 0.0426f, 0.0485f},
    {160, 16392, 0, -0.0625f, -0.36099997f, -0.6785f, 1.0f, 0.0426f, 0.0485f},
    {134, 528, 0, -0.019900024f, -0.36099997f, -0.6785f, 1.0f, 0.0426f, 0.0485f},
    {143, 16400, 0, 0.022699982f, -0.36099997f, -0.6785f, 1.0f, 0.0426f, 0.0485f},
    {144, 544, 0, 0.06529999f, -0.36099997f, -0.6785f, 1.0f, 0.0426f, 0.0485f},
    {116, 16416, 0, 0.10789999f, -0.36099997f, -0.6785f, 1.0f, 0.0426f, 0.0485f},
    {158, 576, 0, 0.15049997f, -0.36099997f, -0.6785f, 1.0f, 0.0426f, 0.0485f},
    {115, 16448, 0, 0.1931f, -0.36099997f, -0.6785f, 1.0f, 0.0426f, 0.0485f},
    {150, 65535, 0, 0.23569998f, -0.36099997f, -0.6785f, 1.65f, 0.07029f, 0.0485f},
    {129, 8193, 0, 0.35f, -0.36099997f, -0.6785f, 1.55f, 0.0f, 0.0f},
    {152, 32896, 0, -0.39699998f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {156, 32770, 0, -0.35439998f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {103, 1026, 0, -0.3118f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {153, 8194, 0, -0.2692f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {123, 1028, 0, -0.22659999f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {127, 8196, 0, -0.18399999f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {132, 1032, 0, -0.14140001f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {133, 8200, 0, -0.0988f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {136, 1040, 0, -0.056199998f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {137, 8208, 0, -0.013599992f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {138, 1056, 0, 0.029000014f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {124, 8224, 0, 0.07159999f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {154, 1088, 0, 0.114199966f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {126, 8256, 0, 0.1568f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f},
    {151, 513, 0, 0.19939998f, -0.369f, -0.727f, 2.2f, 0.09372f, 0.0485f},
    {130, 16385, 0, 0.35f, -0.369f, -0.727f, 1.55f, 0.0f, 0.0f},
    {121, 8320, 0, -0.39699998f, -0.37699997f, -0.7745f, 1.0f, 0.0426f, 0.0485f},
    {155, 32770, 0, -0.35439998f, -0.37699997f, -0.7745f, 1.6f, 0.06816f, 0.0485f},
    {166, 4098, 0, -0.2905f, -0.37699997f, -0.7745f, 1.0f, 0.0426f, 0.0485f},
    {164, 32772, 0, -0.2479f, -0.37699997f, -0.7745f, 1.0f, 0.0426f, 0.0485f},
    {118, 4100, 0, -0.20529999f, -0.37699997f, -0.7745f, 1.0f, 0.0426f, 0.0485f},
    {162, 32776, 0, -0.1627f, -0.37699997f, -0.7745f, 1.0f, 0.0426f, 0.0485f},
    {117, 4104, 0, -0.12009999f, -0.37699997f, -0.7745f, 1.0f, 0.0426f, 0.0485f},
    {142, 32784, 0, -0.077499986f, -0.37699997f, -0.7745f, 1.0f, 0.0426f, 0.0485f},
    {140, 4112, 0, -0.03490001f, -0.37699997f, -0.7745f, 1.0f, 0.0426f, 0.0485f},
    {120, 32800, 0, 0.0076999962f, -0.37699997f, -0.7745f, 1.0f, 0.0426f, 0.0485f},
    {146, 4128, 0, 0.050300002f, -0.37699997f, -0.7745f, 1.0f, 0.0426f, 0.0485f},
    {157, 32832, 0, 0.09290001f, -0.37699997f, -0.7745f, 1.0f, 0.0426f, 0.0485f},
    {155, 4160, 0, 0.13592598f, -0.37699997f, -0.7745f, 1.6f, 0.06816f, 0.0485f},
    {161, 32769, 0, 0.20153001f, -0.37699997f, -0.7745f, 1.0f, 0.0426f, 0.0485f},
    {139, 1025, 0, 0.24412999f, -0.37699997f, -0.7745f, 1.0f, 0.0426f, 0.0485f},
    {131, 2049, 0, 0.35f, -0.37699997f, -0.7745f, 1.55f, 0.066029996f, 0.0485f},
    {102, 4224, 0, -0.254f, -0.385f, -0.824f, 9.4f, 0.40043998f, 0.0485f},
    {-1, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
};

// Must keep the order of VRKeyLayout: a key added to one table alone shifts the legends after it.
// The null belongs to the end row, and DrawKeyCap reads it as empty text.
const char* const VRKeyCapLabels[VRKeyRowCount] = {
    "←", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "+", "-", "£", "HOME", "DEL", "F1", "CTRL", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "@", "*", "↑", "RESTORE", "F3", "RUN STOP", "SHIFT LOCK", "A", "S", "D", "F", "G", "H", "J", "K", "L", ":", ";", "=", "RETURN", "F5", "C=", "SHIFT", "Z", "X", "C", "V", "B", "N", "M", ",", ".", "/", "SHIFT", "CRSR ↕", "CRSR ↔", "F7", "", nullptr};

VRKeyboard::VRKeyboard()
{
    for (const VRKeyRow& row : VRKeyLayout) {
        // The end row's position is all zeros; counted in, it would pull maxZ up to 0 and stretch
        // the depth that v is scaled by.
        if (row.bitmap == -1)
            continue;
        minX = std::min(minX, row.x);
        maxX = std::max(maxX, row.x + row.width);
        minZ = std::min(minZ, row.z);
        maxZ = std::max(maxZ, row.z + row.depth);
    }
    width = maxX - minX;
    depth = maxZ - minZ;
}

// Ends a hand's hold and returns its slots to "no key": code 0 and hover -1. This happens even
// without a keyboard manager.
void VRKeyboard::release(KeyboardManager* keys, InputAction* haptics, int32_t hand)
{
    keyPressDepth[hand] = 0.0f;
    // Asked before SetKey lets the key go. A key the manager no longer reports as pressed gives no
    // release haptic.
    if (keys && keys->IsKeyPressed(pressedKey[hand]) && haptics)
        haptics->TriggerHaptic(hand, false);
    if (keys)
        keys->SetKey(pressedKey[hand], false);
    pressedKey[hand] = 0;
    hoveredKey[hand] = -1;
}

// Uses two thresholds per hand: under 14 mm a key can go down, over 17 mm it comes up, and in
// between nothing changes. A hand trembling around 14 mm therefore doesn't make the key chatter.
void VRKeyboard::TouchKeyboard(KeyboardManager* keys, InputAction* haptics, int32_t hand, float distance, float u,
                               float v, bool hit, size_t keyCount)
{
    if (hand < 0 || hand > 1)
        return;
    if (!hit) {
        // Code 0 means the hand holds nothing, so there is no key to let go.
        if (pressedKey[hand] != 0)
            release(keys, haptics, hand);
        return;
    }
    // u runs against x: u = 0 is the right edge and u = 1 the left, while v = 0 is minZ. The
    // middle, u = v = 0.5, lands near x 0.0095 and z -0.703.
    const float px = (1.0f - u) * width + minX;
    const float pz = v * depth + minZ;
    for (size_t i = 0; i < VRKeyRowCount && i < keyCount; ++i) {
        // Edges count as inside, so on a border shared by two keys the row earlier in the table is
        // tried first.
        const VRKeyRow& row = VRKeyLayout[i];
        // Keys without width or depth are drawn only: they cannot be touched, not
        // even at their corner point.
        if (row.bitmap == -1 || row.width <= 0.0f || row.depth <= 0.0f || px < row.x || px > row.x + row.width || pz < row.z || pz > row.z + row.depth)
            continue;
        if (distance < PressDistance) {
            hoveredKey[hand] = static_cast<int32_t>(i);
            // 0 at 14 mm and 1 at the plane: 13 mm gives 0.07 and goes on to press, 12 mm gives
            // 0.14 and stops at the test below. Presses thus start only between about 12.6 and 14
            // mm.
            keyPressDepth[hand] = 1.0f - distance / PressDistance;
            // Only a hand that has just come within reach presses: one deeper in
            // (jumped there, or already pressing) changes nothing.
            if (keyPressDepth[hand] >= 0.1f)
                return;
            // Sliding to another key within the press band lets the first go before the second
            // goes down, so a hand holds at most one key.
            if (pressedKey[hand] != 0 && pressedKey[hand] != row.keyCode) {
                if (keys)
                    keys->SetKey(pressedKey[hand], false);
                pressedKey[hand] = 0;
            }
            // This runs again on each report while the hand stays in the band; asking first limits
            // the haptic to a key that is still up, whichever hand or keyboard pressed it.
            if (keys && !keys->IsKeyPressed(row.keyCode) && haptics)
                haptics->TriggerHaptic(hand, true);
            if (keys)
                keys->SetKey(row.keyCode, true);
            pressedKey[hand] = row.keyCode;
            hoveredKey[hand] = static_cast<int32_t>(i);
            return;
        }
        // What comes up is pressedKey, not necessarily this row's key: a hand that pressed A and
        // slid over S while deep in still holds A.
        if (distance > ReleaseDistance) {
            keyPressDepth[hand] = 0.0f;
            if (pressedKey[hand] != 0)
                release(keys, haptics, hand);
            return;
        }
    }
}

// Passes no haptics, so the hands feel nothing here; without a manager the slots are still
// emptied.
void VRKeyboard::ReleaseAll(KeyboardManager* keys)
{
    for (int32_t hand = 0; hand < 2; ++hand)
        if (pressedKey[hand] != 0)
            release(keys, nullptr, hand);
}

// `row` must be below VRKeyRowCount, since it indexes both tables directly.
std::vector<uint8_t> DrawKeyCap(size_t row, int32_t& width, int32_t& height)
{
    const VRKeyRow& key = VRKeyLayout[row];
    height = KeyCapPixels;
    // Adding 0.5 rounds to the nearest pixel: scale 1.55 gives 99.2 and so 99, scale 9.4 gives
    // 601.6 and so 602. The minimum of 1 matters for the end row, whose scale is 0.
    width = std::max(1, static_cast<int32_t>(KeyCapPixels * key.scale + 0.5f));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    // The key cap model maps the upper half onto its top face and the lower half onto
    // its sides: a brown cap, a lighter top face with the key's legend in white.
    const int32_t top = height / 2;
    cairo_set_source_rgb(cr, 0.27, 0.2, 0.16);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.36, 0.27, 0.22);
    // The inset leaves a darker rim around the top face, which spans y 2 to 30 of the 64 pixels.
    cairo_rectangle(cr, 3, 2, width - 6, top - 4);
    cairo_fill(cr);
    const char* label = VRKeyCapLabels[row] ? VRKeyCapLabels[row] : "";
    {
        zarn::platform::TextLock lock;  // held until the context and its font go
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        // strlen counts UTF-8 bytes, not characters: an arrow is 3 bytes and gets the large size
        // like "DEL", while "HOME" has 4 and gets the small one.
        cairo_set_font_size(cr, std::strlen(label) > 3 ? 7.0 : 14.0);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, label, &extents);
        cairo_set_source_rgb(cr, 0.95, 0.95, 0.92);
        // Extents are measured from the text's origin, so taking off the bearings centres the
        // visible box. Using `top` as the height keeps the legend on the top face.
        cairo_move_to(cr, (width - extents.width) / 2 - extents.x_bearing,
                      (top - extents.height) / 2 - extents.y_bearing);
        cairo_show_text(cr, label);
        cairo_destroy(cr);
    }
    // Cairo requires a flush before the surface's memory is read directly, so that pending drawing
    // has reached it.
    cairo_surface_flush(surface);
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    // Cairo may pad its rows, so the source steps by stride while the result is packed at width *
    // 4.
    const int32_t stride = cairo_image_surface_get_stride(surface);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, data + static_cast<size_t>(y) * stride + x * 4, 4);
            uint8_t* out = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            // RGB24 stores a pixel as a native-endian 32-bit value with red in bits 16 to 23 and
            // an unused top byte. Shifts give the same channels on any byte order, and alpha is
            // set to opaque.
            out[0] = static_cast<uint8_t>(pixel >> 16);
            out[1] = static_cast<uint8_t>(pixel >> 8);
            out[2] = static_cast<uint8_t>(pixel);
            out[3] = 255;
        }
    cairo_surface_destroy(surface);
    return rgba;
}
