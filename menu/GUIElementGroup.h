// GUIElementGroup: holds child elements and is a menu page; Return, Space or Right
// enter it.
#pragma once

#include "menu/GUIElement.h"

namespace ZARNMenu {

class GUIElementGroup : public GUIElement {
public:
    GUIElementGroup(GUIManager* manager, int32_t id, std::string title, int32_t icon);
    bool HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down) override;
};

}  // namespace ZARNMenu
