// The desktop menu renderer on an in-memory picture: the scrolling list, the title
// bar's page names, clicks on pages, arrows and panels, pinned elements, stacked
// messages, and texts that stay inside their panels.
#include <gtest/gtest.h>

#include <algorithm>

#include "MenuDrawSupport.h"
#include "MenuTestSupport.h"
#include "menu/GUIElementButton.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIElementGroup.h"
#include "menu/GUIElementRenderer.h"
#include "menu/GUIElementText.h"
#include "menu/VirtualKeys.h"

using namespace ZARNMenu;
using zarn::test::CanvasPicture;
using zarn::test::RecordingListener;

namespace {

class DesktopMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        m.AddEventListener(&listener);
        renderer = std::make_unique<GUIElementRenderer>(&m, zarn::test::WriteMenuIcons());
        ASSERT_EQ(renderer->CreateResources(&picture.canvas), HResultOk);
        for (int32_t id : {294, 295, 296, 386, 387})
            ASSERT_TRUE(renderer->GetIcon(id));
    }

    template <typename T, typename... Args>
    std::shared_ptr<T> add(GUIElementPtr parent, int32_t id, std::string title, Args&&... args)
    {
        auto e = std::make_shared<T>(&m, id, std::move(title), std::forward<Args>(args)...);
        m.AddElement(std::move(parent), e);
        return e;
    }
    std::shared_ptr<GUIElementButton> button(int32_t id, GUIElementPtr parent = nullptr)
    {
        return add<GUIElementButton>(std::move(parent), id, "Element " + std::to_string(id), -1);
    }
    void frame()
    {
        picture.Clear();
        renderer->DrawMenu();
        renderer->DrawPinnedElements();
        renderer->DrawMessages();
    }
    std::vector<int32_t> drawnIds() const
    {
        std::vector<int32_t> ids;
        for (const MenuHitArea& area : renderer->GetItemHitAreas())
            ids.push_back(area.element->GetId());
        return ids;
    }
    const MenuHitArea& drawn(int32_t id) const
    {
        const auto& areas = renderer->GetItemHitAreas();
        auto it = std::find_if(areas.begin(), areas.end(),
                               [id](const MenuHitArea& a) { return a.element->GetId() == id; });
        EXPECT_NE(it, areas.end()) << id;
        return *it;
    }
    bool click(float x, float y)
    {
        const bool handled = renderer->OnMouseButton(static_cast<int32_t>(x), static_cast<int32_t>(y), true);
        renderer->OnMouseButton(static_cast<int32_t>(x), static_cast<int32_t>(y), false);
        return handled;
    }
    int32_t focusedId() const { return m.GetFocusedElement() ? m.GetFocusedElement()->GetId() : -99; }

    GUIManager m;
    RecordingListener listener;
    CanvasPicture picture{800, 600};
    std::unique_ptr<GUIElementRenderer> renderer;
};

std::vector<int32_t> Range(int32_t first, int32_t last)
{
    std::vector<int32_t> ids;
    for (int32_t id = first; id <= last; ++id)
        ids.push_back(id);
    return ids;
}

}  // namespace

TEST_F(DesktopMenu, TheListScrollsToKeepTheFocusedElementInView)
{
    for (int32_t id = 1; id <= 20; ++id)
        button(id);
    m.SetMenuState(MenuState::Open);
    frame();
    // 600 high: the list area is 457 pixels, elements every 40 from y = 58.
    EXPECT_EQ(drawnIds(), Range(1, 12));
    EXPECT_FLOAT_EQ(drawn(12).rect.rect.top, 498.0f - 4);
    EXPECT_FLOAT_EQ(drawn(1).rect.rect.top, 58.0f - 4 + 2);  // the focused panel's frame is inset
    EXPECT_FLOAT_EQ(renderer->GetScrollOffset(), 0.0f);
    // 800 pixels of elements: the scroll bar's thumb covers 457/800 of its track.
    EXPECT_EQ(picture.Alpha(11, 100), 255);
    EXPECT_EQ(picture.Alpha(11, 400), 0);
    EXPECT_GT(picture.Alpha(5, 400), 0);

    m.FindElement(16)->SetFocus();
    frame();
    EXPECT_FLOAT_EQ(renderer->GetScrollOffset(), -183.0f);
    EXPECT_EQ(drawnIds(), Range(6, 16));
    EXPECT_FLOAT_EQ(drawn(6).rect.rect.top, 75.0f - 4);
    EXPECT_FLOAT_EQ(drawn(16).rect.rect.top, 475.0f - 4 + 2);

    m.FindElement(1)->SetFocus();
    frame();
    EXPECT_FLOAT_EQ(renderer->GetScrollOffset(), 0.0f);
    EXPECT_EQ(drawnIds(), Range(1, 12));
}

TEST_F(DesktopMenu, PageNamesLeadBackToTheirPages)
{
    m.GetRoot()->SetTitle("ZARN");
    auto machine = add<GUIElementGroup>(nullptr, 1, "Machine", 387);
    button(2);
    auto speed = add<GUIElementGroup>(machine, 10, "Speed", -1);
    button(11, machine);
    auto slow = button(20, speed);
    button(21, speed);
    m.SetMenuState(MenuState::Open);
    frame();
    // The root page: its name alone, nothing to click.
    EXPECT_TRUE(renderer->GetPageHitAreas().empty());
    EXPECT_EQ(renderer->GetShownPage(), m.GetRoot());

    ASSERT_TRUE(slow->SetFocus());
    frame();
    EXPECT_EQ(renderer->GetShownPage(), speed);
    const auto& pages = renderer->GetPageHitAreas();
    ASSERT_EQ(pages.size(), 2u);
    // Nine pixels per character, 32 more with an icon, 16 between names.
    EXPECT_EQ(pages[0].element, m.GetRoot());
    EXPECT_FLOAT_EQ(pages[0].rect.rect.left, 21.0f);
    EXPECT_FLOAT_EQ(pages[0].rect.rect.right, 25.0f + 36 + 4);
    EXPECT_EQ(pages[1].element, machine);
    EXPECT_FLOAT_EQ(pages[1].rect.rect.left, 77.0f - 4);
    EXPECT_FLOAT_EQ(pages[1].rect.rect.right, 77.0f + 7 * 9 + 32 + 4);
    bool page = false;
    EXPECT_EQ(renderer->HitTest(30, 20, &page), m.GetRoot());
    EXPECT_TRUE(page);

    // The root's name walks back two levels: the focus lands on the group entered first.
    listener.seen.clear();
    EXPECT_TRUE(click(30, 20));
    EXPECT_EQ(focusedId(), 1);
    EXPECT_EQ(m.GetCurrentPage(), m.GetRoot());
    EXPECT_TRUE(listener.codes().empty());
    EXPECT_EQ(m.GetMenuState(), MenuState::Open);
}

TEST_F(DesktopMenu, ClicksOnArrowsAndPanelsActAsKeys)
{
    auto choose = add<GUIElementChoose>(nullptr, 1, "Speed", std::vector<std::string>{"A", "B", "C"}, 0, -1);
    button(2);
    m.SetMenuState(MenuState::Open);
    ASSERT_TRUE(m.OnKey(ScopeDesktop, VK_RETURN, true));  // opens the list
    m.OnKey(ScopeDesktop, VK_RETURN, false);
    listener.seen.clear();
    frame();

    ASSERT_EQ(renderer->GetArrowHitAreas().size(), 2u);
    const zarn::platform::RectF right = renderer->GetArrowHitAreas()[1].rect;
    std::string arrow;
    EXPECT_EQ(renderer->HitTestArrow(right.left + 5, right.top + 5, &arrow), choose);
    EXPECT_EQ(arrow, ">");
    EXPECT_TRUE(click(right.left + 5, right.top + 5));
    EXPECT_EQ(listener.codes(), (std::vector<int32_t>{GUICode::ChooseSelecting}));
    EXPECT_EQ(listener.seen.back().value->intValue, 1);
    EXPECT_EQ(focusedId(), 1);
    EXPECT_TRUE(choose->IsOpen());

    // Elsewhere on the panel: Return, which closes the list with the choice.
    frame();
    listener.seen.clear();
    EXPECT_TRUE(click(150, 72));
    EXPECT_EQ(listener.codes(), (std::vector<int32_t>{GUICode::ChooseClosed}));
    EXPECT_FALSE(choose->IsOpen());
    EXPECT_EQ(choose->GetSelection(), 1);

    // Outside every panel and name: not a menu click.
    EXPECT_FALSE(click(600, 300));
}

TEST_F(DesktopMenu, AClickMovesTheFocusBeforeItPresses)
{
    auto choose = add<GUIElementChoose>(nullptr, 1, "Speed", std::vector<std::string>{"A", "B"}, 0, -1);
    button(2);
    m.SetMenuState(MenuState::Open);
    m.OnKey(ScopeDesktop, VK_RETURN, true);
    ASSERT_TRUE(choose->IsOpen());
    frame();
    listener.seen.clear();
    const zarn::platform::RectF panel = drawn(2).rect.rect;
    EXPECT_TRUE(click(panel.left + 100, panel.top + 10));
    // The open list closes as the focus leaves it; then the button is pressed and released.
    EXPECT_EQ(listener.codes(),
              (std::vector<int32_t>{GUICode::ChooseClosed, GUICode::ButtonPressed, GUICode::ButtonReleased}));
    EXPECT_EQ(focusedId(), 2);
}

TEST_F(DesktopMenu, PinnedElementsFillTheRightColumnAsFarAsTheyFit)
{
    for (int32_t id = 1; id <= 8; ++id) {
        button(id);
        m.Pin(id);
    }
    picture.canvas.Bind(picture.Context(), 800, 200);
    frame();  // closed, no pinned panels
    EXPECT_EQ(renderer->FindVisual(m.FindElement(1).get()), nullptr);

    m.SetMenuState(MenuState::ClosedPinned);
    frame();
    // Every 40 pixels from y = 20: the fifth reaches the bottom, the rest are left out.
    EXPECT_NE(renderer->FindVisual(m.FindElement(5).get()), nullptr);
    EXPECT_EQ(renderer->FindVisual(m.FindElement(6).get()), nullptr);
    EXPECT_TRUE(picture.Ink(480, 180, 780, 200));
    EXPECT_FALSE(picture.Ink(0, 0, 470, 200));  // no list while the menu is closed
    const uint32_t unfocused = picture.Pixel(600, 18);

    m.FindElement(1)->SetFocusedFlag(true);
    frame();
    EXPECT_NE(picture.Pixel(600, 18), unfocused);  // a thin frame inside the focused panel
}

TEST_F(DesktopMenu, MessagesStackTenPixelsApart)
{
    m.ShowMessage(1, 0, 5, "One", -1);
    m.ShowMessage(3, 0, 5, "Three", 387);
    m.ShowMessage(2, 2, 5, "Two\nlines", 431);
    frame();
    const zarn::platform::TextFormat& format = *renderer->GetResources().largeTextFormat;
    const auto height = [&](const char* text) {
        auto layout = zarn::platform::TextLayout::Create(renderer->GetTextFactory(), text, format, 400, 600);
        return layout->GetMetrics().height;
    };
    // Drawn in id order from y = 100, each panel 5 around its text, the next 10 below.
    const float y2 = 100 + height("One") + 15;
    const float y3 = y2 + height("Two\nlines") + 15;
    EXPECT_GT(height("Two\nlines"), height("One") * 1.5f);
    const int column = 500;  // right of every text, inside every panel
    EXPECT_GT(picture.Alpha(column, 96), 0);
    EXPECT_EQ(picture.Alpha(column, 93), 0);
    EXPECT_EQ(picture.Alpha(column, static_cast<int>(y2 - 8)), 0);
    EXPECT_GT(picture.Alpha(column, static_cast<int>(y2 - 4)), 0);
    EXPECT_EQ(picture.Alpha(column, static_cast<int>(y3 - 8)), 0);
    EXPECT_GT(picture.Alpha(column, static_cast<int>(y3 - 4)), 0);
    // The success icon beside the third message, in its 25 x 25 box left of the text.
    EXPECT_EQ(picture.Alpha(400 - 200 - 17, static_cast<int>(y3 + 10)), 255);
}

TEST_F(DesktopMenu, TextsStayInsideTheirPanels)
{
    add<GUIElementButton>(nullptr, 1,
                          "A button whose title is far longer than the three hundred pixels of an element", 387);
    auto help = add<GUIElementText>(nullptr, 2, "Help", -1);
    help->SetDescription(std::string(40, 'W') + " " + std::string(400, 'i'));
    add<GUIElementChoose>(nullptr, 3, "A choice with a long title", std::vector<std::string>{std::string(60, 'M')},
                          0, -1);
    m.SetMenuState(MenuState::Open);
    frame();
    frame();  // the second sync builds the texts again, as every later frame would
    ASSERT_EQ(drawnIds(), (std::vector<int32_t>{1, 2, 3}));
    // Panels end at x = 329; nothing but the title and description bars reaches beyond.
    EXPECT_TRUE(picture.Ink(300, 46, 330, 540));
    EXPECT_FALSE(picture.Ink(330, 46, 800, 540));
}

TEST_F(DesktopMenu, TheDescriptionFollowsTheFocusAndKeepsItsWidthUntilItChanges)
{
    auto first = button(1);
    first->SetDescription("first");
    button(2)->SetDescription("second");
    m.SetMenuState(MenuState::Open);
    frame();
    frame();  // the visuals' second build, once after they were made
    ASSERT_TRUE(renderer->GetDescriptionLayout());
    EXPECT_EQ(renderer->GetDescriptionLayout()->GetText(), "first");
    EXPECT_FLOAT_EQ(renderer->GetDescriptionLayout()->GetMaxWidth(), 750.0f);
    EXPECT_GT(picture.Alpha(400, 590), 0);  // the bar along the bottom

    // A new size: the bars follow at once, the text keeps its width.
    picture.canvas.Bind(picture.Context(), 640, 480);
    frame();
    EXPECT_EQ(picture.Alpha(700, 10), 0);
    EXPECT_GT(picture.Alpha(600, 470), 0);
    EXPECT_FLOAT_EQ(renderer->GetDescriptionLayout()->GetMaxWidth(), 750.0f);

    // A changed description of the focused element is shown at the new width.
    m.SendEvent(1, GUICode::SetDescription, GUIElementValue::CreateString("changed"));
    frame();
    EXPECT_EQ(renderer->GetDescriptionLayout()->GetText(), "changed");
    EXPECT_FLOAT_EQ(renderer->GetDescriptionLayout()->GetMaxWidth(), 590.0f);

    m.FindElement(2)->SetFocus();
    frame();
    EXPECT_EQ(renderer->GetDescribedElement()->GetId(), 2);
    EXPECT_EQ(renderer->GetDescriptionLayout()->GetText(), "second");
}

TEST_F(DesktopMenu, AHoveredFocusedElementGetsBothFrames)
{
    button(1);
    m.SetMenuState(MenuState::Open);
    frame();
    const zarn::platform::RectF inset = drawn(1).rect.rect;
    // The focus frame (2 wide) on the inset outline; the hover frame (3 wide) reaches
    // half a pixel further out.
    const int x = 150, outer = static_cast<int>(inset.top) - 2;
    const uint32_t focusOnly = picture.Pixel(x, outer);
    m.FindElement(1)->SetHovered(true);
    frame();
    EXPECT_NE(picture.Pixel(x, outer), focusOnly);
    EXPECT_EQ(drawn(1).rect.rect.top, inset.top);

    // Closed, the menu draws nothing and the last frame's panels stay for hit tests.
    m.SetMenuState(MenuState::Closed);
    frame();
    EXPECT_FALSE(picture.Ink(0, 0, 800, 600));
    EXPECT_EQ(drawnIds(), (std::vector<int32_t>{1}));
}
