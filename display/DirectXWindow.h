// DirectXWindow: the desktop output window and its window thread.
//
// The owner constructs it, fills in the wiring, starts the thread and waits for the
// ready signal. The window thread then owns everything that draws: it makes the SDL
// window with its GL context and the RenderWindow, pumps the window's events, and runs
// the frame loop (take the next queued picture from the screen pool, render it once
// per eye, present). The emulation thread only copies finished frames into the pool
// (SetScreen), holding the window lock for the hand-off; the window thread takes that
// lock to delete the renderer, so the renderer never disappears under a producer.
//
// Events go first to the application (IDirectXWindowCallback) and then to the
// window's own handling, all in HandleMessage. The window's own frame cannot close
// it: a close request is passed to the application, which stops the program, and
// only Close ends the thread.
//
// NOT HANDLED YET: keys (the mapping to the C64 keyboard and the view keys), the C64
// mouse, view settings stored in the settings tree, the layer pool of the 3D views,
// the video encoder, the VIC diagnostic grid.
//
// Files: DirectXWindow.cpp (construction, thread, frame loop, events, close),
// DirectXWindow_Views.cpp (view modes and camera defaults, screen hand-off).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glm/vec3.hpp>

#include "app/ApplicationInterfaces.h"
#include "display/Matrices.h"
#include "platform/SdlWindow.h"

class Computer;
class ConfigurationMap;
class DiscDrive1541;
class KeyboardManager;
class RenderWindow;
class SystemBase;
class SystemTrace;
class TimelineRenderer;

namespace ZARNRuntime {

// A manual-reset event: stays set until reset.
class ReadyEvent {
public:
    void Set();
    void Reset();
    // True when set within the time.
    bool Wait(std::chrono::milliseconds timeout);
    bool IsSet();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

// View modes of the desktop window.
enum ViewMode : int32_t {
    ViewEdit3D = 1,
    ViewScreen3D = 2,
    ViewModels2D = 3,
    ViewScreen2D = 4,
    ViewScreenDiagnostic = 5,
    ViewScreen3DExt = 6,
};

class DirectXWindow {
public:
    static constexpr int32_t InitialWidth = 1280;
    static constexpr int32_t InitialHeight = 1024;
    static constexpr std::chrono::milliseconds CloseWait{10000};
    // The F9 cycle of view modes.
    static constexpr std::array<int32_t, 6> ViewCycle{ViewModels2D, ViewScreen2D, ViewScreen3D,
                                                      ViewEdit3D,   ViewScreen3DExt, ViewScreenDiagnostic};

    // What the owner sets before it starts the thread.
    struct Wiring {
        bool stereo = false;
        bool exclusiveFullscreen = false;
        int32_t displayModeIndex = -1;
        int32_t activeDisplayMode = -1;
        std::string dataFolder;
        Computer* computer = nullptr;
        DiscDrive1541* drive8 = nullptr;
        DiscDrive1541* drive9 = nullptr;
        ConfigurationMap* viewsConfiguration = nullptr;
        SystemTrace* trace = nullptr;
        IRenderWindowCallback* renderCallback = nullptr;
        ITemplateEditCallback* templateCallback = nullptr;
        TimelineRenderer* timeline = nullptr;
        IVoxelManagerCallback* voxelCallback = nullptr;
    };

    DirectXWindow(const std::string& title, IDirectXWindowCallback* callback, IRecorderCallback* recorder,
                  KeyboardManager* keyboard);
    virtual ~DirectXWindow();
    DirectXWindow(const DirectXWindow&) = delete;
    DirectXWindow& operator=(const DirectXWindow&) = delete;

    void SetWiring(const Wiring& wiring) { wiring_ = wiring; }
    // Starts the window thread (once).
    void StartThread();
    // Waits for the thread's ready signal; true when it came in time.
    bool WaitForReady(std::chrono::milliseconds timeout) { return ready_.Wait(timeout); }
    // Set when the window or its renderer could not be made.
    bool InitFailed() const { return initFailed_.load(std::memory_order_acquire); }
    // Ends the window thread; never on the window thread. A second call does nothing.
    void Close();

    KeyboardManager* GetKeyboardManager() const { return keyboard_; }
    bool IsStereo() const;
    bool HasRenderer();

    // --- DirectXWindow_Views.cpp ---
    // Emulation thread: a finished picture of 32-bit pixels (rows of width x 4 bytes),
    // copied before the call returns. Modes 3, 4 and 5 only.
    void SetScreen(int32_t width, int32_t height, const uint32_t* pixels);
    // Emulation thread: the VIC's four layer planes for the 3D view modes.
    void SetLayers(int32_t width, int32_t height, int32_t pitch, const uint8_t* data);
    void SetViewMode(int32_t mode);
    // SetViewMode, and the F9 cycle follows; returns the previous mode.
    int32_t SelectViewMode(int32_t mode);
    int32_t GetViewMode() const { return viewMode_.load(std::memory_order_relaxed); }
    bool SetFullscreen(bool on);
    void SetRecordWhilePaused(bool on) { recordWhilePaused_.store(on, std::memory_order_relaxed); }
    void SetSmooth3D(bool on) { smooth3D_.store(on, std::memory_order_relaxed); }
    // A drive's short status message (the lamps show drive 8's).
    void OnDriveStatus(const SystemBase* source, uint32_t messageId, bool on);

    // --- screenshots ---
    // The next presented picture as a PNG file; waits at most `timeout` for the window
    // thread. False with `error` when there is no picture or it cannot be written.
    bool SaveScreenshot(const std::string& path, std::chrono::milliseconds timeout, std::string* error = nullptr);

    // --- what tests read ---
    uint32_t GetTotalPresents();
    glm::vec3 GetCameraPosition();
    glm::vec3 GetCameraOrientation();

private:
    struct Camera {
        glm::vec3 rotation;
        glm::vec3 translationMono;
        glm::vec3 translationStereo;
    };

    void WindowThreadProc();
    void RunWindow();
    void WindowFrameLoop();
    void HandleMessage(const zarn::platform::WindowEvent& event);
    void OnSize(int32_t width, int32_t height);
    void setScreenInches();
    void ServeScreenshot();
    void ApplyFullscreenRequest();
    void Pace(std::chrono::steady_clock::time_point& lastPresent);
    void ApplyCamera(int32_t mode);
    void ApplyStereoParameters(int32_t mode);
    void CameraDefaults();

    std::string title_;
    IDirectXWindowCallback* callback_;
    IRecorderCallback* recorder_;
    KeyboardManager* keyboard_;
    Wiring wiring_;

    // Window thread only.
    zarn::platform::SdlWindow window_;
    int32_t clientWidth_ = 0, clientHeight_ = 0;
    float monitorDpi_ = 96.0f;
    int32_t refreshRate_ = 60;

    // The renderer: made and deleted by the window thread under the window lock.
    mutable std::mutex windowLock_;
    std::unique_ptr<RenderWindow> renderer_;

    std::thread thread_;
    ReadyEvent ready_;
    ReadyEvent threadDone_;
    std::atomic<bool> initFailed_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> quit_{false};  // the window thread leaves its loop

    std::atomic<int32_t> viewMode_{0};
    std::atomic<int32_t> cycleIndex_;
    std::atomic<bool> recordWhilePaused_{false};
    std::atomic<bool> smooth3D_{true};
    std::atomic<bool> layerFrameSkip_{false};
    std::atomic<int32_t> fullscreenRequest_{-1};  // applied by the window thread: 1 on, 0 off
    std::mutex cameraLock_;  // the cameras, stereo parameters and screen size
    float screenWidthInches_ = 20.0f, screenHeightInches_ = 15.0f;
    std::map<int32_t, Camera> cameras_;
    std::map<int32_t, StereoParameters> stereoParameters_;

    // A screenshot asked for by another thread, served after the next render.
    std::mutex shotCallLock_;  // one caller at a time
    std::mutex shotLock_;
    std::condition_variable shotDone_;
    std::string shotPath_;
    bool shotPending_ = false;
    bool shotFinished_ = false;
    bool shotOk_ = false;
    std::string shotError_;
};

}  // namespace ZARNRuntime
