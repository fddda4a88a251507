/*
 * Forwards its keys to the pin handling of GUIElementText and keeps the application's paint
 * callback behind a lock.
 */
#include "menu/GUIElementDraw.h"

#include "menu/GUIElementText.h"

namespace ZARNMenu {

GUIElementDraw::GUIElementDraw(GUIManager* manager, int32_t id, std::string title, int32_t icon)
    : GUIElement(manager, id, std::move(title), GUIElementType::Draw, icon)
{
}

bool GUIElementDraw::HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down)
{
    return GUIElementText::HandlePinKey(*this, scopeMask, virtualKey, down);
}

bool GUIElementDraw::IsFocusable(uint32_t, int32_t)
{
    return true;
}

void GUIElementDraw::SetDrawCallback(IGUIElementDrawCallback* callback)
{
    std::lock_guard<std::mutex> guard(callbackLock_);
    drawCallback_ = callback;
}

// The lock covers the pointer alone: the caller uses it after the release, so the callback object
// must outlive that use.
IGUIElementDrawCallback* GUIElementDraw::GetDrawCallback()
{
    std::lock_guard<std::mutex> guard(callbackLock_);
    return drawCallback_;
}

}  // namespace ZARNMenu
