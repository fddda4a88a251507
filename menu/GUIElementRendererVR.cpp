/*
 * Paints menu elements one at a time, each onto a surface requested from the provider. DrawMenu
 * works from a cached list of the page's children plus the Back button, and calls rebuild when the
 * page or the child count no longer matches it. DrawPinnedElements fetches its list anew at each
 * call but shares the visual cache with DrawMenu. In both, an element without a visual, surface or
 * canvas is skipped and the rest are still drawn.
 */
#include "menu/GUIElementRendererVR.h"

#include "menu/ElementVisual.h"
#include "menu/GUIElementButton.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"

namespace ZARNMenu {

using zarn::platform::Canvas2D;
using zarn::platform::RectF;
using zarn::platform::SizeF;

namespace {

// The scale is one plus twice the margin, so the two must change together. A visual 300 wide gets
// a surface of 360 and starts at 30, leaving 30 on the right.
constexpr float PanelScale = 1.2f;
constexpr float PanelMargin = 0.1f;
constexpr float PinnedRadius = 5.0f;

bool MenuOpen(int32_t state)
{
    return state == MenuState::Open || state == MenuState::OpenPinned;
}

// OpenPinned satisfies this test and MenuOpen alike, so in that state both draw methods do their
// work.
bool PinnedShown(int32_t state)
{
    return state == MenuState::ClosedPinned || state == MenuState::OpenPinned;
}

}  // namespace

GUIElementRendererVR::GUIElementRendererVR(GUIManager* manager, std::filesystem::path iconFolder,
                                           IGUIElementRendererVRCallback* provider)
    : GUIElementRendererBase(manager, std::move(iconFolder)), provider_(provider)
{
}

GUIElementRendererVR::~GUIElementRendererVR()
{
    shownPage_.reset();
    shownElements_.clear();
}

// The page must not be null, which DrawMenu checks beforehand. Clearing the visuals also drops
// those of pinned elements; their next sync makes them again.
void GUIElementRendererVR::rebuild(GUIManager& manager, const GUIElementPtr& page)
{
    ClearVisuals();
    shownPage_ = page;
    shownElements_ = manager.GetChildren(page);
    if (provider_)
        provider_->ReleaseSurfaces();
    // One Back button serves all pages: it is registered with the manager once, found by its id
    // later, and linked to whichever page is being shown.
    GUIElementPtr back = manager.FindElement(BackButtonId);
    if (!back) {
        back = std::make_shared<GUIElementButton>(&manager, BackButtonId, GetGUIText("Back"), GUIIcon::LeftArrow);
        manager.RegisterElement(back);
    }
    if (!shownElements_.empty()) {
        back->SetParentLink(page);
        back->SetEnabled(page->GetId() != RootPageId);
        shownElements_.push_back(back);
    }
}

void GUIElementRendererVR::DrawMenu()
{
    GUIManager* manager = GetManager();
    if (!manager)
        return;
    const GUIElementPtr page = manager->GetCurrentPage();
    if (!MenuOpen(manager->GetMenuState()) || !page)
        return;
    // Nothing reads the arrows' hit areas in the headset; they are dropped every frame
    // so that they do not pile up while a choice is open.
    ClearArrowHitAreas();
    // The extra one stands for the Back button: a page with four children matches a cached list of
    // five.
    if (page != shownPage_ || static_cast<int32_t>(shownElements_.size()) != manager->CountChildren(page) + 1)
        rebuild(*manager, page);
    const MenuDrawResources& r = GetResources();
    for (const GUIElementPtr& element : shownElements_) {
        // The sync comes first because the surface size below is taken from the visual's layout.
        SyncElementVisuals(element, RendererVR);
        const std::shared_ptr<ElementVisual> visual = FindVisual(element.get());
        if (!visual)
            continue;
        const SizeF size = visual->GetSize();
        if (!(element->GetScope() & ScopeVR) || !provider_)
            continue;
        // Visibility is only passed on to the provider; the drawing below does not depend on it.
        IMenuSurface* surface = provider_->GetMenuSurface(element->GetId(), PanelScale * size.width,
                                                          PanelScale * size.height, element->IsVisible());
        if (!surface)
            continue;
        Canvas2D* canvas = surface->BeginDraw();
        if (!canvas)
            continue;
        // The background covers the canvas's real pixel size, which need not equal the requested
        // size.
        const SizeF pixels = canvas->GetPixelSize();
        canvas->FillRectangle({0, 0, pixels.width, pixels.height},
                              element->IsHovered() ? r.highlightBrush.get() : r.panelBrush.get());
        const float x = PanelMargin * size.width, y = PanelMargin * size.height;
        // For a 300 x 40 visual the frame runs from (30, 4) to (329, 43), one pixel short so that
        // its far edges lie within the visual's box.
        const RectF frame{x, y, x + size.width - 1, y + size.height - 1};
        if (element->IsEnabled())
            canvas->DrawRectangle(frame, element->IsFocused() ? r.greenBrush.get() : r.darkGreenBrush.get(),
                                  element->IsFocused() ? 1.5f : 1.0f);
        else
            canvas->DrawRectangle(frame, element->IsFocused() ? r.redBrush.get() : r.darkRedBrush.get(), 1.0f);
        visual->Draw(*this, *canvas, {x, y});
        // Reached only after BeginDraw gave a canvas, so the two calls stay paired.
        surface->EndDraw();
    }
}

void GUIElementRendererVR::DrawPinnedElements()
{
    GUIManager* manager = GetManager();
    if (!manager || !provider_ || !PinnedShown(manager->GetMenuState()))
        return;
    std::vector<GUIElementPtr> pinned;
    if (!manager->GetPinnedElements(pinned))
        return;
    const MenuDrawResources& r = GetResources();
    for (const GUIElementPtr& element : pinned) {
        SyncElementVisuals(element, RendererVR);
        const std::shared_ptr<ElementVisual> visual = FindVisual(element.get());
        if (!visual)
            continue;
        const SizeF size = visual->GetSize();
        IMenuSurface* surface = provider_->GetPinnedSurface(element->GetId(), PanelScale * size.width,
                                                            PanelScale * size.height, element->IsVisible());
        if (!surface)
            continue;
        Canvas2D* canvas = surface->BeginDraw();
        if (!canvas)
            continue;
        const float x = PanelMargin * size.width, y = PanelMargin * size.height;
        // The panel reaches 4 pixels beyond the visual: at 300 x 60 it spans (26, 2) to (334, 70)
        // on a 360 x 72 surface.
        const RectF panel{x - 4, y - 4, x + size.width + 4, y + size.height + 4};
        canvas->FillRoundedRectangle({panel, PinnedRadius, PinnedRadius}, r.panelBrush.get());
        if (element->IsFocused())
            canvas->DrawRoundedRectangle({panel.Inflated(-2), PinnedRadius, PinnedRadius},
                                         r.disabledFrameBrush.get(), 1.0f);
        visual->Draw(*this, *canvas, {x, y});
        surface->EndDraw();
    }
}

}  // namespace ZARNMenu
