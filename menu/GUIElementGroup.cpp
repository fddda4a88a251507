#include "menu/GUIElementGroup.h"

#include "menu/VirtualKeys.h"

namespace ZARNMenu {

GUIElementGroup::GUIElementGroup(GUIManager* manager, int32_t id, std::string title, int32_t icon)
    : GUIElement(manager, id, std::move(title), GUIElementType::Group, icon)
{
}

bool GUIElementGroup::HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down)
{
    const bool enter = IsConfirmKey(virtualKey) || virtualKey == VK_RIGHT;
    if (!IsEnabled() || !enter || !down)
        return GUIElement::HandleKey(scopeMask, virtualKey, down);
    Notify(GUICode::GroupEntering, GUIElementValue::CreateEmpty());
    MoveFocus(scopeMask, GUIRelation::FirstChild);
    // Told also when no child took the focus and it stayed on the group.
    Notify(GUICode::GroupEntered, GUIElementValue::CreateEmpty());
    return true;
}

}  // namespace ZARNMenu
