// The window's view modes with their cameras, and the hand-off of finished pictures
// from the emulation thread.
#include "display/DirectXWindow.h"
#include "display/DisplayModes.h"
#include "drive/DiscDrive1541.h"
#include "display/RenderWindow.h"

namespace ZARNRuntime {

void DirectXWindow::CameraDefaults()
{
    std::lock_guard<std::mutex> guard(cameraLock_);
    // Rotation (pitch, yaw, roll) shared by both sets; translation mono and stereo.
    cameras_[ViewEdit3D] = {{-0.1475f, -0.175f, 0.0f}, {0.0625f, -0.0025f, 1.82f}, {0.0775f, -0.0025f, 1.2333f}};
    cameras_[ViewScreen3D] = cameras_[ViewEdit3D];
    cameras_[ViewModels2D] = {
        {-0.39125f, -0.2375f, 0.0f}, {-0.0725f, 0.2625f, 1.783332f}, {-0.1025f, 0.3025f, 1.173333f}};
    cameras_[ViewScreen2D] = {{0.0f, 0.0f, 0.0f}, {0.005f, -0.01f, 0.12f}, {0.0125f, 0.0075f, 0.023333f}};
    cameras_[ViewScreenDiagnostic] = {{0.0f, 0.0f, 0.0f}, {0.0f, -0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    cameras_[ViewScreen3DExt] = cameras_[ViewEdit3D];
    for (int32_t mode = ViewEdit3D; mode <= ViewScreen3DExt; ++mode) {
        StereoParameters p;
        p.ViewerDistance = 18.3f;
        p.Strength = 30.0f;
        p.EyeDistance = 2.5f;
        p.ModelScale = 100.0f;
        p.WorldScale = mode == ViewModels2D ? 20.0f : mode == ViewScreen2D ? 16.7f : 16.3f;
        stereoParameters_[mode] = p;
    }
}

void DirectXWindow::ApplyCamera(int32_t mode)
{
    Camera camera;
    {
        std::lock_guard<std::mutex> guard(cameraLock_);
        auto it = cameras_.find(mode);
        if (it == cameras_.end())
            return;
        camera = it->second;
    }
    const glm::vec3& position = wiring_.stereo ? camera.translationStereo : camera.translationMono;
    renderer_->SetSceneOrientation(camera.rotation.x, camera.rotation.y, camera.rotation.z);
    renderer_->SetScenePosition(position.x, position.y, position.z);
    ApplyStereoParameters(mode);
}

void DirectXWindow::ApplyStereoParameters(int32_t mode)
{
    if (!renderer_)
        return;
    StereoParameters p;
    {
        std::lock_guard<std::mutex> guard(cameraLock_);
        auto it = stereoParameters_.find(mode);
        if (it == stereoParameters_.end())
            return;
        p = it->second;
        p.ScreenWidth = screenWidthInches_;
        p.ScreenHeight = screenHeightInches_;
    }
    renderer_->SetStereoParameters(p);
}

void DirectXWindow::SetViewMode(int32_t mode)
{
    // Window thread (keys, menu): the renderer is this thread's own. Other threads
    // (scripts) hold the window lock so that it cannot go meanwhile.
    std::unique_lock<std::mutex> guard(windowLock_, std::defer_lock);
    if (std::this_thread::get_id() != thread_.get_id())
        guard.lock();
    if (renderer_) {
        RenderWindow::ViewFlags flags = renderer_->GetViewFlags();
        switch (mode) {
        case ViewEdit3D:
            flags = {false, true, false, true, false};
            break;
        case ViewScreen3D:
            flags = {false, false, false, true, false};
            break;
        case ViewModels2D:
            flags = {false, false, true, false, false};
            break;
        case ViewScreen2D:
            flags = {false, false, false, false, false};
            break;
        case ViewScreenDiagnostic:
            flags = {true, false, true, false, false};
            break;
        case ViewScreen3DExt:
            flags = {false, false, false, false, true};
            break;
        default:
            flags.models = true;
            flags.layers3D = flags.extended3D = flags.edit = false;
            break;
        }
        renderer_->SetViewFlags(flags);
        if (mode >= ViewEdit3D && mode <= ViewScreen3DExt)
            ApplyCamera(mode);
    }
    viewMode_.store(mode, std::memory_order_relaxed);
    if (guard.owns_lock())
        guard.unlock();
    if (callback_)
        callback_->OnViewModeChanged(mode);
}

int32_t DirectXWindow::SelectViewMode(int32_t mode)
{
    const int32_t previous = viewMode_.load(std::memory_order_relaxed);
    SetViewMode(mode);
    for (size_t i = 0; i < ViewCycle.size(); ++i)
        if (ViewCycle[i] == mode)
            cycleIndex_.store(static_cast<int32_t>(i));
    return previous;
}

bool DirectXWindow::SetFullscreen(bool on)
{
    fullscreenRequest_.store(on ? 1 : 0, std::memory_order_release);
    return true;
}

void DirectXWindow::ApplyFullscreenRequest()
{
    const int32_t request = fullscreenRequest_.exchange(-1, std::memory_order_acq_rel);
    if (request < 0 || !renderer_)
        return;
    const bool on = request == 1;
    if (on == renderer_->isFullscreen())
        return;
    wiring_.activeDisplayMode = on ? wiring_.displayModeIndex : -1;
    renderer_->SetFullscreen(wiring_.activeDisplayMode);
}

void DirectXWindow::OnDriveStatus(const SystemBase* source, uint32_t messageId, bool on)
{
    std::lock_guard<std::mutex> guard(windowLock_);
    if (renderer_)
        renderer_->OnDriveStatus(source, wiring_.drive8, messageId, on);
}

// ---------------------------------------------------------------- producers

void DirectXWindow::SetScreen(int32_t width, int32_t height, const uint32_t* pixels)
{
    const int32_t mode = viewMode_.load(std::memory_order_relaxed);
    if (mode != ViewModels2D && mode != ViewScreen2D && mode != ViewScreenDiagnostic)
        return;
    if (closing_.load(std::memory_order_acquire) || !pixels)
        return;
    std::lock_guard<std::mutex> guard(windowLock_);
    if (renderer_)
        renderer_->GetScreenPool().Deliver(width, height, reinterpret_cast<const uint8_t*>(pixels));
}

void DirectXWindow::SetLayers(int32_t, int32_t, int32_t, const uint8_t*)
{
    const int32_t mode = viewMode_.load(std::memory_order_relaxed);
    if (mode != ViewEdit3D && mode != ViewScreen3D && mode != ViewScreen3DExt)
        return;
    // The layer images are taken on every second frame.
    const bool skip = !layerFrameSkip_.load(std::memory_order_relaxed);
    layerFrameSkip_.store(skip, std::memory_order_relaxed);
    if (skip)
        return;
    // The layer pool comes with the 3D views; until then the layers have no taker.
}

}  // namespace ZARNRuntime
