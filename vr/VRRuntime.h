// The headset runtime as the VR window sees it: six entry points of a runtime library
// and four versioned interfaces, with the runtime's data layouts (3 x 4 pose rows with
// the translation in the fourth column, a valid flag per pose). A process-wide cache
// keeps the interface pointers for one init token; a new token empties it.
//
// A backend is picked by the setting "VRRuntime" or the environment variable
// ZARN_VR_RUNTIME: "openxr" (also the default) is the OpenXR runtime the system names
// (VRRuntimeOpenXR.h), "sim" the simulated headset of VRRuntimeSim.h. Without an
// OpenXR runtime, loading fails with the reason.
//
// Threads: the VR render thread makes every call; the simulator's test interface is
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zarn::vr {

struct VRMatrix34 {
    float m[3][4];
};
struct VRMatrix44 {
    float m[4][4];
};
struct VRVector3 {
    float v[3];
};
struct VRQuad {
    VRVector3 corners[4];
};

struct VRPose {
    VRMatrix34 deviceToTracking;
    VRVector3 velocity;
    VRVector3 angularVelocity;
    int32_t trackingResult;  // 200: running fine
    bool poseValid;
    bool connected;
};

inline constexpr uint32_t VRMaxDevices = 64;
inline constexpr uint32_t VRHeadsetIndex = 0;

// The eye height above the floor that the room is laid out for, standing: where a
// runtime knows no floor, the floor lies this far below the headset's start.
inline constexpr float VRStandingEyeHeight = 1.7f;

enum VREye : int32_t { VREyeLeft = 0, VREyeRight = 1 };

// Tracked device classes.
inline constexpr int32_t VRDeviceInvalid = 0;
inline constexpr int32_t VRDeviceHeadset = 1;
inline constexpr int32_t VRDeviceController = 2;

// An eye picture handed to the compositor: here an OpenGL texture name.
inline constexpr int32_t VRTextureOpenGL = 1;
struct VRTextureRef {
    uint64_t handle;
    int32_t type;
    int32_t colorSpace;  // 0: automatic
};

struct VREvent {
    uint32_t eventType;
    uint32_t deviceIndex;
    float ageSeconds;
    uint8_t data[52];
};
static_assert(sizeof(VREvent) == 64);

// Errors of the start and of interface requests.
inline constexpr int32_t VRInitNone = 0;
inline constexpr int32_t VRInitNoHeadset = 108;
inline constexpr int32_t VRInitFileNotFound = 103;  // a file the runtime needs is missing or unreadable
inline constexpr int32_t VRInitInterfaceNotFound = 105;
inline constexpr int32_t VRInitNotStarted = 1;

inline constexpr int32_t VRApplicationScene = 1;

// Compositor errors.
inline constexpr int32_t VRCompositorNone = 0;
inline constexpr int32_t VRCompositorSubmitFailed = 101;

inline constexpr const char* VRSystemVersion = "IVRSystem_019";
inline constexpr const char* VRCompositorVersion = "IVRCompositor_022";
inline constexpr const char* VRChaperoneVersion = "IVRChaperone_003";
inline constexpr const char* VRRenderModelsVersion = "IVRRenderModels_006";

// Tracked device properties.
inline constexpr int32_t VRPropRenderModelName = 1003;

class IVRSystem {
public:
    virtual ~IVRSystem() = default;
    // A text property: its length with the terminating zero (0: none); the text is
    // copied when `value` has room for it.
    virtual uint32_t GetStringTrackedDeviceProperty(uint32_t, int32_t, char*, uint32_t, int32_t* error)
    {
        if (error)
            *error = 1;
        return 0;
    }
    virtual void GetRecommendedRenderTargetSize(uint32_t* width, uint32_t* height) = 0;
    virtual VRMatrix44 GetProjectionMatrix(VREye eye, float nearZ, float farZ) = 0;
    virtual VRMatrix34 GetEyeToHeadTransform(VREye eye) = 0;
    virtual int32_t GetTrackedDeviceClass(uint32_t index) = 0;
    virtual bool PollNextEvent(VREvent* event, uint32_t size) = 0;
    virtual const char* GetEventTypeNameFromEnum(uint32_t type) = 0;
};

class IVRCompositor {
public:
    virtual ~IVRCompositor() = default;
    // Blocks until the compositor wants the next frame.
    virtual int32_t WaitGetPoses(VRPose* renderPoses, uint32_t renderCount, VRPose* gamePoses,
                                 uint32_t gameCount) = 0;
    virtual int32_t Submit(VREye eye, const VRTextureRef* texture, const void* bounds, uint32_t flags) = 0;
    // True when the headset shows the frame being drawn (asked before its eyes are
    // submitted); false while it shows none of the program's frames.
    virtual bool CanRenderScene() = 0;
};

class IVRChaperone {
public:
    virtual ~IVRChaperone() = default;
    virtual bool GetPlayAreaRect(VRQuad* rect) = 0;
};

// A device's render model as the runtime holds it: 32-byte vertices, three 16-bit
// indices per triangle, and the id of its diffuse texture (negative: none).
struct VRRenderModelVertex {
    float position[3];
    float normal[3];
    float texcoord[2];
};
static_assert(sizeof(VRRenderModelVertex) == 32);
struct VRRenderModel {
    const VRRenderModelVertex* vertices;
    uint32_t vertexCount;
    const uint16_t* indices;
    uint32_t triangleCount;
    int32_t diffuseTextureId;
};
struct VRRenderModelTextureMap {
    uint16_t width;
    uint16_t height;
    const uint8_t* rgba;
};
inline constexpr int32_t VRRenderModelNone = 0;
inline constexpr int32_t VRRenderModelLoading = 100;
inline constexpr int32_t VRRenderModelInvalidModel = 301;
inline constexpr int32_t VRRenderModelInvalidTexture = 400;

class IVRRenderModels {
public:
    virtual ~IVRRenderModels() = default;
    // 100: still loading; other non-zero values: failed. `model` is a VRRenderModel.
    virtual int32_t LoadRenderModelAsync(const char* name, void** model) = 0;
    virtual const char* GetRenderModelErrorNameFromEnum(int32_t error) = 0;
    virtual void FreeRenderModel(void*) {}
    virtual int32_t LoadTextureAsync(int32_t, VRRenderModelTextureMap** texture)
    {
        *texture = nullptr;
        return VRRenderModelInvalidTexture;
    }
    virtual void FreeTexture(VRRenderModelTextureMap*) {}
    // The texture made on the caller's context: an OpenGL texture name.
    virtual int32_t LoadTextureGLAsync(int32_t, uint32_t* texture)
    {
        *texture = 0;
        return VRRenderModelInvalidTexture;
    }
    virtual void FreeTextureGL(uint32_t) {}
    // Parts of a model; the names' lengths with the terminating zero (0: none), copied
    // when the buffer has room.
    virtual uint32_t GetComponentCount(const char*) { return 0; }
    virtual uint32_t GetComponentName(const char*, uint32_t, char*, uint32_t) { return 0; }
    virtual uint32_t GetComponentRenderModelName(const char*, const char*, char*, uint32_t) { return 0; }
};

// Controller input through actions: handles named by manifest paths, boolean and pose
// actions read once per UpdateActionState, vibration outputs.
inline constexpr const char* VRInputVersion = "IVRInput_010";
inline constexpr int32_t VRInputNone = 0;
inline constexpr int32_t VRInputNameNotFound = 2;
inline constexpr int32_t VRInputWrongType = 3;
inline constexpr int32_t VRInputInvalidHandle = 4;
inline constexpr int32_t VRInputNoData = 15;
inline constexpr int32_t VRTrackingUniverseStanding = 1;

struct VRActiveActionSet {
    uint64_t actionSet;
    uint64_t restrictedToDevice;
    uint64_t secondaryActionSet;
    uint32_t padding;
    int32_t priority;
};
static_assert(sizeof(VRActiveActionSet) == 32);

struct VRDigitalActionData {
    bool active;
    uint64_t activeOrigin;
    bool state;
    bool changed;
    float updateTime;
};

struct VRPoseActionData {
    bool active;
    uint64_t activeOrigin;
    VRPose pose;
};

struct VROriginInfo {
    uint64_t devicePath;
    uint32_t trackedDeviceIndex;
    char renderModelComponentName[128];
};

class IVRInput {
public:
    virtual ~IVRInput() = default;
    virtual int32_t SetActionManifestPath(const char* path) = 0;
    virtual int32_t GetActionSetHandle(const char* path, uint64_t* handle) = 0;
    virtual int32_t GetActionHandle(const char* path, uint64_t* handle) = 0;
    virtual int32_t GetInputSourceHandle(const char* path, uint64_t* handle) = 0;
    virtual int32_t UpdateActionState(VRActiveActionSet* sets, uint32_t setSize, uint32_t count) = 0;
    virtual int32_t GetDigitalActionData(uint64_t action, VRDigitalActionData* data, uint32_t size,
                                         uint64_t restrictToDevice) = 0;
    virtual int32_t GetPoseActionData(uint64_t action, int32_t universe, float secondsFromNow, VRPoseActionData* data,
                                      uint32_t size, uint64_t restrictToDevice) = 0;
    virtual int32_t TriggerHapticVibrationAction(uint64_t action, float startSecondsFromNow, float durationSeconds,
                                                 float frequency, float amplitude, uint64_t restrictToDevice) = 0;
    virtual int32_t GetOriginTrackedDeviceInfo(uint64_t origin, VROriginInfo* info, uint32_t size) = 0;
};

// The headset's own camera. A frame comes as its pixels (RGBA, top row first) with a
// number that changes with every new picture, in place of a texture view of another
// device; a caller sees a new picture by its number.
inline constexpr const char* VRTrackedCameraVersion = "IVRTrackedCamera_006";
inline constexpr int32_t VRCameraNone = 0;
inline constexpr int32_t VRCameraNotSupported = 103;
inline constexpr int32_t VRCameraNoFrame = 111;
inline constexpr int32_t VRCameraBufferTooSmall = 112;
inline constexpr int32_t VRFrameDistorted = 0;
inline constexpr int32_t VRFrameUndistorted = 1;
inline constexpr int32_t VRFrameMaximumUndistorted = 2;

class IVRTrackedCamera {
public:
    virtual ~IVRTrackedCamera() = default;
    virtual int32_t HasCamera(uint32_t device, bool* hasCamera) = 0;
    virtual int32_t GetCameraFrameSize(uint32_t device, int32_t frameType, uint32_t* width, uint32_t* height,
                                       uint32_t* bufferSize) = 0;
    virtual int32_t GetCameraIntrinsics(uint32_t device, uint32_t camera, int32_t frameType, float focal[2],
                                        float centre[2]) = 0;
    virtual int32_t AcquireVideoStreamingService(uint32_t device, uint64_t* handle) = 0;
    virtual int32_t ReleaseVideoStreamingService(uint64_t handle) = 0;
    virtual int32_t GetVideoStreamFrame(uint64_t handle, int32_t frameType, uint8_t* rgba, uint32_t bufferSize,
                                        uint32_t* width, uint32_t* height, uint32_t* sequence) = 0;
};

// The entry points of a runtime library.
class VRRuntimeLibrary {
public:
    virtual ~VRRuntimeLibrary() = default;
    virtual uint32_t InitInternal2(int32_t* error, int32_t applicationType, const char* startupInfo) = 0;
    virtual uint32_t GetInitToken() = 0;
    virtual bool IsInterfaceVersionValid(const char* version) = 0;
    virtual void* GetGenericInterface(const char* version, int32_t* error) = 0;
    virtual void ShutdownInternal() = 0;
    virtual const char* GetVRInitErrorAsEnglishDescription(int32_t error) = 0;
};

// Binds the runtime once: the backend named by `setting`, else by ZARN_VR_RUNTIME.
// Null with `systemError` set (ENOENT) and `why` saying what is missing when there is
// none.
VRRuntimeLibrary* LoadVRRuntime(const std::string& setting, int32_t* systemError, std::string* why = nullptr);
// Tests put a backend in place directly (null removes it).
void SetVRRuntimeLibrary(VRRuntimeLibrary* library);
VRRuntimeLibrary* GetVRRuntimeLibrary();

// Starts the runtime as the given application type and answers its system interface;
// null with the error on failure. A runtime whose system interface version is not
// valid is shut down again (error 105).
IVRSystem* VRInit(int32_t* error, int32_t applicationType);
void VRShutdown();
// A versioned interface through the cache; null with the error when it cannot be had.
void* VRGetInterface(const char* version, int32_t* error);
template <class T>
T* VRInterface(const char* version, int32_t* error)
{
    return static_cast<T*>(VRGetInterface(version, error));
}
const char* VRInitErrorText(int32_t error);
// The name of the runtime bound by LoadVRRuntime, for its messages ("OpenXR").
const char* VRRuntimeName();

// The runtimes' shared texts of the start errors above ("Unknown error" for others).
const char* VRInitErrorDescription(int32_t error);
// A play area `width` x `depth` metres centred on the origin, as GetPlayAreaRect gives it:
// right front, left front, left back, right back (front is -z), on the floor.
void VRPlayAreaCorners(float width, float depth, VRQuad* rect);

}  // namespace zarn::vr
