// ElementVisual: how one menu element looks inside its box of 300 pixels width (28
// high for one-line kinds), one kind per element kind. A visual holds the element's
// text layouts, built by CreateLayout only when the element changed (its dirty bit
// for the renderer), and draws the element at a given top-left corner.
//
// Texts never leave the element's box: one-line texts end in an ellipsis when they
// are too wide, longer texts wrap and are cut at the box.
//
// ElementVisual.cpp holds the base and the kinds without a mode, ElementVisual_Modes.cpp
// the kinds with one (text edit, choice, numbers).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "menu/GUIElement.h"
#include "menu/ValueAnimator.h"
#include "platform/Canvas2D.h"

namespace ZARNMenu {

class GUIElementRendererBase;

class ElementVisual {
public:
    static constexpr float Width = 300.0f;
    static constexpr float LineHeight = 28.0f;
    static constexpr float IconGap = 8.0f;  // between an icon and the text after it

    explicit ElementVisual(GUIElementPtr element) : element_(std::move(element)) {}
    virtual ~ElementVisual() = default;
    ElementVisual(const ElementVisual&) = delete;
    ElementVisual& operator=(const ElementVisual&) = delete;

    // Rebuilds the layouts from the element's current state.
    virtual void CreateLayout(GUIElementRendererBase& renderer);
    // Draws the element with its box's top-left corner at `position`.
    virtual void Draw(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
                      zarn::platform::PointF position);
    virtual zarn::platform::SizeF GetSize() const { return {Width, LineHeight}; }
    zarn::platform::SizeF GetLayoutSize() const { return {Width, LineHeight}; }
    zarn::platform::PointF GetOffset() const { return {}; }

    const GUIElementPtr& GetElement() const { return element_; }

    struct IconExtent {
        float advance = 0.0f;  // where the text after the icon starts
        float height = 0.0f;
    };
    // Draws the element's icon (when it was loaded) at the box's left, centred on the
    // box's height or at its top. An icon taller than the box is scaled into it.
    IconExtent DrawIcon(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
                        zarn::platform::PointF position, bool centre);
    // The frame of an element in a mode: a pressed button, an open choice, an edit.
    void DrawActiveFrame(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
                         zarn::platform::PointF position);

    using Layout = std::unique_ptr<zarn::platform::TextLayout>;

protected:
    // The large format for font sizes above 11, else the small one.
    const zarn::platform::TextFormat* ElementFormat(GUIElementRendererBase& renderer) const;
    const zarn::platform::Brush* ElementTextBrush(GUIElementRendererBase& renderer) const;
    // One line in the element's format, ended by an ellipsis when it is too wide; null
    // when no layout can be made.
    Layout MakeLine(GUIElementRendererBase& renderer, const std::string& text, float maxWidth) const;
    // "title value" with the value in italics.
    Layout MakeTitledValue(GUIElementRendererBase& renderer, const std::string& value) const;
    // A layout drawn at `at`, cut at the element's box (and at its own box unless a
    // caller moves it through the element's box).
    void DrawInBox(zarn::platform::Canvas2D& canvas, const zarn::platform::TextLayout* layout,
                   zarn::platform::PointF at, zarn::platform::PointF position, const zarn::platform::Brush* brush,
                   bool clipToLayout = true) const;
    // An icon at its pixel size, its top where a right-edge icon of its height sits on
    // the first line.
    static zarn::platform::RectF LineIconRect(const zarn::platform::Image& icon, float left, float y);
    // The pin at the top right of pinnable elements.
    void DrawPin(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
                 zarn::platform::PointF position);
    // The two arrows of an open choice or an edited number, with their hit areas.
    void DrawArrows(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
                    zarn::platform::PointF position, bool leftDimmed, bool rightDimmed);

    GUIElementPtr element_;
};

class ElementVisualLabel : public ElementVisual {
public:
    using ElementVisual::ElementVisual;
    void CreateLayout(GUIElementRendererBase& renderer) override;
    void Draw(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
              zarn::platform::PointF position) override;

private:
    Layout title_;
};

class ElementVisualGroup : public ElementVisual {
public:
    using ElementVisual::ElementVisual;
    void CreateLayout(GUIElementRendererBase& renderer) override;
    void Draw(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
              zarn::platform::PointF position) override;
    const zarn::platform::TextLayout* GetTitleLayout() const { return title_.get(); }

private:
    Layout title_;
};

class ElementVisualCheckBox : public ElementVisual {
public:
    using ElementVisual::ElementVisual;
    void CreateLayout(GUIElementRendererBase& renderer) override;
    void Draw(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
              zarn::platform::PointF position) override;

private:
    Layout title_;
};

class ElementVisualButton : public ElementVisual {
public:
    using ElementVisual::ElementVisual;
    void CreateLayout(GUIElementRendererBase& renderer) override;
    void Draw(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
              zarn::platform::PointF position) override;

private:
    Layout title_;
};

class ElementVisualText : public ElementVisual {
public:
    using ElementVisual::ElementVisual;
    void CreateLayout(GUIElementRendererBase& renderer) override;
    void Draw(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
              zarn::platform::PointF position) override;
    zarn::platform::SizeF GetSize() const override { return {Width, descriptionHeight_ + LineHeight}; }

private:
    Layout title_;
    Layout description_;
    float descriptionHeight_ = 0.0f;
};

class ElementVisualTextEdit : public ElementVisual {
public:
    using ElementVisual::ElementVisual;
    void CreateLayout(GUIElementRendererBase& renderer) override;
    void Draw(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
              zarn::platform::PointF position) override;
    ValueAnimator& GetCaretAnimator() { return caret_; }

private:
    Layout main_;
    Layout edit_;
    ValueAnimator caret_;
};

class ElementVisualChoose : public ElementVisual {
public:
    using ElementVisual::ElementVisual;
    void CreateLayout(GUIElementRendererBase& renderer) override;
    void Draw(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
              zarn::platform::PointF position) override;
    const zarn::platform::TextLayout* GetMainLayout() const { return main_.get(); }
    size_t GetOptionCount() const { return options_.size(); }

private:
    Layout main_;
    // One per selection title, kept while the titles stay the same; entries may be null.
    std::vector<Layout> options_;
    std::vector<std::string> optionTitles_;
};

template <typename T>
class ElementVisualNumber : public ElementVisual {
public:
    using ElementVisual::ElementVisual;
    void CreateLayout(GUIElementRendererBase& renderer) override;
    void Draw(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
              zarn::platform::PointF position) override;
    const zarn::platform::TextLayout* GetMainLayout() const { return main_.get(); }
    const zarn::platform::TextLayout* GetValueLayout() const { return value_.get(); }

private:
    Layout main_;
    Layout value_;
};

extern template class ElementVisualNumber<int32_t>;
extern template class ElementVisualNumber<float>;

class ElementVisualDraw : public ElementVisual {
public:
    using ElementVisual::ElementVisual;
    void CreateLayout(GUIElementRendererBase& renderer) override;
    void Draw(GUIElementRendererBase& renderer, zarn::platform::Canvas2D& canvas,
              zarn::platform::PointF position) override;
    zarn::platform::SizeF GetSize() const override { return {Width, drawHeight_ + LineHeight}; }

private:
    Layout title_;
    float drawHeight_ = 0.0f;  // 0 until the first draw asks the callback
};

}  // namespace ZARNMenu
