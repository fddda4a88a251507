/*
 * Edits one line of UTF-8 text from key presses. A confirm key starts an edit and saves the
 * current text; from then on keys move the caret or change the text, and each change is sent to
 * the listeners. Ending the edit sends the new text together with the saved one. The caret counts
 * characters while the string is stored in bytes, so each change to the string goes through
 * byteOffset.
 */
#include "menu/GUIElementTextEdit.h"

#include <algorithm>

#include "menu/GUIManager.h"
#include "menu/VirtualKeys.h"

namespace ZARNMenu {

namespace {

bool isContinuation(char c)
{
    // UTF-8 bytes of the form 10xxxxxx continue a character: 0xA9 & 0xC0 is 0x80, while 'a' (0x61)
    // gives 0x40.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters of UTF-8 text.
int32_t characterCount(const std::string& text)
{
    int32_t n = 0;
    for (char c : text)
        if (!isContinuation(c))
            ++n;
    return n;
}

// Byte offset of a character index (the end for an index past it).
size_t byteOffset(const std::string& text, int32_t index)
{
    size_t i = 0;
    // In "aéb" the é takes bytes 1 and 2, so index 2 passes over byte 2 and returns 3.
    for (int32_t n = 0; i < text.size(); ++i) {
        if (!isContinuation(text[i])) {
            if (n == index)
                return i;
            ++n;
        }
    }
    return text.size();
}

}  // namespace

GUIElementTextEdit::GUIElementTextEdit(GUIManager* manager, int32_t id, std::string title, std::string editText,
                                       int32_t icon)
    : GUIElement(manager, id, std::move(title), GUIElementType::TextEdit, icon),
      editText_(std::move(editText)),
      caret_(characterCount(editText_))
{
}

void GUIElementTextEdit::SetEditText(const std::string& text)
{
    editText_ = text;
    // The caret stays where it was unless the new text ends before it.
    caret_ = std::min(caret_, characterCount(editText_));
    MarkDirty();
}

void GUIElementTextEdit::NotifyTextChanged(const std::string& text)
{
    Notify(GUICode::TextChanged, GUIElementValue::CreateString(text));
}

bool GUIElementTextEdit::HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down)
{
    // The base is left out during an edit, or Left, Home and the like would move the focus instead
    // of the caret.
    if (!editing_ && GUIElement::HandleKey(scopeMask, virtualKey, down))
        return true;
    if (!IsEnabled() || !down)
        return false;
    const bool confirm = IsConfirmKey(virtualKey);
    if (!editing_) {
        if (!confirm)
            return false;
        textAtStart_ = editText_;
        Notify(GUICode::TextEditStarted, GUIElementValue::CreateString(editText_));
        editing_ = true;
        MarkDirty();
        return true;
    }
    if (virtualKey == VK_RETURN || virtualKey == VK_ESCAPE || virtualKey == VK_UP || virtualKey == VK_DOWN) {
        // Escape keeps the edited text as Return does; the listener gets both texts.
        editing_ = false;
        MarkDirty();
        // editing_ is already false here, so a focus loss caused by a listener does not end the
        // edit a second time.
        Notify(GUICode::TextEditEnded, GUIElementValue::CreateString(editText_),
               GUIElementValue::CreateString(textAtStart_));
        return true;
    }
    // A request may have put in a shorter text since the caret was last placed.
    const int32_t length = characterCount(editText_);
    if (caret_ > length)
        caret_ = length;
    if (caret_ < 0)
        caret_ = 0;
    switch (virtualKey) {
    case VK_LEFT:
        if (caret_ > 0)
            --caret_;
        return true;
    case VK_RIGHT:
        if (caret_ < length)
            ++caret_;
        return true;
    case VK_HOME:
        caret_ = 0;
        return true;
    case VK_END:
        caret_ = length;
        return true;
    case VK_BACK:
        if (caret_ == 0)
            return true;
        --caret_;
        // The offsets are taken before the erase, so a whole character goes: Backspace at caret 2
        // in "aé" removes bytes 1 and 2.
        editText_.erase(byteOffset(editText_, caret_), byteOffset(editText_, caret_ + 1) - byteOffset(editText_, caret_));
        break;
    case VK_DELETE:
        if (caret_ >= length)
            return true;
        editText_.erase(byteOffset(editText_, caret_), byteOffset(editText_, caret_ + 1) - byteOffset(editText_, caret_));
        break;
    default: {
        const std::string typed = KeyCharacter(virtualKey, GetManager() ? GetManager()->GetKeyModifiers() : 0);
        if (typed.empty())
            return false;
        editText_.insert(byteOffset(editText_, caret_), typed);
        // One step is right only while KeyCharacter gives a single character.
        ++caret_;
        break;
    }
    }
    MarkDirty();
    NotifyTextChanged(editText_);
    return true;
}

bool GUIElementTextEdit::HandleEvent(const GUIEventPtr& event)
{
    if (GUIElement::HandleEvent(event))
        return true;
    if (event->GetCode() != GUICode::SetEditText)
        return false;
    // A request without a value counts as served but leaves the text alone.
    if (GUIValuePtr value = event->GetValue())
        SetEditText(value->stringValue);
    return true;
}

void GUIElementTextEdit::OnFocusChanged(bool focused)
{
    // Goes through the Escape branch of HandleKey, so an enabled field reports the end of the edit
    // as it does for a key.
    if (!focused && editing_)
        HandleKey(ScopeAll, VK_ESCAPE, true);
}

}  // namespace ZARNMenu
