// AngleScriptController: owns the one script the emulator runs at a time. It loads
// and unloads it, owns the script-visible objects, runs the event callbacks on a
// script thread of its own through a queue, counts the sixteen frame timers down,
// hears the SCRIPT action of breakpoint conditions, and runs the voxel view's render
// hooks synchronously on the caller's thread.
//
// Threads and locks: posting takes only the queue mutex and never waits for the
// script. The script thread pops under the queue mutex, then runs the handler under
// the script mutex (recursive), never holding both. Load and unload take the script
// mutex and, inside it, the queue mutex. A script that does not return within the
// abort time (10 s) that unload waits is aborted; when the program quits, the event
// or hook in progress is aborted at once.
//
// The voxel view's workers wait for the script mutex in the hooks, and the emulation
// thread waits for the workers at a frame end. So that no script can stop the
// emulation, a watchdog aborts a call that has run longer than the abort time while it
// keeps the view waiting (a hook, or a handler that a hook waits for); an aborted
// script runs no more handlers or hooks until the next load. A script waiting for the
// machine tells the frame end not to wait (IsEmulationNeeded).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/Listeners.h"
#include "script/AngleScriptRuntime.h"
#include "script/ScriptMachine.h"
#include "script/ScriptTypes.h"

class AngleScriptApp;
class AngleScriptAnimatorRotation;
class AngleScriptC64;
class AngleScriptDrive;
class AngleScriptExt3D;
class AngleScriptGUIManager;
class AngleScriptVR;
class IScriptVRWindow;
class AngleScriptSID;
class AngleScriptVIC;
class Computer;
class DiscDrive1541;
class IApplication;
class IScene3DTarget;
class SystemClock;
namespace ZARNMenu {
class GUIManager;
}

enum ScriptEventType : int32_t {
    EventNone = 0,
    EventUser = 1,
    EventLoad = 2,
    EventUnload = 3,
    EventJoystick = 4,
    EventKeyboard = 5,
    EventBreakC64 = 6,
    EventContinueC64 = 7,
    EventBreakDrive = 8,
    EventContinueDrive = 9,
    EventFrameEnd = 10,
    EventConditionC64 = 11,
    EventConditionDrive = 12,
    EventTimerTick = 13,
};

class AngleScriptController : public ITraceCallback {
public:
    static constexpr std::chrono::milliseconds DefaultAbortTime{10000};
    static constexpr int32_t EventTypeCount = 256;

    struct ScriptControllerEvent {
        int32_t type = EventNone;
        int64_t a = 0;
        int64_t b = 0;
        std::string text;
    };

    // The script thread's event list. A script slower than the frames must not make
    // it grow without bound, so frame ends and timer ticks are merged: at most one
    // frame end is pending (a later one is dropped into it, the script skips frame
    // ends), and at most one tick entry, which stands for every tick posted since it
    // was queued; the pop hands their number over in `a`. Not locked itself: the
    // controller guards it with its queue mutex.
    class EventList {
    public:
        void Push(ScriptControllerEvent event, bool toFront);
        // False when the list is empty.
        bool Pop(ScriptControllerEvent& event);
        // Drops every event and what the merged ones counted.
        void Clear();
        bool Empty() const { return events_.empty(); }
        size_t Count(int32_t type) const;

    private:
        std::deque<ScriptControllerEvent> events_;
        bool frameEndPending_ = false;
        uint64_t ticksPending_ = 0;  // not 0 exactly while a tick entry is queued
    };

    AngleScriptController();
    virtual ~AngleScriptController();
    AngleScriptController(const AngleScriptController&) = delete;
    AngleScriptController& operator=(const AngleScriptController&) = delete;

    // Creates the script objects and listens to the three systems' conditions. Any
    // pointer but the computer and the drives may be null.
    void Init(Computer* computer, DiscDrive1541* drive8, DiscDrive1541* drive9, IScene3DTarget* desktopWindow,
              ZARNMenu::GUIManager* menu, IApplication* application);
    // The headset window the script's VR object works on (null: none); set under the
    // script mutex, so no script member runs while it changes.
    void SetVRWindow(IScriptVRWindow* window);
    // Stops listening to the systems (shut-down, after the last unload).
    void Detach();
    // Script access to the machine waits for the clock's park; without a clock it is direct.
    void SetClock(SystemClock* clock) { machine_.SetClock(clock); }
    // How long unload waits for the script, and how long a call may keep the voxel
    // view waiting, before the script is aborted (tests shorten it).
    void SetAbortTime(std::chrono::milliseconds time) { abortTime_.store(time.count()); }
    std::chrono::milliseconds GetAbortTime() const { return std::chrono::milliseconds(abortTime_.load()); }
    // True while script code waits for the emulation thread (a machine access): the
    // voxel view's frame end must not wait for its workers then.
    bool IsEmulationNeeded() const { return machine_.IsWaiting(); }
    // True once the running script was aborted (until the next load or unload).
    bool IsAborted() const { return aborting_.load(); }
    // The program is ending: a script's compile under way ends at once (its child is
    // ended) and loads nothing, and no script is built any more. Any thread, no lock.
    void AbandonBuilds() { buildsAbandoned_.store(true); }

    // Empty when the script runs, else the reason.
    std::string LoadScript(const std::string& path, IAnglescriptRuntimeCallback* callback);
    void Unload();
    // The program quits: a script in an endless loop must not hold it up. The event the
    // script thread is handling (whether its call has begun or not) and a hook in
    // progress are aborted now, which ends the script as an overdue one is ended; with
    // nothing in progress the unload that follows runs as ever.
    void AbortForQuit();
    void PostEvent(int32_t type, int64_t a, int64_t b, const char* text, bool toFront, bool force);

    // The frame glue: frame end at the back, timer tick at the front, both under
    // one lock so that the script thread cannot take the frame end before the tick.
    // Both merge into the ones still pending (EventList).
    void PostFrameEnd();
    // The number of queued entries of the type (a merged entry counts once).
    size_t QueuedCount(int32_t type) const;
    bool IsRunning() const { return running_.load(std::memory_order_relaxed); }
    bool IsEnabled(int32_t type) const
    {
        return static_cast<uint32_t>(type) < EventTypeCount && enabled_[static_cast<size_t>(type)].load(std::memory_order_relaxed);
    }
    const std::string& GetLastScriptPath() const { return lastScriptPath_; }
    // True while the calling thread runs script code (a handler or a render hook):
    // a load from there would wait for the script that asks for it.
    static bool IsInsideScript();

    // Render hooks (any thread): the script's answer, or the answer without a script.
    bool OnSprite(int32_t view, SpriteInfo* sprite, BlockManipulation* block);
    int32_t OnChar(int32_t view, CharInfo* character, BlockManipulation* background, BlockManipulation* foreground);
    bool GetDepthMap(int32_t view, int32_t index, bool front, int32_t& width, int32_t& height, float*& data);
    bool OnGetModel(int32_t view, int32_t model, ModelDescription* description);
    void OnCharsFinished(int32_t view, WorldManipulation* world);
    void OnSpritesFinished(int32_t view, WorldManipulation* world);

    // ITraceCallback
    void OnTrace(SystemTrace*, SystemBase*, const char*, const char*, const char*, uint64_t, int32_t,
                 const char*) override
    {
    }
    void OnConditionDo(SystemTrace*, uint32_t, int32_t, const char*, bool) override {}
    void OnConditionScript(SystemTrace* trace, uint32_t systemMask, int32_t condition, const char* text) override;

    // The script objects (tests and the application services read them).
    AngleScriptApp* GetApp() const { return app_.get(); }
    AngleScriptAnimatorRotation* GetRotationAnimator() const { return animator_.get(); }

private:
    void RunScriptThread();
    void RunWatchdog();
    // Aborts the running call and stops the script (the caller holds callLock_).
    void AbortScript(bool quitting = false);
    // A hook takes the script mutex unless the script is aborted meanwhile.
    bool LockForHook();
    void RunHandler(const ScriptControllerEvent& event);
    // Counts the timers down by the given number of ticks, one tick after the other.
    void OnTimerTick(uint64_t ticks);
    // Prepares the bound function, lets setArguments fill the arguments and runs it;
    // false when the function is missing or did not finish (an exception, an abort).
    template <typename SetArguments>
    bool Call(AngleScriptRuntime::Callback which, SetArguments setArguments);
    void RegisterObjects(AngelScript::asIScriptEngine* engine);
    bool HasHook(AngleScriptRuntime::Callback which) const;

    std::array<std::atomic<bool>, EventTypeCount> enabled_{};
    // Which functions the loaded script has, for the hooks' test without the lock: the
    // runtime itself may be deleted meanwhile by an unload.
    std::array<std::atomic<bool>, AngleScriptRuntime::CallbackCount> bound_{};

    mutable std::mutex queueLock_;
    EventList events_;
    std::condition_variable queueSignal_;  // queued or stop, for the script thread
    std::condition_variable idleSignal_;   // the list was found empty
    bool queued_ = false;
    bool idle_ = true;
    std::atomic<bool> stop_{false};  // written under the queue mutex, read by a thread waiting for the script mutex

    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::atomic<int64_t> abortTime_{DefaultAbortTime.count()};

    // The call being executed (handler or hook), for the watchdog.
    std::mutex callLock_;
    std::condition_variable watchdogSignal_;
    std::thread watchdog_;
    bool watchdogStop_ = false;
    bool callActive_ = false;
    bool callIsHook_ = false;
    bool handling_ = false;   // the script thread has taken an event and not finished it
    bool quitAbort_ = false;  // the program quit while it handled that event
    std::chrono::steady_clock::time_point callStart_{};
    std::atomic<int32_t> hookWaiters_{0};  // hooks waiting for the script mutex
    IScriptVRWindow* vrWindow_ = nullptr;  // kept for an Init that comes later
    std::recursive_mutex scriptLock_;
    // Load and unload, one at a time from any threads (recursive: a failed build unloads inside the load).
    std::recursive_mutex lifecycleLock_;
    std::atomic<bool> running_{false};
    std::atomic<bool> aborting_{false};  // an overdue script: run no more handlers
    std::atomic<bool> buildsAbandoned_{false};  // set by AbandonBuilds

    ScriptMachine machine_;
    std::unique_ptr<AngleScriptApp> app_;
    std::unique_ptr<AngleScriptC64> c64_;
    std::unique_ptr<AngleScriptDrive> drive8_, drive9_;
    std::unique_ptr<AngleScriptGUIManager> gui_;
    std::unique_ptr<AngleScriptVR> vr_;
    std::unique_ptr<AngleScriptVIC> vic_;
    std::unique_ptr<AngleScriptSID> sid_;
    std::unique_ptr<AngleScriptExt3D> ext3D_;
    std::unique_ptr<AngleScriptAnimatorRotation> animator_;

    // The runtime pointer is written under the script mutex and read without it
    // by the hooks' first test.
    std::atomic<AngleScriptRuntime*> runtime_{nullptr};
    std::string lastScriptPath_;

    Computer* computer_ = nullptr;
    DiscDrive1541* drive8System_ = nullptr;
    DiscDrive1541* drive9System_ = nullptr;
};
