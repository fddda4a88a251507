// A small OpenXR runtime for the headset tests, loaded by the system's OpenXR loader
// through the manifest the build writes (XR_RUNTIME_JSON). It serves one stereo
// headset with fixed poses, two controllers, swapchains of real GL textures on the
// caller's context, and counts what the program submits. At the third action sync the
// left hand presses "open" and the right hand "fire".
//
// The test reads the counts through TestXrStats (dlopen with RTLD_NOLOAD).
#include <epoxy/gl.h>

#include <openxr/openxr.h>
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr_platform.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "TestXrStats.h"

namespace {

// The loader's side of the negotiation, as the OpenXR loader interface defines it.
enum LoaderStruct { LoaderStructLoaderInfo = 1, LoaderStructRuntimeRequest = 3 };
struct NegotiateLoaderInfo {
    LoaderStruct structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t minInterfaceVersion;
    uint32_t maxInterfaceVersion;
    XrVersion minApiVersion;
    XrVersion maxApiVersion;
};
struct NegotiateRuntimeRequest {
    LoaderStruct structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t runtimeInterfaceVersion;
    XrVersion runtimeApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

struct Stats {
    int32_t endedFrames = 0;
    int32_t stereoFrames = 0;  // ended with a projection layer of two views
    int32_t released[2] = {0, 0};
    int32_t syncs = 0;
    int32_t haptics = 0;
    uint32_t centre[2] = {0, 0};  // RGBA of each eye's last image's centre
};

std::mutex lock;
Stats stats;
std::vector<std::string> paths;  // path n is paths[n - 1]
struct Space {
    XrReferenceSpaceType type = XR_REFERENCE_SPACE_TYPE_STAGE;
    int32_t hand = -1;  // an action space's hand
};
std::map<uint64_t, Space> spaces;
struct Action {
    std::string name;
};
std::map<uint64_t, Action> actions;
struct Swapchain {
    int32_t eye = 0;
    uint32_t width = 0, height = 0;
    std::vector<GLuint> textures;
    uint32_t next = 0;
};
std::map<uint64_t, Swapchain> swapchains;
std::vector<XrSessionState> events;
uint64_t nextHandle = 0x1000;
int32_t swapchainCount = 0;
bool poseSuggested = false;

template <class H>
H NewHandle()
{
    return reinterpret_cast<H>(++nextHandle);
}
template <class H>
uint64_t Key(H handle)
{
    return reinterpret_cast<uint64_t>(handle);
}

XrPath PathOf(const char* text)
{
    for (size_t i = 0; i < paths.size(); ++i)
        if (paths[i] == text)
            return i + 1;
    paths.emplace_back(text);
    return paths.size();
}

std::string TextOf(XrPath path)
{
    return path >= 1 && path <= paths.size() ? paths[path - 1] : std::string();
}

XrPosef Pose(float x, float y, float z)
{
    return XrPosef{{0, 0, 0, 1}, {x, y, z}};
}

XrResult EnumerateExtensions(const char*, uint32_t capacity, uint32_t* count, XrExtensionProperties* properties)
{
    *count = 1;
    if (capacity == 0)
        return XR_SUCCESS;
    std::strcpy(properties[0].extensionName, "XR_KHR_opengl_enable");
    properties[0].extensionVersion = 10;
    return XR_SUCCESS;
}

XrResult CreateInstance(const XrInstanceCreateInfo*, XrInstance* instance)
{
    std::lock_guard<std::mutex> guard(lock);
    stats = Stats{};
    *instance = NewHandle<XrInstance>();
    return XR_SUCCESS;
}

XrResult DestroyInstance(XrInstance)
{
    return XR_SUCCESS;
}

XrResult GetInstanceProperties(XrInstance, XrInstanceProperties* properties)
{
    properties->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
    std::strcpy(properties->runtimeName, "ZARN test runtime");
    return XR_SUCCESS;
}

XrResult GetSystem(XrInstance, const XrSystemGetInfo*, XrSystemId* system)
{
    *system = 1;
    return XR_SUCCESS;
}

XrResult EnumerateViews(XrInstance, XrSystemId, XrViewConfigurationType, uint32_t capacity, uint32_t* count,
                        XrViewConfigurationView* views)
{
    *count = 2;
    for (uint32_t i = 0; i < capacity && i < 2; ++i) {
        views[i].recommendedImageRectWidth = 96;
        views[i].recommendedImageRectHeight = 80;
        views[i].maxImageRectWidth = 1024;
        views[i].maxImageRectHeight = 1024;
        views[i].recommendedSwapchainSampleCount = views[i].maxSwapchainSampleCount = 1;
    }
    return XR_SUCCESS;
}

// Any OpenGL version serves.
XrResult GraphicsRequirements(XrInstance, XrSystemId, XrGraphicsRequirementsOpenGLKHR*)
{
    return XR_SUCCESS;
}

XrResult CreateSession(XrInstance, const XrSessionCreateInfo*, XrSession* session)
{
    std::lock_guard<std::mutex> guard(lock);
    *session = NewHandle<XrSession>();
    events = {XR_SESSION_STATE_IDLE, XR_SESSION_STATE_READY};
    return XR_SUCCESS;
}

// Handles are numbers: nothing to free.
template <class H>
XrResult Destroy(H)
{
    return XR_SUCCESS;
}

XrResult PollEvent(XrInstance, XrEventDataBuffer* buffer)
{
    std::lock_guard<std::mutex> guard(lock);
    if (events.empty())
        return XR_EVENT_UNAVAILABLE;
    auto* changed = reinterpret_cast<XrEventDataSessionStateChanged*>(buffer);
    changed->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
    changed->next = nullptr;
    changed->state = events.front();
    changed->time = 1;
    events.erase(events.begin());
    return XR_SUCCESS;
}

XrResult BeginSession(XrSession, const XrSessionBeginInfo*)
{
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(XR_SESSION_STATE_SYNCHRONIZED);
    events.push_back(XR_SESSION_STATE_VISIBLE);
    events.push_back(XR_SESSION_STATE_FOCUSED);
    return XR_SUCCESS;
}

XrResult EndSession(XrSession)
{
    return XR_SUCCESS;
}

XrResult CreateReferenceSpace(XrSession, const XrReferenceSpaceCreateInfo* info, XrSpace* space)
{
    std::lock_guard<std::mutex> guard(lock);
    *space = NewHandle<XrSpace>();
    spaces[Key(*space)].type = info->referenceSpaceType;
    return XR_SUCCESS;
}

XrResult EnumerateFormats(XrSession, uint32_t capacity, uint32_t* count, int64_t* formats)
{
    *count = 1;
    if (capacity > 0)
        formats[0] = GL_RGBA8;
    return XR_SUCCESS;
}

XrResult CreateSwapchain(XrSession, const XrSwapchainCreateInfo* info, XrSwapchain* swapchain)
{
    std::lock_guard<std::mutex> guard(lock);
    *swapchain = NewHandle<XrSwapchain>();
    Swapchain& chain = swapchains[Key(*swapchain)];
    chain.eye = swapchainCount++ % 2;
    chain.width = info->width;
    chain.height = info->height;
    chain.textures.resize(3);
    glGenTextures(3, chain.textures.data());
    for (GLuint texture : chain.textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(info->width),
                       static_cast<GLsizei>(info->height));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return XR_SUCCESS;
}

XrResult EnumerateImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count, XrSwapchainImageBaseHeader* images)
{
    std::lock_guard<std::mutex> guard(lock);
    const Swapchain& chain = swapchains[Key(swapchain)];
    *count = static_cast<uint32_t>(chain.textures.size());
    auto* gl = reinterpret_cast<XrSwapchainImageOpenGLKHR*>(images);
    for (uint32_t i = 0; i < capacity && i < *count; ++i)
        gl[i].image = chain.textures[i];
    return XR_SUCCESS;
}

XrResult AcquireImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo*, uint32_t* index)
{
    std::lock_guard<std::mutex> guard(lock);
    Swapchain& chain = swapchains[Key(swapchain)];
    *index = chain.next;
    return XR_SUCCESS;
}

XrResult WaitImage(XrSwapchain, const XrSwapchainImageWaitInfo*)
{
    return XR_SUCCESS;
}

XrResult ReleaseImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo*)
{
    std::lock_guard<std::mutex> guard(lock);
    Swapchain& chain = swapchains[Key(swapchain)];
    // The compositor's look at the picture: its centre texel.
    std::vector<uint32_t> pixels(static_cast<size_t>(chain.width) * chain.height);
    glGetTextureImage(chain.textures[chain.next], 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      static_cast<GLsizei>(pixels.size() * 4), pixels.data());
    stats.centre[chain.eye] = pixels[(chain.height / 2) * chain.width + chain.width / 2];
    ++stats.released[chain.eye];
    chain.next = (chain.next + 1) % chain.textures.size();
    return XR_SUCCESS;
}

XrResult WaitFrame(XrSession, const XrFrameWaitInfo*, XrFrameState* state)
{
    static std::atomic<XrTime> time{1000000};
    state->predictedDisplayTime = time += 11000000;
    state->predictedDisplayPeriod = 11000000;
    state->shouldRender = XR_TRUE;
    return XR_SUCCESS;
}

XrResult BeginFrame(XrSession, const XrFrameBeginInfo*)
{
    return XR_SUCCESS;
}

XrResult EndFrame(XrSession, const XrFrameEndInfo* info)
{
    std::lock_guard<std::mutex> guard(lock);
    ++stats.endedFrames;
    if (info->layerCount == 1 && info->layers[0]->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION &&
        reinterpret_cast<const XrCompositionLayerProjection*>(info->layers[0])->viewCount == 2)
        ++stats.stereoFrames;
    return XR_SUCCESS;
}

XrResult LocateViews(XrSession, const XrViewLocateInfo* info, XrViewState* state, uint32_t capacity,
                     uint32_t* count, XrView* views)
{
    std::lock_guard<std::mutex> guard(lock);
    const bool inHead = spaces[Key(info->space)].type == XR_REFERENCE_SPACE_TYPE_VIEW;
    *count = 2;
    state->viewStateFlags = XR_VIEW_STATE_POSITION_VALID_BIT | XR_VIEW_STATE_ORIENTATION_VALID_BIT;
    for (uint32_t i = 0; i < capacity && i < 2; ++i) {
        const float x = i == 0 ? -0.032f : 0.032f;
        views[i].pose = Pose(x, inHead ? 0.0f : 1.6f, 0.0f);
        views[i].fov = XrFovf{-0.8f, 0.8f, 0.7f, -0.7f};
    }
    return XR_SUCCESS;
}

XrResult LocateSpace(XrSpace space, XrSpace, XrTime, XrSpaceLocation* location)
{
    std::lock_guard<std::mutex> guard(lock);
    const Space& s = spaces[Key(space)];
    location->locationFlags = XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT |
                              XR_SPACE_LOCATION_POSITION_TRACKED_BIT | XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT;
    if (s.hand >= 0)
        location->pose = Pose(s.hand ? 0.2f : -0.2f, 1.2f, -0.3f);
    else if (s.type == XR_REFERENCE_SPACE_TYPE_VIEW)
        location->pose = Pose(0.0f, 1.6f, 0.0f);
    else
        location->pose = Pose(0.0f, 0.0f, 0.0f);
    return XR_SUCCESS;
}

XrResult BoundsRect(XrSession, XrReferenceSpaceType, XrExtent2Df* bounds)
{
    *bounds = XrExtent2Df{3.0f, 2.5f};
    return XR_SUCCESS;
}

XrResult StringToPath(XrInstance, const char* text, XrPath* path)
{
    std::lock_guard<std::mutex> guard(lock);
    *path = PathOf(text);
    return XR_SUCCESS;
}

XrResult CreateActionSet(XrInstance, const XrActionSetCreateInfo*, XrActionSet* set)
{
    std::lock_guard<std::mutex> guard(lock);
    *set = NewHandle<XrActionSet>();
    return XR_SUCCESS;
}

XrResult CreateAction(XrActionSet, const XrActionCreateInfo* info, XrAction* action)
{
    std::lock_guard<std::mutex> guard(lock);
    *action = NewHandle<XrAction>();
    actions[Key(*action)].name = info->actionName;
    return XR_SUCCESS;
}

XrResult SuggestBindings(XrInstance, const XrInteractionProfileSuggestedBinding* bindings)
{
    std::lock_guard<std::mutex> guard(lock);
    // Like a runtime that only knows the simple controller.
    if (TextOf(bindings->interactionProfile) != "/interaction_profiles/khr/simple_controller")
        return XR_ERROR_PATH_UNSUPPORTED;
    for (uint32_t i = 0; i < bindings->countSuggestedBindings; ++i)
        if (TextOf(bindings->suggestedBindings[i].binding).ends_with("/input/grip/pose"))
            poseSuggested = true;
    return XR_SUCCESS;
}

XrResult AttachSets(XrSession, const XrSessionActionSetsAttachInfo*)
{
    return XR_SUCCESS;
}

XrResult CreateActionSpace(XrSession, const XrActionSpaceCreateInfo* info, XrSpace* space)
{
    std::lock_guard<std::mutex> guard(lock);
    *space = NewHandle<XrSpace>();
    const std::string& name = actions[Key(info->action)].name;
    spaces[Key(*space)].hand = name.starts_with("right") ? 1 : 0;
    return XR_SUCCESS;
}

XrResult SyncActions(XrSession, const XrActionsSyncInfo*)
{
    std::lock_guard<std::mutex> guard(lock);
    ++stats.syncs;
    return XR_SUCCESS;
}

XrResult GetBoolean(XrSession, const XrActionStateGetInfo* info, XrActionStateBoolean* state)
{
    std::lock_guard<std::mutex> guard(lock);
    const std::string& name = actions[Key(info->action)].name;
    const std::string hand = TextOf(info->subactionPath);
    const bool pressed = (name == "open" && hand == "/user/hand/left") || (name == "fire" && hand == "/user/hand/right");
    state->isActive = XR_TRUE;
    state->currentState = pressed && stats.syncs >= 3;
    state->changedSinceLastSync = pressed && stats.syncs == 3;
    state->lastChangeTime = 0;
    return XR_SUCCESS;
}

XrResult ApplyHaptics(XrSession, const XrHapticActionInfo*, const XrHapticBaseHeader*)
{
    std::lock_guard<std::mutex> guard(lock);
    ++stats.haptics;
    return XR_SUCCESS;
}

const std::map<std::string, PFN_xrVoidFunction>& Functions()
{
    static const std::map<std::string, PFN_xrVoidFunction> functions = {
#define ZARN_XR_FUNCTION(name, function) {name, reinterpret_cast<PFN_xrVoidFunction>(function)}
        ZARN_XR_FUNCTION("xrEnumerateInstanceExtensionProperties", EnumerateExtensions),
        ZARN_XR_FUNCTION("xrCreateInstance", CreateInstance),
        ZARN_XR_FUNCTION("xrDestroyInstance", DestroyInstance),
        ZARN_XR_FUNCTION("xrGetInstanceProperties", GetInstanceProperties),
        ZARN_XR_FUNCTION("xrGetSystem", GetSystem),
        ZARN_XR_FUNCTION("xrEnumerateViewConfigurationViews", EnumerateViews),
        ZARN_XR_FUNCTION("xrGetOpenGLGraphicsRequirementsKHR", GraphicsRequirements),
        ZARN_XR_FUNCTION("xrCreateSession", CreateSession),
        ZARN_XR_FUNCTION("xrDestroySession", Destroy<XrSession>),
        ZARN_XR_FUNCTION("xrPollEvent", PollEvent),
        ZARN_XR_FUNCTION("xrBeginSession", BeginSession),
        ZARN_XR_FUNCTION("xrEndSession", EndSession),
        ZARN_XR_FUNCTION("xrCreateReferenceSpace", CreateReferenceSpace),
        ZARN_XR_FUNCTION("xrDestroySpace", Destroy<XrSpace>),
        ZARN_XR_FUNCTION("xrEnumerateSwapchainFormats", EnumerateFormats),
        ZARN_XR_FUNCTION("xrCreateSwapchain", CreateSwapchain),
        ZARN_XR_FUNCTION("xrDestroySwapchain", Destroy<XrSwapchain>),
        ZARN_XR_FUNCTION("xrEnumerateSwapchainImages", EnumerateImages),
        ZARN_XR_FUNCTION("xrAcquireSwapchainImage", AcquireImage),
        ZARN_XR_FUNCTION("xrWaitSwapchainImage", WaitImage),
        ZARN_XR_FUNCTION("xrReleaseSwapchainImage", ReleaseImage),
        ZARN_XR_FUNCTION("xrWaitFrame", WaitFrame),
        ZARN_XR_FUNCTION("xrBeginFrame", BeginFrame),
        ZARN_XR_FUNCTION("xrEndFrame", EndFrame),
        ZARN_XR_FUNCTION("xrLocateViews", LocateViews),
        ZARN_XR_FUNCTION("xrLocateSpace", LocateSpace),
        ZARN_XR_FUNCTION("xrGetReferenceSpaceBoundsRect", BoundsRect),
        ZARN_XR_FUNCTION("xrStringToPath", StringToPath),
        ZARN_XR_FUNCTION("xrCreateActionSet", CreateActionSet),
        ZARN_XR_FUNCTION("xrDestroyActionSet", Destroy<XrActionSet>),
        ZARN_XR_FUNCTION("xrCreateAction", CreateAction),
        ZARN_XR_FUNCTION("xrDestroyAction", Destroy<XrAction>),
        ZARN_XR_FUNCTION("xrSuggestInteractionProfileBindings", SuggestBindings),
        ZARN_XR_FUNCTION("xrAttachSessionActionSets", AttachSets),
        ZARN_XR_FUNCTION("xrCreateActionSpace", CreateActionSpace),
        ZARN_XR_FUNCTION("xrSyncActions", SyncActions),
        ZARN_XR_FUNCTION("xrGetActionStateBoolean", GetBoolean),
        ZARN_XR_FUNCTION("xrApplyHapticFeedback", ApplyHaptics),
#undef ZARN_XR_FUNCTION
    };
    return functions;
}

XrResult GetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function)
{
    const auto it = Functions().find(name);
    if (it == Functions().end()) {
        *function = nullptr;
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    }
    *function = it->second;
    return XR_SUCCESS;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) XrResult xrNegotiateLoaderRuntimeInterface(
    const NegotiateLoaderInfo* loader, NegotiateRuntimeRequest* request)
{
    if (!loader || loader->structType != LoaderStructLoaderInfo || !request ||
        request->structType != LoaderStructRuntimeRequest || loader->minInterfaceVersion > 1 ||
        loader->maxInterfaceVersion < 1)
        return XR_ERROR_INITIALIZATION_FAILED;
    request->runtimeInterfaceVersion = 1;
    request->runtimeApiVersion = XR_CURRENT_API_VERSION;
    request->getInstanceProcAddr = GetInstanceProcAddr;
    return XR_SUCCESS;
}

__attribute__((visibility("default"))) void TestXrStats(TestXrStatsView* view)
{
    std::lock_guard<std::mutex> guard(lock);
    *view = TestXrStatsView{stats.endedFrames,
                            stats.stereoFrames,
                            {stats.released[0], stats.released[1]},
                            stats.syncs,
                            stats.haptics,
                            {stats.centre[0], stats.centre[1]},
                            poseSuggested};
}
}
