// GUIElementParentButton: a button of its own class (for the menu definition's
// sake) that behaves exactly as GUIElementButton; it does not move the focus.
#pragma once

#include "menu/GUIElementButton.h"

namespace ZARNMenu {

class GUIElementParentButton : public GUIElementButton {
public:
    using GUIElementButton::GUIElementButton;
};

}  // namespace ZARNMenu
