// A small OpenXR runtime for the headset tests, loaded by the system's OpenXR loader
// through the manifest the build writes (XR_RUNTIME_JSON). It serves one stereo
// headset with fixed poses, two controllers, swapchains of real GL textures on the
// caller's context, and counts what the program submits. At the third action sync the
// left hand presses "open" and the right hand "fire".
//
// It keeps to the rules a real runtime keeps: the session states come as events in
// their order (IDLE, READY, and after xrBeginSession SYNCHRONIZED, VISIBLE, FOCUSED;
// xrRequestExitSession gives STOPPING, and only a stopping session may end), one
// session at a time, frames waited for, begun and ended in order, suggested bindings
// only on paths the controller has (the dpad paths only with their extension) and
// only before the first attach, swapchains only in a format it offers, reference
// spaces only of a type it offers. On the test's word (TestXrSend) it loses the
// session or the instance, ends the session, or goes away and comes back, as a
// runtime does.
//
// The test sets it up and reads it through TestXrControl.h.
#include <epoxy/gl.h>

#include <openxr/openxr.h>
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr_platform.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TestXrControl.h"

namespace {

// The loader's side of the negotiation, as the OpenXR loader interface defines it.
enum LoaderStruct { LoaderStructLoaderInfo = 1, LoaderStructRuntimeRequest = 3 };
// The loader fills this in and passes it across a binary boundary, so the order and types of the
// fields must stay as they are. The negotiation reads the struct type and the two interface
// versions; the other fields only hold their place.
struct NegotiateLoaderInfo {
    LoaderStruct structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t minInterfaceVersion;
    uint32_t maxInterfaceVersion;
    XrVersion minApiVersion;
    XrVersion maxApiVersion;
};
// The loader sets the struct type here and the runtime answers in the last three fields. The same
// rule on layout holds.
struct NegotiateRuntimeRequest {
    LoaderStruct structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t runtimeInterfaceVersion;
    XrVersion runtimeApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

static_assert(GL_RGBA8 == 0x8058 && GL_SRGB8_ALPHA8 == 0x8C43, "the formats of TestXrCommonSetup");

// The same number as TestXrSpaceLocalFloor in TestXrControl.h. The two must agree, because the
// type of a layer's space reaches the test as a plain integer in layerSpace.
constexpr XrReferenceSpaceType LocalFloor = static_cast<XrReferenceSpaceType>(1000426000);
// Metres above the floor. It places the eyes and also the origins of the view and local spaces, so
// changing it moves all of them together.
constexpr float HeadHeight = 1.6f;

struct Vec {
    float x = 0, y = 0, z = 0;
};

// Reference spaces and action spaces share this type. A hand of 0 (left) or 1 (right) marks an
// action space and outweighs the type, which then just keeps its default. Nothing in this runtime
// is rotated, so a position is enough for the offset.
struct Space {
    uint64_t session = 0;
    XrReferenceSpaceType type = XR_REFERENCE_SPACE_TYPE_STAGE;
    int32_t hand = -1;  // an action space's hand
    Vec offset;         // poseInReferenceSpace's position
};
// The names are more than labels: GetBoolean decides by the action's name which button is pressed,
// and CreateActionSpace takes the hand from it.
struct Action {
    std::string set;
    std::string name;
    XrActionType type = XR_ACTION_TYPE_BOOLEAN_INPUT;
};
// The session's key is kept so that a chain left over from an earlier session is refused. The
// index in next is the image that AcquireImage hands out; it moves on in ReleaseImage.
struct Swapchain {
    uint64_t session = 0;
    int32_t eye = 0;
    int64_t format = 0;
    uint32_t width = 0, height = 0;
    std::vector<GLuint> textures;
    uint32_t next = 0;
};
// An empty rgba means that this eye has had no picture yet, which TestXrImage reports as false.
struct Shown {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // top row first, sRGB
};

// Everything TestXrSetUp puts back.
struct World {
    // A working copy, not just the offer: failedSessions is counted down in it.
    TestXrSetup setup{};
    TestXrStatsView stats{};
    // Calls and bindings pile up across instances and sessions, so a test can read the whole
    // history of a loss and the recovery after it. Only TestXrSetUp empties them.
    std::vector<std::string> calls;
    std::vector<std::string> bindings;
    Shown shown[2];

    // 0 means that there is no instance. A lost one keeps its key until the program destroys it or
    // makes a new one.
    uint64_t instance = 0;
    bool instanceLost = false;
    bool away = false;  // new instances refused
    bool dpadEnabled = false, localFloorEnabled = false;
    // Belongs to the instance, not to the session: a second session on the same instance finds it
    // still set, and new suggestions stay refused until a new instance is made.
    bool attachedOnInstance = false;
    int32_t systemAway = 0;  // xrGetSystem calls still refused after a loss

    uint64_t session = 0;  // the live (not destroyed) session
    bool sessionLost = false;
    // Set when the event is queued, not when the program polls it. The checks of BeginSession and
    // EndSession therefore go by where the runtime is, even if the program has not heard of it
    // yet.
    XrSessionState state = XR_SESSION_STATE_UNKNOWN;  // the last one queued
    bool running = false;
    bool exiting = false;  // after xrEndSession the session exits
    // The frame order in two flags: WaitFrame sets waited, BeginFrame uses it up and sets begun,
    // EndFrame clears begun.
    bool waited = false, begun = false;
    // Counts on over sessions, and its parity gives the eye. The program has to make its
    // swapchains in pairs, left eye first, or the eyes are swapped from then on.
    int32_t swapchainCount = 0;

    std::vector<XrEventDataBuffer> events;
    std::map<uint64_t, Space> spaces;
    std::map<uint64_t, Action> actions;
    std::map<uint64_t, std::string> sets;
    std::map<uint64_t, Swapchain> swapchains;
};

// Guards world, paths and nextHandle, as the test and the program's threads call in side by side.
// The entry points take it; the helpers (Noted, Queue, PathOf, the checks) expect it to be held
// and must not take it, since a std::mutex locked twice by one thread does not work.
std::mutex lock;
World world;
std::vector<std::string> paths;  // path n is paths[n - 1]; kept, as a runtime keeps its paths
// Kept outside World so that TestXrSetUp does not rewind it: a handle from before a reset can
// never equal a new one.
uint64_t nextHandle = 0x1000;

// Handles are plain numbers in the shape of pointers and are never dereferenced. Counting starts
// above 0x1000, so no handle is 0, the value that stands for "none" in World.
template <class H>
H NewHandle()
{
    return reinterpret_cast<H>(++nextHandle);
}
// Turns a handle back into its number, the key of the maps in World.
template <class H>
uint64_t Key(H handle)
{
    return reinterpret_cast<uint64_t>(handle);
}

// These texts are what a test finds in the call log, so a result without its own case shows up
// there as a bare number.
std::string ResultText(XrResult result)
{
    switch (result) {
    case XR_SUCCESS: return "XR_SUCCESS";
    case XR_ERROR_SESSION_NOT_STOPPING: return "XR_ERROR_SESSION_NOT_STOPPING";
    case XR_ERROR_SESSION_NOT_RUNNING: return "XR_ERROR_SESSION_NOT_RUNNING";
    case XR_ERROR_SESSION_NOT_READY: return "XR_ERROR_SESSION_NOT_READY";
    case XR_ERROR_SESSION_RUNNING: return "XR_ERROR_SESSION_RUNNING";
    case XR_ERROR_SESSION_LOST: return "XR_ERROR_SESSION_LOST";
    case XR_ERROR_INSTANCE_LOST: return "XR_ERROR_INSTANCE_LOST";
    case XR_ERROR_HANDLE_INVALID: return "XR_ERROR_HANDLE_INVALID";
    case XR_ERROR_CALL_ORDER_INVALID: return "XR_ERROR_CALL_ORDER_INVALID";
    case XR_ERROR_LIMIT_REACHED: return "XR_ERROR_LIMIT_REACHED";
    case XR_ERROR_RUNTIME_FAILURE: return "XR_ERROR_RUNTIME_FAILURE";
    case XR_ERROR_FORM_FACTOR_UNAVAILABLE: return "XR_ERROR_FORM_FACTOR_UNAVAILABLE";
    case XR_ERROR_PATH_UNSUPPORTED: return "XR_ERROR_PATH_UNSUPPORTED";
    case XR_ERROR_ACTIONSETS_ALREADY_ATTACHED: return "XR_ERROR_ACTIONSETS_ALREADY_ATTACHED";
    case XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED: return "XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED";
    case XR_ERROR_REFERENCE_SPACE_UNSUPPORTED: return "XR_ERROR_REFERENCE_SPACE_UNSUPPORTED";
    case XR_ERROR_EXTENSION_NOT_PRESENT: return "XR_ERROR_EXTENSION_NOT_PRESENT";
    default: return "XrResult " + std::to_string(static_cast<int>(result));
    }
}

// Lifecycle calls are noted whatever their result, every other call when it fails.
XrResult Noted(const char* call, XrResult result, bool always = false)
{
    // The limit keeps a program that fails on every frame from filling the memory. After 4000
    // lines further calls are dropped without a sign in the log.
    if ((always || XR_FAILED(result)) && world.calls.size() < 4000)
        world.calls.push_back(std::string(call) + " " + ResultText(result));
    return result;
}

// Gives a text the same number each time, adding it when it is new. The index is raised by one
// because 0 is XR_NULL_PATH: the first text becomes path 1.
XrPath PathOf(const char* text)
{
    for (size_t i = 0; i < paths.size(); ++i)
        if (paths[i] == text)
            return i + 1;
    paths.emplace_back(text);
    return paths.size();
}

// The null path and numbers never handed out give an empty text, which matches no profile, hand or
// input, so the callers need no check of their own.
std::string TextOf(XrPath path)
{
    return path >= 1 && path <= paths.size() ? paths[path - 1] : std::string();
}

// A handle other than the current instance's is invalid even while an instance is lost; the loss
// is reported for the current one alone.
XrResult InstanceCheck(XrInstance instance)
{
    if (Key(instance) != world.instance)
        return XR_ERROR_HANDLE_INVALID;
    return world.instanceLost ? XR_ERROR_INSTANCE_LOST : XR_SUCCESS;
}

// The order decides which error the program sees. A lost instance takes its session along and
// comes first. The test for 0 keeps a null handle from matching when no session lives, and only
// the live session can be reported as lost.
XrResult SessionCheck(uint64_t session)
{
    if (world.instanceLost)
        return XR_ERROR_INSTANCE_LOST;
    if (session == 0 || session != world.session)
        return XR_ERROR_HANDLE_INVALID;
    return world.sessionLost ? XR_ERROR_SESSION_LOST : XR_SUCCESS;
}

// Writes the state change into the general event buffer, whose type field tells the program how to
// read it. The event names world.session, so CreateSession has to set that before it queues
// anything. BeginSession queues three states in a row, after which world.state is FOCUSED although
// the program has polled none of them.
void Queue(XrSessionState state)
{
    XrEventDataBuffer buffer{};
    auto* changed = reinterpret_cast<XrEventDataSessionStateChanged*>(&buffer);
    changed->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
    changed->session = reinterpret_cast<XrSession>(world.session);
    changed->state = state;
    changed->time = 1;
    world.events.push_back(buffer);
    world.state = state;
}

// Where things stand, in the play area's coordinates (the floor at 0).
Vec HeadPosition()
{
    return {0.0f, HeadHeight, 0.0f};
}
// The hand is asked first, because an action space carries the default type STAGE. Stage and
// local-floor spaces start at the floor, view and local ones at the head. The offset is added
// last: a local space made with an offset of y = -1.6 has its origin at 1.6 - 1.6 = 0, on the
// floor.
Vec Origin(const Space& space)
{
    Vec o;
    if (space.hand >= 0)
        o = {space.hand ? 0.2f : -0.2f, 1.2f, -0.3f};
    else if (space.type == XR_REFERENCE_SPACE_TYPE_VIEW || space.type == XR_REFERENCE_SPACE_TYPE_LOCAL)
        o = HeadPosition();  // the local space starts where the head did
    return {o.x + space.offset.x, o.y + space.offset.y, o.z + space.offset.z};
}
// With no rotation anywhere, changing the base is a subtraction. The head at 1.6 m has y = 1.6 in
// the stage space and y = 0 in a local space without offset.
XrPosef PoseIn(const Vec& point, const Space& base)
{
    const Vec origin = Origin(base);
    return XrPosef{{0, 0, 0, 1}, {point.x - origin.x, point.y - origin.y, point.z - origin.z}};
}

// The sRGB curve for one channel: a straight line near black, a power above it. For 128 the linear
// value is 0.502, the curve gives about 0.737, and the result is 188.
uint8_t EncodeSrgb(uint8_t linear)
{
    const float l = linear / 255.0f;
    const float s = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(std::clamp(s, 0.0f, 1.0f) * 255.0f));
}

// --- the controllers' inputs, as OpenXR's interaction profiles list them ---

struct ProfileInputs {
    const char* path;
    // Inputs in the first list exist on either hand, those in left and right on that hand alone: a
    // binding of "/input/x/click" for the right touch controller is refused.
    std::vector<std::string> both, left, right;
    // Without a component at the end, since ValidInput appends "/dpad_up" and the like itself.
    std::vector<std::string> sticks;  // identifiers with dpad paths
};
// Built on the first call and kept. The entries are compared as whole strings, so each component
// has to be listed: "/input/trigger/value" says nothing about "/input/trigger/click".
const std::vector<ProfileInputs>& Profiles()
{
    static const std::vector<ProfileInputs> profiles = {
        {"/interaction_profiles/khr/simple_controller",
         {"/input/select/click", "/input/menu/click", "/input/grip/pose", "/input/aim/pose", "/output/haptic"},
         {},
         {},
         {}},
        {"/interaction_profiles/oculus/touch_controller",
         {"/input/squeeze/value", "/input/trigger/value", "/input/trigger/touch", "/input/thumbstick/x",
          "/input/thumbstick/y", "/input/thumbstick/click", "/input/thumbstick/touch", "/input/thumbrest/touch",
          "/input/grip/pose", "/input/aim/pose", "/output/haptic"},
         {"/input/x/click", "/input/x/touch", "/input/y/click", "/input/y/touch", "/input/menu/click"},
         {"/input/a/click", "/input/a/touch", "/input/b/click", "/input/b/touch", "/input/system/click"},
         {"/input/thumbstick"}},
        {"/interaction_profiles/valve/index_controller",
         {"/input/system/click", "/input/system/touch", "/input/a/click", "/input/a/touch", "/input/b/click",
          "/input/b/touch", "/input/squeeze/value", "/input/squeeze/force", "/input/trigger/click",
          "/input/trigger/value", "/input/trigger/touch", "/input/thumbstick/x", "/input/thumbstick/y",
          "/input/thumbstick/click", "/input/thumbstick/touch", "/input/trackpad/x", "/input/trackpad/y",
          "/input/trackpad/force", "/input/trackpad/touch", "/input/grip/pose", "/input/aim/pose",
          "/output/haptic"},
         {},
         {},
         {"/input/thumbstick", "/input/trackpad"}},
        {"/interaction_profiles/htc/vive_controller",
         {"/input/system/click", "/input/squeeze/click", "/input/menu/click", "/input/trigger/click",
          "/input/trigger/value", "/input/trackpad/x", "/input/trackpad/y", "/input/trackpad/click",
          "/input/trackpad/touch", "/input/grip/pose", "/input/aim/pose", "/output/haptic"},
         {},
         {},
         {"/input/trackpad"}},
    };
    return profiles;
}

// The input below /user/hand/<hand> when `path` is one the profile has for that hand.
bool ValidInput(const ProfileInputs& profile, const std::string& path, std::string* hand, std::string* input)
{
    for (const char* h : {"left", "right"}) {
        // The cut keeps the leading slash of the input, as the lists have it:
        // "/user/hand/left/input/x/click" gives "left" and "/input/x/click".
        const std::string prefix = std::string("/user/hand/") + h;
        if (!path.starts_with(prefix + "/"))
            continue;
        *hand = h;
        *input = path.substr(prefix.size());
        const auto has = [&](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), *input) != list.end();
        };
        if (has(profile.both) || has(std::string(h) == "left" ? profile.left : profile.right))
            return true;
        // Being offered is not enough: the instance must have been made with XR_EXT_dpad_binding.
        // Then "/input/thumbstick/dpad_up" is valid on a profile that lists "/input/thumbstick"
        // among its sticks.
        if (world.dpadEnabled)
            for (const std::string& stick : profile.sticks)
                for (const char* way : {"/dpad_up", "/dpad_down", "/dpad_left", "/dpad_right"})
                    if (*input == stick + way)
                        return true;
        // The prefix has named the hand, so trying the other one could not succeed.
        return false;
    }
    return false;
}

// Poses go with pose actions and the haptic output with vibration actions. The remaining types are
// not told apart, so a boolean action may sit on "/input/trigger/value".
bool FitsType(XrActionType type, const std::string& input)
{
    if (type == XR_ACTION_TYPE_POSE_INPUT)
        return input.ends_with("/pose");
    if (type == XR_ACTION_TYPE_VIBRATION_OUTPUT)
        return input == "/output/haptic";
    return !input.ends_with("/pose") && !input.starts_with("/output/");
}

// --- instance ---

XrResult EnumerateExtensions(const char*, uint32_t capacity, uint32_t* count, XrExtensionProperties* properties)
{
    // Answers from the setup alone, so it works before there is an instance and also while the
    // runtime is away.
    std::lock_guard<std::mutex> guard(lock);
    std::vector<const char*> names = {"XR_KHR_opengl_enable"};
    if (world.setup.dpad) {
        names.push_back("XR_KHR_binding_modification");
        names.push_back("XR_EXT_dpad_binding");
    }
    if (world.setup.localFloor)
        names.push_back("XR_EXT_local_floor");
    *count = static_cast<uint32_t>(names.size());
    // The usual two calls of OpenXR: with capacity 0 the program learns the count and no property
    // is touched, then it comes back with room. A smaller capacity gets the first entries and
    // still the full count.
    for (uint32_t i = 0; i < capacity && i < names.size(); ++i) {
        std::strcpy(properties[i].extensionName, names[i]);
        properties[i].extensionVersion = 1;
    }
    return XR_SUCCESS;
}

XrResult CreateInstance(const XrInstanceCreateInfo* info, XrInstance* instance)
{
    std::lock_guard<std::mutex> guard(lock);
    if (world.away)
        return Noted("xrCreateInstance", XR_ERROR_RUNTIME_FAILURE, true);
    bool dpad = false, localFloor = false;
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        const std::string name = info->enabledExtensionNames[i];
        const bool offered = name == "XR_KHR_opengl_enable" ||
                             ((name == "XR_KHR_binding_modification" || name == "XR_EXT_dpad_binding") &&
                              world.setup.dpad) ||
                             (name == "XR_EXT_local_floor" && world.setup.localFloor);
        // One extension that is not offered refuses the whole instance. World is changed after the
        // loop, so a refused call leaves the previous state as it was.
        if (!offered)
            return Noted("xrCreateInstance", XR_ERROR_EXTENSION_NOT_PRESENT);
        dpad = dpad || name == "XR_EXT_dpad_binding";
        localFloor = localFloor || name == "XR_EXT_local_floor";
    }
    *instance = NewHandle<XrInstance>();
    // A new instance starts without the loss and the attachment of the one before. Its event queue
    // is emptied too, or it would be told of a loss that is not its own.
    world.instance = Key(*instance);
    world.instanceLost = false;
    world.dpadEnabled = dpad;
    world.localFloorEnabled = localFloor;
    world.attachedOnInstance = false;
    world.events.clear();
    ++world.stats.instances;
    return Noted("xrCreateInstance", XR_SUCCESS, true);
}

XrResult DestroyInstance(XrInstance instance)
{
    std::lock_guard<std::mutex> guard(lock);
    // Compares the handle without asking for a loss: a program must be able to destroy a lost
    // instance before it makes a new one.
    if (Key(instance) != world.instance)
        return Noted("xrDestroyInstance", XR_ERROR_HANDLE_INVALID);
    // Its session goes with it.
    if (world.session)
        ++world.stats.sessionsDestroyed;
    world.session = 0;
    world.instance = 0;
    world.events.clear();
    return Noted("xrDestroyInstance", XR_SUCCESS, true);
}

XrResult GetInstanceProperties(XrInstance, XrInstanceProperties* properties)
{
    properties->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
    std::strcpy(properties->runtimeName, "ZARN test runtime");
    return XR_SUCCESS;
}

XrResult GetSystem(XrInstance instance, const XrSystemGetInfo*, XrSystemId* system)
{
    std::lock_guard<std::mutex> guard(lock);
    if (const XrResult check = InstanceCheck(instance); XR_FAILED(check))
        return Noted("xrGetSystem", check);
    // Each refusal uses up one count. After a loss sets it to 1, the first xrGetSystem fails and
    // the second finds the headset again, so the program has to ask more than once.
    if (world.systemAway > 0) {
        --world.systemAway;
        return Noted("xrGetSystem", XR_ERROR_FORM_FACTOR_UNAVAILABLE);
    }
    *system = 1;
    return XR_SUCCESS;
}

XrResult EnumerateViews(XrInstance, XrSystemId, XrViewConfigurationType, uint32_t capacity, uint32_t* count,
                        XrViewConfigurationView* views)
{
    *count = 2;
    // ReleaseImage copies and converts every pixel, so this size sets the cost of a frame for a
    // program that follows it: 96 x 80 pixels are 30720 bytes an eye.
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

XrResult PollEvent(XrInstance instance, XrEventDataBuffer* buffer)
{
    std::lock_guard<std::mutex> guard(lock);
    // Only the handle is compared, not the loss, since the event that announces the loss has to
    // reach the program after instanceLost is set.
    if (Key(instance) != world.instance)
        return Noted("xrPollEvent", XR_ERROR_HANDLE_INVALID);
    if (world.events.empty())
        return XR_EVENT_UNAVAILABLE;
    *buffer = world.events.front();
    // Oldest first, one event a call: the program must poll until XR_EVENT_UNAVAILABLE to see the
    // latest state.
    world.events.erase(world.events.begin());
    return XR_SUCCESS;
}

// --- session ---

XrResult CreateSession(XrInstance instance, const XrSessionCreateInfo*, XrSession* session)
{
    std::lock_guard<std::mutex> guard(lock);
    if (const XrResult check = InstanceCheck(instance); XR_FAILED(check))
        return Noted("xrCreateSession", check, true);
    // A lost session still counts as the one session. The program has to destroy it before a new
    // one can be made.
    if (world.session)
        return Noted("xrCreateSession", XR_ERROR_LIMIT_REACHED, true);
    // With failedSessions at 2, the first two calls that get this far fail and the third makes a
    // session.
    if (world.setup.failedSessions > 0) {
        --world.setup.failedSessions;
        return Noted("xrCreateSession", XR_ERROR_RUNTIME_FAILURE, true);
    }
    *session = NewHandle<XrSession>();
    // The new key is what retires the old session's spaces and swapchains: they stay in their
    // maps, but the key they carry no longer passes SessionCheck.
    world.session = Key(*session);
    world.sessionLost = false;
    world.running = world.exiting = world.waited = world.begun = false;
    world.stats.stereoFramesOfSession = 0;
    ++world.stats.sessions;
    // READY is reached here at once, so xrBeginSession would succeed even before the program has
    // polled the two events.
    Queue(XR_SESSION_STATE_IDLE);
    Queue(XR_SESSION_STATE_READY);
    return Noted("xrCreateSession", XR_SUCCESS, true);
}

XrResult DestroySession(XrSession session)
{
    std::lock_guard<std::mutex> guard(lock);
    // Does not go through SessionCheck, because a lost session, or one whose instance is lost,
    // still has to be destroyed. The test for 0 refuses a null handle when no session lives, which
    // would otherwise match.
    if (Key(session) != world.session || world.session == 0)
        return Noted("xrDestroySession", XR_ERROR_HANDLE_INVALID, true);
    world.session = 0;
    world.running = false;
    ++world.stats.sessionsDestroyed;
    return Noted("xrDestroySession", XR_SUCCESS, true);
}

XrResult BeginSession(XrSession session, const XrSessionBeginInfo*)
{
    std::lock_guard<std::mutex> guard(lock);
    XrResult result = SessionCheck(Key(session));
    // The further conditions are tried only while the result is good, so the program gets the
    // first reason and a later one does not cover it.
    if (XR_SUCCEEDED(result) && world.running)
        result = XR_ERROR_SESSION_RUNNING;
    else if (XR_SUCCEEDED(result) && world.state != XR_SESSION_STATE_READY)
        result = XR_ERROR_SESSION_NOT_READY;
    if (XR_SUCCEEDED(result)) {
        world.running = true;
        // The three states are queued together, without waiting for a frame; the program sees them
        // one by one as it polls.
        Queue(XR_SESSION_STATE_SYNCHRONIZED);
        Queue(XR_SESSION_STATE_VISIBLE);
        Queue(XR_SESSION_STATE_FOCUSED);
    }
    return Noted("xrBeginSession", result, true);
}

XrResult RequestExitSession(XrSession session)
{
    std::lock_guard<std::mutex> guard(lock);
    XrResult result = SessionCheck(Key(session));
    if (XR_SUCCEEDED(result) && !world.running)
        result = XR_ERROR_SESSION_NOT_RUNNING;
    if (XR_SUCCEEDED(result)) {
        // Leads EndSession to EXITING. The session goes on running until then: frames are still
        // accepted after STOPPING has been queued.
        world.exiting = true;
        Queue(XR_SESSION_STATE_STOPPING);
    }
    return Noted("xrRequestExitSession", result, true);
}

XrResult EndSession(XrSession session)
{
    std::lock_guard<std::mutex> guard(lock);
    XrResult result = SessionCheck(Key(session));
    if (XR_SUCCEEDED(result) && !world.running)
        result = XR_ERROR_SESSION_NOT_RUNNING;
    else if (XR_SUCCEEDED(result) && world.state != XR_SESSION_STATE_STOPPING)
        result = XR_ERROR_SESSION_NOT_STOPPING;
    if (XR_SUCCEEDED(result)) {
        world.running = false;
        // An unfinished frame ends with the session, so no waited or begun flag carries over into
        // a later one.
        world.waited = world.begun = false;
        Queue(XR_SESSION_STATE_IDLE);
        Queue(world.exiting ? XR_SESSION_STATE_EXITING : XR_SESSION_STATE_READY);
    }
    return Noted("xrEndSession", result, true);
}

XrResult EnumerateReferenceSpaces(XrSession session, uint32_t capacity, uint32_t* count, XrReferenceSpaceType* types)
{
    std::lock_guard<std::mutex> guard(lock);
    if (const XrResult check = SessionCheck(Key(session)); XR_FAILED(check))
        return Noted("xrEnumerateReferenceSpaces", check);
    // The local-floor space depends on the extension being enabled on the instance, the stage on
    // the setup alone. CreateReferenceSpace applies the same conditions; the two have to be kept
    // alike, or a listed space could not be made.
    std::vector<XrReferenceSpaceType> offered = {XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL};
    if (world.setup.stage)
        offered.push_back(XR_REFERENCE_SPACE_TYPE_STAGE);
    if (world.localFloorEnabled)
        offered.push_back(LocalFloor);
    *count = static_cast<uint32_t>(offered.size());
    for (uint32_t i = 0; i < capacity && i < offered.size(); ++i)
        types[i] = offered[i];
    return XR_SUCCESS;
}

XrResult CreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* space)
{
    std::lock_guard<std::mutex> guard(lock);
    XrResult result = SessionCheck(Key(session));
    const XrReferenceSpaceType type = info->referenceSpaceType;
    const bool offered = type == XR_REFERENCE_SPACE_TYPE_VIEW || type == XR_REFERENCE_SPACE_TYPE_LOCAL ||
                         (type == XR_REFERENCE_SPACE_TYPE_STAGE && world.setup.stage) ||
                         (type == LocalFloor && world.localFloorEnabled);
    if (XR_SUCCEEDED(result) && !offered)
        result = XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
    if (XR_FAILED(result))
        return Noted("xrCreateReferenceSpace", result);
    *space = NewHandle<XrSpace>();
    // The space is tied to the live session, and LocateSpace and EndFrame rely on that to turn it
    // away once the session is gone.
    Space& made = world.spaces[Key(*space)];
    made.session = world.session;
    made.type = type;
    const XrVector3f& p = info->poseInReferenceSpace.position;
    made.offset = {p.x, p.y, p.z};
    return XR_SUCCESS;
}

// Handles of objects of a session go with it: nothing to free.
template <class H>
XrResult Destroy(H)
{
    return XR_SUCCESS;
}

XrResult BoundsRect(XrSession session, XrReferenceSpaceType type, XrExtent2Df* bounds)
{
    std::lock_guard<std::mutex> guard(lock);
    if (const XrResult check = SessionCheck(Key(session)); XR_FAILED(check))
        return Noted("xrGetReferenceSpaceBoundsRect", check);
    // XR_SPACE_BOUNDS_UNAVAILABLE is not an error code, so XR_FAILED does not catch it and it is
    // not noted. The program can tell by the result itself or by the zero extent.
    if (type != XR_REFERENCE_SPACE_TYPE_STAGE || !world.setup.stage) {
        *bounds = XrExtent2Df{0.0f, 0.0f};
        return XR_SPACE_BOUNDS_UNAVAILABLE;
    }
    *bounds = XrExtent2Df{3.0f, 2.5f};
    return XR_SUCCESS;
}

// --- swapchains ---

XrResult EnumerateFormats(XrSession session, uint32_t capacity, uint32_t* count, int64_t* formats)
{
    std::lock_guard<std::mutex> guard(lock);
    if (const XrResult check = SessionCheck(Key(session)); XR_FAILED(check))
        return Noted("xrEnumerateSwapchainFormats", check);
    *count = static_cast<uint32_t>(world.setup.formatCount);
    // The order is the setup's, which the runtime presents as its order of preference. The count
    // was limited to 0 to 4 in TestXrSetUp, so the array is not overrun.
    for (uint32_t i = 0; i < capacity && i < *count; ++i)
        formats[i] = world.setup.formats[i];
    return XR_SUCCESS;
}

XrResult CreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* swapchain)
{
    std::lock_guard<std::mutex> guard(lock);
    XrResult result = SessionCheck(Key(session));
    const int64_t* begin = world.setup.formats;
    const int64_t* end = begin + world.setup.formatCount;
    // Searches the offered part of the array only: with a count of 2, the last two places are not
    // looked at.
    if (XR_SUCCEEDED(result) && std::find(begin, end, info->format) == end)
        result = XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
    if (XR_FAILED(result))
        return Noted("xrCreateSwapchain", result, true);
    *swapchain = NewHandle<XrSwapchain>();
    Swapchain& chain = world.swapchains[Key(*swapchain)];
    chain.session = world.session;
    // The first swapchain is the left eye's (0), the second the right eye's (1), the third the
    // left's again.
    chain.eye = world.swapchainCount++ % 2;
    chain.format = info->format;
    chain.width = info->width;
    chain.height = info->height;
    chain.textures.resize(3);
    // From here on a GL context must be current on the calling thread, and it has to share these
    // textures with the one that draws into them. The storage is fixed in size and has a single
    // level, as glTexStorage2D makes it.
    glGenTextures(3, chain.textures.data());
    for (GLuint texture : chain.textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, static_cast<GLenum>(info->format), static_cast<GLsizei>(info->width),
                       static_cast<GLsizei>(info->height));
    }
    // Leaves GL_TEXTURE_2D unbound on the active unit, whatever the program had bound there
    // before.
    glBindTexture(GL_TEXTURE_2D, 0);
    world.stats.format = info->format;
    return Noted("xrCreateSwapchain", XR_SUCCESS, true);
}

// A swapchain of the live session, or why not.
XrResult ChainCheck(XrSwapchain swapchain, Swapchain** chain)
{
    // The pointer is set before the session is checked, so callers may use it only on success. It
    // stays good while the lock is held, as other entries of a std::map do not move it.
    const auto it = world.swapchains.find(Key(swapchain));
    if (it == world.swapchains.end())
        return XR_ERROR_HANDLE_INVALID;
    *chain = &it->second;
    return SessionCheck(it->second.session);
}

XrResult EnumerateImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count, XrSwapchainImageBaseHeader* images)
{
    std::lock_guard<std::mutex> guard(lock);
    Swapchain* chain = nullptr;
    if (const XrResult check = ChainCheck(swapchain, &chain); XR_FAILED(check))
        return Noted("xrEnumerateSwapchainImages", check);
    *count = static_cast<uint32_t>(chain->textures.size());
    // The caller passes an array of the OpenGL image struct under its general type. Just the
    // texture name is written; the type fields are the caller's.
    auto* gl = reinterpret_cast<XrSwapchainImageOpenGLKHR*>(images);
    for (uint32_t i = 0; i < capacity && i < *count; ++i)
        gl[i].image = chain->textures[i];
    return XR_SUCCESS;
}

XrResult AcquireImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo*, uint32_t* index)
{
    std::lock_guard<std::mutex> guard(lock);
    Swapchain* chain = nullptr;
    // The index handed out is chain->next, which stays put until the release, so the image read
    // back there is the one given out here.
    if (const XrResult check = ChainCheck(swapchain, &chain); XR_FAILED(check))
        return Noted("xrAcquireSwapchainImage", check);
    *index = chain->next;
    return XR_SUCCESS;
}

// There is no compositor holding an image, so this never blocks; it reports whether the chain is
// still usable.
XrResult WaitImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo*)
{
    std::lock_guard<std::mutex> guard(lock);
    Swapchain* chain = nullptr;
    return Noted("xrWaitSwapchainImage", ChainCheck(swapchain, &chain));
}

XrResult ReleaseImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo*)
{
    std::lock_guard<std::mutex> guard(lock);
    Swapchain* chain = nullptr;
    if (const XrResult check = ChainCheck(swapchain, &chain); XR_FAILED(check))
        return Noted("xrReleaseSwapchainImage", check);
    // The compositor's look at the picture: GL keeps the bottom row first; a linear
    // format's values are light, shown sRGB-encoded.
    const int32_t w = static_cast<int32_t>(chain->width), h = static_cast<int32_t>(chain->height);
    // Four bytes a pixel, rows without padding. The read below fetches the texture by name, so
    // nothing has to be bound, and it waits until GL has finished drawing into it.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    glGetTextureImage(chain->textures[chain->next], 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(pixels.size()),
                      pixels.data());
    // An sRGB texture's bytes are already encoded and are taken over as they are. Any other format
    // is treated as linear.
    const bool srgb = chain->format == GL_SRGB8_ALPHA8;
    Shown& shown = world.shown[chain->eye];
    shown.width = w;
    shown.height = h;
    shown.rgba.resize(pixels.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w * 4; ++x) {
            // Here x counts bytes, not pixels. The rows are turned over: with a height of 80, row
            // 0 of the shown picture comes from row 79 of the texture. Every fourth byte is alpha,
            // which is not light and stays unencoded.
            const uint8_t value = pixels[static_cast<size_t>(h - 1 - y) * w * 4 + x];
            shown.rgba[static_cast<size_t>(y) * w * 4 + x] = srgb || x % 4 == 3 ? value : EncodeSrgb(value);
        }
    // For 96 x 80 this is row 40, column 48, at byte (40 * 96 + 48) * 4 = 15552. The four bytes
    // are copied in memory order, so on a little-endian machine red is the lowest byte and opaque
    // red reads 0xFF0000FF.
    uint32_t centre = 0;
    std::memcpy(&centre, &shown.rgba[(static_cast<size_t>(h / 2) * w + w / 2) * 4], 4);
    world.stats.centre[chain->eye] = centre;
    ++world.stats.released[chain->eye];
    // Runs through the three images in turn: 0, 1, 2 and back to 0.
    chain->next = (chain->next + 1) % chain->textures.size();
    return XR_SUCCESS;
}

// --- frames ---

XrResult WaitFrame(XrSession session, const XrFrameWaitInfo*, XrFrameState* state)
{
    // Static and outside World, so the display time goes on rising over new sessions and resets.
    // OpenXR counts in nanoseconds: each frame is 11 ms after the last, the first at 12000000.
    // Nothing sleeps here, so the program's frames are not slowed to that pace.
    static std::atomic<XrTime> time{1000000};
    std::lock_guard<std::mutex> guard(lock);
    XrResult result = SessionCheck(Key(session));
    if (XR_SUCCEEDED(result) && !world.running)
        result = XR_ERROR_SESSION_NOT_RUNNING;
    if (XR_FAILED(result))
        return Noted("xrWaitFrame", result);
    world.waited = true;
    state->predictedDisplayTime = time += 11000000;
    state->predictedDisplayPeriod = 11000000;
    state->shouldRender = XR_TRUE;
    return XR_SUCCESS;
}

XrResult BeginFrame(XrSession session, const XrFrameBeginInfo*)
{
    std::lock_guard<std::mutex> guard(lock);
    XrResult result = SessionCheck(Key(session));
    if (XR_SUCCEEDED(result) && !world.running)
        result = XR_ERROR_SESSION_NOT_RUNNING;
    else if (XR_SUCCEEDED(result) && !world.waited)
        result = XR_ERROR_CALL_ORDER_INVALID;
    if (XR_FAILED(result))
        return Noted("xrBeginFrame", result);
    // A frame begun again before it ended is discarded.
    result = world.begun ? XR_FRAME_DISCARDED : XR_SUCCESS;
    // Using up the wait means that each begun frame needs an xrWaitFrame of its own.
    world.waited = false;
    world.begun = true;
    return result;
}

XrResult EndFrame(XrSession session, const XrFrameEndInfo* info)
{
    std::lock_guard<std::mutex> guard(lock);
    XrResult result = SessionCheck(Key(session));
    if (XR_SUCCEEDED(result) && !world.running)
        result = XR_ERROR_SESSION_NOT_RUNNING;
    else if (XR_SUCCEEDED(result) && !world.begun)
        result = XR_ERROR_CALL_ORDER_INVALID;
    if (XR_FAILED(result))
        return Noted("xrEndFrame", result);
    // Every frame ended in order counts in endedFrames, with or without layers; an empty frame is
    // allowed and succeeds.
    world.begun = false;
    ++world.stats.endedFrames;
    // The count is tested before the first layer is touched, as a frame without layers may pass no
    // array.
    if (info->layerCount == 1 && info->layers[0]->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
        const auto* layer = reinterpret_cast<const XrCompositionLayerProjection*>(info->layers[0]);
        const auto space = world.spaces.find(Key(layer->space));
        // A layer in a space of an earlier session does not count as stereo. The frame still
        // succeeds, so such a layer shows only as a gap between endedFrames and stereoFrames.
        if (layer->viewCount == 2 && space != world.spaces.end() && space->second.session == world.session) {
            ++world.stats.stereoFrames;
            ++world.stats.stereoFramesOfSession;
            world.stats.layerSpace = static_cast<int32_t>(space->second.type);
            // The height of the origin with its offset: 0 for the stage, 1.6 for a plain local
            // space. It tells the test whether the program has allowed for the floor.
            world.stats.layerSpaceFloor = Origin(space->second).y;
        }
    }
    return XR_SUCCESS;
}

XrResult LocateViews(XrSession session, const XrViewLocateInfo* info, XrViewState* state, uint32_t capacity,
                     uint32_t* count, XrView* views)
{
    std::lock_guard<std::mutex> guard(lock);
    if (const XrResult check = SessionCheck(Key(session)); XR_FAILED(check))
        return Noted("xrLocateViews", check);
    const Space& base = world.spaces[Key(info->space)];
    *count = 2;
    state->viewStateFlags = XR_VIEW_STATE_POSITION_VALID_BIT | XR_VIEW_STATE_ORIENTATION_VALID_BIT;
    for (uint32_t i = 0; i < capacity && i < 2; ++i) {
        const Vec head = HeadPosition();
        // The eyes stand 32 mm to each side of the head, 64 mm apart. In the stage space the left
        // one is at (-0.032, 1.6, 0), in a plain local space at (-0.032, 0, 0).
        views[i].pose = PoseIn({head.x + (i == 0 ? -0.032f : 0.032f), head.y, head.z}, base);
        // Left, right, up and down in radians, with left and down negative: about 46 degrees to
        // each side and 40 up and down.
        views[i].fov = XrFovf{-0.8f, 0.8f, 0.7f, -0.7f};
    }
    return XR_SUCCESS;
}

XrResult LocateSpace(XrSpace space, XrSpace base, XrTime, XrSpaceLocation* location)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto it = world.spaces.find(Key(space));
    const auto baseIt = world.spaces.find(Key(base));
    // Both spaces have to be known, while the session is checked through the one being located.
    // The time is not used, as nothing moves.
    if (it == world.spaces.end() || baseIt == world.spaces.end())
        return Noted("xrLocateSpace", XR_ERROR_HANDLE_INVALID);
    if (const XrResult check = SessionCheck(it->second.session); XR_FAILED(check))
        return Noted("xrLocateSpace", check);
    location->locationFlags = XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT |
                              XR_SPACE_LOCATION_POSITION_TRACKED_BIT | XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT;
    // The left hand is at (-0.2, 1.2, -0.3) in the stage space and at (-0.2, -0.4, -0.3) in a
    // plain local one, 1.2 - 1.6 below the head.
    location->pose = PoseIn(Origin(it->second), baseIt->second);
    return XR_SUCCESS;
}

// --- actions ---

XrResult StringToPath(XrInstance, const char* text, XrPath* path)
{
    std::lock_guard<std::mutex> guard(lock);
    *path = PathOf(text);
    return XR_SUCCESS;
}

XrResult CreateActionSet(XrInstance instance, const XrActionSetCreateInfo* info, XrActionSet* set)
{
    std::lock_guard<std::mutex> guard(lock);
    if (const XrResult check = InstanceCheck(instance); XR_FAILED(check))
        return Noted("xrCreateActionSet", check);
    *set = NewHandle<XrActionSet>();
    // The name is kept under the handle so that CreateAction can copy it into each action of the
    // set.
    world.sets[Key(*set)] = info->actionSetName;
    return XR_SUCCESS;
}

XrResult CreateAction(XrActionSet set, const XrActionCreateInfo* info, XrAction* action)
{
    std::lock_guard<std::mutex> guard(lock);
    if (world.instanceLost)
        return Noted("xrCreateAction", XR_ERROR_INSTANCE_LOST);
    *action = NewHandle<XrAction>();
    Action& made = world.actions[Key(*action)];
    made.set = world.sets[Key(set)];
    made.name = info->actionName;
    made.type = info->actionType;
    return XR_SUCCESS;
}

XrResult SuggestBindings(XrInstance instance, const XrInteractionProfileSuggestedBinding* bindings)
{
    std::lock_guard<std::mutex> guard(lock);
    XrResult result = InstanceCheck(instance);
    // Suggestions have to come before the first attach, as the loaded profiles are fixed from then
    // on for this instance.
    if (XR_SUCCEEDED(result) && world.attachedOnInstance)
        result = XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
    const std::string profile = TextOf(bindings->interactionProfile);
    const auto known = std::find_if(Profiles().begin(), Profiles().end(),
                                    [&](const ProfileInputs& p) { return profile == p.path; });
    // Past this point a good result also means that the profile was found, so the loop may use it.
    if (XR_SUCCEEDED(result) && known == Profiles().end())
        result = XR_ERROR_PATH_UNSUPPORTED;
    // All or nothing: one path the controller does not have refuses the profile.
    std::vector<std::string> taken;
    // The result is part of the condition, so the first binding that does not fit ends the loop.
    for (uint32_t i = 0; XR_SUCCEEDED(result) && i < bindings->countSuggestedBindings; ++i) {
        const Action& action = world.actions[Key(bindings->suggestedBindings[i].action)];
        std::string hand, input;
        if (!ValidInput(*known, TextOf(bindings->suggestedBindings[i].binding), &hand, &input) ||
            !FitsType(action.type, input))
            result = XR_ERROR_PATH_UNSUPPORTED;
        else
            taken.push_back(profile + " " + hand + " " + action.set + "/" + action.name + " " + input);
    }
    // The lines are added after the whole profile has passed, so the test never sees part of a
    // refused one.
    if (XR_SUCCEEDED(result))
        world.bindings.insert(world.bindings.end(), taken.begin(), taken.end());
    return Noted("xrSuggestInteractionProfileBindings", result, true);
}

XrResult AttachSets(XrSession session, const XrSessionActionSetsAttachInfo*)
{
    std::lock_guard<std::mutex> guard(lock);
    const XrResult result = SessionCheck(Key(session));
    // A failed attach leaves suggestions open. The action sets passed in are not looked at.
    if (XR_SUCCEEDED(result))
        world.attachedOnInstance = true;
    return Noted("xrAttachSessionActionSets", result, true);
}

XrResult CreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* info, XrSpace* space)
{
    std::lock_guard<std::mutex> guard(lock);
    if (const XrResult check = SessionCheck(Key(session)); XR_FAILED(check))
        return Noted("xrCreateActionSpace", check);
    *space = NewHandle<XrSpace>();
    const std::string& name = world.actions[Key(info->action)].name;
    Space& made = world.spaces[Key(*space)];
    made.session = world.session;
    // The hand comes from the action's name, not from the subaction path: a name that starts with
    // "right" gives the right hand and any other the left. A test program with other names for its
    // pose actions would get both at the left hand.
    made.hand = name.starts_with("right") ? 1 : 0;
    return XR_SUCCESS;
}

XrResult SyncActions(XrSession session, const XrActionsSyncInfo*)
{
    std::lock_guard<std::mutex> guard(lock);
    if (const XrResult check = SessionCheck(Key(session)); XR_FAILED(check))
        return Noted("xrSyncActions", check);
    // This count is the clock of the button presses in GetBoolean. It is not reset by a new
    // session, so after a session loss the buttons are still down.
    ++world.stats.syncs;
    return XR_SUCCESS;
}

XrResult GetBoolean(XrSession session, const XrActionStateGetInfo* info, XrActionStateBoolean* state)
{
    std::lock_guard<std::mutex> guard(lock);
    if (const XrResult check = SessionCheck(Key(session)); XR_FAILED(check))
        return Noted("xrGetActionStateBoolean", check);
    const std::string& name = world.actions[Key(info->action)].name;
    const std::string hand = TextOf(info->subactionPath);
    // Counts every read that passes the check, for either hand and whether or not the button is
    // down.
    ++world.stats.buttonReads;
    const bool pressed =
        (name == "open" && hand == "/user/hand/left") || (name == "fire" && hand == "/user/hand/right");
    state->isActive = XR_TRUE;
    // Syncs 1 and 2 give false; from the third on the state stays true and is never released. The
    // change is reported at sync 3 alone, so a program that acts on changes has to read the state
    // between that sync and the next.
    state->currentState = pressed && world.stats.syncs >= 3;
    state->changedSinceLastSync = pressed && world.stats.syncs == 3;
    state->lastChangeTime = 0;
    return XR_SUCCESS;
}

XrResult ApplyHaptics(XrSession session, const XrHapticActionInfo*, const XrHapticBaseHeader*)
{
    std::lock_guard<std::mutex> guard(lock);
    if (const XrResult check = SessionCheck(Key(session)); XR_FAILED(check))
        return Noted("xrApplyHapticFeedback", check);
    // The pulse itself, its length and strength, is not kept; the test can tell only how many
    // there were.
    ++world.stats.haptics;
    return XR_SUCCESS;
}

// The table from OpenXR names to the functions above, built on first use. The cast removes the
// signature, so the compiler does not notice when a function's parameters differ from what OpenXR
// declares; each must be checked against the header by hand. A function missing here is unknown to
// the program.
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
        ZARN_XR_FUNCTION("xrDestroySession", DestroySession),
        ZARN_XR_FUNCTION("xrPollEvent", PollEvent),
        ZARN_XR_FUNCTION("xrBeginSession", BeginSession),
        ZARN_XR_FUNCTION("xrEndSession", EndSession),
        ZARN_XR_FUNCTION("xrRequestExitSession", RequestExitSession),
        ZARN_XR_FUNCTION("xrEnumerateReferenceSpaces", EnumerateReferenceSpaces),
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
    // The instance is not looked at, so every name resolves before there is one. An unknown name
    // gives a null pointer along with the error.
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

// The loader looks this function up by name in the module, so the name, the C linkage and the
// visibility all have to stay. Everything else in OpenXR is reached through the pointer handed
// back here. It agrees on interface version 1, which must lie in the loader's range, and leaves
// the request as it was when it refuses.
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

// Replaces the whole World, so handles from before it are refused afterwards; the program has to
// start again from a new instance. Before the first call the runtime has no swapchain formats and
// no stage to offer.
__attribute__((visibility("default"))) void TestXrSetUp(const TestXrSetup* setup)
{
    std::lock_guard<std::mutex> guard(lock);
    world = World{};
    world.setup = setup ? *setup : TestXrCommonSetup();
    // The array has four places; a count outside 0 to 4 would lead the loops over it past its end.
    world.setup.formatCount = std::clamp(world.setup.formatCount, 0, 4);
}

// Acts on the runtime's state from the test's side, at once and under the same lock, so the change
// falls between two of the program's calls and not into the middle of one. An event that does not
// fit the present state does nothing.
__attribute__((visibility("default"))) void TestXrSend(int32_t event)
{
    std::lock_guard<std::mutex> guard(lock);
    switch (event) {
    case TestXrLoseSession:
        if (world.session && !world.sessionLost) {
            // From here on the session's calls fail, even if the program has not polled the event
            // yet.
            world.sessionLost = true;
            world.systemAway = 1;
            Queue(XR_SESSION_STATE_LOSS_PENDING);
        }
        break;
    case TestXrAnnounceSessionLoss:
        if (world.session && !world.sessionLost) {
            // sessionLost stays false, which is the difference from the case above: only the event
            // tells the program to leave the session.
            world.systemAway = 1;
            Queue(XR_SESSION_STATE_LOSS_PENDING);
        }
        break;
    case TestXrRuntimeAway:
        world.away = true;
        // A runtime that goes away loses its instance too. The flag outlasts that, so a program
        // that tries again too early is refused until TestXrRuntimeBack.
        [[fallthrough]];
    case TestXrLoseInstance:
        // Queues the event once for an instance, however often the loss is sent. With no instance
        // there is nobody to tell.
        if (world.instance && !world.instanceLost) {
            world.instanceLost = true;
            XrEventDataBuffer buffer{};
            auto* loss = reinterpret_cast<XrEventDataInstanceLossPending*>(&buffer);
            loss->type = XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING;
            loss->lossTime = 1;
            world.events.push_back(buffer);
        }
        break;
    case TestXrRuntimeBack:
        // Lifts the refusal of new instances and no more: the lost one stays lost and has to be
        // replaced.
        world.away = false;
        break;
    case TestXrExitSession:
        // The same as a granted xrRequestExitSession, but without a call from the program. A
        // session that is not running has nothing to stop.
        if (world.session && world.running) {
            world.exiting = true;
            Queue(XR_SESSION_STATE_STOPPING);
        }
        break;
    default:
        break;
    }
}

__attribute__((visibility("default"))) void TestXrStats(TestXrStatsView* view)
{
    // The lock makes the copy a consistent one: no counter moves while the others are being read.
    std::lock_guard<std::mutex> guard(lock);
    *view = world.stats;
}

__attribute__((visibility("default"))) int32_t TestXrText(int32_t which, char* text, int32_t capacity)
{
    std::lock_guard<std::mutex> guard(lock);
    std::string all;
    // Any number other than 0 gives the bindings.
    for (const std::string& line : which == 0 ? world.calls : world.bindings)
        all += line + "\n";
    // The room must include the closing zero, hence the strict comparison: 10 characters need a
    // capacity of 11. A text that does not fit is left out whole, not cut, and its length is still
    // returned. A caller asks with null first and then brings a buffer one longer.
    if (text && capacity > static_cast<int32_t>(all.size()))
        std::memcpy(text, all.c_str(), all.size() + 1);
    return static_cast<int32_t>(all.size());
}

__attribute__((visibility("default"))) bool TestXrImage(int32_t eye, uint8_t* rgba, int32_t capacity, int32_t* width,
                                                        int32_t* height)
{
    std::lock_guard<std::mutex> guard(lock);
    // Refuses an eye other than 0 and 1, an eye without a picture yet, and a buffer that is too
    // small. In these cases neither the buffer nor the sizes are written.
    if (eye < 0 || eye > 1 || world.shown[eye].rgba.empty() ||
        capacity < static_cast<int32_t>(world.shown[eye].rgba.size()))
        return false;
    std::memcpy(rgba, world.shown[eye].rgba.data(), world.shown[eye].rgba.size());
    *width = world.shown[eye].width;
    *height = world.shown[eye].height;
    return true;
}
}
