/*
 * Serves the program's VR interfaces (system, compositor, chaperone, render models, input) from
 * one object on top of an OpenXR runtime, drawing through OpenGL and GLX. A start makes the
 * instance and finds the headset; the session is made later, by the first WaitGetPoses or
 * GetPlayAreaRect, because it needs the render thread's GL context. From then on a frame is
 * WaitGetPoses, Submit for the left eye, then Submit for the right, which closes it. The methods
 * share one State; lost() tears down what a failed call shows to be gone, and ensureSession()
 * builds it up again at a limited pace. Actions must be asked for before the session takes their
 * sets.
 */
#include "vr/VRRuntimeOpenXR.h"

#include <epoxy/gl.h>
#include <epoxy/glx.h>

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
#include <openxr/openxr_reflection.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "core/String.h"
#include "platform/GlContext.h"

namespace zarn::vr {

namespace {

// The result's name, as the runtime's documentation lists it.
std::string ResultName(XrResult result)
{
// The reflection header calls this macro once per result code, so the switch gets a case for each
// code the headers know. It is undefined again below to keep it out of the rest of the file.
#define ZARN_XR_RESULT_CASE(name, value) \
    case name:                           \
        return #name;
    switch (result) {
        XR_LIST_ENUM_XrResult(ZARN_XR_RESULT_CASE)
    default:
        // A runtime may return a code newer than these headers; its number is then the text.
        return FormatString("XrResult %d", static_cast<int>(result));
    }
#undef ZARN_XR_RESULT_CASE
}

// Indexes the three Set tables below and the State arrays askedSets and sets. The program's handle
// for a set is its index plus one, so the control set is handle 3 and 0 stays free for no set.
enum ActionSetIndex { MenuSet, JoystickSet, ControlSet, SetCount };
// The path is what the program asks with.
const char* const SetPaths[SetCount] = {"/actions/menu", "/actions/joystick", "/actions/control"};
// OpenXR's own name for the set, which may hold lower-case letters, digits, dashes, underscores
// and dots but no slash; hence it is kept apart from the path.
const char* const SetNames[SetCount] = {"menu", "joystick", "control"};
// The wording a runtime may show to the user, for instance in its binding settings.
const char* const SetTexts[SetCount] = {"Menu", "C64 joystick", "Hands"};

// Origins of the input source handles.
constexpr uint64_t SourceLeft = 1, SourceRight = 2, SourceHead = 3;

// The program's actions (those of ActionManifest.json). A boolean action listens on
// both hands; a pose or a vibration belongs to one hand.
struct ActionInfo {
    const char* path;
    // The set that must exist before the action can be created; GetActionHandle asks for it by
    // itself.
    ActionSetIndex set;
    const char* name;
    const char* text;
    // Checked by the getters before they call OpenXR, so a pose handle passed to
    // GetDigitalActionData gets VRInputWrongType.
    XrActionType type;
    // A both-hands action is created with the two hands as subaction paths and can be read per
    // hand; a one-hand action has none, and the hand comes from its bindings.
    int32_t hand;  // -1: both hands
    bool tip;      // pose: the aim pose in place of the grip
};
// A row's place is its identity: the handle given to the program is the index plus one, and
// State's asked, actions and actionSpaces run parallel to it. Joystick Fire, at index 11, is
// handle 12. Profiles() refers to the rows by path, so a path changed here must be changed there
// too, or bindActions drops its bindings.
const ActionInfo Actions[] = {
    {"/actions/menu/in/Open", MenuSet, "open", "Open menu", XR_ACTION_TYPE_BOOLEAN_INPUT, -1, false},
    {"/actions/menu/in/Close", MenuSet, "close", "Close menu", XR_ACTION_TYPE_BOOLEAN_INPUT, -1, false},
    {"/actions/menu/in/Up", MenuSet, "up", "Menu up", XR_ACTION_TYPE_BOOLEAN_INPUT, -1, false},
    {"/actions/menu/in/Down", MenuSet, "down", "Menu down", XR_ACTION_TYPE_BOOLEAN_INPUT, -1, false},
    {"/actions/menu/in/Select", MenuSet, "select", "Menu select", XR_ACTION_TYPE_BOOLEAN_INPUT, -1, false},
    {"/actions/menu/in/Back", MenuSet, "back", "Menu back", XR_ACTION_TYPE_BOOLEAN_INPUT, -1, false},
    {"/actions/menu/in/Right", MenuSet, "right", "Menu right", XR_ACTION_TYPE_BOOLEAN_INPUT, -1, false},
    {"/actions/joystick/in/Left", JoystickSet, "left", "Joystick left", XR_ACTION_TYPE_BOOLEAN_INPUT, -1, false},
    {"/actions/joystick/in/Right", JoystickSet, "right", "Joystick right", XR_ACTION_TYPE_BOOLEAN_INPUT, -1, false},
    {"/actions/joystick/in/Up", JoystickSet, "up", "Joystick up", XR_ACTION_TYPE_BOOLEAN_INPUT, -1, false},
    {"/actions/joystick/in/Down", JoystickSet, "down", "Joystick down", XR_ACTION_TYPE_BOOLEAN_INPUT, -1, false},
    {"/actions/joystick/in/Fire", JoystickSet, "fire", "Joystick fire", XR_ACTION_TYPE_BOOLEAN_INPUT, -1, false},
    {"/actions/control/in/LeftHandCenterPos", ControlSet, "left-hand", "Left hand", XR_ACTION_TYPE_POSE_INPUT, 0,
     false},
    {"/actions/control/in/RightHandCenterPos", ControlSet, "right-hand", "Right hand", XR_ACTION_TYPE_POSE_INPUT, 1,
     false},
    {"/actions/control/in/LeftHandTipPos", ControlSet, "left-hand-tip", "Left hand tip", XR_ACTION_TYPE_POSE_INPUT, 0,
     true},
    {"/actions/control/in/RightHandTipPos", ControlSet, "right-hand-tip", "Right hand tip", XR_ACTION_TYPE_POSE_INPUT,
     1, true},
    {"/actions/control/out/HapticLeft", ControlSet, "haptic-left", "Left vibration",
     XR_ACTION_TYPE_VIBRATION_OUTPUT, 0, false},
    {"/actions/control/out/HapticRight", ControlSet, "haptic-right", "Right vibration",
     XR_ACTION_TYPE_VIBRATION_OUTPUT, 1, false},
};
constexpr size_t ActionCount = std::size(Actions);

// Extensions used where the runtime offers them. The thumbstick's and the trackpad's
// directions are inputs of the dpad extension (which needs binding modification);
// without it they stay unbound. Local floor is core in OpenXR 1.1; a 1.0 application
// reaches it through the extension.
constexpr const char* DpadExtension = "XR_EXT_dpad_binding";
constexpr const char* LocalFloorExtension = "XR_EXT_local_floor";
// Used only when the instance was made with the local floor extension and the session lists this
// space; see createRoomSpaces.
constexpr XrReferenceSpaceType ReferenceSpaceLocalFloor = static_cast<XrReferenceSpaceType>(1000426000);

// Suggested bindings: per profile, the action's path and its input below
// /user/hand/left and /user/hand/right (null: no such input on that hand).
struct Binding {
    // Must equal a path in Actions; bindActions skips a binding it cannot find there.
    const char* action;
    const char* left;
    const char* right;
};
// One controller type and the inputs suggested for it. The runtime takes or refuses a profile's
// suggestions as a whole.
struct Profile {
    const char* path;
    std::vector<Binding> bindings;
};
// The four direction inputs of one stick or pad, so that Profiles() can bind either in the same
// way.
struct Directions {
    const char* up;
    const char* down;
    const char* left;
    const char* right;
};
const Directions Thumbstick{"/input/thumbstick/dpad_up", "/input/thumbstick/dpad_down", "/input/thumbstick/dpad_left",
                            "/input/thumbstick/dpad_right"};
const Directions Trackpad{"/input/trackpad/dpad_up", "/input/trackpad/dpad_down", "/input/trackpad/dpad_left",
                          "/input/trackpad/dpad_right"};
// Builds the suggestions for each controller type: its own buttons, then the directions if dpad is
// set, then the poses and vibrations. For the touch controller with dpad that is 5 + 8 + 6 = 19
// bindings, without it 11. bindActions turns a binding into one suggestion per hand that has an
// input, so those 19 become 13 * 2 + 6 = 32 when the program asked for all the actions.
std::vector<Profile> Profiles(bool dpad)
{
    // The same input on either hand, for controllers whose two sides are alike.
    auto both = [](const char* action, const char* input) { return Binding{action, input, input}; };
    // The hands' poses and vibrations, the same on every controller.
    const std::vector<Binding> hands = {
        {"/actions/control/in/LeftHandCenterPos", "/input/grip/pose", nullptr},
        {"/actions/control/in/RightHandCenterPos", nullptr, "/input/grip/pose"},
        {"/actions/control/in/LeftHandTipPos", "/input/aim/pose", nullptr},
        {"/actions/control/in/RightHandTipPos", nullptr, "/input/aim/pose"},
        {"/actions/control/out/HapticLeft", "/output/haptic", nullptr},
        {"/actions/control/out/HapticRight", nullptr, "/output/haptic"},
    };
    // A stick's or a pad's four directions steer the C64 joystick and walk the menu
    // (left is the menu's way back).
    auto with = [&](std::vector<Binding> own, const Directions* stick) {
        // The dpad paths exist only with the extension enabled. Suggesting them without it would
        // make the runtime refuse the whole profile, buttons and poses included.
        if (stick && dpad)
            for (const Binding& way : {both("/actions/joystick/in/Up", stick->up),
                                       both("/actions/joystick/in/Down", stick->down),
                                       both("/actions/joystick/in/Left", stick->left),
                                       both("/actions/joystick/in/Right", stick->right),
                                       both("/actions/menu/in/Up", stick->up),
                                       both("/actions/menu/in/Down", stick->down),
                                       both("/actions/menu/in/Back", stick->left),
                                       both("/actions/menu/in/Right", stick->right)})
                own.push_back(way);
        // Added to each profile, since a profile's suggestions replace nothing from the others: a
        // controller uses those of its own profile alone.
        own.insert(own.end(), hands.begin(), hands.end());
        return own;
    };
    // Fire and Select may share an input because they sit in different action sets; which of them
    // is read depends on the sets passed to UpdateActionState.
    return {
        // Two buttons: select and menu.
        {"/interaction_profiles/khr/simple_controller",
         with({both("/actions/joystick/in/Fire", "/input/select/click"),
               both("/actions/menu/in/Select", "/input/select/click"),
               both("/actions/menu/in/Open", "/input/menu/click")},
              nullptr)},
        {"/interaction_profiles/oculus/touch_controller",
         with({both("/actions/joystick/in/Fire", "/input/trigger/value"),
               both("/actions/menu/in/Select", "/input/trigger/value"),
               both("/actions/menu/in/Back", "/input/squeeze/value"),
               both("/actions/menu/in/Open", "/input/thumbstick/click"),
               {"/actions/menu/in/Close", "/input/y/click", "/input/b/click"}},
              &Thumbstick)},
        {"/interaction_profiles/valve/index_controller",
         with({both("/actions/joystick/in/Fire", "/input/trigger/click"),
               both("/actions/menu/in/Select", "/input/a/click"),
               both("/actions/menu/in/Back", "/input/b/click"),
               both("/actions/menu/in/Open", "/input/thumbstick/click"),
               both("/actions/menu/in/Close", "/input/squeeze/value")},
              &Thumbstick)},
        // The trackpad gives the directions; its click would press one of them too, so
        // the trigger selects.
        {"/interaction_profiles/htc/vive_controller",
         with({both("/actions/joystick/in/Fire", "/input/trigger/click"),
               both("/actions/menu/in/Select", "/input/trigger/click"),
               both("/actions/menu/in/Open", "/input/menu/click"),
               both("/actions/menu/in/Close", "/input/squeeze/click")},
              &Trackpad)},
    };
}

// Finds an action by exact, case-sensitive path. The index may be null if the caller doesn't want
// it, and it is left untouched when nothing matches, so callers start theirs at 0.
const ActionInfo* FindAction(const char* path, size_t* index)
{
    for (size_t i = 0; i < ActionCount; ++i)
        if (std::strcmp(Actions[i].path, path) == 0) {
            if (index)
                *index = i;
            return &Actions[i];
        }
    return nullptr;
}

// Turns a pose into a 3x4 matrix, rotation in the first three columns and position in the last,
// that takes points from the posed space to the one it was located in. The quaternion must be of
// unit length, or the result also scales. A quarter turn about y (y = w = 0.7071) gives m[0][2] =
// 1 and m[2][0] = -1: the device's z axis points along the room's x axis.
VRMatrix34 PoseMatrix(const XrPosef& pose)
{
    const float x = pose.orientation.x, y = pose.orientation.y, z = pose.orientation.z, w = pose.orientation.w;
    VRMatrix34 m{};
    m.m[0][0] = 1 - 2 * (y * y + z * z);
    m.m[0][1] = 2 * (x * y - z * w);
    m.m[0][2] = 2 * (x * z + y * w);
    m.m[1][0] = 2 * (x * y + z * w);
    m.m[1][1] = 1 - 2 * (x * x + z * z);
    m.m[1][2] = 2 * (y * z - x * w);
    m.m[2][0] = 2 * (x * z - y * w);
    m.m[2][1] = 2 * (y * z + x * w);
    m.m[2][2] = 1 - 2 * (x * x + y * y);
    m.m[0][3] = pose.position.x;
    m.m[1][3] = pose.position.y;
    m.m[2][3] = pose.position.z;
    return m;
}

// Converts a located space to the program's pose. Position and orientation must both be valid; a
// controller that still reports its rotation but has lost its position counts as not tracked.
VRPose PoseFromLocation(const XrSpaceLocation& location)
{
    VRPose pose{};
    const bool valid = (location.locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT) &&
                       (location.locationFlags & XR_SPACE_LOCATION_ORIENTATION_VALID_BIT);
    // Filled in even when the location is not valid, so readers must look at poseValid before
    // using the matrix.
    pose.deviceToTracking = PoseMatrix(location.pose);
    pose.poseValid = valid;
    pose.connected = valid;
    pose.trackingResult = valid ? 200 : 101;
    return pose;
}

// An OpenXR structure of its type, everything else zero.
template <class T>
T Typed(XrStructureType type)
{
    // The zeroing matters as much as the type: the next pointer must be null, or the runtime would
    // follow it as a chained structure. It also leaves counts at 0 and the last byte of the name
    // arrays at 0.
    T value{};
    value.type = type;
    return value;
}

// The first group is the rotation with w last. A rotation of four zeros is no valid quaternion, so
// a zeroed XrPosef would be refused where a pose is expected.
constexpr XrPosef IdentityPose{{0, 0, 0, 1}, {0, 0, 0}};

// How often an absent runtime, headset or session is asked for again.
constexpr auto RetryPause = std::chrono::milliseconds(500);
// How long shut-down waits for the runtime to stop the session it was asked to end.
constexpr auto ExitWait = std::chrono::seconds(2);

// Decides between the plain blit and the decoding draw in copyEye.
bool IsSrgbFormat(int64_t format)
{
    return format == GL_SRGB8_ALPHA8 || format == GL_SRGB8;
}

// Copies an eye (top row first, sRGB-encoded) into a swapchain image of a linear format
// (bottom row first): the runtime shows such an image's values as linear light, so
// they are decoded here.
const char* const LinearCopyVertex = R"(#version 330 core
void main()
{
    vec2 corner = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";
// Works pixel for pixel, so the eye texture and the target must be of one size: with 1000 rows,
// target row 0 reads eye row 999. The two branches are the sRGB curve's straight foot and its
// power part, chosen per channel: 0.04 becomes 0.04 / 12.92 = 0.0031, and 0.5 becomes about 0.214.
// Alpha passes unchanged.
const char* const LinearCopyFragment = R"(#version 330 core
uniform sampler2D eye;
out vec4 colour;
void main()
{
    ivec2 size = textureSize(eye, 0);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(eye, ivec2(p.x, size.y - 1 - p.y), 0);
    vec3 low = c.rgb / 12.92;
    vec3 high = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
    colour = vec4(mix(high, low, lessThanEqual(c.rgb, vec3(0.04045))), c.a);
}
)";

// The GL state a copy into a swapchain image changes, put back afterwards: the scene's
// drawing keeps its own idea of what is bound.
class GlStateKept {
public:
    // Saves the state first and then sets what both kinds of copy rely on: texture unit 0 active,
    // the switches off and all colour channels writable. It needs a current GL context, as does
    // the destructor.
    GlStateKept()
    {
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
        glGetIntegerv(GL_VIEWPORT, viewport_);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
        // The two queries that follow answer for the active unit. The earlier unit has been read
        // already, and the copy samples from unit 0.
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler_);
        glGetBooleanv(GL_COLOR_WRITEMASK, colourMask_);
        for (size_t i = 0; i < std::size(Switches); ++i)
            enabled_[i] = glIsEnabled(Switches[i]);
        // A scissor box left on would clip the blit as well as the drawn copy; blending and the
        // depth, stencil and culling tests would alter or drop the drawn one.
        for (GLenum which : Switches)
            glDisable(which);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    // Puts everything back at the end of the scope, including copyEye's early return.
    ~GlStateKept()
    {
        for (size_t i = 0; i < std::size(Switches); ++i)
            (enabled_[i] ? glEnable : glDisable)(Switches[i]);
        glColorMask(colourMask_[0], colourMask_[1], colourMask_[2], colourMask_[3]);
        glBindSampler(0, static_cast<GLuint>(sampler_));
        // Bound while unit 0 is still active, since the binding was read from that unit; only then
        // does the earlier unit become active again.
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
        glActiveTexture(static_cast<GLenum>(activeTexture_));
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        glBindVertexArray(static_cast<GLuint>(vertexArray_));
        glUseProgram(static_cast<GLuint>(program_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
    }
    // A copy would restore the same state a second time, at a moment when the scene may have bound
    // something else.
    GlStateKept(const GlStateKept&) = delete;
    GlStateKept& operator=(const GlStateKept&) = delete;

private:
    // Off while copying: sRGB writes would encode the eye's bytes once more.
    static constexpr GLenum Switches[] = {GL_FRAMEBUFFER_SRGB, GL_BLEND,      GL_DEPTH_TEST,
                                          GL_STENCIL_TEST,     GL_SCISSOR_TEST, GL_CULL_FACE};
    GLint read_ = 0, draw_ = 0, program_ = 0, vertexArray_ = 0, activeTexture_ = GL_TEXTURE0, texture_ = 0,
          sampler_ = 0;
    GLint viewport_[4] = {};
    GLboolean colourMask_[4] = {};
    // Runs parallel to Switches.
    GLboolean enabled_[std::size(Switches)] = {};
};

// Asks in OpenXR's two steps, first for the count, then for the entries. A failure gives an empty
// list, which makes the optional extensions look absent; the instance is then still tried with the
// OpenGL one.
std::vector<std::string> OfferedExtensions()
{
    uint32_t count = 0;
    if (XR_FAILED(xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr)))
        return {};
    // The runtime checks the type of each element it fills, so all of them are set beforehand.
    std::vector<XrExtensionProperties> properties(count, Typed<XrExtensionProperties>(XR_TYPE_EXTENSION_PROPERTIES));
    if (XR_FAILED(xrEnumerateInstanceExtensionProperties(nullptr, count, &count, properties.data())))
        return {};
    std::vector<std::string> names;
    // The second call may lower count, so it bounds the loop and not the vector's size.
    for (uint32_t i = 0; i < count; ++i)
        names.emplace_back(properties[i].extensionName);
    return names;
}

}  // namespace

// What the methods share. The parts live for different spans: destroySession clears what belongs
// to the session, destroyInstance also the instance's handles, while the eye size, the GL objects
// and the record of asked-for actions outlast both. ShutdownInternal replaces the whole with a
// fresh State.
struct VROpenXR::State {
    XrInstance instance = XR_NULL_HANDLE;
    // Null until findSystem succeeds; it is a plain id and needs no destroying.
    XrSystemId system = XR_NULL_SYSTEM_ID;
    bool dpad = false;        // XR_EXT_dpad_binding is enabled
    bool localFloor = false;  // XR_EXT_local_floor is enabled
    XrSession session = XR_NULL_HANDLE;
    XrSpace room = XR_NULL_HANDLE;  // the room's space: its origin on the floor
    // Which of the three floors createRoomSpaces chose. GetPlayAreaRect has an answer only for the
    // stage.
    XrReferenceSpaceType roomType = XR_REFERENCE_SPACE_TYPE_STAGE;
    // Moves with the headset. Locating it in the room gives the head's pose, and locating the
    // views in it gives each eye's offset from the head.
    XrSpace head = XR_NULL_HANDLE;
    // Frames may be waited for only while this holds. A session can exist without it, before the
    // runtime reports it ready and after it was stopped.
    bool running = false;  // begun and not ended
    XrSessionState sessionState = XR_SESSION_STATE_UNKNOWN;

    // What happened to the runtime, and when to ask it again.
    bool systemLost = false;    // the session was lost: the headset must be found again
    bool instanceLost = false;  // the instance went: a new one is made
    // Keeps ensureSession from opening the program in the headset again after the user closed it
    // there. It is reset only by a shut-down.
    bool exited = false;        // the runtime ended the session: no new one
    bool exitRequested = false; // the program asked the session to exit (shut-down)
    bool started = false;       // between a start and its shut-down
    std::chrono::steady_clock::time_point nextAttempt{};
    // Empty when no failure is pending, so the same failure is logged again if it comes back after
    // a session was made.
    std::string retrying;      // the failure being retried, logged once
    std::string frameFailure;  // the last frame's failure, logged once

    // Zero means not known yet. Once set, by the first headset found or by awaitRuntime, the size
    // stays until shut-down, because the program has made its eye textures to fit it.
    uint32_t eyeWidth = 0, eyeHeight = 0;
    XrSwapchain swapchain[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};
    // GL texture names owned by the runtime, indexed by the number that acquiring an image
    // returns. They are not deleted here.
    std::vector<XrSwapchainImageOpenGLKHR> images[2];
    bool srgbSwapchain = false;
    // Made once with the first session and kept for later ones, as they belong to the GL context
    // and not to the session.
    GLuint readFramebuffer = 0, drawFramebuffer = 0;
    GLuint linearCopy = 0, linearCopyArray = 0;
    // The frame begun by WaitGetPoses and not yet ended.
    bool frameBegun = false;
    // Its predicted display time is used for all poses of the frame and again when the frame is
    // ended, so it must stay unchanged in between.
    XrFrameState frame = Typed<XrFrameState>(XR_TYPE_FRAME_STATE);
    // Both must be set for endFrame to show a picture; they are cleared there for the next frame.
    bool submitted[2] = {false, false};
    XrView views[2] = {Typed<XrView>(XR_TYPE_VIEW), Typed<XrView>(XR_TYPE_VIEW)};      // in the room
    XrView eyeInHead[2] = {Typed<XrView>(XR_TYPE_VIEW), Typed<XrView>(XR_TYPE_VIEW)};  // in the head's space
    // Says that both sets of views above were located for the frame. Without it the projection and
    // the eye offset fall back to fixed values, and endFrame sends no picture.
    bool viewsValid = false;

    // The actions live with the instance; those the program asked for are made again
    // with a new one.
    bool askedSets[SetCount] = {};
    // Set when the program asks and kept through a loss, so createInstance knows which actions to
    // make again. Handles are table positions, so those the program holds stay good.
    bool asked[ActionCount] = {};
    XrActionSet sets[SetCount] = {};
    XrAction actions[ActionCount] = {};
    bool suggested = false;  // bindings suggested on this instance (only before the first attach)
    // One per pose action, made anew with each session; null for the other types and for poses the
    // program didn't ask for.
    XrSpace actionSpaces[ActionCount] = {};
    XrPath hands[2] = {XR_NULL_PATH, XR_NULL_PATH};
    // The session has taken its action sets. From then on GetActionHandle refuses actions that do
    // not exist yet.
    bool attached = false;
};

std::filesystem::path FindOpenXRRuntimeManifest(std::string* why)
{
    namespace fs = std::filesystem;
    // Given to the file checks so that an unreadable folder counts as having no manifest, where
    // the other overload would throw.
    std::error_code error;
    // A named manifest settles the matter: if it is missing, the folders below are not tried. An
    // empty variable counts as unset.
    if (const char* named = std::getenv("XR_RUNTIME_JSON"); named && *named) {
        if (fs::is_regular_file(named, error))
            return named;
        *why = FormatString("XR_RUNTIME_JSON names %s, which is not there", named);
        return {};
    }
    // The folders the loader looks in, in its order.
    std::vector<fs::path> folders;
    // An empty or missing XDG_CONFIG_HOME leads to .config in the home folder; with neither
    // variable set, no user folder is searched.
    if (const char* home = std::getenv("XDG_CONFIG_HOME"); home && *home)
        folders.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user && *user)
        folders.emplace_back(fs::path(user) / ".config");
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string list = dirs && *dirs ? dirs : "/etc/xdg";
    // Splits the list at its colons and drops empty parts. For "/a::/b" the steps are start 0
    // giving "/a", start 3 giving nothing, start 4 giving "/b", then start 7, past the size of 6,
    // which ends the loop. A missing colon gives npos, which min turns into the list's end.
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            folders.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    folders.emplace_back("/etc");
    // The first manifest found wins, so the user's own choice goes before the system's. The check
    // follows symbolic links, so a link to a manifest counts too.
    for (const fs::path& folder : folders) {
        const fs::path manifest = folder / "openxr" / "1" / "active_runtime.json";
        if (fs::is_regular_file(manifest, error))
            return manifest;
    }
    *why = "no XR_RUNTIME_JSON and no openxr/1/active_runtime.json in the configuration folders";
    return {};
}

VROpenXR& VROpenXR::Instance()
{
    // Made at the first call and shared by all callers; the language guarantees that it is
    // constructed once, even with several threads.
    static VROpenXR runtime;
    return runtime;
}

VROpenXR::VROpenXR() : state_(std::make_unique<State>()) {}

// Defined here, where State is a complete type, because the unique_ptr needs that to delete it.
VROpenXR::~VROpenXR() = default;

// Logs a failure and keeps its text as the answer of GetVRInitErrorAsEnglishDescription. For news
// that is no error, note() logs alone.
void VROpenXR::fail(const std::string& text)
{
    lastError_ = text;
    LogFormat("VR", "OpenXR: %s\n", text.c_str());
}

void VROpenXR::note(const std::string& text)
{
    LogFormat("VR", "OpenXR: %s\n", text.c_str());
}

void VROpenXR::retryLater(const std::string& why)
{
    // One line per failure, not one per attempt.
    State& s = *state_;
    // Compares the whole text, so a changed reason is logged even while the attempts go on.
    if (s.retrying == why)
        return;
    s.retrying = why;
    // The period in the text is RetryPause written out; the two have to be changed together.
    note(why + "; asked again every 0.5 s");
}

// --- the runtime library ---

uint32_t VROpenXR::InitInternal2(int32_t* error, int32_t, const char*)
{
    State& s = *state_;
    // A second start without a shut-down in between gets the running one's token and changes
    // nothing.
    if (s.instance) {
        *error = VRInitNone;
        return token_;
    }
    const std::string runtime = manifest_.empty() ? std::string("the OpenXR runtime") : manifest_.string();
    std::string why;
    if (!createInstance(&why)) {
        // If the runtime or headset was away at the last shut-down, this start succeeds without an
        // instance and leaves the asking to ensureSession. A first start without a runtime fails
        // instead, so that the program can tell the user.
        if (awayAtShutdown_)
            return awaitRuntime("no new instance: " + why, error);
        lastError_ = FormatString("OpenXR runtime %s failed: %s", runtime.c_str(), why.c_str());
        *error = VRInitFileNotFound;
        return 0;
    }
    if (!findSystem(&why)) {
        // The instance, if findSystem did not lose it, is kept here: ensureSession then only has
        // to look for the headset.
        if (awayAtShutdown_)
            return awaitRuntime("no headset: " + why, error);
        lastError_ = FormatString("OpenXR runtime %s has no stereo headset: %s", runtime.c_str(), why.c_str());
        // A failed start leaves no instance behind, or the next one would return early above as if
        // already running.
        destroyInstance();
        *error = VRInitNoHeadset;
        return 0;
    }
    awayAtShutdown_ = false;
    s.started = true;
    lastError_.clear();
    *error = VRInitNone;
    // A new number per successful start.
    return ++token_;
}

uint32_t VROpenXR::awaitRuntime(const std::string& why, int32_t* error)
{
    // The runtime was lost while this program ran, and a display restart came before
    // it was back: the new window opens with the eyes it had and goes on asking.
    State& s = *state_;
    // Must be set before a headset is found: findSystem leaves a size that is not zero alone, and
    // the new window asks for it right away.
    s.eyeWidth = awayEyeWidth_;
    s.eyeHeight = awayEyeHeight_;
    s.started = true;
    // This start has just tried and failed, so ensureSession's first attempt comes half a second
    // later.
    s.nextAttempt = std::chrono::steady_clock::now() + RetryPause;
    retryLater(why);
    lastError_.clear();
    *error = VRInitNone;
    return ++token_;
}

// Makes the instance with the OpenGL extension and those optional ones that the runtime offers,
// then makes again the actions asked for earlier. On failure the instance stays null and why holds
// the reason. The first start, a start after a shut-down and a retry after a loss all come through
// here.
bool VROpenXR::createInstance(std::string* why)
{
    State& s = *state_;
    const std::vector<std::string> offered = OfferedExtensions();
    const auto offers = [&](const char* name) {
        return std::find(offered.begin(), offered.end(), name) != offered.end();
    };
    // The one extension asked for without checking: there is no session without OpenGL, and a
    // runtime lacking it makes xrCreateInstance fail with a telling result.
    std::vector<const char*> extensions = {XR_KHR_OPENGL_ENABLE_EXTENSION_NAME};
    // The dpad extension builds on binding modification, so both are enabled or neither is.
    const bool dpad = offers(DpadExtension) && offers(XR_KHR_BINDING_MODIFICATION_EXTENSION_NAME);
    if (dpad) {
        extensions.push_back(XR_KHR_BINDING_MODIFICATION_EXTENSION_NAME);
        extensions.push_back(DpadExtension);
    }
    const bool localFloor = offers(LocalFloorExtension);
    if (localFloor)
        extensions.push_back(LocalFloorExtension);
    XrInstanceCreateInfo info = Typed<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    // strncpy adds no terminator when it fills its limit; the last byte is 0 already because the
    // structure starts zeroed.
    std::strncpy(info.applicationInfo.applicationName, "ZARN", XR_MAX_APPLICATION_NAME_SIZE - 1);
    info.applicationInfo.applicationVersion = 1;
    std::strncpy(info.applicationInfo.engineName, "ZARN", XR_MAX_ENGINE_NAME_SIZE - 1);
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.enabledExtensionNames = extensions.data();
    const XrResult result = xrCreateInstance(&info, &s.instance);
    if (XR_FAILED(result)) {
        s.instance = XR_NULL_HANDLE;
        *why = "xrCreateInstance -> " + ResultName(result);
        return false;
    }
    // Recorded only after the instance exists: the bindings and the choice of the floor depend on
    // what was really enabled.
    s.dpad = dpad;
    s.localFloor = localFloor;
    // The actions asked for with an instance that was lost.
    for (int set = 0; set < SetCount; ++set)
        if (s.askedSets[set])
            createActionSet(set);
    // After the sets, since an action is created inside its set. A failure doesn't fail the
    // instance; the action stays null and its getters report it.
    for (size_t i = 0; i < ActionCount; ++i)
        if (s.asked[i])
            createAction(i);
    return true;
}

// Looks for a head-mounted display with exactly two views and, the first time, takes over its eye
// size. It is also how a headset is found again after a session was lost.
bool VROpenXR::findSystem(std::string* why)
{
    State& s = *state_;
    XrSystemGetInfo systemInfo = Typed<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
    systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrResult result = xrGetSystem(s.instance, &systemInfo, &s.system);
    uint32_t viewCount = 0;
    XrViewConfigurationView views[2] = {Typed<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW),
                                        Typed<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW)};
    if (XR_SUCCEEDED(result))
        result = xrEnumerateViewConfigurationViews(s.instance, s.system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2,
                                                   &viewCount, views);
    // A device without two stereo views is treated as no headset, since the rest of the code
    // counts on two eyes.
    if (XR_FAILED(result) || viewCount != 2) {
        s.system = XR_NULL_SYSTEM_ID;
        *why = XR_FAILED(result) ? ResultName(result) : "not two views";
        // May destroy the instance if that is what went missing; the reason has been written down
        // before. Other results, a success with the wrong number of views included, are ignored
        // there.
        lost(result, "xrGetSystem");
        return false;
    }
    // A headset found again keeps the eyes the window was made for.
    if (s.eyeWidth == 0) {
        s.eyeWidth = views[0].recommendedImageRectWidth;
        s.eyeHeight = views[0].recommendedImageRectHeight;
    }
    s.systemLost = false;
    return true;
}

// Accepts the same five version strings that GetGenericInterface answers.
bool VROpenXR::IsInterfaceVersionValid(const char* version)
{
    for (const char* served : {VRSystemVersion, VRCompositorVersion, VRChaperoneVersion, VRRenderModelsVersion,
                               VRInputVersion})
        if (std::strcmp(version, served) == 0)
            return true;
    return false;
}

void* VROpenXR::GetGenericInterface(const char* version, int32_t* error)
{
    // Also while the instance is away: the calls wait for it as after a loss.
    if (!state_->started) {
        *error = VRInitNotStarted;
        return nullptr;
    }
    *error = VRInitNone;
    // The cast before the conversion to void* matters: this object has several bases at different
    // addresses, and the caller will read the pointer as exactly the named interface.
    if (std::strcmp(version, VRSystemVersion) == 0)
        return static_cast<IVRSystem*>(this);
    if (std::strcmp(version, VRCompositorVersion) == 0)
        return static_cast<IVRCompositor*>(this);
    if (std::strcmp(version, VRChaperoneVersion) == 0)
        return static_cast<IVRChaperone*>(this);
    if (std::strcmp(version, VRRenderModelsVersion) == 0)
        return static_cast<IVRRenderModels*>(this);
    if (std::strcmp(version, VRInputVersion) == 0)
        return static_cast<IVRInput*>(this);
    // No headset camera through OpenXR's core: augmented reality stays off.
    *error = VRInitInterfaceNotFound;
    return nullptr;
}

void VROpenXR::ShutdownInternal()
{
    State& s = *state_;
    // A runtime or headset that went away keeps being waited for by the next start.
    if (s.started) {
        // Noted before the teardown clears these fields. The next InitInternal2 reads the flag to
        // decide whether to wait for the runtime or to fail.
        awayAtShutdown_ = !s.instance || s.system == XR_NULL_SYSTEM_ID || s.systemLost;
        awayEyeWidth_ = s.eyeWidth;
        awayEyeHeight_ = s.eyeHeight;
    }
    // While the instance and its event queue still exist, as the orderly ending has to receive the
    // runtime's answer through them.
    if (s.session)
        endSessionForShutdown();
    destroyInstance();
    // GL objects can be deleted only with a current context. Without one the names are dropped
    // with the State below.
    if (glXGetCurrentContext()) {
        // The two framebuffers are made together, so one test serves for both.
        if (s.readFramebuffer) {
            glDeleteFramebuffers(1, &s.readFramebuffer);
            glDeleteFramebuffers(1, &s.drawFramebuffer);
        }
        if (s.linearCopy) {
            glDeleteProgram(s.linearCopy);
            glDeleteVertexArrays(1, &s.linearCopyArray);
        }
    }
    *state_ = State{};
}

// The recorded text says more than the code and is preferred. The pointer leads into lastError_
// and holds only until that text changes.
const char* VROpenXR::GetVRInitErrorAsEnglishDescription(int32_t error)
{
    return lastError_.empty() ? VRInitErrorDescription(error) : lastError_.c_str();
}

// --- the session ---

bool VROpenXR::ensureSession()
{
    // Climbs from instance to headset to session, doing only the steps that are missing. It
    // returns at once when a session exists, so it can be called per frame; true says that the
    // session exists, not that it runs.
    State& s = *state_;
    if (s.session)
        return true;
    // The runtime ended the session: the user left the program there.
    if (s.exited)
        return false;
    const auto now = std::chrono::steady_clock::now();
    // Between attempts this returns false without touching the runtime. After a try at 1000 ms the
    // calls at 1011, 1022 and so on do nothing until 1500 ms. The first call goes through, because
    // nextAttempt starts at the clock's zero.
    if (now < s.nextAttempt)
        return false;
    // Set before trying, so each way of failing below is followed by the same pause.
    s.nextAttempt = now + RetryPause;
    std::string why;
    if (!s.instance) {
        if (!createInstance(&why)) {
            retryLater("no new instance: " + why);
            return false;
        }
        note("a new instance is made");
    }
    // Either the id was never found or went with its instance, or it belongs to a lost session and
    // has to be asked for again.
    if (s.system == XR_NULL_SYSTEM_ID || s.systemLost) {
        if (!findSystem(&why)) {
            retryLater("no headset: " + why);
            return false;
        }
    }
    if (!createSession(&why)) {
        retryLater(why);
        return false;
    }
    // Forgets the failure, so that the same one is logged anew if it returns later.
    s.retrying.clear();
    return true;
}

// Ties a new session to the GL context current on the calling thread, then makes its spaces,
// swapchains and action bindings. It must run on the thread that later submits the eyes. On
// failure nothing of the session is left, and why tells the reason.
bool VROpenXR::createSession(std::string* why)
{
    State& s = *state_;
    Display* display = glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    if (!display || !context) {
        *why = "the session needs the render thread's GLX context, and there is none";
        return false;
    }
    // An extension's function is not exported by the loader and has to be looked up through the
    // instance.
    PFN_xrGetOpenGLGraphicsRequirementsKHR requirements = nullptr;
    xrGetInstanceProcAddr(s.instance, "xrGetOpenGLGraphicsRequirementsKHR",
                          reinterpret_cast<PFN_xrVoidFunction*>(&requirements));
    // The call itself is what counts: OpenXR refuses to create an OpenGL session for a system
    // whose requirements were not asked for first.
    if (requirements) {
        auto needed = Typed<XrGraphicsRequirementsOpenGLKHR>(XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR);
        requirements(s.instance, s.system, &needed);
    }
    auto binding = Typed<XrGraphicsBindingOpenGLXlibKHR>(XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR);
    binding.xDisplay = display;
    binding.glxContext = context;
    binding.glxDrawable = glXGetCurrentDrawable();
    int configId = 0;
    // The binding wants the framebuffer configuration the context was made with. GLX gives only
    // its id, so the configuration is looked up by that id.
    glXQueryContext(display, context, GLX_FBCONFIG_ID, &configId);
    const int attributes[] = {GLX_FBCONFIG_ID, configId, None};
    int configCount = 0;
    if (GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &configCount)) {
        if (configCount > 0) {
            binding.glxFBConfig = configs[0];
            int visual = 0;
            glXGetFBConfigAttrib(display, configs[0], GLX_VISUAL_ID, &visual);
            binding.visualid = static_cast<uint32_t>(visual);
        }
        // Frees the list only; the configuration handle taken from it stays valid.
        XFree(configs);
    }
    XrSessionCreateInfo info = Typed<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
    // The graphics binding reaches the runtime through the chain, so it must live until
    // xrCreateSession returns.
    info.next = &binding;
    info.systemId = s.system;
    const XrResult result = xrCreateSession(s.instance, &info, &s.session);
    if (XR_FAILED(result)) {
        s.session = XR_NULL_HANDLE;
        *why = "xrCreateSession -> " + ResultName(result);
        // A lost instance or session is torn down here, so the next attempt starts from the step
        // that is missing.
        lost(result, *why);
        return false;
    }
    s.sessionState = XR_SESSION_STATE_UNKNOWN;
    // The steps may stop halfway, with one space or one swapchain made; destroying the session
    // removes them too. If the failing step already lost the session, destroySession finds null
    // and does no harm.
    if (!createRoomSpaces(why) || !createSwapchains(why)) {
        destroySession();
        return false;
    }
    if (!s.readFramebuffer) {
        glGenFramebuffers(1, &s.readFramebuffer);
        glGenFramebuffers(1, &s.drawFramebuffer);
    }
    // After the session exists, since the sets are attached to it. Trouble with bindings is logged
    // and does not fail the session: the picture works without controllers.
    bindActions();
    static const char* const roomNames[] = {"STAGE", "LOCAL_FLOOR", "LOCAL, the floor 1.7 m below the start"};
    const int room = s.roomType == XR_REFERENCE_SPACE_TYPE_STAGE ? 0 : s.roomType == ReferenceSpaceLocalFloor ? 1 : 2;
    note(FormatString("session made: the room in %s, eyes in %s", roomNames[room],
                      s.srgbSwapchain ? "sRGB" : "a linear format (converted)"));
    return true;
}

bool VROpenXR::createRoomSpaces(std::string* why)
{
    // The room stands on the floor: the play area's when the runtime has one, else the
    // floor the runtime estimates, else the standing height below where the headset
    // started.
    State& s = *state_;
    uint32_t count = 0;
    std::vector<XrReferenceSpaceType> offered;
    // A failure at either step leaves the list empty and so leads to LOCAL, a space each OpenXR
    // runtime has to support.
    if (XR_SUCCEEDED(xrEnumerateReferenceSpaces(s.session, 0, &count, nullptr))) {
        offered.resize(count);
        if (XR_FAILED(xrEnumerateReferenceSpaces(s.session, count, &count, offered.data())))
            count = 0;
        offered.resize(count);
    }
    const auto has = [&](XrReferenceSpaceType type) {
        return std::find(offered.begin(), offered.end(), type) != offered.end();
    };
    XrReferenceSpaceCreateInfo space = Typed<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
    space.poseInReferenceSpace = IdentityPose;
    if (has(XR_REFERENCE_SPACE_TYPE_STAGE)) {
        space.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_STAGE;
    } else if (s.localFloor && has(ReferenceSpaceLocalFloor)) {
        space.referenceSpaceType = ReferenceSpaceLocalFloor;
    } else {
        space.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
        // Puts the room's origin below the headset's starting point. With the 1.7 m that the
        // session's log line names, a head at the start, y 0 in LOCAL, is at y 1.7 in the room.
        space.poseInReferenceSpace.position.y = -VRStandingEyeHeight;
    }
    s.roomType = space.referenceSpaceType;
    XrResult result = xrCreateReferenceSpace(s.session, &space, &s.room);
    if (XR_SUCCEEDED(result)) {
        // The structure is used again for the head, so its pose must go back to identity: the
        // LOCAL case above may have lowered it.
        space.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_VIEW;
        space.poseInReferenceSpace = IdentityPose;
        result = xrCreateReferenceSpace(s.session, &space, &s.head);
    }
    if (XR_FAILED(result)) {
        *why = "xrCreateReferenceSpace -> " + ResultName(result);
        lost(result, *why);
        return false;
    }
    return true;
}

// Chooses one colour format for both eyes and makes a swapchain per eye, with the textures the
// runtime put into it. If the second eye fails, the first one's swapchain goes with the session,
// which createSession destroys.
bool VROpenXR::createSwapchains(std::string* why)
{
    // The eyes hold display-ready (sRGB-encoded) values: an sRGB swapchain takes them
    // as they are; a linear one gets them decoded.
    State& s = *state_;
    uint32_t formatCount = 0;
    xrEnumerateSwapchainFormats(s.session, 0, &formatCount, nullptr);
    std::vector<int64_t> formats(formatCount);
    if (XR_FAILED(xrEnumerateSwapchainFormats(s.session, formatCount, &formatCount, formats.data())))
        formatCount = 0;
    formats.resize(formatCount);
    // The runtime lists its formats by preference, so its first is the fallback when it has
    // neither of the two wanted below.
    int64_t format = formats.empty() ? GL_RGBA8 : formats.front();
    // The sRGB format is tried first because it saves the conversion. A runtime offering
    // GL_RGBA16F and GL_RGBA8 gets GL_RGBA8, and the eyes are then decoded in copyEye.
    for (int64_t wanted : {int64_t{GL_SRGB8_ALPHA8}, int64_t{GL_RGBA8}})
        if (std::find(formats.begin(), formats.end(), wanted) != formats.end()) {
            format = wanted;
            break;
        }
    s.srgbSwapchain = IsSrgbFormat(format);
    for (int eye = 0; eye < 2; ++eye) {
        XrSwapchainCreateInfo chain = Typed<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
        chain.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT;
        chain.format = format;
        chain.sampleCount = 1;
        // The size the program draws with, even if a headset found later would recommend another.
        // copyEye relies on the image and the eye being equally large.
        chain.width = s.eyeWidth;
        chain.height = s.eyeHeight;
        chain.faceCount = 1;
        chain.arraySize = 1;
        chain.mipCount = 1;
        const XrResult result = xrCreateSwapchain(s.session, &chain, &s.swapchain[eye]);
        if (XR_FAILED(result)) {
            s.swapchain[eye] = XR_NULL_HANDLE;
            *why = "xrCreateSwapchain -> " + ResultName(result);
            lost(result, *why);
            return false;
        }
        uint32_t count = 0;
        xrEnumerateSwapchainImages(s.swapchain[eye], 0, &count, nullptr);
        // The elements need their type before the second call fills in the texture names.
        s.images[eye].assign(count, Typed<XrSwapchainImageOpenGLKHR>(XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR));
        xrEnumerateSwapchainImages(s.swapchain[eye], count, &count,
                                   reinterpret_cast<XrSwapchainImageBaseHeader*>(s.images[eye].data()));
    }
    return true;
}

void VROpenXR::bindActions()
{
    // The actions asked for so far, with their suggested bindings (once per instance:
    // they cannot change after the first attach), and a space for each hand's pose.
    State& s = *state_;
    // Path values belong to the instance, so they are asked for again with each session;
    // GetDigitalActionData uses them to read one hand.
    xrStringToPath(s.instance, "/user/hand/left", &s.hands[0]);
    xrStringToPath(s.instance, "/user/hand/right", &s.hands[1]);
    for (const Profile& profile : s.suggested ? std::vector<Profile>() : Profiles(s.dpad)) {
        std::vector<XrActionSuggestedBinding> suggested;
        for (const Binding& binding : profile.bindings) {
            size_t index = 0;
            // Only actions the program asked for exist, and a binding to a null action would spoil
            // the suggestions of the whole profile.
            if (!FindAction(binding.action, &index) || !s.actions[index])
                continue;
            for (int hand = 0; hand < 2; ++hand) {
                const char* input = hand ? binding.right : binding.left;
                if (!input)
                    continue;
                // For instance "/user/hand/left" and "/input/trigger/value" give
                // "/user/hand/left/input/trigger/value".
                const std::string path = std::string(hand ? "/user/hand/right" : "/user/hand/left") + input;
                XrPath xrPath = XR_NULL_PATH;
                if (XR_SUCCEEDED(xrStringToPath(s.instance, path.c_str(), &xrPath)))
                    suggested.push_back({s.actions[index], xrPath});
            }
        }
        XrPath profilePath = XR_NULL_PATH;
        // A profile with nothing to bind is left out, as OpenXR refuses an empty list.
        if (suggested.empty() || XR_FAILED(xrStringToPath(s.instance, profile.path, &profilePath)))
            continue;
        auto bindings = Typed<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
        bindings.interactionProfile = profilePath;
        bindings.countSuggestedBindings = static_cast<uint32_t>(suggested.size());
        bindings.suggestedBindings = suggested.data();
        // A runtime that does not know a profile refuses it; the others still serve.
        const XrResult result = xrSuggestInteractionProfileBindings(s.instance, &bindings);
        if (XR_FAILED(result))
            note(std::string("no bindings for ") + profile.path + ": " + ResultName(result));
    }
    std::vector<XrActionSet> sets;
    for (XrActionSet set : s.sets)
        if (set)
            sets.push_back(set);
    if (!sets.empty()) {
        // Holds for the life of the instance; destroyInstance clears it. With no set asked for yet
        // it stays false, so a later session can still suggest.
        s.suggested = true;
        auto attach = Typed<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
        attach.countActionSets = static_cast<uint32_t>(sets.size());
        attach.actionSets = sets.data();
        // A session takes its sets once, and all of them in one call.
        const XrResult result = xrAttachSessionActionSets(s.session, &attach);
        if (XR_FAILED(result))
            note("xrAttachSessionActionSets -> " + ResultName(result));
        else
            s.attached = true;
    }
    for (size_t i = 0; i < ActionCount; ++i) {
        // Buttons and vibrations have no place in the room; only poses need a space to be located.
        if (!s.actions[i] || Actions[i].type != XR_ACTION_TYPE_POSE_INPUT)
            continue;
        XrActionSpaceCreateInfo actionSpace = Typed<XrActionSpaceCreateInfo>(XR_TYPE_ACTION_SPACE_CREATE_INFO);
        actionSpace.action = s.actions[i];
        actionSpace.poseInActionSpace = IdentityPose;
        if (XR_FAILED(xrCreateActionSpace(s.session, &actionSpace, &s.actionSpaces[i])))
            s.actionSpaces[i] = XR_NULL_HANDLE;
    }
}

// Also safe to call without a session: it then only resets the fields. What it leaves alone is
// meant for the next session: the eye size, the framebuffers and the actions, which belong to the
// instance.
void VROpenXR::destroySession()
{
    // Destroying the session destroys its spaces and swapchains; the handles only go.
    State& s = *state_;
    if (s.session)
        xrDestroySession(s.session);
    s.session = XR_NULL_HANDLE;
    s.room = s.head = XR_NULL_HANDLE;
    for (XrSpace& space : s.actionSpaces)
        space = XR_NULL_HANDLE;
    for (int eye = 0; eye < 2; ++eye) {
        s.swapchain[eye] = XR_NULL_HANDLE;
        s.images[eye].clear();
        s.submitted[eye] = false;
    }
    s.running = false;
    // With the session gone the frame can't be ended any more. Clearing this keeps WaitGetPoses
    // and Submit from calling endFrame on a null session.
    s.frameBegun = false;
    s.viewsValid = false;
    s.attached = false;
    s.sessionState = XR_SESSION_STATE_UNKNOWN;
}

void VROpenXR::destroyInstance()
{
    // Destroying the instance destroys everything made from it.
    State& s = *state_;
    destroySession();
    if (s.instance)
        xrDestroyInstance(s.instance);
    s.instance = XR_NULL_HANDLE;
    s.system = XR_NULL_SYSTEM_ID;
    // Only the handles go. askedSets and asked stay, and createInstance makes the sets and actions
    // again from them.
    for (XrActionSet& set : s.sets)
        set = XR_NULL_HANDLE;
    for (XrAction& action : s.actions)
        action = XR_NULL_HANDLE;
    s.hands[0] = s.hands[1] = XR_NULL_PATH;
    s.suggested = false;
}

// Each failed OpenXR call whose result may mean a loss is passed through here. True says that the
// loss was handled: the session is destroyed, perhaps the instance too, so callers must not use
// their handles afterwards. Other results, successes included, return false and change nothing.
bool VROpenXR::lost(int32_t code, const std::string& during)
{
    State& s = *state_;
    const auto result = static_cast<XrResult>(code);
    if (result == XR_ERROR_INSTANCE_LOST) {
        if (s.instance)
            note("the instance was lost (" + during +
                 "): it is destroyed, and a new one is made when the runtime is back");
        destroyInstance();
        // A runtime that has just gone is likely to be restarting, so the first new attempt waits.
        // A lost session sets no such pause.
        s.nextAttempt = std::chrono::steady_clock::now() + RetryPause;
        return true;
    }
    if (result == XR_ERROR_SESSION_LOST) {
        if (s.session)
            note("the session was lost (" + during +
                 "): it is destroyed, and a new one is made when the headset is back");
        destroySession();
        // The old system id may no longer stand for a headset; this sends ensureSession through
        // findSystem before the next session.
        s.systemLost = true;
        return true;
    }
    return false;
}

void VROpenXR::pollEvents()
{
    State& s = *state_;
    // Checked on each turn, because handling an event can destroy the instance.
    while (s.instance) {
        // A fresh buffer per turn: the runtime overwrites the type with that of the event it
        // delivers, and the next poll needs the buffer's own type again.
        XrEventDataBuffer event = Typed<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
        const XrResult result = xrPollEvent(s.instance, &event);
        // An empty queue is reported by a success code other than XR_SUCCESS. It ends the loop
        // here, and lost() ignores it.
        if (result != XR_SUCCESS) {
            lost(result, "xrPollEvent");
            return;
        }
        if (event.type == XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING) {
            lost(XR_ERROR_INSTANCE_LOST, "XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING");
        } else if (event.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
            const auto& changed = reinterpret_cast<const XrEventDataSessionStateChanged&>(event);
            // Events still queued for a session that was destroyed must not steer its successor.
            if (s.session && changed.session == s.session)
                sessionStateChanged(changed.state);
        }
    }
}

void VROpenXR::sessionStateChanged(int32_t changed)
{
    const auto state = static_cast<XrSessionState>(changed);
    // The session's life as the runtime leads it: begin when ready, end when stopping,
    // go when exiting or being lost.
    State& s = *state_;
    s.sessionState = state;
    switch (state) {
    case XR_SESSION_STATE_READY:
        // Beginning a session that runs already is an error in OpenXR.
        if (!s.running) {
            XrSessionBeginInfo begin = Typed<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
            begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
            const XrResult result = xrBeginSession(s.session, &begin);
            s.running = XR_SUCCEEDED(result);
            if (s.running)
                note("the session runs");
            else if (!lost(result, "xrBeginSession"))
                note("xrBeginSession -> " + ResultName(result));
        }
        break;
    case XR_SESSION_STATE_STOPPING:
        if (s.running) {
            // A frame that was begun is closed before its session is ended. If that shows the
            // session to be lost, the handle is null afterwards, hence the test in the next step.
            if (s.frameBegun)
                endFrame();
            const XrResult result = s.session ? xrEndSession(s.session) : XR_SUCCESS;
            // The session itself stays. If the headset is put on again, the runtime reports it
            // ready and it is begun anew.
            s.running = false;
            if (!lost(result, "xrEndSession"))
                note("the session stops: ended (" + ResultName(result) + ")");
        }
        break;
    case XR_SESSION_STATE_EXITING:
        // The same state follows the program's own request at shut-down.
        note(s.exitRequested ? "the program ends the session: it is destroyed"
                             : "the runtime ends the session: it is destroyed, and no new one is made");
        destroySession();
        // Set after destroySession, which leaves it alone; ensureSession refuses from now on.
        s.exited = true;
        break;
    case XR_SESSION_STATE_LOSS_PENDING:
        // A loss that is announced takes the same path as one that a failing call reports.
        lost(XR_ERROR_SESSION_LOST, "XR_SESSION_STATE_LOSS_PENDING");
        break;
    default:
        break;
    }
}

void VROpenXR::endSessionForShutdown()
{
    // A running session ends the way the runtime expects: asked to exit, it stops the
    // session (frames go on until then), and only a stopping session may be ended.
    State& s = *state_;
    if (s.frameBegun)
        endFrame();
    // Looked at after endFrame, which may have found the session lost. A session that isn't
    // running needs no exit request and goes with the instance.
    if (!s.session || !s.running)
        return;
    auto result = static_cast<XrResult>(xrRequestExitSession(s.session));
    s.exitRequested = XR_SUCCEEDED(result);
    if (XR_FAILED(result) && !lost(result, "xrRequestExitSession"))
        note("xrRequestExitSession -> " + ResultName(result));
    const auto deadline = std::chrono::steady_clock::now() + ExitWait;
    // Each turn reads the events and sends one empty frame; xrWaitFrame paces it. The STOPPING
    // event clears running in sessionStateChanged and so ends the loop. A failed request, a failed
    // frame or two seconds gone by end it as well.
    while (XR_SUCCEEDED(result) && s.session && s.running && std::chrono::steady_clock::now() < deadline) {
        pollEvents();
        // pollEvents may just have stopped or lost the session, and a frame then would fail.
        if (s.session && s.running)
            result = static_cast<XrResult>(emptyFrame());
    }
    // Reached when the runtime did not stop the session in time or a frame failed without a loss.
    // Ending it is tried all the same, and the result goes to the log.
    if (s.session && s.running) {
        result = xrEndSession(s.session);
        s.running = false;
        note("the session was not stopped at shut-down: xrEndSession -> " + ResultName(result));
    }
}

// Runs one whole frame without a layer, so nothing is shown but the runtime sees the program
// alive. It uses its own frame state, as State's belongs to WaitGetPoses. The last result is
// returned so that the caller stops on a failure.
int32_t VROpenXR::emptyFrame()
{
    State& s = *state_;
    XrFrameState frame = Typed<XrFrameState>(XR_TYPE_FRAME_STATE);
    XrResult result = xrWaitFrame(s.session, nullptr, &frame);
    if (XR_SUCCEEDED(result))
        result = xrBeginFrame(s.session, nullptr);
    if (XR_SUCCEEDED(result)) {
        XrFrameEndInfo end = Typed<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
        end.displayTime = frame.predictedDisplayTime;
        end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        result = xrEndFrame(s.session, &end);
    }
    lost(result, "a frame at shut-down");
    return result;
}

void VROpenXR::frameFailed(const std::string& text)
{
    // Said once until a frame ends well again.
    State& s = *state_;
    // A failure repeated per frame would otherwise fill the log at the headset's rate. A changed
    // text is logged at once.
    if (s.frameFailure != text)
        fail(text);
    s.frameFailure = text;
}

void VROpenXR::endFrame()
{
    State& s = *state_;
    // Cleared before the runtime is called: the frame counts as done even if ending it fails, and
    // it is not ended twice.
    s.frameBegun = false;
    XrCompositionLayerProjectionView views[2];
    XrCompositionLayerProjection layer = Typed<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
    const XrCompositionLayerBaseHeader* layers[1] = {reinterpret_cast<XrCompositionLayerBaseHeader*>(&layer)};
    XrFrameEndInfo end = Typed<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
    end.displayTime = s.frame.predictedDisplayTime;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    // The picture goes out only with both eyes and valid views. In all other cases, such as a left
    // eye alone, the frame is ended with no layers, because OpenXR wants each begun frame ended.
    if (s.frame.shouldRender && s.viewsValid && s.submitted[0] && s.submitted[1]) {
        for (int eye = 0; eye < 2; ++eye) {
            views[eye] = Typed<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW);
            // The pose and field of view the program drew with, as found by WaitGetPoses. The
            // runtime needs these to correct the picture for the head's movement since then.
            views[eye].pose = s.views[eye].pose;
            views[eye].fov = s.views[eye].fov;
            views[eye].subImage.swapchain = s.swapchain[eye];
            views[eye].subImage.imageRect.extent = {static_cast<int32_t>(s.eyeWidth),
                                                    static_cast<int32_t>(s.eyeHeight)};
        }
        // Must be the space the views were located in, or the picture would stand in the wrong
        // place.
        layer.space = s.room;
        layer.viewCount = 2;
        layer.views = views;
        end.layerCount = 1;
        end.layers = layers;
    }
    s.submitted[0] = s.submitted[1] = false;
    const XrResult result = xrEndFrame(s.session, &end);
    if (XR_SUCCEEDED(result))
        s.frameFailure.clear();
    else if (!lost(result, "xrEndFrame"))
        frameFailed("xrEndFrame -> " + ResultName(result));
}

// --- the system ---

void VROpenXR::GetRecommendedRenderTargetSize(uint32_t* width, uint32_t* height)
{
    *width = state_->eyeWidth;
    *height = state_->eyeHeight;
}

VRMatrix44 VROpenXR::GetProjectionMatrix(VREye eye, float nearZ, float farZ)
{
    // Right-handed, looking along -z, depth 0 at the near plane and 1 at the far one, the
    // eye's own (often lopsided) field of view.
    const State& s = *state_;
    // Before the first located views: 45 degrees to each side, in radians.
    XrFovf fov{-0.785398f, 0.785398f, 0.785398f, -0.785398f};
    if (s.viewsValid)
        fov = s.views[eye == VREyeRight ? 1 : 0].fov;
    // The extents of the view at distance 1. With left -1.2 and right 0.8, m[0][0] is 1 and
    // m[0][2] is -0.2; a point at x = -1.2, z = -1 then lands on -1.2 + 0.2 = -1, the picture's
    // left edge.
    const float left = std::tan(fov.angleLeft), right = std::tan(fov.angleRight);
    const float up = std::tan(fov.angleUp), down = std::tan(fov.angleDown);
    VRMatrix44 p{};
    p.m[0][0] = 2.0f / (right - left);
    p.m[0][2] = (right + left) / (right - left);
    p.m[1][1] = 2.0f / (up - down);
    p.m[1][2] = (up + down) / (up - down);
    // With this and the next line a point at z = -nearZ gets depth 0, and one at z = -farZ gets
    // farZ, which the division by w = farZ turns into 1. The two distances must differ.
    p.m[2][2] = -farZ / (farZ - nearZ);
    p.m[2][3] = -farZ * nearZ / (farZ - nearZ);
    p.m[3][2] = -1.0f;
    return p;
}

VRMatrix34 VROpenXR::GetEyeToHeadTransform(VREye eye)
{
    const State& s = *state_;
    if (!s.viewsValid) {
        VRMatrix34 m{};
        m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
        // Without located views the eyes stand 64 mm apart, half of it to each side of the head's
        // centre.
        m.m[0][3] = eye == VREyeLeft ? -0.032f : 0.032f;
        return m;
    }
    // The views located in the head's space, so the head's own movement is not in them; the caller
    // combines this with the headset's pose.
    return PoseMatrix(s.eyeInHead[eye == VREyeRight ? 1 : 0].pose);
}

int32_t VROpenXR::GetTrackedDeviceClass(uint32_t index)
{
    if (index == VRHeadsetIndex)
        return VRDeviceHeadset;
    // Source handles serve as device indices here. A controller counts as present while there is a
    // session; whether it is tracked shows in its pose.
    if (index == SourceLeft || index == SourceRight)
        return state_->session ? VRDeviceController : VRDeviceInvalid;
    return VRDeviceInvalid;
}

bool VROpenXR::PollNextEvent(VREvent*, uint32_t)
{
    // The session's events are handled inside WaitGetPoses by pollEvents, so there are none to
    // pass on.
    return false;
}

const char* VROpenXR::GetEventTypeNameFromEnum(uint32_t)
{
    return "OpenXREvent";
}

// --- the compositor ---

int32_t VROpenXR::WaitGetPoses(VRPose* renderPoses, uint32_t renderCount, VRPose*, uint32_t)
{
    State& s = *state_;
    // Cleared first, so a device that is not located in this frame doesn't keep the pose of an
    // earlier one.
    for (uint32_t i = 0; i < renderCount; ++i)
        renderPoses[i] = VRPose{};
    // Still open if the right eye was not submitted since the last call. The runtime expects it to
    // be ended before the next one is shown.
    if (s.frameBegun)
        endFrame();
    const bool session = ensureSession();
    if (session)
        pollEvents();
    // Asks State again and not the local flag, because the events just read may have stopped or
    // destroyed the session.
    if (!s.session || !s.running) {
        // No frames to wait for: the loop is paced here instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(11));
        // A session that is merely idle is no error; having none is reported as one, and the
        // caller may simply call again.
        return session ? VRCompositorNone : VRCompositorSubmitFailed;
    }
    s.frame = Typed<XrFrameState>(XR_TYPE_FRAME_STATE);
    // Blocks until the runtime wants the next frame, which sets the program's pace, and tells when
    // that frame will be seen.
    XrResult result = xrWaitFrame(s.session, nullptr, &s.frame);
    if (XR_SUCCEEDED(result))
        result = xrBeginFrame(s.session, nullptr);
    if (XR_FAILED(result)) {
        if (!lost(result, "xrWaitFrame/xrBeginFrame"))
            frameFailed("xrWaitFrame/xrBeginFrame -> " + ResultName(result));
        return VRCompositorSubmitFailed;
    }
    // From here the frame must be ended, by Submit for the right eye or else by the next call of
    // this method.
    s.frameBegun = true;
    const XrTime time = s.frame.predictedDisplayTime;
    XrViewLocateInfo locate = Typed<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
    locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    // All poses are taken for the moment the frame will be seen, not for now, so that the picture
    // fits the head by then.
    locate.displayTime = time;
    locate.space = s.room;
    XrViewState viewState = Typed<XrViewState>(XR_TYPE_VIEW_STATE);
    uint32_t count = 0;
    s.views[0] = s.views[1] = Typed<XrView>(XR_TYPE_VIEW);
    result = xrLocateViews(s.session, &locate, &viewState, 2, &count, s.views);
    // The same views once more, now relative to the head, for GetEyeToHeadTransform.
    locate.space = s.head;
    XrViewState headState = Typed<XrViewState>(XR_TYPE_VIEW_STATE);
    s.eyeInHead[0] = s.eyeInHead[1] = Typed<XrView>(XR_TYPE_VIEW);
    if (XR_SUCCEEDED(result))
        result = xrLocateViews(s.session, &locate, &headState, 2, &count, s.eyeInHead);
    // The second call is skipped if the first fails, so a success here covers both.
    s.viewsValid = XR_SUCCEEDED(result) && count == 2;
    if (renderCount > VRHeadsetIndex) {
        XrSpaceLocation head = Typed<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
        if (XR_SUCCEEDED(xrLocateSpace(s.head, s.room, time, &head)))
            renderPoses[VRHeadsetIndex] = PoseFromLocation(head);
    }
    // The controllers as devices 1 (left) and 2 (right), at their grip.
    for (int hand = 0; hand < 2; ++hand) {
        const uint32_t device = hand ? SourceRight : SourceLeft;
        size_t index = 0;
        FindAction(hand ? "/actions/control/in/RightHandCenterPos" : "/actions/control/in/LeftHandCenterPos", &index);
        XrSpaceLocation location = Typed<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
        // The caller's array may be short: with a renderCount of 2 the left hand is written and
        // the right one is not. The space is null if the program didn't ask for the hand's action.
        if (device < renderCount && s.actionSpaces[index] &&
            XR_SUCCEEDED(xrLocateSpace(s.actionSpaces[index], s.room, time, &location)))
            renderPoses[device] = PoseFromLocation(location);
    }
    return VRCompositorNone;
}

bool VROpenXR::CanRenderScene()
{
    // A frame begun by WaitGetPoses that the runtime wants drawn: none before the
    // session runs, after it ended or was lost, or while the headset is not shown.
    const State& s = *state_;
    return s.frameBegun && s.frame.shouldRender;
}

// Copies one finished eye into the headset's swapchain. The left eye has to come first: the right
// one ends the frame, and without the left one no picture would be shown.
int32_t VROpenXR::Submit(VREye eye, const VRTextureRef* texture, const void*, uint32_t)
{
    State& s = *state_;
    if (!texture || texture->type != VRTextureOpenGL || texture->handle == 0)
        return VRCompositorSubmitFailed;
    if (!s.frameBegun)
        return VRCompositorNone;  // the headset is not showing this program now
    const int index = eye == VREyeRight ? 1 : 0;
    // When the runtime wants no picture, the copy is skipped, but the eye still counts as handed
    // in and the right one still ends the frame.
    if (s.frame.shouldRender) {
        uint32_t image = 0;
        // OpenXR fixes the order acquire, wait, release; the image may be written only between the
        // wait and the release, while the runtime isn't reading it.
        XrResult result = xrAcquireSwapchainImage(s.swapchain[index], nullptr, &image);
        XrSwapchainImageWaitInfo wait = Typed<XrSwapchainImageWaitInfo>(XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO);
        wait.timeout = XR_INFINITE_DURATION;
        if (XR_SUCCEEDED(result))
            result = xrWaitSwapchainImage(s.swapchain[index], &wait);
        // On a failure the eye stays unsubmitted and the frame open; the next WaitGetPoses then
        // ends it without a picture.
        if (XR_FAILED(result) || image >= s.images[index].size()) {
            // The window's loop goes on: the runtime may come back.
            if (!lost(result, "xrAcquireSwapchainImage"))
                frameFailed("xrAcquireSwapchainImage -> " + ResultName(result));
            return VRCompositorNone;
        }
        copyEye(static_cast<GLuint>(texture->handle), s.images[index][image].image);
        XrSwapchainImageReleaseInfo release = Typed<XrSwapchainImageReleaseInfo>(XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO);
        result = xrReleaseSwapchainImage(s.swapchain[index], &release);
        // After a loss the frame is gone with its session. Other failures go on, so that the frame
        // is still ended.
        if (XR_FAILED(result) && lost(result, "xrReleaseSwapchainImage"))
            return VRCompositorNone;
    }
    s.submitted[index] = true;
    if (index == 1)
        endFrame();
    return VRCompositorNone;
}

void VROpenXR::copyEye(uint32_t eye, uint32_t image)
{
    // The eye is drawn with its top row first; the headset's image has its bottom row
    // first, as OpenGL's textures do.
    State& s = *state_;
    // Saves the scene's GL state and puts it back on either way out of this method.
    const GlStateKept kept;
    const GLint w = static_cast<GLint>(s.eyeWidth), h = static_cast<GLint>(s.eyeHeight);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.drawFramebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image, 0);
    // A linear image is drawn through the decoding shader. An sRGB image, or a linear one when
    // that shader can't be built, is blitted below.
    if (!s.srgbSwapchain && makeLinearCopy()) {
        glViewport(0, 0, w, h);
        glUseProgram(s.linearCopy);
        glBindVertexArray(s.linearCopyArray);
        glBindSampler(0, 0);
        glBindTexture(GL_TEXTURE_2D, eye);
        // The three vertices come from gl_VertexID alone: (-1, -1), (3, -1) and (-1, 3). That one
        // triangle covers the whole viewport, with no seam and no vertex buffer.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.readFramebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, eye, 0);
    // The destination's rows run from h down to 0, which flips the picture: the source's row 0
    // lands in the target's last row. Both are of one size, so nothing is scaled.
    glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

// Builds the decoding program at its first use and keeps it until shut-down. False means that it
// couldn't be built, and copyEye then blits instead.
bool VROpenXR::makeLinearCopy()
{
    State& s = *state_;
    if (s.linearCopy)
        return true;
    std::string log;
    const GLuint vertex = zarn::platform::CompileGlShader(GL_VERTEX_SHADER, LinearCopyVertex, &log);
    const GLuint fragment = vertex ? zarn::platform::CompileGlShader(GL_FRAGMENT_SHADER, LinearCopyFragment, &log) : 0;
    if (fragment)
        s.linearCopy = zarn::platform::LinkGlProgram(vertex, fragment, &log);
    // The linked program no longer needs the shader objects, and after a failure they are of no
    // use either.
    if (vertex)
        glDeleteShader(vertex);
    if (fragment)
        glDeleteShader(fragment);
    if (!s.linearCopy) {
        // Copied undecoded: the picture shows too bright, but it shows.
        frameFailed("the eyes' conversion to a linear format does not compile: " + log);
        return false;
    }
    // It stays empty, but a core profile context refuses to draw with no vertex array bound.
    glGenVertexArrays(1, &s.linearCopyArray);
    return true;
}

// --- the chaperone ---

bool VROpenXR::GetPlayAreaRect(VRQuad* rect)
{
    State& s = *state_;
    // May make the session, so it needs the GL context just as WaitGetPoses does. The other two
    // floors have no play area behind them.
    if (!ensureSession() || s.roomType != XR_REFERENCE_SPACE_TYPE_STAGE)
        return false;
    XrExtent2Df bounds{};
    // A runtime without a marked area answers with a success code and a size of 0 by 0, so the
    // size has to be tested as well.
    if (XR_FAILED(xrGetReferenceSpaceBoundsRect(s.session, XR_REFERENCE_SPACE_TYPE_STAGE, &bounds)) ||
        bounds.width <= 0.0f || bounds.height <= 0.0f)
        return false;
    VRPlayAreaCorners(bounds.width, bounds.height, rect);
    return true;
}

// --- render models ---

int32_t VROpenXR::LoadRenderModelAsync(const char*, void** model)
{
    *model = nullptr;
    // Refused for each name, with the model set to null, so the caller has to draw controllers of
    // its own.
    return VRRenderModelInvalidModel;
}

const char* VROpenXR::GetRenderModelErrorNameFromEnum(int32_t error)
{
    return error == VRRenderModelNone ? "VRRenderModelError_None" : "VRRenderModelError_NotServedByOpenXR";
}

// --- input ---

int32_t VROpenXR::SetActionManifestPath(const char*)
{
    // The actions are the program's own, made as they are asked for.
    return VRInputNone;
}

int32_t VROpenXR::GetActionSetHandle(const char* path, uint64_t* handle)
{
    State& s = *state_;
    *handle = 0;
    for (int i = 0; i < SetCount; ++i) {
        if (std::strcmp(path, SetPaths[i]) != 0)
            continue;
        // Noted before the set is made, so it is remembered if the instance is away now or lost
        // later.
        s.askedSets[i] = true;
        // Without an instance (the runtime away at the start) the set is made with the
        // next one, as after a loss.
        if (!s.sets[i] && s.instance)
            createActionSet(i);
        // There is an instance but creating the set failed; createActionSet has logged why.
        if (!s.sets[i] && s.instance)
            return VRInputNameNotFound;
        *handle = static_cast<uint64_t>(i) + 1;
        return VRInputNone;
    }
    return VRInputNameNotFound;
}

// Makes one set on the present instance, which must exist. On failure the slot stays null, and the
// callers see it there.
void VROpenXR::createActionSet(int index)
{
    State& s = *state_;
    XrActionSetCreateInfo info = Typed<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
    std::strncpy(info.actionSetName, SetNames[index], XR_MAX_ACTION_SET_NAME_SIZE - 1);
    std::strncpy(info.localizedActionSetName, SetTexts[index], XR_MAX_LOCALIZED_ACTION_SET_NAME_SIZE - 1);
    const XrResult result = xrCreateActionSet(s.instance, &info, &s.sets[index]);
    if (XR_FAILED(result)) {
        s.sets[index] = XR_NULL_HANDLE;
        fail(std::string("xrCreateActionSet(") + SetNames[index] + ") -> " + ResultName(result));
    }
}

// Gives out the handle of an action and creates the action at its first request. Asking again
// returns the same handle. New actions have to be asked for before the session has taken its sets.
int32_t VROpenXR::GetActionHandle(const char* path, uint64_t* handle)
{
    State& s = *state_;
    *handle = 0;
    size_t index = 0;
    const ActionInfo* action = FindAction(path, &index);
    if (!action)
        return VRInputNameNotFound;
    if (!s.actions[index]) {
        // The number itself is not used: the call makes sure that the action's set exists, or is
        // noted for the next instance.
        uint64_t set = 0;
        // Actions are fixed once the session has taken its sets.
        if (s.attached || GetActionSetHandle(SetPaths[action->set], &set) != VRInputNone)
            return VRInputNameNotFound;
        s.asked[index] = true;
        // With no instance the handle is given out all the same; createInstance makes the action
        // later, and until then its getters report that there is nothing to read.
        if (s.instance && !createAction(index))
            return VRInputNameNotFound;
    }
    *handle = index + 1;
    return VRInputNone;
}

bool VROpenXR::createAction(size_t index)
{
    State& s = *state_;
    const ActionInfo& action = Actions[index];
    // The set could not be made, which createActionSet has logged already.
    if (!s.sets[action.set])
        return false;
    XrActionCreateInfo info = Typed<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
    std::strncpy(info.actionName, action.name, XR_MAX_ACTION_NAME_SIZE - 1);
    std::strncpy(info.localizedActionName, action.text, XR_MAX_LOCALIZED_ACTION_NAME_SIZE - 1);
    info.actionType = action.type;
    XrPath hands[2] = {};
    // Looked up here and not taken from State, whose hands are filled in only when a session binds
    // the actions.
    xrStringToPath(s.instance, "/user/hand/left", &hands[0]);
    xrStringToPath(s.instance, "/user/hand/right", &hands[1]);
    // OpenXR lets a hand be asked about only if the action named it at its creation.
    // GetDigitalActionData asks about the left and the right hand separately; one-hand actions are
    // used without a subaction path.
    if (action.hand < 0) {
        info.countSubactionPaths = 2;
        info.subactionPaths = hands;
    }
    const XrResult result = xrCreateAction(s.sets[action.set], &info, &s.actions[index]);
    if (XR_FAILED(result)) {
        s.actions[index] = XR_NULL_HANDLE;
        fail(std::string("xrCreateAction(") + action.name + ") -> " + ResultName(result));
        return false;
    }
    return true;
}

int32_t VROpenXR::GetInputSourceHandle(const char* path, uint64_t* handle)
{
    *handle = std::strcmp(path, "/user/hand/left") == 0    ? SourceLeft
              : std::strcmp(path, "/user/hand/right") == 0 ? SourceRight
              : std::strcmp(path, "/user/head") == 0       ? SourceHead
                                                           : 0;
    return *handle ? VRInputNone : VRInputNameNotFound;
}

// Brings the states of the given sets up to date. Button data changes only here, so it belongs
// before the GetDigitalActionData calls, once per round of reading: a second sync would already
// clear the change marks.
int32_t VROpenXR::UpdateActionState(VRActiveActionSet* sets, uint32_t setSize, uint32_t count)
{
    State& s = *state_;
    if (!s.session || !s.attached || !s.running || setSize != sizeof(VRActiveActionSet))
        return VRInputNoData;
    std::vector<XrActiveActionSet> active;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t set = sets[i].actionSet;
        // Handles run from 1 to SetCount. Others, and sets that could not be made, are skipped
        // without an error.
        if (set >= 1 && set <= SetCount && s.sets[set - 1])
            active.push_back({s.sets[set - 1], XR_NULL_PATH});
    }
    XrActionsSyncInfo sync = Typed<XrActionsSyncInfo>(XR_TYPE_ACTIONS_SYNC_INFO);
    sync.countActiveActionSets = static_cast<uint32_t>(active.size());
    sync.activeActionSets = active.data();
    const XrResult result = xrSyncActions(s.session, &sync);
    // Without focus the actions hold no input; that is no failure.
    return XR_FAILED(result) ? VRInputNoData : VRInputNone;
}

// Joins the two hands' buttons into one answer and names the hand that gave it.
int32_t VROpenXR::GetDigitalActionData(uint64_t action, VRDigitalActionData* data, uint32_t size, uint64_t)
{
    State& s = *state_;
    if (size != sizeof(VRDigitalActionData))
        return VRInputWrongType;
    *data = VRDigitalActionData{};
    // The handle is checked before it serves as an index. A valid handle also fails here while its
    // action is waiting for a new instance.
    if (action == 0 || action > ActionCount || !s.actions[action - 1] || !s.session)
        return VRInputInvalidHandle;
    if (Actions[action - 1].type != XR_ACTION_TYPE_BOOLEAN_INPUT)
        return VRInputWrongType;
    // The hand whose button changed speaks for the action; else one that holds it.
    for (int pass = 0; pass < 2; ++pass)
        for (int hand = 0; hand < 2; ++hand) {
            // Say the left trigger is held and the right one is pressed: pass 0 finds the right
            // hand changed and reports it, pressed and changed. After the next sync nothing has
            // changed, so pass 1 finds the left hand still holding and reports that. A release is
            // a change too and is reported in pass 0 with state false.
            XrActionStateGetInfo info = Typed<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
            info.action = s.actions[action - 1];
            info.subactionPath = s.hands[hand];
            XrActionStateBoolean state = Typed<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
            // Not active means that no input is bound on this hand or its controller is off, so it
            // has no say.
            if (XR_FAILED(xrGetActionStateBoolean(s.session, &info, &state)) || !state.isActive)
                continue;
            if (pass == 0 ? !state.changedSinceLastSync : !state.currentState)
                continue;
            data->active = true;
            data->activeOrigin = hand ? SourceRight : SourceLeft;
            data->state = state.currentState;
            data->changed = state.changedSinceLastSync;
            return VRInputNone;
        }
    // No hand changed or holds the button: the data stays cleared, which is a valid answer.
    return VRInputNone;
}

int32_t VROpenXR::GetPoseActionData(uint64_t action, int32_t, float, VRPoseActionData* data, uint32_t size,
                                    uint64_t)
{
    State& s = *state_;
    if (size != sizeof(VRPoseActionData))
        return VRInputWrongType;
    *data = VRPoseActionData{};
    // A pose needs a moment to be located at, and that comes from the open frame. Between frames
    // there is no data, though the handle is good.
    if (action == 0 || action > ActionCount || !s.actionSpaces[action - 1] || !s.frameBegun)
        return action == 0 || action > ActionCount ? VRInputInvalidHandle : VRInputNoData;
    XrSpaceLocation location = Typed<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
    // The same predicted time as the head's pose in WaitGetPoses, so hand and view fit together.
    if (XR_FAILED(xrLocateSpace(s.actionSpaces[action - 1], s.room, s.frame.predictedDisplayTime, &location)))
        return VRInputNoData;
    data->pose = PoseFromLocation(location);
    data->active = data->pose.poseValid;
    // Pose rows in Actions name hand 0 or 1, not -1, so the number can be tested as it stands.
    data->activeOrigin = Actions[action - 1].hand ? SourceRight : SourceLeft;
    return VRInputNone;
}

int32_t VROpenXR::TriggerHapticVibrationAction(uint64_t action, float, float durationSeconds, float frequency,
                                               float amplitude, uint64_t)
{
    State& s = *state_;
    if (action == 0 || action > ActionCount || !s.actions[action - 1] || !s.session)
        return VRInputInvalidHandle;
    if (Actions[action - 1].type != XR_ACTION_TYPE_VIBRATION_OUTPUT)
        return VRInputWrongType;
    XrHapticActionInfo info = Typed<XrHapticActionInfo>(XR_TYPE_HAPTIC_ACTION_INFO);
    info.action = s.actions[action - 1];
    XrHapticVibration vibration = Typed<XrHapticVibration>(XR_TYPE_HAPTIC_VIBRATION);
    // OpenXR counts in nanoseconds: 0.05 s becomes 50,000,000.
    vibration.duration = static_cast<XrDuration>(durationSeconds * 1e9f);
    vibration.frequency = frequency;
    vibration.amplitude = amplitude;
    const XrResult result =
        xrApplyHapticFeedback(s.session, &info, reinterpret_cast<const XrHapticBaseHeader*>(&vibration));
    return XR_FAILED(result) ? VRInputNoData : VRInputNone;
}

int32_t VROpenXR::GetOriginTrackedDeviceInfo(uint64_t origin, VROriginInfo* info, uint32_t size)
{
    // The head has a source handle too, but it is no controller and is refused here.
    if (size != sizeof(VROriginInfo) || (origin != SourceLeft && origin != SourceRight))
        return VRInputInvalidHandle;
    *info = VROriginInfo{};
    info->devicePath = origin;
    // The hands' source handles 1 and 2 are also the device indices at which WaitGetPoses stores
    // their poses, so no table is needed. Changing the one numbering would break the other.
    info->trackedDeviceIndex = static_cast<uint32_t>(origin);
    return VRInputNone;
}

}  // namespace zarn::vr
