// Focus moves, the navigation keys and the requests that every element kind serves.
#include "menu/DebugOutput.h"
#include "menu/GUIElement.h"
#include "menu/GUIManager.h"
#include "menu/VirtualKeys.h"

namespace ZARNMenu {

namespace {

// Page Up and Page Down move at most this many places.
constexpr int PageSteps = 9;

}  // namespace

// The place reached by the relation must exist and be visible, but the mask is tested against this
// element's own scope_. One shared bit is enough: a scope_ of 2 passes a mask of 3 and fails a
// mask of 1.
bool GUIElement::IsFocusableBase(uint32_t scopeMask, int32_t relation)
{
    GUIElementPtr target = GetRelative(relation);
    return target && target->visible_ && (scope_ & scopeMask) != 0;
}

// The overridable answer; a kind with its own rule can still call IsFocusableBase for the common
// part.
bool GUIElement::IsFocusable(uint32_t scopeMask, int32_t relation)
{
    return IsFocusableBase(scopeMask, relation);
}

void GUIElement::OnFocusChanged(bool) {}

void GUIElement::OnMouseButton(bool down)
{
    DebugOutput(down ? "LeftMouseButton Down\n" : "LeftMouseButton Up\n");
}

// Takes the tree's state lock, which the same thread may already hold, so a call from inside a key
// or request handler does not block. An element without a manager has no lock to take.
bool GUIElement::SetFocus()
{
    if (!manager_)
        return SetFocusUnlocked();
    std::lock_guard<GUIManager::StateLock> tree(manager_->GetStateLock());
    return SetFocusUnlocked();
}

// Expects the state lock to be held when there is a manager. Returns true if the element already
// has the focus, without any callbacks. Otherwise the old element is told first, then this one,
// and the manager last.
bool GUIElement::SetFocusUnlocked()
{
    if (!IsFocusable(ScopeAll, GUIRelation::Self))
        return false;
    // Needs the element to be owned by a shared_ptr already, so this cannot run from a
    // constructor.
    GUIElementPtr self = shared_from_this();
    GUIElementPtr focused = manager_ ? manager_->GetFocusedElement() : nullptr;
    if (focused == self)
        return true;
    if (focused) {
        // The flag is cleared before the callback, so the old element already reads as unfocused
        // there; testing the earlier flag keeps the callback from running for an element that was
        // not marked.
        const bool was = focused->focused_;
        focused->focused_ = false;
        if (was)
            focused->OnFocusChanged(false);
    }
    const bool was = focused_;
    focused_ = true;
    if (!was)
        OnFocusChanged(true);
    // Comes after both flags are set, because the manager notifies the listeners from here and
    // they may look at the elements.
    if (manager_)
        manager_->SetFocusedElement(self);
    return true;
}

bool GUIElement::MoveFocus(uint32_t scopeMask, int32_t relation)
{
    // Steps over elements that cannot take the focus: into a group lands on its first
    // focusable child, past a sibling goes on in the same direction, up goes on upwards.
    GUIElementPtr from = shared_from_this();
    for (;;) {
        GUIElementPtr target = from->GetRelative(relation);
        // The end of the chain: no flag has been touched yet, so a failed move leaves the focus
        // where it was.
        if (!target)
            return false;
        if (target->IsFocusable(scopeMask, GUIRelation::Self)) {
            GUIElementPtr focused = manager_ ? manager_->GetFocusedElement() : nullptr;
            if (focused != target) {
                if (focused) {
                    const bool was = focused->focused_;
                    focused->focused_ = false;
                    if (was)
                        focused->OnFocusChanged(false);
                }
                target->focused_ = true;
                from->focused_ = false;
                if (manager_)
                    manager_->SetFocusedElement(target);
            }
            return true;
        }
        // With siblings A, B and C where B cannot take the focus, Next from A reaches B, goes
        // round once more and lands on C.
        from = target;
        if (relation == GUIRelation::FirstChild)
            relation = GUIRelation::Next;
    }
}

// Navigation keys count as handled on press and release, even when there is nowhere to go; only
// the press moves the focus. False leaves the key to the overriding kind.
bool GUIElement::HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down)
{
    // Repeats a focus move from the manager's focused element while it succeeds.
    auto repeat = [&](int32_t relation, int limit) {
        for (int i = 0; i < limit; ++i) {
            // Read again on each pass, since the step before has moved the focus away from this
            // element. With four places left, Page Down stops after four of its nine steps.
            GUIElementPtr focused = manager_ ? manager_->GetFocusedElement() : nullptr;
            if (!focused || !focused->MoveFocus(scopeMask, relation))
                break;
        }
    };
    switch (virtualKey) {
    case VK_DOWN:
        if (down)
            MoveFocus(scopeMask, GUIRelation::Next);
        return true;
    case VK_UP:
        if (down)
            MoveFocus(scopeMask, GUIRelation::Previous);
        return true;
    case VK_LEFT:
    case VK_ESCAPE:  // back one page; a kind in an edit or an open list ends that first
        // From the first level this focuses the root, which OnKey then takes as the sign to close
        // the menu.
        if (down)
            MoveFocus(scopeMask, GUIRelation::Parent);
        return true;
    case VK_PRIOR:
        if (down)
            repeat(GUIRelation::Previous, PageSteps);
        return true;
    case VK_NEXT:
        if (down)
            repeat(GUIRelation::Next, PageSteps);
        return true;
    case VK_HOME:
        // The limit is only nominal: the loop ends when MoveFocus finds no further place.
        if (down)
            repeat(GUIRelation::Previous, INT32_MAX);
        return true;
    case VK_END:
        if (down)
            repeat(GUIRelation::Next, INT32_MAX);
        return true;
    default:
        // Right is left to the kinds (into a group, through a choice, stepping a number).
        return false;
    }
}

// Returns true for each code served here, even when a missing value means nothing changes; false
// lets an overriding kind try its own codes, as the text field does with SetEditText. The setters
// test only for a missing value, not for its type, so an Int sent to SetVisible reads as false and
// hides the element.
bool GUIElement::HandleEvent(const GUIEventPtr& event)
{
    const GUIValuePtr value = event->GetValue();
    // Requests 46-49 need the id of a registered element as an int.
    auto target = [&]() -> GUIElementPtr {
        // The type is tested here because another type would read as 0 and could name a real
        // element.
        if (!value || value->type != GUIElementValue::Int || !manager_)
            return nullptr;
        GUIElementPtr e = manager_->FindElement(value->intValue);
        // Linking an element beside or below itself would make the tree a loop.
        return e && !IsSelfOrAncestor(e.get()) ? e : nullptr;
    };
    auto replyId = [&](const GUIElementPtr& e) {
        // Without such a relative no reply is set, and the sender gets a null pointer instead of
        // an id.
        if (e)
            event->SetReply(GUIElementValue::CreateInt(e->id_));
    };

    switch (event->GetCode()) {
    case GUICode::SetVisible:
        if (value)
            visible_ = value->boolValue;
        return true;
    case GUICode::SetEnabled:
        if (value)
            SetEnabled(value->boolValue);
        return true;
    case GUICode::SetTitle:
        if (value)
            SetTitle(value->stringValue);
        return true;
    case GUICode::SetDescription:
        if (value)
            SetDescription(value->stringValue);
        return true;
    case GUICode::SetFontSize:
        if (value)
            fontSize_ = value->intValue;
        return true;
    case GUICode::SetTag:
        if (value)
            tag_ = value;
        return true;
    case GUICode::Remove:
        // ProcessEvents holds a shared pointer to the element during the call, so it outlives its
        // own removal.
        Remove();
        return true;
    case GUICode::GetTitle:
        event->SetReply(GUIElementValue::CreateString(title_));
        return true;
    case GUICode::GetDescription:
        event->SetReply(GUIElementValue::CreateString(description_));
        return true;
    case GUICode::GetVisible:
        event->SetReply(GUIElementValue::CreateBool(visible_));
        return true;
    case GUICode::GetEnabled:
        event->SetReply(GUIElementValue::CreateBool(enabled_));
        return true;
    case GUICode::SetFocus:
        SetFocus();
        return true;
    case GUICode::SetIcon:
        if (value)
            SetIcon(value->intValue);
        return true;
    case GUICode::InsertAfter:
    case GUICode::InsertBefore:
    case GUICode::SetFirstChild:
    case GUICode::AddChild: {
        GUIElementPtr e = target();
        if (e) {
            if (event->GetCode() == GUICode::InsertAfter)
                InsertAfter(e);
            else if (event->GetCode() == GUICode::InsertBefore)
                InsertBefore(e);
            else if (event->GetCode() == GUICode::SetFirstChild)
                SetFirstChild(e);
            else
                manager_->AddElement(shared_from_this(), e);
        }
        // False tells the sender that the id was missing, unknown or would have made a loop.
        event->SetReply(GUIElementValue::CreateBool(e != nullptr));
        return true;
    }
    case GUICode::GetParentId:
        // The links to the parent and the previous sibling are weak and have to be locked; those
        // to the next sibling and first child are used directly.
        replyId(parent_.lock());
        return true;
    case GUICode::GetPreviousId:
        replyId(previous_.lock());
        return true;
    case GUICode::GetNextId:
        replyId(next_);
        return true;
    case GUICode::GetFirstChildId:
        replyId(firstChild_);
        return true;
    case GUICode::Redraw:
        MarkDirty();
        return true;
    default:
        return false;
    }
}

}  // namespace ZARNMenu
