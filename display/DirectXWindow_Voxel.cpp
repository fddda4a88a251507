/*
 * Builds the voxel and particle managers and lends them out as raw pointers, which must be fetched
 * again after another CreateVoxelView call.
 */
#include "display/DirectXWindow.h"
#include "voxel/ParticleEffects.h"
#include "voxel/VoxelManager.h"

namespace ZARNRuntime {

void DirectXWindow::CreateVoxelView()
{
    voxels_ = std::make_shared<VoxelManager>();
    particles_ = std::make_shared<ParticleEffectManager>();
}

IVoxelManagerLink* DirectXWindow::GetVoxelManager()
{
    return voxels_.get();
}

IEffectManager* DirectXWindow::GetParticleEffectManager()
{
    return particles_.get();
}

}  // namespace ZARNRuntime
