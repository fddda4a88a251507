// The visuals of the kinds with a mode: a text being edited, an open choice list, a
// number being edited. In their mode they show a frame and the part being changed.
#include <algorithm>

#include "menu/ElementVisual.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIElementRendererBase.h"
#include "menu/GUIElementTextEdit.h"

namespace ZARNMenu {

using zarn::platform::Canvas2D;
using zarn::platform::HitTestMetrics;
using zarn::platform::PointF;
using zarn::platform::TextAlignment;
using zarn::platform::TextFormat;
using zarn::platform::TextLayout;
using zarn::platform::TextWrapping;

namespace {

// The text in the box where an open list or an edited number shows it, centred.
ElementVisual::Layout CentredValue(GUIElementRendererBase& renderer, const std::string& text, const TextFormat* format)
{
    // Create takes the format by reference, so a missing one must end here; the caller then stores
    // a null layout.
    if (!format)
        return nullptr;
    // The layout is 240 wide and both Draw methods place it 30 from the left, so it spans 30 to
    // 270 of the 300 wide box. The margins are equal, which puts the centred text in the middle of
    // the box.
    ElementVisual::Layout layout =
        TextLayout::Create(renderer.GetTextFactory(), text, *format, 240.0f, ElementVisual::LineHeight);
    if (layout) {
        layout->SetWrapping(TextWrapping::Ellipsis);
        layout->SetTextAlignment(TextAlignment::Center);
    }
    return layout;
}

}  // namespace

// ---------------------------------------------------------------- text edit

void ElementVisualTextEdit::CreateLayout(GUIElementRendererBase& renderer)
{
    // Dropped first because of the early return below: when the title layout or the format is
    // missing, no edit layout of an earlier text stays behind.
    edit_.reset();
    const auto* edit = dynamic_cast<const GUIElementTextEdit*>(element_.get());
    const std::string text = edit ? edit->GetEditText() : std::string();
    main_ = MakeTitledValue(renderer, text);
    const TextFormat* format = ElementFormat(renderer);
    if (!main_ || !format)
        return;
    // Kept on one line: while editing, a text longer than the box moves with the caret.
    edit_ = TextLayout::Create(renderer.GetTextFactory(), text, *format, Width, LineHeight);
    if (edit_)
        edit_->SetWrapping(TextWrapping::NoWrap);
}

// Outside editing, the titled value follows the icon. While editing, only the bare text and its
// caret are drawn, moved left as far as the caret needs to stay inside the box.
void ElementVisualTextEdit::Draw(GUIElementRendererBase& renderer, Canvas2D& canvas, PointF position)
{
    caret_.Update();
    const auto* edit = dynamic_cast<const GUIElementTextEdit*>(element_.get());
    if (!edit || !edit->IsEditing()) {
        const IconExtent icon = DrawIcon(renderer, canvas, position, true);
        DrawInBox(canvas, main_.get(), {position.x + icon.advance, position.y}, position, ElementTextBrush(renderer));
        return;
    }
    DrawActiveFrame(renderer, canvas, position);
    if (!edit_)
        return;
    // The caret may stand past a text that a request shortened.
    const uint32_t caret = std::min(static_cast<uint32_t>(std::max(edit->GetCaret(), 0)),
                                    zarn::platform::CharacterCount(edit_->GetText()));
    HitTestMetrics cell;
    // The caret index lies between 0 and the character count here. A negative position was raised
    // to 0 before the cast to unsigned, which would otherwise have turned it into a huge number
    // and put the caret at the end.
    const PointF at = edit_->HitTestTextPosition(caret, false, &cell);
    // Keeps the caret at least 2 short of the right edge. With the caret at 350 the shift is 350 -
    // 298 = 52, so it lands at 298; at 120 the shift is 0 and the text stays put.
    const float shift = std::max(0.0f, at.x - (Width - 2.0f));
    // The layout is only as wide as the box, so with a shift of 52 its own right edge would stand
    // at 248. Clipping to it would hide the text between there and the caret, hence the false:
    // only the element's box cuts.
    DrawInBox(canvas, edit_.get(), {position.x - shift, position.y}, position, ElementTextBrush(renderer), false);
    // The caret shows only while the animated value is above 500. Its line uses the same shift as
    // the text, or the two would drift apart in long texts.
    if (caret_.value > 500.0f) {
        const float x = position.x - shift + at.x;
        canvas.DrawLine({x, position.y + at.y}, {x, position.y + at.y + cell.height},
                        renderer.GetResources().textBrush.get(), 1.0f);
    }
}

// ---------------------------------------------------------------- choice

void ElementVisualChoose::CreateLayout(GUIElementRendererBase& renderer)
{
    const auto* choose = dynamic_cast<const GUIElementChoose*>(element_.get());
    // Gives the reference below an empty list that outlives the statement when the element is not
    // a choice.
    static const std::vector<std::string> None;
    const std::vector<std::string>& titles = choose ? choose->GetSelections() : None;
    const int32_t index = choose ? choose->GetSelection() : -1;
    // The sign is tested before the cast, as -1 would become a huge index. A selection outside the
    // list shows the title with an empty value.
    const bool inRange = index >= 0 && static_cast<size_t>(index) < titles.size();
    main_ = MakeTitledValue(renderer, inRange ? titles[static_cast<size_t>(index)] : std::string());
    // The option texts are made once; only a new list of titles makes them again, so
    // that an open list never shows titles the choice no longer has.
    if (!options_.empty() && titles == optionTitles_)
        return;
    optionTitles_ = titles;
    options_.clear();
    // A title whose layout fails still gets a null entry, so a selection index means the same
    // place in both lists.
    for (const std::string& title : titles)
        options_.push_back(CentredValue(renderer, title, ElementFormat(renderer)));
}

// A closed choice looks like any titled value; an open one shows the selected option alone,
// between the arrows.
void ElementVisualChoose::Draw(GUIElementRendererBase& renderer, Canvas2D& canvas, PointF position)
{
    const auto* choose = dynamic_cast<const GUIElementChoose*>(element_.get());
    if (!choose || !choose->IsOpen()) {
        const IconExtent icon = DrawIcon(renderer, canvas, position, true);
        DrawInBox(canvas, main_.get(), {position.x + icon.advance, position.y}, position, ElementTextBrush(renderer));
        return;
    }
    DrawActiveFrame(renderer, canvas, position);
    const int32_t index = choose->GetSelection();
    // Counted from the layouts and not from the element's titles, so the index cannot run past
    // options_ when the titles have changed since the last CreateLayout.
    const int32_t count = static_cast<int32_t>(options_.size());
    if (index >= 0 && index < count)
        DrawInBox(canvas, options_[static_cast<size_t>(index)].get(), {position.x + 30, position.y}, position,
                  ElementTextBrush(renderer));
    // An arrow is dimmed where the list ends. With three options, index 0 dims the left one and
    // index 2 the right one; a single option dims both.
    DrawArrows(renderer, canvas, position, index == 0, index == count - 1);
}

// ---------------------------------------------------------------- numbers

template <typename T>
void ElementVisualNumber<T>::CreateLayout(GUIElementRendererBase& renderer)
{
    auto* number = dynamic_cast<GUIElementNumber<T>*>(this->element_.get());
    std::string text;
    if (number) {
        // The callback's text takes precedence; an empty one falls back to the formatted number.
        // Both layouts below share the result, so the value reads the same in and out of editing.
        text = number->GetCallbackText();
        if (text.empty())
            text = number->FormatValue();
    }
    main_ = this->MakeTitledValue(renderer, text);
    // The edited value uses the large format whatever the element's font size is, while main_
    // follows the font size.
    value_ = CentredValue(renderer, text, renderer.GetResources().largeTextFormat.get());
}

template <typename T>
void ElementVisualNumber<T>::Draw(GUIElementRendererBase& renderer, Canvas2D& canvas, PointF position)
{
    const auto* number = dynamic_cast<const GUIElementNumber<T>*>(this->element_.get());
    if (!number || !number->IsEditing()) {
        const ElementVisual::IconExtent icon = this->DrawIcon(renderer, canvas, position, true);
        this->DrawInBox(canvas, main_.get(), {position.x + icon.advance, position.y}, position,
                        this->ElementTextBrush(renderer));
        return;
    }
    this->DrawActiveFrame(renderer, canvas, position);
    this->DrawInBox(canvas, value_.get(), {position.x + 30, position.y}, position, this->ElementTextBrush(renderer));
    this->DrawArrows(renderer, canvas, position, number->AtMinimum(), number->AtMaximum());
}

// The header declares these two instantiations extern and the member bodies are visible only here,
// so a further number type needs its own line here and in the header, or it will not link.
template class ElementVisualNumber<int32_t>;
template class ElementVisualNumber<float>;

}  // namespace ZARNMenu
