// GUIElementRendererVR: the menu in the headset. Every element of the open page, and
// every pinned element, is drawn alone onto a surface of its own that the VR window
// places in the room as a panel. A page with children gets a Back button after its
// last element, disabled on the root page.
//
// Panel geometry for an element whose visual is w x h: the surface is 1.2w x 1.2h
// with the visual at (0.1w, 0.1h).
//
// Threads: used only on the VR render thread.
#pragma once

#include <cstdint>
#include <vector>

#include "menu/GUIElementRendererBase.h"

namespace ZARNMenu {

// A panel's drawing surface; the canvas is valid between BeginDraw and EndDraw.
class IMenuSurface {
public:
    virtual ~IMenuSurface() = default;
    // Null when the surface cannot be drawn on.
    virtual zarn::platform::Canvas2D* BeginDraw() = 0;
    virtual void EndDraw() = 0;
};

// What the renderer asks of the VR window, through the application.
class IGUIElementRendererVRCallback {
public:
    virtual ~IGUIElementRendererVRCallback() = default;
    // One surface per element id, made at the first request with that size; null when
    // none can be given.
    virtual IMenuSurface* GetMenuSurface(int32_t id, float width, float height, bool visible) = 0;
    virtual IMenuSurface* GetPinnedSurface(int32_t id, float width, float height, bool visible) = 0;
    // Drops the page panels; the pinned panels stay.
    virtual void ReleaseSurfaces() = 0;
};

class GUIElementRendererVR : public GUIElementRendererBase {
public:
    static constexpr int32_t BackButtonId = 1544;
    static constexpr int32_t RootPageId = -1;

    GUIElementRendererVR(GUIManager* manager, std::filesystem::path iconFolder,
                         IGUIElementRendererVRCallback* provider);
    ~GUIElementRendererVR() override;

    // Draws the open page's elements onto their panels.
    void DrawMenu();
    // Draws the pinned elements onto theirs, in the menu states with pinned panels.
    void DrawPinnedElements();

    const GUIElementPtr& GetShownPage() const { return shownPage_; }
    const std::vector<GUIElementPtr>& GetShownElements() const { return shownElements_; }

private:
    void rebuild(GUIManager& manager, const GUIElementPtr& page);

    IGUIElementRendererVRCallback* provider_;  // not owned
    std::vector<GUIElementPtr> shownElements_;
    GUIElementPtr shownPage_;
};

}  // namespace ZARNMenu
