/*
 * Lays out and paints the elements of the menu. CreateLayout turns an element's texts into layouts
 * that the visual keeps, and Draw places them next to icons, arrows and frames, so a changed title
 * shows only after CreateLayout has run again. State such as enabled, checked or pressed is read
 * in Draw and needs no new layout. The base class supplies the shared helpers, which leave out a
 * layout or picture that is missing instead of failing. Custom-drawn elements hand the area below
 * their title to a callback.
 */
#include "menu/ElementVisual.h"

#include <algorithm>
#include <cmath>

#include "menu/GUIElementCheckBox.h"
#include "menu/GUIElementButton.h"
#include "menu/GUIElementDraw.h"
#include "menu/GUIElementRendererBase.h"
#include "menu/GUIManager.h"
#include "menu/IGUIElementCallbacks.h"

namespace ZARNMenu {

using zarn::platform::Brush;
using zarn::platform::Canvas2D;
using zarn::platform::FontStyle;
using zarn::platform::Image;
using zarn::platform::PointF;
using zarn::platform::RectF;
using zarn::platform::TextFormat;
using zarn::platform::TextLayout;
using zarn::platform::TextRange;
using zarn::platform::TextWrapping;

// ---------------------------------------------------------------- base

void ElementVisual::CreateLayout(GUIElementRendererBase&) {}

void ElementVisual::Draw(GUIElementRendererBase&, Canvas2D&, PointF) {}

const TextFormat* ElementVisual::ElementFormat(GUIElementRendererBase& renderer) const
{
    const MenuDrawResources& r = renderer.GetResources();
    // Font size 11 still takes the small format, 12 the large one. The pointer may be null, which
    // MakeLine checks for.
    return element_->GetFontSize() > 11 ? r.largeTextFormat.get() : r.smallTextFormat.get();
}

const Brush* ElementVisual::ElementTextBrush(GUIElementRendererBase& renderer) const
{
    const MenuDrawResources& r = renderer.GetResources();
    return element_->IsEnabled() ? r.enabledTextBrush.get() : r.disabledTextBrush.get();
}

// Builds a single line that ends in an ellipsis when the text is wider than maxWidth. The result
// is null when there is no format or the layout can't be created, so callers test it before
// styling it.
ElementVisual::Layout ElementVisual::MakeLine(GUIElementRendererBase& renderer, const std::string& text,
                                              float maxWidth) const
{
    const TextFormat* format = ElementFormat(renderer);
    if (!format)
        return nullptr;
    Layout layout = TextLayout::Create(renderer.GetTextFactory(), text, *format, maxWidth, LineHeight);
    if (layout)
        layout->SetWrapping(TextWrapping::Ellipsis);
    return layout;
}

// Title and value form one layout, so they share one line and one ellipsis. The italics start
// behind the title and the space: with the title "Volume" the count is 6 and the range begins at
// 7, the first character of the value. Characters are counted, not bytes, as a title with
// multi-byte characters would otherwise push the start too far right.
ElementVisual::Layout ElementVisual::MakeTitledValue(GUIElementRendererBase& renderer, const std::string& value) const
{
    const std::string& title = element_->GetTitle();
    Layout layout = MakeLine(renderer, title + " " + value, Width);
    if (layout)
        layout->SetFontStyle(FontStyle::Italic, TextRange{zarn::platform::CharacterCount(title) + 1});
    return layout;
}

// The text starts at `at`, but the clip is the element's box measured from `position`. A title
// moved right by an icon is therefore cut at the box's edge and can't run into a neighbour. A null
// layout returns before PushClip, which keeps pushes and pops paired.
void ElementVisual::DrawInBox(Canvas2D& canvas, const TextLayout* layout, PointF at, PointF position,
                              const Brush* brush, bool clipToLayout) const
{
    if (!layout)
        return;
    const zarn::platform::SizeF size = GetSize();
    canvas.PushClip({position.x, position.y, position.x + size.width, position.y + size.height});
    canvas.DrawTextLayout(at, layout, brush, clipToLayout);
    canvas.PopClip();
}

RectF ElementVisual::LineIconRect(const Image& icon, float left, float y)
{
    // Half the icon's height is rounded down, so an odd height adds no half-pixel offset: an icon
    // 17 high is raised by 8, not 8.5.
    const float top = y + LineHeight / 2 - std::floor(icon.GetHeight() / 2.0f);
    return {left, top, left + icon.GetWidth(), top + icon.GetHeight()};
}

// Returns how far the text beside the icon has to move: the drawn width plus IconGap, or an empty
// extent when the element has no icon to show. With `centre` false the icon sits at the top of the
// box, which suits elements that have more content below their title line.
ElementVisual::IconExtent ElementVisual::DrawIcon(GUIElementRendererBase& renderer, Canvas2D& canvas,
                                                  PointF position, bool centre)
{
    const Image* icon = renderer.FindIcon(element_->GetIcon());
    if (!icon)
        return {};
    const float boxHeight = GetSize().height;
    float w = icon->GetSize().width, h = icon->GetSize().height;
    // A picture taller than the box would cover the next element: it is scaled into the box.
    if (h > boxHeight) {
        // The width is scaled first, while h still holds the old height. A picture of 40 by 50 in
        // a box 25 high becomes 20 by 25.
        w *= boxHeight / h;
        h = boxHeight;
    }
    const float top = centre ? position.y + boxHeight / 2 - h / 2 : position.y;
    canvas.DrawBitmap(icon, {position.x, top, position.x + w, top + h});
    return {w + IconGap, h};
}

void ElementVisual::DrawActiveFrame(GUIElementRendererBase& renderer, Canvas2D& canvas, PointF position)
{
    const zarn::platform::SizeF size = GetSize();
    // The frame lies one unit outside the box on each side, so it doesn't touch the content.
    canvas.DrawRoundedRectangle(
        {{position.x - 1, position.y - 1, position.x + size.width + 1, position.y + size.height + 1}, 3, 3},
        renderer.GetResources().frameBrush.get(), 1.0f);
}

void ElementVisual::DrawPin(GUIElementRendererBase& renderer, Canvas2D& canvas, PointF position)
{
    // Aligned to the right edge, then shifted 2 to the right and 2 up, so the pin overhangs the
    // element's corner.
    if (const Image* pin = renderer.FindIcon(GUIIcon::Pin))
        canvas.DrawBitmap(pin, {position.x + Width - pin->GetWidth() + 2, position.y - 2, position.x + Width + 2,
                                position.y - 2 + pin->GetHeight()});
}

// Draws both arrows and registers each drawn rectangle as a hit area, with "<" or ">" telling the
// sides apart. Dimming changes the opacity only: a dimmed arrow is still registered. An arrow
// whose picture is missing gets no hit area.
void ElementVisual::DrawArrows(GUIElementRendererBase& renderer, Canvas2D& canvas, PointF position, bool leftDimmed,
                               bool rightDimmed)
{
    if (const Image* left = renderer.FindIcon(GUIIcon::LeftArrow)) {
        const RectF rect = LineIconRect(*left, position.x, position.y);
        canvas.DrawBitmap(left, rect, leftDimmed ? 0.5f : 1.0f);
        renderer.AddArrowHitArea(rect, element_, "<");
    }
    if (const Image* right = renderer.FindIcon(GUIIcon::RightArrow)) {
        const RectF rect = LineIconRect(*right, position.x + Width - right->GetWidth(), position.y);
        canvas.DrawBitmap(right, rect, rightDimmed ? 0.5f : 1.0f);
        renderer.AddArrowHitArea(rect, element_, ">");
    }
}

// ---------------------------------------------------------------- label

namespace {

// Labels and custom-drawn elements show their titles semi-bold and in italics.
void StyleAsTitle(TextLayout* layout)
{
    if (layout) {
        layout->SetFontWeight(zarn::platform::FontWeightSemiBold);
        layout->SetFontStyle(FontStyle::Italic);
    }
}

}  // namespace

void ElementVisualLabel::CreateLayout(GUIElementRendererBase& renderer)
{
    title_ = MakeLine(renderer, element_->GetTitle(), Width);
    StyleAsTitle(title_.get());
}

void ElementVisualLabel::Draw(GUIElementRendererBase& renderer, Canvas2D& canvas, PointF position)
{
    const IconExtent icon = DrawIcon(renderer, canvas, position, true);
    DrawInBox(canvas, title_.get(), {position.x + icon.advance, position.y}, position, ElementTextBrush(renderer));
}

// ---------------------------------------------------------------- group

void ElementVisualGroup::CreateLayout(GUIElementRendererBase& renderer)
{
    // Room for the arrow that shows the group leads somewhere, and for its icon.
    float width = Width;
    // With both children and an icon the title loses 50, so the ellipsis comes before the arrow
    // instead of the text running beneath it.
    if (element_->HasChildren())
        width -= 25.0f;
    if (element_->GetIcon() >= 1)
        width -= 25.0f;
    title_ = MakeLine(renderer, element_->GetTitle(), width);
}

void ElementVisualGroup::Draw(GUIElementRendererBase& renderer, Canvas2D& canvas, PointF position)
{
    const IconExtent icon = DrawIcon(renderer, canvas, position, true);
    DrawInBox(canvas, title_.get(), {position.x + icon.advance, position.y}, position, ElementTextBrush(renderer));
    if (!element_->HasChildren())
        return;
    // The arrow takes its opacity from the enabled state, to match the text brush chosen above.
    if (const Image* arrow = renderer.FindIcon(GUIIcon::RightArrow))
        canvas.DrawBitmap(arrow, LineIconRect(*arrow, position.x + Width - arrow->GetWidth() - IconGap, position.y),
                          element_->IsEnabled() ? 1.0f : 0.5f);
}

// ---------------------------------------------------------------- check box

void ElementVisualCheckBox::CreateLayout(GUIElementRendererBase& renderer)
{
    // A fixed width, because the check box shares this line at its right end and a title laid out
    // over the full Width could reach under it.
    title_ = MakeLine(renderer, element_->GetTitle(), 250.0f);
}

void ElementVisualCheckBox::Draw(GUIElementRendererBase& renderer, Canvas2D& canvas, PointF position)
{
    const IconExtent icon = DrawIcon(renderer, canvas, position, true);
    DrawInBox(canvas, title_.get(), {position.x + icon.advance, position.y}, position, ElementTextBrush(renderer));

    const MenuDrawResources& r = renderer.GetResources();
    const bool enabled = element_->IsEnabled();
    // An element of another type makes the cast null and is shown as unchecked.
    const auto* box = dynamic_cast<const GUIElementCheckBox*>(element_.get());
    const bool checked = box && box->IsChecked();
    // The box is sized by the check mark; without the picture it keeps the mark's usual
    // size and shows the state as a filled square.
    const Image* mark = renderer.FindIcon(GUIIcon::CheckMark);
    const float w = mark ? mark->GetSize().width : 25.0f;
    const float h = mark ? mark->GetSize().height : 25.0f;
    // The frame is 4 larger than the mark and starts 2 before it on both axes. For a mark 25 wide
    // the frame runs from Width - 35 to Width - 6 and the mark, drawn further down, from Width -
    // 33 to Width - 8. Changing the 10 here means changing the 8 there as well.
    const float left = position.x + Width - w - 10;
    const float top = position.y + LineHeight / 2 - std::floor(h / 2) - 2;
    const RectF frame{left, top, left + w + 4, top + h + 4};
    const Brush* frameBrush = enabled ? r.frameBrush.get() : r.disabledFrameBrush.get();
    canvas.DrawRoundedRectangle({frame, 3, 3}, frameBrush, 0.7f);
    if (!checked)
        return;
    if (mark)
        canvas.DrawBitmap(mark, LineIconRect(*mark, position.x + Width - w - 8, position.y), enabled ? 1.0f : 0.5f);
    else
        canvas.FillRectangle(frame.Inflated(-6), frameBrush);
}

// ---------------------------------------------------------------- button

void ElementVisualButton::CreateLayout(GUIElementRendererBase& renderer)
{
    title_ = MakeLine(renderer, element_->GetTitle(), Width);
}

void ElementVisualButton::Draw(GUIElementRendererBase& renderer, Canvas2D& canvas, PointF position)
{
    const IconExtent icon = DrawIcon(renderer, canvas, position, true);
    DrawInBox(canvas, title_.get(), {position.x + icon.advance, position.y}, position, ElementTextBrush(renderer));
    // Checked on every draw, so the frame follows the pressed state without a new layout.
    const auto* button = dynamic_cast<const GUIElementButton*>(element_.get());
    if (button && button->IsPressed())
        DrawActiveFrame(renderer, canvas, position);
}

// ---------------------------------------------------------------- text

void ElementVisualText::CreateLayout(GUIElementRendererBase& renderer)
{
    // Dropped first, since the early returns below would otherwise leave the description of an
    // earlier layout in place.
    description_.reset();
    title_ = MakeLine(renderer, element_->GetTitle(), Width);
    const TextFormat* format = ElementFormat(renderer);
    if (!title_ || !format)
        return;
    description_ = TextLayout::Create(renderer.GetTextFactory(), element_->GetDescription(), *format, Width, 250.0f);
    if (!description_)
        return;
    // The size is set before the height is measured; measured earlier, the height would belong to
    // the font size of the element's format.
    description_->SetFontSize(12.0f);
    description_->SetParagraphAlignment(zarn::platform::ParagraphAlignment::Near);
    descriptionHeight_ = description_->GetMetrics().height;
}

void ElementVisualText::Draw(GUIElementRendererBase& renderer, Canvas2D& canvas, PointF position)
{
    // The enabled brush is used whatever the element's state, so text elements are not greyed out.
    const Brush* brush = renderer.GetResources().enabledTextBrush.get();
    if (title_) {
        const IconExtent icon = DrawIcon(renderer, canvas, position, false);
        DrawInBox(canvas, title_.get(), {position.x + icon.advance, position.y}, position, brush);
    }
    DrawPin(renderer, canvas, position);
    // The description begins one line below the title and at the left edge, without the icon's
    // advance.
    DrawInBox(canvas, description_.get(), {position.x, position.y + LineHeight}, position, brush);
}

// ---------------------------------------------------------------- custom drawing

void ElementVisualDraw::CreateLayout(GUIElementRendererBase& renderer)
{
    title_ = MakeLine(renderer, element_->GetTitle(), Width);
    StyleAsTitle(title_.get());
}

void ElementVisualDraw::Draw(GUIElementRendererBase& renderer, Canvas2D& canvas, PointF position)
{
    auto* drawElement = dynamic_cast<GUIElementDraw*>(element_.get());
    // The pointer is read under the element's lock; the callback runs outside it.
    IGUIElementDrawCallback* callback = drawElement ? drawElement->GetDrawCallback() : nullptr;
    // Asked on each draw, so the area can grow or shrink between frames. A negative answer counts
    // as 0, which keeps the bottom of the clip below from rising above its drawing area.
    if (callback)
        drawHeight_ = std::max(callback->GetDrawHeight(element_), 0.0f);
    const IconExtent icon = DrawIcon(renderer, canvas, position, false);
    DrawPin(renderer, canvas, position);
    // Title, icon and pin are painted before the callback runs, so whatever it draws into the
    // title line lies on top of them.
    DrawInBox(canvas, title_.get(), {position.x + icon.advance, position.y}, position, ElementTextBrush(renderer));
    if (!callback)
        return;
    // The drawing area starts below the title line, but the clip takes that line in:
    // some views draw into it (the SID voices' waveforms, the time left of a MIDI file).
    const float top = position.y + LineHeight;
    // A callback height of 60 gives a clip of LineHeight + 60, while the callback itself is told
    // only the 60 and the top below the title.
    canvas.PushClip({position.x, position.y, position.x + Width, top + drawHeight_});
    callback->DrawElement(element_, &renderer, &canvas, position.x, top, Width, drawHeight_);
    // Removes the topmost clip, so a callback that pushes clips of its own has to pop them before
    // it returns.
    canvas.PopClip();
}

}  // namespace ZARNMenu
