/*
 * Keeps the links of the menu tree consistent and reports changes to the manager. Linking an
 * element first cuts it from its old place, then sets the links on both sides and registers it.
 * Removal takes the children first, closes the gap between the siblings, ends the registration and
 * passes the focus on. Linking, removing and notifying obtain shared or weak pointers to the
 * element itself, so it must already be owned by a shared pointer.
 */
#include "menu/GUIElement.h"

#include <utility>

#include "menu/GUIElementDraw.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIManager.h"

namespace ZARNMenu {

GUIElement::GUIElement(GUIManager* manager, int32_t id, std::string title, int32_t type, int32_t icon)
    : title_(std::move(title)), type_(type), id_(id), icon_(icon), manager_(manager)
{
}

GUIElement::~GUIElement()
{
    // Sibling chains of file lists can be long: release them one by one instead of
    // through nested destructors.
    GUIElementPtr next = std::move(next_);
    // A use count of 1 means that only this local pointer holds the sibling. The loop stops at the
    // first one with another owner, which keeps the rest of the chain alive.
    while (next && next.use_count() == 1) {
        // Taking the link out first means the sibling dies with an empty next_, so its own
        // destructor has no chain to follow.
        GUIElementPtr after = std::move(next->next_);
        next = std::move(after);
    }
}

void GUIElement::SetTitle(const std::string& text)
{
    if (text != title_)
        MarkDirty();
    title_ = text;
}

void GUIElement::SetDescription(const std::string& text)
{
    if (text != description_)
        MarkDirty();
    description_ = text;
}

void GUIElement::SetIcon(int32_t icon)
{
    if (icon != icon_)
        MarkDirty();
    icon_ = icon;
}

void GUIElement::SetEnabled(bool enabled)
{
    if (enabled != enabled_)
        MarkDirty();
    enabled_ = enabled;
}

void GUIElement::SetCallback(IGUIElementDrawCallback* callback)
{
    if (auto* draw = dynamic_cast<GUIElementDraw*>(this))
        draw->SetDrawCallback(callback);
}

void GUIElement::SetCallback(IGUIElementTextCallback* callback)
{
    // The integer and decimal kinds are separate classes, so each is tried in turn.
    if (auto* number = dynamic_cast<GUIElementNumberInt*>(this))
        number->SetTextCallback(callback);
    else if (auto* decimal = dynamic_cast<GUIElementNumberFloat*>(this))
        decimal->SetTextCallback(callback);
}

GUIElementPtr GUIElement::GetRelative(int32_t relation) const
{
    switch (relation) {
    case GUIRelation::Self:
        // In a const method shared_from_this yields a pointer to const, which the cast turns into
        // the type of the other links.
        return std::const_pointer_cast<GUIElement>(shared_from_this());
    case GUIRelation::Next:
        return next_;
    case GUIRelation::Previous:
        return previous_.lock();
    case GUIRelation::Parent:
        return parent_.lock();
    case GUIRelation::FirstChild:
        return firstChild_;
    default:
        return nullptr;
    }
}

bool GUIElement::IsSelfOrAncestor(const GUIElement* element) const
{
    // Climbs parent links only, so siblings do not count. It ends at an element whose parent link
    // is empty or expired.
    for (GUIElementPtr e = std::const_pointer_cast<GUIElement>(shared_from_this()); e; e = e->parent_.lock())
        if (e.get() == element)
            return true;
    return false;
}

void GUIElement::Register(const GUIElementPtr& element)
{
    if (manager_)
        manager_->RegisterElement(element);
}

// The parameter is a copy on purpose: it holds the element while the links that may own it are
// replaced. Each neighbour is changed only if it really points at the element, because a parent
// link can be set without a place among the children.
void GUIElement::Unlink(GUIElementPtr element)
{
    GUIElementPtr parent = element->parent_.lock();
    GUIElementPtr previous = element->previous_.lock();
    GUIElementPtr next = element->next_;
    if (parent && parent->firstChild_ == element)
        parent->firstChild_ = next;
    if (previous && previous->next_ == element)
        previous->next_ = next;
    if (next && next->previous_.lock() == element)
        next->previous_ = previous;
    element->parent_.reset();
    element->previous_.reset();
    element->next_.reset();
}

GUIElementPtr GUIElement::SetFirstChild(const GUIElementPtr& element)
{
    if (!element || IsSelfOrAncestor(element.get()))
        return nullptr;
    GUIElementPtr keep = element;  // may be referenced only by the links Unlink cuts
    Unlink(keep);
    // Read after Unlink, which may itself have moved firstChild_. With children A and B, passing A
    // makes B the first child for a moment, so B is returned and A ends up as the only child.
    GUIElementPtr previous = std::move(firstChild_);
    firstChild_ = keep;
    keep->parent_ = weak_from_this();
    Register(keep);
    MarkDirty();
    return previous;
}

void GUIElement::InsertAfter(const GUIElementPtr& element)
{
    if (!element || IsSelfOrAncestor(element.get()))
        return;
    GUIElementPtr keep = element;
    Unlink(keep);
    keep->previous_ = weak_from_this();
    // Also read after Unlink, since the element may have been the next sibling already. For A, B
    // and a new C after A: C points to A and B, then B points back to C, and only then does A's
    // next_ give up B.
    keep->next_ = next_;
    keep->parent_ = parent_;
    if (next_)
        next_->previous_ = keep;
    next_ = keep;
    Register(keep);
}

void GUIElement::InsertBefore(const GUIElementPtr& element)
{
    if (!element || IsSelfOrAncestor(element.get()))
        return;
    GUIElementPtr keep = element;
    Unlink(keep);
    // Becomes the owning next link of the inserted element. The link from the previous sibling or
    // parent, which owned this element until now, is redirected below.
    GUIElementPtr self = shared_from_this();
    GUIElementPtr previous = previous_.lock();
    GUIElementPtr parent = parent_.lock();
    keep->next_ = self;
    keep->previous_ = previous_;
    keep->parent_ = parent_;
    if (previous)
        previous->next_ = keep;
    previous_ = keep;
    // Only when this element led the list does the parent need a new first child; otherwise the
    // previous sibling's link was enough.
    if (parent && parent->firstChild_ == self)
        parent->firstChild_ = keep;
    Register(keep);
}

void GUIElement::Remove()
{
    // The root, and an element that was never linked, stay as they are.
    if (parent_.expired())
        return;
    RemoveSubtree();
}

void GUIElement::RemoveSubtree()
{
    GUIElementPtr self = shared_from_this();  // the id map may hold the last reference
    // Removing a child normally moves firstChild_ on to the next one. A child whose parent link
    // points elsewhere does not do that, so it is stepped over by hand, or the loop would never
    // end.
    while (firstChild_) {
        GUIElementPtr child = firstChild_;
        child->RemoveSubtree();
        if (firstChild_ == child)  // a child linked here with a foreign parent link
            firstChild_ = child->next_;
    }
    GUIElementPtr parent = parent_.lock();
    GUIElementPtr previous = previous_.lock();
    if (parent && parent->firstChild_ == self)
        parent->firstChild_ = next_;
    if (next_)
        next_->previous_ = previous_;
    if (previous)
        previous->next_ = next_;
    if (!manager_)
        return;
    // Children went through this before their parent, so if the focus climbed from a removed child
    // to this element, the check below moves it on again.
    manager_->UnregisterElement(self);
    // The focus leaves a removed element: forward, else backward, else upward. The
    // element's own links are kept, so the moves start from where it was.
    if (manager_->GetFocusedElement() == self) {
        if (!MoveFocus(ScopeAll, GUIRelation::Next) && !MoveFocus(ScopeAll, GUIRelation::Previous))
            MoveFocus(ScopeAll, GUIRelation::Parent);
    }
}

void GUIElement::Notify(int32_t code, GUIValuePtr value, GUIValuePtr value2)
{
    // Without a manager there are no listeners to reach, and the notification is dropped.
    if (manager_)
        manager_->NotifyListeners(shared_from_this(), code, std::move(value), std::move(value2));
}

}  // namespace ZARNMenu
