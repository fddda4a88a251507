// GUIManager: the one object through which the program deals with the menu. It owns
// the element tree and its id map, keeps the menu state, the current page and the
// focus, routes keys to the focused element, and runs the request queue: any thread
// posts (queue only) or sends (wait for the reply) requests, and the GUI thread drains
// them with ProcessEvents. Listeners (IGUIEvent) learn what the user did.
//
// Locks, outermost first: state lock (the element tree's state, see StateLock), queue
// lock, listener lock (held while listeners are called, never together with the state
// lock). The map, id, pinned, message and send locks are innermost: nothing else is
// locked while one of them is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "menu/GUIElement.h"
#include "menu/GUIElementValue.h"
#include "menu/GUIEvent.h"
#include "menu/GUIMessage.h"
#include "menu/IGUIEvent.h"
#include "menu/XmlTempNode.h"

namespace ZARNMenu {

// Status codes of Load (negative: failure).
inline constexpr HRESULT HResultOk = 0;
inline constexpr HRESULT HResultFalse = 1;  // a complete document
inline constexpr HRESULT HResultFail = static_cast<HRESULT>(0x80004005u);

// Menu states: bit 0 the menu is open, bit 1 the pinned panels are shown.
struct MenuState {
    static constexpr int32_t Closed = 0;
    static constexpr int32_t Open = 1;
    static constexpr int32_t ClosedPinned = 2;
    static constexpr int32_t OpenPinned = 3;
};

// The first id that AllocateElementId hands out.
inline constexpr int32_t FirstRunTimeElementId = 100000;

// The user's language for GUI.xml translations from a locale name: lower case, cut
// before the territory, codeset or modifier ("de_DE.UTF-8" and "de-DE" give "de").
// "C", "POSIX" and an empty name give "en".
std::string LanguageFromLocaleName(const std::string& localeName);
// LanguageFromLocaleName of LC_ALL, else LC_MESSAGES, else LANG.
std::string UserLanguage();

class GUIManager {
public:
    // Held while the element tree's state changes on the GUI thread (keys, clicks,
    // focus, the menu state, queued requests) and by a renderer that draws the menu on
    // another thread (the headset's). Re-entrant. NotifyListeners lets go of it for the
    // listeners' calls, so that a listener may wait for a drawing thread: closing the
    // headset's window joins its render thread. Usable with std::lock_guard.
    class StateLock {
    public:
        void lock();
        void unlock();
        bool HeldHere() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
        // Lets go completely when this thread holds it; the depth for Restore.
        int32_t ReleaseAll();
        void Restore(int32_t depth);

    private:
        std::mutex mutex_;
        std::atomic<std::thread::id> owner_{};
        int32_t depth_ = 0;  // only the owner touches it
    };

    GUIManager();
    virtual ~GUIManager();
    GUIManager(const GUIManager&) = delete;
    GUIManager& operator=(const GUIManager&) = delete;

    // --- GUI.xml (GUIManager_Load.cpp) ---
    // HResultFalse after a complete document; the reader's negative code when the
    // document broke off (the part before the break is applied); HResultFail without
    // a "GUI" root or an "Elements" section; a file error's code when unreadable.
    // A file larger than MaxLoadBytes, or one that makes more than MaxLoadNodes
    // elements and attributes, is refused (0x8007000E) before it costs much memory.
    HRESULT Load(const std::filesystem::path& path);
    static constexpr size_t MaxLoadBytes = 4u << 20;  // the shipped file is some 60 KB
    static constexpr size_t MaxLoadNodes = 1u << 17;
    // Why the last Load refused the file or applied only part of it (file and XML
    // errors, errors of the "Strings" and "Elements" sections), one line each.
    const std::vector<std::string>& GetLoadProblems() const { return loadProblems_; }
    const std::string& GetLanguage() const { return language_; }
    void SetLanguage(const std::string& language) { language_ = language; }

    StateLock& GetStateLock() { return stateLock_; }

    // --- menu state ---
    bool IsMenuVisible();
    int32_t GetMenuState() const { return menuState_.load(std::memory_order_relaxed); }
    void SetMenuState(int32_t state);
    void ShowMenu(bool open);

    // --- elements ---
    GUIElementPtr GetRoot() const { return root_; }
    void RegisterElement(const GUIElementPtr& element);
    // Erases the element's id from the map when the map holds this element under it.
    void UnregisterElement(const GUIElementPtr& element);
    GUIElementPtr FindElement(int32_t id) const;
    // Appends `element` as last child of `parent` (the root when empty) and registers
    // it; false when `element` is the parent itself or lies above it.
    bool AddElement(GUIElementPtr parent, const GUIElementPtr& element);
    int32_t CountChildren(GUIElementPtr element) const;
    std::vector<GUIElementPtr> GetChildren(GUIElementPtr element) const;

    // --- focus and keys ---
    GUIElementPtr GetCurrentPage() const { return currentPage_; }
    GUIElementPtr GetFocusedElement() const { return focused_; }
    // Makes the element's parent the current page and tells the listeners (codes 1, 2);
    // the focused flags are the caller's.
    void SetFocusedElement(const GUIElementPtr& element);
    // Scope 1 for the desktop keyboard, 2 for the VR controllers, 0xFF for clicks.
    bool OnKey(uint32_t scopeMask, int32_t virtualKey, bool down);
    // Shift, Control, Alt and Caps Lock as the window layer sees them (KeyMod* bits),
    // for the characters typed into text fields.
    void SetKeyModifiers(uint32_t modifiers) { keyModifiers_.store(modifiers, std::memory_order_relaxed); }
    uint32_t GetKeyModifiers() const { return keyModifiers_.load(std::memory_order_relaxed); }

    // --- request queue ---
    // PostEvent, SendEvent, ShowMessage and RemoveMessage are virtual so that tests can
    // watch what the application asks of the menu (tests/app/FakeMenuManager.h).
    virtual void PostEvent(int32_t elementId, int32_t code, GUIValuePtr value = nullptr, GUIValuePtr value2 = nullptr);
    // On the GUI thread the queue is drained at once; another thread waits until the
    // GUI thread has handled the request, or until StopEventProcessing.
    virtual GUIValuePtr SendEvent(int32_t elementId, int32_t code, GUIValuePtr value = nullptr,
                                  GUIValuePtr value2 = nullptr);
    void ProcessEvents();
    GUIValuePtr ExecuteManagerEvent(const GUIEventPtr& event);
    void SetGUIThread(std::thread::id thread);
    std::thread::id GetGUIThread() const;
    // The GUI thread no longer drains the queue (its window has closed): every sender
    // that waits returns with an empty reply, and later sends from other threads do
    // not wait. SetGUIThread lets a new GUI thread take over.
    void StopEventProcessing();
    // How many senders of other threads wait for their reply now.
    int32_t GetWaitingSenders() const;

    // --- listeners ---
    void AddEventListener(IGUIEvent* listener);
    void RemoveEventListener(IGUIEvent* listener);
    void NotifyListeners(const GUIElementPtr& element, int32_t code, GUIValuePtr value, GUIValuePtr value2);

    // --- timed messages (GUIManager_Services.cpp) ---
    virtual void ShowMessage(int32_t messageId, int32_t kind, uint32_t seconds, const std::string& text,
                             int32_t icon);
    virtual void RemoveMessage(int32_t messageId);
    // Drops expired messages; false (list untouched) when there is no message at all.
    bool GetActiveMessages(std::vector<std::shared_ptr<GUIMessage>>& messages);
    bool HasMessages();

    // --- pinned panels ---
    bool IsPinned(int32_t elementId);
    void Pin(int32_t elementId);
    void Unpin(int32_t elementId);
    // Appends the registered pinned elements in pin order; false when nothing is pinned.
    bool GetPinnedElements(std::vector<GUIElementPtr>& elements);
    void SetPinnedList(const std::vector<int32_t>& ids);
    std::vector<int32_t> GetPinnedList();

    // --- run-time element ids ---
    int32_t AllocateElementId();
    void FreeElementId(int32_t id);

private:
    // GUIManager_Load.cpp
    void ReadStrings(const XmlTempNodePtr& section);
    static bool GetLocalizedText(const XmlTempNodePtr& node, const std::string& language, std::string& text);
    void ReadElements(const XmlTempNodePtr& section, const GUIElementPtr& parent);
    void ReadChildNodes(const XmlTempNodePtr& node, const GUIElementPtr& element);

    // GUIManager_Services.cpp
    GUIValuePtr CreateRunTimeElement(const GUIEventPtr& event);

    bool OnGUIThread() const;

    StateLock stateLock_;
    GUIElementPtr root_;
    GUIElementPtr currentPage_;
    GUIElementPtr focused_;
    std::atomic<int32_t> menuState_{MenuState::Closed};  // the VR window reads it unlocked

    mutable std::mutex mapLock_;  // the VR render thread reads the map for pinned panels
    std::map<int32_t, GUIElementPtr> elements_;

    std::recursive_mutex queueLock_;
    // One thread drains the queue at a time (it may drain again from inside a handler);
    // no lock is held while an event is handled, so that handlers and the listeners
    // they notify may post and send from any thread without a lock-order cycle.
    std::mutex drainLock_;
    std::condition_variable drainDone_;
    std::thread::id drainer_;
    std::list<GUIEventPtr> queue_;
    mutable std::mutex threadLock_;
    std::thread::id guiThread_;

    // Done signals of sent events, and the end of processing.
    mutable std::mutex sendLock_;
    std::condition_variable sendDone_;
    bool processingStopped_ = false;
    int32_t waitingSenders_ = 0;

    std::recursive_mutex listenerLock_;
    std::set<IGUIEvent*> listeners_;  // not owned

    std::string language_;
    std::vector<std::string> loadProblems_;
    std::atomic<uint32_t> keyModifiers_{0};

    std::mutex idLock_;
    std::set<int32_t> usedIds_;

    std::recursive_mutex pinnedLock_;
    std::vector<int32_t> pinnedIds_;

    std::mutex messageLock_;
    std::map<int32_t, std::shared_ptr<GUIMessage>> messages_;
};

}  // namespace ZARNMenu
