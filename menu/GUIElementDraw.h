// GUIElementDraw: an element whose content the application paints through its draw
// callback (status panels, SID views); pinnable like GUIElementText.
#pragma once

#include <mutex>

#include "menu/GUIElement.h"

namespace ZARNMenu {

class GUIElementDraw : public GUIElement {
public:
    GUIElementDraw(GUIManager* manager, int32_t id, std::string title, int32_t icon);
    bool HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down) override;
    bool IsFocusable(uint32_t scopeMask, int32_t relation) override;

    // The application may set the callback from another thread than the renderer's.
    void SetDrawCallback(IGUIElementDrawCallback* callback);
    IGUIElementDrawCallback* GetDrawCallback();

private:
    IGUIElementDrawCallback* drawCallback_ = nullptr;  // not owned
    std::mutex callbackLock_;
};

}  // namespace ZARNMenu
