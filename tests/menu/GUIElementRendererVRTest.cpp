// The headset's menu renderer with a provider of in-memory surfaces: which panels it
// asks for, in which order and size, the Back button, the frames' colours and the
// pinned panels.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "MenuDrawSupport.h"
#include "menu/GUIElementButton.h"
#include "menu/ElementVisual.h"
#include "menu/GUIElementGroup.h"
#include "menu/GUIElementRendererVR.h"
#include "menu/GUIManager.h"

using namespace ZARNMenu;
using zarn::test::CanvasPicture;

namespace {

// One logged call for a surface. Width and height are kept as the floats passed in, before the
// picture's size cuts them to whole pixels.
struct Request {
    int32_t id;
    float width, height;
    bool visible;
    bool pinned;
};

// BeginDraw does not clear the picture, and EndDraw only counts, so a test can still read the
// pixels after a frame is finished.
class PictureSurface : public IMenuSurface {
public:
    PictureSurface(int w, int h) : picture(w, h) {}
    zarn::platform::Canvas2D* BeginDraw() override { return &picture.canvas; }
    void EndDraw() override { ++draws; }
    CanvasPicture picture;
    int draws = 0;
};

// Owns the surfaces and logs each request for one. The raw pointers it returns stay valid until
// the map entry goes: page surfaces die in ReleaseSurfaces, pinned ones live as long as the
// provider.
class FakeProvider : public IGUIElementRendererVRCallback {
public:
    IMenuSurface* GetMenuSurface(int32_t id, float w, float h, bool visible) override
    {
        return give(id, w, h, visible, false);
    }
    IMenuSurface* GetPinnedSurface(int32_t id, float w, float h, bool visible) override
    {
        return give(id, w, h, visible, true);
    }
    void ReleaseSurfaces() override
    {
        ++releases;
        // Only the page surfaces go. The request log stays, so a test that wants a single frame's
        // requests clears the log itself.
        pages.clear();
    }
    IMenuSurface* give(int32_t id, float w, float h, bool visible, bool pinned)
    {
        requests.push_back({id, w, h, visible, pinned});
        auto& map = pinned ? pins : pages;
        auto& surface = map[id];
        // The first request for an id fixes its picture's size, with fractions cut off: 376.8
        // becomes 376. Later requests get the same picture whatever size they name, until a
        // release empties the page map.
        if (!surface)
            surface = std::make_unique<PictureSurface>(static_cast<int>(w), static_cast<int>(h));
        return surface.get();
    }
    // Keeps request order and repeats, so comparing with an exact list also catches a panel asked
    // for twice or in the wrong place.
    std::vector<int32_t> ids(bool pinned) const
    {
        std::vector<int32_t> out;
        for (const Request& r : requests)
            if (r.pinned == pinned)
                out.push_back(r.id);
        return out;
    }
    std::vector<Request> requests;
    std::map<int32_t, std::unique_ptr<PictureSurface>> pages, pins;
    int releases = 0;
};

class VRMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        renderer = std::make_unique<GUIElementRendererVR>(&m, zarn::test::WriteMenuIcons(), &provider);
        // The scratch canvas serves only to create the resources; panels are drawn on the
        // provider's surfaces. A failure here keeps the test body from running.
        ASSERT_EQ(renderer->CreateResources(&scratch.canvas), HResultOk);
    }
    std::shared_ptr<GUIElementButton> button(int32_t id, GUIElementPtr parent = nullptr)
    {
        auto e = std::make_shared<GUIElementButton>(&m, id, "Element " + std::to_string(id), -1);
        m.AddElement(std::move(parent), e);
        return e;
    }
    void open(const GUIElementPtr& focus)
    {
        m.SetFocusedElement(focus);
        m.SetMenuState(MenuState::Open);
    }
    // Colour of a frame pixel of a page panel: 0xAARRGGBB.
    uint32_t framePixel(int32_t id)
    {
        // Throws if the panel was not requested since the last release, so draw the page first.
        PictureSurface& s = *provider.pages.at(id);
        // The surface is 1.2 times the visual, which leaves a margin of a tenth of the visual on
        // each side. A 360 x 96 surface holds a 300 x 80 visual starting at (30, 8), so the pixel
        // read is (50, 8): on the top edge, 20 pixels in from the left corner.
        const int x = static_cast<int>(s.picture.Width() / 1.2f * 0.1f) + 20;
        const int y = static_cast<int>(s.picture.Height() / 1.2f * 0.1f);
        return s.picture.Pixel(x, y);
    }

    GUIManager m;
    FakeProvider provider;
    CanvasPicture scratch{64, 64};
    // Declared last and so destroyed first, while the manager and provider it was given pointers
    // to still exist.
    std::unique_ptr<GUIElementRendererVR> renderer;
};

}  // namespace

TEST_F(VRMenu, RootPageOfFiveAsksSixPanelsWithADisabledBack)
{
    std::vector<GUIElementPtr> items;
    for (int32_t id = 1; id <= 5; ++id)
        items.push_back(button(id));
    open(items[0]);
    renderer->DrawMenu();
    EXPECT_EQ(provider.ids(false), (std::vector<int32_t>{1, 2, 3, 4, 5, GUIElementRendererVR::BackButtonId}));
    // The first draw already counts as a page change and releases once, though no surface exists
    // yet. Later counts in these tests include it.
    EXPECT_EQ(provider.releases, 1);
    const GUIElementPtr back = m.FindElement(GUIElementRendererVR::BackButtonId);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->IsEnabled());
    EXPECT_EQ(back->GetRelative(3), m.GetCurrentPage());
    // Each surface is 1.2 times its visual; the disabled Back button's frame is red,
    // the focused first element's green.
    const auto visual = renderer->FindVisual(items[0].get());
    ASSERT_TRUE(visual);
    EXPECT_FLOAT_EQ(provider.requests[0].width, 1.2f * visual->GetSize().width);
    EXPECT_FLOAT_EQ(provider.requests[0].height, 1.2f * visual->GetSize().height);
    const uint32_t backFrame = framePixel(GUIElementRendererVR::BackButtonId);
    // Red must beat green by more than 16 of 255, so a grey or nearly grey frame fails. For
    // 0xFF802020 that is 128 against 32 + 16.
    EXPECT_GT((backFrame >> 16) & 0xFF, ((backFrame >> 8) & 0xFF) + 0x10);
    const uint32_t focusFrame = framePixel(1);
    EXPECT_GT((focusFrame >> 8) & 0xFF, ((focusFrame >> 16) & 0xFF) + 0x10);
    // The next frame draws the same page without a rebuild.
    provider.requests.clear();
    renderer->DrawMenu();
    EXPECT_EQ(provider.releases, 1);
    // Surfaces are asked for again in each frame, even for an unchanged page; only the release
    // marks a rebuild.
    EXPECT_EQ(provider.requests.size(), 6u);
}

TEST_F(VRMenu, EnteringAGroupReleasesThePanelsAndEnablesBack)
{
    auto group = std::make_shared<GUIElementGroup>(&m, 10, "Group", -1);
    m.AddElement(nullptr, group);
    button(1);
    const auto inner = button(11, group);
    button(12, group);
    // Focusing the group itself still shows the root page; the focus has to move to an element
    // inside it to change the page.
    open(group);
    renderer->DrawMenu();
    provider.requests.clear();
    m.SetFocusedElement(inner);
    renderer->DrawMenu();
    EXPECT_EQ(provider.releases, 2);
    EXPECT_EQ(provider.ids(false), (std::vector<int32_t>{11, 12, GUIElementRendererVR::BackButtonId}));
    EXPECT_TRUE(m.FindElement(GUIElementRendererVR::BackButtonId)->IsEnabled());
    // An element added to the shown page changes the count: the page is rebuilt.
    button(13, group);
    renderer->DrawMenu();
    EXPECT_EQ(provider.releases, 3);
}

TEST_F(VRMenu, ScopeDecidesPanelsAndInvisibleElementsAskHidden)
{
    const auto desktopOnly = button(1);
    desktopOnly->SetScope(ScopeDesktop);
    const auto hidden = button(2);
    hidden->SetVisible(false);
    const auto vrOnly = button(3);
    vrOnly->SetScope(ScopeVR);
    open(vrOnly);
    renderer->DrawMenu();
    EXPECT_EQ(renderer->GetShownElements().size(), 4u);  // the desktop element keeps its place
    EXPECT_EQ(provider.ids(false), (std::vector<int32_t>{2, 3, GUIElementRendererVR::BackButtonId}));
    // The desktop element made no request, so index 0 is element 2 and index 1 is element 3.
    EXPECT_FALSE(provider.requests[0].visible);
    EXPECT_TRUE(provider.requests[1].visible);
}

TEST_F(VRMenu, NothingIsDrawnWhileClosedAndPinnedPanelsOnlyInTheirStates)
{
    const auto pinned = button(1);
    button(2);
    m.Pin(1);
    m.SetFocusedElement(pinned);
    renderer->DrawMenu();
    renderer->DrawPinnedElements();
    // Still in the manager's initial state: neither the page nor the pinned element may ask for a
    // surface.
    EXPECT_TRUE(provider.requests.empty());
    for (const int32_t state : {MenuState::Open, MenuState::ClosedPinned, MenuState::OpenPinned}) {
        provider.requests.clear();
        m.SetMenuState(state);
        renderer->DrawPinnedElements();
        // Element 2 is not pinned and must not appear in any state. With the menu merely Open,
        // even the pinned element is left out.
        EXPECT_EQ(provider.ids(true), (state == MenuState::Open ? std::vector<int32_t>{} : std::vector<int32_t>{1}))
            << state;
    }
}

TEST_F(VRMenu, ArrowHitAreasDoNotPileUpFromFrameToFrame)
{
    const auto item = button(1);
    open(item);
    for (int frame = 0; frame < 3; ++frame) {
        // Added before the draw, this stands for an area left by an earlier frame. DrawMenu must
        // drop it, and a plain button adds none of its own; if areas were kept, three would remain
        // after the loop.
        renderer->AddArrowHitArea({0, 0, 10, 10}, item, ">");
        renderer->DrawMenu();
    }
    EXPECT_TRUE(renderer->GetArrowHitAreas().empty());
}
