// Menu state, keys, the request queue from the GUI thread and from other threads,
// and listeners.
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "MenuTestSupport.h"
#include "TestSupport.h"
#include "menu/GUIElementButton.h"
#include "menu/GUIElementGroup.h"
#include "menu/GUIElementText.h"
#include "menu/VirtualKeys.h"

using namespace ZARNMenu;
using zarn::test::RecordingListener;

namespace {

GUIElementPtr addButton(GUIManager& m, int32_t id, GUIElementPtr parent = nullptr)
{
    auto e = std::make_shared<GUIElementButton>(&m, id, "B" + std::to_string(id), -1);
    m.AddElement(std::move(parent), e);
    return e;
}

}  // namespace

TEST(GUIManager, OpeningFocusesTheFirstElementOfTheRoot)
{
    GUIManager m;
    GUIElementPtr first = addButton(m, 1);
    addButton(m, 2);
    RecordingListener listener;
    m.AddEventListener(&listener);
    m.SetMenuState(MenuState::Open);
    EXPECT_EQ(m.GetCurrentPage(), m.GetRoot());
    EXPECT_EQ(m.GetFocusedElement(), first);
    EXPECT_TRUE(first->IsFocused());
    EXPECT_TRUE(listener.seen.empty());  // set directly, without notifications
    // Opening again while open only stores the state.
    m.SetMenuState(MenuState::OpenPinned);
    EXPECT_EQ(m.GetMenuState(), MenuState::OpenPinned);
    EXPECT_EQ(m.GetFocusedElement(), first);
}

TEST(GUIManager, ShowMenuKeepsThePinnedBit)
{
    const struct {
        int32_t from;
        bool open;
        int32_t to;
    } cases[] = {
        {0, true, 1}, {1, true, 1}, {2, true, 3}, {3, true, 3},
        {0, false, 0}, {1, false, 0}, {2, false, 2}, {3, false, 2},
    };
    for (const auto& c : cases) {
        GUIManager m;
        m.SetMenuState(c.from);
        m.ShowMenu(c.open);
        EXPECT_EQ(m.GetMenuState(), c.to) << c.from << " " << c.open;
    }
}

TEST(GUIManager, MenuVisibility)
{
    GUIManager m;
    addButton(m, 1);
    EXPECT_FALSE(m.IsMenuVisible());
    m.SetMenuState(MenuState::ClosedPinned);
    EXPECT_FALSE(m.IsMenuVisible());
    m.ShowMessage(1, 0, 5, "hello", 387);
    EXPECT_TRUE(m.IsMenuVisible());
    m.RemoveMessage(1);
    m.Pin(1);
    EXPECT_TRUE(m.IsMenuVisible());
    m.SetMenuState(MenuState::Closed);
    EXPECT_FALSE(m.IsMenuVisible());  // pinned panels show only with the pinned bit
    m.SetMenuState(MenuState::Open);
    EXPECT_TRUE(m.IsMenuVisible());
}

TEST(GUIManager, KeysReachTheFocusedElementOnlyWhileOpen)
{
    GUIManager m;
    GUIElementPtr a = addButton(m, 1);
    addButton(m, 2);
    RecordingListener listener;
    m.AddEventListener(&listener);
    for (int32_t state : {MenuState::Closed, MenuState::ClosedPinned}) {
        m.SetMenuState(state);
        EXPECT_FALSE(m.OnKey(ScopeDesktop, VK_RETURN, true));
    }
    EXPECT_TRUE(listener.seen.empty());
    m.SetMenuState(MenuState::Open);
    EXPECT_TRUE(m.OnKey(ScopeDesktop, VK_RETURN, true));
    EXPECT_EQ(listener.codes(), (std::vector<int32_t>{GUICode::ButtonPressed}));
    EXPECT_FALSE(m.OnKey(ScopeDesktop, VK_F1, true));
}

TEST(GUIManager, LeftFromTheFirstLevelClosesTheMenu)
{
    for (int32_t open : {MenuState::Open, MenuState::OpenPinned}) {
        GUIManager m;
        addButton(m, 1);
        m.SetMenuState(open);
        EXPECT_TRUE(m.OnKey(ScopeDesktop, VK_LEFT, true));
        EXPECT_EQ(m.GetFocusedElement(), m.GetRoot());
        EXPECT_EQ(m.GetCurrentPage(), nullptr);
        EXPECT_EQ(m.GetMenuState(), open == MenuState::Open ? MenuState::Closed : MenuState::ClosedPinned);
        // Opening again starts at the top.
        m.ShowMenu(true);
        EXPECT_EQ(m.GetFocusedElement()->GetId(), 1);
        EXPECT_EQ(m.GetCurrentPage(), m.GetRoot());
    }
}

TEST(GUIManager, SendEventOnTheGUIThreadRepliesAtOnce)
{
    GUIManager m;
    addButton(m, 1);
    GUIValuePtr title = m.SendEvent(1, GUICode::GetTitle);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->type, GUIElementValue::String);
    EXPECT_EQ(title->stringValue, "B1");
    EXPECT_EQ(m.SendEvent(77, GUICode::GetTitle), nullptr);
    EXPECT_EQ(m.SendEvent(-1, 17, GUIElementValue::CreateInt(1)), nullptr);
}

TEST(GUIManager, PostedRequestsWaitForTheDrain)
{
    GUIManager m;
    addButton(m, 1);
    m.PostEvent(1, GUICode::SetTitle, GUIElementValue::CreateString("new"));
    EXPECT_EQ(m.FindElement(1)->GetTitle(), "B1");
    // A send drains everything queued before it, in order.
    EXPECT_EQ(m.SendEvent(1, GUICode::GetTitle)->stringValue, "new");
}

TEST(GUIManager, ApplicationNotificationsGoToEveryListener)
{
    GUIManager m;
    RecordingListener a, b;
    m.AddEventListener(&a);
    m.AddEventListener(&b);
    m.AddEventListener(&b);
    GUIValuePtr value = GUIElementValue::CreateInt(42);
    GUIValuePtr reply = m.SendEvent(-1, 60, value, GUIElementValue::CreateString("x"));
    EXPECT_EQ(reply, value);
    ASSERT_EQ(a.seen.size(), 1u);
    ASSERT_EQ(b.seen.size(), 1u);
    EXPECT_EQ(a.seen[0].elementId, -2);
    EXPECT_EQ(a.seen[0].code, 60);
    EXPECT_EQ(a.seen[0].value2->stringValue, "x");
}

namespace {

// Removes itself, or another listener, while it is being notified.
class RemovingListener : public IGUIEvent {
public:
    RemovingListener(GUIManager& m, IGUIEvent* victim) : manager(m), victim(victim) {}
    void OnGuiEvent(std::shared_ptr<GUIElement>, int32_t, GUIValuePtr, GUIValuePtr) override
    {
        ++calls;
        manager.RemoveEventListener(victim ? victim : this);
    }
    GUIManager& manager;
    IGUIEvent* victim;
    int calls = 0;
};

}  // namespace

TEST(GUIManager, AListenerMayRemoveItselfOrAnotherWhileNotified)
{
    GUIManager m;
    RecordingListener other;
    RemovingListener self(m, nullptr);
    m.AddEventListener(&other);
    m.AddEventListener(&self);
    m.SendEvent(-1, 55);
    m.SendEvent(-1, 56);
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(other.seen.size(), 2u);

    // Whichever of the two comes first by address, the removed one is not called after
    // its removal.
    GUIManager m2;
    RecordingListener victim;
    RemovingListener remover(m2, &victim);
    m2.AddEventListener(&victim);
    m2.AddEventListener(&remover);
    m2.SendEvent(-1, 55);
    m2.SendEvent(-1, 56);
    EXPECT_LE(victim.seen.size(), 1u);
    EXPECT_EQ(remover.calls, 2);
}

TEST(GUIManager, SendEventFromAnotherThreadWaitsForTheNextDrain)
{
    GUIManager m;
    addButton(m, 1);
    std::atomic<bool> done{false};
    GUIValuePtr reply;
    std::thread sender([&] {
        reply = m.SendEvent(1, GUICode::GetTitle);
        done = true;
    });
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return m.GetWaitingSenders() == 1; }));
    EXPECT_FALSE(done);  // nobody has drained the queue yet
    // The menu thread drains as its window messages arrive.
    zarn::test::ProgressWatch watch(std::chrono::seconds(300));
    while (!done && !watch.Expired()) {
        m.ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sender.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->stringValue, "B1");
}

TEST(GUIManager, StopEventProcessingReleasesWaitingSenders)
{
    GUIManager m;
    addButton(m, 1);
    std::atomic<int> returned{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i)
        senders.emplace_back([&] {
            if (!m.SendEvent(1, GUICode::GetTitle))
                ++returned;
        });
    // All three wait before the stop, so the stop is what lets them go.
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return m.GetWaitingSenders() == 3; }));
    EXPECT_EQ(returned, 0);
    m.StopEventProcessing();
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(returned, 3);
    // Later sends from other threads do not wait either.
    std::thread late([&] { EXPECT_EQ(m.SendEvent(1, GUICode::GetTitle), nullptr); });
    late.join();
    // A new GUI thread takes over and serves the queue again.
    std::thread window([&] {
        m.SetGUIThread(std::this_thread::get_id());
        EXPECT_EQ(m.SendEvent(1, GUICode::GetTitle)->stringValue, "B1");
    });
    window.join();
}

namespace {

// Stands for the headset's window: told of a key, it waits for its drawing thread,
// which needs the tree's state lock to draw the menu. Called with the lock held, it
// would wait for ever: it gives up after ten seconds and says so, and that drawing
// thread ends once the change lets go of the lock (see Finish).
class WaitingForTheDrawingThread : public IGUIEvent {
public:
    explicit WaitingForTheDrawingThread(GUIManager& m) : manager(m) {}
    void OnGuiEvent(std::shared_ptr<GUIElement>, int32_t, GUIValuePtr, GUIValuePtr) override
    {
        heldByTheListener = heldByTheListener || manager.GetStateLock().HeldHere();
        if (stuck.joinable())
            return;  // one deadlock is enough
        auto drawn = std::make_shared<std::promise<void>>();
        std::future<void> done = drawn->get_future();
        std::thread drawing([this, drawn] {
            std::lock_guard<GUIManager::StateLock> tree(manager.GetStateLock());
            ++framesDrawn;
            drawn->set_value();
        });
        // A drawing thread held by a deadlock stands still; one that is only starved
        // gets there.
        if (zarn::test::WaitUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                  std::chrono::seconds(10)))
            drawing.join();
        else
            stuck = std::move(drawing);
    }
    // After the change: a drawing thread that waited in vain gets the lock now.
    bool Finish()
    {
        const bool deadlocked = stuck.joinable();
        if (deadlocked)
            stuck.join();
        return !deadlocked;
    }
    GUIManager& manager;
    bool heldByTheListener = false;
    std::atomic<int> framesDrawn{0};
    std::thread stuck;
};

}  // namespace

TEST(GUIManager, ListenersAreCalledWithoutTheStateLockSoTheyMayWaitForADrawingThread)
{
    GUIManager m;
    GUIElementPtr a = addButton(m, 1);
    GUIElementPtr b = addButton(m, 2);
    WaitingForTheDrawingThread listener(m);
    m.AddEventListener(&listener);
    m.SetMenuState(MenuState::Open);
    // A key, a focus change inside a key, a focus set by a click, and a queued request.
    EXPECT_TRUE(m.OnKey(ScopeDesktop, VK_RETURN, true));
    EXPECT_TRUE(m.OnKey(ScopeDesktop, VK_DOWN, true));
    EXPECT_TRUE(a->SetFocus());
    m.SendEvent(-1, GUICode::FirstApplicationCode);
    EXPECT_TRUE(listener.Finish()) << "deadlock: a listener was called holding the state lock, and a thread that draws "
                                      "the menu waited for it in vain";
    EXPECT_FALSE(listener.heldByTheListener);
    EXPECT_GE(listener.framesDrawn, 4);
    // Each change let go of the lock as often as it took it: another thread draws again.
    std::thread drawing([&] { std::lock_guard<GUIManager::StateLock> tree(m.GetStateLock()); });
    drawing.join();
    EXPECT_FALSE(m.GetStateLock().HeldHere());
}
