// GUIMessage: one timed message that the desktop renderer shows over the picture.
#pragma once

#include <cstdint>
#include <string>

namespace ZARNMenu {

struct GUIMessage {
    int32_t kind = 0;     // 0 information, 1 warning, 2 error; stored, not drawn
    std::string text;
    uint64_t expiry = 0;  // shown up to and including this millisecond tick
    int32_t id = 0;       // a newer message with the same id replaces this one
    int32_t icon = -1;
};

}  // namespace ZARNMenu
