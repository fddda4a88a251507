// What the headset window needs of the engines that draw the emulated screen as voxel
// blocks and the particle effects around them. The window owns neither; the
// application hands them over before the window opens, and a window without them
// skips their steps.
#pragma once

#include <string>

#include "display/Matrices.h"
#include "vr/SceneGpu.h"

class DXWindow;

// The per-eye targets both engines draw into.
struct VREyeTargets {
    const GpuTexture* colour[2] = {nullptr, nullptr};
    const GpuBuffer* projection[2] = {nullptr, nullptr};
    const GpuTexture* depth[2] = {nullptr, nullptr};
    float viewportWidth = 0.0f;
    float viewportHeight = 0.0f;
};

class IVRVoxelView {
public:
    virtual ~IVRVoxelView() = default;
    virtual HRESULT Init(const std::string& dataFolder, int32_t mode, DXWindow* window) = 0;
    virtual void SetResources(const VREyeTargets& targets, const SceneBlendState* blend) = 0;
    // Draws the voxel blocks for one eye; the matrix the particle effects are placed by.
    virtual Matrix4 Render(const Matrix4& view, const Matrix4& world, int32_t eye) = 0;
    virtual void ReleaseResources() = 0;
    virtual void StopThreads() = 0;
};

class IVRParticleEffects {
public:
    virtual ~IVRParticleEffects() = default;
    virtual HRESULT Init(DXWindow* window) = 0;
    virtual void SetResources(const VREyeTargets& targets) = 0;
    virtual void Render(const Matrix4& projection, const Matrix4& view, const Matrix4& world, int32_t eye) = 0;
    // Returns once the work in progress has ended.
    virtual void WaitIdle() = 0;
    virtual void Stop() = 0;
};
