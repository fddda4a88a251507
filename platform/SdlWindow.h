// The SDL2 layer of the desktop window: the video subsystem, the displays' modes, one
// window with an OpenGL 3.3 core context, and its events in a form of our own.
//
// SDL's video calls of one window (creation, events, swaps) all run on the thread
// that created it. The display queries run on whichever thread asks, each inside its
// own use of the video subsystem.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

namespace zarn::platform {

// In the sanitizer build, allocations made on this thread while it lives are not
// counted as leaks: SDL and the OpenGL driver keep blocks (and threads) of their own
// until the process ends. Elsewhere it does nothing.
class LibraryAllocations {
public:
    LibraryAllocations();
    ~LibraryAllocations();
    LibraryAllocations(const LibraryAllocations&) = delete;
    LibraryAllocations& operator=(const LibraryAllocations&) = delete;
};

// Keeps SDL's video subsystem up while it lives. SDL leaves the process's signal
// handling alone: the program stops on SIGINT and SIGTERM through its own watcher.
//
// It is up only on a display a person can see. Where no display answers, SDL would
// fall back to a driver that draws into memory ("offscreen", "dummy"): a window there
// is shown to nobody, so that counts as no display unless SDL_VIDEODRIVER names the
// driver. The subsystem holds one connection to the display for all its holders: the
// first one opens it, the last one closes it.
class SdlVideo {
public:
    SdlVideo();
    ~SdlVideo();
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;

    bool IsUp() const { return up_; }
    // Why the subsystem did not start, with the display that was asked for (no X
    // server, for example).
    const std::string& Error() const { return error_; }
    // SDL's name of the driver in use ("x11", "wayland", ...); empty when not up.
    const std::string& Driver() const { return driver_; }

private:
    bool up_ = false;
    std::string error_;
    std::string driver_;
};

// One mode of a display: size, refresh rate as a fraction and SDL's pixel format.
struct HostDisplayMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t refreshRate = 0;  // Hz, 0 when the display does not say
    uint32_t format = 0;
};

// Every mode of display 0, in SDL's order. False with `error` when there is no display.
bool QueryDisplayModes(std::vector<HostDisplayMode>& modes, std::string* error = nullptr);

// The current mode of the display that holds most of the desktop (display 0).
bool QueryDesktopMode(HostDisplayMode& mode, std::string* error = nullptr);

// What happened to the window, in the order SDL reports it.
struct WindowEvent {
    enum class Kind {
        None,
        CloseRequested,  // the window manager's close button, Alt+F4
        Resized,         // the client area has a new size (width, height)
        FocusGained,
        FocusLost,
        KeyDown,  // scancode and keycode are SDL's, modifiers SDL's KMOD bits
        KeyUp,
        MouseMove,  // x, y in client pixels; dx, dy the motion; buttons held
        ButtonDown,  // button 1 left, 2 middle, 3 right
        ButtonUp,
        Wheel,  // wheel: 120 per notch, positive away from the user
        Exposed,
        KeymapChanged,  // the host's keyboard layout changed
        Other,
    };
    Kind kind = Kind::None;
    int32_t x = 0, y = 0;
    int32_t dx = 0, dy = 0;  // a motion's movement, also while the mouse is captured
    uint32_t buttons = 0;    // buttons held during a motion: 1 left, 2 middle, 4 right
    int32_t width = 0, height = 0;
    int32_t button = 0;
    int32_t clicks = 0;  // a button press's count: 2 for a double click
    int32_t wheel = 0;
    int32_t scancode = 0;
    int32_t keycode = 0;
    uint32_t modifiers = 0;
    bool repeat = false;
};

// A window with an OpenGL 3.3 core context made current on the creating thread.
class SdlWindow {
public:
    SdlWindow() = default;
    ~SdlWindow();
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    // Makes the window (resizable) at (x, y) with the given client size; a hidden one
    // only carries a context for drawing into targets of its own.
    bool Create(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height,
                std::string* error = nullptr, bool shown = true);
    // The OpenGL context for this window, made current on this thread; false with
    // `error` when the driver offers no 3.3 core context.
    bool CreateGLContext(std::string* error = nullptr);
    void Destroy();

    bool Exists() const { return window_ != nullptr; }
    // SDL's window id, 0 without a window.
    uint32_t Id() const;
    void GetClientSize(int32_t& width, int32_t& height) const;
    // Refresh rate of the display the window is on, 0 when unknown.
    int32_t RefreshRate() const;

    // Swap interval 1 waits for the vertical blank; false when the driver cannot.
    bool SetSwapInterval(int32_t interval);
    void SwapBuffers();

    // Desktop full screen: borderless, over the whole display it is on, in the display's
    // own mode; off: back to the frame, place and size it had. Needs no window manager.
    bool SetDesktopFullscreen(bool on);
    // Exclusive full screen in a display mode of display 0, or back to windowed.
    bool SetExclusiveFullscreen(bool on, const HostDisplayMode* mode);
    bool IsFullscreen() const;

    // Captures the mouse for relative motion (the pointer hidden and held in the
    // window) or lets it go; false when the host cannot.
    bool SetMouseCapture(bool on);
    // The pointer's position in the window that has the mouse; false without one.
    static bool GetMousePosition(int32_t& x, int32_t& y);

    // The next event of this thread's queue, false when there is none.
    static bool PollEvent(WindowEvent& event);
    // Takes every key press, button press and wheel turn that waits for this thread's
    // windows out of the queue (releases and window events stay); how many there were.
    static int32_t DropPendingPresses();
    // Any thread: queues a close request as the window manager's close button would.
    static void PostCloseRequest();
    // Any thread: queues a key press or release, or a mouse motion, as the user's
    // keyboard and mouse would make them (key code from the layout in use); a repeat
    // is marked as the keyboard's own auto-repeat is.
    static void PostKey(int32_t scancode, bool down, bool repeat = false);
    static void PostMouseMotion(int32_t x, int32_t y, int32_t dx, int32_t dy, uint32_t buttons);
    // A press or release of button 1 (left), 2 or 3 (right); clicks 2 for a double click.
    static void PostMouseButton(int32_t x, int32_t y, int32_t button, bool down, int32_t clicks = 1);
    // A press and the release of a button queued together, as the X server hands over a
    // quick click (a tap): the window's thread takes both in one pass over the queue.
    // `count` clicks go in together the same way (a burst that a slow window takes at once).
    static void PostMouseClick(int32_t x, int32_t y, int32_t button, int32_t count = 1);

private:
    SDL_Window* window_ = nullptr;
    void* context_ = nullptr;
    // Desktop full screen, and the window's place, size and frame before it.
    bool desktopFullscreen_ = false;
    int savedX_ = 0, savedY_ = 0, savedWidth_ = 0, savedHeight_ = 0;
    int savedFrameTop_ = 0, savedFrameLeft_ = 0;
};

}  // namespace zarn::platform
