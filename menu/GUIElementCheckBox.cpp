/*
 * Flips a flag on each press of a confirm key and reports the new state, while a SetChecked
 * request overwrites the flag silently; both handlers offer their input to GUIElement first.
 */
#include "menu/GUIElementCheckBox.h"

#include "menu/VirtualKeys.h"

namespace ZARNMenu {

GUIElementCheckBox::GUIElementCheckBox(GUIManager* manager, int32_t id, std::string title, int32_t icon)
    : GUIElement(manager, id, std::move(title), GUIElementType::CheckBox, icon)
{
}

bool GUIElementCheckBox::HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down)
{
    if (GUIElement::HandleKey(scopeMask, virtualKey, down))
        return true;
    if (!IsEnabled())
        return false;
    if (!IsConfirmKey(virtualKey))
        return false;
    // The release is consumed as well but changes nothing.
    if (down) {
        checked_ = !checked_;
        NotifyChanged(checked_);
    }
    return true;
}

bool GUIElementCheckBox::HandleEvent(const GUIEventPtr& event)
{
    if (GUIElement::HandleEvent(event))
        return true;
    // A SetChecked request that carries no value still counts as handled and leaves the flag as it
    // was.
    if (event->GetCode() != GUICode::SetChecked)
        return false;
    // No dirty mark and no notification: the application sets what it already knows.
    if (GUIValuePtr value = event->GetValue())
        checked_ = value->boolValue;
    return true;
}

void GUIElementCheckBox::NotifyChanged(bool checked)
{
    Notify(GUICode::CheckChanged, GUIElementValue::CreateBool(checked));
}

}  // namespace ZARNMenu
