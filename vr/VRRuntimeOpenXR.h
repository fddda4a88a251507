// The headset runtime over OpenXR: the runtime interface of VRRuntime.h served by
// whatever OpenXR runtime the system names (the loader reads XR_RUNTIME_JSON, else the
// active_runtime.json of the XDG configuration folders). Real headsets on Linux are
// served this way.
//
// The instance and the system are made when the runtime starts; the session, its
// spaces, the eye swapchains and the controller actions when a call first needs them
// on the render thread, whose current GLX context is the session's graphics binding.
// The session then follows the runtime's state machine: begun when READY, ended when
// STOPPING, destroyed when EXITING (no new one: the runtime ended it) or when lost;
// after a loss a new session (after an instance loss a new instance too) is asked for
// every half second until the runtime is back, also by a window started while it is
// still away after it was lost (a display restart). Shut-down asks a running session
// to exit and ends it once the runtime stops it. Each of these steps is logged once.
//
// The room's space is the play area (STAGE) where the runtime has one, else the floor
// it estimates (LOCAL_FLOOR), else the standing eye height below where the headset
// started (LOCAL). The eyes go to sRGB swapchains where offered (their values are
// display-ready), else are decoded into a linear format.
//
// WaitGetPoses waits for and begins an OpenXR frame; the right eye's Submit ends it
// with a projection layer of both eyes. The manifest's actions are OpenXR actions of
// the same names, with suggested bindings for every action on each common controller
// that has an input for it (stick and pad directions through XR_EXT_dpad_binding).
//
// Threads: the VR render thread makes every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "vr/VRRuntime.h"

namespace zarn::vr {

// The runtime manifest that the OpenXR loader would use; empty with `why` set when
// there is none.
std::filesystem::path FindOpenXRRuntimeManifest(std::string* why);

class VROpenXR : public VRRuntimeLibrary,
                 public IVRSystem,
                 public IVRCompositor,
                 public IVRChaperone,
                 public IVRRenderModels,
                 public IVRInput {
public:
    static VROpenXR& Instance();
    ~VROpenXR() override;

    // The manifest found for the texts of a failed start.
    void SetManifest(const std::filesystem::path& manifest) { manifest_ = manifest; }

    // --- VRRuntimeLibrary ---
    uint32_t InitInternal2(int32_t* error, int32_t applicationType, const char* startupInfo) override;
    uint32_t GetInitToken() override { return token_; }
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
    int32_t WaitGetPoses(VRPose* renderPoses, uint32_t renderCount, VRPose* gamePoses, uint32_t gameCount) override;
    int32_t Submit(VREye eye, const VRTextureRef* texture, const void* bounds, uint32_t flags) override;
    bool CanRenderScene() override;

    // --- IVRChaperone ---
    bool GetPlayAreaRect(VRQuad* rect) override;

    // --- IVRRenderModels: OpenXR hands out no controller models ---
    int32_t LoadRenderModelAsync(const char* name, void** model) override;
    const char* GetRenderModelErrorNameFromEnum(int32_t error) override;

    // --- IVRInput ---
    int32_t SetActionManifestPath(const char* path) override;
    int32_t GetActionSetHandle(const char* path, uint64_t* handle) override;
    int32_t GetActionHandle(const char* path, uint64_t* handle) override;
    int32_t GetInputSourceHandle(const char* path, uint64_t* handle) override;
    int32_t UpdateActionState(VRActiveActionSet* sets, uint32_t setSize, uint32_t count) override;
    int32_t GetDigitalActionData(uint64_t action, VRDigitalActionData* data, uint32_t size,
                                 uint64_t restrictToDevice) override;
    int32_t GetPoseActionData(uint64_t action, int32_t universe, float secondsFromNow, VRPoseActionData* data,
                              uint32_t size, uint64_t restrictToDevice) override;
    int32_t TriggerHapticVibrationAction(uint64_t action, float startSecondsFromNow, float durationSeconds,
                                         float frequency, float amplitude, uint64_t restrictToDevice) override;
    int32_t GetOriginTrackedDeviceInfo(uint64_t origin, VROriginInfo* info, uint32_t size) override;

    struct State;

private:
    VROpenXR();
    // The instance with the extensions the runtime offers, and the headset.
    bool createInstance(std::string* why);
    bool findSystem(std::string* why);
    // A session when there is none: made at once the first time, then asked for again
    // every half second while the runtime or the headset is away.
    bool ensureSession();
    bool createSession(std::string* why);
    bool createRoomSpaces(std::string* why);
    bool createSwapchains(std::string* why);
    void bindActions();
    void createActionSet(int index);
    bool createAction(size_t index);
    void destroySession();
    void destroyInstance();
    // True when the result tells of a lost session or instance, which then goes.
    bool lost(int32_t result, const std::string& during);
    void pollEvents();
    void sessionStateChanged(int32_t state);
    void endSessionForShutdown();
    int32_t emptyFrame();
    void endFrame();
    void copyEye(uint32_t eye, uint32_t image);
    bool makeLinearCopy();
    void fail(const std::string& text);
    void note(const std::string& text);
    void retryLater(const std::string& why);
    void frameFailed(const std::string& text);

    // Waits for a runtime that was away when the last window closed: the start
    // succeeds, and the instance and the headset are asked for as after a loss.
    uint32_t awaitRuntime(const std::string& why, int32_t* error);

    std::unique_ptr<State> state_;
    std::filesystem::path manifest_;
    std::string lastError_;
    uint32_t token_ = 0;
    // Kept across a shut-down: the runtime (or its headset) was away when the window
    // closed (a display restart during an outage), and the eyes it had.
    bool awayAtShutdown_ = false;
    uint32_t awayEyeWidth_ = 0, awayEyeHeight_ = 0;
};

}  // namespace zarn::vr
