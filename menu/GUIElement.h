// GUIElement: one node of the menu's retained element tree, and the base of every
// element kind. The application never holds elements; it addresses them by id
// through requests queued at the GUIManager.
//
// Tree links: the first-child and next-sibling links own their elements, the parent
// and previous-sibling links do not; the manager's id map owns every registered
// element. So an element stays alive while it is linked, registered or held by a
// listener call in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Relaxed.h"
#include "menu/GUIElementValue.h"
#include "menu/GUIEvent.h"
#include "menu/VirtualKeys.h"

namespace ZARNMenu {

class GUIManager;
class IGUIElementDrawCallback;
class IGUIElementTextCallback;
class GUIElement;
using GUIElementPtr = std::shared_ptr<GUIElement>;

// Kind numbers. The parent button reports the button's type.
struct GUIElementType {
    static constexpr int32_t Label = 1;
    static constexpr int32_t Group = 2;
    static constexpr int32_t CheckBox = 3;
    static constexpr int32_t Button = 4;
    static constexpr int32_t Text = 5;
    static constexpr int32_t TextEdit = 6;
    static constexpr int32_t Choose = 7;
    static constexpr int32_t NumberFloat = 8;
    static constexpr int32_t NumberInt = 9;
    static constexpr int32_t Draw = 10;
};

// Relations of GetRelative, IsFocusable and MoveFocus.
struct GUIRelation {
    static constexpr int32_t Self = 0;
    static constexpr int32_t Next = 1;
    static constexpr int32_t Previous = 2;
    static constexpr int32_t Parent = 3;
    static constexpr int32_t FirstChild = 4;
};

// Scope and dirty bits name the same two presentations.
inline constexpr uint32_t ScopeDesktop = 0x01;
inline constexpr uint32_t ScopeVR = 0x02;
inline constexpr uint32_t ScopeAll = 0xFF;
inline constexpr uint8_t DirtyAll = 0xFF;

class GUIElement : public std::enable_shared_from_this<GUIElement> {
public:
    GUIElement(GUIManager* manager, int32_t id, std::string title, int32_t type, int32_t icon);
    virtual ~GUIElement();
    GUIElement(const GUIElement&) = delete;
    GUIElement& operator=(const GUIElement&) = delete;

    // --- behaviour (GUIElement_Behaviour.cpp) ---
    // Keys arrive as Windows virtual-key codes; returns whether the key was used.
    virtual bool HandleKey(uint32_t scopeMask, int32_t virtualKey, bool down);
    // Serves one request; a reply is stored into the event. False: unknown code.
    virtual bool HandleEvent(const GUIEventPtr& event);
    // The related element exists and is visible, and the scope shares a bit with the mask.
    virtual bool IsFocusable(uint32_t scopeMask, int32_t relation);
    virtual void OnFocusChanged(bool focused);
    virtual void OnMouseButton(bool down);

    // Makes this the focused element; false when it cannot take the focus.
    bool SetFocus();
    // Focuses the nearest focusable element in that direction; false when none.
    bool MoveFocus(uint32_t scopeMask, int32_t relation);

    // --- fields ---
    int32_t GetId() const { return id_; }
    int32_t GetType() const { return type_; }
    GUIManager* GetManager() const { return manager_; }

    const std::string& GetTitle() const { return title_; }
    const std::string& GetDescription() const { return description_; }
    void SetTitle(const std::string& text);        // dirty when it changed
    void SetDescription(const std::string& text);  // dirty when it changed

    int32_t GetIcon() const { return icon_; }
    void SetIcon(int32_t icon);  // dirty when it changed
    int32_t GetFontSize() const { return fontSize_; }
    void SetFontSize(int32_t size) { fontSize_ = size; }
    uint32_t GetScope() const { return scope_; }
    void SetScope(uint32_t scope) { scope_ = scope; }
    bool IsEnabled() const { return enabled_; }
    void SetEnabled(bool enabled);  // dirty when it changed
    bool IsVisible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }
    bool IsFocused() const { return focused_; }
    void SetFocusedFlag(bool focused) { focused_ = focused; }

    // Each renderer rebuilds an element's layout while its own bit is set and then
    // clears only that bit; the desktop and VR renderers run on different threads.
    uint8_t GetDirty() const { return dirty_.load(std::memory_order_relaxed); }
    void MarkDirty() { dirty_.store(DirtyAll, std::memory_order_relaxed); }
    void ClearDirty(uint8_t bits) { dirty_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_relaxed); }
    bool IsHovered() const { return hovered_.load(std::memory_order_relaxed); }
    void SetHovered(bool hovered) { hovered_.store(hovered, std::memory_order_relaxed); }

    GUIValuePtr GetTag() const { return tag_; }
    void SetTag(GUIValuePtr tag) { tag_ = std::move(tag); }  // never marks dirty

    // Draw elements take a draw callback, number elements a text callback; other kinds
    // ignore the call. Stored under the element's callback lock.
    void SetCallback(IGUIElementDrawCallback* callback);
    void SetCallback(IGUIElementTextCallback* callback);

    // --- tree (GUIElement.cpp) ---
    // 0 self, 1 next, 2 previous, 3 parent, 4 first child; empty when none or out of range.
    GUIElementPtr GetRelative(int32_t relation) const;
    bool HasChildren() const { return firstChild_ != nullptr; }
    // Points the parent link at `parent` without linking this element among its
    // children: an element a renderer adds to a page it draws (the VR Back button).
    void SetParentLink(const GUIElementPtr& parent) { parent_ = parent; }

    // Makes `element` the first child and returns the previous one. Former children are
    // let go: they are no longer reached from this element (they stay registered).
    GUIElementPtr SetFirstChild(const GUIElementPtr& element);
    void InsertAfter(const GUIElementPtr& element);
    void InsertBefore(const GUIElementPtr& element);
    // Takes this element and its subtree out of the tree and the id map.
    void Remove();

    // Whether `element` is this element or lies above it; linking such an element
    // below or beside this one would make the tree a loop.
    bool IsSelfOrAncestor(const GUIElement* element) const;

protected:
    // Return and Space press, toggle, open and start editing in every kind.
    static bool IsConfirmKey(int32_t virtualKey) { return virtualKey == VK_RETURN || virtualKey == VK_SPACE; }
    void Notify(int32_t code, GUIValuePtr value, GUIValuePtr value2 = nullptr);
    bool IsFocusableBase(uint32_t scopeMask, int32_t relation);

private:
    bool SetFocusUnlocked();  // SetFocus under the manager's state lock
    // Unhooks `element` from the place it is linked at, so that it can be linked anew.
    static void Unlink(GUIElementPtr element);
    void RemoveSubtree();
    void Register(const GUIElementPtr& element);

    std::string title_;
    std::string description_;
    int32_t type_;
    int32_t id_;
    int32_t icon_ = -1;
    int32_t fontSize_ = 16;
    uint32_t scope_ = ScopeAll;
    // Set on the menu's thread, read by the headset's menu renderer on its own.
    Relaxed<bool> focused_{false};
    bool enabled_ = true;
    bool visible_ = true;
    std::atomic<uint8_t> dirty_{DirtyAll};
    std::atomic<bool> hovered_{false};
    std::weak_ptr<GUIElement> parent_;
    GUIElementPtr next_;
    std::weak_ptr<GUIElement> previous_;
    GUIElementPtr firstChild_;
    GUIValuePtr tag_;

    // not state
    GUIManager* manager_;  // not owned
};

}  // namespace ZARNMenu
