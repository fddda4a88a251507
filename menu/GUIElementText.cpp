/*
 * A text element that toggles its own pin on a confirm key and asks for a new layout when its
 * description or font size changes.
 */
#include "menu/GUIElementText.h"

#include "menu/GUIManager.h"
#include "menu/VirtualKeys.h"

namespace ZARNMenu {

GUIElementText::GUIElementText(GUIManager* manager, int32_t id, std::string title, int32_t icon)
    : GUIElement(manager, id, std::move(title), GUIElementType::Text, icon)
{
}

bool GUIElementText::HandlePinKey(GUIElement& element, uint32_t scopeMask, int32_t virtualKey, bool down)
{
    // The qualified call skips the virtual override; an unqualified one would re-enter this
    // function through HandleKey without end.
    if (element.GUIElement::HandleKey(scopeMask, virtualKey, down))
        return true;
    // Only the press counts, so the release of the same key does not undo the toggle.
    if (!down || !IsConfirmKey(virtualKey))
        return false;
    if (GUIManager* manager = element.GetManager()) {
        if (manager->IsPinned(element.GetId()))
            manager->Unpin(element.GetId());
        else
            manager->Pin(element.GetId());
    }
    return true;
}

bool GUIElementText::HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down)
{
    return HandlePinKey(*this, scopeMask, virtualKey, down);
}

bool GUIElementText::HandleEvent(const GUIEventPtr& event)
{
    if (!GUIElement::HandleEvent(event))
        return false;
    // The visual shows the description and depends on the font size.
    if (event->GetCode() == GUICode::SetDescription || event->GetCode() == GUICode::SetFontSize)
        MarkDirty();
    return true;
}

bool GUIElementText::IsFocusable(uint32_t, int32_t)
{
    return true;
}

}  // namespace ZARNMenu
