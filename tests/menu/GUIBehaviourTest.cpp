// Element behaviour: focus moves, keys per kind, requests per kind.
#include <gtest/gtest.h>

#include "MenuTestSupport.h"
#include "menu/GUIElementButton.h"
#include "menu/GUIElementCheckBox.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIElementDraw.h"
#include "menu/GUIElementGroup.h"
#include "menu/GUIElementLabel.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIElementText.h"
#include "menu/GUIElementTextEdit.h"
#include "menu/VirtualKeys.h"

using namespace ZARNMenu;
using zarn::test::RecordingListener;

namespace {

// Drives menu elements through the manager by key events and by numbered requests, and compares
// the resulting state with the events a recording listener saw. A test adds elements, opens the
// menu and focuses one with focus(), then sends keys, which the manager passes on with a scope.
// The key result tells whether the key was taken, which can be true even when nothing changed.
// Keys report changes to the listener, while the requests that set a kind's values do so silently.
// Focus has to be set with the menu open, and focus() forgets the events this causes.
class GUIBehaviour : public ::testing::Test {
protected:
    void SetUp() override { m.AddEventListener(&listener); }

    // The title is made from the id, so element 1 is called "E1". A null parent puts the element
    // on the first page.
    template <typename T, typename... Args>
    std::shared_ptr<T> add(GUIElementPtr parent, int32_t id, Args&&... args)
    {
        auto e = std::make_shared<T>(&m, id, "E" + std::to_string(id), std::forward<Args>(args)...);
        m.AddElement(std::move(parent), e);
        return e;
    }
    std::shared_ptr<GUIElementButton> button(int32_t id, GUIElementPtr parent = nullptr)
    {
        return add<GUIElementButton>(std::move(parent), id, -1);
    }
    // Opens the menu and puts the focus on the element.
    void focus(const GUIElementPtr& e)
    {
        m.SetMenuState(MenuState::Open);
        // ASSERT leaves this helper only; a test whose focus failed still runs on with its keys.
        ASSERT_TRUE(e->SetFocus());
        // Drops the events of opening and focusing, so a test compares just what its own keys
        // caused.
        listener.seen.clear();
    }
    bool key(int32_t vk, bool down = true) { return m.OnKey(ScopeDesktop, vk, down); }
    // Returns the result for the key going down; the one for the key going up is dropped. Tests
    // that care about both call key() twice.
    bool press(int32_t vk)
    {
        const bool handled = key(vk, true);
        key(vk, false);
        return handled;
    }
    // -99 means no focus. It has to differ from -1, which is the root's id.
    int32_t focusedId() const { return m.GetFocusedElement() ? m.GetFocusedElement()->GetId() : -99; }
    // Returns the element's reply, which is null when there is none, for example for the next id
    // of a last child.
    GUIValuePtr send(int32_t id, int32_t code, GUIValuePtr v = nullptr, GUIValuePtr v2 = nullptr)
    {
        return m.SendEvent(id, code, std::move(v), std::move(v2));
    }

    GUIManager m;
    RecordingListener listener;
};

// Short makers for typed request values. The type matters: a value of another type is not
// converted but reads as the default of the member asked for.
GUIValuePtr I(int32_t v) { return GUIElementValue::CreateInt(v); }
GUIValuePtr D(double v) { return GUIElementValue::CreateDouble(v); }
GUIValuePtr S(const std::string& v) { return GUIElementValue::CreateString(v); }
GUIValuePtr B(bool v) { return GUIElementValue::CreateBool(v); }

}  // namespace

TEST_F(GUIBehaviour, PageKeysMoveAtMostNinePlaces)
{
    struct Case {
        int siblings;  // focusable siblings below the focused one
        int32_t key;
        int32_t start;
        int32_t expect;
    };
    // Ids run from 0 to the number of siblings, so an id is also a position: Page Down from 0
    // reaches 9 of 12 but stops at 3 of 3, and Page Up from 12 reaches 12 - 9 = 3.
    const Case cases[] = {
        {12, VK_NEXT, 0, 9}, {3, VK_NEXT, 0, 3}, {12, VK_PRIOR, 12, 3}, {12, VK_END, 0, 12},
        {12, VK_HOME, 7, 0}, {12, VK_HOME, 0, 0}, {12, VK_END, 12, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.siblings << " key " << c.key << " from " << c.start);
        GUIManager page;
        for (int32_t id = 0; id <= c.siblings; ++id)
            page.AddElement(nullptr, std::make_shared<GUIElementButton>(&page, id, "B", -1));
        page.SetMenuState(MenuState::Open);
        page.FindElement(c.start)->SetFocus();
        // The key is taken even where the focus cannot move, as with Home on the first element.
        EXPECT_TRUE(page.OnKey(ScopeDesktop, c.key, true));
        EXPECT_EQ(page.GetFocusedElement()->GetId(), c.expect);
        EXPECT_TRUE(page.OnKey(ScopeDesktop, c.key, false));  // key up is taken and does nothing
        EXPECT_EQ(page.GetFocusedElement()->GetId(), c.expect);
    }
}

TEST_F(GUIBehaviour, UpAndDownSkipWhatCannotTakeTheFocus)
{
    auto first = button(1);
    // A label takes no focus, whatever its state.
    add<GUIElementLabel>(nullptr, 2, -1);
    button(3)->SetVisible(false);
    button(4)->SetScope(ScopeVR);
    // Hiding a text does not keep the focus from it, unlike the hidden button above.
    add<GUIElementText>(nullptr, 5, -1)->SetVisible(false);
    // A drawing with no scope at all can still be focused from the desktop.
    add<GUIElementDraw>(nullptr, 6, -1)->SetScope(0);
    button(7);
    focus(first);
    struct Step {
        uint32_t scope;
        int32_t vk;
        int32_t expect;
    };
    // Down from 1 passes the label, the hidden button and the VR button to reach 5, and at 7 it
    // stays put but is still taken. Up with the VR scope stops on 4; the desktop's Up from there
    // passes 3 and 2 and reaches 1.
    const Step steps[] = {
        {ScopeDesktop, VK_DOWN, 5}, {ScopeDesktop, VK_DOWN, 6}, {ScopeDesktop, VK_DOWN, 7},
        {ScopeDesktop, VK_DOWN, 7}, {ScopeDesktop, VK_UP, 6},   {ScopeDesktop, VK_UP, 5},
        {ScopeVR, VK_UP, 4},        {ScopeDesktop, VK_UP, 1},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(m.OnKey(s.scope, s.vk, true));
        EXPECT_EQ(focusedId(), s.expect);
    }
    // Each move told the listeners: the old element lost, the new one gained the focus.
    ASSERT_GE(listener.seen.size(), 2u);
    // The first two events belong to the first step, from 1 to 5, because focus() emptied the list
    // just before.
    EXPECT_EQ(listener.seen[0].code, GUICode::FocusLost);
    EXPECT_EQ(listener.seen[0].elementId, 1);
    EXPECT_EQ(listener.seen[1].code, GUICode::FocusGained);
    EXPECT_EQ(listener.seen[1].elementId, 5);
    EXPECT_FALSE(first->IsFocused() && m.FindElement(5)->IsFocused());
}

TEST_F(GUIBehaviour, GroupsAreEnteredAndLeft)
{
    auto outer = add<GUIElementGroup>(nullptr, 1, -1);
    add<GUIElementLabel>(outer, 11, -1);
    auto inner = button(12, outer);
    auto labels = add<GUIElementGroup>(nullptr, 2, -1);
    add<GUIElementLabel>(labels, 21, -1);
    auto disabled = add<GUIElementGroup>(nullptr, 3, -1);
    button(31, disabled);
    disabled->SetEnabled(false);

    focus(outer);
    // Right enters a group as Return does, and the label in front is passed over.
    EXPECT_TRUE(press(VK_RIGHT));
    EXPECT_EQ(focusedId(), 12);  // the first focusable child
    EXPECT_EQ(m.GetCurrentPage(), outer);
    EXPECT_EQ(listener.codes(), (std::vector<int32_t>{GUICode::GroupEntering, GUICode::GroupEntered}));
    EXPECT_TRUE(key(VK_LEFT));
    EXPECT_EQ(focusedId(), 1);
    // Left puts the focus back on the group itself, and the current page becomes the one that
    // holds the group.
    EXPECT_EQ(m.GetCurrentPage(), m.GetRoot());

    focus(labels);
    EXPECT_TRUE(press(VK_RETURN));
    EXPECT_EQ(focusedId(), 2);  // no child can take it: it stays
    // Entering is reported even though no child could take the focus.
    EXPECT_EQ(listener.codes(), (std::vector<int32_t>{GUICode::GroupEntering, GUICode::GroupEntered}));

    focus(disabled);
    // A disabled group can still be focused, but it does not take Return and reports nothing.
    EXPECT_FALSE(key(VK_RETURN));
    EXPECT_EQ(focusedId(), 3);
    EXPECT_TRUE(listener.codes().empty());
}

TEST_F(GUIBehaviour, EscapeGoesBackOnePageAndFirstEndsAnOpenListOrAnEdit)
{
    auto page = add<GUIElementGroup>(nullptr, 1, -1);
    button(11, page);
    add<GUIElementCheckBox>(page, 12, -1);
    add<GUIElementChoose>(page, 13, std::vector<std::string>{"a", "b"}, 0, -1);
    add<GUIElementNumberInt>(page, 14, 5, 0, 10, 1, 5, -1);
    add<GUIElementTextEdit>(page, 15, std::string("text"), -1);
    struct Case {
        int32_t id;
        bool mode;  // Return first opens the list or starts the edit
    };
    // The choice, the number and the text edit come twice: idle, where one Escape leaves the page,
    // and in their mode, where it takes two.
    const Case cases[] = {{11, false}, {12, false}, {13, false}, {14, false}, {15, false},
                          {13, true},  {14, true},  {15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << (c.mode ? " in its mode" : ""));
        // Focusing a child directly also makes its group the current page; the group need not be
        // entered by key first.
        focus(m.FindElement(c.id));
        EXPECT_EQ(m.GetCurrentPage(), page);
        if (c.mode) {
            EXPECT_TRUE(press(VK_RETURN));
            EXPECT_TRUE(press(VK_ESCAPE));  // ends the mode, stays on the page
            EXPECT_EQ(focusedId(), c.id);
        }
        EXPECT_TRUE(press(VK_ESCAPE));
        // Leaving the page puts the focus on its group, which is also where the last Escape after
        // the loop starts from.
        EXPECT_EQ(focusedId(), 1);
        EXPECT_EQ(m.GetCurrentPage(), m.GetRoot());
    }
    // From the first page, as Left, it closes the menu.
    EXPECT_TRUE(press(VK_ESCAPE));
    EXPECT_EQ(m.GetMenuState(), MenuState::Closed);
}

TEST_F(GUIBehaviour, ButtonsAndCheckBoxes)
{
    auto b = button(1);
    auto box = add<GUIElementCheckBox>(nullptr, 2, -1);
    auto off = button(3);
    off->SetEnabled(false);

    focus(b);
    // Down and up are sent apart, because the button counts as pressed in between and reports
    // both.
    EXPECT_TRUE(key(VK_RETURN, true));
    EXPECT_TRUE(b->IsPressed());
    EXPECT_TRUE(key(VK_RETURN, false));
    EXPECT_FALSE(b->IsPressed());
    EXPECT_EQ(listener.codes(), (std::vector<int32_t>{GUICode::ButtonPressed, GUICode::ButtonReleased}));

    focus(off);
    // A disabled button keeps the focus it was given but takes neither half of the key.
    EXPECT_FALSE(key(VK_SPACE, true));
    EXPECT_FALSE(key(VK_SPACE, false));
    EXPECT_TRUE(listener.codes().empty());

    focus(box);
    EXPECT_TRUE(key(VK_SPACE, true));
    EXPECT_TRUE(key(VK_SPACE, false));
    EXPECT_TRUE(box->IsChecked());
    // The box changes once for the pair of down and up, and the event carries the new state.
    ASSERT_EQ(listener.codes(), (std::vector<int32_t>{GUICode::CheckChanged}));
    EXPECT_TRUE(listener.seen.back().value->boolValue);
}

TEST_F(GUIBehaviour, ChooseMovesWithinItsOpenList)
{
    auto choose = add<GUIElementChoose>(nullptr, 1, std::vector<std::string>{"a", "b", "c"}, 0, -1);
    focus(choose);
    EXPECT_TRUE(key(VK_RETURN));
    EXPECT_TRUE(choose->IsOpen());
    EXPECT_TRUE(key(VK_LEFT));  // at the start: taken, nothing told
    EXPECT_TRUE(key(VK_RIGHT));
    EXPECT_TRUE(key(VK_RIGHT));
    EXPECT_TRUE(key(VK_RIGHT));  // at the end
    EXPECT_TRUE(key(VK_RETURN));
    EXPECT_FALSE(choose->IsOpen());
    // Opening gives 7, the two moves that changed the index give 6, and closing with Return gives
    // 8. Left at the start and the third Right at the end leave no event.
    ASSERT_EQ(listener.codes(), (std::vector<int32_t>{7, 6, 6, 8}));
    EXPECT_EQ(listener.seen[0].value->intValue, 0);
    EXPECT_EQ(listener.seen[1].value->intValue, 1);
    EXPECT_EQ(listener.seen[2].value->intValue, 2);
    EXPECT_EQ(listener.seen[3].value->intValue, 2);
    // The second value is the index the list was opened with, so a listener can compare old and
    // new.
    EXPECT_EQ(listener.seen[3].value2->intValue, 0);

    // Escape closes without a choice and keeps the moved index.
    listener.seen.clear();
    key(VK_RETURN);
    key(VK_LEFT);
    EXPECT_TRUE(key(VK_ESCAPE));
    EXPECT_FALSE(choose->IsOpen());
    EXPECT_EQ(choose->GetSelection(), 1);
    // Opening and the move from 2 to 1 are reported, but closing with Escape adds no event.
    EXPECT_EQ(listener.codes(), (std::vector<int32_t>{7, 6}));
    EXPECT_EQ(focusedId(), 1);
    EXPECT_TRUE(key(VK_ESCAPE));  // closed: Escape goes back, here out of the menu
    EXPECT_EQ(m.GetMenuState(), MenuState::Closed);
}

TEST_F(GUIBehaviour, LosingTheFocusClosesAChoiceAndEndsAnEdit)
{
    auto choose = add<GUIElementChoose>(nullptr, 1, std::vector<std::string>{"a", "b"}, 0, -1);
    auto edit = add<GUIElementTextEdit>(nullptr, 2, std::string("XY"), -1);
    auto number = add<GUIElementNumberInt>(nullptr, 3, 5, 0, 10, 1, 5, -1);
    auto other = button(4);
    struct Case {
        GUIElementPtr element;
        int32_t endCode;
    };
    const Case cases[] = {{choose, GUICode::ChooseClosed},
                          {edit, GUICode::TextEditEnded},
                          {number, GUICode::NumberEditEnded}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element->GetId());
        focus(c.element);
        key(VK_RETURN);  // open the list, start editing
        listener.seen.clear();
        // Moves the focus from outside, without a key that the open element could handle first.
        ASSERT_TRUE(other->SetFocus());  // a click elsewhere
        // The count is exact: the end of the mode, the loss and the gain, in that order, so a
        // listener hears of the finished edit while its element still has the focus.
        ASSERT_EQ(listener.seen.size(), 3u);
        EXPECT_EQ(listener.seen[0].code, c.endCode);  // before the focus moves on
        EXPECT_EQ(listener.seen[1].code, GUICode::FocusLost);
        EXPECT_EQ(listener.seen[2].code, GUICode::FocusGained);
        EXPECT_EQ(listener.seen[2].elementId, 4);
    }
    // The reported end has to match the elements' own state, which is checked once all three have
    // lost the focus.
    EXPECT_FALSE(choose->IsOpen());
    EXPECT_FALSE(edit->IsEditing());
    EXPECT_FALSE(number->IsEditing());
}

TEST_F(GUIBehaviour, TextEditing)
{
    auto edit = add<GUIElementTextEdit>(nullptr, 1, std::string("XYZ"), -1);
    // The caret starts behind the last character, so typing continues the text.
    EXPECT_EQ(edit->GetCaret(), 3);
    focus(edit);
    EXPECT_FALSE(key(VK_F1));  // not editing: not taken
    EXPECT_TRUE(key(VK_RETURN));
    EXPECT_TRUE(edit->IsEditing());
    EXPECT_TRUE(key(VK_HOME));
    EXPECT_TRUE(key(0x41));  // A, no Shift, Caps Lock off
    EXPECT_EQ(edit->GetEditText(), "aXYZ");
    EXPECT_EQ(edit->GetCaret(), 1);
    EXPECT_TRUE(key(VK_HOME));
    EXPECT_TRUE(key(VK_BACK));  // at the start: nothing
    EXPECT_TRUE(key(VK_END));
    EXPECT_TRUE(key(VK_DELETE));  // at the end: nothing
    // Modifiers are a state of the manager that lasts until it is set again, so Shift is cleared
    // before the next key.
    m.SetKeyModifiers(KeyModShift);
    EXPECT_TRUE(key(0x31));  // Shift+1
    m.SetKeyModifiers(0);
    EXPECT_TRUE(key(VK_LEFT));
    // The text is now "aXYZ!" with the caret before the exclamation mark, so Backspace removes the
    // Z.
    EXPECT_TRUE(key(VK_BACK));
    EXPECT_EQ(edit->GetEditText(), "aXY!");
    EXPECT_FALSE(key(VK_F1));  // types nothing
    EXPECT_TRUE(key(VK_ESCAPE));
    EXPECT_FALSE(edit->IsEditing());
    EXPECT_EQ(edit->GetEditText(), "aXY!");  // Escape keeps the text
    // Start is 10 and end is 11; the three 9s are the typed a, the exclamation mark and the
    // removed Z. Backspace at the start and Delete at the end are taken but report nothing.
    ASSERT_EQ(listener.codes(), (std::vector<int32_t>{10, 9, 9, 9, 11}));
    EXPECT_EQ(listener.seen[0].value->stringValue, "XYZ");
    EXPECT_EQ(listener.seen[1].value->stringValue, "aXYZ");
    EXPECT_EQ(listener.seen.back().value->stringValue, "aXY!");
    // The second value is the text from before the edit, so a listener can still restore it after
    // Escape.
    EXPECT_EQ(listener.seen.back().value2->stringValue, "XYZ");
}

TEST_F(GUIBehaviour, TextEditingKeepsTheCaretInsideAShorterText)
{
    auto edit = add<GUIElementTextEdit>(nullptr, 1, std::string("longer"), -1);
    focus(edit);
    key(VK_RETURN);
    send(1, GUICode::SetEditText, S("äb"));
    // The caret was at 6 and is drawn in to the new end. It counts characters: the text has two,
    // though the first takes two bytes in UTF-8.
    EXPECT_EQ(edit->GetCaret(), 2);
    EXPECT_TRUE(key(VK_BACK));
    EXPECT_EQ(edit->GetEditText(), "ä");
    EXPECT_TRUE(key(VK_BACK));  // a two-byte character goes as one
    EXPECT_EQ(edit->GetEditText(), "");
}

TEST_F(GUIBehaviour, NumberStepping)
{
    auto number = add<GUIElementNumberInt>(nullptr, 1, 9, 0, 10, 3, 5, -1);
    focus(number);
    EXPECT_TRUE(key(VK_ESCAPE));  // not editing: back one page, here out of the menu
    EXPECT_EQ(m.GetMenuState(), MenuState::Closed);
    // The Escape above closed the menu, so focus() opens it again for the rest of the test.
    focus(number);
    // Left and Right step the value only while editing; before that the key is not taken.
    EXPECT_FALSE(key(VK_RIGHT));
    EXPECT_TRUE(listener.codes().empty());
    EXPECT_TRUE(key(VK_RETURN));
    EXPECT_TRUE(key(VK_RIGHT));
    // 9 + 3 = 12 is held at the maximum of 10. The next step counts from the held value: 10 - 3 =
    // 7.
    EXPECT_EQ(number->GetValue(), 10);
    EXPECT_TRUE(number->AtMaximum());
    EXPECT_TRUE(key(VK_LEFT));
    EXPECT_EQ(number->GetValue(), 7);
    EXPECT_FALSE(number->AtMaximum());
    EXPECT_TRUE(key(VK_NEXT));
    // Page Down uses the second step: 7 - 5 = 2, and the next one would give -3 and is held at 0.
    EXPECT_EQ(number->GetValue(), 2);
    EXPECT_TRUE(key(VK_NEXT));
    EXPECT_EQ(number->GetValue(), 0);
    EXPECT_TRUE(number->AtMinimum());
    EXPECT_TRUE(key(VK_RETURN));
    // Start is 14, each of the four changes is 16 and the end by Return is 15; the end carries the
    // new value 0 and the starting value 9.
    ASSERT_EQ(listener.codes(), (std::vector<int32_t>{14, 16, 16, 16, 16, 15}));
    EXPECT_EQ(listener.seen[0].value->intValue, 9);
    EXPECT_EQ(listener.seen[1].value->intValue, 10);
    EXPECT_EQ(listener.seen.back().value->intValue, 0);
    EXPECT_EQ(listener.seen.back().value2->intValue, 9);
    EXPECT_EQ(number->FormatValue(), "0");

    // Escape ends editing without telling; Down then leaves as navigation again.
    key(VK_RETURN);
    listener.seen.clear();
    EXPECT_TRUE(key(VK_ESCAPE));
    EXPECT_FALSE(number->IsEditing());
    // Compare Return, which reports the end of the edit, and the loss of the focus, which does so
    // too.
    EXPECT_TRUE(listener.codes().empty());
}

TEST_F(GUIBehaviour, DecimalNumbersTellDoubles)
{
    auto number = add<GUIElementNumberFloat>(nullptr, 1, 0.5f, 0.0f, 1.0f, 0.25f, 1.0f, -1);
    focus(number);
    key(VK_RETURN);
    key(VK_RIGHT);
    key(VK_PRIOR);
    EXPECT_FLOAT_EQ(number->GetValue(), 1.0f);
    EXPECT_EQ(number->FormatValue(), "1.00");
    // Right gives 0.5 + 0.25 = 0.75, and Page Up adds 1.0 and is held at 1.0; both are reported as
    // changes.
    ASSERT_EQ(listener.codes(), (std::vector<int32_t>{14, 16, 16}));
    EXPECT_EQ(listener.seen[1].value->type, GUIElementValue::Double);
    // The element stores a float, but 0.75 has an exact binary form, so the exact comparison as a
    // double holds.
    EXPECT_DOUBLE_EQ(listener.seen[1].value->doubleValue, 0.75);
}

// At either end of its range a number box stops exactly there, by a step or a request.
TEST_F(GUIBehaviour, NumberStopsAtBothEndsOfItsRange)
{
    struct Case {
        const char* name;
        int32_t start;
        int32_t key;       // while editing; 0: the request below instead
        int32_t setValue;  // SetValue request
        int32_t expected;
        // The flags tell that a key step stopped at an end. A request for 11 stores 10 and still
        // leaves both clear, so they cannot be worked out from the value alone.
        bool atMaximum, atMinimum;
    } cases[] = {
        {"one below the maximum, Right", 9, VK_RIGHT, 0, 10, true, false},
        {"at the maximum, Right", 10, VK_RIGHT, 0, 10, true, false},
        {"at the maximum, Page Up", 10, VK_PRIOR, 0, 10, true, false},
        {"one above the minimum, Left", 1, VK_LEFT, 0, 0, false, true},
        {"at the minimum, Left", 0, VK_LEFT, 0, 0, false, true},
        {"at the minimum, Page Down", 0, VK_NEXT, 0, 0, false, true},
        {"set one above the maximum", 5, 0, 11, 10, false, false},
        {"set one below the minimum", 5, 0, -1, 0, false, false},
    };
    int32_t id = 100;
    for (const Case& c : cases) {
        // Each case gets its own element and id, so no flag or editing state carries over from the
        // case before.
        auto number = add<GUIElementNumberInt>(nullptr, ++id, c.start, 0, 10, 1, 5, -1);
        if (c.key != 0) {
            focus(number);
            key(VK_RETURN);
            // A step at the end of the range is still taken, so the key does not move on to
            // navigation in the middle of an edit.
            EXPECT_TRUE(key(c.key)) << c.name;
        } else {
            send(id, GUICode::SetValue, I(c.setValue));
        }
        EXPECT_EQ(number->GetValue(), c.expected) << c.name;
        EXPECT_EQ(number->AtMaximum(), c.atMaximum) << c.name;
        EXPECT_EQ(number->AtMinimum(), c.atMinimum) << c.name;
    }
}

TEST_F(GUIBehaviour, TextAndDrawPinThemselves)
{
    auto text = add<GUIElementText>(nullptr, 1, -1);
    auto draw = add<GUIElementDraw>(nullptr, 2, -1);
    focus(text);
    // Return and Space both switch the pin, and a second press takes it off again.
    EXPECT_TRUE(press(VK_RETURN));
    EXPECT_TRUE(m.IsPinned(1));
    key(VK_DOWN);
    EXPECT_TRUE(press(VK_SPACE));
    // The list holds the ids in the order in which they were pinned here.
    EXPECT_EQ(m.GetPinnedList(), (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(press(VK_SPACE));
    EXPECT_FALSE(m.IsPinned(2));
    EXPECT_FALSE(key(VK_F1));
}

TEST_F(GUIBehaviour, BaseRequests)
{
    auto g = add<GUIElementGroup>(nullptr, 1, -1);
    auto a = button(11, g);
    auto b = button(12, g);
    auto text = add<GUIElementText>(nullptr, 2, -1);
    auto loose = std::make_shared<GUIElementButton>(&m, 3, "loose", -1);
    // Registered but linked nowhere: the linking requests below find an element by its id, so it
    // has to be known to the manager first.
    m.RegisterElement(loose);

    // A missing reply becomes -99, which stays apart from the root's id of -1.
    auto idOf = [](const GUIValuePtr& v) { return v ? v->intValue : -99; };
    EXPECT_EQ(idOf(send(11, GUICode::GetParentId)), 1);
    EXPECT_EQ(idOf(send(11, GUICode::GetNextId)), 12);
    EXPECT_EQ(idOf(send(12, GUICode::GetPreviousId)), 11);
    EXPECT_EQ(idOf(send(1, GUICode::GetFirstChildId)), 11);
    EXPECT_EQ(send(1, GUICode::GetParentId)->intValue, -1);  // the root's id
    // The last child gets no reply at all, not an id that means none.
    EXPECT_EQ(send(12, GUICode::GetNextId), nullptr);
    EXPECT_EQ(send(1, GUICode::GetTitle)->stringValue, "E1");

    // A new element is fully dirty, so the mask is cleared first to show which requests set it.
    a->ClearDirty(0xFF);
    send(11, GUICode::SetVisible, B(false));
    EXPECT_FALSE(a->IsVisible());
    // Visibility leaves the mask alone, so it does not cause a rebuild; the same holds for a
    // button's font size below.
    EXPECT_EQ(a->GetDirty(), 0);
    EXPECT_FALSE(send(11, GUICode::GetVisible)->boolValue);
    send(11, GUICode::SetFontSize, I(10));
    EXPECT_EQ(a->GetFontSize(), 10);
    EXPECT_EQ(a->GetDirty(), 0);
    send(11, GUICode::SetEnabled, B(false));
    // Enabling or disabling sets all eight bits, so every renderer's share is marked.
    EXPECT_EQ(a->GetDirty(), 0xFF);
    EXPECT_FALSE(send(11, GUICode::GetEnabled)->boolValue);
    send(11, GUICode::SetTag, I(4));
    EXPECT_EQ(a->GetTag()->intValue, 4);
    send(11, GUICode::SetTag);  // no value: nothing changes
    EXPECT_EQ(a->GetTag()->intValue, 4);
    send(11, GUICode::SetIcon, I(304));
    EXPECT_EQ(a->GetIcon(), 304);
    send(11, GUICode::SetTitle, I(5));  // another type reads as the member's default
    // The request is carried out even with the wrong type: the int value's string is empty, and so
    // the title becomes empty.
    EXPECT_EQ(a->GetTitle(), "");
    text->ClearDirty(0xFF);
    send(2, GUICode::SetFontSize, I(11));
    EXPECT_EQ(text->GetDirty(), 0xFF);  // a text's visual depends on it

    // Linking requests need the id of a registered element as an int.
    EXPECT_FALSE(send(12, GUICode::InsertAfter, S("3"))->boolValue);
    EXPECT_FALSE(send(12, GUICode::InsertAfter, I(99))->boolValue);
    EXPECT_FALSE(send(12, GUICode::InsertAfter)->boolValue);
    // Putting a parent under its own child would close a loop in the tree, so the request is
    // refused.
    EXPECT_FALSE(send(11, GUICode::AddChild, I(1))->boolValue);  // its own parent
    // The addressed element stays where it is and the one named by the value is linked behind it,
    // which makes group 1 hold 11, 12 and 3.
    EXPECT_TRUE(send(12, GUICode::InsertAfter, I(3))->boolValue);
    EXPECT_EQ(idOf(send(12, GUICode::GetNextId)), 3);
    // An element that is already linked is moved: 3 leaves group 1 and becomes a child of 2.
    EXPECT_TRUE(send(2, GUICode::AddChild, I(3))->boolValue);
    EXPECT_EQ(idOf(send(3, GUICode::GetParentId)), 2);
    // Moves 3 back in front of 11, so it is now the first child of group 1.
    EXPECT_TRUE(send(11, GUICode::InsertBefore, I(3))->boolValue);
    EXPECT_EQ(idOf(send(1, GUICode::GetFirstChildId)), 3);
    // Takes 12 out of group 1 as well and puts it under 2.
    EXPECT_TRUE(send(2, GUICode::SetFirstChild, I(12))->boolValue);
    EXPECT_EQ(idOf(send(2, GUICode::GetFirstChildId)), 12);

    // Kind requests are the kinds' own; creation codes belong to the manager.
    GUIEventPtr create = std::make_shared<GUIEvent>(11, GUICode::CreateCheckBox, I(5), S("x"), false);
    // Handed to the element directly, past the manager, to show that an element does not take a
    // creation code itself.
    EXPECT_FALSE(a->HandleEvent(create));
    GUIEventPtr check = std::make_shared<GUIEvent>(11, GUICode::SetChecked, B(true), nullptr, false);
    // A button does not know the check box's request and reports it as not handled.
    EXPECT_FALSE(a->HandleEvent(check));
    EXPECT_EQ(m.FindElement(5), nullptr);
}

TEST_F(GUIBehaviour, KindRequests)
{
    auto number = add<GUIElementNumberInt>(nullptr, 1, 5, 0, 10, 1, 5, -1);
    auto decimal = add<GUIElementNumberFloat>(nullptr, 2, 0.5f, 0.0f, 1.0f, 0.1f, 0.5f, -1);
    auto choose = add<GUIElementChoose>(nullptr, 3, std::vector<std::string>{"a"}, 0, -1);
    auto box = add<GUIElementCheckBox>(nullptr, 4, -1);
    auto edit = add<GUIElementTextEdit>(nullptr, 5, std::string(), -1);

    // Requests keep to the range as keys do: 15 becomes 10 and -3 becomes 0.
    send(1, GUICode::SetValue, I(15));
    EXPECT_EQ(number->GetValue(), 10);
    send(1, GUICode::SetValue, I(-3));
    EXPECT_EQ(number->GetValue(), 0);
    send(1, GUICode::SetValue, I(10));
    // A new range pulls the current value in: 10 rises to the new minimum of 20, and the range 0
    // to 5 then brings it down to 5.
    send(1, GUICode::SetRange, I(20), I(30));
    EXPECT_EQ(number->GetValue(), 20);
    send(1, GUICode::SetRange, I(0), I(5));
    EXPECT_EQ(number->GetValue(), 5);
    send(1, GUICode::SetRange, I(100));  // needs both values
    // With one value missing the whole request is dropped, and the minimum stays at 0 instead of
    // becoming 100.
    EXPECT_EQ(number->GetMin(), 0);
    send(1, GUICode::SetSteps, I(2), I(7));
    EXPECT_EQ(number->GetStep1(), 2);
    EXPECT_EQ(number->GetStep2(), 7);
    send(2, GUICode::SetValue, D(0.75));
    EXPECT_FLOAT_EQ(decimal->GetValue(), 0.75f);
    send(2, GUICode::SetValue, I(1));  // an int carries no double
    // The double member of an int value is 0, so the number goes to 0 and not to 1.
    EXPECT_FLOAT_EQ(decimal->GetValue(), 0.0f);

    send(3, GUICode::SetSelection, I(7));  // no range check
    // The index is stored as given although the list has one entry, so code that reads it has to
    // cope with an index past the end.
    EXPECT_EQ(choose->GetSelection(), 7);
    box->ClearDirty(0xFF);
    send(4, GUICode::SetChecked, B(true));
    EXPECT_TRUE(box->IsChecked());
    // A changed check mark does not make the element dirty, so no layout is rebuilt for it.
    EXPECT_EQ(box->GetDirty(), 0);
    send(5, GUICode::SetEditText, S("typed"));
    EXPECT_EQ(edit->GetEditText(), "typed");
    // Only changes made by the user's keys are told, so a listener that answers with a request
    // does not set off itself again.
    EXPECT_TRUE(listener.seen.empty());  // no request tells the listeners
}

TEST_F(GUIBehaviour, RemovingTheFocusedElementMovesTheFocus)
{
    auto g = add<GUIElementGroup>(nullptr, 1, -1);
    auto a = button(11, g);
    auto label = add<GUIElementLabel>(g, 12, -1);
    auto b = button(13, g);
    focus(a);
    // Removing the focused element looks for a new place for the focus among its later siblings
    // first, here passing the label to reach 13.
    send(11, GUICode::Remove);
    EXPECT_EQ(focusedId(), 13);  // forward first
    send(13, GUICode::Remove);
    // Nothing focusable is left in the group, so the focus goes to the group itself and the page
    // changes with it.
    EXPECT_EQ(focusedId(), 1);  // the label cannot take it: up to the group
    EXPECT_EQ(m.GetCurrentPage(), m.GetRoot());
    // Just the label is left, so both buttons are out of the tree and not merely without focus.
    EXPECT_EQ(m.CountChildren(g), 1);
    EXPECT_EQ(m.FindElement(11), nullptr);
}

TEST_F(GUIBehaviour, SetFocusNeedsAFocusableElement)
{
    auto label = add<GUIElementLabel>(nullptr, 1, -1);
    auto b = button(2);
    // The result tells whether the element has the focus afterwards, so a label reports false.
    EXPECT_FALSE(label->SetFocus());
    focus(b);
    // An element that already has the focus reports success without a new pair of lost and gained
    // events.
    EXPECT_TRUE(b->SetFocus());
    EXPECT_TRUE(listener.seen.empty());  // already focused: nothing happens
    // The request follows the same rule as the method: a label is refused and the focus stays on
    // the button.
    send(1, GUICode::SetFocus);
    EXPECT_EQ(focusedId(), 2);
}
