// The element model: defaults, dirty marks, relations and tree edits.
#include <gtest/gtest.h>

#include "MenuTestSupport.h"
#include "menu/GUIElementButton.h"
#include "menu/GUIElementGroup.h"
#include "menu/GUIElementLabel.h"

using namespace ZARNMenu;

namespace {

// Only creates the element: the tests then hand it to AddElement, RegisterElement or one of the
// insert calls. The title is "B" plus the id, so id 5 gives "B5", which the first case of the
// dirty-mark table counts on.
GUIElementPtr button(GUIManager& m, int32_t id)
{
    return std::make_shared<GUIElementButton>(&m, id, "B" + std::to_string(id), -1);
}

// Lists the ids in sibling order, so one comparison checks both membership and order. A null
// parent stands for the root, and several tests use it to read the top level.
std::vector<int32_t> childIds(GUIManager& m, const GUIElementPtr& parent)
{
    std::vector<int32_t> ids;
    for (const GUIElementPtr& c : m.GetChildren(parent))
        ids.push_back(c->GetId());
    return ids;
}

}  // namespace

TEST(GUIElementTree, RootIsAnUnregisteredMainGroup)
{
    GUIManager m;
    GUIElementPtr root = m.GetRoot();
    EXPECT_EQ(root->GetType(), GUIElementType::Group);
    EXPECT_EQ(root->GetId(), -1);
    EXPECT_EQ(root->GetTitle(), "Main");
    EXPECT_EQ(root->GetIcon(), -1);
    EXPECT_TRUE(root->IsEnabled());
    EXPECT_TRUE(root->IsVisible());
    // The root carries the id -1 but is not in the id map, so looking that id up must find
    // nothing.
    EXPECT_EQ(m.FindElement(-1), nullptr);
    EXPECT_EQ(root->GetRelative(GUIRelation::Parent), nullptr);
    EXPECT_EQ(m.GetMenuState(), MenuState::Closed);
    EXPECT_EQ(m.GetCurrentPage(), nullptr);
    EXPECT_EQ(m.GetFocusedElement(), nullptr);
    // A manager takes the thread that constructs it as its GUI thread.
    EXPECT_EQ(m.GetGUIThread(), std::this_thread::get_id());
}

TEST(GUIElementTree, NewElementDefaults)
{
    GUIManager m;
    GUIElementPtr e = button(m, 5);
    EXPECT_EQ(e->GetIcon(), -1);
    EXPECT_EQ(e->GetFontSize(), 16);
    EXPECT_EQ(e->GetScope(), 0xFFu);
    EXPECT_TRUE(e->IsEnabled());
    EXPECT_TRUE(e->IsVisible());
    EXPECT_FALSE(e->IsFocused());
    EXPECT_FALSE(e->IsHovered());
    // A new element starts with all eight bits set, so it counts as changed for every renderer
    // until that renderer clears its bit.
    EXPECT_EQ(e->GetDirty(), 0xFF);
    EXPECT_EQ(e->GetTag(), nullptr);
}

TEST(GUIElementTree, DirtyMarks)
{
    GUIManager m;
    GUIElementPtr e = button(m, 5);
    // Clears all eight bits before each case, so whatever is set afterwards comes from that case's
    // change alone.
    auto clean = [&] { e->ClearDirty(0xFF); };
    struct Case {
        const char* name;
        std::function<void()> change;
        uint8_t dirty;
    };
    // The cases share one element and run in order, so each "same" case must come before the one
    // that changes that value. Storing an equal value leaves 0x00 and a different one sets 0xFF,
    // except for the tag: it goes from null to a string and still marks nothing.
    const Case cases[] = {
        {"same title", [&] { e->SetTitle("B5"); }, 0x00},
        {"other title", [&] { e->SetTitle("B5x"); }, 0xFF},
        {"same description", [&] { e->SetDescription(""); }, 0x00},
        {"other description", [&] { e->SetDescription("d"); }, 0xFF},
        {"same enabled", [&] { e->SetEnabled(true); }, 0x00},
        {"disabled", [&] { e->SetEnabled(false); }, 0xFF},
        {"tag", [&] { e->SetTag(GUIElementValue::CreateString("t")); }, 0x00},
        {"same icon", [&] { e->SetIcon(-1); }, 0x00},
        {"icon", [&] { e->SetIcon(304); }, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clean();
        c.change();
        EXPECT_EQ(e->GetDirty(), c.dirty);
    }
    // Each renderer clears only its own bit.
    e->MarkDirty();
    e->ClearDirty(ScopeDesktop);
    // 0xFF without the desktop bit 0x01 is 0xFE, so the other seven marks remain.
    EXPECT_EQ(e->GetDirty(), 0xFE);
}

TEST(GUIElementTree, RelationsOutsideTheRangeAreEmpty)
{
    GUIManager m;
    GUIElementPtr a = button(m, 1);
    m.AddElement(nullptr, a);
    // The relation is a plain number here: 0 is the element itself, 3 its parent and 4 its first
    // child. Numbers outside the range, such as 5 and -1, give null.
    EXPECT_EQ(a->GetRelative(0), a);
    EXPECT_EQ(a->GetRelative(3), m.GetRoot());
    EXPECT_EQ(a->GetRelative(5), nullptr);
    EXPECT_EQ(a->GetRelative(-1), nullptr);
    EXPECT_EQ(m.GetRoot()->GetRelative(4), a);
}

TEST(GUIElementTree, InsertBeforeFirstAndAfterLast)
{
    GUIManager m;
    GUIElementPtr group = std::make_shared<GUIElementGroup>(&m, 10, "G", -1);
    m.AddElement(nullptr, group);
    GUIElementPtr a = button(m, 1), b = button(m, 2);
    m.AddElement(group, a);
    m.AddElement(group, b);
    // The new neighbours never go through AddElement: inserting them beside a linked element also
    // registers them and gives them its parent. Placing 3 before the first child must move the
    // group's first-child link as well.
    a->InsertBefore(button(m, 3));
    b->InsertAfter(button(m, 4));
    EXPECT_EQ(childIds(m, group), (std::vector<int32_t>{3, 1, 2, 4}));
    EXPECT_EQ(group->GetRelative(GUIRelation::FirstChild)->GetId(), 3);
    EXPECT_EQ(m.FindElement(4)->GetRelative(GUIRelation::Parent), group);
    EXPECT_EQ(m.FindElement(4)->GetRelative(GUIRelation::Previous), b);
    EXPECT_NE(m.FindElement(3), nullptr);
}

TEST(GUIElementTree, SetFirstChildLetsFormerChildrenGo)
{
    GUIManager m;
    GUIElementPtr group = std::make_shared<GUIElementGroup>(&m, 10, "G", -1);
    m.AddElement(nullptr, group);
    GUIElementPtr a = button(m, 1), b = button(m, 2);
    m.AddElement(group, a);
    m.AddElement(group, b);
    // Without this the 0xFF expected below would prove nothing, because a new element starts fully
    // marked.
    group->ClearDirty(0xFF);

    // The new child takes the place of the whole list, not just of its head: children 1, 2 become
    // 3 alone. The former first child is returned.
    GUIElementPtr previous = group->SetFirstChild(button(m, 3));
    EXPECT_EQ(previous, a);
    EXPECT_EQ(childIds(m, group), (std::vector<int32_t>{3}));
    EXPECT_EQ(group->GetDirty(), 0xFF);
    // The former children stay registered and keep their own links.
    EXPECT_EQ(m.FindElement(1), a);
    EXPECT_EQ(a->GetRelative(GUIRelation::Next), b);
    EXPECT_EQ(a->GetRelative(GUIRelation::Parent), group);
}

TEST(GUIElementTree, RemoveTakesTheSubtreeOutOfTreeAndMap)
{
    GUIManager m;
    GUIElementPtr g = std::make_shared<GUIElementGroup>(&m, 10, "G", -1);
    GUIElementPtr inner = std::make_shared<GUIElementGroup>(&m, 11, "I", -1);
    m.AddElement(nullptr, button(m, 1));
    m.AddElement(nullptr, g);
    m.AddElement(nullptr, button(m, 2));
    m.AddElement(g, inner);
    m.AddElement(inner, button(m, 12));
    m.AddElement(g, button(m, 13));

    // The root holds 1, 10 and 2; group 10 holds 11 and 13, and 11 holds 12. Removing 10 must drop
    // all four ids from the map, at any depth, and join 1 to 2.
    g->Remove();
    EXPECT_EQ(childIds(m, nullptr), (std::vector<int32_t>{1, 2}));
    for (int32_t id : {10, 11, 12, 13})
        EXPECT_EQ(m.FindElement(id), nullptr) << id;
    // The link back has to be mended too, or 2 would still point at the removed group.
    EXPECT_EQ(m.FindElement(2)->GetRelative(GUIRelation::Previous)->GetId(), 1);

    // The root and unlinked elements stay as they are.
    m.GetRoot()->Remove();
    EXPECT_EQ(childIds(m, nullptr), (std::vector<int32_t>{1, 2}));
    GUIElementPtr loose = button(m, 20);
    m.RegisterElement(loose);
    loose->Remove();
    EXPECT_EQ(m.FindElement(20), loose);
}

TEST(GUIElementTree, RemovingTheFirstChildPromotesItsSibling)
{
    GUIManager m;
    m.AddElement(nullptr, button(m, 1));
    m.AddElement(nullptr, button(m, 2));
    m.FindElement(1)->Remove();
    // With no previous sibling to mend, the parent's first-child link must move on to 2, and 2
    // must lose its link back.
    EXPECT_EQ(m.GetRoot()->GetRelative(GUIRelation::FirstChild)->GetId(), 2);
    EXPECT_EQ(m.FindElement(2)->GetRelative(GUIRelation::Previous), nullptr);
}

TEST(GUIElementTree, RegisteringAnIdAgainReplacesTheEntry)
{
    GUIManager m;
    GUIElementPtr first = button(m, 7), second = button(m, 7);
    m.AddElement(nullptr, first);
    // Both elements carry id 7. The map now names the second while the first stays linked in the
    // tree, so removal has to check which element the entry holds, not just its id.
    m.RegisterElement(second);
    EXPECT_EQ(m.FindElement(7), second);
    // Removing the replaced element leaves the newer registration alone.
    first->Remove();
    EXPECT_EQ(m.FindElement(7), second);
}

TEST(GUIElementTree, LinkingAnElementBelowItselfIsRefused)
{
    GUIManager m;
    GUIElementPtr g = std::make_shared<GUIElementGroup>(&m, 10, "G", -1);
    GUIElementPtr a = button(m, 1);
    m.AddElement(nullptr, g);
    m.AddElement(g, a);
    // Each of these four calls would put an element below or beside itself. Such a loop would keep
    // childIds from ever ending, so the tree must stay root, 10, 1.
    EXPECT_FALSE(m.AddElement(a, g));
    a->InsertAfter(g);
    a->InsertAfter(a);
    g->SetFirstChild(g);
    EXPECT_EQ(childIds(m, nullptr), (std::vector<int32_t>{10}));
    EXPECT_EQ(childIds(m, g), (std::vector<int32_t>{1}));
}

TEST(GUIElementTree, MovingALinkedElementUnhooksItFirst)
{
    GUIManager m;
    for (int32_t id : {1, 2, 3})
        m.AddElement(nullptr, button(m, id));
    // Appending the first child again moves it to the end instead of linking it twice.
    EXPECT_TRUE(m.AddElement(nullptr, m.FindElement(1)));
    EXPECT_EQ(childIds(m, nullptr), (std::vector<int32_t>{2, 3, 1}));
    // The argument is what moves, to the place right after the element called: 2, 3, 1 becomes 2,
    // 1, 3.
    m.FindElement(2)->InsertAfter(m.FindElement(1));
    EXPECT_EQ(childIds(m, nullptr), (std::vector<int32_t>{2, 1, 3}));
}

TEST(GUIElementTree, LongSiblingListsAreReleasedWithoutDeepRecursion)
{
    // Held by pointer so that the test can destroy the manager at a chosen point in its body.
    auto m = std::make_unique<GUIManager>();
    auto group = std::make_shared<GUIElementGroup>(m.get(), 1, "G", -1);
    m->AddElement(nullptr, group);
    GUIElementPtr last = std::make_shared<GUIElementLabel>(m.get(), 2, "L", -1);
    group->SetFirstChild(last);
    for (int32_t i = 0; i < 200000; ++i) {
        auto next = std::make_shared<GUIElementLabel>(m.get(), 100 + i, "L", -1);
        last->InsertAfter(next);
        last = next;
    }
    // Replaced in the map, the list is held only through its links.
    for (int32_t i = 0; i < 200000; ++i)
        m->RegisterElement(std::make_shared<GUIElementLabel>(m.get(), 100 + i, "R", -1));
    m->RegisterElement(std::make_shared<GUIElementLabel>(m.get(), 2, "R", -1));
    // The local pointers must go first; otherwise they would keep the group and the tail of the
    // list alive past the manager.
    last.reset();
    group.reset();
    m.reset();  // would overflow the stack through nested destructors
    // Getting this far is the result, since a stack overflow would end the whole test program.
    SUCCEED();
}
