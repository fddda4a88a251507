// GUIElementRendererBase: what both menu renderers (desktop and VR) need to draw
// menu elements: a fixed set of brushes, gradients, a dashed stroke and three text
// formats; the icon pictures, loaded once by id from the program's icon folder; and
// one visual per element that has been shown (its text layouts and how it draws in
// its 300-pixel box). The renderers decide where elements go; the visuals decide
// what an element looks like inside its box.
//
// The application's custom-drawn elements draw with the same resources
// (GetResources) during the renderer's drawing.
//
// Threads: a renderer and its visuals are used by the one thread that draws with it.
// The element fields the visuals read are written by the menu's GUI thread; each
// field is read once per draw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "menu/GUIElement.h"
#include "platform/Canvas2D.h"

namespace ZARNMenu {

class ElementVisual;
class GUIManager;

inline constexpr HRESULT HResultPointer = static_cast<HRESULT>(0x80004003u);  // no target to draw on

// Icon ids the menu draws by itself.
struct GUIIcon {
    static constexpr int32_t RightArrow = 294;
    static constexpr int32_t LeftArrow = 295;
    static constexpr int32_t CheckMark = 296;
    static constexpr int32_t Pin = 386;
    static constexpr int32_t Success = 387;
    static constexpr int32_t Error = 431;
};

// Renderer bits of an element's dirty mask.
inline constexpr uint8_t RendererDesktop = 0x01;
inline constexpr uint8_t RendererVR = 0x02;

// The drawing resources; each is null until made (and after a failed creation).
struct MenuDrawResources {
    // Element texts with a font size above 11, messages, number values, descriptions.
    std::unique_ptr<zarn::platform::TextFormat> largeTextFormat;
    // Element texts with a font size of 11 or less.
    std::unique_ptr<zarn::platform::TextFormat> smallTextFormat;
    // Page names in the desktop title bar.
    std::unique_ptr<zarn::platform::TextFormat> pageTitleFormat;
    std::unique_ptr<zarn::platform::Brush> highlightBrush;  // VR panel of the hovered element
    std::unique_ptr<zarn::platform::Brush> dimGreyBrush;    // custom drawing
    std::unique_ptr<zarn::platform::Brush> greyBrush;       // desktop scroll bar
    std::unique_ptr<zarn::platform::Brush> redBrush;        // VR frame of the focused disabled element
    std::unique_ptr<zarn::platform::Brush> darkRedBrush;    // VR frame of other disabled elements
    std::unique_ptr<zarn::platform::Brush> greenBrush;      // VR frame of the focused element
    std::unique_ptr<zarn::platform::Brush> darkGreenBrush;  // VR frame of other elements
    std::unique_ptr<zarn::platform::Brush> panelBrush;      // panels behind items, names, pins, messages
    std::unique_ptr<zarn::platform::Brush> textBrush;       // messages, page names, the caret
    std::unique_ptr<zarn::platform::Brush> enabledTextBrush;
    std::unique_ptr<zarn::platform::Brush> disabledTextBrush;
    std::unique_ptr<zarn::platform::Brush> frameBrush;          // active and focus frames, check boxes
    std::unique_ptr<zarn::platform::Brush> disabledFrameBrush;  // the same when disabled; pinned focus
    std::unique_ptr<zarn::platform::StrokeStyle> dashedStroke;  // custom drawing
    std::unique_ptr<zarn::platform::Brush> alertBrush;          // custom drawing
    std::unique_ptr<zarn::platform::GradientStops> titleBarStops;
    std::unique_ptr<zarn::platform::Brush> titleBarBrush;
    std::unique_ptr<zarn::platform::GradientStops> descriptionBarStops;
    std::unique_ptr<zarn::platform::Brush> descriptionBarBrush;
    std::unique_ptr<zarn::platform::GradientStops> alertStops;

    // Whether every resource exists.
    bool Complete() const;
};

// An arrow icon that an open choice or an edited number drew ("<" or ">").
struct ArrowHitArea {
    std::string text;
    GUIElementPtr element;
    zarn::platform::RectF rect;
};

// Icons are PNG files named by their id ("294.png") in one folder.
class ResourceLoader {
public:
    explicit ResourceLoader(std::filesystem::path folder) : folder_(std::move(folder)) {}
    virtual ~ResourceLoader() = default;

    // HResultFail when the file is missing or is not a small PNG picture.
    HRESULT LoadPngResource(int32_t id, std::unique_ptr<zarn::platform::Image>& bitmap) const;
    const std::filesystem::path& GetFolder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

class GUIElementRendererBase {
public:
    GUIElementRendererBase(GUIManager* manager, std::filesystem::path iconFolder);
    virtual ~GUIElementRendererBase();
    GUIElementRendererBase(const GUIElementRendererBase&) = delete;
    GUIElementRendererBase& operator=(const GUIElementRendererBase&) = delete;

    // Makes the resources for drawing on the canvas. Only a missing canvas fails; a
    // resource that cannot be made stays null and is not drawn.
    virtual HRESULT CreateResources(zarn::platform::Canvas2D* canvas);
    // Drops the visuals, the icons and the resources; safe to call twice.
    virtual void ReleaseResources();

    // The icon of that id, loaded on first use; null when there is none (and a later
    // call tries again).
    const zarn::platform::Image* GetIcon(int32_t id);
    // The icon only when it was loaded already.
    const zarn::platform::Image* FindIcon(int32_t id) const;
    size_t GetIconCount() const { return icons_.size(); }

    // A new visual of the element's kind; empty for a type no kind has.
    std::shared_ptr<ElementVisual> CreateElementVisual(const GUIElementPtr& element) const;
    // Gives the element an up-to-date visual for this renderer's dirty bit. True when
    // the focused element's texts were rebuilt.
    bool SyncElementVisuals(const GUIElementPtr& element, uint8_t rendererBit);
    std::shared_ptr<ElementVisual> FindVisual(const GUIElement* element) const;
    size_t GetVisualCount() const { return visuals_.size(); }

    void AddArrowHitArea(const zarn::platform::RectF& rect, const GUIElementPtr& element, const std::string& text);
    const std::vector<ArrowHitArea>& GetArrowHitAreas() const { return arrowHitAreas_; }

    GUIManager* GetManager() const { return manager_; }
    const zarn::platform::TextFactory& GetTextFactory() const { return *textFactory_; }
    const MenuDrawResources& GetResources() const { return resources_; }

protected:
    void ClearVisuals() { visuals_.clear(); }
    void ClearArrowHitAreas() { arrowHitAreas_.clear(); }

private:
    struct VisualEntry {
        GUIElementPtr element;  // keeps the key's element alive
        std::shared_ptr<ElementVisual> visual;
    };

    std::unique_ptr<zarn::platform::TextFactory> textFactory_;
    GUIManager* manager_;  // not owned
    ResourceLoader loader_;
    std::map<int32_t, std::unique_ptr<zarn::platform::Image>> icons_;
    std::map<const GUIElement*, VisualEntry> visuals_;
    std::vector<ArrowHitArea> arrowHitAreas_;
    MenuDrawResources resources_;
};

}  // namespace ZARNMenu
