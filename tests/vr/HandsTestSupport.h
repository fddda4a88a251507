// Shared by the hands' tests: the simulated headset started without a window, a host
// that records what the hands do to the C64's ports and the menu, and the debugger
// output collected line by line.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "menu/DebugOutput.h"
#include "menu/GUIManager.h"
#include "vr/VRControllerInput.h"
#include "vr/VRRuntime.h"
#include "vr/VRRuntimeSim.h"
#include "vr/VRSimInput.h"

namespace zarn::test {

inline std::string ManifestFolder()
{
    return std::string(ZARN_TESTS_DIR) + "/../vr";
}

// The controller poses of the default rig with the left controller turned by `pitch`
// degrees about its x axis (70: held upright) and `yaw` degrees about the vertical.
inline void PlaceLeftController(float pitch, float yaw = 0.0f, float y = 1.2f)
{
    zarn::vr::SimRig rig = zarn::vr::VRSimulator::Instance().GetRig();
    rig.keys[rig.leftController] = {zarn::vr::SimKeyframe{0.0, -0.2f, y, -0.3f, yaw, pitch, 0.0f, true}};
    zarn::vr::VRSimulator::Instance().SetRig(rig);
}

class RecordingHandsHost : public IVRHandsHost {
public:
    struct Call {
        char what;  // 'S' set, 'R' release
        int32_t port;
        uint32_t bits;
        bool operator==(const Call&) const = default;
    };
    bool HasComputer() override { return computer; }
    void SetJoystick(int32_t port, uint32_t bits) override
    {
        calls.push_back({'S', port, bits});
        pins[port & 3] |= bits;
    }
    void ReleaseJoystick(int32_t port, uint32_t bits) override
    {
        calls.push_back({'R', port, bits});
        pins[port & 3] &= ~bits;
    }
    uint32_t GetJoystick(int32_t port) override { return pins[port & 3]; }
    void OnJoystickCalibration(int32_t id, bool start) override { calibrations.emplace_back(id, start); }
    int32_t GetMenuState() override { return menuState; }
    void ShowMenu(bool open) override
    {
        shown.push_back(open);
        menuState = open ? (menuState >= 2 ? 3 : 1) : (menuState >= 2 ? 2 : 0);
    }
    void SetMenuState(int32_t state) override
    {
        setStates.push_back(state);
        menuState = state;
    }
    void MenuKey(uint32_t scope, int32_t key, bool down) override
    {
        std::lock_guard<std::mutex> guard(keyLock);
        keys.push_back({scope, key, down});
    }
    std::vector<std::tuple<uint32_t, int32_t, bool>> Keys()
    {
        std::lock_guard<std::mutex> guard(keyLock);
        return keys;
    }

    bool computer = true;
    uint32_t pins[4] = {};
    std::vector<Call> calls;
    std::vector<std::pair<int32_t, bool>> calibrations;
    int32_t menuState = 0;
    std::vector<bool> shown;
    std::vector<int32_t> setStates;
    std::mutex keyLock;
    std::vector<std::tuple<uint32_t, int32_t, bool>> keys;
};

// Collects the debugger output while it lives.
class DebugLines {
public:
    DebugLines() { previous_ = ZARNMenu::SetDebugOutputSink(&DebugLines::sink); Clear(); }
    ~DebugLines() { ZARNMenu::SetDebugOutputSink(previous_); }
    static void Clear()
    {
        std::lock_guard<std::mutex> guard(lock());
        lines().clear();
    }
    static std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(lock());
        return lines();
    }

private:
    static void sink(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(lock());
        lines().push_back(text);
    }
    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    ZARNMenu::DebugOutputSink previous_ = nullptr;
};

// The simulated headset started as a runtime without a window, as the window's opening
// does, for the input interface.
class SimulatedRuntime {
public:
    SimulatedRuntime()
    {
        zarn::vr::VRSimulator::Instance().Reset();
        zarn::vr::SetVRRuntimeLibrary(&zarn::vr::VRSimulator::Instance());
        int32_t error = 0;
        zarn::vr::VRInit(&error, zarn::vr::VRApplicationScene);
        input = zarn::vr::VRInterface<zarn::vr::IVRInput>(zarn::vr::VRInputVersion, &error);
    }
    ~SimulatedRuntime()
    {
        zarn::vr::VRShutdown();
        zarn::vr::SetVRRuntimeLibrary(nullptr);
        zarn::vr::VRSimulator::Instance().Reset();
    }
    zarn::vr::IVRInput* input = nullptr;
};

}  // namespace zarn::test
