/*
 * Fetches tracked devices' render models from the VR runtime and turns them into GL buffers, a
 * texture, a sampler and shaders. LoadDevice asks the system for the device's model name, loads
 * the whole model, then walks the model's parts and loads each one that has a render model of its
 * own. All of that ends in ModelVR::LoadModel, which blocks while the runtime is still loading.
 * What the runtime handed out goes back through the same IVRRenderModels pointer when a ModelVR
 * dies, so that interface must outlive the models.
 */
#include "vr/DeviceManagerVR.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "display/DisplayLog.h"
#include "vr/DXSceneShaders.h"
#include "vr/DXWindow.h"

using namespace zarn::vr;

namespace {

constexpr auto LoadingPoll = std::chrono::milliseconds(5);

// Repeats the call until it reports something other than "loading", success or error, and returns
// that. There is no time limit: the calling thread sleeps between tries for as long as the runtime
// keeps loading.
template <class Call>
int32_t PollWhileLoading(Call call)
{
    int32_t result = call();
    while (result == VRRenderModelLoading) {
        std::this_thread::sleep_for(LoadingPoll);
        result = call();
    }
    return result;
}

}  // namespace

// Also cleans up after a LoadModel that stopped halfway: each runtime object is given back only if
// it was obtained. The GL objects made here go first, the runtime's texture and model after them.
ModelVR::~ModelVR()
{
    pixelShader_.reset();
    vertexShader_.reset();
    transformBuffer_.reset();
    sampler_.reset();
    vertexBuffer_.reset();
    indexBuffer_.reset();
    lightBuffer_.reset();
    if (diffuseTexture_)
        models_->FreeTextureGL(diffuseTexture_);
    if (model_)
        models_->FreeRenderModel(model_);
    if (textureMap_)
        models_->FreeTexture(textureMap_);
}

// Returns false at the first step that fails and leaves what was already made in the members, for
// the destructor to release. Meant for one call per object, since the members are filled without
// releasing earlier contents.
bool ModelVR::LoadModel(DXWindow* window, const std::string& name)
{
    name_ = name;
    if (!models_)
        return false;
    void* loaded = nullptr;
    const int32_t error = PollWhileLoading([&] { return models_->LoadRenderModelAsync(name.c_str(), &loaded); });
    if (error != VRRenderModelNone) {
        DebugPrintA("Unable to load render model %s - %s\n", name.c_str(),
                    models_->GetRenderModelErrorNameFromEnum(error));
        return false;
    }
    model_ = static_cast<VRRenderModel*>(loaded);
    // A negative id means that the model has no texture; loading goes on without one.
    if (model_->diffuseTextureId >= 0) {
        const int32_t id = model_->diffuseTextureId;
        // With a window the runtime makes a GL texture itself; without one it only delivers the
        // texture map in memory. So just one of the two members is filled, and the destructor
        // frees each with its own call.
        const int32_t textureError =
            window ? PollWhileLoading([&] { return models_->LoadTextureGLAsync(id, &diffuseTexture_); })
                   : PollWhileLoading([&] { return models_->LoadTextureAsync(id, &textureMap_); });
        if (textureError != VRRenderModelNone) {
            DebugPrintA("Unable to load render texture id:%d for render model %s\n", id, name.c_str());
            models_->FreeRenderModel(model_);
            // Cleared because the model was just given back: the destructor would otherwise free
            // it a second time.
            model_ = nullptr;
            return false;
        }
        if (diffuseTexture_) {
            // GL samples the texture itself: its "view" is that it is a texture.
            if (LogDXResult(glIsTexture(diffuseTexture_) ? SceneOk : SceneFail, "LoadModel::CreateShaderResourceView"))
                return false;
            view_ = true;
        }
    }
    // Without a window there is nothing to make the GL resources on.
    if (!window)
        return true;
    // The runtime's vertices are uploaded unchanged, so the "PNT" layout asked for below has to
    // match VRRenderModelVertex.
    HRESULT hr = window->CreateBuffer(name + "-Vertices", model_->vertexCount * sizeof(VRRenderModelVertex),
                                      SceneBind::Vertex, model_->vertices, vertexBuffer_);
    if (LogDXResult(hr, "LoadModel::CreateBuffer(vertex)"))
        return false;
    // The runtime winds its triangles the other way round.
    std::vector<uint16_t> indices(model_->indices, model_->indices + model_->triangleCount * 3);
    // Swapping the last two corners reverses a triangle: 0, 1, 2 becomes 0, 2, 1. This is done on
    // a copy, as the runtime's index array is not ours to change.
    for (size_t i = 0; i + 2 < indices.size(); i += 3)
        std::swap(indices[i + 1], indices[i + 2]);
    hr = window->CreateBuffer(name + "-Indices", static_cast<uint32_t>(indices.size() * sizeof(uint16_t)),
                              SceneBind::Index, indices.data(), indexBuffer_);
    if (LogDXResult(hr, "LoadModel::CreateBuffer(index)"))
        return false;
    indexCount_ = model_->triangleCount * 3;
    // The transform starts as identity, so the buffer holds a usable matrix before anyone updates
    // it.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    hr = window->CreateBuffer(name + "-Transform", sizeof identity, SceneBind::Constant, identity, transformBuffer_);
    if (LogDXResult(hr, "LoadModel::CreateBuffer"))
        return false;
    GLuint sampler = 0;
    glCreateSamplers(1, &sampler);
    // Owned at once, before the check, so that every later return releases it.
    sampler_.reset(sampler);
    if (LogDXResult(sampler ? SceneOk : SceneFail, "LoadModel::CreateSamplerState"))
        return false;
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    // The range from 0 to the largest float leaves the choice of mip level unrestricted.
    glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, std::numeric_limits<float>::max());
    hr = SceneOk;
    vertexShader_ = window->GetVertexShader("RenderModelVertexShader.hlsl", "RenderModelVertexShader", "PNT");
    if (!vertexShader_) {
        hr = SceneFail;
        LogDXResult(hr, "CreateVertexShader(Model)");
    } else if (!vertexShader_->Layout()) {
        hr = SceneFail;
        LogDXResult(hr, "CreateInputLayout(Model)");
    } else {
        pixelShader_ = window->GetPixelShader("RenderModelPixelShader.hlsl", "RenderModelPixelShader");
        if (!pixelShader_) {
            hr = SceneFail;
            LogDXResult(hr, "CreatePixelShader(Model)");
        }
    }
    if (LogDXResult(hr, "LoadModel::LoadShaders"))
        return false;
    // The buffer takes the value color has now; changing the member afterwards does not reach it.
    hr = window->CreateBuffer(name + "-Light", sizeof color, SceneBind::Constant, color, lightBuffer_);
    return !LogDXResult(hr, "LoadModel::CreateBuffer(Light)");
}

// Asks for the name's length first, then for the name. On SceneInvalidArg the two names are set
// but model stays null. SceneOk means that the part names a render model; whether its resources
// were made shows in the ModelVR's accessors.
HRESULT DeviceComponentVR::Load(DXWindow* window, IVRRenderModels* models, const std::string& deviceModel,
                                const std::string& part)
{
    deviceModelName = deviceModel;
    partName = part;
    const uint32_t length = models->GetComponentRenderModelName(deviceModel.c_str(), part.c_str(), nullptr, 0);
    if (length == 0)
        return SceneInvalidArg;
    std::vector<char> name(length);
    models->GetComponentRenderModelName(deviceModel.c_str(), part.c_str(), name.data(), length);
    model = std::make_shared<ModelVR>(models);
    model->LoadModel(window, std::string(name.data()));
    return SceneOk;
}

HRESULT DeviceVR::LoadComponents(DXWindow* window, IVRRenderModels* models)
{
    const uint32_t count = models->GetComponentCount(renderModelName.c_str());
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = models->GetComponentName(renderModelName.c_str(), i, nullptr, 0);
        // One zeroed byte more than reported, so that a length of 0 still gives a valid empty
        // string.
        std::vector<char> name(length + 1, '\0');
        if (length)
            models->GetComponentName(renderModelName.c_str(), i, name.data(), length);
        auto component = std::make_shared<DeviceComponentVR>();
        component->Load(window, models, renderModelName, name.data());
        // Parts without a render model are entered too, with a null model, so users of the map
        // must check for it. A repeated name replaces the earlier entry.
        components[name.data()] = std::move(component);
    }
    return SceneOk;
}

bool DeviceManagerVR::LoadDevice(DXWindow* window, IVRSystem* system, IVRRenderModels* models, uint32_t index)
{
    if (index >= VRMaxDevices)
        return false;
    auto device = std::make_shared<DeviceVR>();
    // The slot is filled before anything can fail, replacing any earlier device; the later false
    // returns therefore leave an empty DeviceVR in it.
    devices[index] = device;
    if (!system || !models)
        return false;
    int32_t error = 0;
    const uint32_t length = system->GetStringTrackedDeviceProperty(index, VRPropRenderModelName, nullptr, 0, &error);
    std::string name;
    if (length > 0) {
        std::vector<char> buffer(length, '\0');
        system->GetStringTrackedDeviceProperty(index, VRPropRenderModelName, buffer.data(), length, &error);
        // Assigned as a C string, so the terminator counted in the length does not end up in the
        // name.
        name = buffer.data();
    }
    if (name.empty())
        return false;
    device->index = index;
    device->renderModelName = name;
    device->model = std::make_shared<ModelVR>(models);
    device->model->LoadModel(window, name);
    device->LoadComponents(window, models);
    return true;
}

// Drops only the manager's references: a device someone else still holds keeps its resources until
// that holder lets go.
void DeviceManagerVR::Clear()
{
    for (auto& slot : devices)
        slot.reset();
}
