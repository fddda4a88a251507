// CanvasPanelDrawer: a panel's drawing on the menu renderer's canvas, with the
// renderer's fonts, brushes, dashed stroke and icons, moved to the panel's place.
#pragma once

#include "app/PanelDrawer.h"

namespace ZARNMenu {
class GUIElementRendererBase;
}

namespace zarn::panels {

class CanvasPanelDrawer final : public PanelDrawer {
public:
    // (left, top): the element's left edge and the top of its drawing area.
    CanvasPanelDrawer(ZARNMenu::GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas, float left,
                      float top);

    void Text(std::string_view text, PanelFont font, const RectF& box, PanelInk ink) override;
    void Line(PointF from, PointF to, PanelInk ink, float width, bool dashed) override;
    void Outline(const RectF& rect, PanelInk ink, float width) override;
    void Fill(const RectF& rect, PanelInk ink) override;
    void FillCircle(PointF center, float radius, PanelInk ink) override;
    bool HasIcon(int32_t id) override;
    void Icon(int32_t id, const RectF& rect, float opacity, float degrees, PointF pivot) override;

private:
    const zarn::platform::Brush* brush(PanelInk ink) const;
    RectF place(const RectF& r) const { return {r.left + left_, r.top + top_, r.right + left_, r.bottom + top_}; }
    PointF place(PointF p) const { return {p.x + left_, p.y + top_}; }

    ZARNMenu::GUIElementRendererBase& renderer_;
    zarn::platform::Canvas2D& canvas_;
    float left_, top_;
};

}  // namespace zarn::panels
