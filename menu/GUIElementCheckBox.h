// GUIElementCheckBox: a flag that Return or Space toggles.
#pragma once

#include "menu/GUIElement.h"

namespace ZARNMenu {

class GUIElementCheckBox : public GUIElement {
public:
    GUIElementCheckBox(GUIManager* manager, int32_t id, std::string title, int32_t icon);
    bool HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down) override;
    bool HandleEvent(const GUIEventPtr& event) override;

    bool IsChecked() const { return checked_; }
    void SetChecked(bool checked) { checked_ = checked; }
    // Tells the listeners (code 5); the application also calls it for hot keys.
    void NotifyChanged(bool checked);

private:
    bool checked_ = false;
};

}  // namespace ZARNMenu
