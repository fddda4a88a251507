// The simulated headset: a runtime backend with a headset and two controllers whose
// poses follow keyframes, a play area, eyes of a fixed size and a compositor that
// keeps a copy of each submitted eye. It paces frames at its rate, or, when stepped,
// hands out exactly the frames a test allows. Failure switches make each part of the
// start and each submit fail on purpose.
//
// Rig file (text, one entry per line, '#' starts a comment):
//   eye <width> <height>
//   playarea <width> <depth>            metres, centred on the origin
//   rate <frames per second>
//   start <seconds>                     the runtime takes this long to start
//   controller <device index> left|right
//   key <device> <seconds> <x> <y> <z> <yaw> <pitch> <roll> [untracked]
//   action <seconds> <action path> press|release left|right|other
// Angles in degrees; a device between two keys moves linearly; "untracked" keys make
// its pose invalid. An action line switches a boolean action of the manifest (such as
// /actions/menu/in/Open) at that time, as coming from that hand (other: a gamepad).
// Keys of one device, and action lines, are in time order. Times are the headset's:
// frames delivered / rate, from the start.
//
// The program reads a rig file when the runtime starts and ZARN_VR_RIG names one; the
// headset's time then starts at zero. A file that cannot be read fails the start with
// VRInitFileNotFound and the file's fault as its text.
//
// Threads: the runtime calls come from the VR render thread; the test interface may
// be used from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vr/VRRuntime.h"
#include "vr/VRSimInput.h"

namespace zarn::vr {

namespace SimFail {
inline constexpr uint32_t Init = 0x01;            // the start fails (no headset)
inline constexpr uint32_t SystemVersion = 0x02;   // the system interface version is not valid
inline constexpr uint32_t RenderModels = 0x04;
inline constexpr uint32_t Compositor = 0x08;
inline constexpr uint32_t Chaperone = 0x10;       // no play area
inline constexpr uint32_t SubmitLeft = 0x20;
inline constexpr uint32_t SubmitRight = 0x40;
}  // namespace SimFail

struct SimKeyframe {
    double seconds = 0.0;
    float x = 0, y = 0, z = 0;
    float yaw = 0, pitch = 0, roll = 0;  // degrees
    bool tracked = true;
};

struct SimRig {
    uint32_t eyeWidth = 256;
    uint32_t eyeHeight = 256;
    float playWidth = 2.0f;
    float playDepth = 1.5f;
    double rate = 90.0;
    double startSeconds = 0.0;
    int32_t leftController = 1;
    int32_t rightController = 2;
    std::map<int32_t, std::vector<SimKeyframe>> keys;  // device -> keys in time order
    std::vector<SimActionKey> actions;                 // in time order

    // The headset at 1.7 m looking along -z, the controllers ahead of it.
    static SimRig Default();
    // False with a message for a line that cannot be read.
    static bool Load(const std::filesystem::path& path, SimRig& rig, std::string* error);
};

// A copy of a submitted eye: RGBA8, top row first.
struct SimEyeImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
};

// The pose of a rig key as the runtime gives it (translation in the fourth column).
VRMatrix34 SimPoseMatrix(const SimKeyframe& key);

class VRSimulator : public VRRuntimeLibrary,
                    public IVRSystem,
                    public IVRCompositor,
                    public IVRChaperone,
                    public IVRRenderModels {
public:
    static VRSimulator& Instance();

    // --- the test interface ---
    // Back to the default rig, free running, no failures, nothing counted.
    void Reset();
    void SetRig(const SimRig& rig);
    SimRig GetRig();
    void SetFailures(uint32_t failures) { failures_.store(failures); }
    // Stepped: WaitGetPoses returns only for frames granted by Step.
    void SetStepped(bool stepped);
    void Step(uint32_t frames = 1);
    // Grants frames without end (for closing down a stepped run).
    void Release();
    // Waits until `count` frames have been delivered; false after the time-out, or at
    // once when the runtime is shut down meanwhile.
    bool WaitForFrames(uint64_t count, int32_t timeoutMs);
    // Stepped: waits until a pose wait is held for want of a step; false after the
    // time-out.
    bool WaitUntilParked(int32_t timeoutMs);
    uint64_t FrameCount();
    bool IsRunning();
    int32_t InitCount();
    int32_t ShutdownCount();
    int32_t SubmitCount(VREye eye);
    SimEyeImage LastEye(VREye eye);
    // Queues an event that PollNextEvent hands out.
    void PushEvent(uint32_t type);
    // The pose of a hand's controller (0 left, 1 right) at the last frame, and the
    // headset's time then; the input actions read them (VRSimInput.cpp).
    VRPose HandPose(int32_t hand);
    double CurrentSeconds();

    // --- VRRuntimeLibrary ---
    uint32_t InitInternal2(int32_t* error, int32_t applicationType, const char* startupInfo) override;
    uint32_t GetInitToken() override;
    bool IsInterfaceVersionValid(const char* version) override;
    void* GetGenericInterface(const char* version, int32_t* error) override;
    void ShutdownInternal() override;
    const char* GetVRInitErrorAsEnglishDescription(int32_t error) override;

    // --- IVRSystem ---
    void GetRecommendedRenderTargetSize(uint32_t* width, uint32_t* height) override;
    VRMatrix44 GetProjectionMatrix(VREye eye, float nearZ, float farZ) override;
    VRMatrix34 GetEyeToHeadTransform(VREye eye) override;
    int32_t GetTrackedDeviceClass(uint32_t index) override;
    bool PollNextEvent(VREvent* event, uint32_t size) override;
    const char* GetEventTypeNameFromEnum(uint32_t type) override;

    // --- IVRCompositor ---
    int32_t WaitGetPoses(VRPose* renderPoses, uint32_t renderCount, VRPose* gamePoses,
                         uint32_t gameCount) override;
    int32_t Submit(VREye eye, const VRTextureRef* texture, const void* bounds, uint32_t flags) override;
    bool CanRenderScene() override { return true; }

    // --- IVRChaperone ---
    bool GetPlayAreaRect(VRQuad* rect) override;

    // --- IVRRenderModels (VRSimModels.cpp): a small controller model with two parts
    // and a laser pointer; each load reports "loading" three times first ---
    int32_t LoadRenderModelAsync(const char* name, void** model) override;
    const char* GetRenderModelErrorNameFromEnum(int32_t error) override;
    void FreeRenderModel(void* model) override;
    int32_t LoadTextureAsync(int32_t id, VRRenderModelTextureMap** texture) override;
    void FreeTexture(VRRenderModelTextureMap* texture) override;
    int32_t LoadTextureGLAsync(int32_t id, uint32_t* texture) override;
    void FreeTextureGL(uint32_t texture) override;
    uint32_t GetComponentCount(const char* model) override;
    uint32_t GetComponentName(const char* model, uint32_t index, char* name, uint32_t size) override;
    uint32_t GetComponentRenderModelName(const char* model, const char* component, char* name,
                                         uint32_t size) override;
    uint32_t GetStringTrackedDeviceProperty(uint32_t index, int32_t property, char* value, uint32_t size,
                                            int32_t* error) override;
    // Test interface of the models: how often a model was asked for, how many models and
    // textures are out, and a controller's model name ("" for none).
    int32_t ModelRequests(const std::string& name);
    int32_t ModelsOut();
    int32_t TexturesOut();
    void SetDeviceModelName(int32_t device, const std::string& name);

    static constexpr float EyeSeparation = 0.064f;

private:
    VRSimulator() { Reset(); }
    VRPose poseAt(int32_t device, double seconds);
    // The rig that ZARN_VR_RIG names, read at the start; false with the fault kept.
    bool loadRigFromEnvironment();

    std::mutex lock_;
    std::condition_variable changed_;
    SimRig rig_;
    std::atomic<uint32_t> failures_{0};
    bool running_ = false;
    uint32_t token_ = 0;
    bool stepped_ = false;
    bool released_ = false;
    uint64_t granted_ = 0;
    uint64_t frames_ = 0;
    int32_t parked_ = 0;  // pose waits held for a step
    int64_t nextFrameNs_ = 0;
    int32_t initCount_ = 0;
    int32_t shutdownCount_ = 0;
    int32_t submitCount_[2] = {0, 0};
    SimEyeImage eyes_[2];
    SimEyeImage spareEyes_[2];  // the copies before the last, their memory reused
    std::vector<uint32_t> events_;
    std::map<std::string, int32_t> modelRequests_;
    std::map<int32_t, int32_t> textureRequests_;
    std::map<int32_t, std::string> deviceModelNames_;
    int32_t modelsOut_ = 0;
    std::string rigError_;
    int32_t texturesOut_ = 0;
};

}  // namespace zarn::vr
