// The render models of the headset's tracked devices, loaded from the runtime into GL
// resources ready for the built-in render-model shaders: one DeviceVR per controller,
// with a ModelVR for the whole device and one per named part, and the window's laser
// pointer model. They are kept as long as their owners live; nothing draws them yet.
//
// Threads: the VR render thread (its context must be current); loading polls the
// runtime every 5 ms while it reports "loading".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "vr/SceneGpu.h"
#include "vr/VRRuntime.h"

class DXWindow;
class DXSceneVertexShader;
class DXScenePixelShader;

class ModelVR {
public:
    ModelVR(zarn::vr::IVRRenderModels* models) : models_(models) {}
    virtual ~ModelVR();
    ModelVR(const ModelVR&) = delete;
    ModelVR& operator=(const ModelVR&) = delete;

    // Without a window only the runtime's model and its texture map are fetched.
    bool LoadModel(DXWindow* window, const std::string& name);

    const std::string& Name() const { return name_; }
    const zarn::vr::VRRenderModel* RuntimeModel() const { return model_; }
    uint32_t DiffuseTexture() const { return diffuseTexture_; }
    bool HasView() const { return view_; }
    const GpuBufferPtr& VertexBuffer() const { return vertexBuffer_; }
    const GpuBufferPtr& IndexBuffer() const { return indexBuffer_; }
    const GpuBufferPtr& LightBuffer() const { return lightBuffer_; }
    const GpuBufferPtr& TransformBuffer() const { return transformBuffer_; }
    uint32_t IndexCount() const { return indexCount_; }
    bool HasShaders() const { return vertexShader_ && pixelShader_; }
    bool HasSampler() const { return static_cast<bool>(sampler_); }

    float color[4] = {0.6627451f, 0.6627451f, 0.6627451f, 1.0f};

private:
    zarn::vr::IVRRenderModels* models_;
    std::string name_;
    zarn::vr::VRRenderModel* model_ = nullptr;
    zarn::vr::VRRenderModelTextureMap* textureMap_ = nullptr;
    uint32_t diffuseTexture_ = 0;  // the runtime's GL texture, given back to it
    bool view_ = false;
    GpuBufferPtr vertexBuffer_, indexBuffer_, lightBuffer_, transformBuffer_;
    uint32_t indexCount_ = 0;
    zarn::platform::GlSampler sampler_;
    std::shared_ptr<DXSceneVertexShader> vertexShader_;
    std::shared_ptr<DXScenePixelShader> pixelShader_;
};

class DeviceComponentVR {
public:
    virtual ~DeviceComponentVR() = default;
    // S_OK, or E_INVALIDARG when the part has no render model of its own.
    HRESULT Load(DXWindow* window, zarn::vr::IVRRenderModels* models, const std::string& deviceModel,
                 const std::string& part);
    std::shared_ptr<ModelVR> model;
    std::string deviceModelName;
    std::string partName;
};

class DeviceVR {
public:
    virtual ~DeviceVR() = default;
    HRESULT LoadComponents(DXWindow* window, zarn::vr::IVRRenderModels* models);
    uint32_t index = 0;
    std::string renderModelName;
    std::shared_ptr<ModelVR> model;
    std::map<std::string, std::shared_ptr<DeviceComponentVR>> components;
};

class DeviceManagerVR {
public:
    virtual ~DeviceManagerVR() = default;
    // Loads the tracked device's model into its slot; false for an index of 64 or more
    // (nothing touched) and for a device without a model name (its slot keeps an empty
    // device, so it is not tried again).
    bool LoadDevice(DXWindow* window, zarn::vr::IVRSystem* system, zarn::vr::IVRRenderModels* models,
                    uint32_t index);
    void Clear();
    std::array<std::shared_ptr<DeviceVR>, zarn::vr::VRMaxDevices> devices;
};
