// GUIElementRenderer: the menu over the picture of the desktop window. Each frame it
// draws the open page (a title bar with the path of page names, a scrolling list of
// element panels, a description bar for the focused element), the pinned elements
// down the right edge and the timed messages in the middle, in that order. It turns
// mouse clicks on what it drew into focus changes and keys for the menu manager.
//
// Layout, in pixels of the canvas (W x H): title bar 0..46; page names from x = 25,
// nine pixels per character (+32 with an icon), 16 apart; element panels at x = 21,
// the first element at y = 58, each 12 below the one before; the list ends at H - 85
// and scrolls to keep the focused element in view; the description bar fills the
// last 60 pixels; pinned elements at x = W - 320 from y = 20; messages at W / 2 - 200
// from y = 100, 400 wide.
//
// Threads: used only on the desktop window's thread, which is also the menu's GUI
// thread; the manager's lists are taken through its locking operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "menu/GUIElementRendererBase.h"

namespace ZARNMenu {

// A panel drawn in the last frame and the element (or page) it stands for.
struct MenuHitArea {
    GUIElementPtr element;
    zarn::platform::RoundedRectF rect;
};

class GUIElementRenderer : public GUIElementRendererBase {
public:
    static constexpr float TitleBarHeight = 46.0f;
    static constexpr float ListLeft = 25.0f;
    static constexpr float ListTop = 58.0f;
    static constexpr float ElementSpacing = 12.0f;
    static constexpr float ListBottomMargin = 85.0f;  // the list ends this far above the bottom
    static constexpr float DescriptionBarHeight = 60.0f;

    GUIElementRenderer(GUIManager* manager, std::filesystem::path iconFolder);
    ~GUIElementRenderer() override;

    // Keeps the canvas to draw on (the window binds it to each frame's target).
    HRESULT CreateResources(zarn::platform::Canvas2D* canvas) override;
    void ReleaseResources() override;

    // Nothing while the menu is closed.
    void DrawMenu();
    // In the menu states with pinned panels.
    void DrawPinnedElements();
    void DrawMessages();

    // The element whose panel of the last frame holds the point, else the page whose
    // name panel holds it (`page` true), else empty.
    GUIElementPtr HitTest(float x, float y, bool* page) const;
    // The element of the first arrow drawn at the point, and "<" or ">".
    GUIElementPtr HitTestArrow(float x, float y, std::string* text) const;
    // A left button change inside the window while the menu is open; false when it
    // was not on the menu.
    bool OnMouseButton(int32_t x, int32_t y, bool down);

    // --- the pointer, kept by the application's mouse-move handling ---
    // Stores the position; true when it differs from the last one.
    bool SetMousePosition(int32_t x, int32_t y);
    int32_t GetMouseX() const { return mouseX_; }
    int32_t GetMouseY() const { return mouseY_; }
    const GUIElementPtr& GetHoveredElement() const { return hovered_; }
    void SetHoveredElement(GUIElementPtr element) { hovered_ = std::move(element); }

    // --- what the last frame drew ---
    zarn::platform::Canvas2D* GetCanvas() const { return canvas_; }
    float GetScrollOffset() const { return scrollOffset_; }
    const GUIElementPtr& GetShownPage() const { return shownPage_; }
    const GUIElementPtr& GetDescribedElement() const { return describedElement_; }
    const zarn::platform::TextLayout* GetDescriptionLayout() const { return descriptionLayout_.get(); }
    const std::vector<MenuHitArea>& GetItemHitAreas() const { return itemHitAreas_; }
    const std::vector<MenuHitArea>& GetPageHitAreas() const { return pageHitAreas_; }

private:
    void DrawTitleBar(const std::vector<GUIElementPtr>& path);
    void RebuildDescription(float width);

    zarn::platform::Canvas2D* canvas_ = nullptr;  // not owned
    std::unique_ptr<zarn::platform::TextLayout> descriptionLayout_;
    GUIElementPtr shownPage_;
    float scrollOffset_ = 0.0f;  // 0 or negative
    GUIElementPtr describedElement_;
    std::vector<MenuHitArea> itemHitAreas_;
    std::vector<MenuHitArea> pageHitAreas_;
    GUIElementPtr hovered_;
    int32_t mouseX_ = 0;
    int32_t mouseY_ = 0;
};

}  // namespace ZARNMenu
