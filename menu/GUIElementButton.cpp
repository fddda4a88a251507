/*
 * Turns the confirm keys into press and release notifications, one for key down and one for key
 * up, and remembers the last state in pressed_.
 */
#include "menu/GUIElementButton.h"

#include "menu/VirtualKeys.h"

namespace ZARNMenu {

GUIElementButton::GUIElementButton(GUIManager* manager, int32_t id, std::string title, int32_t icon)
    : GUIElement(manager, id, std::move(title), GUIElementType::Button, icon)
{
}

bool GUIElementButton::HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down)
{
    // The base goes first, so a key it uses never reaches the button, whether enabled or not.
    if (GUIElement::HandleKey(scopeMask, virtualKey, down))
        return true;
    if (!IsEnabled())
        return false;
    if (!IsConfirmKey(virtualKey))
        return false;
    pressed_ = down;
    if (down)
        NotifyPressed();
    else
        NotifyReleased();
    return true;
}

void GUIElementButton::NotifyPressed()
{
    Notify(GUICode::ButtonPressed, GUIElementValue::CreateEmpty());
}

void GUIElementButton::NotifyReleased()
{
    Notify(GUICode::ButtonReleased, GUIElementValue::CreateEmpty());
}

}  // namespace ZARNMenu
