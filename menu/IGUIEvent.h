// IGUIEvent: the menu's listener interface. The application's menu handler and the
// file browser implement it; they are told what the user did in the menu.
#pragma once

#include <cstdint>
#include <memory>

#include "menu/GUIElementValue.h"

namespace ZARNMenu {

class GUIElement;

class IGUIEvent {
public:
    virtual ~IGUIEvent() = default;
    // `element` is empty for application notifications (codes 55 and above).
    virtual void OnGuiEvent(std::shared_ptr<GUIElement> element, int32_t code, GUIValuePtr value,
                            GUIValuePtr value2) = 0;
};

}  // namespace ZARNMenu
