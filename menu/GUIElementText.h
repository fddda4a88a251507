// GUIElementText: a status text that can always take the focus; Return or Space pin
// and unpin it as a panel shown while the menu is closed.
#pragma once

#include "menu/GUIElement.h"

namespace ZARNMenu {

class GUIElementText : public GUIElement {
public:
    GUIElementText(GUIManager* manager, int32_t id, std::string title, int32_t icon);
    bool HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down) override;
    bool HandleEvent(const GUIEventPtr& event) override;
    bool IsFocusable(uint32_t scopeMask, int32_t relation) override;

    // Pin handling shared with GUIElementDraw.
    static bool HandlePinKey(GUIElement& element, uint32_t scopeMask, int32_t virtualKey, bool down);
};

}  // namespace ZARNMenu
