// The program with -vr on the simulated headset and the genuine ROMs: a controller held
// upright for 2 s and then tilted moves the C64's joystick (as CIA1 reads it), a touch
// on the headset keyboard's Return key sets the key matrix, the Open action opens the
// menu, and the controllers' vibrations are in the headset's log.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "AppStart.h"
#include "MenuStart.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "app/MainApplication.h"
#include "core/Log.h"
#include "machine/Computer.h"
#include "menu/GUIManager.h"
#include "menu/GUIMessage.h"
#include "vr/DXWindowVR.h"
#include "vr/InputAction.h"
#include "vr/VRRuntimeSim.h"
#include "vr/VRSimInput.h"

namespace {

using namespace std::chrono_literals;
using zarn::vr::SimKeyframe;
using zarn::vr::SimOrigin;
using zarn::vr::VRSimInput;
using zarn::vr::VRSimulator;

constexpr int64_t PalFrameCycles = 19656;

// The left controller turned by `pitch` degrees (70: upright, 25: tilted ahead).
void HoldLeft(float pitch)
{
    zarn::vr::SimRig rig = VRSimulator::Instance().GetRig();
    rig.keys[rig.leftController] = {SimKeyframe{0.0, -0.2f, 1.2f, -0.3f, 0.0f, pitch, 0.0f, true}};
    VRSimulator::Instance().SetRig(rig);
}

template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = 20s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST(VRHandsDisplayThreadTest, ControllersDriveTheJoystickKeysAndMenu)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    const std::filesystem::path scratch = zarn::test::scratchDir();
    setenv("XDG_DOCUMENTS_DIR", scratch.c_str(), 1);
    SetLogFilePath((scratch / "ZARN.log").string());
    VRSimulator::Instance().Reset();
    zarn::vr::SetVRRuntimeLibrary(nullptr);
    setenv("ZARN_VR_RUNTIME", "sim", 1);
    // Under a sanitizer on a busy machine the headset takes longer than 10 s to open.
    std::filesystem::create_directories(scratch / "ZARN");
    std::ofstream(scratch / "ZARN" / "ZARN.ini", std::ios::binary) << ">VR\r\n      ReadyWait=300\r\n<VR\r\n";
    std::vector<std::string> words = {"-warp", "-limitcycles", std::to_string(30 * PalFrameCycles)};
    zarn::test::AddGenuineRomArguments(words);
    words.push_back("-vr");
    // The start-up steps up to the display and the clock, with the shipped menu.
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    auto app = zarn::test::StartApplication(argv, (zarn::test::ProgramFolder() / "GUI.xml").string());
    app->SetIconFolder((zarn::test::ProgramFolder() / "icons").string());
    ASSERT_TRUE(app->InitDrives());
    app->SetupPALNTSC();
    ASSERT_TRUE(app->OpenDisplay());
    ASSERT_TRUE(app->StartClock());
    DXWindowVR* window = app->GetVRWindow();
    ASSERT_NE(window, nullptr);
    app->WaitForEmulation();  // the machine stands still; the headset runs on
    Computer* c64 = app->GetComputer();
    ASSERT_NE(c64, nullptr);
    VRSimInput& input = VRSimInput::Instance();
    input.ClearHaptics();

    ZARNMenu::GUIManager* menu = app->GetGUIManager();
    ASSERT_NE(menu, nullptr);
    const auto showing = [&](int32_t id) {
        std::vector<std::shared_ptr<ZARNMenu::GUIMessage>> messages;
        menu->GetActiveMessages(messages);
        for (const auto& m : messages)
            if (m->id == id)
                return true;
        return false;
    };
    // Upright: joystick mode, which the application shows (message 20, 2 s); after the
    // calibration the tilt ahead is "up" on port 1.
    HoldLeft(70.0f);
    ASSERT_TRUE(WaitUntil([&] { return showing(20); }));
    const auto calibrating = std::chrono::steady_clock::now();
    HoldLeft(25.0f);
    ASSERT_TRUE(WaitUntil([&] { return (c64->getCIA1().peek(0xDC01) & 0x01) == 0; }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - calibrating, 1900ms);
    EXPECT_TRUE(showing(21));  // and that it is ready (1 s)
    EXPECT_EQ(c64->getJoystick(1) & 0x1F, 0x01u);
    // Lowered to pointing ahead: everything on the port is let go.
    HoldLeft(-20.0f);
    ASSERT_TRUE(WaitUntil([&] { return (c64->getCIA1().peek(0xDC01) & 0x1F) == 0x1F; }));

    // A touch on the headset keyboard's Return key.
    const VRKeyboard& keyboard = window->Keyboard();
    const VRKeyRow& ret = VRKeyLayout[47];
    const float u = 1.0f - (ret.x + ret.width / 2 - keyboard.minX) / keyboard.width;
    const float v = (ret.z + ret.depth / 2 - keyboard.minZ) / keyboard.depth;
    ASSERT_TRUE(window->RunOnRenderThread(
        [&] { window->OnCollision("KeyboardCollisionPlane", "RightHandCollisionRay", 0.0135f, u, v, true); }));
    uint32_t rows = 0, columns = 0;
    c64->getKeyboard().getPressedMask(rows, columns);
    EXPECT_EQ(rows, 0x02u);
    EXPECT_EQ(columns, 0x01u);
    ASSERT_TRUE(window->RunOnRenderThread(
        [&] { window->OnCollision("KeyboardCollisionPlane", "RightHandCollisionRay", 0.0f, 0.0f, 0.0f, false); }));
    c64->getKeyboard().getPressedMask(rows, columns);
    EXPECT_EQ(rows, 0u);

    // Open toggles the menu: it closes an open menu and opens a closed one.
    const auto toggled = [](int32_t state) { return state == 1 || state == 3 ? state - 1 : state + 1; };
    for (const bool pressed : {true, false, true, false}) {
        const int32_t before = menu->GetMenuState();
        input.SetAction("/actions/menu/in/Open", pressed, SimOrigin::Right);
        const int32_t expected = pressed ? toggled(before) : before;
        EXPECT_TRUE(WaitUntil([&] { return menu->GetMenuState() == expected; })) << before << " now " << menu->GetMenuState();
        if (!pressed) {
            // Letting go is read in the next frame and changes nothing.
            ASSERT_TRUE(VRSimulator::Instance().WaitForFrames(VRSimulator::Instance().FrameCount() + 3, 20000));
            EXPECT_EQ(menu->GetMenuState(), before);
        }
    }

    // The pulses: a short one for the tilt on port 1 (left), a long one for the key press
    // and a short one for its release (right hand).
    const std::vector<zarn::vr::SimHaptic> pulses = input.Haptics();
    ASSERT_GE(pulses.size(), 3u);
    EXPECT_EQ(pulses[0].hand, 0);
    EXPECT_FLOAT_EQ(pulses[0].seconds, 0.025f);
    EXPECT_EQ(pulses[pulses.size() - 2].hand, 1);
    EXPECT_FLOAT_EQ(pulses[pulses.size() - 2].seconds, 0.05f);
    EXPECT_FLOAT_EQ(pulses.back().seconds, 0.025f);

    app->CloseDisplay();
    unsetenv("ZARN_VR_RUNTIME");
    unsetenv("XDG_DOCUMENTS_DIR");
    zarn::vr::SetVRRuntimeLibrary(nullptr);
    VRSimulator::Instance().Reset();
}
