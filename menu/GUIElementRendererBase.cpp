/*
 * Supplies what a menu renderer draws with: brushes and text formats made in one pass, icons read
 * from disk on demand, and a cache of element visuals. CreateResources has to run before drawing,
 * because until then the brushes and formats are null. For each element a renderer calls
 * SyncElementVisuals and then FindVisual, since only the sync adds entries to the cache or
 * refreshes their layouts. ReleaseResources empties everything except the text factory, so
 * CreateResources can be called again afterwards.
 */
#include "menu/GUIElementRendererBase.h"

#include "menu/ElementVisual.h"
#include "menu/GUIManager.h"

namespace ZARNMenu {

using zarn::platform::Brush;
using zarn::platform::Color;
using zarn::platform::FontStretch;
using zarn::platform::FontStyle;
using zarn::platform::GradientStops;
using zarn::platform::Image;
using zarn::platform::TextFormat;

namespace {

// The element texts use a monospaced face (page names are measured as nine pixels
// per character); DejaVu ships with the system.
constexpr const char* MenuFontFamily = "DejaVu Sans Mono";

Color Grey(float level, float alpha = 1.0f)
{
    return {level, level, level, alpha};
}

std::unique_ptr<TextFormat> MakeFormat(int32_t weight, FontStretch stretch, float size)
{
    auto format = std::make_unique<TextFormat>(MenuFontFamily, weight, FontStyle::Normal, stretch, size, "en-us");
    format->SetTextAlignment(zarn::platform::TextAlignment::Leading);
    format->SetParagraphAlignment(zarn::platform::ParagraphAlignment::Center);
    return format;
}

}  // namespace

// Tests pointers only, and the list is kept by hand: a field added to MenuDrawResources must be
// added here too. CreateResources does not consult it and reports success even when this would be
// false.
bool MenuDrawResources::Complete() const
{
    return largeTextFormat && smallTextFormat && pageTitleFormat && highlightBrush && dimGreyBrush && greyBrush &&
           redBrush && darkRedBrush && greenBrush && darkGreenBrush && panelBrush && textBrush && enabledTextBrush &&
           disabledTextBrush && frameBrush && disabledFrameBrush && dashedStroke && alertBrush && titleBarStops &&
           titleBarBrush && descriptionBarStops && descriptionBarBrush && alertStops;
}

HRESULT ResourceLoader::LoadPngResource(int32_t id, std::unique_ptr<Image>& bitmap) const
{
    // An empty folder would turn id 294 into the bare relative path "294.png", looked up in the
    // working directory, so it is refused first.
    if (folder_.empty())
        return HResultFail;
    std::unique_ptr<Image> image = Image::LoadPng(folder_ / (std::to_string(id) + ".png"));
    if (!image)
        return HResultFail;
    // The output is written only on success; after a failure the caller's pointer still holds what
    // it held before.
    bitmap = std::move(image);
    return HResultOk;
}

GUIElementRendererBase::GUIElementRendererBase(GUIManager* manager, std::filesystem::path iconFolder)
    : textFactory_(std::make_unique<zarn::platform::TextFactory>()),
      manager_(manager),
      loader_(std::move(iconFolder))
{
}

// The derived part is already destroyed at this point, so the qualified call runs this class's
// release alone. A derived renderer has to drop its own state in its own destructor.
GUIElementRendererBase::~GUIElementRendererBase()
{
    // Visuals and their layouts go before the text factory they were made with.
    GUIElementRendererBase::ReleaseResources();
}

// The canvas is tested for null but neither kept nor drawn on here. The gradient stops must be
// filled before the brushes, which dereference them.
HRESULT GUIElementRendererBase::CreateResources(zarn::platform::Canvas2D* canvas)
{
    if (!canvas)
        return HResultPointer;
    MenuDrawResources& r = resources_;

    auto dashed = std::make_unique<zarn::platform::StrokeStyle>();
    dashed->startCap = zarn::platform::CapStyle::Flat;
    dashed->endCap = zarn::platform::CapStyle::Flat;
    dashed->dashCap = zarn::platform::CapStyle::Round;
    dashed->lineJoin = zarn::platform::LineJoin::Miter;
    dashed->miterLimit = 10.0f;
    dashed->dashStyle = zarn::platform::DashStyle::Dash;
    dashed->dashOffset = 0.0f;
    r.dashedStroke = std::move(dashed);

    // Both ends of the fade share one grey and differ only in alpha, so the bar's edge loses
    // opacity without shifting in colour.
    const Color barGrey = Grey(0.827451f, 0.82f);
    const Color barClear = Grey(0.827451f, 0.0f);
    // Stops are fractions of the brush length. Over the title bar's 46 pixels the grey holds until
    // 41.4 and fades out below; the description bar mirrors this, fading in over the first 6 of
    // its 60 pixels.
    r.titleBarStops = std::make_unique<GradientStops>(GradientStops{{0.0f, barGrey}, {0.9f, barGrey}, {1.0f, barClear}});
    r.descriptionBarStops =
        std::make_unique<GradientStops>(GradientStops{{0.0f, barClear}, {0.1f, barGrey}, {1.0f, barGrey}});
    const Color red{1, 0, 0, 1}, orange{1, 0.647059f, 0, 1}, black{0, 0, 0, 1};
    // Over the 80 pixels of alertBrush, orange is reached at 1.6, black runs from 12 to 68, and
    // the colours then return in reverse order.
    r.alertStops = std::make_unique<GradientStops>(
        GradientStops{{0.0f, red}, {0.02f, orange}, {0.15f, black}, {0.85f, black}, {0.98f, orange}, {1.0f, red}});

    // Brushes in a fixed order; the first that cannot be made leaves the rest unmade.
    const auto make = [](std::unique_ptr<Brush>& brush, std::unique_ptr<Brush> made) {
        // The result is stored even when null, so a failed brush also replaces an older one, and
        // the false return then stops the && chain below.
        brush = std::move(made);
        return brush != nullptr;
    };
    (void)(make(r.titleBarBrush, Brush::LinearGradient({0, 0}, {0, 46}, *r.titleBarStops)) &&
           make(r.descriptionBarBrush, Brush::LinearGradient({0, 0}, {0, 60}, *r.descriptionBarStops)) &&
           make(r.alertBrush, Brush::LinearGradient({0, 0}, {0, 80}, *r.alertStops)) &&
           make(r.textBrush, Brush::Solid(black)) && make(r.panelBrush, Brush::Solid(Grey(0.752941f, 0.82f))) &&
           make(r.greyBrush, Brush::Solid(Grey(0.501961f))) && make(r.redBrush, Brush::Solid(red)) &&
           make(r.darkRedBrush, Brush::Solid({0.25098f, 0, 0, 1})) &&
           make(r.greenBrush, Brush::Solid({0, 1, 0, 1})) &&
           make(r.darkGreenBrush, Brush::Solid({0, 0.152941f, 0, 1})) &&
           make(r.dimGreyBrush, Brush::Solid(Grey(0.411765f))) &&
           make(r.highlightBrush, Brush::Solid(Grey(0.972549f))) && make(r.enabledTextBrush, Brush::Solid(black)) &&
           make(r.disabledTextBrush, Brush::Solid(Grey(0.313726f))) && make(r.frameBrush, Brush::Solid(black)) &&
           make(r.disabledFrameBrush, Brush::Solid(Grey(0.313726f))));

    // Outside the brush chain on purpose of order: the formats are made even when a brush failed.
    r.largeTextFormat = MakeFormat(zarn::platform::FontWeightMedium, FontStretch::Normal, 16.0f);
    r.smallTextFormat = MakeFormat(zarn::platform::FontWeightMedium, FontStretch::Normal, 10.0f);
    r.pageTitleFormat = MakeFormat(zarn::platform::FontWeightSemiBold, FontStretch::SemiCondensed, 14.0f);
    return HResultOk;
}

// Cached visuals and arrow areas hold shared references to elements, so clearing them can destroy
// an element that nothing else owns. Icon pointers handed out earlier dangle after this call.
void GUIElementRendererBase::ReleaseResources()
{
    arrowHitAreas_.clear();
    visuals_.clear();
    icons_.clear();
    resources_ = MenuDrawResources{};
}

const Image* GUIElementRendererBase::GetIcon(int32_t id)
{
    if (const Image* icon = FindIcon(id))
        return icon;
    std::unique_ptr<Image> bitmap;
    // Negative HRESULT values are failures. Nothing is stored for them, so a missing icon costs a
    // new load attempt at each call.
    if (loader_.LoadPngResource(id, bitmap) < 0)
        return nullptr;
    // The map owns the picture through a unique_ptr, so the returned address stays valid while
    // other icons are added.
    return (icons_[id] = std::move(bitmap)).get();
}

const Image* GUIElementRendererBase::FindIcon(int32_t id) const
{
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : it->second.get();
}

// The visual returned has no layout yet; SyncElementVisuals calls CreateLayout on it before
// storing it.
std::shared_ptr<ElementVisual> GUIElementRendererBase::CreateElementVisual(const GUIElementPtr& element) const
{
    if (!element)
        return nullptr;
    switch (element->GetType()) {
    case 0:
        return std::make_shared<ElementVisual>(element);
    case GUIElementType::Label:
        return std::make_shared<ElementVisualLabel>(element);
    case GUIElementType::Group:
        return std::make_shared<ElementVisualGroup>(element);
    case GUIElementType::CheckBox:
        return std::make_shared<ElementVisualCheckBox>(element);
    case GUIElementType::Button:
        return std::make_shared<ElementVisualButton>(element);
    case GUIElementType::Text:
        return std::make_shared<ElementVisualText>(element);
    case GUIElementType::TextEdit:
        return std::make_shared<ElementVisualTextEdit>(element);
    case GUIElementType::Choose:
        return std::make_shared<ElementVisualChoose>(element);
    case GUIElementType::NumberFloat:
        return std::make_shared<ElementVisualNumber<float>>(element);
    case GUIElementType::NumberInt:
        return std::make_shared<ElementVisualNumber<int32_t>>(element);
    case GUIElementType::Draw:
        return std::make_shared<ElementVisualDraw>(element);
    default:
        return nullptr;
    }
}

// Returns true only when an existing visual was rebuilt for a focused element. A new, focused
// element with its bit set therefore gives false on the first call, which creates the visual, and
// true on the second, which rebuilds it.
bool GUIElementRendererBase::SyncElementVisuals(const GUIElementPtr& element, uint8_t rendererBit)
{
    if (!element)
        return false;
    // The key is a raw address. Because the entry also owns the element, that address cannot be
    // reused by another element while the entry exists.
    auto it = visuals_.find(element.get());
    if (it == visuals_.end()) {
        std::shared_ptr<ElementVisual> visual = CreateElementVisual(element);
        if (!visual)
            return false;
        visual->CreateLayout(*this);
        // The dirty bit stays: the next sync builds the layout once more.
        visuals_.emplace(element.get(), VisualEntry{element, std::move(visual)});
        return false;
    }
    // Each renderer tests its own bit: a mask of 0x01 rebuilds the desktop visual but leaves the
    // VR one as it is, while 0x03 concerns both.
    if ((element->GetDirty() & rendererBit) == 0)
        return false;
    // Cleared first: a change made while the layout is built marks the element again.
    element->ClearDirty(rendererBit);
    it->second.visual->CreateLayout(*this);
    return element->IsFocused();
}

// Hands out a shared pointer, so a visual in use outlives a clearing of the cache.
std::shared_ptr<ElementVisual> GUIElementRendererBase::FindVisual(const GUIElement* element) const
{
    auto it = visuals_.find(element);
    return it == visuals_.end() ? nullptr : it->second.visual;
}

// Only appends, without looking for duplicates, so a renderer has to clear the list between
// frames.
void GUIElementRendererBase::AddArrowHitArea(const zarn::platform::RectF& rect, const GUIElementPtr& element,
                                             const std::string& text)
{
    arrowHitAreas_.push_back({text, element, rect});
}

}  // namespace ZARNMenu
