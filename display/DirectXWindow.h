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
// Keys reach the application's callback first; then the window's own keys (F9 cycles
// the view modes, Shift+F9 hands the mouse to the C64, F11 toggles full screen) and,
// with Shift and Ctrl re-read as their left and right keys, the keyboard manager,
// which plays them on the C64's keyboard. Keys held with Alt never reach the C64; F10
// reaches the application once per press, on its release. Mouse drags move the
// camera; while the C64 holds the mouse (Shift+F9 with the mouse option on), its
// motion, gathered per frame, moves the C64 mouse (a 1351 on port 1). Losing the
// focus lets go of every key.
//
// Each view mode keeps its own camera and stereo parameters, in a mono and a stereo
// set, stored in the settings' "Views" map when the mode is left and on Close. In the
// computer view the mouse presses the model's keys; in the diagnostic view a right
// click marks a raster line for a pause and a double click pins a grid cell.
//
// NOT HANDLED YET: the layer editor's operations of the edit view (the keys are taken,
// nothing changes), the layer pool of the 3D views, the video encoder.
//
// Files: DirectXWindow.cpp (construction, thread, frame loop, events, close),
// DirectXWindow_Views.cpp (view modes and camera defaults, screen hand-off),
// DirectXWindow_Keys.cpp (keys), DirectXWindow_Mouse.cpp (camera drags, the C64 mouse),
// DirectXWindow_Recording.cpp (video recording).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glm/vec3.hpp>

#include "display/DisplayCallbacks.h"
#include "display/Matrices.h"
#include "display/Template3D.h"
#include "hostio/IAudioCapture.h"
#include "platform/SdlWindow.h"
#include "script/IScriptViews.h"
#include "script/IVoxelManagerCallback.h"

class Computer;
class ConfigurationMap;
class DiscDrive1541;
class KeyboardManager;
class MediaEncoder;
class RenderWindow;
class SystemBase;
class SystemTrace;
class TimelineRenderer;
class IVRViewSource;
class Template3D;
struct LayerTransformGroup;
class ParticleEffectManager;
class VoxelManager;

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

class DirectXWindow : public IScriptView {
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
        bool anaglyph = false;  // stereo as red-cyan instead of side by side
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
    // A modal dialog ran on the window thread: the window takes none of the key
    // presses, clicks and wheel turns it got meanwhile (they were meant for the
    // dialog), as a modal dialog's owner window takes no input. Releases stay, so that
    // nothing is left held. How many were dropped; nothing on another thread.
    int32_t DropInputWhileModal();
    bool IsStereo() const;
    bool HasRenderer();
    // Any thread: the 3D scene's orientation (radians) and position, passed to the
    // renderer when it exists.
    void SetSceneOrientation(float pitch, float yaw, float roll);
    void SetScenePosition(float x, float y, float z);

    // --- DirectXWindow_Voxel.cpp: the voxel view's managers, made with the window and
    // kept as long as it (the renderer starts and stops them with its device) ---
    IVoxelManagerLink* GetVoxelManager() override;
    IEffectManager* GetParticleEffectManager() override;
    // The VIC-II's voxel output while view mode 6 is shown.
    std::shared_ptr<VoxelManager> GetVoxelView() const { return voxels_; }

    // --- DirectXWindow_Views.cpp ---
    // Emulation thread: a finished picture of 32-bit pixels (rows of width x 4 bytes),
    // copied before the call returns. Modes 3, 4 and 5 only.
    void SetScreen(int32_t width, int32_t height, const uint32_t* pixels);
    // Emulation thread: the VIC's four layer planes for the 3D view modes, each
    // `planeRows` rows after the one before (0: `height`; the VIC keeps room for a PAL
    // frame in each, also when an NTSC frame is shorter).
    void SetLayers(int32_t width, int32_t height, int32_t pitch, const uint8_t* data, int32_t planeRows = 0);
    void SetViewMode(int32_t mode);
    // SetViewMode, and the F9 cycle follows; returns the previous mode.
    int32_t SelectViewMode(int32_t mode);
    int32_t GetViewMode() const { return viewMode_.load(std::memory_order_relaxed); }
    bool SetFullscreen(bool on);
    // The section name of a mode's settings ("Models2DStereo"), null for other numbers.
    static const char* GetViewModeName(int32_t mode, bool stereo);
    // Reads a mode's section of one set into memory; missing keys keep what is there.
    void LoadViewSettings(int32_t mode, bool stereo);
    // Takes the renderer's camera into the window's own set and writes the section.
    void SaveViewSettings(int32_t mode);
    // The current mode's stereo parameters; stored by the next SaveViewSettings.
    void SetEyeDistance(float value);
    void SetViewerDistance(float value);
    void SetStrength(float value);
    void SetWorldScale(float value);
    void SetModelScale(float value);
    StereoParameters GetStereoParameters(int32_t mode);
    // Stores "MonitorDPI" and gives the window's size in inches at that density.
    void SetMonitorDPI(float dpi, float& widthInches, float& heightInches);
    float GetMonitorDPI();
    void GetStoredCamera(int32_t mode, bool stereo, glm::vec3& rotation, glm::vec3& translation);
    // The VR headset's picture in place of the scene, shown while a source is open.
    void SetShowVRView(bool on);
    // The VR renderer's eye pictures (null closes); kept across the renderer's life.
    void OpenVRView(IVRViewSource* source);
    // Tests without a window thread: a renderer without a device takes the cameras.
    void AdoptRenderer(std::unique_ptr<RenderWindow> renderer);
    void SetRecordWhilePaused(bool on) { recordWhilePaused_.store(on, std::memory_order_relaxed); }
    void SetSmooth3D(bool on) { smooth3D_.store(on, std::memory_order_relaxed); }
    // A drive's short status message (the lamps show drive 8's).
    void OnDriveStatus(const SystemBase* source, uint32_t messageId, bool on);

    // --- DirectXWindow_Keys.cpp, DirectXWindow_Mouse.cpp: input ---
    // Window thread: one event of the window. Tests hand events in with no thread.
    void HandleMessage(const zarn::platform::WindowEvent& event);
    // A key for the keyboard manager; Shift, Ctrl and Alt as their left and right keys.
    // True for the three modifiers, else what the manager answers.
    bool ForwardKey(bool down, int32_t virtualKey);
    // The map of the keyboard manager: a .kb file, or the built-in map for null; -1
    // without a keyboard manager.
    int32_t LoadKeyboardMap(const char* path);
    bool IsEditMode() const { return editMode_.load(std::memory_order_relaxed); }
    // Window thread, once per presented frame: the captured mouse's motion and buttons
    // go to the C64 mouse. False when the mouse cannot be read.
    bool PollMouse();
    // The C64 mouse on port 1 takes a motion and the buttons (left fire, right up).
    void FeedC64Mouse(int32_t dx, int32_t dy, bool left, bool right);
    bool IsCameraDragAllowed() const;
    // The C64 mouse option ("Mouse1531") and the SID's mouse speed factor ("MouseSpeed").
    void SetMouseEnabled(bool on) { mouseEnabled_.store(on, std::memory_order_relaxed); }
    bool IsMouseEnabled() const { return mouseEnabled_.load(std::memory_order_relaxed); }
    void SetMouseSpeed(float speed);
    bool IsMouseCaptured() const { return mouseCaptured_.load(std::memory_order_relaxed); }

    // --- DirectXWindow_Recording.cpp: video recording (any thread) ---
    // Records the window into "<folder>/<name>-yyyyMMdd-HHmmss.mp4" at the target size;
    // `interval` divides the frame rate, `quality` scales the bit rate (1.0 = 100 %).
    // False without a renderer, or when the recording cannot be set up.
    bool StartEncoding(const std::string& folder, const std::string& name, double maximumSeconds,
                       int32_t targetWidth, int32_t targetHeight, int32_t interval, double quality);
    void StopEncoding();
    bool IsEncoding() const;
    // The sound player's capture sink for recordings; lives as long as this window.
    IAudioCapture* GetAudioCapture() const;
    MediaEncoder* GetMediaEncoder() const { return encoder_.get(); }

    // --- screenshots ---
    // The next presented picture as a PNG file; waits at most `timeout` for the window
    // thread. False with `error` when there is no picture or it cannot be written.
    bool SaveScreenshot(const std::string& path, std::chrono::milliseconds timeout, std::string* error = nullptr);

    // --- DirectXWindow_Template.cpp: the 3D template (any thread) ---
    // Loads the template file at `path`: the four layer blocks (for the VR window) or
    // null with `error` when the file does not open or is refused; `colours` receives
    // each layer's two transparent colours. Null without a renderer.
    const float* LoadTemplate(const std::string& path, std::vector<int32_t>* colours, std::string* error = nullptr);
    bool SaveTemplate(const std::string& path, std::string* error = nullptr);
    // Every layer back to its base relief: false without a renderer.
    bool ResetTemplate(std::vector<int32_t>* colours);
    void AddLayerGroup(int32_t layer);
    void SelectLayer(int32_t layer);
    // The menu's template editor: `group` becomes the selected layer's current group.
    void AddGroupToSelectedLayer(const std::shared_ptr<LayerTransformGroup>& group);
    // After a group's values changed: the selected layer is rebuilt and shown.
    void UpdateSelectedGroup(const std::shared_ptr<LayerTransformGroup>& group);
    void RemoveLayerGroup(const std::shared_ptr<LayerTransformGroup>& group);
    // Changes a group's values under the renderer's lock, then as UpdateSelectedGroup.
    void ChangeGroup(const std::shared_ptr<LayerTransformGroup>& group,
                     const std::function<void(LayerTransformGroup&)>& change);
    // Colour slot 0 or 1 of layer 0..3; other numbers are ignored.
    void SetLayerTransparentColor(int32_t layer, int32_t slot, int32_t value);
    // The template's editor state and layers, for the menu's editor view (null without
    // a renderer). The template lives as long as the renderer.
    Template3D* GetTemplate();
    // The template editor's state for the menu's panel, as the template published it;
    // false without a renderer. It waits for neither the window's nor the renderer's
    // lock, so any thread may draw the panel while it holds other locks.
    bool GetTemplateEditorView(Template3D::EditorView& view);

    // --- what tests read ---
    // Frames presented so far; it takes no lock, so that a test can watch for frames
    // also while the window thread is stuck.
    uint32_t GetTotalPresents() const { return presents_.load(std::memory_order_relaxed); }
    // How often the menu overlay's picture was uploaded (it is only when it changed).
    uint64_t GetOverlayUploads();
    glm::vec3 GetCameraPosition();
    // The diagnostic grid's cell under the mouse and the pinned cell (-1 none).
    void GetGridCells(int32_t& hoveredLine, int32_t& hoveredHalfCycle, int32_t& pinnedLine, int32_t& pinnedHalfCycle);
    glm::vec3 GetCameraOrientation();

private:
    // One set of cameras (mono or stereo), by view mode.
    struct CameraSet {
        std::map<int32_t, glm::vec3> rotation;     // pitch, yaw, roll
        std::map<int32_t, glm::vec3> translation;  // x, y, z
    };
    static CameraSet DefaultCameras(bool stereo);
    static StereoParameters DefaultStereoParameters(int32_t mode);

    void WindowThreadProc();
    void RunWindow();
    void WindowFrameLoop();
    // DirectXWindow_Keys.cpp
    void HandleKey(const zarn::platform::WindowEvent& event);
    void OnKeyDown(int32_t key);
    void OnKeyUp(int32_t key);
    void OnSysKeyDown(int32_t key);
    void OnSysKeyUp(int32_t key);
    bool HandleLayerEditKey(int32_t key);
    void ReleaseKeys();
    // DirectXWindow_Mouse.cpp
    void OnMouseMove(const zarn::platform::WindowEvent& event);
    void OnMouseButton(const zarn::platform::WindowEvent& event);
    void ToggleMouseCapture();
    void SetMouseCapture(bool on);
    void OnSize(int32_t width, int32_t height);
    void setScreenInches();
    void ServeScreenshot();
    void ApplyFullscreenRequest();
    void Pace(std::chrono::steady_clock::time_point& lastPresent);
    void ApplyCamera(int32_t mode);
    void ApplyStereoParameters(int32_t mode);
    void CameraDefaults();
    void LoadAllViewSettings();
    void readMonitorDpi();
    void setStereoValue(float StereoParameters::*field, float value);
    std::unique_lock<std::mutex> lockRendererFromOtherThreads();
    // DirectXWindow_Voxel.cpp
    void CreateVoxelView();
    // DirectXWindow_Mouse.cpp: the diagnostic grid's clicks
    // The pointer's place, and with `leftDown` a press (true) or release of the left
    // button there.
    void storePointer(int32_t x, int32_t y, std::optional<bool> leftDown);
    void MarkHoveredRasterLine();
    void PinHoveredCell();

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
    // The renderer's template editor view, kept as long as the renderer (window lock
    // held to change, templateViewLock_ alone to read).
    void setRenderer(std::unique_ptr<RenderWindow> renderer);
    std::mutex templateViewLock_;
    std::shared_ptr<Template3D::PublishedView> templateView_;
    std::atomic<uint32_t> presents_{0};
    std::shared_ptr<VoxelManager> voxels_;
    std::shared_ptr<ParticleEffectManager> particles_;
    // The video encoder outlives the renderer: the sound player feeds it.
    std::unique_ptr<MediaEncoder> encoder_;

    std::thread thread_;
    // Set by the window thread itself: `thread_` is written by the starting thread
    // and may not be read from the window thread.
    std::atomic<std::thread::id> windowThreadId_{};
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
    // The views configuration (wiring_.viewsConfiguration and the settings below it):
    // read and written by the window thread, stored into and detached by Close.
    std::mutex viewsLock_;
    float screenWidthInches_ = 20.0f, screenHeightInches_ = 15.0f;
    std::array<CameraSet, 2> cameraSets_;  // [0] mono, [1] stereo
    std::map<int32_t, StereoParameters> stereoParameters_;  // shared by both sets
    std::atomic<bool> showVRView_{true};
    IVRViewSource* vrSource_ = nullptr;  // under the window lock

    // Input (window thread): the keys down as the window saw them, by virtual key (the
    // sided Shift, Ctrl and Alt keys and their generic codes), the Shift and Alt keys as
    // the key messages left them, the number typed in the edit view.
    std::array<bool, 256> keyDown_{};
    bool shiftHeld_ = false;
    bool altHeld_ = false;
    std::atomic<bool> editMode_{false};
    int32_t editNumber_ = 0;
    int32_t lastMouseX_ = 0, lastMouseY_ = 0;
    std::atomic<bool> mouseEnabled_{false};
    std::atomic<bool> mouseCaptured_{false};
    // The captured mouse: motion since the last poll and its buttons; and the buttons
    // port 1 was last told.
    int32_t mouseDx_ = 0, mouseDy_ = 0;
    bool mouseLeft_ = false, mouseRight_ = false;
    bool lastLeft_ = false, lastRight_ = false;

    // A screenshot asked for by another thread, served after the next render.
    std::mutex shotCallLock_;  // one caller at a time
    std::mutex shotLock_;
    std::condition_variable shotDone_;
    std::string shotPath_;
    bool shotPending_ = false;
    bool shotFinished_ = false;
    bool shotOk_ = false;
    std::string shotError_;
    // The picture's buffers, kept for the next screenshot (window thread only): a
    // test that polls the picture would otherwise map and clear 9 MB afresh each time.
    std::vector<uint8_t> shotRgba_, shotRgb_;
};

}  // namespace ZARNRuntime
