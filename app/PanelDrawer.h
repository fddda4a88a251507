// PanelDrawer: what the application's custom-drawn menu panels draw with. The panels
// give coordinates relative to their element's left edge and the top of its drawing
// area, in the renderer's fonts and colours by name; CanvasPanelDrawer puts them on
// the menu renderer's canvas, and tests record them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Canvas2D.h"

namespace zarn::panels {

using zarn::platform::PointF;
using zarn::platform::RectF;

// The value font (16 px) and the small font (10 px); both centred vertically in their box.
enum class PanelFont { Value, Small };

// The renderer's brushes; Wave is the vertical red-orange-black gradient of the SID
// output, 80 pixels high from the drawing area's top.
enum class PanelInk { Black, DimGrey, Grey, Red, DarkRed, Green, DarkGreen, Wave };

class PanelDrawer {
public:
    virtual ~PanelDrawer() = default;
    // Text on one line per '\n', not clipped.
    virtual void Text(std::string_view text, PanelFont font, const RectF& box, PanelInk ink) = 0;
    virtual void Line(PointF from, PointF to, PanelInk ink, float width, bool dashed) = 0;
    virtual void Outline(const RectF& rect, PanelInk ink, float width) = 0;
    virtual void Fill(const RectF& rect, PanelInk ink) = 0;
    virtual void FillCircle(PointF center, float radius, PanelInk ink) = 0;
    // False when the icon picture does not exist (nothing can be drawn).
    virtual bool HasIcon(int32_t id) = 0;
    // Turned clockwise by `degrees` about `pivot`; a missing icon is skipped.
    virtual void Icon(int32_t id, const RectF& rect, float opacity, float degrees = 0.0f, PointF pivot = {}) = 0;
};

}  // namespace zarn::panels
