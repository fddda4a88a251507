// The application's hooks into custom-drawn elements and number value texts.
#pragma once

#include <memory>
#include <string>

namespace zarn::platform {
class Canvas2D;
}

namespace ZARNMenu {

class GUIElement;
class GUIElementRendererBase;

class IGUIElementDrawCallback {
public:
    virtual ~IGUIElementDrawCallback() = default;
    // Height in pixels of the custom area below the element's title.
    virtual float GetDrawHeight(const std::shared_ptr<GUIElement>& element) = 0;
    // Draws the custom content into the box, during the renderer's drawing, with the
    // renderer's brushes and text formats (GUIElementRendererBase::GetResources).
    // `top` is the box's top below the title line; the title line above it (28 high)
    // may be drawn into as well.
    virtual void DrawElement(const std::shared_ptr<GUIElement>& element, GUIElementRendererBase* renderer,
                             zarn::platform::Canvas2D* canvas, float left, float top, float width,
                             float height) = 0;
};

class IGUIElementTextCallback {
public:
    virtual ~IGUIElementTextCallback() = default;
    // The value text of a number element; empty lets the element format its value.
    virtual std::string GetValueText(const std::shared_ptr<GUIElement>& element) = 0;
};

}  // namespace ZARNMenu
