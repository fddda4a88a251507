/*
 * Owns the element tree's root, the focus, the open state and the request queue of the menu. Keys
 * go to the focused element; requests from any thread are queued and run one at a time by
 * ProcessEvents, which hands them to the manager or to the element with the given id. Both paths
 * hold the state lock, which guards the tree and the focus. Results reach the listeners through
 * NotifyListeners, which lets that lock go while they run, so code after a notification must
 * expect a changed tree.
 */
#include "menu/GUIManager.h"

#include <cstdlib>
#include <exception>

#include "core/String.h"
#include "menu/DebugOutput.h"

namespace ZARNMenu {

// Keeps the part before the first separator: "de_DE.UTF-8" gives "de", and "C.UTF-8" gives "c" and
// so "en". A name without a separator is used whole.
std::string LanguageFromLocaleName(const std::string& localeName)
{
    std::string language = ToLower(localeName.substr(0, localeName.find_first_of("-_.@")));
    if (language.empty() || language == "c" || language == "posix")
        return "en";
    return language;
}

std::string UserLanguage()
{
    // The first variable that is set and not empty decides, so LC_ALL=C gives "en" even when LANG
    // names another language.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return LanguageFromLocaleName(value);
    }
    return LanguageFromLocaleName("");
}

// The constructing thread counts as the GUI thread until SetGUIThread names another.
GUIManager::GUIManager()
    : root_(std::make_shared<GUIElement>(this, ManagerId, "Main", GUIElementType::Group, -1)),
      guiThread_(std::this_thread::get_id()),
      language_(UserLanguage())
{
    root_->SetEnabled(true);
    root_->SetVisible(true);
}

GUIManager::~GUIManager()
{
    {
        std::lock_guard<std::mutex> guard(mapLock_);
        elements_.clear();
    }
    focused_.reset();
    currentPage_.reset();
    root_.reset();
}

// ---------------------------------------------------------------- menu state

bool GUIManager::IsMenuVisible()
{
    const int32_t state = GetMenuState();
    if (state == MenuState::Open || state == MenuState::OpenPinned)
        return true;
    // Closed but pinned shows something only if at least one element is pinned; waiting messages
    // show in any state.
    if (state == MenuState::ClosedPinned) {
        std::lock_guard<std::recursive_mutex> guard(pinnedLock_);
        if (!pinnedIds_.empty())
            return true;
    }
    return HasMessages();
}

// Only the change from closed to open chooses a page and a focus; going from Open to OpenPinned
// leaves both alone.
void GUIManager::SetMenuState(int32_t state)
{
    std::lock_guard<StateLock> tree(stateLock_);
    const int32_t current = GetMenuState();
    const bool isOpen = current == MenuState::Open || current == MenuState::OpenPinned;
    const bool opens = state == MenuState::Open || state == MenuState::OpenPinned;
    if (!isOpen && opens) {
        // The focus is assigned directly below, without SetFocusedElement, so the page has to be
        // set here; with no page the first handled key would close the menu again.
        if (!currentPage_)
            currentPage_ = root_;
        // A key that left the first level focused the root: start again at the top,
        // without telling the listeners.
        if (!focused_ || focused_ == root_) {
            root_->SetFocusedFlag(false);
            focused_ = root_->GetRelative(GUIRelation::FirstChild);
            if (focused_ && !focused_->IsFocused()) {
                focused_->SetFocusedFlag(true);
                focused_->OnFocusChanged(true);
            }
        }
    }
    // Relaxed order covers the number alone: a thread that reads the state without the lock may
    // not rely on the focus set above.
    menuState_.store(state, std::memory_order_relaxed);
}

// Changes only the open half of the state: opening from ClosedPinned gives OpenPinned, and closing
// that gives ClosedPinned again.
void GUIManager::ShowMenu(bool open)
{
    const int32_t state = GetMenuState();
    const bool pinned = state == MenuState::ClosedPinned || state == MenuState::OpenPinned;
    if (open)
        SetMenuState(pinned ? MenuState::OpenPinned : MenuState::Open);
    else
        SetMenuState(pinned ? MenuState::ClosedPinned : MenuState::Closed);
}

// ---------------------------------------------------------------- the tree's state lock

void GUIManager::StateLock::lock()
{
    // A thread that already holds the lock only counts up; taking mutex_ a second time would block
    // it for good.
    if (HeldHere()) {
        ++depth_;
        return;
    }
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
}

void GUIManager::StateLock::unlock()
{
    if (--depth_ > 0)
        return;
    // Cleared while mutex_ is still held; done later, it could wipe out the id of the next owner.
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
}

// Lets the lock go however deeply it is nested and returns the depth for Restore; 0 means this
// thread did not hold it.
int32_t GUIManager::StateLock::ReleaseAll()
{
    if (!HeldHere())
        return 0;
    const int32_t depth = depth_;
    // Makes the one unlock below the last one, so a depth of 3 is given up in a single step.
    depth_ = 1;
    unlock();
    return depth;
}

void GUIManager::StateLock::Restore(int32_t depth)
{
    if (depth <= 0)
        return;
    lock();
    // lock() has set the depth to 1; the saved count lets each outer guard still unlock once.
    depth_ = depth;
}

// ---------------------------------------------------------------- elements

void GUIManager::RegisterElement(const GUIElementPtr& element)
{
    if (!element)
        return;
    std::lock_guard<std::mutex> guard(mapLock_);
    // An element already registered under this id is replaced.
    elements_[element->GetId()] = element;
}

void GUIManager::UnregisterElement(const GUIElementPtr& element)
{
    // Declared before the guard because locals are destroyed in reverse order; the other way round
    // an element's destructor could run under mapLock_.
    GUIElementPtr released;  // destroyed after the lock is let go
    std::lock_guard<std::mutex> guard(mapLock_);
    auto it = elements_.find(element->GetId());
    // A newer element registered under the same id keeps its entry.
    if (it != elements_.end() && it->second == element) {
        released = std::move(it->second);
        elements_.erase(it);
    }
}

// The returned pointer shares ownership, so the element stays alive even if it is unregistered
// meanwhile.
GUIElementPtr GUIManager::FindElement(int32_t id) const
{
    std::lock_guard<std::mutex> guard(mapLock_);
    auto it = elements_.find(id);
    return it == elements_.end() ? nullptr : it->second;
}

// Appends the element as the parent's last child; a null parent means the root. It is refused when
// it is the parent itself or one of its ancestors, since the walks along the tree would then not
// end.
bool GUIManager::AddElement(GUIElementPtr parent, const GUIElementPtr& element)
{
    if (!element)
        return false;
    if (!parent)
        parent = root_;
    if (parent->IsSelfOrAncestor(element.get()))
        return false;
    RegisterElement(element);
    GUIElementPtr last = parent->GetRelative(GUIRelation::FirstChild);
    if (!last) {
        parent->SetFirstChild(element);
        return true;
    }
    while (GUIElementPtr next = last->GetRelative(GUIRelation::Next))
        last = next;
    // An element that is already the last child stays where it is instead of being linked after
    // itself.
    if (last != element)
        last->InsertAfter(element);
    return true;
}

int32_t GUIManager::CountChildren(GUIElementPtr element) const
{
    return static_cast<int32_t>(GetChildren(std::move(element)).size());
}

// Takes no state lock itself, so the caller must hold it while other threads may relink the tree.
std::vector<GUIElementPtr> GUIManager::GetChildren(GUIElementPtr element) const
{
    std::vector<GUIElementPtr> children;
    if (!element)
        element = root_;
    for (GUIElementPtr c = element->GetRelative(GUIRelation::FirstChild); c; c = c->GetRelative(GUIRelation::Next))
        children.push_back(c);
    return children;
}

// ---------------------------------------------------------------- focus and keys

void GUIManager::SetFocusedElement(const GUIElementPtr& element)
{
    std::lock_guard<StateLock> tree(stateLock_);
    // The page is the parent of the focused element, and so null for the root, which is what OnKey
    // tests. Clearing the focus keeps the page.
    if (element)
        currentPage_ = element->GetRelative(GUIRelation::Parent);
    GUIElementPtr old = focused_;
    // Sent while focused_ still names the old element; the element flags are the callers' work and
    // are already changed.
    if (old)
        NotifyListeners(old, GUICode::FocusLost, GUIElementValue::CreateEmpty(), nullptr);
    focused_ = element;
    if (element)
        NotifyListeners(element, GUICode::FocusGained, GUIElementValue::CreateEmpty(), nullptr);
}

bool GUIManager::OnKey(uint32_t scopeMask, int32_t virtualKey, bool down)
{
    std::lock_guard<StateLock> tree(stateLock_);
    const int32_t state = GetMenuState();
    if (state != MenuState::Open && state != MenuState::OpenPinned)
        return false;
    DebugOutput(FormatString("VK[%d] %s\n", virtualKey, down ? "Dn" : "Up"));
    // The copy keeps the element alive while its handler moves the focus or removes it.
    GUIElementPtr focused = focused_;
    if (!focused || !focused->HandleKey(scopeMask, virtualKey, down))
        return false;
    // The focus went up to the root, which has no page: the menu closes.
    if (!currentPage_)
        SetMenuState(state == MenuState::OpenPinned ? MenuState::ClosedPinned : MenuState::Closed);
    return true;
}

// ---------------------------------------------------------------- queue

bool GUIManager::OnGUIThread() const
{
    std::lock_guard<std::mutex> guard(threadLock_);
    return std::this_thread::get_id() == guiThread_;
}

void GUIManager::SetGUIThread(std::thread::id thread)
{
    {
        std::lock_guard<std::mutex> guard(threadLock_);
        guiThread_ = thread;
    }
    // Naming a GUI thread also ends an earlier stop, so senders wait for replies again. The two
    // locks are taken in turn, not nested.
    std::lock_guard<std::mutex> guard(sendLock_);
    processingStopped_ = false;
}

std::thread::id GUIManager::GetGUIThread() const
{
    std::lock_guard<std::mutex> guard(threadLock_);
    return guiThread_;
}

void GUIManager::StopEventProcessing()
{
    {
        // Set under the lock, so that a sender between its test and its sleep cannot miss the
        // wake-up. Requests not yet done return null to their senders but stay in the queue.
        std::lock_guard<std::mutex> guard(sendLock_);
        processingStopped_ = true;
    }
    sendDone_.notify_all();
}

void GUIManager::PostEvent(int32_t elementId, int32_t code, GUIValuePtr value, GUIValuePtr value2)
{
    auto event = std::make_shared<GUIEvent>(elementId, code, std::move(value), std::move(value2), false);
    std::lock_guard<std::recursive_mutex> guard(queueLock_);
    queue_.push_back(std::move(event));
}

// Queues the request and waits for its reply, after the requests queued before it. A caller on
// another thread must not hold the state lock, because ProcessEvents needs it to run the request.
GUIValuePtr GUIManager::SendEvent(int32_t elementId, int32_t code, GUIValuePtr value, GUIValuePtr value2)
{
    auto event = std::make_shared<GUIEvent>(elementId, code, std::move(value), std::move(value2), true);
    {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        queue_.push_back(event);
    }
    // Waiting here would block the thread that is meant to do the work, so it drains the queue
    // itself.
    if (OnGUIThread()) {
        ProcessEvents();
        return event->GetReply();
    }
    std::unique_lock<std::mutex> lock(sendLock_);
    ++waitingSenders_;
    // Testing the flags also covers a request finished before the wait began and a wake-up meant
    // for another sender.
    sendDone_.wait(lock, [&] { return event->done_ || processingStopped_; });
    --waitingSenders_;
    // Without the done signal the GUI thread may still be writing the reply.
    return event->done_ ? event->GetReply() : nullptr;
}

int32_t GUIManager::GetWaitingSenders() const
{
    std::lock_guard<std::mutex> lock(sendLock_);
    return waitingSenders_;
}

// Runs requests in the order they were queued until none is left. One thread drains at a time; a
// handler that calls SendEvent may come back in here on that thread and goes on with the same
// queue.
void GUIManager::ProcessEvents()
{
    const std::thread::id self = std::this_thread::get_id();
    bool outermost = false;
    {
        std::unique_lock<std::mutex> lock(drainLock_);
        if (drainer_ != self) {
            // An id made by default stands for no thread, so this waits until nobody is draining.
            drainDone_.wait(lock, [&] { return drainer_ == std::thread::id(); });
            drainer_ = self;
            outermost = true;
        }
    }
    for (;;) {
        GUIEventPtr event;
        {
            // Held only to take one event out, so that other threads can queue more while a
            // handler runs.
            std::lock_guard<std::recursive_mutex> guard(queueLock_);
            if (queue_.empty())
                break;
            event = std::move(queue_.front());
            queue_.pop_front();
        }
        // A throwing handler must not leave its sender waiting or end the GUI thread.
        try {
            // Taken anew for each event, which lets keys and drawing in between two requests.
            std::lock_guard<StateLock> tree(stateLock_);
            if (event->GetElementId() == ManagerId)
                event->SetReply(ExecuteManagerEvent(event));
            else if (GUIElementPtr element = FindElement(event->GetElementId()))
                element->HandleEvent(event);
        } catch (const std::exception& e) {
            DebugOutput(FormatString("GUIEvent %d: %s\n", event->GetCode(), e.what()));
        }
        // Reached for an unknown element id too, so the sender gets a null reply instead of
        // waiting on.
        if (event->IsWaited()) {
            {
                std::lock_guard<std::mutex> lock(sendLock_);
                // Setting this under sendLock_ also makes the reply written before it visible to
                // the sender.
                event->done_ = true;
            }
            sendDone_.notify_all();
        }
    }
    // A nested call leaves drainer_ alone, or another thread could start while the outer loop is
    // still running.
    if (outermost) {
        {
            std::lock_guard<std::mutex> lock(drainLock_);
            drainer_ = std::thread::id();
        }
        drainDone_.notify_all();
    }
}

// Returns the reply for a request sent to the manager: the result of creating an element, or for
// an application code its own first value. Other codes do nothing and give null.
GUIValuePtr GUIManager::ExecuteManagerEvent(const GUIEventPtr& event)
{
    const int32_t code = event->GetCode();
    if (code >= GUICode::CreateLabel && code <= GUICode::CreateNumberFloat)
        return CreateRunTimeElement(event);
    if (code >= GUICode::FirstApplicationCode) {
        NotifyListeners(nullptr, code, event->GetValue(), event->GetValue2());
        return event->GetValue();
    }
    return nullptr;
}

// ---------------------------------------------------------------- listeners

void GUIManager::AddEventListener(IGUIEvent* listener)
{
    if (!listener)
        return;
    std::lock_guard<std::recursive_mutex> guard(listenerLock_);
    // The pointer is kept without owning the listener, which must be removed before it is
    // destroyed.
    listeners_.insert(listener);
}

void GUIManager::RemoveEventListener(IGUIEvent* listener)
{
    // Waits for a round running on another thread, so the caller must not hold anything a listener
    // may be waiting for.
    std::lock_guard<std::recursive_mutex> guard(listenerLock_);
    listeners_.erase(listener);
}

void GUIManager::NotifyListeners(const GUIElementPtr& element, int32_t code, GUIValuePtr value, GUIValuePtr value2)
{
    // The lock is held (re-entrantly) for the whole round, so a listener is never called
    // after its removal has returned on another thread. A listener may remove itself or
    // another one from inside the call: the round walks a copy and skips the removed.
    // A listener may wait for a thread that draws the menu: the state lock is let go.
    const int32_t depth = stateLock_.ReleaseAll();
    // Restores the lock even if a listener throws. Made before the guard below, it is destroyed
    // after it, so the state lock is not waited for with listenerLock_ held.
    struct Relock {
        StateLock& lock;
        int32_t depth;
        ~Relock() { lock.Restore(depth); }
    } relock{stateLock_, depth};
    std::lock_guard<std::recursive_mutex> guard(listenerLock_);
    // A listener added during the round is first called in the next one.
    const std::vector<IGUIEvent*> round(listeners_.begin(), listeners_.end());
    for (IGUIEvent* listener : round)
        if (listeners_.count(listener))
            listener->OnGuiEvent(element, code, value, value2);
}

}  // namespace ZARNMenu
