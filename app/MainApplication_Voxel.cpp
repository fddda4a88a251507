// The voxel view's glue: the VIC-II's voxel output and the scripts' reach to the
// desktop window's voxel and particle effect managers.
#include "app/MainApplication.h"
#include "menu/GUIEvent.h"
#include "display/DirectXWindow.h"
#include "machine/Computer.h"
#include "voxel/VoxelManager.h"
#include "vr/DXWindowVR.h"

void MainApplication::AttachVoxelView()
{
    if (!window_)
        return;
    std::shared_ptr<VoxelManager> manager = window_->GetVoxelView();
    if (!manager)
        return;
    {
        std::lock_guard<std::mutex> lock(voxelLock_);
        voxelOutputs_.push_back(manager);
        // A window that finishes starting after the headset opened (a slow start that
        // outlasted OpenDisplay's wait) leaves the headset its voxels.
        if (computer_ && !headsetVoxels_)
            computer_->getVIC()->setVICOutput(manager.get());
    }
    std::lock_guard<std::mutex> lock(scriptViewLock_);
    scriptDesktopView_ = window_.get();
}

void MainApplication::DetachVoxelView()
{
    std::lock_guard<std::mutex> lock(scriptViewLock_);
    if (window_ && scriptDesktopView_ == window_.get())
        scriptDesktopView_ = nullptr;
}

void MainApplication::AttachVRVoxelView()
{
    if (!vrWindow_)
        return;
    std::shared_ptr<VoxelManager> manager = vrWindow_->OwnVoxelManager();
    std::lock_guard<std::mutex> lock(voxelLock_);
    voxelOutputs_.push_back(manager);
    headsetVoxels_ = true;
    if (computer_)
        computer_->getVIC()->setVICOutput(manager.get());
}

void MainApplication::DetachVRVoxelView()
{
    if (!computer_)
        return;
    std::shared_ptr<VoxelManager> desktop = window_ ? window_->GetVoxelView() : nullptr;
    std::lock_guard<std::mutex> lock(voxelLock_);
    headsetVoxels_ = false;
    computer_->getVIC()->setVICOutput(desktop.get());
}

bool MainApplication::OnVoxelMenuEvent(int32_t elementId, int32_t code)
{
    constexpr int32_t DumpVoxelView = 1560;
    if (elementId != DumpVoxelView || code != ZARNMenu::GUICode::ButtonPressed)
        return false;
    // Written at the next synchronised frame end of the voxel view.
    if (window_)
        if (std::shared_ptr<VoxelManager> manager = window_->GetVoxelView())
            manager->RequestDump();
    return true;
}
