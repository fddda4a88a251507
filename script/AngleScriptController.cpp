/*
 * Runs one script at a time and connects it to the emulated machine and the renderer. LoadScript
 * builds the script, notes which callbacks it has and starts a script thread and a watchdog.
 * Events posted by other threads wait in a queue for the script thread, while render hooks call
 * the script directly on the renderer's threads. Both ways meet in Call, which uses the one script
 * context and therefore needs scriptLock_ held. Locks are taken in the order lifecycleLock_,
 * scriptLock_, queueLock_, callLock_, and Unload undoes a load in a fixed order.
 */
#include "script/AngleScriptController.h"

#include <unistd.h>

#include <algorithm>

#include <angelscript.h>
#include <angelscript/scriptgrid.h>

#include "core/Log.h"
#include "core/String.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "script/AngleScriptApp.h"
#include "script/AngleScriptDevices.h"
#include "script/AngleScriptExt3D.h"
#include "script/AngleScriptGUIManager.h"
#include "script/AngleScriptVR.h"
#include "script/AngleScriptQueue.h"
#include "script/AngleScriptSystemBase.h"

using namespace AngelScript;

namespace {

// Every thread that enters the engine gives the engine's per-thread data back when it ends.
struct EngineThread {
    ~EngineThread() { asThreadCleanup(); }
};

// Has to be called on a thread before it uses the engine. The thread_local object is made on a
// thread's first pass and its destructor runs when that thread ends, so repeated calls cost next
// to nothing.
void EnterEngine()
{
    thread_local EngineThread entered;
    (void)entered;
}

// A waiter notices a free mutex, or its reason to give up, about 2 ms late at worst in normal
// scheduling.
constexpr std::chrono::milliseconds LockPoll{2};

// Takes the mutex unless giveUp() turns true first. Polled: a timed mutex wait is
// not seen by the thread sanitizer, and the waits here are rare and short.
template <typename GiveUp>
bool LockUnless(std::recursive_mutex& mutex, GiveUp giveUp)
{
    // The mutex is tried before giveUp is asked, so a free mutex is taken even when the deadline
    // has already passed.
    while (!mutex.try_lock()) {
        if (giveUp())
            return false;
        std::this_thread::sleep_for(LockPoll);
    }
    // The mutex is now held with no guard around it; the caller has to adopt it.
    return true;
}

}  // namespace

AngleScriptController::AngleScriptController()
{
    // The engine is used from the script thread, the loading thread and the voxel workers.
    asPrepareMultithread();
}

AngleScriptController::~AngleScriptController()
{
    // The owner unloads first; a thread left over would use the objects below.
    Unload();
    // Comes after Unload, when no script thread is left; it takes this object out of the trace
    // callback lists before its memory goes.
    Detach();
}

// Has to run before LoadScript, because RegisterObjects offers a script only the objects made
// here. The computer and either drive may be null; their script objects are then not made.
void AngleScriptController::Init(Computer* computer, DiscDrive1541* drive8, DiscDrive1541* drive9,
                                 IScene3DTarget* desktopWindow, ZARNMenu::GUIManager* menu, IApplication* application)
{
    computer_ = computer;
    drive8System_ = drive8;
    drive9System_ = drive9;
    app_ = std::make_unique<AngleScriptApp>(application);
    if (computer) {
        c64_ = std::make_unique<AngleScriptC64>(computer, &machine_);
        vic_ = std::make_unique<AngleScriptVIC>(computer->getVIC(), &machine_);
        sid_ = std::make_unique<AngleScriptSID>(computer->getSID(), &machine_);
    }
    if (drive8)
        drive8_ = std::make_unique<AngleScriptDrive>(drive8, SystemMaskDrive8, &machine_);
    if (drive9)
        drive9_ = std::make_unique<AngleScriptDrive>(drive9, SystemMaskDrive9, &machine_);
    gui_ = std::make_unique<AngleScriptGUIManager>(menu);
    vr_ = std::make_unique<AngleScriptVR>(application);
    {
        // The headset may have opened before the script objects were made.
        std::lock_guard<std::recursive_mutex> guard(scriptLock_);
        // The lock covers vrWindow_, which SetVRWindow may be changing from another thread.
        vr_->SetWindow(vrWindow_);
    }
    ext3D_ = std::make_unique<AngleScriptExt3D>(desktopWindow);
    animator_ = std::make_unique<AngleScriptAnimatorRotation>();
    // The casts bring the three pointers to one type and leave null as null. Being a trace
    // callback is what leads to OnConditionScript.
    for (SystemBase* system : {static_cast<SystemBase*>(computer), static_cast<SystemBase*>(drive8),
                               static_cast<SystemBase*>(drive9)})
        if (system)
            system->getTrace().AddTraceCallback(this);
}

// Before Init the window is only remembered, and Init passes it on. The lock keeps the change from
// falling into the middle of a handler or a hook.
void AngleScriptController::SetVRWindow(IScriptVRWindow* window)
{
    std::lock_guard<std::recursive_mutex> guard(scriptLock_);
    vrWindow_ = window;
    if (vr_)
        vr_->SetWindow(window);
}

void AngleScriptController::Detach()
{
    for (SystemBase* system : {static_cast<SystemBase*>(computer_), static_cast<SystemBase*>(drive8System_),
                               static_cast<SystemBase*>(drive9System_)})
        if (system)
            system->getTrace().RemoveTraceCallback(this);
    // Cleared so that a second call, such as the destructor's after an explicit Detach, finds
    // nothing to remove.
    computer_ = nullptr;
    drive8System_ = drive9System_ = nullptr;
}

// Registrations belong to one engine, so this runs again for each engine that is created. An
// object that wasn't made is left out, and a script that names it doesn't compile.
void AngleScriptController::RegisterObjects(asIScriptEngine* engine)
{
    if (app_)
        app_->Register(engine);
    if (c64_) {
        engine->RegisterObjectType("C64Type", 0, asOBJ_REF | asOBJ_NOCOUNT);
        c64_->RegisterMethods(engine, "C64Type");
        c64_->RegisterGlobal(engine, "C64Type", "C64");
    }
    // Both drives share one script type, so the type and its methods are registered once, through
    // whichever drive exists; then each drive present gets its own global.
    if (drive8_ || drive9_) {
        engine->RegisterObjectType("DriveType", 0, asOBJ_REF | asOBJ_NOCOUNT);
        (drive8_ ? drive8_ : drive9_)->RegisterMethods(engine, "DriveType");
        if (drive8_)
            drive8_->RegisterGlobal(engine, "DriveType", "D8");
        if (drive9_)
            drive9_->RegisterGlobal(engine, "DriveType", "D9");
    }
    if (vic_)
        vic_->Register(engine);
    if (sid_)
        sid_->Register(engine);
    if (gui_)
        gui_->Register(engine);
    if (vr_)
        vr_->Register(engine);
    if (ext3D_)
        ext3D_->Register(engine);
    if (animator_)
        animator_->Register(engine);
    RegisterScriptQueues(engine);
}

// ---------------------------------------------------------------- load and unload

bool AngleScriptController::IsInsideScript() { return asGetActiveContext() != nullptr; }

// Returns an empty string on success and otherwise the message to show. The previous script is
// gone in both cases, except when the call comes from the script's own thread, which is refused
// first.
std::string AngleScriptController::LoadScript(const std::string& path, IAnglescriptRuntimeCallback* callback)
{
    // Unloading from the script's own thread would wait for that thread to end.
    if (std::this_thread::get_id() == threadId_.load())
        return "A script can not load a script from its own callbacks\n";
    // Held to the end, so that no other load or unload can come between removing the old script
    // and starting the new threads.
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycleLock_);
    Unload();
    // Also held to the end: the new script thread can start, but its first handler waits until
    // everything below is in place.
    std::unique_lock<std::recursive_mutex> script(scriptLock_);
    EnterEngine();

    auto* runtime = new AngleScriptRuntime(callback);
    // Stored before the build so that Unload can find and delete it when the build fails.
    runtime_.store(runtime);
    // Registering the add-ons and the program's objects is most of the engine's
    // set-up; a script that cannot be read fails without them, with the reason.
    const bool readable = access(path.c_str(), R_OK) == 0;
    runtime->CreateEngine(!readable);
    asIScriptEngine* engine = runtime->GetEngine();
    if (engine && readable)
        RegisterObjects(engine);
    std::string result = runtime->BuildModule(path, &buildsAbandoned_);
    // When the file still can't be read, the first message stands and there is no second build.
    if (engine && !readable && (result.empty() || access(path.c_str(), R_OK) == 0)) {
        // It appeared in between: built again with everything registered.
        runtime->Release();
        runtime->CreateEngine();
        // The second CreateEngine starts from a fresh engine, which knows none of the objects yet.
        if (asIScriptEngine* again = runtime->GetEngine())
            RegisterObjects(again);
        result = runtime->BuildModule(path, &buildsAbandoned_);
    }
    // No thread has been started yet, so Unload has only the runtime and the flags to clear.
    if (!result.empty()) {
        Unload();
        return result;
    }

    // Compared before the path is replaced, and a failed build never gets here: loading A, failing
    // on B and loading A again still counts as the same path.
    const bool samePath = path == lastScriptPath_;
    lastScriptPath_ = path;
    if (app_)
        app_->SetScriptPath(path);

    using R = AngleScriptRuntime;
    const auto bound = [&](R::Callback which) { return runtime->GetFunction(which) != nullptr; };
    const auto enable = [&](int32_t type, bool on) { enabled_[static_cast<size_t>(type)].store(on); };
    // Two tables are filled: bound_ goes by callback and is read by the render hooks, enabled_
    // goes by event type and is read when events are posted.
    for (int32_t which = 0; which < R::CallbackCount; ++which)
        bound_[static_cast<size_t>(which)].store(bound(static_cast<R::Callback>(which)));
    enable(EventUser, bound(R::CallOnUser));
    enable(EventLoad, bound(R::CallOnLoad));
    enable(EventUnload, bound(R::CallOnUnload));
    enable(EventJoystick, bound(R::CallOnJoystick));
    enable(EventKeyboard, bound(R::CallOnKeyboard));
    // The computer and the drives have separate event types but share one script callback;
    // RunHandler tells them apart by a device number.
    enable(EventBreakC64, bound(R::CallOnBreak));
    enable(EventBreakDrive, bound(R::CallOnBreak));
    enable(EventContinueC64, bound(R::CallOnContinue));
    enable(EventContinueDrive, bound(R::CallOnContinue));
    enable(EventFrameEnd, bound(R::CallOnFrameEnd));
    enable(EventConditionC64, bound(R::CallOnCondition));
    enable(EventConditionDrive, bound(R::CallOnCondition));
    enable(EventTimerTick, bound(R::CallOnTimer));

    {
        // A stop_ left true would end the new thread at once.
        std::lock_guard<std::mutex> queue(queueLock_);
        stop_ = false;
        queued_ = false;
    }
    aborting_ = false;
    {
        std::lock_guard<std::mutex> call(callLock_);
        watchdogStop_ = false;
        callActive_ = false;
    }
    watchdog_ = std::thread(&AngleScriptController::RunWatchdog, this);
    thread_ = std::thread(&AngleScriptController::RunScriptThread, this);
    // Call compares against this id to tell a handler from a hook. The new thread can't reach Call
    // before it is stored, because scriptLock_ is still held here.
    threadId_.store(thread_.get_id());
    // Forced: the running flag goes on only after the load event is queued.
    PostEvent(EventLoad, samePath ? 1 : 0, 0, path.c_str(), false, true);
    // From here on PostEvent accepts events without being forced.
    running_ = true;
    return std::string();
}

// Shuts down in steps: let the queued events finish, get the script mutex, end both threads, then
// delete the runtime. With no script loaded the waits and joins are skipped and only flags are
// reset.
void AngleScriptController::Unload()
{
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycleLock_);
    // One deadline serves both waits below, so a stuck script is given one abort time in total and
    // not one for each wait.
    const auto deadline = std::chrono::steady_clock::now() + GetAbortTime();
    if (running_) {
        std::unique_lock<std::mutex> queue(queueLock_);
        if (IsEnabled(EventUnload)) {
            // Pushed directly because PostEvent would lock queueLock_, which this thread already
            // holds.
            events_.Push({EventUnload, 0, 0, std::string()}, false);
            // Without this the wait below could end at once on an idle_ left over from earlier.
            idle_ = false;
            queued_ = true;
            queueSignal_.notify_one();
        }
        // New events are turned away from here on, while the script thread goes on with those
        // already queued, the unload event last among them.
        running_ = false;
        // Ends when the queue has been worked off or the deadline passes. Which of the two it was
        // doesn't matter here, as the mutex below is tried either way.
        idleSignal_.wait_until(queue, deadline, [&] { return idle_; });
    }

    std::unique_lock<std::recursive_mutex> script(scriptLock_, std::defer_lock);
    if (LockUnless(scriptLock_, [&] { return std::chrono::steady_clock::now() >= deadline; })) {
        // LockUnless has already locked the mutex; adopting it makes sure it is released on
        // return. LoadScript may hold it already on this thread, which the recursive mutex allows.
        script = std::unique_lock<std::recursive_mutex>(scriptLock_, std::adopt_lock);
    } else {
        // A handler that never returns (an endless loop) must not hang the program.
        {
            std::lock_guard<std::mutex> call(callLock_);
            // The watchdog or a quit may have aborted the script already.
            if (!aborting_)
                AbortScript();
        }
        // Waits without a limit now: the aborted call returns from Execute and its thread lets go
        // of the mutex.
        script.lock();
    }

    // Done with the script mutex held, so no hook is inside the script; later hooks and posts see
    // false and turn back.
    for (auto& flag : enabled_)
        flag.store(false);
    for (auto& flag : bound_)
        flag.store(false);
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> queue(queueLock_);
            // Set under the queue lock so that the thread can't miss the wake-up between its test
            // and its wait. If it is waiting for the script mutex instead, it polls stop_ and
            // gives up, so the join can't deadlock.
            stop_ = true;
            queueSignal_.notify_all();
        }
        thread_.join();
        // Thread ids can be reused; a stale one could make an unrelated thread pass for the script
        // thread.
        threadId_.store(std::thread::id());
    }
    if (watchdog_.joinable()) {
        {
            std::lock_guard<std::mutex> call(callLock_);
            watchdogStop_ = true;
            watchdogSignal_.notify_all();
        }
        watchdog_.join();
    }
    {
        // Events that were never handled are dropped here, and the queue is left as a fresh load
        // expects it.
        std::lock_guard<std::mutex> queue(queueLock_);
        events_.Clear();
        queued_ = false;
        idle_ = true;
        stop_ = false;
    }
    // The pointer is taken out before the object is deleted, so runtime_ never holds the address
    // of a deleted runtime.
    if (AngleScriptRuntime* runtime = runtime_.exchange(nullptr)) {
        EnterEngine();  // releasing the engine makes this thread's engine data
        delete runtime;
    }
    aborting_ = false;
    std::lock_guard<std::mutex> call(callLock_);
    quitAbort_ = false;
}

// Events are dropped silently when the script has no callback for them or isn't running; force
// skips only the running test. The text is copied into the queue, and null becomes an empty
// string.
void AngleScriptController::PostEvent(int32_t type, int64_t a, int64_t b, const char* text, bool toFront, bool force)
{
    if (!IsEnabled(type) || (!running_.load(std::memory_order_relaxed) && !force))
        return;
    std::lock_guard<std::mutex> queue(queueLock_);
    events_.Push({type, a, b, text ? std::string(text) : std::string()}, toFront);
    idle_ = false;
    queued_ = true;
    queueSignal_.notify_one();
}

// Queues up to two events under a single lock. A script with neither callback costs no lock at all
// per frame.
void AngleScriptController::PostFrameEnd()
{
    const bool frameEnd = IsEnabled(EventFrameEnd);
    const bool tick = IsEnabled(EventTimerTick);
    if ((!frameEnd && !tick) || !running_.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> queue(queueLock_);
    if (frameEnd)
        events_.Push({EventFrameEnd, 0, 0, std::string()}, false);
    // Ticks go to the front, ahead of events already waiting, so a long queue delays timers less.
    if (tick)
        events_.Push({EventTimerTick, 0, 0, std::string()}, true);
    idle_ = false;
    queued_ = true;
    queueSignal_.notify_one();
}

// Merged events count as one: however many ticks are pending, EventTimerTick gives 1 at most.
size_t AngleScriptController::QueuedCount(int32_t type) const
{
    std::lock_guard<std::mutex> queue(queueLock_);
    return events_.Count(type);
}

// ---------------------------------------------------------------- event list

void AngleScriptController::EventList::Push(ScriptControllerEvent event, bool toFront)
{
    // At most one frame end waits at a time. A script slower than the frame rate misses the extra
    // ones instead of building up a backlog.
    if (event.type == EventFrameEnd) {
        if (frameEndPending_)
            return;
        frameEndPending_ = true;
    } else if (event.type == EventTimerTick) {
        // Ticks are merged but counted: three pushes before a pop leave one entry and a count of
        // 3.
        if (ticksPending_++ != 0)
            return;
    }
    if (toFront)
        events_.push_front(std::move(event));
    else
        events_.push_back(std::move(event));
}

bool AngleScriptController::EventList::Pop(ScriptControllerEvent& event)
{
    if (events_.empty())
        return false;
    event = std::move(events_.front());
    events_.pop_front();
    if (event.type == EventFrameEnd) {
        frameEndPending_ = false;
    } else if (event.type == EventTimerTick) {
        // The count is read when the event leaves the queue, so ticks that came in while it waited
        // are included; the three pushes above arrive as a = 3.
        event.a = static_cast<int64_t>(ticksPending_);
        ticksPending_ = 0;
    }
    return true;
}

// The marks have to go with the entries: a frameEndPending_ left true would keep out every later
// frame end.
void AngleScriptController::EventList::Clear()
{
    events_.clear();
    frameEndPending_ = false;
    ticksPending_ = 0;
}

size_t AngleScriptController::EventList::Count(int32_t type) const
{
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                             [type](const ScriptControllerEvent& e) { return e.type == type; }));
}

// ---------------------------------------------------------------- script thread

void AngleScriptController::RunScriptThread()
{
    EnterEngine();
    for (;;) {
        ScriptControllerEvent event;
        {
            std::unique_lock<std::mutex> queue(queueLock_);
            // The condition is tested before sleeping, so an event queued before the thread got
            // here isn't missed.
            queueSignal_.wait(queue, [&] { return stop_ || queued_; });
            // Stopping wins over waiting events; Unload clears those.
            if (stop_)
                break;
            if (events_.Pop(event)) {
                // In progress from here on, for a quit (queue, then call lock: no one
                // takes them the other way round).
                std::lock_guard<std::mutex> call(callLock_);
                handling_ = true;
            }
            // Reset only when the list is empty, so with more events waiting the next round
            // doesn't sleep.
            if (events_.Empty())
                queued_ = false;
        }
        bool stopped = false;
        // After an abort events are still taken out but not run, so the queue empties and Unload's
        // wait can end.
        if (event.type != EventNone && !aborting_) {
            // Unload holds the script mutex while it stops this thread: give up then.
            stopped = !LockUnless(scriptLock_, [&] { return stop_.load(); });
            if (!stopped) {
                std::unique_lock<std::recursive_mutex> script(scriptLock_, std::adopt_lock);
                // Tested again because the script may have been aborted while this thread waited
                // for the mutex.
                if (!aborting_ && runtime_.load())
                    RunHandler(event);
            }
        }
        {
            // A quit request that met an event without a call ends with that event and must not
            // abort a later one.
            std::lock_guard<std::mutex> call(callLock_);
            handling_ = false;
            quitAbort_ = false;
        }
        if (stopped)
            break;
        // Idle only once the last event's handler has returned, so that unload
        // finds every event queued before it handled.
        std::lock_guard<std::mutex> queue(queueLock_);
        if (events_.Empty()) {
            idle_ = true;
            idleSignal_.notify_all();
        }
    }
    running_ = false;
}

// Holds callLock_ except while it sleeps in wait_for, which is when Call can mark its start and
// end.
void AngleScriptController::RunWatchdog()
{
    std::unique_lock<std::mutex> call(callLock_);
    while (!watchdogStop_) {
        const auto limit = GetAbortTime();
        // Looks eight times per limit: with 800 ms it wakes every 100 ms, so an overdue call is
        // caught up to about 100 ms late. The floor of 1 ms keeps a limit under 8 ms from making
        // this a busy loop.
        watchdogSignal_.wait_for(call, std::max(limit / 8, std::chrono::milliseconds(1)));
        if (watchdogStop_ || !callActive_ || aborting_)
            continue;
        // Only a call that keeps the voxel view waiting is overdue: a long handler
        // alone holds nothing up (unload has its own limit).
        const bool blocking = callIsHook_ || hookWaiters_.load() > 0;
        // The time runs from the start of the call, not from when a hook began to wait: a handler
        // already past the limit is aborted at the next look once a hook needs the script.
        if (blocking && std::chrono::steady_clock::now() - callStart_ >= limit)
            AbortScript();
    }
}

// The caller has to hold callLock_, which keeps callActive_ from changing between the test and the
// abort. If no call is active, the flag alone is enough, because Call reads it before it executes.
// It stays set until an unload or the next load clears it, so the script gets no more events or
// hooks.
void AngleScriptController::AbortScript(bool quitting)
{
    aborting_ = true;
    running_ = false;
    // The one context serves the handlers and the hooks: whichever runs is stopped.
    if (AngleScriptRuntime* runtime = runtime_.load())
        if (asIScriptContext* context = runtime->GetContext())
            if (callActive_)
                context->Abort();
    if (quitting)
        LogFormat(EngineLogCategory, "Script[%s] was still running when the program quit and was aborted\n",
                  lastScriptPath_.c_str());
    else
        LogFormat(EngineLogCategory, "Script[%s] did not return within %d ms and was aborted\n",
                  lastScriptPath_.c_str(), static_cast<int>(GetAbortTime().count()));
}

// Doesn't wait for anything. A running call is aborted at once; an event taken from the queue
// whose call hasn't begun is marked, and Call aborts it; with neither, nothing happens.
void AngleScriptController::AbortForQuit()
{
    std::lock_guard<std::mutex> call(callLock_);
    if (aborting_)
        return;
    if (callActive_)
        AbortScript(true);
    else if (handling_)
        quitAbort_ = true;  // its call is about to begin: it is aborted there
}

// On true the script mutex is held and the hook has to adopt it; on false it has been released
// again. Counting the waiters is how the watchdog learns that a handler is holding up the view.
bool AngleScriptController::LockForHook()
{
    // Bounded by the watchdog: a holder that keeps a hook waiting past the abort time
    // is aborted, and the mutex comes free.
    hookWaiters_.fetch_add(1);
    scriptLock_.lock();
    hookWaiters_.fetch_sub(1);
    // The script may have been aborted during the wait, perhaps to let this very hook through.
    if (aborting_) {
        scriptLock_.unlock();
        return false;
    }
    return true;
}

// Runs one script callback to its end on the calling thread, which has to hold scriptLock_. True
// means that it finished normally; a missing callback, an abort or a script exception gives false.
template <typename SetArguments>
bool AngleScriptController::Call(AngleScriptRuntime::Callback which, SetArguments setArguments)
{
    AngleScriptRuntime* runtime = runtime_.load();
    if (!runtime)
        return false;
    asIScriptFunction* function = runtime->GetFunction(which);
    asIScriptContext* context = runtime->GetContext();
    // The mutex is recursive, so a hook reached from inside a handler on the same thread gets this
    // far; Prepare refuses a context that is already executing, and the hook falls back to its
    // default.
    if (!function || !context || context->Prepare(function) < 0)
        return false;
    // Arguments can only be set on a prepared context, so this has to stay between Prepare and
    // Execute.
    setArguments(context);
    {
        // Testing for an abort and marking the call active happen under one lock: an abort either
        // is seen here or finds the call active and stops it.
        std::lock_guard<std::mutex> call(callLock_);
        // A quit request is meant for the handler that was about to start, so a hook on another
        // thread leaves it alone.
        if (quitAbort_ && !aborting_ && std::this_thread::get_id() == threadId_.load())
            AbortScript(true);
        if (aborting_)
            return false;
        callActive_ = true;
        callIsHook_ = std::this_thread::get_id() != threadId_.load();
        callStart_ = std::chrono::steady_clock::now();
    }
    // callLock_ is free during the call; otherwise neither the watchdog nor a quit could abort it.
    const int result = context->Execute();
    std::lock_guard<std::mutex> call(callLock_);
    callActive_ = false;
    // The caller may read the return value from the context only when this is true, and only while
    // it still holds the script mutex.
    return result == asEXECUTION_FINISHED;
}

// Translates a queued event into the script callback's arguments; what a and b hold depends on the
// event type.
void AngleScriptController::RunHandler(const ScriptControllerEvent& event)
{
    using R = AngleScriptRuntime;
    // Only the low 32 bits are passed: -1 becomes 0xFFFFFFFF, which a script int reads as -1
    // again.
    const auto a = static_cast<asDWORD>(event.a);
    const auto b = static_cast<asDWORD>(event.b);
    const bool isDrive = event.b == 8 || event.b == 9;
    // The event is const but SetArgObject takes a plain pointer, so the text is copied to a local
    // that lasts through the call.
    std::string text = event.text;
    switch (event.type) {
    case EventUser: Call(R::CallOnUser, [&](asIScriptContext* c) { c->SetArgDWord(0, a); }); break;
    // A script bool is one byte wide, hence SetArgByte. It is true when the same path was loaded
    // again.
    case EventLoad: Call(R::CallOnLoad, [&](asIScriptContext* c) { c->SetArgByte(0, event.a != 0); }); break;
    case EventUnload: Call(R::CallOnUnload, [](asIScriptContext*) {}); break;
    case EventJoystick:
        Call(R::CallOnJoystick, [&](asIScriptContext* c) {
            c->SetArgDWord(0, a);
            c->SetArgDWord(1, b);
        });
        break;
    case EventKeyboard:
        Call(R::CallOnKeyboard, [&](asIScriptContext* c) {
            c->SetArgByte(0, event.a != 0);
            c->SetArgDWord(1, b);
        });
        break;
    case EventBreakC64:
    case EventContinueC64:
    case EventBreakDrive:
    case EventContinueDrive: {
        const bool drive = event.type == EventBreakDrive || event.type == EventContinueDrive;
        // A drive event that names no drive 8 or 9 is dropped.
        if (drive && !isDrive)
            break;
        const bool isBreak = event.type == EventBreakC64 || event.type == EventBreakDrive;
        Call(isBreak ? R::CallOnBreak : R::CallOnContinue, [&](asIScriptContext* c) {
            // The script sees device 0 for the computer and 8 or 9 for a drive: a = 3 from drive 9
            // calls the callback with (9, 3).
            c->SetArgDWord(0, drive ? b : 0);
            c->SetArgDWord(1, a);
        });
        break;
    }
    case EventFrameEnd: Call(R::CallOnFrameEnd, [](asIScriptContext*) {}); break;
    case EventConditionC64:
    case EventConditionDrive: {
        const bool drive = event.type == EventConditionDrive;
        if (drive && !isDrive)
            break;
        Call(R::CallOnCondition, [&](asIScriptContext* c) {
            c->SetArgDWord(0, drive ? b : 0);
            c->SetArgDWord(1, a);
            c->SetArgObject(2, &text);
        });
        break;
    }
    case EventTimerTick: OnTimerTick(static_cast<uint64_t>(event.a)); break;
    default: break;
    }
}

// Timers count down in ticks, and OnTimer is called with the index of each one that runs out. The
// loop ends early once no timer is running or the script is aborted.
void AngleScriptController::OnTimerTick(uint64_t ticks)
{
    AngleScriptRuntime* runtime = runtime_.load();
    if (!runtime)
        return;
    // A script that lagged gets the ticks it missed one by one, so that each timer
    // fires as often and in the same order as it would have.
    for (uint64_t tick = 0; tick < ticks && runtime->TimersActive() && !aborting_; ++tick) {
        bool active = false;
        for (int32_t i = 0; i < AngleScriptRuntime::TimerCount; ++i) {
            AngleScriptRuntime::ScriptTimer& timer = runtime->Timer(i);
            // 0 means that the timer is off. A timer set to 3 is lowered to 2, then 1, and fires
            // on the third tick.
            if (timer.remaining != 0 && --timer.remaining == 0) {
                Call(AngleScriptRuntime::CallOnTimer,
                     [&](asIScriptContext* c) { c->SetArgDWord(0, static_cast<asDWORD>(i)); });
                // Read after the call, so a SetTimer inside OnTimer takes effect.
                if (timer.interval != 0)
                    timer.remaining = timer.interval;
            }
            active = active || timer.remaining > 0;
        }
        // Stored after each tick, so the loop condition skips the remaining ticks when nothing is
        // left to count.
        runtime->TimersActive() = active;
    }
}

// ---------------------------------------------------------------- conditions

void AngleScriptController::OnConditionScript(SystemTrace*, uint32_t systemMask, int32_t condition, const char* text)
{
    const std::string narrow = WideToNarrow(text ? std::string(text) : std::string());
    // The mask can name several systems, and each one named gets its own event; for the drives, b
    // carries the device number RunHandler checks.
    if (systemMask & SystemMaskC64)
        PostEvent(EventConditionC64, condition, 0, narrow.c_str(), false, false);
    if (systemMask & SystemMaskDrive8)
        PostEvent(EventConditionDrive, condition, 8, narrow.c_str(), false, false);
    if (systemMask & SystemMaskDrive9)
        PostEvent(EventConditionDrive, condition, 9, narrow.c_str(), false, false);
}

// ---------------------------------------------------------------- render hooks

bool AngleScriptController::HasHook(AngleScriptRuntime::Callback which) const
{
    // Reads two flags and takes no lock, so a script without this callback hardly slows rendering.
    // The answer can be out of date by the time the mutex is held, so LockForHook and Call test
    // again.
    return bound_[static_cast<size_t>(which)].load() && !aborting_;
}

// Returns true whenever the script gives no answer, whether the hook is missing, the script was
// aborted or the call failed.
bool AngleScriptController::OnSprite(int32_t view, SpriteInfo* sprite, BlockManipulation* block)
{
    if (!HasHook(AngleScriptRuntime::CallOnSprite))
        return true;
    if (!LockForHook())
        return true;
    std::lock_guard<std::recursive_mutex> script(scriptLock_, std::adopt_lock);
    EnterEngine();
    bool result = true;
    const bool finished = Call(AngleScriptRuntime::CallOnSprite, [&](asIScriptContext* c) {
        c->SetArgDWord(0, static_cast<asDWORD>(view));
        // The script works on the caller's own objects and its changes show there directly, so
        // both have to stay valid until the call returns.
        c->SetArgAddress(1, sprite);
        c->SetArgAddress(2, block);
    });
    // The return value lives in the shared context, so it is read before the mutex is released and
    // another call prepares the context anew.
    if (finished)
        result = runtime_.load()->GetContext()->GetReturnByte() != 0;
    return result;
}

// Falls back to Draw::Both whenever the script gives no answer.
int32_t AngleScriptController::OnChar(int32_t view, CharInfo* character, BlockManipulation* background,
                                      BlockManipulation* foreground)
{
    constexpr int32_t DrawBoth = static_cast<int32_t>(Draw::Both);
    if (!HasHook(AngleScriptRuntime::CallOnChar))
        return DrawBoth;
    if (!LockForHook())
        return DrawBoth;
    std::lock_guard<std::recursive_mutex> script(scriptLock_, std::adopt_lock);
    EnterEngine();
    const bool finished = Call(AngleScriptRuntime::CallOnChar, [&](asIScriptContext* c) {
        c->SetArgDWord(0, static_cast<asDWORD>(view));
        c->SetArgAddress(1, character);
        c->SetArgAddress(2, background);
        c->SetArgAddress(3, foreground);
    });
    return finished ? static_cast<int32_t>(runtime_.load()->GetContext()->GetReturnDWord()) : DrawBoth;
}

// For a front map width and height are results only. For a back map they have to come in holding
// the front's size, which the back is checked against. On false they and data are left as they
// were.
bool AngleScriptController::GetDepthMap(int32_t view, int32_t index, bool front, int32_t& width, int32_t& height,
                                        float*& data)
{
    if (!HasHook(AngleScriptRuntime::CallOnGetDepthMap))
        return false;
    if (!LockForHook())
        return false;
    std::lock_guard<std::recursive_mutex> script(scriptLock_, std::adopt_lock);
    EnterEngine();
    const bool finished = Call(AngleScriptRuntime::CallOnGetDepthMap, [&](asIScriptContext* c) {
        c->SetArgDWord(0, static_cast<asDWORD>(view));
        c->SetArgDWord(1, static_cast<asDWORD>(index));
        c->SetArgByte(2, front);
    });
    if (!finished)
        return false;
    auto* grid = static_cast<CScriptGrid*>(runtime_.load()->GetContext()->GetReturnAddress());
    // A null grid is the script's way of giving no depth map.
    if (!grid)
        return false;
    const auto gridWidth = static_cast<int32_t>(grid->GetWidth());
    const auto gridHeight = static_cast<int32_t>(grid->GetHeight());
    // After a front of 8 by 8, a back of 16 by 8 is refused and logged.
    if (!front && (gridWidth != width || gridHeight != height)) {
        LogFormat(EngineLogCategory, "Back sizes for DepthMap[%d] must match front size\n", index);
        return false;
    }
    if (gridWidth == 0 || gridHeight == 0)
        return false;  // no first element to hand over
    width = gridWidth;
    height = gridHeight;
    // This points into the script's own grid and is no copy, so it is good only as long as that
    // grid exists and keeps its size.
    data = static_cast<float*>(grid->At(0, 0));
    return true;
}

bool AngleScriptController::OnGetModel(int32_t view, int32_t model, ModelDescription* description)
{
    if (!HasHook(AngleScriptRuntime::CallOnGetModel))
        return false;
    if (!LockForHook())
        return false;
    std::lock_guard<std::recursive_mutex> script(scriptLock_, std::adopt_lock);
    EnterEngine();
    const bool finished = Call(AngleScriptRuntime::CallOnGetModel, [&](asIScriptContext* c) {
        c->SetArgDWord(0, static_cast<asDWORD>(view));
        c->SetArgDWord(1, static_cast<asDWORD>(model));
        c->SetArgAddress(2, description);
    });
    // The return value is looked at only after a finished call; a failed one counts as no model.
    return finished && runtime_.load()->GetContext()->GetReturnByte() != 0;
}

void AngleScriptController::OnCharsFinished(int32_t view, WorldManipulation* world)
{
    if (!HasHook(AngleScriptRuntime::CallOnCharsFinished))
        return;
    if (!LockForHook())
        return;
    std::lock_guard<std::recursive_mutex> script(scriptLock_, std::adopt_lock);
    EnterEngine();
    // There is no return value to read, so a failed call needs no handling; the script acts
    // through the world object it is handed.
    Call(AngleScriptRuntime::CallOnCharsFinished, [&](asIScriptContext* c) {
        c->SetArgDWord(0, static_cast<asDWORD>(view));
        c->SetArgAddress(1, world);
    });
}

void AngleScriptController::OnSpritesFinished(int32_t view, WorldManipulation* world)
{
    if (!HasHook(AngleScriptRuntime::CallOnSpritesFinished))
        return;
    if (!LockForHook())
        return;
    std::lock_guard<std::recursive_mutex> script(scriptLock_, std::adopt_lock);
    EnterEngine();
    Call(AngleScriptRuntime::CallOnSpritesFinished, [&](asIScriptContext* c) {
        c->SetArgDWord(0, static_cast<asDWORD>(view));
        c->SetArgAddress(1, world);
    });
}
