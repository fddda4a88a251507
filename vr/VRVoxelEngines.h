// The headset window's own voxel view and particle effects: the same two engines as
// the desktop window's, started on the headset's render thread and drawing into both
// eyes. The window hands its matrices over in the transposed form its own shaders
// read; the engines work in the desktop's row-vector form, so they are turned here.
#pragma once

#include "platform/GlContext.h"
#include "voxel/ParticleEffects.h"
#include "voxel/VoxelManager.h"
#include "vr/VRSceneEngines.h"

class VRVoxelEngines final : public IVRVoxelView, public IVRParticleEffects {
public:
    // The view id the headset's voxel manager reports to the scripts.
    static constexpr int32_t HeadsetViewId = 2;

    explicit VRVoxelEngines(IVoxelManagerCallback* callback);
    ~VRVoxelEngines() override;
    VRVoxelEngines(const VRVoxelEngines&) = delete;
    VRVoxelEngines& operator=(const VRVoxelEngines&) = delete;

    // --- IVRVoxelView ---
    HRESULT Init(const std::string& dataFolder, int32_t mode, DXWindow* window) override;
    void SetResources(const VREyeTargets& targets, const SceneBlendState* blend) override;
    Matrix4 Render(const Matrix4& view, const Matrix4& world, int32_t eye) override;
    void ReleaseResources() override;
    void StopThreads() override;

    // --- IVRParticleEffects ---
    HRESULT Init(DXWindow* window) override;
    void SetResources(const VREyeTargets& targets) override;
    // The particles take the matrix the voxel blocks of this eye were drawn with, as
    // on the desktop; `world` is the window's product of the same two.
    void Render(const Matrix4& projection, const Matrix4& view, const Matrix4& world, int32_t eye) override;
    void WaitIdle() override;
    void Stop() override;

    VoxelManager& Voxels() { return voxels_; }
    ParticleEffectManager& Particles() { return particles_; }

private:
    IVoxelManagerCallback* callback_;
    VoxelManager voxels_;
    ParticleEffectManager particles_;
    // The eyes' projections in the engines' layout (render thread).
    zarn::platform::GlBuffer cameras_[2];
    VoxelMatrix particleWorld_[2];
};
