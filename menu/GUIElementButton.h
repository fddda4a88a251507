// GUIElementButton: pressed while Return or Space is held on it.
#pragma once

#include "menu/GUIElement.h"

namespace ZARNMenu {

class GUIElementButton : public GUIElement {
public:
    GUIElementButton(GUIManager* manager, int32_t id, std::string title, int32_t icon);
    bool HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down) override;

    bool IsPressed() const { return pressed_; }
    // Tell the listeners (codes 3 and 4); the application also calls them for hot keys.
    void NotifyPressed();
    void NotifyReleased();

private:
    bool pressed_ = false;
};

}  // namespace ZARNMenu
