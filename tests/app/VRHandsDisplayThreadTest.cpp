// The program with -vr on the simulated headset and the genuine ROMs: a controller held
// upright for 2 s and then tilted moves the C64's joystick (as CIA1 reads it), a touch
// on the headset keyboard's Return key sets the key matrix, the Open action opens the
// menu, and the controllers' vibrations are in the headset's log. Once driven through
// the test interface, once by a rig file alone.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "HeadsetFrames.h"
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

// The program stops itself after 30 PAL frames of 19,656 cycles.
constexpr int64_t HandsRunCycles = 30 * 19656;

// The left controller turned by `pitch` degrees (70: upright, 25: tilted ahead).
void HoldLeft(float pitch)
{
    zarn::vr::SimRig rig = VRSimulator::Instance().GetRig();
    rig.keys[rig.leftController] = {SimKeyframe{0.0, -0.2f, 1.2f, -0.3f, 0.0f, pitch, 0.0f, true}};
    VRSimulator::Instance().SetRig(rig);
}

// Waits until the condition holds, for at most `frames` of the headset's frames (a
// machine too slow for the frames' pace is as slow for the rest), or until the program
// stalls (the test support's ProgressWatch). A runtime shut down (the window's loop
// ended) gives no more frames.
template <class Condition>
bool WaitUntil(Condition condition, uint64_t frames = 2000)
{
    VRSimulator& sim = VRSimulator::Instance();
    const uint64_t last = sim.FrameCount() + frames;
    zarn::test::ProgressWatch watch;
    while (!condition()) {
        if (sim.FrameCount() > last || !sim.IsRunning() || watch.Expired())
            return condition();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// `zarn -vr` on the simulated headset with the genuine ROMs, run in process up to the
// display and the clock with the shipped menu; the machine then stands still at its
// cycle limit while the headset runs on.
class HeadsetProgram {
public:
    // False when the program did not come up (the test has failed then).
    bool Start(const std::filesystem::path& scratch)
    {
        setenv("XDG_DOCUMENTS_DIR", scratch.c_str(), 1);
        SetLogFilePath((scratch / "ZARN.log").string());
        zarn::vr::SetVRRuntimeLibrary(nullptr);
        setenv("ZARN_VR_RUNTIME", "sim", 1);
        std::vector<std::string> words = {"-warp", "-limitcycles", std::to_string(HandsRunCycles)};
        zarn::test::AddGenuineRomArguments(words);
        words.push_back("-vr");
        std::vector<const char*> argv;
        for (const std::string& w : words)
            argv.push_back(w.c_str());
        app = zarn::test::StartApplication(argv, (zarn::test::ProgramFolder() / "GUI.xml").string());
        app->SetIconFolder((zarn::test::ProgramFolder() / "icons").string());
        if (!app->InitDrives())
            return false;
        app->SetupPALNTSC();
        if (!app->OpenDisplay() || !app->StartClock())
            return false;
        window = app->GetVRWindow();
        app->WaitForEmulation();
        c64 = app->GetComputer();
        menu = app->GetGUIManager();
        return window && c64 && menu;
    }
    ~HeadsetProgram()
    {
        if (app)
            app->CloseDisplay();
        unsetenv("ZARN_VR_RUNTIME");
        unsetenv("ZARN_VR_RIG");
        unsetenv("XDG_DOCUMENTS_DIR");
        zarn::vr::SetVRRuntimeLibrary(nullptr);
        VRSimulator::Instance().Reset();
    }
    bool Showing(int32_t id) const
    {
        std::vector<std::shared_ptr<ZARNMenu::GUIMessage>> messages;
        menu->GetActiveMessages(messages);
        for (const auto& m : messages)
            if (m->id == id)
                return true;
        return false;
    }
    // The C64 key matrix: the rows and columns of the keys held.
    std::pair<uint32_t, uint32_t> KeyMatrix() const
    {
        uint32_t rows = 0, columns = 0;
        c64->getKeyboard().getPressedMask(rows, columns);
        return {rows, columns};
    }

    std::unique_ptr<MainApplication> app;
    DXWindowVR* window = nullptr;
    Computer* c64 = nullptr;
    ZARNMenu::GUIManager* menu = nullptr;
};

}  // namespace

TEST(VRHandsDisplayThreadTest, ControllersDriveTheJoystickKeysAndMenu)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    VRSimulator::Instance().Reset();
    HeadsetProgram program;
    ASSERT_TRUE(program.Start(zarn::test::scratchDir()));
    DXWindowVR* window = program.window;
    Computer* c64 = program.c64;
    VRSimInput& input = VRSimInput::Instance();
    input.ClearHaptics();

    ZARNMenu::GUIManager* menu = program.menu;
    const auto showing = [&](int32_t id) { return program.Showing(id); };
    // Upright: joystick mode, which the application shows (message 20, 2 s); after the
    // calibration the tilt ahead is "up" on port 1.
    HoldLeft(70.0f);
    ASSERT_TRUE(WaitUntil([&] { return showing(20); }));
    const auto calibrating = std::chrono::steady_clock::now();
    HoldLeft(25.0f);
    ASSERT_TRUE(WaitUntil([&] { return (c64->getCIA1().peek(0xDC01) & 0x01) == 0; }));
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
    // The keyboard's changes reach the matrix at the C64's next frame end.
    uint32_t rows = 0, columns = 0;
    EXPECT_TRUE(WaitUntil([&] {
        c64->getKeyboard().getPressedMask(rows, columns);
        return rows != 0;
    }));
    EXPECT_EQ(rows, 0x02u);
    EXPECT_EQ(columns, 0x01u);
    ASSERT_TRUE(window->RunOnRenderThread(
        [&] { window->OnCollision("KeyboardCollisionPlane", "RightHandCollisionRay", 0.0f, 0.0f, 0.0f, false); }));
    EXPECT_TRUE(WaitUntil([&] {
        c64->getKeyboard().getPressedMask(rows, columns);
        return rows == 0;
    }));

    // Open toggles the menu: it closes an open menu and opens a closed one.
    const auto toggled = [](int32_t state) { return state == 1 || state == 3 ? state - 1 : state + 1; };
    for (const bool pressed : {true, false, true, false}) {
        const int32_t before = menu->GetMenuState();
        input.SetAction("/actions/menu/in/Open", pressed, SimOrigin::Right);
        const int32_t expected = pressed ? toggled(before) : before;
        EXPECT_TRUE(WaitUntil([&] { return menu->GetMenuState() == expected; })) << before << " now " << menu->GetMenuState();
        if (!pressed) {
            // Letting go is read in the next frame and changes nothing.
            ASSERT_TRUE(zarn::test::WaitForHeadsetFrames(3));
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
}

namespace {

// A rig line that puts a level controller's tip (8 cm ahead of it) `height` above the
// middle of the top of Return's cap, as the room draws it: the caps stand at 0.47 of the
// key table's units, z mirrored, under the keyboard's place (0, 1, -0.5).
std::string AboveReturn(int32_t device, double seconds, float height)
{
    const VRKeyRow& ret = VRKeyLayout[47];
    constexpr float Drawn = 0.47f, Cap = 0.0347f * Drawn;
    std::ostringstream line;
    line << "key " << device << ' ' << seconds << ' ' << Drawn * (ret.x - 0.002f) + Cap * ret.scale / 2 << ' '
         << 1.0f + Drawn * (ret.y + 0.405f + 0.0347f) + height << ' '
         << -0.5f + Drawn * (-ret.z - 0.636f) - Cap / 2 + VRSimInput::TipDistance << " 0 0 0\n";
    return line.str();
}

}  // namespace

TEST(VRHandsDisplayThreadTest, RigAloneDrivesTheJoystickKeyboardAndMenu)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    const std::filesystem::path scratch = zarn::test::scratchDir();
    {
        std::ofstream rig(scratch / "hands.rig");
        // 30 frames a second (the default headset's 90 would triple the frames drawn):
        // every step of the rig still lasts several frames.
        rig << "rate 30\ncontroller 1 left\ncontroller 2 right\n"
               "# the left hand points ahead for the first frames, is upright for 3 s, tilted\n"
               "# ahead for 2 s, then lowered to point ahead again\n"
               "key 1 0 -0.3 1.2 -0.3 0 -20 0\nkey 1 0.4 -0.3 1.2 -0.3 0 -20 0\n"
               "key 1 0.5 -0.3 1.2 -0.3 0 70 0\nkey 1 3.5 -0.3 1.2 -0.3 0 70 0\n"
               "key 1 3.6 -0.3 1.2 -0.3 0 25 0\nkey 1 5.5 -0.3 1.2 -0.3 0 25 0\nkey 1 5.6 -0.3 1.2 -0.3 0 -20 0\n"
               "# the right hand, level, lowers its fingertip onto Return, holds it there and lifts it\n"
               "key 2 0 0.3 1.2 -0.3 0 0 0\n"
            << AboveReturn(2, 6.0, 0.05f) << AboveReturn(2, 7.0, 0.0133f) << AboveReturn(2, 9.5, 0.0133f)
            << AboveReturn(2, 9.6, 0.05f)
            << "key 2 10.1 0.3 1.2 -0.3 0 0 0\n"
               "# the right hand's Open button, pressed and let go\n"
               "action 10.5 /actions/menu/in/Open press right\naction 10.7 /actions/menu/in/Open release right\n";
    }
    VRSimulator::Instance().Reset();
    setenv("ZARN_VR_RIG", (scratch / "hands.rig").c_str(), 1);
    // The rig's time runs on the headset's frames. They are held to a few until the
    // program is up, however long a sanitizer makes its start, so that the calibration's
    // first message (shown for 2 s) comes while the test watches.
    VRSimulator& sim = VRSimulator::Instance();
    sim.SetStepped(true);
    sim.Step(5);
    HeadsetProgram program;
    const bool started = program.Start(scratch);
    sim.SetStepped(false);
    ASSERT_TRUE(started);
    const int32_t menuBefore = program.menu->GetMenuState();
    // The rig runs on the headset's frames, which a sanitizer slows down many times.
    const auto waitUntil = [](auto condition) { return WaitUntil(condition); };
    Computer* c64 = program.c64;

    // Upright: the calibration starts and, 2 s on, ends (each message shown for a while);
    // then tilted ahead: "up" on port 1.
    ASSERT_TRUE(waitUntil([&] { return program.Showing(20); }));
    ASSERT_TRUE(waitUntil([&] { return program.Showing(21); }));
    ASSERT_TRUE(waitUntil([&] { return (c64->getCIA1().peek(0xDC01) & 0x01) == 0; }));
    EXPECT_EQ(c64->getJoystick(1) & 0x1F, 0x01u);
    ASSERT_TRUE(waitUntil([&] { return (c64->getCIA1().peek(0xDC01) & 0x1F) == 0x1F; }));

    // The fingertip over Return holds matrix row 0x02, column 0x01 until it lifts.
    ASSERT_TRUE(waitUntil([&] { return program.KeyMatrix() != std::pair<uint32_t, uint32_t>{0, 0}; }));
    EXPECT_EQ(program.KeyMatrix(), (std::pair<uint32_t, uint32_t>{0x02, 0x01}));
    ASSERT_TRUE(waitUntil([&] { return program.KeyMatrix() == std::pair<uint32_t, uint32_t>{0, 0}; }));

    // Open opens the menu (or closes one that was open).
    const int32_t opened = menuBefore == 1 || menuBefore == 3 ? menuBefore - 1 : menuBefore + 1;
    EXPECT_TRUE(waitUntil([&] { return program.menu->GetMenuState() == opened; })) << menuBefore;

    // In order: the tilt's short pulse on the left hand (port 1), then the key's long
    // pulse and its release's short one on the right hand.
    const std::vector<zarn::vr::SimHaptic> pulses = VRSimInput::Instance().Haptics();
    const zarn::vr::SimHaptic expected[] = {{0, 0.025f, 0, 0}, {1, 0.05f, 0, 0}, {1, 0.025f, 0, 0}};
    size_t found = 0;
    for (const zarn::vr::SimHaptic& p : pulses)
        if (found < std::size(expected) && p.hand == expected[found].hand && p.seconds == expected[found].seconds)
            ++found;
    EXPECT_EQ(found, std::size(expected)) << pulses.size() << " pulses";
}
