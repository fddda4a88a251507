// RenderWindow: the desktop window's renderer on OpenGL. It lives on the window thread
// (made, used and deleted there) and draws the C64 screen as a slightly curved plane
// seen through the current camera, once per eye, into a 4x multisampled target that
// is resolved into the back buffer; the menu's Cairo picture is laid over it. Stereo
// output puts the left eye into the left half of the back buffer and the right eye
// into the right half (half side-by-side).
//
// View mode 3 adds the computer model round the screen, with keys the mouse presses;
// view mode 5 draws the VIC-II's diagnostic grid in the overlay instead of the scene.
// Stereo output puts the eyes side by side or, by a setting, over each other as a
// red-cyan anaglyph.
//
// View mode 6 draws the voxel view and its particle effects instead of the screen
// plane (RenderWindow_Voxel.cpp). NOT DRAWN YET: the 3D layers (modes 1 and 2), which
// show the screen plane until their parts exist. The VR preview is shown once a VR texture is open;
// without a headset none is.
//
// Files: RenderWindow.cpp (life, camera, Render, Present, drive lamps),
// RenderWindow_Device.cpp (display modes, InitDevice, targets, resize, full screen,
// dynamic textures, release), RenderWindow_Content.cpp (shaders, screen plane, menu
// overlay, back-buffer capture), RenderWindow_Recording.cpp (the video encoder's
// frame and silence feed, the recording timeline over the picture),
// RenderWindow_Models.cpp (the computer model and its keys), RenderWindow_Grid.cpp
// (the diagnostic grid), RenderWindow_Stereo.cpp (how the eyes reach the back buffer).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "display/DisplayCallbacks.h"
#include "display/DisplayModes.h"
#include "display/FilmPictures.h"
#include "display/MediaEncoder.h"
#include "display/ITextureManagerCallback.h"
#include "display/KeyboardModel.h"
#include "display/Matrices.h"
#include "display/ScreenTextureBufferPool.h"
#include "display/Template3D.h"
#include "display/VRViewSource.h"
#include "platform/GlContext.h"
#include "script/IVoxelManagerCallback.h"

typedef struct _cairo_surface cairo_surface_t;

class Computer;
class KeyboardManager;
class ParticleEffectManager;
class VoxelManager;
class TimelineRenderer;
class SystemBase;
class SystemTrace;
struct VicGridCell;
namespace zarn::platform {
class SdlWindow;
}

// The models of the computer scene; 8 and 9 are the drive's two lamps.
inline constexpr int32_t ModelCount = 11;
inline constexpr int32_t ModelLamp1 = 8;
inline constexpr int32_t ModelLamp2 = 9;

// Short status messages of a drive that move its lamps.
inline constexpr uint32_t DriveInfoLed = 0x20000002;
inline constexpr uint32_t DriveInfoMotor = 0x20000003;
inline constexpr uint32_t DriveInfoPower = 0x30000001;

class RenderWindow final : public ITextureManagerCallback, public ILayerUploadTarget {
public:
    RenderWindow(zarn::platform::SdlWindow* window, bool stereoRequested, bool exclusiveFullscreen,
                 KeyboardManager* keyboard, Computer* computer, IRenderWindowCallback* renderCallback,
                 ITemplateEditCallback* templateCallback, TimelineRenderer* timeline);
    ~RenderWindow();
    RenderWindow(const RenderWindow&) = delete;
    RenderWindow& operator=(const RenderWindow&) = delete;

    // --- RenderWindow_Device.cpp ---
    // Fills the display-mode table; true when a mode with the stereo flag exists.
    static bool HasStereoscopicDisplay();
    static int32_t FindDisplayMode(int32_t width, int32_t height, int32_t numerator, int32_t denominator,
                                   bool stereo);
    // Context, targets, states, buffers and shaders; 0 when ready. A failed step is
    // logged as "InitDevice.<step>" and its code returned; ReleaseResources cleans up.
    HRESULT InitDevice(const std::string& dataFolder, IRecorderCallback* recorder, IVoxelManagerCallback* voxel,
                       int32_t displayModeIndex);
    HRESULT Resize(const DisplayModeDesc* mode);
    bool isFullscreen() const;
    // Full screen in the table's mode `displayModeIndex`; -1 ends either kind of full
    // screen. False for another index outside the table.
    bool SetFullscreen(int32_t displayModeIndex);
    // Full screen without a display mode: the window over the whole display, in the
    // display's current mode. SetFullscreen(-1) ends it.
    bool SetDesktopFullscreen();
    void ReleaseResources();

    HRESULT CreateDynamicTexture(TextureFormat format, int32_t width, int32_t height, uint32_t* texture,
                                 uint32_t* view, int32_t mipLevels) override;
    HRESULT MapTexture(uint32_t texture, MappedTexture* mapped) override;
    void UnmapTexture(uint32_t texture) override;
    void ReleaseTexture(uint32_t texture) override;
    // Deletes the textures released from other threads (window thread, every pass).
    void ReleasePendingTextures();

    // --- RenderWindow.cpp ---
    // One eye of one pass: the screen plane into the eye's target, resolved into its
    // part of the back buffer, then the menu overlay.
    void Render(int32_t eye, uint32_t screenView);
    // Shows the back buffer (vertical sync when the driver has it); a recording first
    // takes the pictures due for the emulated frames since its last hand-off.
    void Present();
    void SetScenePosition(float x, float y, float z);
    void SetSceneOrientation(float pitch, float yaw, float roll);
    glm::vec3 GetScenePosition() const;
    glm::vec3 GetSceneOrientation() const;
    void SetStereoParameters(const StereoParameters& parameters);
    StereoParameters GetStereoParameters() const;
    // Lamp colours from drive 8's status messages; other systems change nothing.
    void OnDriveStatus(const SystemBase* source, const SystemBase* drive8, uint32_t messageId, bool on);
    void GetModelColour(int32_t model, float rgba[4]) const;

    // View flags, set by the window's view modes.
    struct ViewFlags {
        bool diagnostic = false;
        bool edit = false;
        bool models = true;
        bool layers3D = false;
        bool extended3D = false;
    };
    void SetViewFlags(const ViewFlags& flags);
    ViewFlags GetViewFlags() const;

    ScreenTextureBufferPool& GetScreenPool() { return *screenPool_; }
    std::recursive_mutex& GetLock() { return lock_; }
    bool IsStereoActive() const { return stereoActive_; }
    uint32_t GetTotalPresents() const { return totalPresents_.load(std::memory_order_relaxed); }
    // How often the overlay's picture went to its texture.
    uint64_t GetOverlayUploads() const { return guiUploads_.load(std::memory_order_relaxed); }
    void GetBackBufferSize(int32_t& width, int32_t& height) const
    {
        width = backWidth_;
        height = backHeight_;
    }

    // --- RenderWindow_Content.cpp ---
    // The back buffer as it will be presented: rows of RGBA bytes, top row first.
    void CaptureBackBuffer(std::vector<uint8_t>& rgba, int32_t& width, int32_t& height);

    // --- RenderWindow_Recording.cpp: video recording ---
    // The window's encoder (it outlives the renderer) and its record-while-paused flag.
    void SetRecording(MediaEncoder* encoder, const std::atomic<bool>* recordWhilePaused);
    // What a recording of the back buffer starts with (any thread): its size, the
    // stereo flag and the frame rate (60 NTSC, 50 PAL); the frame pacing starts anew
    // for the rate divisor. False when there is no back buffer.
    struct EncodingSource {
        int32_t width = 0, height = 0, fps = 50;
        bool stereo = false;
    };
    bool PrepareEncoding(int32_t divisor, EncodingSource& source);

    // --- views: the computer model, the diagnostic grid, stereo, the VR preview ---
    struct MeshBuffers {
        zarn::platform::GlVertexArray vertexArray;
        zarn::platform::GlBuffer vertices, indices;
        int32_t indexCount = 0;
    };
    // Window thread: the pointer as the window saw it last (client pixels, and -1..1
    // with y up).
    void SetPointer(int32_t x, int32_t y, float normalX, float normalY);
    // Window thread: a press or release of the left button where it happened. The
    // next drawn frame hands every one, in order, to the computer view's keys, so a
    // click whose press and release fall between two frames still types its key; a
    // frame that does not draw the keys drops them.
    void PushPointerButton(int32_t x, int32_t y, float normalX, float normalY, bool down);
    // Set while the mouse is over a key cap (camera drags then wait).
    bool IsKeyHovered() const { return keyHover_; }
    int32_t GetHoveredKey() const { return hoveredKey_; }
    // The trace whose VIC grid the diagnostic view draws (null: none), and the trace
    // the renderer reads raster-line marks and the pause from.
    void SetTrace(SystemTrace* trace) { trace_ = trace; }
    void SetDiagnosticGrid(SystemTrace* trace);
    // The grid cell under the mouse at the last drawing, and the pinned cell: line and
    // half-cycle, -1 for none.
    void GetHoveredCell(int32_t& line, int32_t& halfCycle) const;
    void GetPinnedCell(int32_t& line, int32_t& halfCycle) const;
    void SetPinnedCell(int32_t line, int32_t halfCycle);
    // Stereo eyes over each other in red and cyan instead of side by side.
    void SetAnaglyph(bool on) { anaglyph_ = on; }
    bool IsAnaglyph() const { return anaglyph_; }
    void SetShowVRView(bool on) { showVRView_.store(on, std::memory_order_relaxed); }
    bool IsShowVRView() const { return showVRView_.load(std::memory_order_relaxed); }
    // The VR renderer's pictures to show in place of the scene while the show flag is
    // set (null: none, as without a headset). Any thread.
    void OpenVRView(IVRViewSource* source);
    // A source is open and has a headset picture to show.
    bool IsVRViewShowing() const;

    // --- RenderWindow_Layers.cpp: the 3D template and the layer pipeline ---
    // The template with its layers, blocks and editor state (any thread, under the
    // renderer's lock).
    Template3D& GetTemplate() { return *template_; }
    // LoadTemplate and SaveTemplate of the file at `path`, keeping the scene's world
    // transform (the camera) and the file's in step. Load gives the four blocks or null.
    const float* LoadTemplate(const std::string& path, std::vector<int32_t>* colours, std::string* error = nullptr);
    bool SaveTemplate(const std::string& path, std::string* error = nullptr);
    void ResetTemplate(std::vector<int32_t>* colours);
    // A changed block goes into its position texture at the next drawing.
    void UploadLayerData(int32_t layer) override;
    ScreenTextureBufferPool& GetLayerPool() { return *layerPool_; }
    // Window thread, each pass: the layer pictures to draw (none before the first).
    ScreenTextureBufferPtr TakeLayerPicture(bool& newFrame);
    // Window thread, after a view change: lets go of what only views no longer shown
    // use (the layered views' position textures and template blocks, the layer
    // pictures); they are made again when such a view is shown.
    void ReleaseHiddenViews();
    // The flat geometry stage instead of the smooth one.
    void SetSmoothingOff(bool off) { smoothingOff_.store(off, std::memory_order_relaxed); }
    // --- RenderWindow_Voxel.cpp: the voxel view and particle effects (view mode 6) ---
    // The window's two managers, handed in before InitDevice; the renderer starts them
    // with its device and stops them before the device goes.
    void SetVoxelView(std::shared_ptr<VoxelManager> voxels, std::shared_ptr<ParticleEffectManager> particles);

private:
    HRESULT Create3DGeometrie();
    // A fresh position texture for the layer, its storage made at the next drawing.
    HRESULT newPositionTexture(int32_t layer);
    void ReleaseLayerResources();
    // False when there is nothing to draw the layers from.
    bool DrawLayers(int32_t eye);

    struct EyeTarget {
        zarn::platform::GlFramebuffer msaaFramebuffer;
        zarn::platform::GlRenderbuffer colour;
        zarn::platform::GlRenderbuffer depth;
        zarn::platform::GlFramebuffer resolveFramebuffer;
        zarn::platform::GlTexture resolved;
    };
    struct DynamicTexture {
        TextureFormat format;
        int32_t width, height;
        uint32_t rowPitch;
        std::vector<uint8_t> staging;
    };

    // RenderWindow_Device.cpp
    HRESULT CreateDevice();
    HRESULT CreateSwapChain(int32_t displayModeIndex, int32_t width, int32_t height);
    HRESULT CreateRenderTargetViews();
    HRESULT CreateDynamicResources(int32_t width, int32_t height);
    HRESULT CreateOffscreenTexture();
    HRESULT CreateStates();
    HRESULT CreateSampler();
    HRESULT CreateConstantBuffers();
    void SetMonoProjection();
    void SetStereoProjection();
    void writeProjection(int32_t eye, const Matrix4& projection);
    void writeBuffer(const zarn::platform::GlBuffer& buffer, const Matrix4& matrix);

    // RenderWindow_Content.cpp
    HRESULT CreateContentResoucesScreen();
    HRESULT CreateScreenPlane();
    HRESULT CreateWriteObjects();
    void ReleaseWriteObjects();
    void DrawScreenPlane(int32_t eye, uint32_t screenView);

    // RenderWindow_Models.cpp
    HRESULT CreateContentResoucesModels();
    HRESULT CreateContentResoucesKeys();
    void ReleaseModelBuffers();
    void DrawKeyboardModel(int32_t eye);
    glm::vec2 eyeMouse(int32_t eye, float normalX, float normalY) const;
    // RenderWindow_Grid.cpp
    void DrawDiagnosticGrid(cairo_t* cr, int32_t width, int32_t height);
    // RenderWindow_Stereo.cpp
    HRESULT CreateComposeProgram();
    void ComposeEye(int32_t eye);
    HRESULT CreateVRStuff();
    void DrawVRView(int32_t eye);
    void DrawOverlay(int32_t eye);
    // RenderWindow_Voxel.cpp
    void InitVoxelView(const std::string& dataFolder, IVoxelManagerCallback* callback);
    void SetVoxelResources();
    void ReleaseVoxelResources();
    void StopVoxelView();
    void DrawVoxelView(int32_t eye);
    // Mode 6 shows the plain picture until the voxel view has a captured frame.
    bool IsVoxelViewDrawn() const;
    // RenderWindow_Recording.cpp: before the swap, the back buffer to the encoder.
    void FeedEncoder();
    void eyeRegion(int32_t eye, int32_t& x, int32_t& width) const;

    // --- not state: host links ---
    zarn::platform::SdlWindow* window_;
    KeyboardManager* keyboard_;
    Computer* computer_;
    IRenderWindowCallback* renderCallback_;
    ITemplateEditCallback* templateCallback_;
    TimelineRenderer* timeline_;

    // The renderer's lock: a whole eye of drawing, the screen pool's map and unmap,
    // resizing.
    std::recursive_mutex lock_;

    bool stereoRequested_;
    bool stereoActive_ = false;
    bool exclusiveFullscreen_;
    // Read by other threads (recording, screenshots) while the window thread makes the device.
    std::atomic<bool> deviceReady_{false};
    std::atomic<uint32_t> totalPresents_{0};

    mutable std::mutex viewLock_;  // camera, stereo parameters and view flags
    ViewFlags flags_;
    StereoParameters stereo_;
    glm::vec3 orientation_{0.0f};  // pitch, yaw, roll
    glm::vec3 position_{0.0f};

    std::array<std::array<std::atomic<float>, 4>, 2> lamps_;
    static const float ModelColours[ModelCount][4];

    // Device objects.
    int32_t backWidth_ = 0, backHeight_ = 0;
    int32_t eyeWidth_ = 0, eyeHeight_ = 0;
    std::array<EyeTarget, 2> eyes_;
    zarn::platform::GlBuffer viewBuffer_, worldBuffer_, selectionBuffer_;
    std::array<zarn::platform::GlBuffer, 2> projectionBuffers_;
    Matrix4 world_ = Matrix4::Identity();
    Matrix4 view_ = Matrix4::Identity();
    std::array<Matrix4, 2> projection_{Matrix4::Identity(), Matrix4::Identity()};
    zarn::platform::GlSampler sampler_;
    zarn::platform::GlProgram screenProgram_;
    zarn::platform::GlVertexArray screenVertexArray_;
    zarn::platform::GlBuffer screenVertices_, screenIndices_;
    int32_t screenIndexCount_ = 0;
    std::array<float, 4> clearColour_{0.0f, 0.0f, 0.0f, 1.0f};

    // The menu overlay: a Cairo picture of the eye's size, uploaded when shown.
    cairo_surface_t* guiSurface_ = nullptr;
    cairo_t* guiCairo_ = nullptr;
    zarn::platform::GlTexture guiTexture_;
    // What the texture holds: a picture equal to it is not uploaded again (a menu
    // that stands still costs no upload of the window's size each frame).
    std::vector<uint8_t> guiUploaded_;
    std::atomic<uint64_t> guiUploads_{0};
    zarn::platform::GlProgram overlayProgram_;
    zarn::platform::GlVertexArray overlayVertexArray_;

    // Video recording (RenderWindow_Recording.cpp): pictures are taken at the
    // encoder's rate, counted in emulated frames (the pools' counts of frames offered:
    // also the ones the window never showed); the pacing under its own lock. Pictures
    // due while the film's pictures are ahead of its sound wait for the next hand-off.
    MediaEncoder* encoder_ = nullptr;
    const std::atomic<bool>* recordWhilePaused_ = nullptr;
    std::mutex recordLock_;
    FramePacer pacer_;
    uint64_t recordedScreenFrame_ = 0, recordedLayerFrame_ = 0;
    FilmPictures::Count filmCount_;

    std::unordered_map<uint32_t, DynamicTexture> dynamicTextures_;
    std::mutex releaseLock_;
    std::vector<uint32_t> releasedTextures_;

    // The computer model and its keys.
    static constexpr std::array<int32_t, 3> PicturedModels{4, 5, 10};
    std::array<MeshBuffers, ModelCount> models_;
    MeshBuffers keyCap_;
    zarn::platform::GlTexture blankModelTexture_;
    std::array<zarn::platform::GlTexture, 3> modelPictures_;
    std::array<zarn::platform::GlTexture, KeyCapCount> keyTextures_;
    // The key tops and labels are made at the model's first drawing: a window that
    // never shows the model (and a software renderer most of all) is spared them.
    bool modelPicturesMade_ = false;
    void MakeModelPictures();
    zarn::platform::GlProgram modelProgram_, keyProgram_;
    zarn::platform::GlBuffer modelLightBuffer_, modelMaterialBuffer_, keyBuffer_;
    struct Pointer {
        int32_t x = 0, y = 0;
        float normalX = 0.0f, normalY = 0.0f;
    } pointer_;
    struct PointerButton {
        float normalX, normalY;
        bool down;
    };
    // The presses and releases since the last drawn frame, all of them: a window that
    // draws no frame for a while (a busy machine, a software renderer) still types
    // every click of a burst.
    std::vector<PointerButton> pointerButtons_;
    bool keyHover_ = false;
    int32_t hoveredKey_ = -1;
    MouseKeys mouseKeys_;

    // The diagnostic grid: a copy of the trace's rows taken for each drawing.
    SystemTrace* trace_ = nullptr;
    std::atomic<SystemTrace*> gridTrace_{nullptr};
    std::unique_ptr<VicGridCell[]> gridCopy_;
    int32_t gridColumns_ = 0, gridRows_ = 0;
    std::atomic<int32_t> hoveredLine_{-1}, hoveredHalfCycle_{-1};
    std::atomic<int32_t> pinnedLine_{-1}, pinnedHalfCycle_{-1};
    int32_t markedLine_ = 0, markedHalfCycle_ = 0;  // the blinking cell
    std::array<std::vector<std::array<float, 4>>, 16> gridBars_;  // by C64 colour

    // Stereo composition and the VR preview.
    bool anaglyph_ = false;
    zarn::platform::GlProgram composeProgram_;
    zarn::platform::GlVertexArray composeVertexArray_;
    std::atomic<bool> showVRView_{true};
    mutable std::mutex vrLock_;
    IVRViewSource* vrSource_ = nullptr;
    zarn::platform::GlProgram vrProgram_;
    zarn::platform::GlVertexArray vrVertexArray_;
    zarn::platform::GlBuffer vrVertices_, vrIndices_;

    // The 3D template and its layer pipeline (RenderWindow_Layers.cpp).
    std::unique_ptr<Template3D> template_;
    std::unique_ptr<ScreenTextureBufferPool> layerPool_;
    ScreenTextureBufferPtr layerPicture_;  // window thread
    std::array<std::atomic<bool>, Template3D::LayerCount> layerDirty_{};
    std::atomic<bool> smoothingOff_{false};
    zarn::platform::GlProgram layerPrograms_[2];  // smooth, flat
    zarn::platform::GlVertexArray layerVertexArray_;
    zarn::platform::GlBuffer layerPoints_;
    std::array<zarn::platform::GlTexture, Template3D::LayerCount> positionTextures_;
    // Whether a position texture has its storage yet: it gets it, with the layer's
    // block, when the layer views first draw (window thread).
    std::array<bool, Template3D::LayerCount> positionStorage_{};
    zarn::platform::GlTexture vrTexture_;
    int32_t vrTextureWidth_ = 0, vrTextureHeight_ = 0;

    // The voxel view's managers (owned with the window, which outlives the renderer).
    std::shared_ptr<VoxelManager> voxels_;
    std::shared_ptr<ParticleEffectManager> particles_;
    bool voxelViewReady_ = false;

    // The screen pool lasts as long as the renderer; made last, destroyed first.
    std::unique_ptr<ScreenTextureBufferPool> screenPool_;
};
