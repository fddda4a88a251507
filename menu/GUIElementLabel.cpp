/*
 * Builds a Label element that answers no to every focus query, whatever the scope or relation.
 */
#include "menu/GUIElementLabel.h"

namespace ZARNMenu {

GUIElementLabel::GUIElementLabel(GUIManager* manager, int32_t id, std::string title, int32_t icon)
    : GUIElement(manager, id, std::move(title), GUIElementType::Label, icon)
{
}

bool GUIElementLabel::IsFocusable(uint32_t, int32_t)
{
    return false;
}

}  // namespace ZARNMenu
