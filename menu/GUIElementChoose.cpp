/*
 * Keeps a selected index into a list of titles and remembers whether the list is open. A confirm
 * key opens the list, Left and Right change the index at once, and the next confirm key closes it
 * with a notice carrying the final index and the one stored at opening. StepAsIfOpened sends the
 * same series of notices within one call. Losing the focus closes an open list through the same
 * key path.
 */
#include "menu/GUIElementChoose.h"

#include <algorithm>

#include "menu/VirtualKeys.h"

namespace ZARNMenu {

GUIElementChoose::GUIElementChoose(GUIManager* manager, int32_t id, std::string title,
                                   std::vector<std::string> selections, int32_t selected, int32_t icon)
    : GUIElement(manager, id, std::move(title), GUIElementType::Choose, icon),
      selections_(std::move(selections)),
      selected_(selected),
      selectedAtOpening_(selected)
{
}

void GUIElementChoose::SetSelection(int32_t index)
{
    selected_ = index;
    MarkDirty();
}

void GUIElementChoose::SetSelections(const std::vector<std::string>& selections)
{
    selections_ = selections;
    const int32_t count = static_cast<int32_t>(selections_.size());
    // With index 4 and three new titles the index becomes 2. An empty list gives -1, which the
    // next non-empty list turns into 0.
    if (selected_ >= count)
        selected_ = count - 1;
    if (selected_ == -1 && count > 0)
        selected_ = 0;
    MarkDirty();
}

void GUIElementChoose::NotifySelecting(int32_t index)
{
    Notify(GUICode::ChooseSelecting, GUIElementValue::CreateInt(index));
}

void GUIElementChoose::NotifyOpened(int32_t index)
{
    Notify(GUICode::ChooseOpened, GUIElementValue::CreateInt(index));
}

void GUIElementChoose::NotifyClosed(int32_t index, int32_t indexAtOpening)
{
    Notify(GUICode::ChooseClosed, GUIElementValue::CreateInt(index), GUIElementValue::CreateInt(indexAtOpening));
}

bool GUIElementChoose::HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down)
{
    // While the list is open the navigation keys belong to the list.
    if ((!open_ || !IsEnabled()) && GUIElement::HandleKey(scopeMask, virtualKey, down))
        return true;
    if (!IsEnabled() || !down)
        return false;
    bool result = false;
    if (IsConfirmKey(virtualKey)) {
        MarkDirty();
        open_ = !open_;
        if (!open_) {
            NotifyClosed(selected_, selectedAtOpening_);
        } else {
            // Stored before the listeners are told, because the closing notice reports where the
            // choice began.
            selectedAtOpening_ = selected_;
            NotifyOpened(selected_);
        }
        result = true;
    } else if (virtualKey == VK_ESCAPE || virtualKey == VK_UP || virtualKey == VK_DOWN) {
        // Closing without a choice keeps the moved index and tells nobody.
        if (open_) {
            open_ = false;
            MarkDirty();
            result = true;
        }
    }
    if (open_) {
        const int32_t count = static_cast<int32_t>(selections_.size());
        if (virtualKey == VK_RIGHT) {
            // At the last title nothing moves and no notice goes out, yet the key is taken.
            if (selected_ < count - 1) {
                ++selected_;
                MarkDirty();
                NotifySelecting(selected_);
            }
            return true;
        }
        if (virtualKey == VK_LEFT) {
            if (selected_ >= 1) {
                --selected_;
                MarkDirty();
                NotifySelecting(selected_);
            }
            return true;
        }
    }
    return result;
}

int32_t GUIElementChoose::StepAsIfOpened(int32_t step)
{
    const int32_t last = static_cast<int32_t>(selections_.size()) - 1;
    open_ = true;
    selectedAtOpening_ = selected_;
    NotifyOpened(selected_);
    // Only the sign of step counts: +5 moves one title, just as +1 does.
    const int32_t index = step > 0 ? std::min(selected_ + 1, last) : std::max(selected_ - 1, 0);
    // For an empty list last is -1, so no index passes this test and only the opened and closed
    // notices are sent.
    if (index != selected_ && index >= 0 && index <= last) {
        selected_ = index;
        NotifySelecting(selected_);
    }
    NotifyClosed(selected_, selectedAtOpening_);
    open_ = false;
    MarkDirty();
    return selected_;
}

bool GUIElementChoose::HandleEvent(const GUIEventPtr& event)
{
    if (GUIElement::HandleEvent(event))
        return true;
    if (event->GetCode() != GUICode::SetSelection)
        return false;
    if (GUIValuePtr value = event->GetValue())
        SetSelection(value->intValue);
    return true;
}

void GUIElementChoose::OnFocusChanged(bool focused)
{
    // Replays a confirm key, so leaving an enabled element accepts the current index and sends the
    // closed notice.
    if (!focused && open_)
        HandleKey(ScopeAll, VK_RETURN, true);
}

}  // namespace ZARNMenu
