// The headset window's camera pass-through: switching it, and the hand-over of the
// camera's finished drawing to the frame.
#include "vr/DXSceneTexture2D.h"
#include "vr/DXWindowVR.h"

void DXWindowVR::SetAR(bool on)
{
    RunOnRenderThread([this, on] { setARLocked(on); });
}

void DXWindowVR::setARLocked(bool on)
{
    std::lock_guard<std::recursive_mutex> guard(cameraLock_);
    if (!on) {
        if (!trackedCamera_)
            return;
        arEnabled.store(false);
        releaseCameraList();
        trackedCamera_.reset();
        return;
    }
    if (trackedCamera_)
        return;
    DXSceneObject* resource = getSceneResource("ARTexture");
    auto* target = resource && resource->GetType() == SceneKind::Texture2D ? static_cast<DXSceneTexture2D*>(resource)
                                                                            : nullptr;
    if (!target)
        return;
    trackedCamera_ = std::make_unique<TrackedCamera>(this);
    // A camera that does not start stays stopped; the switch keeps its value.
    if (trackedCamera_->Start(target->Texture()))
        arEnabled.store(true);
}

void DXWindowVR::takeCameraList()
{
    std::lock_guard<std::recursive_mutex> guard(cameraLock_);
    if (!trackedCamera_)
        return;
    trackedCamera_->ListLock().lock();
    pendingCameraList_ = trackedCamera_->TakeCommandList();
    if (!pendingCameraList_) {
        trackedCamera_->ListLock().unlock();
        return;
    }
    // Held until the frame is presented: the camera finishes no list meanwhile.
    cameraListHeld_ = true;
    trackedCamera_->Execute(*pendingCameraList_);
}

void DXWindowVR::releaseCameraList()
{
    // Render thread, the only one that makes or drops the camera: the camera lock is not
    // taken here, since the list lock, held since takeCameraList, comes after it.
    pendingCameraList_.reset();
    if (cameraListHeld_ && trackedCamera_)
        trackedCamera_->ListLock().unlock();
    cameraListHeld_ = false;
}
