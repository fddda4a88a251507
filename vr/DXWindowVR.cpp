/*
 * Brings the headset window up and down, and holds its engine ownership, drive notifications and
 * eye mirror. Opening has two stages: OnPrepare starts the runtime without a graphics context,
 * then OnOpen makes the GPU objects, sized by the eye size the runtime reported. OnClose takes
 * both stages down again and also serves an opening that stopped halfway, so it has to cope with
 * members that were never set. Once open, copyMirror reads the eye textures back into
 * mirrorPixels_, and AcquireEye and ReadMirror hand those pixels to readers under mirrorLock_.
 * Drive notifications touch two atomic flags and nothing else.
 */
#include "vr/DXWindowVR.h"

#include <cstring>

#include "core/SystemBase.h"
#include "display/DisplayLog.h"
#include "platform/Canvas2D.h"
#include "vr/DXSceneBillboard.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneCollision.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/DXSceneTransform.h"
#include "vr/InputAction.h"
#include "vr/VRRuntimeSim.h"
#include "vr/VRVoxelEngines.h"

using namespace zarn::vr;

namespace {

constexpr int32_t ScreenPoolWidth = 504;
constexpr int32_t ScreenPoolHeight = 624;
// One texel holds one vertex (four floats, 16 bytes), so a row is 400 * 24 = 9600 texels. With 250
// rows that makes 38,400,000 bytes, exactly LayerBlockBytes; the texture format and the block
// layout have to change together.
constexpr uint32_t PositionTextureWidth = DXWindowVR::LayerWidth * DXWindowVR::CellVertices;

}  // namespace

// --- menu surfaces ---

VRMenuSurface::VRMenuSurface(std::shared_ptr<DXSceneBillboard> billboard)
    : billboard_(std::move(billboard)), canvas_(std::make_unique<zarn::platform::Canvas2D>())
{
}

// Defined here because the header only forward-declares Canvas2D, and unique_ptr needs the
// complete type to delete it.
VRMenuSurface::~VRMenuSurface() = default;

// Points the one reusable canvas_ at the cairo context of the billboard's texture. The returned
// pointer stays owned by the surface and is of use only until EndDraw; on null nothing was bound.
zarn::platform::Canvas2D* VRMenuSurface::BeginDraw()
{
    // The conditional yields a temporary, whose life the reference extends to the end of the
    // method.
    const auto& texture = billboard_ ? billboard_->Texture() : nullptr;
    if (!texture || !texture->Canvas())
        return nullptr;
    cairo_t* context = texture->Canvas()->BeginDraw();
    if (!context)
        return nullptr;
    canvas_->Bind(context, static_cast<float>(texture->Canvas()->Width()),
                  static_cast<float>(texture->Canvas()->Height()));
    return canvas_.get();
}

void VRMenuSurface::EndDraw()
{
    // Unbound before the texture's canvas finishes, so that canvas_ does not keep a context whose
    // drawing has ended.
    canvas_->Bind(nullptr, 0.0f, 0.0f);
    if (billboard_ && billboard_->Texture() && billboard_->Texture()->Canvas())
        billboard_->Texture()->Canvas()->EndDraw();
}

// Members are initialised in the order the struct declares them, so the surface is built from the
// finished member billboard, not from b, which has been moved from by then. Declaring surface
// ahead of billboard would break this.
MenuBillboardEntry::MenuBillboardEntry(std::shared_ptr<DXSceneBillboard> b, std::shared_ptr<DXSceneCollisionPlane> p,
                                       int32_t v)
    : billboard(std::move(b)), plane(std::move(p)), value(v), surface(std::make_shared<VRMenuSurface>(billboard))
{
}

// --- construction ---

DXWindowVR::DXWindowVR(IDXWindowVRCallback* callback, std::string programFolder, std::string dataFolder,
                       IVoxelManagerCallback* voxelCallback)
    : appCallback_(callback), programFolder_(std::move(programFolder)), dataFolder_(std::move(dataFolder)),
      engines_(std::make_shared<VRVoxelEngines>(voxelCallback))
{
    // The window's own engines are the default for both roles; a later SetSceneEngines call
    // replaces the pointers, while engines_ stays alive regardless.
    SetSceneEngines(engines_.get(), engines_.get());
    SetProgramFolder(programFolder_);
    for (auto& interpolator : positionInterpolators_)
        interpolator.stepsPerChange = 2.0;
}

void DXWindowVR::StopAndJoin()
{
    // The request goes out before the release, so that a render thread let out of its pose wait
    // finds it already made.
    RequestStop();
    // A stepped headset would hold the render thread in its pose wait.
    if (GetVRRuntimeLibrary() == &VRSimulator::Instance())
        VRSimulator::Instance().Release();
    JoinRenderThread();
}

DXWindowVR::~DXWindowVR()
{
    // Before anything goes: the emulation thread may be about to notify.
    stopListeningToDrives();
    // The join has to happen in this destructor: the render thread calls virtual methods of this
    // class, and by the time the base destructor runs the members they use are gone. The engines
    // are stopped only after it, when no frame can be using them.
    StopAndJoin();
    if (voxelView_)
        voxelView_->StopThreads();
    if (particleEffects_)
        particleEffects_->Stop();
}

std::shared_ptr<VoxelManager> DXWindowVR::OwnVoxelManager() const
{
    // Aliasing constructor: the pointer leads to the voxel manager, but the reference count is
    // that of engines_. Whoever holds the result keeps the whole VRVoxelEngines object alive, even
    // after the window is destroyed.
    return std::shared_ptr<VoxelManager>(engines_, &engines_->Voxels());
}

ParticleEffectManager* DXWindowVR::OwnParticleEffects() const
{
    // A borrowed pointer, unlike OwnVoxelManager: it holds no reference and is valid only as long
    // as something else keeps engines_ alive.
    return &engines_->Particles();
}

// Turns a success into SceneFail when the step's text equals failStep_. The step has really been
// carried out by then, so the failure path is exercised with the object in place. With
// "OnOpen::CreateTexture2D(DepthStencil-Left)", for example, openSteps returns in the first pass
// of the depth loop and OnOpen cleans up. Real errors pass through unchanged.
HRESULT DXWindowVR::checkStep(HRESULT hr, const char* logText)
{
    if (hr >= 0 && !failStep_.empty() && failStep_ == logText)
        hr = SceneFail;
    return hr;
}

// --- opening ---

HRESULT DXWindowVR::OnPrepare()
{
    // The runtime comes before the context: without a headset (the usual case) the
    // opening ends here, and a runtime that was started is shut down again.
    const HRESULT hr = openRuntime();
    // Matters for a compositor failure, which leaves vrSystem_ set. After the other failures in
    // openRuntime vrSystem_ is null and the call returns at once.
    if (hr < 0)
        shutDownRuntime();
    return hr;
}

HRESULT DXWindowVR::OnOpen()
{
    // A failed opening releases what it made while the context is still current, and
    // shuts the runtime down.
    const HRESULT hr = openSteps();
    if (hr < 0)
        OnClose();
    return hr;
}

HRESULT DXWindowVR::openRuntime()
{
    // 1. The runtime library.
    int32_t systemError = 0;
    std::string why;
    // compare gives 0 for equal strings, so the second half is true when the test switch names
    // this step. The load is attempted first in either case.
    if (!LoadVRRuntime(runtimeSetting_, &systemError, &why) || !failStep_.compare("LoadLibrary")) {
        if (why.empty())
            why = "the runtime could not be loaded";
        LogFormat("VR", "No VR headset: %s. The program runs on the desktop.\n", why.c_str());
        return SceneFail;
    }
    // 2. Start as a scene application.
    int32_t error = 0;
    IVRSystem* system = VRInit(&error, VRApplicationScene);
    if (error != VRInitNone || !system) {
        vrSystem_ = nullptr;
        LogFormat("VR", "Unable to init %s runtime: %s\n", VRRuntimeName(), VRInitErrorText(error));
        return SceneFail;
    }
    vrSystem_ = system;
    // 3. The eye size.
    vrSystem_->GetRecommendedRenderTargetSize(&eyeWidth_, &eyeHeight_);
    // 4. Render models.
    vrRenderModels_ = VRInterface<IVRRenderModels>(VRRenderModelsVersion, &error);
    if (!vrRenderModels_) {
        // This path shuts the runtime down itself, so vrSystem_ is cleared to keep OnPrepare from
        // calling VRShutdown a second time.
        vrSystem_ = nullptr;
        VRShutdown();
        LogFormat("VR", "Unable to get IVRRenderModels: %s\n", VRInitErrorText(error));
        return SceneFail;
    }
    // 5. The compositor.
    compositor_ = VRInterface<IVRCompositor>(VRCompositorVersion, &error);
    if (!compositor_) {
        // vrSystem_ stays set here, which leaves the shutdown to OnPrepare.
        LogFormat("VR", "Compositor initialization failed. See log file for details\n");
        return SceneFail;
    }
    return SceneOk;
}

// Runs with the graphics context current and after openRuntime has succeeded, since it uses
// vrRenderModels_ and the eye size. It undoes nothing on failure; it returns the error and OnOpen
// calls OnClose. Some steps are optional and merely drop their object.
HRESULT DXWindowVR::openSteps()
{
    int32_t error = 0;
    // 6. The controllers' actions.
    handsHost_.menu = menuManager_;
    handsHost_.callback = appCallback_;
    inputAction_ = std::make_unique<InputAction>(VRInterface<IVRInput>(VRInputVersion, &error), programFolder_);
    // 7-8. The pose update runs once so that the first frame has poses; the tracked
    // camera is not part of this window.
    updatePoses();
    // 9. The play area.
    if (auto* chaperone = VRInterface<IVRChaperone>(VRChaperoneVersion, &error)) {
        VRQuad rect{};
        if (chaperone->GetPlayAreaRect(&rect)) {
            // Each play area corner gives two room corners: the even index at height 2.5, the odd
            // one at the corner's own height. The first two corners swap places, so i = 0 puts
            // corner 1 into entries 0 and 1, and i = 1 puts corner 0 into entries 2 and 3. Without
            // a play area roomCorners_ keeps its previous values.
            const int order[4] = {1, 0, 2, 3};
            for (int i = 0; i < 4; ++i) {
                const VRVector3& c = rect.corners[order[i]];
                roomCorners_[2 * i] = {c.v[0], 2.5f, c.v[2], 1.0f};
                roomCorners_[2 * i + 1] = {c.v[0], c.v[1], c.v[2], 1.0f};
            }
        }
    }
    // 10. The keyboard: its key caps and buffer.
    createKeyCaps();
    std::memset(keyBufferData_, 0, sizeof keyBufferData_);
    keyBuffer_ = std::make_shared<DXSceneBuffer>(this, "KeyBuffer");
    // A failure here does not end the opening; the pointer is dropped, so code using keyBuffer_
    // has to expect null.
    if (LogDXResult(keyBuffer_->CreateBuffer(SceneBind::Constant, keyBufferData_, sizeof keyBufferData_, true),
                    "CreateKeys().Create(KeyBuffer)"))
        keyBuffer_.reset();
    // 11. The screen's state buffer.
    std::memset(screenTextureState_, 0, sizeof screenTextureState_);
    screenTextureStateBuffer_ = std::make_shared<DXSceneBuffer>(this, "ScreenTextureStateBuffer");
    HRESULT hr = checkStep(screenTextureStateBuffer_->CreateBuffer(SceneBind::Constant, screenTextureState_,
                                                                   sizeof screenTextureState_, false),
                           "OnOpen::CreateBuffer(ScreenTextureStateBuffer)");
    if (LogDXResult(hr, "OnOpen::CreateBuffer(ScreenTextureStateBuffer)"))
        return hr;
    // 12. The laser pointer's render model; a failure is only logged.
    laserPointerModel_ = std::make_shared<ModelVR>(vrRenderModels_);
    laserPointerModel_->LoadModel(this, "laser_pointer");
    // 13-15. The eye textures (each with its views) and the viewport.
    const char* eyeNames[2] = {"RenderTextureLeft", "RenderTextureRight"};
    const char* eyeSteps[2] = {"OnOpen::CreateTexture(RenderTextureLeft)", "OnOpen::CreateTexture(RenderTextureRight)"};
    for (int eye = 0; eye < 2; ++eye) {
        hr = checkStep(CreateTexture(eyeNames[eye], SceneFormat::R8G8B8A8_UNORM, static_cast<int32_t>(eyeWidth_),
                                     static_cast<int32_t>(eyeHeight_), eyeTexture_[eye], true, true, false, 1, 0,
                                     SceneBind::Shader | SceneBind::Target, SceneUsage::Default),
                       eyeSteps[eye]);
        if (LogDXResult(hr, eyeSteps[eye]))
            return hr;
    }
    // 16-17. Depth textures.
    const char* depthNames[2] = {"DepthStencil-Left", "DepthStencil-Right"};
    const char* depthSteps[2] = {"OnOpen::CreateTexture2D(DepthStencil-Left)",
                                 "OnOpen::CreateTexture2D(DepthStencil-Right)"};
    for (int eye = 0; eye < 2; ++eye) {
        hr = checkStep(CreateTexture(depthNames[eye], SceneFormat::D24_UNORM_S8_UINT,
                                     static_cast<int32_t>(eyeWidth_), static_cast<int32_t>(eyeHeight_),
                                     eyeDepthTexture_[eye], false, false, true, 1, 0, SceneBind::Depth,
                                     SceneUsage::Default),
                       depthSteps[eye]);
        if (LogDXResult(hr, depthSteps[eye]))
            return hr;
    }
    // 18. Depth test "less" is the scene context's state for every target.
    // 19. The mirror; its failure leaves the desktop without the headset's view.
    createMirror(eyeWidth_, eyeHeight_);
    // 20. The font of the diagnostic billboards.
    textFont_ = "DejaVu Sans Mono 20";
    // 21. The picture pools.
    screenPool_.Create(this, ScreenPoolWidth, ScreenPoolHeight);
    {
        // The layer pools are created and reset under this lock because SetScreen works with pools
        // from the emulation thread.
        std::lock_guard<std::mutex> guard(layerPoolLock_);
        for (auto& pool : layerPools_)
            pool.Create(this, LayerWidth, LayerHeight);
    }
    // 22. The 3D scene's position textures.
    for (int32_t i = 0; i < LayerCount; ++i) {
        positionTextures_[i] = std::make_shared<DXSceneTexture2D>(this, "3DPositionTexture" + std::to_string(i),
                                                                  programFolder_);
        hr = checkStep(CreateTexture(positionTextures_[i]->GetId(), SceneFormat::R32G32B32A32_FLOAT,
                                     PositionTextureWidth, LayerHeight, positionTextures_[i]->TextureHandle(), true,
                                     false, false, 1, SceneCpu::Write, SceneBind::Shader, SceneUsage::Dynamic),
                       "OnOpen::Create3DPositionTexture");
        if (LogDXResult(hr, "OnOpen::Create3DPositionTexture"))
            return hr;
    }
    // 23. The selection record: no selection, no transparent colours.
    selectionBuffer_ = std::make_shared<DXSceneBuffer>(this, "3DSelectionTexture");
    // 32 bytes: six 32-bit words with all bits set, which read as -1 when signed, then two zero
    // words.
    uint8_t selection[32];
    std::memset(selection, 0xFF, 24);
    std::memset(selection + 24, 0, 8);
    if (LogDXResult(selectionBuffer_->CreateBuffer(SceneBind::Constant, selection, sizeof selection, false),
                    "DXSceneBuffer::CreateBuffer"))
        selectionBuffer_.reset();
    // 24-25. The engines.
    if (voxelView_) {
        hr = checkStep(voxelView_->Init(dataFolder_, 2, this), "OnOpen::Init.VoxelManager()");
        if (hr < 0 && LogHResult("Error", hr, "OnOpen::Init.VoxelManager()"))
            return hr;
    }
    if (particleEffects_) {
        hr = checkStep(particleEffects_->Init(this), "OnOpen::Init.EffectManager()");
        if (hr < 0 && LogHResult("Error", hr, "OnOpen::Init.EffectManager()"))
            return hr;
    }
    // 26. The eyes' projection buffers.
    for (int eye = 0; eye < 2; ++eye) {
        // Transposed before upload, as CreateObjects does with its matrices; a shader would
        // otherwise see rows and columns swapped.
        const Matrix4 projection = MatrixTranspose(GetEyeProjection(eye));
        // Both eyes use the same step text, so a test that fails this step stops at the left eye.
        hr = checkStep(CreateBuffer(eye ? "ProjectionRight" : "ProjectionLeft", sizeof(Matrix4), SceneBind::Constant,
                                    projection.data(), eyeProjectionBuffer_[eye]),
                       "OnOpen::CreateBuffer(ProjectionLeft)");
        if (hr < 0 && LogHResult("Error", hr, "OnOpen::CreateBuffer(ProjectionLeft)"))
            return hr;
    }
    // 27-28. The engines' targets.
    VREyeTargets targets;
    // The targets are raw pointers without ownership. The textures and buffers must outlive the
    // engines' use of them, which is why OnClose deals with the engines before it resets these
    // members.
    for (int eye = 0; eye < 2; ++eye) {
        targets.colour[eye] = eyeTexture_[eye].get();
        targets.projection[eye] = eyeProjectionBuffer_[eye].get();
        targets.depth[eye] = eyeDepthTexture_[eye].get();
    }
    targets.viewportWidth = static_cast<float>(eyeWidth_);
    targets.viewportHeight = static_cast<float>(eyeHeight_);
    if (voxelView_)
        voxelView_->SetResources(targets, &OpaqueBlend());
    if (particleEffects_)
        particleEffects_->SetResources(targets);
    // Set last, when the objects above exist; OnClose clears it near its start.
    open_.store(true);
    return hr;
}

HRESULT DXWindowVR::CreateObjects()
{
    struct Made {
        std::shared_ptr<DXSceneBuffer>* buffer;
        const char* step;
        Matrix4 content;
    };
    const Matrix4 identity = Matrix4::Identity();
    // Starting matrices: the world is moved 2.5 along z, the projection has a 60 degree field of
    // view (1.0471979 radians) with depths 0.001 to 100, and the camera stands at z = -1 looking
    // towards +z. An object at the model origin is therefore 2.5 + 1 = 3.5 in front of the camera.
    const Made made[3] = {
        {&worldBuffer_, "DXWindowVR::Create(WorldMatrixBuffer)",
         MatrixTranspose(Multiply(MatrixRotationRollPitchYaw(0, 0, 0), MatrixTranslation(0.0f, 0.0f, 2.5f)))},
        {&projectionBuffer_, "DXWindowVR::Create(ProjectionMatrixBuffer)",
         MatrixTranspose(MatrixPerspectiveFovLH(1.0471979f, 1.0f, 0.001f, 100.0f))},
        {&viewBuffer_, "DXWindowVR::Create(ViewMatrixBuffer)",
         MatrixTranspose(MatrixLookAtLH({0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}))},
    };
    // Each buffer is created with the identity, then updated with its real content, and moved into
    // its member only after creation succeeded. A failed step leaves that member as it was, while
    // buffers from earlier passes stay.
    for (const Made& m : made) {
        auto buffer = std::make_shared<DXSceneBuffer>(this, "");
        HRESULT hr = checkStep(buffer->CreateBuffer(SceneBind::Constant, identity.data(), sizeof(Matrix4), true), m.step);
        if (hr < 0) {
            LogDXResult(hr, m.step);
            return hr;
        }
        buffer->Update(m.content.data());
        *m.buffer = std::move(buffer);
    }
    const std::pair<std::shared_ptr<DXSceneTransform>*, const char*> transforms[2] = {
        {&menuTransform_, "MenuTransform"}, {&gadgetTransform_, "GadgetTransform"}};
    for (const auto& [transform, name] : transforms) {
        *transform = std::make_shared<DXSceneTransform>(this, name);
        // Gives for example "DXWindowVR::Create(MenuTransform)", the text FailStepForTest has to
        // match.
        const std::string step = std::string("DXWindowVR::Create(") + name + ")";
        const HRESULT hr = checkStep((*transform)->Create(nullptr), step.c_str());
        if (LogDXResult(hr, step.c_str()))
            return hr;
    }
    // Called last, so that the application finds the buffers and transforms finished.
    if (appCallback_)
        appCallback_->OnCreateObjects(*this);
    return SceneOk;
}

HRESULT DXWindowVR::ReleaseObjects()
{
    // The application lets go first, while the transforms and the runtime still exist.
    if (appCallback_)
        appCallback_->OnReleaseObjects();
    menuTransform_.reset();
    gadgetTransform_.reset();
    // The render loop has ended: the runtime and what OnOpen made go now.
    OnClose();
    return SceneOk;
}

void DXWindowVR::OnSceneLoaded()
{
    // Pass-through switched on before the scene (and its target) was there.
    if (arEnabled.load())
        setARLocked(true);
}

void DXWindowVR::ListenToDrives(SystemBase* drive8, SystemBase* drive9)
{
    // OnClose changes the same slots from the render thread.
    std::lock_guard<std::mutex> lock(drivesLock_);
    for (int32_t i = 0; i < 2; ++i) {
        SystemBase* drive = i == 0 ? drive8 : drive9;
        // An unchanged drive is left alone, so calling again with the same pair does not register
        // the window twice. Otherwise the old drive is left before the new one is joined; passing
        // null only leaves.
        if (drives_[i] == drive)
            continue;
        if (drives_[i])
            drives_[i]->removeInfoCallback(this);
        drives_[i] = drive;
        if (drive)
            drive->addInfoCallback(this);
    }
}

void DXWindowVR::stopListeningToDrives()
{
    // The lock is held while removeInfoCallback waits for a running notification. OnInfo must
    // therefore never take drivesLock_, or the two would wait for each other.
    std::lock_guard<std::mutex> lock(drivesLock_);
    for (SystemBase*& drive : drives_) {
        // Returns once a notification in progress has left the window.
        if (drive)
            drive->removeInfoCallback(this);
        // Clearing the slot makes a second call harmless; both OnClose and the destructor call
        // this.
        drive = nullptr;
    }
}

// Runs on the drive's thread, so it only stores into atomics. Other devices, null data and data
// shorter than an int are ignored; infoId 3 with the value 1, for example, sets drive8MotorOn_ to
// true.
void DXWindowVR::OnInfo(uint32_t infoId, uint8_t device, const void* data, int32_t length)
{
    if (device != 8 || !data || length < static_cast<int32_t>(sizeof(int32_t)))
        return;
    int32_t value = 0;
    // Copied rather than cast, since data carries no promise of int alignment.
    std::memcpy(&value, data, sizeof value);
    if (infoId == 1)
        drive8LedOn_.store(value != 0);
    else if (infoId == 3)
        drive8MotorOn_.store(value != 0);
}

// Must run with the context current, because GPU objects are destroyed here. Repeated calls do no
// harm: resetting an empty pointer does nothing and shutDownRuntime returns once vrSystem_ is
// null.
void DXWindowVR::OnClose()
{
    stopListeningToDrives();
    open_.store(false);
    {
        std::lock_guard<std::recursive_mutex> guard(cameraLock_);
        releaseCameraList();
        trackedCamera_.reset();
    }
    if (voxelView_) {
        // The engines were given raw pointers to the eye targets, so they release them and finish
        // their work before the eye textures go further down.
        voxelView_->ReleaseResources();
    }
    if (particleEffects_)
        particleEffects_->WaitIdle();
    if (voxelView_)
        voxelView_->StopThreads();
    if (particleEffects_)
        particleEffects_->Stop();
    screenFrameCounter_.store(0);
    oddFieldBuffer_.reset();
    evenFieldBuffer_.reset();
    keyboard_.ReleaseAll(keyboardManager_);
    inputAction_.reset();
    keyBuffer_.reset();
    keyTextures_.clear();
    screenPool_.Reset();
    {
        std::lock_guard<std::mutex> guard(layerPoolLock_);
        for (auto& pool : layerPools_)
            pool.Reset();
    }
    {
        // Only the textures go; the vertex blocks in sceneVertices_ are kept.
        std::lock_guard<std::mutex> guard(positionLock_);
        for (auto& texture : positionTextures_)
            texture.reset();
    }
    for (auto& layer : layerBuffers_)
        layer.reset();
    deviceSlots_.fill(false);
    // The models go back to the runtime before it is shut down below.
    deviceManager_.Clear();
    laserPointerModel_.reset();
    for (int eye = 0; eye < 2; ++eye) {
        eyeDepthTexture_[eye].reset();
        eyeTexture_[eye].reset();
        eyeProjectionBuffer_[eye].reset();
    }
    {
        // Waits until a reader between AcquireEye and ReleaseEye is done. The pixel memory stays
        // allocated, but with mirrorMade_ false further readers are turned away.
        std::lock_guard<MirrorLock> guard(mirrorLock_);
        mirrorMade_ = false;
    }
    menuPages_.Clear();
    gadgetPanels_.Clear();
    // This shared pointer would otherwise keep a billboard alive after the lists above were
    // cleared.
    touchedMenuBillboard.reset();
    screenTextureStateBuffer_.reset();
    selectionBuffer_.reset();
    shutDownRuntime();
}

// vrSystem_ marks whether there is a runtime to shut down, so each started runtime gets one
// VRShutdown however many closing paths lead here. The interface pointers are dropped with it
// because they are invalid afterwards.
void DXWindowVR::shutDownRuntime()
{
    if (!vrSystem_)
        return;
    VRShutdown();
    vrSystem_ = nullptr;
    compositor_ = nullptr;
    vrRenderModels_ = nullptr;
}

// --- the mirror ---

HRESULT DXWindowVR::createMirror(uint32_t width, uint32_t height)
{
    std::lock_guard<MirrorLock> guard(mirrorLock_);
    // Four bytes per pixel and eye: 2000 x 1000 gives 8,000,000. The cast comes first so that the
    // product is computed in size_t rather than in 32 bits.
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    if (bytes == 0) {
        LogHResult("Error", SceneInvalidArg, "CreateSharedTargetTexture.CreateTexture2D()");
        mirrorMade_ = false;
        return SceneInvalidArg;
    }
    mirrorPixels_[0].assign(bytes, 0);
    mirrorPixels_[1].assign(bytes, 0);
    // Until copyMirror has run once the buffers hold only zeros, and this keeps readers from
    // taking them for a picture.
    mirrorFilled_.store(false);
    mirrorMade_ = true;
    return SceneOk;
}

void DXWindowVR::copyMirror()
{
    if (!mirrorEnabled_.load())
        return;
    // A slow reader costs a frame at most 50 ms; after that the copy is skipped and the previous
    // picture remains.
    std::unique_lock<MirrorLock> guard(mirrorLock_, std::chrono::milliseconds(50));
    if (!guard.owns_lock() || !mirrorMade_)
        return;
    // Needs the OpenGL context current on this thread. The buffer size passed along limits what
    // OpenGL may write; it fits because createMirror was given the same eye size as the textures.
    for (int eye = 0; eye < 2; ++eye)
        if (eyeTexture_[eye])
            glGetTextureImage(eyeTexture_[eye]->name.get(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                              static_cast<GLsizei>(mirrorPixels_[eye].size()), mirrorPixels_[eye].data());
    mirrorFilled_.store(true);
}

// On true the lock is still held: the pointer stays valid, and the render thread cannot refresh
// the mirror, until the caller calls ReleaseEye. On false the lock is not held and the output
// arguments are untouched.
bool DXWindowVR::AcquireEye(int32_t eye, std::chrono::milliseconds wait, const uint8_t** rgba, int32_t* width,
                            int32_t* height)
{
    if (!mirrorLock_.try_lock_for(wait))
        return false;
    if (!mirrorMade_ || !mirrorFilled_.load() || eye < 0 || eye > 1) {
        mirrorLock_.unlock();
        return false;
    }
    const int32_t w = static_cast<int32_t>(eyeWidth_), h = static_cast<int32_t>(eyeHeight_);
    // Side by side applies to eye 0 only: with eyes 1000 wide it reports a width of 2000, while
    // eye 1 still gives its own 1000 wide picture. The composite lives in a member so that the
    // pointer outlasts this call.
    if (mirrorSideBySide_.load() && eye == 0) {
        composeSideBySide(mirrorComposite_);
        *rgba = mirrorComposite_.data();
        *width = 2 * w;
    } else {
        *rgba = mirrorPixels_[eye].data();
        *width = w;
    }
    *height = h;
    return true;
}

// To be called once for each AcquireEye that returned true. The eye number is irrelevant because
// one lock covers both pictures.
void DXWindowVR::ReleaseEye(int32_t)
{
    mirrorLock_.unlock();
}

// The caller must hold mirrorLock_. Each output row is the left eye's row followed by the right
// eye's: with w = 3, row 1 of the right eye starts at pixel 1 * 6 + 3 = 9, byte 36, and takes 12
// bytes from byte 12 of its source.
void DXWindowVR::composeSideBySide(std::vector<uint8_t>& rgba) const
{
    const int32_t w = static_cast<int32_t>(eyeWidth_), h = static_cast<int32_t>(eyeHeight_);
    rgba.resize(static_cast<size_t>(2 * w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int eye = 0; eye < 2; ++eye)
            std::memcpy(&rgba[(static_cast<size_t>(y) * 2 * w + eye * w) * 4],
                        &mirrorPixels_[eye][static_cast<size_t>(y) * w * 4], static_cast<size_t>(w) * 4);
}

// Copies into the caller's vector and gives the lock back on return, so no ReleaseEye follows. The
// result has both eyes whatever SetMirrorSideBySide says; on false the arguments are unchanged.
bool DXWindowVR::ReadMirror(std::vector<uint8_t>& rgba, int32_t& width, int32_t& height)
{
    std::unique_lock<MirrorLock> guard(mirrorLock_, std::chrono::milliseconds(50));
    if (!guard.owns_lock() || !mirrorMade_ || !mirrorFilled_.load())
        return false;
    width = 2 * static_cast<int32_t>(eyeWidth_);
    height = static_cast<int32_t>(eyeHeight_);
    composeSideBySide(rgba);
    return true;
}
