// The headset window: draws the scene of Scene.xml once per eye into textures of its
// own, hands them to the headset runtime's compositor, keeps the poses of the headset
// and controllers, shows the menu pages as billboards in the room and takes the
// emulator's pictures over for the screen model and the layered 3D scene.
//
// Threads: constructed and destroyed on the application's thread; OnOpen, the frames
// and OnClose on the render thread; SetScreen on the emulation thread (pools only);
// OnInfo on the drive's thread (two flags).
#pragma once

#include <array>
#include <functional>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Listeners.h"
#include "display/VRViewSource.h"
#include "menu/GUIElementRendererVR.h"
#include "vr/DXWindow.h"
#include "vr/IDXWindowVRCallback.h"
#include "vr/SceneMath.h"
#include "vr/ScreenTexturePool.h"
#include "vr/MirrorLock.h"
#include "vr/VRRuntime.h"
#include "vr/VRSceneEngines.h"
#include "vr/ValueInterpolator.h"
#include "script/IScriptVRWindow.h"
#include "vr/DeviceManagerVR.h"
#include "vr/TrackedCamera.h"
#include "vr/VRControllerInput.h"
#include "vr/VRKeyboard.h"

class DXSceneBillboard;
class DXSceneObject;
class DXSceneCollisionPlane;
class DXSceneTransform;
class InputAction;
class IVoxelManagerCallback;
class ParticleEffectManager;
class VoxelManager;
class VRVoxelEngines;

namespace zarn::platform {
class Canvas2D;
}


// A menu panel's drawing surface: the billboard's canvas between BeginDraw and EndDraw.
class VRMenuSurface : public ZARNMenu::IMenuSurface {
public:
    explicit VRMenuSurface(std::shared_ptr<DXSceneBillboard> billboard);
    ~VRMenuSurface() override;
    // Null when the billboard has no canvas.
    zarn::platform::Canvas2D* BeginDraw() override;
    void EndDraw() override;
    const std::shared_ptr<DXSceneBillboard>& Billboard() const { return billboard_; }

private:
    std::shared_ptr<DXSceneBillboard> billboard_;
    std::unique_ptr<zarn::platform::Canvas2D> canvas_;
};

struct MenuBillboardEntry {
    MenuBillboardEntry(std::shared_ptr<DXSceneBillboard> b, std::shared_ptr<DXSceneCollisionPlane> p, int32_t v);
    std::shared_ptr<DXSceneBillboard> billboard;
    std::shared_ptr<DXSceneCollisionPlane> plane;
    int32_t value;
    std::shared_ptr<VRMenuSurface> surface;
};

// Menu pages or pinned panels: entries by id and the ids in the order first made.
struct MenuBillboardList {
    std::map<int32_t, MenuBillboardEntry> entries;
    std::vector<int32_t> order;
    void Clear()
    {
        entries.clear();
        order.clear();
    }
};

// Where a hand is and how it is used; from the controllers' poses.
struct VRHand {
    bool available = false;
    float centre[4][4] = {};  // runtime layout: rows of the 3 x 4 pose, then 0, 0, 0, 1
    float tip[4][4] = {};
    bool joystickMode = false;  // pointer mode otherwise
};

class DXWindowVR : public DXWindow, public IVRViewSource, public IScriptVRWindow, public IInfoCallback {
public:
    static constexpr int32_t MaxMenuBillboards = 50;
    static constexpr int32_t BackButtonId = 1544;
    static constexpr float MenuPageDepth = 0.04f;
    static constexpr float GadgetPanelDepth = 0.02f;
    static constexpr int32_t LayerCount = 4;
    static constexpr int32_t LayerWidth = 400;
    static constexpr int32_t LayerHeight = 250;
    static constexpr int32_t LayerLeft = 86;
    static constexpr int32_t LayerTop = 31;
    // A cell's 24 template vertices: the box's eight corners (0..7) and the corner-cut
    // octagon in front and behind (8..23), which the smooth geometry shader reads.
    static constexpr int32_t CellVertices = 24;
    static constexpr size_t CellBytes = CellVertices * 16;
    static constexpr size_t LayerBlockBytes = static_cast<size_t>(LayerWidth) * LayerHeight * CellBytes;
    static constexpr size_t LayerBlockFloats = LayerBlockBytes / sizeof(float);
    static constexpr uint8_t MissingRowIndex = 18;

    // The window makes its own voxel view and particle effects; their script hooks go
    // to `voxelCallback` (none: the blocks keep their default shape).
    DXWindowVR(IDXWindowVRCallback* callback, std::string programFolder, std::string dataFolder,
               IVoxelManagerCallback* voxelCallback = nullptr);
    ~DXWindowVR() override;
    // Stops the render thread and waits for it: its hooks call back into the owner,
    // which must not change what they read while the thread runs.
    void StopAndJoin();

    // Before the window opens: the runtime backend's setting and the engines.
    void SetRuntimeSetting(std::string setting) { runtimeSetting_ = std::move(setting); }
    void SetSceneEngines(IVRVoxelView* voxels, IVRParticleEffects* particles)
    {
        voxelView_ = voxels;
        particleEffects_ = particles;
    }
    // The window's own engines (shared so that the VIC-II's voxel output may outlive
    // the window).
    std::shared_ptr<VoxelManager> OwnVoxelManager() const;
    ParticleEffectManager* OwnParticleEffects() const;
    // A test switch: the step whose log text this is fails as if the device refused it.
    void FailStepForTest(std::string logText) { failStep_ = std::move(logText); }

    // --- DXWindow ---
    void SetScreen(int32_t width, int32_t height, const uint8_t* pixels) override;
    HRESULT OnRender() override;
    HRESULT OnPresented() override;
    HRESULT OnPrepare() override;
    void OnUnprepare() override { shutDownRuntime(); }
    HRESULT OnOpen() override;
    void OnClose() override;
    void OnSceneLoaded() override;
    HRESULT EvaluateCondition(const std::string& name) override;
    HRESULT CustomAction(const std::string& name, Matrix4& world, const XmlConfigNodePtr& node,
                         DXSceneGraph& graph) override;
    HRESULT OnDrawBillboard(DXSceneBillboard& billboard, DXSceneBuffer* world, DXSceneBuffer* view) override;
    HRESULT CreateObjects() override;
    HRESULT ReleaseObjects() override;
    std::shared_ptr<DXSceneStaticVector> OnCreateStaticVector(const std::string& id) override;
    std::shared_ptr<DXSceneBuffer> OnCreateBuffer(const std::string& id) override;
    std::shared_ptr<DXSceneTexture2D> OnCreateTexture2D(const std::string& id) override;
    std::shared_ptr<DXSceneModel> OnCreateModel(const std::string& id,
                                                const std::shared_ptr<DXSceneVertexShader>& layoutShader) override;
    void OnCollision(const std::string& planeId, const std::string& rayId, float distance, float u, float v,
                     bool hit) override;
    HRESULT GetExternalTransform(const std::string& id, Matrix4& matrix) override;

    // Drive notifications: info 1 the LED, 3 the motor (an int, 0 off), of drive 8
    // only; `device` is the drive's number.
    void OnInfo(uint32_t infoId, uint8_t device, const void* data, int32_t length) override;
    // Registers the window with the drives' notifications (either may be null). The
    // window takes itself off them again when it closes and when it goes, so that no
    // notification on the emulation thread reaches a window that is gone.
    void ListenToDrives(SystemBase* drive8, SystemBase* drive9);

    // --- the screen hand-off (emulation thread) ---
    // The picture (one colour index per pixel, `pitch` bytes per row) and, for the
    // layered mode, its four layers one below the other (may be null otherwise).
    // `layers` holds four planes, each `planeRows` rows after the one before (0:
    // `height`; the VIC keeps a PAL frame's room for each, also for a shorter frame).
    void SetScreen(int32_t width, int32_t height, int32_t pitch, const uint8_t* screen, const uint8_t* layers,
                   int32_t planeRows = 0);
    // Four template blocks one after the other (LayerBlockFloats each, in the template's
    // units), and two transparent colours per layer. The window turns them into its own
    // units in place and keeps them.
    void Set3DSceneBlocks(std::unique_ptr<float[]> blocks, const std::vector<int32_t>& colours);
    // The same from blocks the caller keeps (copied).
    void Set3DSceneVertices(const uint8_t* corners, const std::vector<int32_t>& colours);
    void SetSmooth3D(bool on) { smooth3D_.store(on); }
    bool IsSmooth3D() const { return smooth3D_.load(); }
    void SetWorldTransformSource(const float* source);
    void SetVRMode(int32_t mode) { vrMode_.store(mode); }
    // Whether the eyes are read back for the desktop's mirror each frame.
    void SetMirror(bool on) { mirrorEnabled_.store(on); }
    bool IsMirrorOn() const { return mirrorEnabled_.load(); }

    // --- the menu surfaces (render thread, from the menu renderer) ---
    VRMenuSurface* GetMenuPageSurface(int32_t id, float width, float height, bool visible);
    VRMenuSurface* GetPinnedPanelSurface(int32_t id, float width, float height, bool visible);
    // Drops the page billboards; the pinned panels stay.
    void ReleaseMenuPages();
    bool CreateMenuBillboard(int32_t id, float pixelWidth, float pixelHeight, float depth,
                             std::shared_ptr<DXSceneBillboard>* billboard,
                             std::shared_ptr<DXSceneCollisionPlane>* plane);
    // The pages and panels drawn by the last RenderMenu / RenderGadgets: id, x, y.
    struct PlacedPanel {
        int32_t id;
        float x, y;
    };
    const std::vector<PlacedPanel>& LastMenuPlacement() const { return placedPages_; }
    const std::vector<PlacedPanel>& LastGadgetPlacement() const { return placedGadgets_; }

    // --- the mirror for the desktop window ---
    // Both eyes side by side (RGBA8, top row first), taken within 50 ms; false when
    // there is none yet or the render thread holds it that long.
    bool ReadMirror(std::vector<uint8_t>& rgba, int32_t& width, int32_t& height);
    // The desktop window's view of the headset: with side by side, eye 0 is both eyes
    // next to each other (a desktop without stereo shows them so).
    void SetMirrorSideBySide(bool on) { mirrorSideBySide_.store(on); }
    bool AcquireEye(int32_t eye, std::chrono::milliseconds wait, const uint8_t** rgba, int32_t* width,
                    int32_t* height) override;
    void ReleaseEye(int32_t eye) override;
    bool HasPicture() const override { return mirrorFilled_.load(); }

    // --- pose math ---
    static void GetMatrixAngles(const Matrix4& m, float& a, float& b, float& c);
    static Matrix4 ConvertPose(const zarn::vr::VRMatrix34& m);
    Matrix4 GetEyeProjection(int32_t eye) const;
    Matrix4 GetHeadToEye(int32_t eye) const;

    // --- state for the application, the scripts and tests ---
    const Matrix4& HeadPose() const { return deviceMatrices_[0]; }
    const Matrix4& HeadPoseInverse() const { return headPoseInverse_; }
    const Matrix4& MenuMatrix() const { return menuMatrix_; }
    bool IsMenuPlaced() const { return menuPlaced_; }
    const std::array<SceneFloat4, 8>& RoomCorners() const { return roomCorners_; }
    uint32_t EyeWidth() const { return eyeWidth_; }
    uint32_t EyeHeight() const { return eyeHeight_; }
    const GpuTexturePtr& EyeTexture(int32_t eye) const { return eyeTexture_[eye]; }
    const std::shared_ptr<DXSceneBuffer>& WorldBuffer() const { return worldBuffer_; }
    const std::shared_ptr<DXSceneBuffer>& ProjectionBuffer() const { return projectionBuffer_; }
    const std::shared_ptr<DXSceneBuffer>& ViewBuffer() const { return viewBuffer_; }
    bool IsConnected() const { return vrSystem_ != nullptr; }
    int32_t CurrentEye() const { return currentEye_; }
    uint64_t ScreenFrameCounter() const { return screenFrameCounter_.load(); }
    // The layered scene as the render thread last drew it: how many layers it drew
    // with their blocks in place, and whether with the smooth blocks. A test compares
    // pictures once a switch has reached a drawn frame, not once it was asked for.
    struct SceneDrawn {
        int32_t layers = 0;
        bool smooth = false;
    };
    SceneDrawn LastSceneDrawn() const
    {
        const uint32_t drawn = sceneDrawn_.load();
        return {static_cast<int32_t>(drawn >> 1), (drawn & 1) != 0};
    }
    ScreenTexturePool& ScreenPool() { return screenPool_; }
    ScreenTexturePool& LayerPool(int32_t i) { return layerPools_[i]; }
    // The tile the layered scene draws layer i with.
    const ScreenTexturePoolBufferPtr& LayerBuffer(int32_t i) const { return layerBuffers_[i]; }
    const ScreenTexturePoolBufferPtr& OddFieldBuffer() const { return oddFieldBuffer_; }
    const ScreenTexturePoolBufferPtr& EvenFieldBuffer() const { return evenFieldBuffer_; }
    uint32_t NewTex() const { return screenTextureState_[0]; }
    std::array<int32_t, 2> TransparentColours(int32_t layer) const { return transparentColorPairs_[layer]; }
    // The layer's block in the window's units, or null before the first template.
    const float* SceneVertices(int32_t layer) const
    {
        return sceneVertices_ ? sceneVertices_.get() + static_cast<size_t>(layer) * LayerBlockFloats : nullptr;
    }
    const std::shared_ptr<DXSceneTexture2D>& PositionTexture(int32_t i) const { return positionTextures_[i]; }
    MenuBillboardList& MenuPages() { return menuPages_; }
    MenuBillboardList& GadgetPanels() { return gadgetPanels_; }
    VRHand& Hand(int32_t hand) { return hands_[hand]; }

    // Switches the scripts set.
    std::atomic<bool> showComputer{true};
    std::atomic<bool> showRoom{true};
    std::atomic<bool> arEnabled{false};
    float spaceColor[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    float menuHeight = 0.0f;
    float lastMenuDistance = 0.0f;
    std::shared_ptr<DXSceneBillboard> touchedMenuBillboard;
    // --- the hands (DXWindowVR_Hands.cpp) ---
    // The C64 whose joystick ports and keys the hands drive; set before the thread starts.
    void SetComputer(Computer* computer) { handsHost_.computer = computer; }
    // Tests watch the ports, the menu and the calibration messages through their own host.
    void SetHandsHost(IVRHandsHost* host)
    {
        hostLink_ = host ? host : &handsHost_;
        controllerInput_.SetHost(hostLink_);
    }
    void SetLeftCtrlJoystickPort(int32_t port) { controllerInput_.SetLeftCtrlJoystickPort(port); }
    void SetRightCtrlJoystickPort(int32_t port) { controllerInput_.SetRightCtrlJoystickPort(port); }
    VRControllerInput& ControllerInput() { return controllerInput_; }
    InputAction* GetInputAction() { return inputAction_.get(); }
    JoystickPose& Joystick(int32_t hand) { return joysticks_[hand]; }
    VRKeyboard& Keyboard() { return keyboard_; }
    size_t KeyTextureCount() const { return keyTextures_.size(); }
    // --- the script's VR object (DXWindowVR_Script.cpp) ---
    void SetSceneOrientation(float yaw, float pitch, float roll, float speed) override;
    void SetScenePosition(float x, float y, float z, bool interpolate) override;
    void SetSceneScale(float x, float y, float z) override;
    void SetSpaceColor(float r, float g, float b) override;
    void SetShowComputer(bool show) override { showComputer.store(show); }
    void SetShowRoom(bool show) override { showRoom.store(show); }
    bool GetShowComputer() override { return showComputer.load(); }
    bool GetShowRoom() override { return showRoom.load(); }
    int32_t GetVRMode() const override { return vrMode_.load(); }
    void GetHeadPose(float pose[4][4], float inverse[4][4]) override;
    void GetHeadAngles(float& a, float& b, float& c) override;
    // The application's mode change into or out of 2 negates the scene scale's z.
    void InvertSceneScaleZ();
    // The scene placement as the scripts left it (tests).
    SceneFloat4 GetSceneScale();
    SceneFloat4 GetScenePosition(bool* interpolating);
    void GetOrientationTargets(double targets[3], double rates[3]);
    // The colour the eyes are cleared to this frame.
    void SpaceColorForFrame(float out[4]);
    // Camera pass-through into the scene's "ARTexture": made and started on, stopped and
    // destroyed off. Runs on the render thread; the caller must not hold the window lock.
    void SetAR(bool on);
    // The camera while it exists (tests; under the camera lock).
    TrackedCamera* GetTrackedCamera() { return trackedCamera_.get(); }
    std::recursive_mutex& CameraLock() { return cameraLock_; }
    // The render models of the controllers and of the laser pointer.
    DeviceManagerVR& DeviceManager() { return deviceManager_; }
    const std::shared_ptr<ModelVR>& LaserPointerModel() const { return laserPointerModel_; }
    void TouchMenuPage(int32_t hand, int32_t pageId, float distance, float u, bool hit);
    // The tip of a hand's pose (x, y, z, w); zero when the hand is not there.
    SceneFloat4 GetHandTipPosition(int32_t hand);
    float lastCollisionDistance = 0.0f;
    float lastCollisionU = 0.0f;
    float lastCollisionV = 0.0f;
    // The C64's joystick contacts of a port (bit 0x10 fire); none: always open.
    std::function<uint8_t(int32_t)> joystickContacts;

private:
    // Steps 1-5 (no context needed), then the rest of the opening.
    HRESULT openRuntime();
    HRESULT openSteps();
    void shutDownRuntime();
    HRESULT checkStep(HRESULT hr, const char* logText);
    void updatePoses();
    void updateHands();
    void placeMenu();
    void renderEye(int32_t eye);
    VRMenuSurface* getSurface(MenuBillboardList& list, int32_t id, float width, float height, bool visible,
                              float depth, bool withPlane);
    void renderMenu(Matrix4& world, const XmlConfigNodePtr& node, DXSceneGraph& graph);
    void renderGadgets(Matrix4& world, const XmlConfigNodePtr& node, DXSceneGraph& graph);
    void drawPanel(DXSceneTransform& transform, Matrix4& world, const XmlConfigNodePtr& node, DXSceneGraph& graph,
                   const MenuBillboardEntry& entry, float x, float y, bool collide);
    void setScreenTexture();
    void uploadScenePositions();
    void render3DScene();
    void render3DExt(Matrix4& world);
    void renderKeyboard();
    DXSceneObject* getSceneResource(const std::string& id);
    HRESULT createMirror(uint32_t width, uint32_t height);
    void copyMirror();
    void composeSideBySide(std::vector<uint8_t>& rgba) const;
    std::shared_ptr<DXSceneModel> buildScreenModel(const std::string& id,
                                                   const std::shared_ptr<DXSceneVertexShader>& shader);

    IDXWindowVRCallback* appCallback_;
    std::string programFolder_;
    std::string dataFolder_;
    std::string runtimeSetting_;
    std::string failStep_;
    std::shared_ptr<VRVoxelEngines> engines_;
    IVRVoxelView* voxelView_ = nullptr;
    IVRParticleEffects* particleEffects_ = nullptr;

    std::shared_ptr<DXSceneBuffer> worldBuffer_, projectionBuffer_, viewBuffer_;

    zarn::vr::IVRSystem* vrSystem_ = nullptr;
    zarn::vr::IVRCompositor* compositor_ = nullptr;
    zarn::vr::IVRRenderModels* vrRenderModels_ = nullptr;

    // The mirror: both eyes read back each frame, under a lock that a reader tries for
    // 50 ms at most.
    MirrorLock mirrorLock_;
    bool mirrorMade_ = false;
    std::vector<uint8_t> mirrorPixels_[2];
    std::atomic<bool> mirrorFilled_{false};
    std::atomic<bool> mirrorEnabled_{true};
    std::atomic<bool> mirrorSideBySide_{false};
    std::vector<uint8_t> mirrorComposite_;

    uint32_t eyeWidth_ = 0, eyeHeight_ = 0;
    GpuTexturePtr eyeTexture_[2];
    GpuTexturePtr eyeDepthTexture_[2];
    GpuBufferPtr eyeProjectionBuffer_[2];
    std::string textFont_;

    std::array<zarn::vr::VRPose, zarn::vr::VRMaxDevices> devicePoses_{};
    std::array<Matrix4, zarn::vr::VRMaxDevices> deviceMatrices_{};
    std::array<bool, zarn::vr::VRMaxDevices> deviceSlots_{};
    Matrix4 headPoseInverse_ = Matrix4::Identity();
    Matrix4 eyeProjection_[2];
    Matrix4 headToEye_[2];
    int32_t currentEye_ = 0;
    bool menuPlaced_ = false;
    Matrix4 menuMatrix_ = Matrix4::Identity();
    VRHand hands_[2];
    JoystickPose joysticks_[2];
    std::array<SceneFloat4, 8> roomCorners_{};

    uint32_t screenTextureState_[4] = {0, 0, 0, 0};
    ScreenTexturePool screenPool_;
    std::mutex layerPoolLock_;
    ScreenTexturePool layerPools_[LayerCount];
    std::shared_ptr<DXSceneTexture2D> positionTextures_[LayerCount];
    std::shared_ptr<DXSceneBuffer> screenTextureStateBuffer_;
    ScreenTexturePoolBufferPtr oddFieldBuffer_, evenFieldBuffer_;
    std::atomic<uint64_t> screenFrameCounter_{0};
    std::atomic<bool> open_{false};
    std::shared_ptr<DXSceneBuffer> selectionBuffer_;
    ScreenTexturePoolBufferPtr layerBuffers_[LayerCount];
    uint16_t layerColours_[LayerCount] = {};  // bit n: colour index n is in the layer's picture
    std::array<std::array<int32_t, 2>, LayerCount> transparentColorPairs_{};
    std::mutex positionLock_;
    std::unique_ptr<float[]> sceneVertices_;  // the four blocks; none before the first template
    bool positionsDirty_[LayerCount] = {};
    bool positionsUploaded_[LayerCount] = {};  // render thread: the blocks reached the texture
    std::atomic<uint32_t> sceneDrawn_{0};      // layers drawn << 1 | smooth
    std::atomic<bool> smooth3D_{false};
    std::atomic<int32_t> vrMode_{0};

    std::vector<std::shared_ptr<DXSceneTexture2D>> keyTextures_;
    std::shared_ptr<DXSceneBuffer> keyBuffer_;
    uint8_t keyBufferData_[32] = {};

    MenuBillboardList menuPages_;
    MenuBillboardList gadgetPanels_;
    std::shared_ptr<DXSceneTransform> menuTransform_;
    std::shared_ptr<DXSceneTransform> gadgetTransform_;
    std::vector<PlacedPanel> placedPages_;
    std::vector<PlacedPanel> placedGadgets_;
    float menuHeightAtTouch_ = 0.0f;
    float handHeightAtTouch_ = 0.0f;

    // The hands: controller input, joystick modes, keyboard (DXWindowVR_Hands.cpp).
    void handSteps();
    void createKeyCaps();
    void inputStep();
    std::unique_ptr<InputAction> inputAction_;
    VRWindowHandsHost handsHost_;
    IVRHandsHost* hostLink_ = &handsHost_;
    int32_t touchingHand_ = -1;
    VRControllerInput controllerInput_{&handsHost_};
    VRKeyboard keyboard_;
    DeviceManagerVR deviceManager_;
    // The camera pass-through (DXWindowVR_Camera.cpp).
    void setARLocked(bool on);
    void takeCameraList();
    void releaseCameraList();
    std::recursive_mutex cameraLock_;
    std::unique_ptr<TrackedCamera> trackedCamera_;
    std::unique_ptr<TrackedCamera::CommandList> pendingCameraList_;
    bool cameraListHeld_ = false;
    // What the script thread reads of the frame's pose and writes of its colour.
    std::mutex stateLock_;
    Matrix4 scriptHeadPose_{};
    Matrix4 scriptHeadPoseInverse_ = Matrix4::Identity();
    float scriptHeadAngles_[3] = {};
    std::shared_ptr<ModelVR> laserPointerModel_;

    std::atomic<bool> drive8MotorOn_{false};
    std::atomic<bool> drive8LedOn_{false};
    // The drives the window listens to; changed on the application's thread and by
    // OnClose on the render thread, under the lock.
    void stopListeningToDrives();
    std::mutex drivesLock_;
    SystemBase* drives_[2] = {nullptr, nullptr};

    std::mutex sceneLock_;
    const float* worldTransformSource_ = nullptr;
    SceneFloat4 sceneScale_{1.0f, 1.0f, 1.0f, 0.0f};
    SceneFloat4 scenePosition_{};
    SceneFloat4 currentScenePosition_{};
    TimedValueInterpolator orientationInterpolators_[3];
    ValueInterpolator positionInterpolators_[3];
    bool interpolatePosition_ = false;
};
