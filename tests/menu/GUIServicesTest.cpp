// Run-time ids, timed messages, pinned panels and run-time element creation.
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "MenuTestSupport.h"
#include "menu/GUIElementButton.h"
#include "menu/GUIElementNumber.h"

using namespace ZARNMenu;

// Exercises the GUIManager services that work by id beside the element tree: handing out run-time
// ids, keeping messages until they expire, remembering pinned ids and creating elements through
// SendEvent. Every test builds its own manager, so ids, messages and pins do not carry over from
// one test to the next. Within a test the order of calls matters, because each expectation rests
// on the state left by the calls before it.
TEST(GUIServices, AllocateElementIdTakesTheSmallestGapAboveTheLowest)
{
    struct Step {
        char op;  // 'a' allocate (expect), 'f' free
        int32_t id;
    };
    // One script on one manager. After 100000 is freed the lowest id in use is 100001, and the
    // search starts there: 100002 is taken, so 100003 comes next and 100000 stays unused. Freeing
    // -1, which was not handed out, changes nothing.
    const std::vector<Step> steps = {
        {'a', 100000}, {'a', 100001}, {'a', 100002}, {'f', 100001}, {'a', 100001},  // gap refilled
        {'f', 100000}, {'a', 100003},                                             // nothing below the lowest
        {'f', -1},     {'a', 100004}, {'f', 100002}, {'a', 100002},
        {'f', 100001}, {'f', 100002}, {'f', 100003}, {'f', 100004}, {'a', 100000},  // empty: start again
    };
    GUIManager m;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].op == 'a')
            EXPECT_EQ(m.AllocateElementId(), steps[i].id) << "step " << i;
        else
            m.FreeElementId(steps[i].id);
    }
}

TEST(GUIServices, MessagesExpireAndReplaceByTheirId)
{
    GUIManager m;
    // The single null entry is a marker: a size of still 1 shows that the call returned before
    // touching the vector.
    std::vector<std::shared_ptr<GUIMessage>> active{nullptr};
    EXPECT_FALSE(m.GetActiveMessages(active));
    EXPECT_EQ(active.size(), 1u);  // untouched when there is no message at all

    m.ShowMessage(7, 2, 10, "first", 431);
    m.ShowMessage(3, 0, 10, "other", 387);
    m.ShowMessage(7, 0, 10, "second", 387);
    ASSERT_TRUE(m.GetActiveMessages(active));
    // Three calls but two messages, and the null marker is gone: the vector is refilled, not
    // appended to.
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0]->id, 3);  // in id order
    EXPECT_EQ(active[1]->text, "second");
    EXPECT_EQ(active[1]->kind, 0);

    // Zero seconds: shown until the millisecond tick passes the moment of the call.
    GUIManager e;
    e.ShowMessage(1, 0, 0, "brief", 387);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Expiry alone removes nothing. The message counts until GetActiveMessages sorts it out, so
    // HasMessages changes its answer only after that call.
    EXPECT_TRUE(e.HasMessages());
    EXPECT_FALSE(e.GetActiveMessages(active));
    // Here a message was stored, so the two entries left over from the first manager are cleared
    // although the result is false.
    EXPECT_TRUE(active.empty());
    EXPECT_FALSE(e.HasMessages());
}

TEST(GUIServices, Pins)
{
    GUIManager m;
    auto b = std::make_shared<GUIElementButton>(&m, 5, "B", -1);
    m.AddElement(nullptr, b);
    std::vector<GUIElementPtr> pinned;
    EXPECT_FALSE(m.GetPinnedElements(pinned));
    m.Pin(9);
    m.Pin(5);
    m.Pin(5);
    // Pins keep the order of pinning, and the second Pin(5) adds no duplicate.
    EXPECT_EQ(m.GetPinnedList(), (std::vector<int32_t>{9, 5}));
    ASSERT_TRUE(m.GetPinnedElements(pinned));
    EXPECT_EQ(pinned, (std::vector<GUIElementPtr>{b}));  // 9 is not registered
    m.Unpin(5);
    EXPECT_FALSE(m.IsPinned(5));
    pinned.clear();
    // The result tells whether anything is pinned, not whether an element was found: 9 is still in
    // the list.
    EXPECT_TRUE(m.GetPinnedElements(pinned));
    EXPECT_TRUE(pinned.empty());
    m.SetPinnedList({});
    EXPECT_FALSE(m.GetPinnedElements(pinned));
}

TEST(GUIServices, RunTimeCreation)
{
    struct Case {
        int32_t code;
        int32_t type;
    };
    // The order of the rows fixes the ids: the first row gets 100000, so the ninth, {43, 9}, gets
    // 100008, which is looked up after the loop.
    const Case cases[] = {{35, 1}, {36, 2}, {37, 6}, {38, 7}, {39, 4}, {40, 3}, {41, 5}, {42, 10}, {43, 9}, {44, 8}};
    GUIManager m;
    for (const Case& c : cases) {
        const int32_t id = m.AllocateElementId();
        GUIValuePtr reply = m.SendEvent(-1, c.code, GUIElementValue::CreateInt(id), GUIElementValue::CreateString("T"));
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->boolValue) << c.code;
        GUIElementPtr e = m.FindElement(id);
        ASSERT_TRUE(e) << c.code;
        EXPECT_EQ(e->GetType(), c.type);
        EXPECT_EQ(e->GetTitle(), "T");
        EXPECT_EQ(e->GetRelative(GUIRelation::Parent), nullptr);  // not in the tree yet
    }
    // A run-time number has the range 0..0 until a range request.
    auto number = std::dynamic_pointer_cast<GUIElementNumberInt>(m.FindElement(100008));
    ASSERT_TRUE(number);
    EXPECT_EQ(number->GetMin(), 0);
    EXPECT_EQ(number->GetMax(), 0);
}

TEST(GUIServices, RunTimeCreationNeedsAnIntIdAndAStringTitle)
{
    GUIManager m;
    // Each row breaks one condition only: id missing, title missing, id given as a string, title
    // given as an int.
    const struct {
        GUIValuePtr value, value2;
    } bad[] = {
        {nullptr, GUIElementValue::CreateString("T")},
        {GUIElementValue::CreateInt(5), nullptr},
        {GUIElementValue::CreateString("5"), GUIElementValue::CreateString("T")},
        {GUIElementValue::CreateInt(5), GUIElementValue::CreateInt(1)},
    };
    for (const auto& c : bad) {
        GUIValuePtr reply = m.SendEvent(-1, GUICode::CreateButton, c.value, c.value2);
        // A refusal is still answered with a reply object that holds false, not with null.
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->boolValue);
    }
    EXPECT_EQ(m.FindElement(5), nullptr);
    // A creation for an id in use replaces the map entry.
    m.SendEvent(-1, GUICode::CreateButton, GUIElementValue::CreateInt(5), GUIElementValue::CreateString("A"));
    m.SendEvent(-1, GUICode::CreateLabel, GUIElementValue::CreateInt(5), GUIElementValue::CreateString("B"));
    EXPECT_EQ(m.FindElement(5)->GetTitle(), "B");
}
