// The menu's drawing resources and element visuals, on an in-memory picture: resource
// life cycle, the icon cache, visuals kept up to date by the dirty bits, and what
// each kind shows (title boxes, choice and number values, arrows, the caret).
#include <gtest/gtest.h>

#include "MenuDrawSupport.h"
#include "MenuTestSupport.h"
#include "menu/ElementVisual.h"
#include "menu/GUIElementButton.h"
#include "menu/GUIElementCheckBox.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIElementGroup.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIElementRendererBase.h"
#include "menu/GUIElementText.h"
#include "menu/GUIElementTextEdit.h"
#include "menu/IGUIElementCallbacks.h"
#include "menu/VirtualKeys.h"

using namespace ZARNMenu;
using zarn::test::CanvasPicture;

namespace {

// Checks how menu elements become drawn visuals, using a real renderer on an in-memory canvas.
// Tests add elements to the manager, let SyncElementVisuals make or rebuild their visuals, and
// then read the layouts or draw a visual and sample the picture's pixels. A new element needs two
// syncs: one makes the visual, the next builds its layout and clears the desktop dirty bit. The
// renderer's resources must exist before a sync or a draw, and releasing them also empties its
// visual and icon caches.
class ElementVisuals : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so no test runs with a half-built
    // renderer.
    void SetUp() override
    {
        // The icon files have to be on disk before GetIcon below looks for them.
        icons = zarn::test::WriteMenuIcons();
        renderer = std::make_unique<GUIElementRendererBase>(&m, icons);
        ASSERT_EQ(renderer->CreateResources(&picture.canvas), HResultOk);
        // Loads these icons into the cache up front, which gives the icon test a steady count to
        // compare with.
        for (int32_t id : {294, 295, 296, 386})
            ASSERT_TRUE(renderer->GetIcon(id));
    }

    // Adds the element at the top level, since the parent is null. The extra arguments follow
    // manager, id and title in the element's constructor.
    template <typename T, typename... Args>
    std::shared_ptr<T> add(int32_t id, std::string title, Args&&... args)
    {
        auto e = std::make_shared<T>(&m, id, std::move(title), std::forward<Args>(args)...);
        m.AddElement(nullptr, e);
        return e;
    }
    // The element's visual, made and brought up to date.
    std::shared_ptr<ElementVisual> visual(const GUIElementPtr& e)
    {
        // The first call may only make the visual, leaving the element dirty; the second then
        // builds the layout. For a visual that already exists, the first call does the rebuild and
        // the second finds nothing to do.
        renderer->SyncElementVisuals(e, RendererDesktop);
        renderer->SyncElementVisuals(e, RendererDesktop);
        return renderer->FindVisual(e.get());
    }

    // The renderer gets pointers to the manager and to the picture's canvas. Members are destroyed
    // in reverse order, so it has to stay declared after both.
    GUIManager m;
    std::filesystem::path icons;
    // Wide enough for a 300 pixel element drawn at X 50, the rightmost start used here.
    CanvasPicture picture{400, 120};
    std::unique_ptr<GUIElementRendererBase> renderer;
};

// Gives the same value text for whichever element asks. An empty text makes a number element fall
// back to its own formatting.
class FixedText : public IGUIElementTextCallback {
public:
    explicit FixedText(std::string text) : text_(std::move(text)) {}
    std::string GetValueText(const std::shared_ptr<GUIElement>&) override { return text_; }

private:
    std::string text_;
};

}  // namespace

TEST_F(ElementVisuals, ResourcesAreAllMadeAndAllReleased)
{
    // Held by reference, so the checks after the release look at the renderer's current state and
    // not at a copy.
    const MenuDrawResources& r = renderer->GetResources();
    EXPECT_TRUE(r.Complete());
    EXPECT_FLOAT_EQ(r.largeTextFormat->GetSize(), 16.0f);
    EXPECT_FLOAT_EQ(r.smallTextFormat->GetSize(), 10.0f);
    EXPECT_EQ(r.pageTitleFormat->GetWeight(), 600);
    EXPECT_FLOAT_EQ(r.panelBrush->GetColor().a, 0.82f);
    visual(add<GUIElementButton>(1, "B", -1));
    EXPECT_EQ(renderer->GetVisualCount(), 1u);

    renderer->ReleaseResources();
    // One handle that is still set makes the whole expression true and fails the test.
    EXPECT_FALSE(r.largeTextFormat || r.panelBrush || r.titleBarBrush || r.dashedStroke || r.alertStops);
    EXPECT_EQ(renderer->GetVisualCount(), 0u);
    EXPECT_EQ(renderer->GetIconCount(), 0u);
    // A second release with nothing left to free has to be harmless.
    renderer->ReleaseResources();
    EXPECT_FALSE(r.frameBrush);

    // Without a canvas the call reports failure as a negative result.
    EXPECT_LT(renderer->CreateResources(nullptr), 0);
}

TEST_F(ElementVisuals, IconsAreLoadedOnceAndMissingOnesAreRetried)
{
    const size_t cached = renderer->GetIconCount();
    // A miss returns null and adds no cache entry. If it were remembered, the file written below
    // would not be found.
    EXPECT_EQ(renderer->GetIcon(999), nullptr);
    EXPECT_EQ(renderer->GetIcon(999), nullptr);
    EXPECT_EQ(renderer->GetIconCount(), cached);
    // An icon that appears later is found by the next call.
    zarn::test::WriteIcon(icons, 999, 10, 10);
    const zarn::platform::Image* icon = renderer->GetIcon(999);
    ASSERT_TRUE(icon);
    // The same pointer again shows that the second call was answered from the cache.
    EXPECT_EQ(renderer->GetIcon(999), icon);
    EXPECT_EQ(renderer->GetIcon(294)->GetWidth(), 23);
}

TEST_F(ElementVisuals, LayoutsFollowTheDesktopDirtyBitOnly)
{
    auto button = add<GUIElementButton>(1, "Reset", -1);
    // First sync: the visual is made, the dirty mask stays as it was.
    EXPECT_FALSE(renderer->SyncElementVisuals(button, RendererDesktop));
    ASSERT_TRUE(renderer->FindVisual(button.get()));
    // The mask has to stay full here, because the next sync builds the layout on the strength of
    // it.
    EXPECT_EQ(button->GetDirty(), DirtyAll);
    // Second: the layout is built again and only the desktop bit is cleared.
    button->SetFocusedFlag(true);
    // True needs both a rebuild and a focused element; the unfocused rebuild below returns false.
    EXPECT_TRUE(renderer->SyncElementVisuals(button, RendererDesktop));
    // The other bits stay set, so clearing the desktop's share does not hide the change from
    // another renderer.
    EXPECT_EQ(button->GetDirty(), DirtyAll & ~RendererDesktop);
    EXPECT_FALSE(renderer->SyncElementVisuals(button, RendererDesktop));
    // A change while not focused rebuilds but reports nothing.
    button->SetFocusedFlag(false);
    button->SetTitle("Reset all");
    EXPECT_FALSE(renderer->SyncElementVisuals(button, RendererDesktop));
    EXPECT_EQ(button->GetDirty() & RendererDesktop, 0);
}

TEST_F(ElementVisuals, EveryKindGetsItsVisualAndNoOtherTypeDoes)
{
    // The two elements differ in the fourth argument: 0 gets a visual, while 11 matches no kind
    // and gives null.
    auto plain = std::make_shared<GUIElement>(&m, 1, "x", 0, -1);
    auto odd = std::make_shared<GUIElement>(&m, 2, "x", 11, -1);
    EXPECT_TRUE(renderer->CreateElementVisual(plain));
    EXPECT_FALSE(renderer->CreateElementVisual(odd));
    // Calls the factory directly and casts the result, so the test sees the concrete class and not
    // just that something was made.
    EXPECT_TRUE(std::dynamic_pointer_cast<ElementVisualChoose>(
        renderer->CreateElementVisual(add<GUIElementChoose>(3, "C", std::vector<std::string>{}, 0, -1))));
    EXPECT_TRUE(std::dynamic_pointer_cast<ElementVisualNumber<float>>(
        renderer->CreateElementVisual(add<GUIElementNumberFloat>(4, "F", 0.f, 0.f, 1.f, 0.1f, 1.f, -1))));
}

TEST_F(ElementVisuals, AGroupTitleMakesRoomForItsArrowAndIcon)
{
    struct Case {
        int32_t icon;
        bool children;
        float width;
    };
    // The title starts at 300 wide and gives up 25 for the arrow of a group with children and 25
    // for an icon: 300 - 25 - 25 = 250 with both. Icon 0 takes no room, just like -1.
    const Case cases[] = {{-1, false, 300}, {-1, true, 275}, {5, false, 275}, {5, true, 250}, {0, true, 275}};
    int32_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "icon " << c.icon << " children " << c.children);
        auto group = add<GUIElementGroup>(id++, "Disc drives", c.icon);
        if (c.children)
            m.AddElement(group, std::make_shared<GUIElementButton>(&m, id++, "b", -1));
        // The child is added before this sync, because the title's width depends on whether the
        // group has children.
        auto v = std::dynamic_pointer_cast<ElementVisualGroup>(visual(group));
        ASSERT_TRUE(v && v->GetTitleLayout());
        EXPECT_FLOAT_EQ(v->GetTitleLayout()->GetMaxWidth(), c.width);
    }
}

TEST_F(ElementVisuals, ATextElementGrowsAndShrinksWithItsDescription)
{
    auto text = add<GUIElementText>(1, "Help", -1);
    m.SetMenuState(MenuState::Open);
    m.SendEvent(1, GUICode::SetDescription, GUIElementValue::CreateString("one line"));
    const float oneLine = visual(text)->GetSize().height;
    // The description comes on top of the 28 pixel title row, so even one line makes the element
    // taller than that.
    EXPECT_GT(oneLine, 28.0f);
    EXPECT_FLOAT_EQ(visual(text)->GetSize().width, 300.0f);

    m.SendEvent(1, GUICode::SetDescription,
                GUIElementValue::CreateString("F10 opens and closes the menu, F11 switches full screen, F12 pins "
                                              "this help, Alt+Q ends the program, Alt+P pauses the machine."));
    EXPECT_TRUE(text->GetDirty() & RendererDesktop);
    // One sync is enough now: the visual exists and the request has set the desktop bit.
    renderer->SyncElementVisuals(text, RendererDesktop);
    const float longer = renderer->FindVisual(text.get())->GetSize().height;
    EXPECT_GT(longer, oneLine + 10.0f);

    m.SendEvent(1, GUICode::SetDescription, GUIElementValue::CreateString("one line"));
    renderer->SyncElementVisuals(text, RendererDesktop);
    // Returning to the same text gives exactly the first height, so nothing of the longer layout
    // is left over.
    EXPECT_FLOAT_EQ(renderer->FindVisual(text.get())->GetSize().height, oneLine);
}

TEST_F(ElementVisuals, AChoiceShowsItsSelectionAndArrowsWhenOpen)
{
    struct Case {
        int32_t index;
        std::string main;
        float leftOpacity, rightOpacity;
    };
    // Titles A, B and C; the arrows are dimmed at the ends of the list.
    const Case cases[] = {{0, "Speed A", 0.5f, 1.0f}, {1, "Speed B", 1.0f, 1.0f}, {2, "Speed C", 1.0f, 0.5f},
                          {5, "Speed ", 1.0f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // A manager for each case lets id 1 be used again and starts with the menu and the focus
        // untouched.
        GUIManager manager;
        auto choose =
            std::make_shared<GUIElementChoose>(&manager, 1, "Speed", std::vector<std::string>{"A", "B", "C"}, 0, -1);
        manager.AddElement(nullptr, choose);
        choose->SetSelection(c.index);
        auto v = std::dynamic_pointer_cast<ElementVisualChoose>(visual(choose));
        ASSERT_TRUE(v && v->GetMainLayout());
        EXPECT_EQ(v->GetMainLayout()->GetText(), c.main);

        manager.SetMenuState(MenuState::Open);
        choose->SetFocus();
        // The list is opened from index 0 in each case and the tested index is set afterwards, so
        // opening does not depend on an index outside the list.
        choose->SetSelection(0);
        ASSERT_TRUE(manager.OnKey(ScopeDesktop, VK_RETURN, true));  // opens the list
        choose->SetSelection(c.index);
        picture.Clear();
        v->Draw(*renderer, picture.canvas, {50, 40});
        // Drawing an open list also records where its arrows can be hit, the left one first.
        ASSERT_EQ(renderer->GetArrowHitAreas().size(), 2u);
        const ArrowHitArea& left = renderer->GetArrowHitAreas()[0];
        const ArrowHitArea& right = renderer->GetArrowHitAreas()[1];
        EXPECT_EQ(left.text, "<");
        EXPECT_EQ(right.text, ">");
        EXPECT_FLOAT_EQ(left.rect.left, 50.0f);
        EXPECT_FLOAT_EQ(right.rect.right, 350.0f);
        // The row is 28 high, so its middle is at 40 + 14 = 54; a hit area reaching 12 above that
        // starts at 42.
        EXPECT_FLOAT_EQ(left.rect.top, 40.0f + 14.0f - 12.0f);
        // A dimmed arrow has alpha 255 * 0.5 = 127.5, hence the tolerance of 2 for rounding.
        EXPECT_NEAR(picture.Alpha(60, 50), 255 * c.leftOpacity, 2);
        EXPECT_NEAR(picture.Alpha(340, 50), 255 * c.rightOpacity, 2);
        // No option text for an index outside the list.
        EXPECT_EQ(picture.Ink(80, 40, 320, 68), c.index < 3);
        // The element dies with this pass and visuals are looked up by element address. Emptying
        // the cache keeps a later element at the same address from finding this visual.
        renderer->ReleaseResources();
        ASSERT_EQ(renderer->CreateResources(&picture.canvas), HResultOk);
        // The release also emptied the icon cache, so both icons are loaded again before the next
        // draw.
        for (int32_t id : {294, 295})
            renderer->GetIcon(id);
    }
}

TEST_F(ElementVisuals, ANumberShowsItsCallbackTextOrItsOwnFormatting)
{
    auto count = add<GUIElementNumberInt>(1, "Count", 42, 0, 100, 1, 5, -1);
    auto level = add<GUIElementNumberFloat>(2, "Level", 0.5f, 0.0f, 1.0f, 0.05f, 0.25f, -1);
    FixedText none(""), hertz("440 Hz");
    count->SetCallback(&none);
    auto v = std::dynamic_pointer_cast<ElementVisualNumber<int32_t>>(visual(count));
    ASSERT_TRUE(v && v->GetMainLayout() && v->GetValueLayout());
    EXPECT_EQ(v->GetMainLayout()->GetText(), "Count 42");
    EXPECT_EQ(v->GetValueLayout()->GetText(), "42");
    // The value box always uses the large format, whatever the element's font size.
    count->SetFontSize(10);
    count->SetCallback(&hertz);
    // Marks the element by hand, so that the sync below rebuilds both layouts with the new
    // callback's text.
    count->MarkDirty();
    renderer->SyncElementVisuals(count, RendererDesktop);
    // The visual fetched earlier shows the new text, so a sync updates it in place.
    EXPECT_EQ(v->GetMainLayout()->GetText(), "Count 440 Hz");
    EXPECT_EQ(v->GetValueLayout()->GetText(), "440 Hz");
    auto f = std::dynamic_pointer_cast<ElementVisualNumber<float>>(visual(level));
    ASSERT_TRUE(f && f->GetMainLayout());
    // With no callback set, a decimal number is formatted with two places.
    EXPECT_EQ(f->GetMainLayout()->GetText(), "Level 0.50");
}

TEST_F(ElementVisuals, TheCaretBlinksWithTheAnimator)
{
    // Blanks after the text keep its letters away from the caret's column.
    auto edit = add<GUIElementTextEdit>(1, "Name", "XYZ  ", -1);
    m.SetMenuState(MenuState::Open);
    edit->SetFocus();
    ASSERT_TRUE(m.OnKey(ScopeDesktop, VK_RETURN, true));  // starts editing
    auto v = std::dynamic_pointer_cast<ElementVisualTextEdit>(visual(edit));
    ASSERT_TRUE(v);
    // The caret stands at the end: a column that only the caret line reaches.
    auto layout = zarn::platform::TextLayout::Create(renderer->GetTextFactory(), "XYZ  ",
                                                     *renderer->GetResources().largeTextFormat, 300, 28);
    // The element is drawn at X 20, and position 5 is the end of the five characters, blanks
    // included.
    const int caretX = 20 + static_cast<int>(layout->HitTestTextPosition(5, false, nullptr).x);
    struct Case {
        float value;
        bool caret;
    };
    // The caret shows in the upper part of the 0 to 1000 cycle; the switch lies between 400 and
    // 600.
    for (const Case& c : {Case{600, true}, Case{400, false}, Case{900, true}, Case{100, false}}) {
        SCOPED_TRACE(c.value);
        picture.Clear();
        ValueAnimator& blink = v->GetCaretAnimator();
        blink.value = c.value;
        // Without a fresh time stamp, an update during the draw would count the time since the
        // last one and move the value away from the case's.
        blink.lastTime = ValueAnimator::Now();
        v->Draw(*renderer, picture.canvas, {20, 40});
        EXPECT_EQ(picture.Ink(caretX - 1, 47, caretX + 2, 62), c.caret);
    }
}

TEST_F(ElementVisuals, TheCaretAnimatorRunsASawTooth)
{
    struct Step {
        int64_t milliseconds;  // since the previous update
        float value;
    };
    // Up by one per millisecond; past 1000 it starts again at 0, a long gap included.
    const Step steps[] = {{0, 0}, {400, 400}, {600, 1000}, {1, 0}, {250, 250}, {1500, 0}, {300, 300}};
    ValueAnimator caret;
    for (const Step& s : steps) {
        // Times are in nanoseconds and relative to the animator's own last update, so the test
        // does not depend on the clock.
        caret.UpdateAt(caret.lastTime + s.milliseconds * 1000000);
        EXPECT_FLOAT_EQ(caret.value, s.value) << s.milliseconds;
    }
    // Only whole milliseconds count.
    caret.UpdateAt(caret.lastTime + 999999);
    EXPECT_FLOAT_EQ(caret.value, 300.0f);

    ValueAnimator bouncing;
    bouncing.bounce = true;
    bouncing.maximum = 100;
    // A bouncing value stops at its maximum, 150 becoming 100, and turns round; 30 ms later it is
    // 100 - 30 = 70.
    bouncing.UpdateAt(bouncing.lastTime + 150 * 1000000LL);
    EXPECT_FLOAT_EQ(bouncing.value, 100.0f);
    EXPECT_FALSE(bouncing.rising);
    bouncing.UpdateAt(bouncing.lastTime + 30 * 1000000LL);
    EXPECT_FLOAT_EQ(bouncing.value, 70.0f);
}

TEST_F(ElementVisuals, ACheckBoxFramesItsMarkAndShowsItWhenChecked)
{
    auto box = add<GUIElementCheckBox>(1, "Pause", -1);
    auto v = visual(box);
    // The mark's box sits 10 pixels from the right edge, its picture 8.
    v->Draw(*renderer, picture.canvas, {20, 40});
    // The picture starts at 20 + 300 - 25 - 8 = 287, and 12 further on is its middle, 299.
    const int markCentre = 20 + 300 - 25 - 8 + 12;
    EXPECT_EQ(picture.Alpha(markCentre, 54), 0);
    // The frame's left edge is at 285, two pixels outside the picture, and is drawn for an
    // unchecked box too.
    EXPECT_TRUE(picture.Ink(20 + 300 - 25 - 10 - 1, 40, 20 + 300 - 25 - 10 + 1, 68));
    box->SetChecked(true);
    picture.Clear();
    // Drawn without a sync in between: the mark follows the element's checked state and not a
    // stored layout.
    v->Draw(*renderer, picture.canvas, {20, 40});
    EXPECT_EQ(picture.Alpha(markCentre, 54), 255);
}
