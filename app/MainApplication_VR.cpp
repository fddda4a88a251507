// The headset: the VR window opened after the desktop window when -vr asks for it,
// its scene, the menu drawn onto its panels and the pictures handed to it.
#include <cairo.h>

#include <chrono>

#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/String.h"
#include "display/DirectXWindow.h"
#include "display/Template3D.h"
#include "drive/DiscDrive1541.h"
#include "hostio/KeyboardManager.h"
#include "machine/Computer.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "script/AngleScriptController.h"
#include "script/IScriptViews.h"
#include "voxel/ParticleEffects.h"
#include "voxel/VoxelManager.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXWindowVR.h"

namespace {

// The headset's opening is waited for however long it takes (a runtime waking its
// service, software GL, a sanitizer, a busy machine): after this long the log says
// what the start waits for.
constexpr auto VRStillOpening = std::chrono::seconds(10);

// The headset window for the script services: its scene mode and its own voxel and
// particle engines (the desktop window's while it has none).
class VRScriptView final : public IScriptVRView {
public:
    VRScriptView(DXWindowVR* window, IScriptView* desktop) : window_(window), desktop_(desktop) {}
    IVoxelManagerLink* GetVoxelManager() override
    {
        if (VoxelManager* own = window_->OwnVoxelManager().get())
            return own;
        return desktop_ ? desktop_->GetVoxelManager() : nullptr;
    }
    IEffectManager* GetParticleEffectManager() override
    {
        if (ParticleEffectManager* own = window_->OwnParticleEffects())
            return own;
        return desktop_ ? desktop_->GetParticleEffectManager() : nullptr;
    }
    int32_t GetSceneMode() override { return window_->GetVRMode(); }
    void SetSceneMode(int32_t mode) override { window_->SetVRMode(mode); }
    void InvertSceneScaleZ() override { window_->InvertSceneScaleZ(); }

private:
    DXWindowVR* window_;
    IScriptView* desktop_;
};

}  // namespace

bool MainApplication::OpenVR()
{
    if (!vr_ || silent_)
        return false;
    std::string runtime;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (vrSection_)
            vrSection_->GetString("Runtime", runtime);
    }
    vrWindow_ = std::make_unique<DXWindowVR>(this, programFolder_, dataFolder_, this);
    vrWindow_->SetRuntimeSetting(runtime);
    vrWindow_->SetManagers(keyboard_.get(), menu_.get());
    vrWindow_->SetSmooth3D(smooth3D_);
    if (computer_)
        vrWindow_->joystickContacts = [this](int32_t port) { return static_cast<uint8_t>(computer_->getJoystick(port)); };
    vrWindow_->SetComputer(computer_.get());
    ListenVRToDrives();
    {
        // The hands' ports as the menu last set them.
        std::lock_guard<std::mutex> lock(settingsLock_);
        int32_t port = 0;
        if (vrSection_ && vrSection_->GetInt("LeftCtrlJoystickPort", port))
            vrWindow_->SetLeftCtrlJoystickPort(port);
        if (vrSection_ && vrSection_->GetInt("RightCtrlJoystickPort", port))
            vrWindow_->SetRightCtrlJoystickPort(port);
    }
    vrScene_ = std::make_unique<DXSceneGraph>("Scene.xml", programFolder_);
    if (window_)
        if (Template3D* layers = window_->GetTemplate())
            vrWindow_->SetWorldTransformSource(layers->GetVRWorldTransform());
    vrWindow_->StartRenderThread();
    HRESULT opened = SceneFail;
    if (!vrWindow_->WaitUntilReady(VRStillOpening, opened)) {
        LogFormat("VR", "The VR window has not opened within %lld s; the start waits until it has\n",
                  static_cast<long long>(VRStillOpening.count()));
        opened = vrWindow_->WaitUntilReady();
    }
    if (opened < 0) {
        // The window has logged why; the thread ends once its opening has.
        CloseVR();
        return false;
    }
    vrWindow_->LoadScene(vrScene_.get());
    AttachVRVoxelView();
    if (window_) {
        vrWindow_->SetMirrorSideBySide(!stereoscopic_);
        window_->OpenVRView(vrWindow_.get());
        window_->SetShowVRView(true);
    }
    // The box shows the view in force, so that the user's first change turns it off,
    // and the VR mode choice shows the window's scene mode.
    Post(AppElement::ShowVRView, MenuRequest::Ticked, ZARNMenu::GUIElementValue::CreateBool(true));
    Post(AppElement::VRMode, MenuRequest::SelectedIndex, ZARNMenu::GUIElementValue::CreateInt(vrWindow_->GetVRMode()));
    {
        std::lock_guard<std::mutex> lock(scriptViewLock_);
        vrScriptView_ = std::make_shared<VRScriptView>(vrWindow_.get(), scriptDesktopView_);
        scriptVRView_ = vrScriptView_.get();
    }
    scripts_->SetVRWindow(vrWindow_.get());
    std::lock_guard<std::mutex> lock(vrFrameLock_);
    vrFrameWindow_ = vrWindow_.get();
    return true;
}

void MainApplication::ListenVRToDrives()
{
    // Read and registered at one cycle: the room's lamps start as drive 8's show now
    // and follow its notifications from here on (drive 9's leave them as they are).
    if (clock_)
        clock_->Hold();
    vrWindow_->ListenToDrives(drive8_.get(), drive9_.get());
    if (drive8_) {
        DiscDriveMechanic1541G& mechanics = drive8_->getMechanics();
        const int32_t led = mechanics.isLEDOn() ? 1 : 0, motor = mechanics.isRotating() ? 1 : 0;
        vrWindow_->OnInfo(DiscDrive1541::InfoLED, drive8_->getDeviceNumber(), &led, sizeof led);
        vrWindow_->OnInfo(DiscDrive1541::InfoMotor, drive8_->getDeviceNumber(), &motor, sizeof motor);
    }
    if (clock_)
        clock_->Release();
}

void MainApplication::HandTemplateToVR(const std::vector<int32_t>& colours)
{
    {
        std::lock_guard<std::mutex> lock(vrFrameLock_);
        if (!vrFrameWindow_)
            return;
    }
    // Built outside the frame lock: the blocks take the renderer's lock, which the
    // window's hooks may hold when they take the frame lock. Blocks the desktop has not
    // built are built into the headset's copy only.
    Template3D* layers = window_ ? window_->GetTemplate() : nullptr;
    if (!layers)
        return;
    // Uncleared: every float is written.
    std::unique_ptr<float[]> blocks(new float[DXWindowVR::LayerCount * DXWindowVR::LayerBlockFloats]);
    for (int32_t i = 0; i < DXWindowVR::LayerCount; ++i)
        layers->GetRecords(i, blocks.get() + static_cast<size_t>(i) * DXWindowVR::LayerBlockFloats);
    // Under the frame lock the window cannot go meanwhile; it keeps the blocks.
    std::lock_guard<std::mutex> lock(vrFrameLock_);
    if (vrFrameWindow_)
        vrFrameWindow_->Set3DSceneBlocks(std::move(blocks), colours);
}

void MainApplication::CloseVR()
{
    {
        std::lock_guard<std::mutex> lock(vrFrameLock_);
        vrFrameWindow_ = nullptr;
    }
    if (!vrWindow_)
        return;
    // No script member runs on the window from here on.
    scripts_->SetVRWindow(nullptr);
    {
        std::lock_guard<std::mutex> lock(scriptViewLock_);
        scriptVRView_ = nullptr;
        vrScriptView_.reset();
    }
    vrWindow_->SetWorldTransformSource(nullptr);
    DetachVRVoxelView();
    if (window_) {
        window_->SetShowVRView(false);
        window_->OpenVRView(nullptr);
    }
    Post(AppElement::ShowVRView, MenuRequest::Ticked, ZARNMenu::GUIElementValue::CreateBool(false));
    Post(AppElement::VRMode, MenuRequest::SelectedIndex, ZARNMenu::GUIElementValue::CreateInt(0));
    // The end of the render loop closes the window: the runtime is shut down and what
    // its opening made is released.
    vrWindow_->StopAndJoin();
    vrWindow_.reset();
    vrScene_.reset();
}

// ---------------------------------------------------------------- window hooks (render thread)

void MainApplication::OnCreateObjects(DXWindow&)
{
    if (!menu_)
        return;
    vrMenuRenderer_ = std::make_unique<ZARNMenu::GUIElementRendererVR>(menu_.get(), GetIconFolder(), this);
    // The resources are made once against a small picture; each panel is drawn on its
    // own surface.
    vrMenuScratch_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
    vrMenuScratchContext_ = cairo_create(vrMenuScratch_);
    vrMenuCanvas_ = std::make_unique<zarn::platform::Canvas2D>(vrMenuScratchContext_, 16.0f, 16.0f);
    std::lock_guard<std::mutex> lock(menuDrawLock_);
    LogHResult("VR", vrMenuRenderer_->CreateResources(vrMenuCanvas_.get()), "GUIElementRendererVR::CreateResources");
    // The same icons as the desktop menu: check marks, element icons, arrows and pins.
    LoadMenuIcons(*vrMenuRenderer_, "VR");
}

void MainApplication::OnRenderGUI()
{
    if (!vrMenuRenderer_)
        return;
    std::lock_guard<std::mutex> lock(menuDrawLock_);
    // The window thread changes the elements while this thread draws them.
    std::lock_guard<ZARNMenu::GUIManager::StateLock> tree(menu_->GetStateLock());
    vrMenuRenderer_->DrawMenu();
    vrMenuRenderer_->DrawPinnedElements();
}

void MainApplication::OnReleaseObjects()
{
    if (vrMenuRenderer_) {
        std::lock_guard<std::mutex> lock(menuDrawLock_);
        vrMenuRenderer_->ReleaseResources();
    }
    vrMenuRenderer_.reset();
    vrMenuCanvas_.reset();
    if (vrMenuScratchContext_)
        cairo_destroy(vrMenuScratchContext_);
    if (vrMenuScratch_)
        cairo_surface_destroy(vrMenuScratch_);
    vrMenuScratchContext_ = nullptr;
    vrMenuScratch_ = nullptr;
}

bool MainApplication::IsGUIActive()
{
    return menu_ && menu_->GetMenuState() != ZARNMenu::MenuState::Closed;
}

void MainApplication::OnHeadPose(float x, float y, float z, float a, float, float)
{
    // Every frame on the render thread: never wait for a player that is being made or
    // taken apart; the next frame's pose comes soon enough.
    std::unique_lock<std::mutex> lock(audioPlayerLock_, std::try_to_lock);
    if (!lock.owns_lock() || !audioPlayer_)
        return;
    // The voices stand in the desktop scene, whose ahead (+z) is the room's -z: the head
    // is placed there, its turn about the vertical axis (a, positive to the left) as the
    // desktop camera's yaw (positive to the right).
    audioPlayer_->SetListener(x, y, -z, -a);
    audioPlayer_->ApplyListener();
}

void MainApplication::OnJoystickCalibration(int32_t, bool start)
{
    // Under the headset window's lock: only a timed message, nothing that waits.
    if (!menu_)
        return;
    if (start)
        menu_->ShowMessage(20, 0, 2, ZARNMenu::GetGUIText("VRJoystickCalibateStart"), 387);
    else
        menu_->ShowMessage(21, 0, 1, ZARNMenu::GetGUIText("VRJoystickCalibateEnd"), 387);
}

ZARNMenu::IMenuSurface* MainApplication::GetMenuSurface(int32_t id, float width, float height, bool visible)
{
    return vrWindow_ ? vrWindow_->GetMenuPageSurface(id, width, height, visible) : nullptr;
}

ZARNMenu::IMenuSurface* MainApplication::GetPinnedSurface(int32_t id, float width, float height, bool visible)
{
    return vrWindow_ ? vrWindow_->GetPinnedPanelSurface(id, width, height, visible) : nullptr;
}

void MainApplication::ReleaseSurfaces()
{
    if (vrWindow_)
        vrWindow_->ReleaseMenuPages();
}
