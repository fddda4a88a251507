/*
 * Wraps SDL's video subsystem, one OpenGL window and the event queue in plain types. SdlVideo and
 * SdlWindow::Create open the library through Sdl(); the other functions reach it through
 * OpenedSdl(), directly with a null check or through sdlOfWindow() once a window or the subsystem
 * exists. Create comes before CreateGLContext, and Destroy undoes both in reverse order. Posted
 * input goes onto SDL's own queue and comes back through PollEvent, which turns each SDL_Event
 * into a WindowEvent.
 */
#include "platform/SdlWindow.h"

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <strings.h>

#include "platform/SdlLibrary.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace zarn::platform {

#if defined(__SANITIZE_ADDRESS__)
LibraryAllocations::LibraryAllocations() { __lsan_disable(); }
LibraryAllocations::~LibraryAllocations() { __lsan_enable(); }
#else
LibraryAllocations::LibraryAllocations() = default;
LibraryAllocations::~LibraryAllocations() = default;
#endif
// Declares a named local, so the guard covers everything from this line to the end of the
// enclosing scope.
#define ZARN_LIBRARY_ALLOCATIONS LibraryAllocations libraryAllocations

namespace {

// Everything that holds a window or runs after the video subsystem started has SDL open.
const SdlLibrary& sdlOfWindow()
{
    return *OpenedSdl();
}

// SDL keeps only its latest error text, so this must run before another SDL call can replace it.
void setError(std::string* error, const char* what)
{
    if (error)
        *error = std::string(what) + ": " + sdlOfWindow().SDL_GetError();
}

// What SDL itself says when asked before its video subsystem started.
void setNotStarted(std::string* error, const char* what)
{
    if (error)
        *error = std::string(what) + ": Video subsystem has not been initialized";
}

// The last user of SDL lets it free what it keeps for the whole process.
void quitVideo(const SdlLibrary& sdl)
{
    // SDL_QuitSubSystem gives back one use; SDL_WasInit then returns the mask of subsystems still
    // running, and only 0 lets SDL_Quit run. Both callers hold SdlSubsystemLock, so nobody else
    // who takes it can start a subsystem between the test and SDL_Quit.
    sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (sdl.SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        sdl.SDL_Quit();
}

// SDL's drivers that draw into memory or read input only: no person sees their windows.
bool showsNothing(const std::string& driver)
{
    return strcasecmp(driver.c_str(), "offscreen") == 0 || strcasecmp(driver.c_str(), "dummy") == 0 ||
           strcasecmp(driver.c_str(), "evdev") == 0;
}

// Whether SDL_VIDEODRIVER (a comma-separated list) names the driver.
bool driverNamedByUser(const std::string& driver)
{
    const char* named = std::getenv("SDL_VIDEODRIVER");
    if (!named)
        return false;
    const std::string list = named;
    size_t start = 0;
    // For "x11,dummy" the first pass compares "x11" and moves start to 4. No further comma is
    // found, so min() turns npos into the size, 9, and "dummy" is compared; start becomes 10 and
    // the loop ends.
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        if (strcasecmp(list.substr(start, comma - start).c_str(), driver.c_str()) == 0)
            return true;
        start = comma + 1;
    }
    return false;
}

// The displays the environment names, as a failure's reason shows them.
std::string displayAskedFor()
{
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        // An empty variable is reported like an unset one.
        return value && *value ? std::string(name) + "=\"" + value + "\"" : std::string(name) + " is not set";
    };
    std::string asked = variable("DISPLAY");
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        asked += ", " + variable("WAYLAND_DISPLAY");
    return asked;
}

// Without SDL open nobody could read the queue: there is nothing to post to.
void pushEvent(SDL_Event& event)
{
    if (const SdlLibrary* sdl = OpenedSdl())
        sdl->SDL_PushEvent(&event);
}

}  // namespace

SdlVideo::SdlVideo()
{
    // Taken before Sdl(), so that the blocks made while the library loads are covered as well as
    // those of the subsystem's start.
    ZARN_LIBRARY_ALLOCATIONS;
    const SdlLibrary* sdl = Sdl(&error_);
    if (!sdl)
        return;
    std::lock_guard<std::mutex> counts(SdlSubsystemLock());
    // SDL reads this hint while it starts, so it has to be set before SDL_InitSubSystem.
    sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl->SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error_ = std::string(sdl->SDL_GetError()) + " (" + displayAskedFor() + ")";
        return;
    }
    const char* driver = sdl->SDL_GetCurrentVideoDriver();
    driver_ = driver ? driver : "";
    // SDL_InitSubSystem succeeded here, so one use is already counted. It must be given back at
    // once, because up_ stays false and the destructor then skips quitVideo.
    if (showsNothing(driver_) && !driverNamedByUser(driver_)) {
        error_ = "no display answers (" + displayAskedFor() + "); SDL offers only its \"" + driver_ +
                 "\" driver, which shows nothing";
        // Cleared only after the message has used the name, since Driver() is empty when the
        // subsystem is not up.
        driver_.clear();
        quitVideo(*sdl);
        return;
    }
    up_ = true;
}

SdlVideo::~SdlVideo()
{
    // A start that failed holds no use of the subsystem; giving one back here would take it from
    // another holder.
    if (!up_)
        return;
    std::lock_guard<std::mutex> counts(SdlSubsystemLock());
    quitVideo(sdlOfWindow());
}

// The list is emptied first, so a failure never leaves old modes in it. A mode that SDL cannot
// describe is skipped, which means the list may be shorter than SDL's count and an index into it
// need not be SDL's mode index.
bool QueryDisplayModes(std::vector<HostDisplayMode>& modes, std::string* error)
{
    modes.clear();
    const SdlLibrary* sdl = OpenedSdl();
    if (!sdl) {
        setNotStarted(error, "SDL_GetNumDisplayModes");
        return false;
    }
    const int count = sdl->SDL_GetNumDisplayModes(0);
    if (count < 0) {
        setError(error, "SDL_GetNumDisplayModes");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode{};
        if (sdl->SDL_GetDisplayMode(0, i, &mode) != 0)
            continue;
        modes.push_back({mode.w, mode.h, mode.refresh_rate, mode.format});
    }
    return true;
}

bool QueryDesktopMode(HostDisplayMode& out, std::string* error)
{
    const SdlLibrary* sdl = OpenedSdl();
    if (!sdl) {
        setNotStarted(error, "SDL_GetDesktopDisplayMode");
        return false;
    }
    SDL_DisplayMode mode{};
    if (sdl->SDL_GetDesktopDisplayMode(0, &mode) != 0) {
        setError(error, "SDL_GetDesktopDisplayMode");
        return false;
    }
    // `out` is written only on success; after a failure the caller's value is unchanged.
    out = {mode.w, mode.h, mode.refresh_rate, mode.format};
    return true;
}

SdlWindow::~SdlWindow()
{
    Destroy();
}

bool SdlWindow::Create(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height,
                       std::string* error, bool shown)
{
    // Any earlier window goes first, even if the new one then cannot be made: after a failed
    // Create the object holds no window.
    Destroy();
    ZARN_LIBRARY_ALLOCATIONS;
    // SDL starts its video subsystem itself for a window made without it.
    std::string unavailable;
    const SdlLibrary* sdl = Sdl(&unavailable);
    if (!sdl) {
        if (error)
            *error = "SDL_CreateWindow: " + unavailable;
        return false;
    }
    // These attributes are global to SDL, not part of a window. The reset drops what an earlier
    // user left, and all of them must be set before SDL_CreateWindow, which already picks a
    // matching framebuffer format; the context created later reads the version and profile.
    sdl->SDL_GL_ResetAttributes();
    sdl->SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    sdl->SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    sdl->SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    sdl->SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    sdl->SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    sdl->SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    sdl->SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    // Depth and multisampling live in the renderer's own targets.
    sdl->SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    sdl->SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    window_ = sdl->SDL_CreateWindow(title.c_str(), x, y, width, height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | (shown ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN));
    if (!window_) {
        setError(error, "SDL_CreateWindow");
        return false;
    }
    return true;
}

// Needs a window from Create. When the context is made but cannot be made current, it stays in
// context_, so that Destroy still deletes it.
bool SdlWindow::CreateGLContext(std::string* error)
{
    if (!window_) {
        if (error)
            *error = "no window";
        return false;
    }
    ZARN_LIBRARY_ALLOCATIONS;
    context_ = sdlOfWindow().SDL_GL_CreateContext(window_);
    if (!context_) {
        setError(error, "SDL_GL_CreateContext");
        return false;
    }
    if (sdlOfWindow().SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(context_)) != 0) {
        setError(error, "SDL_GL_MakeCurrent");
        return false;
    }
    return true;
}

// The context is released from the thread and deleted while its window still exists, then the
// window goes. Both pointers are nulled, so a second call does nothing; Create and the destructor
// rely on that.
void SdlWindow::Destroy()
{
    if (context_) {
        sdlOfWindow().SDL_GL_MakeCurrent(window_, nullptr);
        sdlOfWindow().SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
        context_ = nullptr;
    }
    if (window_) {
        sdlOfWindow().SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    // Otherwise a window created next would count as full screen already, and
    // SetDesktopFullscreen(true) would return without doing anything.
    desktopFullscreen_ = false;
}

uint32_t SdlWindow::Id() const
{
    return window_ ? sdlOfWindow().SDL_GetWindowID(window_) : 0;
}

void SdlWindow::GetClientSize(int32_t& width, int32_t& height) const
{
    // Zeroed first, so that a caller without a window gets 0 by 0. The size comes from the OpenGL
    // drawable and is in pixels, as a viewport needs it.
    width = height = 0;
    if (window_)
        sdlOfWindow().SDL_GL_GetDrawableSize(window_, &width, &height);
}

int32_t SdlWindow::RefreshRate() const
{
    SDL_DisplayMode mode{};
    // The result 0 covers a missing window, a failed query and a rate that SDL itself gives as 0.
    if (!window_ || sdlOfWindow().SDL_GetWindowDisplayMode(window_, &mode) != 0)
        return 0;
    return mode.refresh_rate;
}

bool SdlWindow::SetSwapInterval(int32_t interval)
{
    // The interval belongs to the OpenGL context current on the calling thread, not to window_, so
    // this works only after CreateGLContext on the same thread.
    const SdlLibrary* sdl = OpenedSdl();
    return sdl && sdl->SDL_GL_SetSwapInterval(interval) == 0;
}

void SdlWindow::SwapBuffers()
{
    if (window_)
        sdlOfWindow().SDL_GL_SwapWindow(window_);
}

bool SdlWindow::SetDesktopFullscreen(bool on)
{
    // The window itself covers the display: SDL's own desktop full screen asks the
    // window manager for it, and without one the window would stay as it was. The
    // order of the steps keeps a window manager's frame out of the sums: SDL places
    // a framed window by its frame's size as it last heard it.
    if (!window_)
        return false;
    // Besides saving work, this protects the saved place and size: a second "on" would overwrite
    // them with those of the full-screen window, and "off" could no longer restore the old ones.
    if (on == desktopFullscreen_)
        return true;
    const SdlLibrary& sdl = sdlOfWindow();
    if (!on) {
        // Undoes the steps below from the saved values. With a saved position of (100, 130) and a
        // frame 4 wide at the left and 30 high at the top, the place asked for is (96, 100), which
        // puts the client area back at (100, 130).
        sdl.SDL_SetWindowBordered(window_, SDL_TRUE);
        sdl.SDL_SetWindowSize(window_, savedWidth_, savedHeight_);
        // SDL still takes the window for frameless here: the frame's place is asked for.
        sdl.SDL_SetWindowPosition(window_, savedX_ - savedFrameLeft_, savedY_ - savedFrameTop_);
        desktopFullscreen_ = false;
        return true;
    }
    // The display is looked up before anything is saved or moved, so a failure here leaves the
    // window and the saved values as they were. The bounds are in desktop coordinates: a second
    // display to the right of a 1920 wide one can start at x = 1920.
    SDL_Rect display{};
    const int index = sdl.SDL_GetWindowDisplayIndex(window_);
    if (index < 0 || sdl.SDL_GetDisplayBounds(index, &display) != 0)
        return false;
    sdl.SDL_GetWindowPosition(window_, &savedX_, &savedY_);
    sdl.SDL_GetWindowSize(window_, &savedWidth_, &savedHeight_);
    // Where the frame's size cannot be had, both stay 0 and the way back subtracts nothing from
    // the saved position.
    savedFrameTop_ = savedFrameLeft_ = 0;
    if (sdl.SDL_GetWindowBordersSize(window_, &savedFrameTop_, &savedFrameLeft_, nullptr, nullptr) != 0)
        savedFrameTop_ = savedFrameLeft_ = 0;
    // Placed while it still has its frame, then the frame goes.
    sdl.SDL_SetWindowPosition(window_, display.x, display.y);
    sdl.SDL_SetWindowSize(window_, display.w, display.h);
    sdl.SDL_SetWindowBordered(window_, SDL_FALSE);
    desktopFullscreen_ = true;
    return true;
}

// The display mode is set before the switch, because SDL uses the window's stored mode when it
// goes full screen. Without `mode` the one SDL already holds for the window applies; if SDL
// rejects the mode, the window is not switched. desktopFullscreen_ plays no part here.
bool SdlWindow::SetExclusiveFullscreen(bool on, const HostDisplayMode* mode)
{
    if (!window_)
        return false;
    if (!on)
        return sdlOfWindow().SDL_SetWindowFullscreen(window_, 0) == 0;
    if (mode) {
        // SDL's structure begins with the format, while HostDisplayMode ends with it, so the
        // fields cannot be copied in order.
        SDL_DisplayMode wanted{mode->format, mode->width, mode->height, mode->refreshRate, nullptr};
        if (sdlOfWindow().SDL_SetWindowDisplayMode(window_, &wanted) != 0)
            return false;
    }
    return sdlOfWindow().SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) == 0;
}

bool SdlWindow::IsFullscreen() const
{
    // Desktop full screen is only a borderless window to SDL and sets none of its full-screen
    // flags, hence the separate member; the flags tell of the exclusive kind.
    return window_ && (desktopFullscreen_ || (sdlOfWindow().SDL_GetWindowFlags(window_) &
                                              (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0);
}

void SdlWindow::PostCloseRequest()
{
    SDL_Event event{};
    // This is the application's quit event, not a window's close event; PollEvent reports both as
    // CloseRequested.
    event.type = SDL_QUIT;
    pushEvent(event);
}

bool SdlWindow::SetMouseCapture(bool on)
{
    return window_ && sdlOfWindow().SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

bool SdlWindow::GetMousePosition(int32_t& x, int32_t& y)
{
    const SdlLibrary* sdl = OpenedSdl();
    if (!sdl)
        return false;
    // Read into locals, so that x and y keep their values when no window has the mouse. The focus
    // test matters because SDL's position is relative to the focused window.
    int mx = 0, my = 0;
    sdl->SDL_GetMouseState(&mx, &my);
    if (!sdl->SDL_GetMouseFocus())
        return false;
    x = mx;
    y = my;
    return true;
}

void SdlWindow::PostKey(int32_t scancode, bool down, bool repeat)
{
    const SdlLibrary* sdl = OpenedSdl();
    if (!sdl)
        return;
    // Zeroed, so the fields not set below, such as the modifiers and the window id, reach the
    // reader as 0. Pushing an event does not change SDL's own record of which keys are down.
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    event.key.keysym.sym = sdl->SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
    pushEvent(event);
}

void SdlWindow::PostMouseMotion(int32_t x, int32_t y, int32_t dx, int32_t dy, uint32_t buttons)
{
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    // Uses SDL's button mask: left and right held together are 1 + 4 = 5.
    event.motion.state = buttons;
    pushEvent(event);
}

void SdlWindow::PostMouseButton(int32_t x, int32_t y, int32_t button, bool down, int32_t clicks)
{
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.x = x;
    event.button.y = y;
    // SDL keeps the button and the click count in one byte each, so both must lie in 0 to 255.
    event.button.button = static_cast<uint8_t>(button);
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = static_cast<uint8_t>(clicks);
    pushEvent(event);
}

void SdlWindow::PostMouseClick(int32_t x, int32_t y, int32_t button, int32_t count)
{
    const SdlLibrary* sdl = OpenedSdl();
    // A negative count must be stopped here: cast to size_t below, it would become an enormous
    // vector size.
    if (!sdl || count <= 0)
        return;
    // Each click takes two neighbouring places, the press at the even index and the release at the
    // odd one; 3 clicks make 6 events.
    std::vector<SDL_Event> events(2 * static_cast<size_t>(count));
    for (size_t i = 0; i < events.size(); ++i) {
        const bool down = i % 2 == 0;
        events[i].type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        events[i].button.x = x;
        events[i].button.y = y;
        events[i].button.button = static_cast<uint8_t>(button);
        events[i].button.state = down ? SDL_PRESSED : SDL_RELEASED;
        // Every pair is marked as a single click, so a burst does not read as a double click.
        events[i].button.clicks = 1;
    }
    // One call adds them all under the queue's lock: no reader sees a part alone.
    sdl->SDL_PeepEvents(events.data(), static_cast<int>(events.size()), SDL_ADDEVENT, 0, 0);
}

int32_t SdlWindow::DropPendingPresses()
{
    const SdlLibrary* sdl = OpenedSdl();
    if (!sdl)
        return 0;
    // SDL_PeepEvents looks only at what is queued already, so the input still waiting at the
    // system has to be gathered first.
    sdl->SDL_PumpEvents();
    int32_t dropped = 0;
    // Asking for one type at a time, as both ends of the range, leaves all other events in the
    // queue in their order.
    for (const Uint32 type : {SDL_KEYDOWN, SDL_MOUSEBUTTONDOWN, SDL_MOUSEWHEEL}) {
        SDL_Event events[16];
        int taken = 0;
        // Repeats until a call takes nothing: 20 waiting key presses are taken as 16, then 4, then
        // 0, which adds 20 to the count.
        while ((taken = sdl->SDL_PeepEvents(events, 16, SDL_GETEVENT, type, type)) > 0)
            dropped += taken;
    }
    return dropped;
}

// True means that an event was taken, even one of kind Other, so a caller's loop must go on until
// false to empty the queue.
bool SdlWindow::PollEvent(WindowEvent& event)
{
    const SdlLibrary* sdl = OpenedSdl();
    SDL_Event e;
    if (!sdl || !sdl->SDL_PollEvent(&e))
        return false;
    // Clears what the last event left, so the fields that a kind does not use read as 0.
    event = {};
    switch (e.type) {
    case SDL_QUIT:
        event.kind = WindowEvent::Kind::CloseRequested;
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            event.kind = WindowEvent::Kind::CloseRequested;
            break;
        // SDL sends this for every change of size, whether the user or the program made it. The
        // narrower SDL_WINDOWEVENT_RESIZED ends up as Other, so one change is not reported as two.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            event.kind = WindowEvent::Kind::Resized;
            event.width = e.window.data1;
            event.height = e.window.data2;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            event.kind = WindowEvent::Kind::FocusGained;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            event.kind = WindowEvent::Kind::FocusLost;
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            event.kind = WindowEvent::Kind::Exposed;
            break;
        default:
            event.kind = WindowEvent::Kind::Other;
            break;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        event.kind = e.type == SDL_KEYDOWN ? WindowEvent::Kind::KeyDown : WindowEvent::Kind::KeyUp;
        event.scancode = e.key.keysym.scancode;
        event.keycode = e.key.keysym.sym;
        event.modifiers = e.key.keysym.mod;
        event.repeat = e.key.repeat != 0;
        break;
    case SDL_MOUSEMOTION:
        event.kind = WindowEvent::Kind::MouseMove;
        event.x = e.motion.x;
        event.y = e.motion.y;
        event.dx = e.motion.xrel;
        event.dy = e.motion.yrel;
        // Drops the side buttons' bits: left with the first side button held is 1 + 8 = 9 and
        // becomes 1. Presses of those buttons still arrive below under their own numbers.
        event.buttons = e.motion.state & (SDL_BUTTON_LMASK | SDL_BUTTON_MMASK | SDL_BUTTON_RMASK);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        event.kind = e.type == SDL_MOUSEBUTTONDOWN ? WindowEvent::Kind::ButtonDown : WindowEvent::Kind::ButtonUp;
        event.x = e.button.x;
        event.y = e.button.y;
        event.button = e.button.button;
        event.clicks = e.button.clicks;
        break;
    case SDL_KEYMAPCHANGED:
        event.kind = WindowEvent::Kind::KeymapChanged;
        break;
    case SDL_MOUSEWHEEL:
        event.kind = WindowEvent::Kind::Wheel;
        // With a flipped direction SDL delivers the opposite sign, which is turned back here: y =
        // -2 flipped gives 240, and y = 1 in the normal direction gives 120.
        event.wheel = (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y) * 120;
        break;
    default:
        event.kind = WindowEvent::Kind::Other;
        break;
    }
    return true;
}

}  // namespace zarn::platform
