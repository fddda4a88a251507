/*
 * Runs the desktop window on its own thread, which creates the window and its renderer, handles
 * events, draws, and takes both down again. The owner calls StartThread, waits for ready_ and then
 * checks initFailed_, since the event is set on failure too; Close asks the loop to stop and joins
 * the thread. Other threads reach the renderer under windowLock_ and must expect it to be null,
 * while switches such as the view mode pass through atomics. Screenshots are handed to the loop as
 * a single request and answered through a condition variable.
 */
#include "display/DirectXWindow.h"

#include "core/Log.h"
#include "display/DisplayLog.h"
#include "display/DisplayModes.h"
#include "display/MediaEncoder.h"
#include "display/RenderWindow.h"
#include "platform/PngFile.h"
#include "platform/SdlKeyLayout.h"
#include "platform/ThreadPriority.h"

namespace ZARNRuntime {

using zarn::platform::WindowEvent;

namespace {

// The two timers reach the callback as WindowMessageTimer with wParam 1 and 2.
constexpr std::chrono::milliseconds Timer1Period{500};
constexpr std::chrono::milliseconds Timer2Period{1000};
// Before the first picture there is nothing to draw: the loop looks for one this often.
constexpr std::chrono::milliseconds IdlePass{2};
constexpr int32_t WindowThreadNiceness = 5;

}  // namespace

// ---------------------------------------------------------------- ReadyEvent

void ReadyEvent::Set()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        set_ = true;
    }
    // Notified after the lock is released, so a woken waiter does not block on it at once. The
    // event stays set until Reset, and every waiter passes.
    changed_.notify_all();
}

void ReadyEvent::Reset()
{
    std::lock_guard<std::mutex> guard(lock_);
    set_ = false;
}

// Returns at once if the event was set before the call, and false when the timeout ends first. The
// predicate keeps a spurious wake-up from counting as a signal.
bool ReadyEvent::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, timeout, [this] { return set_; });
}

bool ReadyEvent::IsSet()
{
    std::lock_guard<std::mutex> guard(lock_);
    return set_;
}

// ---------------------------------------------------------------- life

DirectXWindow::DirectXWindow(const std::string& title, IDirectXWindowCallback* callback, IRecorderCallback* recorder,
                             KeyboardManager* keyboard)
    : title_(title),
      callback_(callback),
      recorder_(recorder),
      keyboard_(keyboard),
      encoder_(std::make_unique<MediaEncoder>(recorder)),
      cycleIndex_(0)  // the computer view first
{
    CameraDefaults();
    CreateVoxelView();
}

DirectXWindow::~DirectXWindow()
{
    // The thread must be joined before the members it uses go, and destroying a joinable
    // std::thread would end the program.
    Close();
}

void DirectXWindow::StartThread()
{
    // A second call while the thread is still held does nothing.
    if (thread_.joinable())
        return;
    thread_ = std::thread([this] { WindowThreadProc(); });
}

int32_t DirectXWindow::DropInputWhileModal()
{
    // Only the window thread may drop presses here; any other caller gets 0. While no window
    // thread runs, the stored id is the empty one and matches no caller.
    if (std::this_thread::get_id() != windowThreadId_.load(std::memory_order_acquire))
        return 0;
    return zarn::platform::SdlWindow::DropPendingPresses();
}

bool DirectXWindow::HasRenderer()
{
    std::lock_guard<std::mutex> guard(windowLock_);
    return renderer_ != nullptr;
}

void DirectXWindow::SetSceneOrientation(float pitch, float yaw, float roll)
{
    std::lock_guard<std::mutex> guard(windowLock_);
    // Without a renderer, before the window is made or after it closed, the change is dropped and
    // not kept for later.
    if (renderer_)
        renderer_->SetSceneOrientation(pitch, yaw, roll);
}

void DirectXWindow::SetScenePosition(float x, float y, float z)
{
    std::lock_guard<std::mutex> guard(windowLock_);
    if (renderer_)
        renderer_->SetScenePosition(x, y, z);
}

bool DirectXWindow::IsStereo() const
{
    // The stereo flag of the running renderer, decided once when it was made.
    std::lock_guard<std::mutex> guard(windowLock_);
    return renderer_ && renderer_->IsStereoActive();
}

// Must not be called from the window thread, which would then wait for its own end. A later call
// finds no thread to join.
void DirectXWindow::Close()
{
    // Set before anything else, so that SaveScreenshot refuses new requests from here on.
    closing_.store(true, std::memory_order_release);
    {
        // The current mode's camera reaches the settings; later changes are not stored.
        std::lock_guard<std::mutex> guard(windowLock_);
        SaveViewSettings(viewMode_.load(std::memory_order_relaxed));
        // viewsLock_ is taken while windowLock_ is held; code that needs both must keep this order
        // to avoid a deadlock.
        std::lock_guard<std::mutex> viewsGuard(viewsLock_);
        wiring_.viewsConfiguration = nullptr;
    }
    // Whoever looks at the event from now on no longer finds the window ready.
    ready_.Reset();
    quit_.store(true, std::memory_order_release);
    if (thread_.joinable()) {
        // The wait never gives up, because the thread still uses this object's members; each
        // timeout is only logged and the request to quit repeated.
        while (!threadDone_.Wait(CloseWait)) {
            DebugPrintA("Window not closed after 10s !!!\n");
            LogText("Window", "Window not closed after 10s !!!\n");
            quit_.store(true, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        thread_.join();
    }
    // A screenshot still waiting gets its answer.
    {
        std::lock_guard<std::mutex> guard(shotLock_);
        // With the thread gone nobody else can answer the request, and its caller would sit out
        // the full timeout.
        if (shotPending_) {
            shotPending_ = false;
            shotFinished_ = true;
            shotOk_ = false;
            shotError_ = "the window closed";
        }
    }
    shotDone_.notify_all();
}

// ---------------------------------------------------------------- window thread

void DirectXWindow::WindowThreadProc()
{
    // Published before any window work, so that calls made from callbacks on this thread are
    // recognised as its own.
    windowThreadId_.store(std::this_thread::get_id(), std::memory_order_release);
    RunWindow();
    windowThreadId_.store(std::thread::id{}, std::memory_order_release);  // ids are reused
    // Set here and not in RunWindow, so that Close is released whichever way RunWindow returns.
    threadDone_.Set();
}

void DirectXWindow::RunWindow()
{
    // Drawing must not slow the emulation down: when the processors are busy (a
    // software renderer spreads its work over threads started from this one), the
    // emulation thread goes first.
    zarn::platform::LowerThreadPriority(WindowThreadNiceness);
    // A local of the whole function, so the video system outlives the window destroyed at its end.
    zarn::platform::SdlVideo video;
    std::string error;
    // Without a display the owner learns it at once instead of after its full wait.
    if (!video.IsUp() || !window_.Create(title_, 0, 0, InitialWidth, InitialHeight, &error)) {
        LogFormat("Error", "The desktop window cannot be created: %s\n",
                  video.IsUp() ? error.c_str() : video.Error().c_str());
        // Stored before the event is set, so that a woken owner already sees the failure.
        initFailed_.store(true, std::memory_order_release);
        ready_.Set();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(windowLock_);
        // From here HasRenderer returns true although the device is not initialised yet; ready_ is
        // the signal for a usable window.
        setRenderer(std::make_unique<RenderWindow>(&window_, wiring_.stereo, wiring_.exclusiveFullscreen, keyboard_,
                                                   wiring_.computer, wiring_.renderCallback,
                                                   wiring_.templateCallback, wiring_.timeline));
        renderer_->SetRecording(encoder_.get(), &recordWhilePaused_);
        renderer_->SetAnaglyph(wiring_.anaglyph);
        renderer_->SetVoxelView(voxels_, particles_);
    }
    HRESULT initResult = 0;
    {
        // InitDevice runs outside windowLock_, so other threads are not held up by it.
        zarn::platform::LibraryAllocations driver;
        // The window opens as a window (no full-screen mode is active yet); the mode
        // found for the display is only what F11 and -fs switch to.
        initResult = renderer_->InitDevice(wiring_.dataFolder, recorder_, wiring_.voxelCallback,
                                           wiring_.activeDisplayMode);
    }
    // A negative HRESULT means failure. The renderer holds a pointer to window_ and therefore goes
    // first, before the window is destroyed.
    if (initResult < 0) {
        {
            std::lock_guard<std::mutex> guard(windowLock_);
            setRenderer(nullptr);
        }
        window_.Destroy();
        initFailed_.store(true, std::memory_order_release);
        ready_.Set();
        return;
    }
    DisplayModeDesc mode;
    renderer_->Resize(GetDisplayMode(wiring_.activeDisplayMode, mode) ? &mode : nullptr);
    if (callback_)
        callback_->OnWindowCreated();
    zarn::platform::HostKeyboardLayout().LoadFromHost();
    renderer_->SetShowVRView(showVRView_.load(std::memory_order_relaxed));
    {
        std::lock_guard<std::mutex> guard(windowLock_);
        renderer_->OpenVRView(vrSource_);
    }
    renderer_->SetTrace(wiring_.trace);
    // The resolution must be read first: setScreenInches divides by it.
    readMonitorDpi();
    setScreenInches();
    LoadAllViewSettings();
    // A display that reports no rate is taken as 60 Hz, which Pace then keeps to.
    refreshRate_ = window_.RefreshRate() > 0 ? window_.RefreshRate() : 60;
    // The start view is applied before the owner learns that the window is ready, so
    // that a view the owner selects once it is never overridden by it.
    SetViewMode(ViewCycle[static_cast<size_t>(cycleIndex_.load())]);
    ready_.Set();

    WindowFrameLoop();
    // The loop can end while the mouse is captured, so the pointer is given back before the window
    // goes.
    SetMouseCapture(false);

    // A recording ends with the pictures: its file is finished now.
    encoder_->Stop();
    // Producers stop waiting for buffers, so that the lock comes free at once.
    renderer_->GetScreenPool().Shutdown();
    renderer_->GetLayerPool().Shutdown();
    // The counts live in the renderer and its pool, so they are logged before it is released.
    LogFormat("Window", "Presented %u frames; %llu emulated frames not shown\n", renderer_->GetTotalPresents(),
              static_cast<unsigned long long>(renderer_->GetScreenPool().GetDroppedFrames()));
    {
        std::lock_guard<std::mutex> guard(windowLock_);
        // Calls from other threads now find no renderer and fall back to their defaults.
        setRenderer(nullptr);
    }
    window_.Destroy();
}

void DirectXWindow::WindowFrameLoop()
{
    using Clock = std::chrono::steady_clock;
    // All three start at the present time, so the first timer messages come after a full period
    // and not at once.
    Clock::time_point timer1 = Clock::now(), timer2 = timer1, lastPresent = timer1;
    int32_t shownMode = viewMode_.load(std::memory_order_relaxed);
    while (true) {
        WindowEvent event;
        while (zarn::platform::SdlWindow::PollEvent(event))
            HandleMessage(event);
        // Tested after the queue is drained, so a quit raised by one of these events ends the loop
        // before another picture is drawn.
        if (quit_.load(std::memory_order_acquire))
            return;
        ApplyFullscreenRequest();
        // What the view left behind goes (here, where the GL context is current).
        if (const int32_t mode = viewMode_.load(std::memory_order_relaxed); mode != shownMode) {
            shownMode = mode;
            renderer_->ReleaseHiddenViews();
        }

        // The timers exist for the application's message handling.
        const Clock::time_point now = Clock::now();
        if (now - timer1 >= Timer1Period) {
            // Restarted from now, not advanced by one period: after a stall of 1700 ms the 500 ms
            // timer fires once and not three times.
            timer1 = now;
            if (callback_)
                callback_->OnWindowMessage(WindowMessageTimer, 1, 0);
        }
        if (now - timer2 >= Timer2Period) {
            timer2 = now;
            if (callback_)
                callback_->OnWindowMessage(WindowMessageTimer, 2, 0);
        }

        bool newFrame = false;
        // newFrame passes from this call into TakeLayerPicture, so the order of the two matters.
        ScreenTextureBufferPtr buffer = renderer_->GetScreenPool().TakeReady(newFrame);
        const bool layers = renderer_->TakeLayerPicture(newFrame) != nullptr;
        // The voxel view gets no pictures: it is drawn at the display's rate.
        const bool voxelView = viewMode_.load(std::memory_order_relaxed) == ViewScreen3DExt;
        if (buffer || layers || voxelView) {
            // The driver compiles its shader variants at the first draws.
            zarn::platform::LibraryAllocations driver;
            // A pass drawn only for the layers or the voxel view has no screen buffer and hands on
            // view 0.
            const uint32_t screenView = buffer ? buffer->view : 0;
            renderer_->SetSmoothingOff(!smooth3D_.load(std::memory_order_relaxed));
            // Index 0 is drawn every time; a stereo renderer gets a second pass with index 1 from
            // the same screen view.
            renderer_->Render(0, screenView);
            if (renderer_->IsStereoActive())
                renderer_->Render(1, screenView);
            // Must come before Present: once the buffers are swapped, the back buffer's content is
            // no longer defined.
            ServeScreenshot();
            renderer_->Present();
            presents_.store(renderer_->GetTotalPresents(), std::memory_order_relaxed);
            // Lets go of the buffer before Pace may sleep, so that it is not held through the
            // wait.
            buffer.reset();
            if (mouseEnabled_.load(std::memory_order_relaxed))
                PollMouse();
            else if (mouseCaptured_.load(std::memory_order_relaxed))
                SetMouseCapture(false);  // the option went off: the pointer is the user's again
            Pace(lastPresent);
        } else {
            std::this_thread::sleep_for(IdlePass);
        }
        // Runs in idle passes too, so releases do not wait for the next picture.
        renderer_->ReleasePendingTextures();
    }
}

void DirectXWindow::Pace(std::chrono::steady_clock::time_point& lastPresent)
{
    // Vertical sync paces the loop where the driver has it; where a swap returns at
    // once (a virtual X server) the loop keeps to the display's refresh rate.
    using Clock = std::chrono::steady_clock;
    // Whole microseconds: 60 Hz gives 16666, 50 Hz gives 20000.
    const auto period = std::chrono::microseconds(1000000 / (refreshRate_ > 0 ? refreshRate_ : 60));
    const Clock::time_point due = lastPresent + period;
    Clock::time_point now = Clock::now();
    if (now < due) {
        std::this_thread::sleep_until(due);
        // Counts from the due time, not the real wake-up, so oversleeping does not add up: due at
        // 20 ms and woken at 21, the next picture is still due at 40. A pass that is already late
        // starts afresh from now, without a burst to catch up.
        now = due;
    }
    lastPresent = now;
}

// Works in two steps: the event is first translated into a message for the application, then
// handled by the window itself.
void DirectXWindow::HandleMessage(const WindowEvent& event)
{
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    switch (event.kind) {
    case WindowEvent::Kind::CloseRequested:
        message = WindowMessageClose;
        break;
    case WindowEvent::Kind::Resized:
        message = WindowMessageSize;
        // Width and height travel apart here, unlike the button messages, which need wParam for
        // the button and pack the position into lParam.
        wParam = static_cast<uint64_t>(event.width);
        lParam = event.height;
        break;
    case WindowEvent::Kind::FocusGained:
        message = WindowMessageSetFocus;
        break;
    case WindowEvent::Kind::FocusLost:
        message = WindowMessageKillFocus;
        break;
    case WindowEvent::Kind::KeyDown:
    case WindowEvent::Kind::KeyUp:
        message = event.kind == WindowEvent::Kind::KeyDown ? WindowMessageKeyDown : WindowMessageKeyUp;
        wParam = static_cast<uint64_t>(event.scancode);
        lParam = event.modifiers;
        break;
    case WindowEvent::Kind::MouseMove:
        message = WindowMessageMouseMove;
        wParam = static_cast<uint64_t>(event.x);
        lParam = event.y;
        break;
    case WindowEvent::Kind::ButtonDown:
    case WindowEvent::Kind::ButtonUp:
        message = event.kind == WindowEvent::Kind::ButtonDown ? WindowMessageButtonDown : WindowMessageButtonUp;
        wParam = static_cast<uint64_t>(event.button);
        // x sits above the low 16 bits and y in them: x 300, y 20 gives 19660820. The mask keeps
        // the sign bits of a negative y from overwriting x, so a receiver has to sign-extend the
        // low half.
        lParam = (static_cast<int64_t>(event.x) << 16) | (event.y & 0xFFFF);
        break;
    case WindowEvent::Kind::Wheel:
        message = WindowMessageMouseWheel;
        // A negative step wraps to a large unsigned number; casting back to int64_t restores it.
        wParam = static_cast<uint64_t>(static_cast<int64_t>(event.wheel));
        break;
    // Kinds without a message, such as KeymapChanged, leave it at 0 and are not passed on.
    default:
        break;
    }
    // The application sees every message first (its menu queue runs here too).
    if (callback_ && message)
        callback_->OnWindowMessage(message, wParam, lParam);

    switch (event.kind) {
    case WindowEvent::Kind::CloseRequested:
        // Only Close ends the window; the user's request went to the application.
        if (closing_.load(std::memory_order_acquire))
            quit_.store(true, std::memory_order_release);
        break;
    case WindowEvent::Kind::Resized:
        OnSize(event.width, event.height);
        break;
    case WindowEvent::Kind::FocusGained:
        // Renews the stored position, which may date from before the focus was lost.
        zarn::platform::SdlWindow::GetMousePosition(lastMouseX_, lastMouseY_);
        break;
    case WindowEvent::Kind::FocusLost:
        // A held key may be let go while another window has the focus, so the keys are released
        // now.
        ReleaseKeys();
        break;
    case WindowEvent::Kind::KeymapChanged:
        zarn::platform::HostKeyboardLayout().LoadFromHost();
        break;
    case WindowEvent::Kind::KeyDown:
    case WindowEvent::Kind::KeyUp:
        HandleKey(event);
        break;
    case WindowEvent::Kind::MouseMove:
        OnMouseMove(event);
        break;
    case WindowEvent::Kind::ButtonDown:
    case WindowEvent::Kind::ButtonUp:
        OnMouseButton(event);
        break;
    // While the mouse is captured OnMouseWheel is not called, though the general message above was
    // still sent.
    case WindowEvent::Kind::Wheel:
        if (callback_ && !mouseCaptured_.load(std::memory_order_relaxed))
            callback_->OnMouseWheel(static_cast<int16_t>(event.wheel));
        break;
    default:
        break;
    }
}

// The event's size is ignored: setScreenInches asks the window for its current client size. The
// resolution is read again first because the inches depend on it.
void DirectXWindow::OnSize(int32_t, int32_t)
{
    readMonitorDpi();
    setScreenInches();
    ApplyStereoParameters(viewMode_.load(std::memory_order_relaxed));
    DisplayModeDesc mode;
    renderer_->Resize(GetDisplayMode(wiring_.activeDisplayMode, mode) ? &mode : nullptr);
}

void DirectXWindow::setScreenInches()
{
    int32_t width = 0, height = 0;
    window_.GetClientSize(width, height);
    // The client size and the inches change together under cameraLock_. At 96 dots per inch a
    // width of 1920 pixels becomes 20 inches.
    std::lock_guard<std::mutex> guard(cameraLock_);
    clientWidth_ = width;
    clientHeight_ = height;
    screenWidthInches_ = static_cast<float>(clientWidth_) / monitorDpi_;
    screenHeightInches_ = static_cast<float>(clientHeight_) / monitorDpi_;
}

// ---------------------------------------------------------------- screenshots

bool DirectXWindow::SaveScreenshot(const std::string& path, std::chrono::milliseconds timeout, std::string* error)
{
    // Only the window thread's own loop serves requests, so waiting on that thread could end in
    // nothing but the timeout.
    if (std::this_thread::get_id() == windowThreadId_.load(std::memory_order_acquire)) {
        if (error)
            *error = "the window thread cannot wait for itself";
        return false;
    }
    // Held for the whole call because there is one request slot. A second caller queues here, and
    // its timeout starts only when its turn comes.
    std::lock_guard<std::mutex> call(shotCallLock_);
    std::unique_lock<std::mutex> lock(shotLock_);
    // Checked under shotLock_: Close sets closing_ before it takes this lock, so a request is
    // either refused here or still found and answered by Close.
    if (closing_.load(std::memory_order_acquire) || !thread_.joinable()) {
        if (error)
            *error = "the window is not open";
        return false;
    }
    shotPath_ = path;
    shotPending_ = true;
    shotFinished_ = false;
    // The wait releases shotLock_, which lets the window thread read the request. On a timeout the
    // request is withdrawn, so a loop that has not picked it up yet will skip it.
    if (!shotDone_.wait_for(lock, timeout, [this] { return shotFinished_; })) {
        shotPending_ = false;
        if (error)
            *error = "no picture was presented in time";
        return false;
    }
    if (!shotOk_ && error)
        *error = shotError_;
    return shotOk_;
}

// Runs on the window thread after the picture is drawn; without a request it costs one short lock.
void DirectXWindow::ServeScreenshot()
{
    std::string path;
    {
        std::lock_guard<std::mutex> guard(shotLock_);
        if (!shotPending_)
            return;
        // The path is copied so that capturing and writing the file can run without shotLock_.
        path = shotPath_;
    }
    // Both pixel buffers are members, so their memory is reused from one screenshot to the next.
    std::vector<uint8_t>& rgba = shotRgba_;
    int32_t width = 0, height = 0;
    renderer_->CaptureBackBuffer(rgba, width, height);
    // The back buffer's alpha is not part of the picture.
    std::vector<uint8_t>& rgb = shotRgb_;
    rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    // Four bytes become three: the pixel at offset 8 moves to offset 6. The bound stops before an
    // incomplete last pixel.
    for (size_t i = 0, j = 0; i + 3 < rgba.size(); i += 4, j += 3) {
        rgb[j] = rgba[i];
        rgb[j + 1] = rgba[i + 1];
        rgb[j + 2] = rgba[i + 2];
    }
    std::string error;
    // With an empty capture the writer is not called and error stays empty, which is reported
    // below as "no picture".
    const bool ok = width > 0 && height > 0 &&
                    zarn::platform::WritePngFile(path, rgb.data(), width, height, static_cast<size_t>(width) * 3,
                                                 zarn::platform::PngLayout::Rgb, &error);
    {
        std::lock_guard<std::mutex> guard(shotLock_);
        shotPending_ = false;
        // The result fields are filled under the same lock as this flag, so a waiter that sees it
        // set also sees the matching result.
        shotFinished_ = true;
        shotOk_ = ok;
        shotError_ = ok ? std::string() : (error.empty() ? std::string("no picture") : error);
    }
    shotDone_.notify_all();
}

// ---------------------------------------------------------------- what tests read

uint64_t DirectXWindow::GetOverlayUploads()
{
    // The lock keeps the renderer alive during the call, as the window thread needs it to release
    // the renderer.
    std::lock_guard<std::mutex> guard(windowLock_);
    return renderer_ ? renderer_->GetOverlayUploads() : 0;
}

glm::vec3 DirectXWindow::GetCameraPosition()
{
    std::lock_guard<std::mutex> guard(windowLock_);
    return renderer_ ? renderer_->GetScenePosition() : glm::vec3(0.0f);
}

void DirectXWindow::GetGridCells(int32_t& hoveredLine, int32_t& hoveredHalfCycle, int32_t& pinnedLine,
                                 int32_t& pinnedHalfCycle)
{
    std::lock_guard<std::mutex> guard(windowLock_);
    // Set before the renderer is checked, so that a caller without a window gets -1, no cell, in
    // all four.
    hoveredLine = hoveredHalfCycle = pinnedLine = pinnedHalfCycle = -1;
    if (!renderer_)
        return;
    renderer_->GetHoveredCell(hoveredLine, hoveredHalfCycle);
    renderer_->GetPinnedCell(pinnedLine, pinnedHalfCycle);
}

glm::vec3 DirectXWindow::GetCameraOrientation()
{
    std::lock_guard<std::mutex> guard(windowLock_);
    return renderer_ ? renderer_->GetSceneOrientation() : glm::vec3(0.0f);
}

}  // namespace ZARNRuntime
