/*
 * Holds the table of key caps and turns mouse positions and button changes into key presses on the
 * C64's keyboard. The hover search projects cap tops through the caller's matrix, in table order,
 * until one lies under the mouse, and yields its table index; the click handler turns that index
 * into a key code. Codes, not indices, go to KeyboardManager, so two caps with the same code act
 * as one key. The geometry functions keep no state, while the click handler remembers one held
 * code between a press and its release.
 */
#include "display/KeyboardModel.h"

#include "hostio/KeyboardManager.h"

// Row by row from the top left; the function keys close the first four rows at the
// right. Within a row normal keys step 0.0426 in x; each row lies 0.008 lower and
// 0.0485 nearer the viewer than the one before.
const std::array<KeyCapRecord, KeyCapCount> KeyCaps = {{
    {114, 0x280, 0.0f, -0.382f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "←"},  // 0
    {105, 0x180, 0.0f, -0.3394f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "1"},  // 1
    {106, 0x880, 0.0f, -0.2968f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "2"},  // 2
    {107, 0x102, 0.0f, -0.2542f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "3"},  // 3
    {108, 0x802, 0.0f, -0.2116f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "4"},  // 4
    {109, 0x104, 0.0f, -0.169f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "5"},  // 5
    {110, 0x804, 0.0f, -0.1264f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "6"},  // 6
    {111, 0x108, 0.0f, -0.0838f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "7"},  // 7
    {112, 0x808, 0.0f, -0.0412f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "8"},  // 8
    {113, 0x110, 0.0f, 0.0014f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "9"},  // 9
    {104, 0x810, 0.0f, 0.044f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "0"},  // 10
    {145, 0x120, 0.0f, 0.0866f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "+"},  // 11
    {141, 0x820, 0.0f, 0.1292f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "-"},  // 12
    {147, 0x140, 0.0f, 0.1718f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "£"},  // 13
    {135, 0x101, 0.0f, 0.2144f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "INST\nDEL"},  // 14
    {119, 0x840, 0.0f, 0.257f, -0.353f, -0.63f, 1.0f, 0.0426f, 0.0485f, "CLR\nHOME"},  // 15
    {128, 0x1001, 0.0f, 0.35f, -0.353f, -0.63f, 1.55f, 0.06603f, 0.0485f, "f1"},  // 16
    {122, 0x480, 0.0f, -0.382f, -0.361f, -0.6785f, 1.56f, 0.06646f, 0.0485f, "CTRL"},  // 17
    {148, 0x4080, 0.0f, -0.3181f, -0.361f, -0.6785f, 1.0f, 0.0426f, 0.0485f, "Q"},  // 18
    {163, 0x202, 0.0f, -0.2755f, -0.361f, -0.6785f, 1.0f, 0.0426f, 0.0485f, "W"},  // 19
    {125, 0x4002, 0.0f, -0.2329f, -0.361f, -0.6785f, 1.0f, 0.0426f, 0.0485f, "E"},  // 20
    {149, 0x204, 0.0f, -0.1903f, -0.361f, -0.6785f, 1.0f, 0.0426f, 0.0485f, "R"},  // 21
    {159, 0x4004, 0.0f, -0.1477f, -0.361f, -0.6785f, 1.0f, 0.0426f, 0.0485f, "T"},  // 22
    {165, 0x208, 0.0f, -0.1051f, -0.361f, -0.6785f, 1.0f, 0.0426f, 0.0485f, "Y"},  // 23
    {160, 0x4008, 0.0f, -0.0625f, -0.361f, -0.6785f, 1.0f, 0.0426f, 0.0485f, "U"},  // 24
    {134, 0x210, 0.0f, -0.0199f, -0.361f, -0.6785f, 1.0f, 0.0426f, 0.0485f, "I"},  // 25
    {143, 0x4010, 0.0f, 0.0227f, -0.361f, -0.6785f, 1.0f, 0.0426f, 0.0485f, "O"},  // 26
    {144, 0x220, 0.0f, 0.0653f, -0.361f, -0.6785f, 1.0f, 0.0426f, 0.0485f, "P"},  // 27
    {116, 0x4020, 0.0f, 0.1079f, -0.361f, -0.6785f, 1.0f, 0.0426f, 0.0485f, "@"},  // 28
    {158, 0x240, 0.0f, 0.1505f, -0.361f, -0.6785f, 1.0f, 0.0426f, 0.0485f, "*"},  // 29
    {115, 0x4040, 0.0f, 0.1931f, -0.361f, -0.6785f, 1.0f, 0.0426f, 0.0485f, "↑"},  // 30
    {150, 0xFFFF, 0.0f, 0.2357f, -0.361f, -0.6785f, 1.65f, 0.07029f, 0.0485f, "RESTORE"},  // 31
    {129, 0x2001, 0.0f, 0.35f, -0.361f, -0.6785f, 1.55f, 0.06603f, 0.0485f, "f3"},  // 32
    {152, 0x8080, 0.0f, -0.397f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, "RUN\nSTOP"},  // 33
    {156, 0x8002, 0.0f, -0.3544f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, "SHIFT\nLOCK"},  // 34
    {103, 0x402, 0.0f, -0.3118f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, "A"},  // 35
    {153, 0x2002, 0.0f, -0.2692f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, "S"},  // 36
    {123, 0x404, 0.0f, -0.2266f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, "D"},  // 37
    {127, 0x2004, 0.0f, -0.184f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, "F"},  // 38
    {132, 0x408, 0.0f, -0.1414f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, "G"},  // 39
    {133, 0x2008, 0.0f, -0.0988f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, "H"},  // 40
    {136, 0x410, 0.0f, -0.0562f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, "J"},  // 41
    {137, 0x2010, 0.0f, -0.0136f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, "K"},  // 42
    {138, 0x420, 0.0f, 0.029f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, "L"},  // 43
    {124, 0x2020, 0.0f, 0.0716f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, ":"},  // 44
    {154, 0x440, 0.0f, 0.1142f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, ";"},  // 45
    {126, 0x2040, 0.0f, 0.1568f, -0.369f, -0.727f, 1.0f, 0.0426f, 0.0485f, "="},  // 46
    {151, 0x201, 0.0f, 0.1994f, -0.369f, -0.727f, 2.2f, 0.09372f, 0.0485f, "RETURN"},  // 47
    {130, 0x4001, 0.0f, 0.35f, -0.369f, -0.727f, 1.55f, 0.06603f, 0.0485f, "f5"},  // 48
    {121, 0x2080, 0.0f, -0.397f, -0.377f, -0.7745f, 1.0f, 0.0426f, 0.0485f, "C="},  // 49
    {155, 0x8002, 0.0f, -0.3544f, -0.377f, -0.7745f, 1.6f, 0.06816f, 0.0485f, "SHIFT"},  // 50
    {166, 0x1002, 0.0f, -0.2905f, -0.377f, -0.7745f, 1.0f, 0.0426f, 0.0485f, "Z"},  // 51
    {164, 0x8004, 0.0f, -0.2479f, -0.377f, -0.7745f, 1.0f, 0.0426f, 0.0485f, "X"},  // 52
    {118, 0x1004, 0.0f, -0.2053f, -0.377f, -0.7745f, 1.0f, 0.0426f, 0.0485f, "C"},  // 53
    {162, 0x8008, 0.0f, -0.1627f, -0.377f, -0.7745f, 1.0f, 0.0426f, 0.0485f, "V"},  // 54
    {117, 0x1008, 0.0f, -0.1201f, -0.377f, -0.7745f, 1.0f, 0.0426f, 0.0485f, "B"},  // 55
    {142, 0x8010, 0.0f, -0.0775f, -0.377f, -0.7745f, 1.0f, 0.0426f, 0.0485f, "N"},  // 56
    {140, 0x1010, 0.0f, -0.0349f, -0.377f, -0.7745f, 1.0f, 0.0426f, 0.0485f, "M"},  // 57
    {120, 0x8020, 0.0f, 0.0077f, -0.377f, -0.7745f, 1.0f, 0.0426f, 0.0485f, ","},  // 58
    {146, 0x1020, 0.0f, 0.0503f, -0.377f, -0.7745f, 1.0f, 0.0426f, 0.0485f, "."},  // 59
    {157, 0x8040, 0.0f, 0.0929f, -0.377f, -0.7745f, 1.0f, 0.0426f, 0.0485f, "/"},  // 60
    {155, 0x1040, 0.0f, 0.13593f, -0.377f, -0.7745f, 1.6f, 0.06816f, 0.0485f, "SHIFT"},  // 61
    {161, 0x8001, 0.0f, 0.20153f, -0.377f, -0.7745f, 1.0f, 0.0426f, 0.0485f, "CRSR\n⇵"},  // 62
    {139, 0x401, 0.0f, 0.24413f, -0.377f, -0.7745f, 1.0f, 0.0426f, 0.0485f, "CRSR\n⇆"},  // 63
    {131, 0x801, 0.0f, 0.35f, -0.377f, -0.7745f, 1.55f, 0.06603f, 0.0485f, "f7"},  // 64
    {102, 0x1080, 0.0f, -0.254f, -0.385f, -0.824f, 9.4f, 0.40044f, 0.0485f, " "},  // 65
}};

// The width comes from widthFactor * KeyCapSize and not from capWidth, which also takes in the gap
// to the next key. Cap 16 (f1) thus runs from x 0.35 to 0.35 + 1.55 * 0.0344 = 0.40332. The index
// is not checked here, so callers must keep it in 0..KeyCapCount - 1.
void KeyCapCorners(int32_t index, glm::vec3& corner, glm::vec3& opposite)
{
    const KeyCapRecord& key = KeyCaps[static_cast<size_t>(index)];
    corner = {key.x, key.y, key.z};
    opposite = {key.x + key.widthFactor * KeyCapSize, key.y + KeyCapSize, key.z + KeyCapSize};
}

// The four points go round the rectangle, neighbour after neighbour. KeyCapHit depends on that
// order: it joins each point to the next to get the edges, and a crossed order would give it two
// diagonals.
void KeyCapTop(int32_t index, float sink, std::array<glm::vec3, 4>& top)
{
    glm::vec3 corner, opposite;
    KeyCapCorners(index, corner, opposite);
    // Cap 0 has its top at -0.353 + 0.0344 = -0.3186; sunk by KeyPressDepth it lies at -0.3306.
    const float y = opposite.y - sink;
    top = {glm::vec3{corner.x, y, corner.z}, glm::vec3{opposite.x, y, corner.z}, glm::vec3{opposite.x, y, opposite.z},
           glm::vec3{corner.x, y, opposite.z}};
}

// Projects the four top corners to the screen and checks on which side of each edge the mouse
// lies. The matrix must be the one the caps are drawn with, or the hit area drifts away from the
// picture.
bool KeyCapHit(int32_t index, const Matrix4& transform, glm::vec2 mouse, float sink)
{
    // Only the top is tested: the box of the whole cap would reach up over the top of
    // the key in front of it, which lies in the same picture area.
    std::array<glm::vec3, 4> top;
    KeyCapTop(index, sink, top);
    std::array<glm::vec2, 4> p;
    for (size_t i = 0; i < 4; ++i) {
        float w = 0.0f;
        const glm::vec3 t = TransformPoint(top[i], transform, &w);
        // This must come before the division: w = 0 has no quotient, and a negative w would mirror
        // the corner to the other side of the screen. One such corner rejects the whole cap.
        if (w <= 0.0f)
            return false;
        p[i] = {t.x / w, t.y / w};
    }
    // Strictly inside the projected quad: on the same side of all four edges.
    int32_t sign = 0;
    // The side test works for either winding, so it does not matter whether the projection shows
    // the corners clockwise or anticlockwise. It relies on the quad being convex, which a
    // rectangle stays under projection while each w is positive.
    for (size_t i = 0; i < 4; ++i) {
        const glm::vec2 a = p[i], b = p[(i + 1) % 4];
        const float cross = (b.x - a.x) * (mouse.y - a.y) - (b.y - a.y) * (mouse.x - a.x);
        // The cross product is zero when the mouse is on the line through this edge, so a point on
        // the border belongs to no cap.
        if (cross == 0.0f)
            return false;
        const int32_t side = cross > 0.0f ? 1 : -1;
        if (sign != 0 && side != sign)
            return false;
        // The first edge only sets the side, since sign is still 0 then; the later edges have to
        // agree with it.
        sign = side;
    }
    return true;
}

// The first match ends the search without comparing depths, so table order decides if two tops
// overlap on the screen. Without a keyboard no cap counts as pressed and only the resting tops are
// tested.
int32_t FindHoveredKey(const Matrix4& transform, glm::vec2 mouse, const KeyboardManager* keyboard)
{
    for (int32_t i = 0; i < KeyCapCount; ++i) {
        // The state is asked by code, so caps 34 (SHIFT LOCK) and 50 (left SHIFT), which share
        // 0x8002, both count as pressed when either one was clicked.
        const bool pressed = keyboard && keyboard->IsKeyPressed(static_cast<int32_t>(KeyCaps[static_cast<size_t>(i)].code));
        // A pressed cap counts where it is drawn and where its top stood, so that a
        // second click at the same place lets a sticky key go.
        if (KeyCapHit(i, transform, mouse) || (pressed && KeyCapHit(i, transform, mouse, KeyPressDepth)))
            return i;
    }
    return -1;
}

// RESTORE (0xFFFF) is not among them, so it is held only as long as the mouse button, like a
// letter key.
bool IsStickyKey(uint32_t code)
{
    // Left SHIFT (and SHIFT LOCK), right SHIFT, Commodore, CTRL, RUN/STOP.
    return code == 0x8002 || code == 0x1040 || code == 0x2080 || code == 0x0480 || code == 0x8080;
}

// Expects the button's changes in order, a press and then its release. A press either stores a
// code in held_, which the next release lets go, or toggles a sticky key and leaves held_ at 0.
void MouseKeys::OnButton(KeyboardManager& keyboard, bool down, int32_t hoveredKey)
{
    // This comes before the hover check because the mouse may have left the cap, or all caps, by
    // the time the button goes up. The stored code says which key to release, so hoveredKey plays
    // no part.
    if (held_ != 0 && !down) {
        // Released wherever the mouse is now.
        keyboard.ClickKey(static_cast<int32_t>(held_), false);
        held_ = 0;
        return;
    }
    // A release that gets here has nothing held, as after a click on a sticky key, and must not
    // change that key. The range check also guards the table access below.
    if (hoveredKey < 0 || hoveredKey >= KeyCapCount || !down)
        return;
    const uint32_t code = KeyCaps[static_cast<size_t>(hoveredKey)].code;
    if (!IsStickyKey(code) || held_ != 0) {
        keyboard.ClickKey(static_cast<int32_t>(code), true);
        // Zero can stand for "none" because no code in the table is 0.
        held_ = code;
        return;
    }
    // The new state is the opposite of what the keyboard reports, not of a note kept here, so the
    // toggle stays right when something else has changed the key. As held_ is not set, the
    // button's release leaves the key as it is.
    keyboard.ClickKey(static_cast<int32_t>(code), !keyboard.IsKeyPressed(static_cast<int32_t>(code)));
}
