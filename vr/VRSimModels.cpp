// The simulated headset's render models: "sim_controller" (a small wedge with a
// 2 x 2 texture, and the parts "body" with a model of its own and "trigger" without),
// and "laser_pointer" (one triangle, no texture). Every model and texture reports
// "loading" three times before it is handed out.
#include <cstring>

#include <epoxy/gl.h>

#include "vr/VRRuntimeSim.h"

namespace zarn::vr {

namespace {

// Loading answers before each success, so every fourth request for a thing succeeds.
constexpr int32_t LoadingReports = 3;
constexpr int32_t ControllerTextureId = 7;

const VRRenderModelVertex ControllerVertices[4] = {
    {{0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f}},
    {{0.03f, 0.0f, 0.1f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f}},
    {{-0.03f, 0.0f, 0.1f}, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f}},
    {{0.0f, 0.03f, 0.05f}, {0.0f, 1.0f, 0.0f}, {1.0f, 1.0f}},
};
// Four triangles closing the solid: the base 0, 1, 2 and three sides that meet at vertex 3.
const uint16_t ControllerIndices[12] = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
// A thin sliver from the origin to z = -1, 0.004 wide at the far end, so it points the way a
// controller does.
const VRRenderModelVertex PointerVertices[3] = {
    {{0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f}},
    {{0.002f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f}},
    {{-0.002f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f}},
};
const uint16_t PointerIndices[3] = {0, 1, 2};
// Two rows of two RGBA pixels, dark and light in a checker pattern: 2 x 2 x 4 = 16 bytes.
const uint8_t ControllerPixels[16] = {40, 40, 40, 255, 200, 200, 200, 255, 200, 200, 200, 255, 40, 40, 40, 255};
const VRRenderModelTextureMap ControllerTexture = {2, 2, ControllerPixels};

struct SimModel {
    const char* name;
    VRRenderModel model;
};
// The second number counts triangles, not indices: the controller's 12 indices are 4 triangles.
// The body uses just the first triangle, whose indices 0 to 2 stay within its 3 vertices. Texture
// -1 means none, and the texture loads refuse it.
const SimModel Models[] = {
    {"sim_controller", {ControllerVertices, 4, ControllerIndices, 4, ControllerTextureId}},
    {"sim_controller_body", {ControllerVertices, 3, ControllerIndices, 1, -1}},
    {"laser_pointer", {PointerVertices, 3, PointerIndices, 1, -1}},
};
// Part name, then the name of its model; an empty name marks a part without one.
const char* const ControllerParts[2][2] = {{"body", "sim_controller_body"}, {"trigger", ""}};

// Copies a name the way the runtime does: the length with its zero, the text when it fits.
uint32_t CopyName(const char* text, char* buffer, uint32_t size)
{
    // The length is returned even when nothing is copied, so a caller can ask with a null buffer
    // first. "body" gives 5; a buffer of 4 is left untouched rather than cut short.
    const uint32_t length = static_cast<uint32_t>(std::strlen(text)) + 1;
    if (buffer && size >= length)
        std::memcpy(buffer, text, length);
    return length;
}

// Every load answers "loading" three times before the thing asked for comes.
template <class Key>
bool Ready(std::map<Key, int32_t>& requests, const Key& key)
{
    // Counts the request as well as judging it, so call it once per load, with lock_ held.
    // Requests 1 to 3 answer false and 4 true; 5 to 7 are false again and 8 is true.
    return ++requests[key] % (LoadingReports + 1) == 0;
}

}  // namespace

int32_t VRSimulator::LoadRenderModelAsync(const char* name, void** model)
{
    *model = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    const std::string key = name ? name : "";
    // Counted before the name is looked up, so ModelRequests also shows names that do not exist.
    // Those are refused at once, without a loading phase; a null name counts as "".
    const bool ready = Ready(modelRequests_, key);
    for (const SimModel& m : Models) {
        if (key != m.name)
            continue;
        if (!ready)
            return VRRenderModelLoading;
        *model = const_cast<VRRenderModel*>(&m.model);
        // Every load of a name hands out the same constant table entry, so the caller must only
        // read it. This count is all that tells the loads apart from the frees.
        ++modelsOut_;
        return VRRenderModelNone;
    }
    return VRRenderModelInvalidModel;
}

const char* VRSimulator::GetRenderModelErrorNameFromEnum(int32_t error)
{
    switch (error) {
    case VRRenderModelInvalidModel:
        return "VRRenderModelError_InvalidModel";
    case VRRenderModelInvalidTexture:
        return "VRRenderModelError_InvalidTexture";
    default:
        return "VRRenderModelError_Unknown";
    }
}

void VRSimulator::FreeRenderModel(void* model)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Nothing is released, as the models are static; a null pointer does not count as a model
    // given back.
    if (model)
        --modelsOut_;
}

int32_t VRSimulator::LoadTextureAsync(int32_t id, VRRenderModelTextureMap** texture)
{
    *texture = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    // Refused before Ready, so unlike model names, unknown texture ids leave no trace in the
    // counts.
    if (id != ControllerTextureId)
        return VRRenderModelInvalidTexture;
    // The count is shared with LoadTextureGLAsync: two requests here and one there make the next
    // request of either kind succeed.
    if (!Ready(textureRequests_, id))
        return VRRenderModelLoading;
    *texture = const_cast<VRRenderModelTextureMap*>(&ControllerTexture);
    ++texturesOut_;
    return VRRenderModelNone;
}

void VRSimulator::FreeTexture(VRRenderModelTextureMap* texture)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (texture)
        --texturesOut_;
}

int32_t VRSimulator::LoadTextureGLAsync(int32_t id, uint32_t* texture)
{
    *texture = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (id != ControllerTextureId)
            return VRRenderModelInvalidTexture;
        if (!Ready(textureRequests_, id))
            return VRRenderModelLoading;
        // Counted while the lock is held; the GL calls below touch no shared field and run without
        // it.
        ++texturesOut_;
    }
    // Made on the caller's (render) thread, whose context is current.
    GLuint name = 0;
    // The direct state access calls (OpenGL 4.5) work on the name itself, so the caller's bound
    // texture is not disturbed.
    glCreateTextures(GL_TEXTURE_2D, 1, &name);
    glTextureStorage2D(name, 1, GL_RGBA8, ControllerTexture.width, ControllerTexture.height);
    glTextureSubImage2D(name, 0, 0, 0, ControllerTexture.width, ControllerTexture.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        ControllerTexture.rgba);
    *texture = name;
    return VRRenderModelNone;
}

void VRSimulator::FreeTextureGL(uint32_t texture)
{
    if (!texture)
        return;
    const GLuint name = texture;
    // Needs the GL context current on the calling thread, just as the load does.
    glDeleteTextures(1, &name);
    std::lock_guard<std::mutex> guard(lock_);
    --texturesOut_;
}

uint32_t VRSimulator::GetComponentCount(const char* model)
{
    // Only the whole controller has parts; the body model, the pointer, unknown names and null
    // have 0.
    return model && std::strcmp(model, "sim_controller") == 0 ? 2 : 0;
}

uint32_t VRSimulator::GetComponentName(const char* model, uint32_t index, char* name, uint32_t size)
{
    // A model without parts has a count of 0, so this one test refuses unknown models as well as
    // an index past the end.
    if (index >= GetComponentCount(model))
        return 0;
    return CopyName(ControllerParts[index][0], name, size);
}

uint32_t VRSimulator::GetComponentRenderModelName(const char* model, const char* component, char* name,
                                                  uint32_t size)
{
    if (!GetComponentCount(model) || !component)
        return 0;
    for (const auto& part : ControllerParts)
        if (std::strcmp(part[0], component) == 0)
            return part[1][0] ? CopyName(part[1], name, size) : 0;
    return 0;
}

uint32_t VRSimulator::GetStringTrackedDeviceProperty(uint32_t index, int32_t property, char* value, uint32_t size,
                                                     int32_t* error)
{
    std::string text;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The rig decides which devices are controllers, so a rig with other indices moves the
        // models along with them.
        const bool controller =
            static_cast<int32_t>(index) == rig_.leftController || static_cast<int32_t>(index) == rig_.rightController;
        if (property == VRPropRenderModelName && controller) {
            const auto named = deviceModelNames_.find(static_cast<int32_t>(index));
            // A name set by a test replaces the default. An empty one leaves the text empty, which
            // reports the controller as having no model.
            text = named != deviceModelNames_.end() ? named->second : "sim_controller";
        }
    }
    // The error tells only whether there is a text. A buffer that is too small still gives error
    // 0, and the caller sees it from a returned length above its size.
    if (error)
        *error = text.empty() ? 1 : 0;
    return text.empty() ? 0 : CopyName(text.c_str(), value, size);
}

int32_t VRSimulator::ModelRequests(const std::string& name)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Looked up without adding an entry, so asking about a name does not alter the counts.
    const auto it = modelRequests_.find(name);
    return it == modelRequests_.end() ? 0 : it->second;
}

int32_t VRSimulator::ModelsOut()
{
    std::lock_guard<std::mutex> guard(lock_);
    return modelsOut_;
}

int32_t VRSimulator::TexturesOut()
{
    std::lock_guard<std::mutex> guard(lock_);
    return texturesOut_;
}

void VRSimulator::SetDeviceModelName(int32_t device, const std::string& name)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Kept for any device number, but read only while the rig has a controller at that number.
    deviceModelNames_[device] = name;
}

}  // namespace zarn::vr
