// A headset window on the simulated headset for the hands', models', camera's and
// script tests: a scratch program folder (with the action manifest when asked), an
// application callback that does nothing, opening and an orderly close.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "HeadsetFrames.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "vr/DXWindowVR.h"
#include "vr/VRRuntimeSim.h"

namespace zarn::test {

class QuietVRCallback : public IDXWindowVRCallback {
public:
    void OnCreateObjects(DXWindow&) override {}
    void OnReleaseObjects() override {}
    void OnRenderGUI() override {}
    void OnHeadPose(float, float, float, float, float, float) override {}
    bool IsGUIActive() override { return false; }
};

class HeadsetTestWindow {
public:
    explicit HeadsetTestWindow(bool withManifest = false) : folder(scratchDir())
    {
        if (withManifest)
            std::filesystem::copy_file(std::string(ZARN_TESTS_DIR) + "/../vr/ActionManifest.json",
                                       folder / "ActionManifest.json");
        zarn::vr::VRSimulator::Instance().Reset();
        zarn::vr::SetVRRuntimeLibrary(nullptr);
        window = std::make_unique<DXWindowVR>(&callback, folder.string() + "/", folder.string());
        window->SetRuntimeSetting("sim");
    }
    ~HeadsetTestWindow()
    {
        Close();
        zarn::vr::SetVRRuntimeLibrary(nullptr);
        zarn::vr::VRSimulator::Instance().Reset();
    }
    HRESULT Open()
    {
        window->StartRenderThread();
        return window->WaitUntilReady();
    }
    // Ends the render loop (a stepped headset is let go first) and destroys the window.
    void Close()
    {
        if (!window)
            return;
        window->RequestStop();
        zarn::vr::VRSimulator::Instance().Release();
        window->JoinRenderThread();
        window.reset();
    }
    bool Run(const std::function<void()>& step) { return window->RunOnRenderThread(step); }
    // Lets `count` more frames of the headset pass.
    static bool Frames(uint64_t count) { return zarn::test::WaitForHeadsetFrames(count); }

    std::filesystem::path folder;
    QuietVRCallback callback;
    std::unique_ptr<DXWindowVR> window;
};

}  // namespace zarn::test
