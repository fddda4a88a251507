/*
 * Turns panel-relative drawing calls into canvas calls. Each drawing method shifts its points and
 * boxes by the stored left and top, and those that take an ink look up its brush in the renderer's
 * resources. The renderer and the canvas are held by reference, so both must outlive the drawer.
 * Brushes, formats and icons are fetched anew on each call and not kept.
 */
#include "app/CanvasPanelDrawer.h"

#include <algorithm>

#include "menu/GUIElementRendererBase.h"

namespace zarn::panels {

// The wave brush belongs to the renderer, so its shift outlasts this drawer and the drawer built
// last decides where the gradient lies.
CanvasPanelDrawer::CanvasPanelDrawer(ZARNMenu::GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
                                     float left, float top)
    : renderer_(renderer), canvas_(canvas), left_(left), top_(top)
{
    // The wave gradient spans the 80 pixels below this panel's top.
    if (zarn::platform::Brush* wave = renderer_.GetResources().alertBrush.get())
        wave->SetTranslation(0.0f, top_);
}

const zarn::platform::Brush* CanvasPanelDrawer::brush(PanelInk ink) const
{
    const ZARNMenu::MenuDrawResources& r = renderer_.GetResources();
    switch (ink) {
    case PanelInk::Black: return r.textBrush.get();
    case PanelInk::DimGrey: return r.dimGreyBrush.get();
    case PanelInk::Grey: return r.greyBrush.get();
    case PanelInk::Red: return r.redBrush.get();
    case PanelInk::DarkRed: return r.darkRedBrush.get();
    case PanelInk::Green: return r.greenBrush.get();
    case PanelInk::DarkGreen: return r.darkGreenBrush.get();
    case PanelInk::Wave: return r.alertBrush.get();
    }
    // Reached for an ink the switch does not list; the canvas then gets a null brush.
    return nullptr;
}

void CanvasPanelDrawer::Text(std::string_view text, PanelFont font, const RectF& box, PanelInk ink)
{
    const ZARNMenu::MenuDrawResources& r = renderer_.GetResources();
    const zarn::platform::TextFormat* format =
        font == PanelFont::Value ? r.largeTextFormat.get() : r.smallTextFormat.get();
    // A box given by two corners in any order.
    const RectF placed = place(box);
    // With left_ at 10, a box from x = 50 to x = 20 is placed at 60 and 30, then ordered to 30 and
    // 60.
    const RectF ordered{std::min(placed.left, placed.right), std::min(placed.top, placed.bottom),
                        std::max(placed.left, placed.right), std::max(placed.top, placed.bottom)};
    canvas_.DrawText(renderer_.GetTextFactory(), text, format, ordered, brush(ink), false);
}

void CanvasPanelDrawer::Line(PointF from, PointF to, PanelInk ink, float width, bool dashed)
{
    canvas_.DrawLine(place(from), place(to), brush(ink), width,
                     dashed ? renderer_.GetResources().dashedStroke.get() : nullptr);
}

void CanvasPanelDrawer::Outline(const RectF& rect, PanelInk ink, float width)
{
    canvas_.DrawRectangle(place(rect), brush(ink), width);
}

void CanvasPanelDrawer::Fill(const RectF& rect, PanelInk ink)
{
    canvas_.FillRectangle(place(rect), brush(ink));
}

void CanvasPanelDrawer::FillCircle(PointF center, float radius, PanelInk ink)
{
    // Only the centre moves with the panel; the radius is a length and stays as given.
    canvas_.FillEllipse(place(center), radius, radius, brush(ink));
}

bool CanvasPanelDrawer::HasIcon(int32_t id)
{
    return renderer_.GetIcon(id) != nullptr;
}

void CanvasPanelDrawer::Icon(int32_t id, const RectF& rect, float opacity, float degrees, PointF pivot)
{
    const zarn::platform::Image* image = renderer_.GetIcon(id);
    // A missing icon draws nothing, so callers need not ask HasIcon first.
    if (!image)
        return;
    // The pivot counts only for a rotated icon; it is in panel coordinates like the box, so it is
    // shifted too.
    if (degrees == 0.0f)
        canvas_.DrawBitmap(image, place(rect), opacity);
    else
        canvas_.DrawBitmapRotated(image, place(rect), opacity, degrees, place(pivot));
}

}  // namespace zarn::panels
