// The voxel view of the desktop window (view mode 6): the renderer drives the window's
// voxel manager and particle effect manager with its device, targets and camera.
#include <cstring>

#include "display/DisplayLog.h"
#include "display/RenderWindow.h"
#include "voxel/ParticleEffects.h"
#include "voxel/VoxelManager.h"

using namespace zarn::platform;

namespace {

VoxelMatrix ToVoxel(const Matrix4& m)
{
    VoxelMatrix out;
    std::memcpy(out.data(), m.data(), sizeof(float) * 16);
    return out;
}

}  // namespace

void RenderWindow::SetVoxelView(std::shared_ptr<VoxelManager> voxels, std::shared_ptr<ParticleEffectManager> particles)
{
    voxels_ = std::move(voxels);
    particles_ = std::move(particles);
}

void RenderWindow::InitVoxelView(const std::string& dataFolder, IVoxelManagerCallback* callback)
{
    // The window works on without the voxel view when its objects cannot be made.
    if (!voxels_ || !particles_)
        return;
    const HRESULT hr = voxels_->Init(dataFolder, 1, callback);
    if (LogFailure(hr, "InitDevice.Init.VoxelManager()")) {
        voxels_->StopThreads();
        return;
    }
    if (LogFailure(particles_->Init(), "InitDevice.Init.ParticleEffectManager()"))
        particles_->Stop();
    voxelViewReady_ = true;
    SetVoxelResources();
}

void RenderWindow::SetVoxelResources()
{
    if (!voxelViewReady_)
        return;
    VoxelWindowResources resources;
    resources.target = {true, stereoActive_};
    resources.camera = {projectionBuffers_[0].get(), projectionBuffers_[1].get()};
    resources.rasterizer = true;
    voxels_->SetResources(resources);
    particles_->SetResources(true, stereoActive_);
}

void RenderWindow::ReleaseVoxelResources()
{
    if (voxelViewReady_)
        voxels_->ReleaseResources();
}

void RenderWindow::StopVoxelView()
{
    if (!voxelViewReady_)
        return;
    voxelViewReady_ = false;
    ReleaseVoxelResources();
    voxels_->StopThreads();
    particles_->Stop();
}

bool RenderWindow::IsVoxelViewDrawn() const
{
    return voxelViewReady_ && voxels_->HasFrame();
}

void RenderWindow::DrawVoxelView(int32_t eye)
{
    const bool right = (eye & 1) != 0;
    const VoxelMatrix base = ToVoxel(world_);
    const VoxelMatrix world = voxels_->Render(ToVoxel(view_), base, right);
    // Particles share the voxel model's space.
    const VoxelMatrix particleWorld = VoxelMultiply(base, world);
    particles_->Render(projection_[right ? 1 : 0].data(), view_.data(), particleWorld.data(), right);
    glBindVertexArray(0);
    glUseProgram(0);
}
