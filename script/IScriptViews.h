// The 3D windows as the script services reach them: each window that shows 3D
// content owns one voxel manager and one particle effect manager; the VR window
// adds its scene mode and scene scale. The windows implement these; the
// application holds the current ones (MainApplication::SetScriptViews).
#pragma once

#include <cstdint>

class IEffectManager;

// What the scripts set on a window's voxel manager. The lights, maps and switch are
// plain stores that the render thread picks up with its next frame.
class IVoxelManagerLink {
public:
    virtual void ClearDepthMaps() = 0;
    virtual void ClearModels() = 0;
    // (red, green, blue, 1).
    virtual void SetAmbientLight(const float* color) = 0;
    // Already normalised, fourth component 0.
    virtual void SetLightDir(const float* direction) = 0;
    // Map 1..15: count colours of four floats; marks that map and the maps as changed.
    virtual void SetColorMap(int32_t mapIndex, const float* colors, int32_t count) = 0;
    virtual void SetXZDefaultTransform(bool on) = 0;

protected:
    ~IVoxelManagerLink() = default;
};

class IScriptView {
public:
    // Null while the window has none.
    virtual IVoxelManagerLink* GetVoxelManager() = 0;
    virtual IEffectManager* GetParticleEffectManager() = 0;

protected:
    ~IScriptView() = default;
};

class IScriptVRView : public IScriptView {
public:
    // 0 flat picture, 1 layered, 2 voxels.
    virtual int32_t GetSceneMode() = 0;
    virtual void SetSceneMode(int32_t mode) = 0;
    // The scene scale is kept with a negated z while the mode is 2.
    virtual void InvertSceneScaleZ() = 0;

protected:
    ~IScriptVRView() = default;
};
