// The script's VR object (type VRType, global VR): follows the headset and stages the
// VR room through the headset window. Without a window (the program runs without a
// headset) every member logs that VR is not active and does nothing.
//
// Vector results are handles that hand the engine their one reference.
//
// Threads: the members run on the script thread (or in a render hook under the script
// mutex); the window is set by the application under the script mutex.
#pragma once

#include <atomic>
#include <cstdint>

class AngleScriptVector;
class IApplication;
class IScriptVRWindow;
namespace AngelScript {
class asIScriptEngine;
}

class AngleScriptVR {
public:
    static constexpr int32_t ModeInactive = -1;

    explicit AngleScriptVR(IApplication* application) : application_(application) {}
    virtual ~AngleScriptVR() = default;

    void SetWindow(IScriptVRWindow* window) { window_.store(window); }
    void Register(AngelScript::asIScriptEngine* engine);

    void SetSceneOrientation(float yaw, float pitch, float roll, float speed);
    void SetScenePosition(float x, float y, float z, bool interpolate);
    void SetSceneScale(float x, float y, float z);
    void SetSpaceColor(float r, float g, float b);
    void SetShowComputer(bool show);
    void SetShowRoom(bool show);
    void SetMode(int32_t mode);
    bool GetShowComputer();
    bool GetShowRoom();
    int32_t GetMode();
    AngleScriptVector* GetHMDPos();
    AngleScriptVector* GetHMDRot();
    AngleScriptVector* GetHMDDir();

private:
    // The window, or null after logging `message`.
    IScriptVRWindow* window(const char* message);

    IApplication* application_;
    std::atomic<IScriptVRWindow*> window_{nullptr};
};
