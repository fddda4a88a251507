// GUIElementLabel: a line of text that never takes the focus.
#pragma once

#include "menu/GUIElement.h"

namespace ZARNMenu {

class GUIElementLabel : public GUIElement {
public:
    GUIElementLabel(GUIManager* manager, int32_t id, std::string title, int32_t icon);
    bool IsFocusable(uint32_t scopeMask, int32_t relation) override;
};

}  // namespace ZARNMenu
