// GUIElementChoose: a choice among selection titles; Return or Space open the list,
// Left and Right move through it, Return or Space close it with the choice.
#pragma once

#include <string>
#include <vector>

#include "menu/GUIElement.h"

namespace ZARNMenu {

class GUIElementChoose : public GUIElement {
public:
    GUIElementChoose(GUIManager* manager, int32_t id, std::string title, std::vector<std::string> selections,
                     int32_t selected, int32_t icon);
    bool HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down) override;
    bool HandleEvent(const GUIEventPtr& event) override;
    void OnFocusChanged(bool focused) override;

    int32_t GetSelection() const { return selected_; }
    // Stores the index as it is (no range check, no notification).
    void SetSelection(int32_t index);
    // Replaces the titles and brings the selected index into the new list.
    void SetSelections(const std::vector<std::string>& selections);
    const std::vector<std::string>& GetSelections() const { return selections_; }
    bool IsOpen() const { return open_; }

    // One step through the list (-1 or +1, held at its ends) as if the list had been
    // opened, moved and closed: codes 7, 6 (only when the index moved) and 8. The
    // application's speed keys use it. Returns the new index.
    int32_t StepAsIfOpened(int32_t step);

    // Tell the listeners (codes 6, 7 and 8); the application also calls them for hot keys.
    void NotifySelecting(int32_t index);
    void NotifyOpened(int32_t index);
    void NotifyClosed(int32_t index, int32_t indexAtOpening);

private:
    std::vector<std::string> selections_;
    int32_t selected_;
    int32_t selectedAtOpening_;
    bool open_ = false;
};

}  // namespace ZARNMenu
