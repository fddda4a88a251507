/*
 * Paints the menu in three separate passes, for the open page, the pinned elements and the
 * messages, and turns mouse clicks into key presses. The page pass measures its entries, adjusts
 * the scroll offset to the focus, then draws and records a hit rectangle for what it drew. Mouse
 * handling tests against these rectangles, so a click refers to the last drawn frame. Each pass
 * returns at once while canvas_ is null, so CreateResources must succeed first.
 */
#include "menu/GUIElementRenderer.h"

#include <algorithm>
#include <cmath>

#include "menu/ElementVisual.h"
#include "menu/GUIManager.h"
#include "menu/VirtualKeys.h"

namespace ZARNMenu {

using zarn::platform::Image;
using zarn::platform::RectF;
using zarn::platform::RoundedRectF;
using zarn::platform::SizeF;
using zarn::platform::TextLayout;

namespace {

constexpr float PanelRadius = 5.0f;
constexpr float PageNameCharacterWidth = 9.0f;
constexpr float PageNameIconWidth = 32.0f;
// The distance from the right edge to the column's left side: on a canvas 1920 wide the column
// starts at 1600.
constexpr float PinnedColumnFromRight = 320.0f;
constexpr float PinnedTop = 20.0f;
constexpr float MessageTop = 100.0f;
constexpr float MessageWidth = 400.0f;

// OpenPinned satisfies both this test and ShowsPinned, so the page and the pinned column can
// appear together.
bool IsOpen(int32_t state)
{
    return state == MenuState::Open || state == MenuState::OpenPinned;
}

bool ShowsPinned(int32_t state)
{
    return state == MenuState::ClosedPinned || state == MenuState::OpenPinned;
}

}  // namespace

GUIElementRenderer::GUIElementRenderer(GUIManager* manager, std::filesystem::path iconFolder)
    : GUIElementRendererBase(manager, std::move(iconFolder))
{
}

GUIElementRenderer::~GUIElementRenderer()
{
    hovered_.reset();
    itemHitAreas_.clear();
    pageHitAreas_.clear();
    describedElement_.reset();
    shownPage_.reset();
    descriptionLayout_.reset();
}

HRESULT GUIElementRenderer::CreateResources(zarn::platform::Canvas2D* canvas)
{
    const HRESULT result = GUIElementRendererBase::CreateResources(canvas);
    // Without its resources the renderer keeps no canvas, so it draws nothing.
    if (result >= 0)
        canvas_ = canvas;
    return result;
}

void GUIElementRenderer::ReleaseResources()
{
    GUIElementRendererBase::ReleaseResources();
    descriptionLayout_.reset();
    // With the canvas cleared, the draw passes return early until CreateResources succeeds again.
    canvas_ = nullptr;
}

// ---------------------------------------------------------------- the open page

void GUIElementRenderer::DrawMenu()
{
    GUIManager* manager = GetManager();
    if (!canvas_ || !manager)
        return;
    const GUIElementPtr page = manager->GetCurrentPage();
    if (!IsOpen(manager->GetMenuState()) || !page)
        return;
    if (page != shownPage_) {
        // Another page: its visuals are made fresh, from the top of its list.
        shownPage_ = page;
        ClearVisuals();
        scrollOffset_ = 0.0f;
    }
    const MenuDrawResources& r = GetResources();
    const SizeF size = canvas_->GetPixelSize();
    const float listHeight = size.height - ListTop - ListBottomMargin;

    const std::vector<GUIElementPtr> children = manager->GetChildren(page);
    // The |= form still calls SyncElementVisuals for every child; a short-circuiting || would skip
    // the rest after the first true. The visuals must be in step before their sizes are read
    // below.
    bool focusedTextsRebuilt = false;
    for (const GUIElementPtr& child : children)
        focusedTextsRebuilt |= SyncElementVisuals(child, RendererDesktop);

    // Collected from the page up to the root, then reversed so that the title bar reads root
    // first.
    std::vector<GUIElementPtr> path;
    for (GUIElementPtr e = page; e; e = e->GetRelative(GUIRelation::Parent))
        path.push_back(e);
    std::reverse(path.begin(), path.end());

    struct Listed {
        GUIElementPtr element;
        std::shared_ptr<ElementVisual> visual;
        SizeF size;
    };
    // Entries are measured here and drawn later, because the focused one can still shift the
    // scroll offset for the whole list.
    std::vector<Listed> listed;
    float total = 0.0f;
    bool focusListed = false, newDescription = false;
    float focusTop = 0.0f, focusBottom = 0.0f;
    for (const GUIElementPtr& child : children) {
        std::shared_ptr<ElementVisual> visual = FindVisual(child.get());
        // Skipped children add nothing to total, so they leave no gap in the list.
        if (!visual || !child->IsVisible() || (child->GetScope() & ScopeDesktop) == 0)
            continue;
        const SizeF box = visual->GetSize();
        const float step = box.height + ElementSpacing;
        if (child->IsFocused()) {
            focusListed = true;
            // Counted from the top of the list with scrolling applied, so the visible range runs
            // from 0 to listHeight.
            focusTop = total + scrollOffset_;
            focusBottom = focusTop + step;
            if (child != describedElement_) {
                describedElement_ = child;
                newDescription = true;
            }
        }
        total += step;
        listed.push_back({child, std::move(visual), box});
    }
    // The focused element stays in view.
    if (focusListed) {
        // With a list height of 500 and a focused entry from 480 to 530, the offset drops by 30
        // and the entry ends at 500. An entry starting at -40 raises the offset by 40 and starts
        // at 0.
        if (focusBottom > listHeight)
            scrollOffset_ -= focusBottom - listHeight;
        else if (focusTop < 0.0f)
            scrollOffset_ -= focusTop;
    }

    // Hit areas belong to a single frame; keeping the old ones would let clicks reach entries that
    // have scrolled away.
    ClearArrowHitAreas();
    itemHitAreas_.clear();
    pageHitAreas_.clear();

    canvas_->FillRectangle({0, 0, size.width, TitleBarHeight}, r.titleBarBrush.get());
    DrawTitleBar(path);

    float offset = scrollOffset_;
    for (const Listed& item : listed) {
        const float y = offset + ListTop;
        // An entry that starts above the list is left out whole, not clipped, and gets no hit
        // area, but its height still advances the offset below.
        if (y >= ListTop) {
            RoundedRectF panel{{ListLeft - 4, y - 4, ListLeft + item.size.width + 4, y + item.size.height + 4},
                               PanelRadius, PanelRadius};
            canvas_->FillRoundedRectangle(panel, r.panelBrush.get());
            const zarn::platform::Brush* frame =
                item.element->IsEnabled() ? r.frameBrush.get() : r.disabledFrameBrush.get();
            if (item.element->IsFocused()) {
                // The panel itself is changed, not a copy, so the hover frame and the hit area of
                // a focused entry use the same adjusted rectangle.
                panel.rect = panel.rect.Inflated(-2);
                canvas_->DrawRoundedRectangle(panel, frame, 2.0f);
            }
            if (item.element->IsHovered())
                canvas_->DrawRoundedRectangle(panel, frame, 3.0f);
            item.visual->Draw(*this, *canvas_, {ListLeft, y});
            itemHitAreas_.push_back({item.element, panel});
        }
        offset += item.size.height + ElementSpacing;
        // The test concerns where the next entry would start, so the last one drawn may reach past
        // the lower end.
        if (offset >= listHeight)
            break;
    }

    if (total > listHeight) {
        const float trackBottom = size.height - ListBottomMargin;
        canvas_->DrawRectangle({5, ListTop, 17, trackBottom}, r.greyBrush.get(), 1.0f);
        const float track = trackBottom - ListTop;
        // The offset is zero or negative, hence fabs. With a track and list height of 400, a total
        // of 1000 and an offset of -200, the thumb starts 80 below the track's top and is 160
        // long.
        const float thumbTop = ListTop + track * std::fabs(scrollOffset_ / total);
        canvas_->FillRectangle({5, thumbTop, 17, thumbTop + track * listHeight / total}, r.greyBrush.get());
    }

    // The text layout is kept between frames and made again only for a newly focused element or
    // rebuilt texts.
    if (newDescription || focusedTextsRebuilt)
        RebuildDescription(size.width);
    if (descriptionLayout_) {
        // The bar fades in at its top over whatever of the list reaches into it.
        const float top = size.height - DescriptionBarHeight;
        if (r.descriptionBarBrush)
            r.descriptionBarBrush->SetTranslation(0, top);
        canvas_->FillRectangle({0, top, size.width, size.height}, r.descriptionBarBrush.get());
        canvas_->DrawTextLayout({ListLeft, top}, descriptionLayout_.get(), r.enabledTextBrush.get(), true);
    }
}

void GUIElementRenderer::DrawTitleBar(const std::vector<GUIElementPtr>& path)
{
    // Expects the path root first and pageHitAreas_ already emptied. The last entry is the page on
    // show, so it gets neither a panel nor a hit area: there is nowhere to go back to.
    const MenuDrawResources& r = GetResources();
    float x = ListLeft;
    for (size_t k = 0; k < path.size(); ++k) {
        const GUIElementPtr& entry = path[k];
        const bool shownPage = k + 1 == path.size();
        const Image* icon = FindIcon(entry->GetIcon());
        const float characters = static_cast<float>(zarn::platform::CharacterCount(entry->GetTitle()));
        // An estimate from the character count, not a measurement: ten characters take 90, or 122
        // with an icon.
        const float width = characters * PageNameCharacterWidth + (icon ? PageNameIconWidth : 0);
        const RoundedRectF panel{{x - 4, 4, x + width + 4, 40}, PanelRadius, PanelRadius};
        if (!shownPage) {
            canvas_->FillRoundedRectangle(panel, r.panelBrush.get());
            if (panel.rect.ContainsStrictly(static_cast<float>(mouseX_), static_cast<float>(mouseY_)))
                canvas_->DrawRoundedRectangle({panel.rect.Inflated(-2), PanelRadius, PanelRadius}, r.frameBrush.get(),
                                              1.5f);
        }
        canvas_->DrawText(GetTextFactory(), entry->GetTitle(), r.pageTitleFormat.get(),
                          {icon ? x + PageNameIconWidth : x + 2, 8, x + width, 36}, r.textBrush.get(), true);
        if (icon)
            canvas_->DrawBitmap(icon, {x + 2, 10, x + 27, 35});
        if (!shownPage)
            pageHitAreas_.push_back({entry, panel});
        // Both panels reach 4 beyond their text, so a step of 16 leaves 8 between them.
        x += width + 16;
    }
}

void GUIElementRenderer::RebuildDescription(float width)
{
    // Dropped first, so that a missing element, a missing format or a failed creation leaves no
    // layout and DrawMenu omits the bar.
    descriptionLayout_.reset();
    const zarn::platform::TextFormat* format = GetResources().largeTextFormat.get();
    if (!describedElement_ || !format)
        return;
    descriptionLayout_ = TextLayout::Create(GetTextFactory(), describedElement_->GetDescription(), *format,
                                            width - 2 * ListLeft, DescriptionBarHeight);
    if (!descriptionLayout_)
        return;
    // Style and size are set on this layout because the format is shared with DrawMessages, whose
    // text must stay as it is.
    descriptionLayout_->SetFontStyle(zarn::platform::FontStyle::Oblique);
    descriptionLayout_->SetFontSize(20.0f);
}

// ---------------------------------------------------------------- pinned panels, messages

void GUIElementRenderer::DrawPinnedElements()
{
    GUIManager* manager = GetManager();
    if (!canvas_ || !manager || !ShowsPinned(manager->GetMenuState()))
        return;
    std::vector<GUIElementPtr> pinned;
    if (!manager->GetPinnedElements(pinned))
        return;
    const MenuDrawResources& r = GetResources();
    const SizeF size = canvas_->GetPixelSize();
    const float x = size.width - PinnedColumnFromRight;
    float offset = 0.0f;
    // Pinned elements show whatever their visibility and scope.
    for (const GUIElementPtr& element : pinned) {
        SyncElementVisuals(element, RendererDesktop);
        const std::shared_ptr<ElementVisual> visual = FindVisual(element.get());
        if (!visual)
            continue;
        const SizeF box = visual->GetSize();
        const float y = offset + PinnedTop;
        // This panel is not added to the hit areas, so a click here finds only what the open page
        // recorded at the same place.
        const RectF panel{x - 4, y - 4, x + box.width + 4, y + box.height + 4};
        canvas_->FillRoundedRectangle({panel, PanelRadius, PanelRadius}, r.panelBrush.get());
        if (element->IsFocused())
            canvas_->DrawRoundedRectangle({panel.Inflated(-2), PanelRadius, PanelRadius}, r.disabledFrameBrush.get(),
                                          1.0f);
        visual->Draw(*this, *canvas_, {x, y});
        offset += box.height + ElementSpacing;
        // Whatever would start below the canvas is not drawn; the column does not scroll.
        if (offset >= size.height)
            break;
    }
}

void GUIElementRenderer::DrawMessages()
{
    GUIManager* manager = GetManager();
    if (!canvas_ || !manager || !manager->HasMessages())
        return;
    std::vector<std::shared_ptr<GUIMessage>> messages;
    if (!manager->GetActiveMessages(messages))
        return;
    const MenuDrawResources& r = GetResources();
    if (!r.largeTextFormat)
        return;
    const SizeF size = canvas_->GetSize();
    // Centres the text column: a width of 1920 gives 960 - 200 = 760.
    const float x = size.width / 2 - MessageWidth / 2;
    float y = MessageTop;
    for (const std::shared_ptr<GUIMessage>& message : messages) {
        std::unique_ptr<TextLayout> layout =
            TextLayout::Create(GetTextFactory(), message->text, *r.largeTextFormat, MessageWidth, size.height);
        if (!layout)
            continue;
        layout->SetParagraphAlignment(zarn::platform::ParagraphAlignment::Near);
        const float height = layout->GetMetrics().height;
        // The panel reaches 35 to the left of the text to hold the 25 by 25 icon; messages without
        // an icon keep that strip, so all texts line up.
        canvas_->FillRoundedRectangle({{x - 35, y - 5, x + MessageWidth + 5, y + height + 5}, PanelRadius, PanelRadius},
                                      r.panelBrush.get());
        if (const Image* icon = FindIcon(message->icon))
            canvas_->DrawBitmap(icon, {x - 30, y - 3, x - 5, y + 22});
        canvas_->DrawTextLayout({x, y}, layout.get(), r.textBrush.get(), true);
        y += height + 15;  // the next panel 10 below this one
    }
}

// ---------------------------------------------------------------- mouse

GUIElementPtr GUIElementRenderer::HitTest(float x, float y, bool* page) const
{
    // Reset first, so both a miss and a hit on a list entry leave it false. List entries are
    // tested before title bar entries and win where the two overlap.
    if (page)
        *page = false;
    for (const MenuHitArea& area : itemHitAreas_)
        if (area.rect.rect.Contains(x, y))
            return area.element;
    for (const MenuHitArea& area : pageHitAreas_) {
        if (area.rect.rect.Contains(x, y)) {
            if (page)
                *page = true;
            return area.element;
        }
    }
    return nullptr;
}

// On a miss the text is left untouched.
GUIElementPtr GUIElementRenderer::HitTestArrow(float x, float y, std::string* text) const
{
    for (const ArrowHitArea& area : GetArrowHitAreas()) {
        if (area.rect.Contains(x, y)) {
            if (text)
                *text = area.text;
            return area.element;
        }
    }
    return nullptr;
}

// Acts by replaying keys: a title bar entry walks back to its page, an arrow sends Left or Right,
// and another hit sends Return. Returns false when nothing was hit or there is no manager.
bool GUIElementRenderer::OnMouseButton(int32_t x, int32_t y, bool down)
{
    GUIManager* manager = GetManager();
    bool page = false;
    const GUIElementPtr hit = HitTest(static_cast<float>(x), static_cast<float>(y), &page);
    if (!hit || !manager)
        return false;
    // Held until the method returns, because the steps below read the focus, send keys that move
    // it and read it again.
    std::lock_guard<GUIManager::StateLock> tree(manager->GetStateLock());
    if (page) {
        // The walk happens on the press; the release is just consumed.
        if (!down)
            return true;
        // Back to the clicked page: Escape ends any mode, Left goes up one level.
        GUIElementPtr focused = manager->GetFocusedElement();
        // The walk ends when the focus is on a direct child of the clicked page. From an element
        // in root > A > B, a click on root moves the focus to B, then to A, whose parent is root.
        while (focused && focused->GetRelative(GUIRelation::Parent) != hit) {
            // Escape goes first because an open choice list or a number being edited would spend
            // Left on its own value.
            focused->HandleKey(ScopeAll, VK_ESCAPE, down);
            focused->HandleKey(ScopeAll, VK_LEFT, down);
            const GUIElementPtr next = manager->GetFocusedElement();
            // A group between them became unfocusable: Left passed the page and stopped.
            if (next == focused)
                break;
            focused = next;
        }
        // Having passed the page, the walk may have left the root focused: that closes
        // the menu, as a key that leaves the first level does.
        if (!manager->GetCurrentPage())
            manager->ShowMenu(false);
        return true;
    }
    std::string arrow;
    if (HitTestArrow(static_cast<float>(x), static_cast<float>(y), &arrow)) {
        // The arrows belong to the focused element: the focus stays.
        manager->OnKey(ScopeAll, arrow == "<" ? VK_LEFT : VK_RIGHT, down);
        return true;
    }
    // OnKey names no element, so the focus must be on the clicked one before Return is sent. The
    // release does not set it again.
    if (down)
        hit->SetFocus();
    manager->OnKey(ScopeAll, VK_RETURN, down);
    return true;
}

bool GUIElementRenderer::SetMousePosition(int32_t x, int32_t y)
{
    // False means the pointer has not moved. The stored position is read by DrawTitleBar to frame
    // the entry under the pointer.
    if (x == mouseX_ && y == mouseY_)
        return false;
    mouseX_ = x;
    mouseY_ = y;
    return true;
}

}  // namespace ZARNMenu
