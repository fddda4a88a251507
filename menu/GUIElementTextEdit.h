// GUIElementTextEdit: a one-line text field; Return or Space start editing, Return,
// Escape, Up or Down end it.
#pragma once

#include "menu/GUIElement.h"

namespace ZARNMenu {

class GUIElementTextEdit : public GUIElement {
public:
    GUIElementTextEdit(GUIManager* manager, int32_t id, std::string title, std::string editText, int32_t icon);
    bool HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down) override;
    bool HandleEvent(const GUIEventPtr& event) override;
    void OnFocusChanged(bool focused) override;

    const std::string& GetEditText() const { return editText_; }
    // Replaces the text without moving the caret (it is kept within the text on use).
    void SetEditText(const std::string& text);
    // The caret counts characters, not bytes.
    int32_t GetCaret() const { return caret_; }
    bool IsEditing() const { return editing_; }
    void NotifyTextChanged(const std::string& text);

private:
    std::string editText_;
    std::string textAtStart_;
    int32_t caret_;
    bool editing_ = false;
};

}  // namespace ZARNMenu
