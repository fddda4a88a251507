// The program with -vr on the simulated headset under a private Xvfb, with the genuine
// ROMs: what the headset window is connected to while the program runs. The room's
// drive lamps follow drive 8 as the drive itself reports it (not drive 9), also after
// a display restart, and a closed window hears no drive again; the head is the sound's
// listener; the menu's panels show their icons; the menu's "show VR view" and smooth 3D
// switches reach the running headset; the menu's VR mode switches the headset's scene,
// and smooth 3D shapes the layered scene's blocks there.
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include "AppFixture.h"
#include "BasicProgram.h"
#include "HeadsetFrames.h"
#include "MenuStart.h"
#include "PngPicture.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "WaveOutput.h"
#include "XvfbServer.h"
#include "app/MainApplication.h"
#include "core/Listeners.h"
#include "core/Log.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "display/RecordingTimeline.h"
#include "drive/DiscDrive1541.h"
#include "drive/DriveTestSupport.h"
#include "hostio/AudioPlayerDX.h"
#include "hostio/XPlayer.h"
#include "machine/Computer.h"
#include "machine/VIC2.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "platform/PngFile.h"
#include "platform/SdlWindow.h"
#include "vr/DXSceneBillboard.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/DXWindowVR.h"
#include "vr/SceneGpu.h"
#include "vr/VRRuntimeSim.h"

// Named, not anonymous: the unity build puts this file beside others with helpers of
// the same names.
namespace vr_connections {

using namespace std::chrono_literals;
using zarn::vr::SimKeyframe;
using zarn::vr::SimRig;
using zarn::vr::VRSimulator;

// Every wait is for the awaited thing itself; the bound is only a net for a broken run.
constexpr auto Net = 120s;

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class VRConnectionsDisplayThreadTest : public zarn::test::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        zarn::test::UseWaveOutput();  // a display restart starts the sound again
        SetLogFilePath((scratch_ / "ZARN.log").string());
        VRSimulator::Instance().Reset();
        zarn::vr::SetVRRuntimeLibrary(nullptr);
        setenv("ZARN_VR_RUNTIME", "sim", 1);
    }
    void TearDown() override
    {
        AppFixture::TearDown();
        unsetenv("ZARN_VR_RUNTIME");
        zarn::vr::SetVRRuntimeLibrary(nullptr);
        VRSimulator::Instance().Reset();
    }

    // main's start-up steps up to the display and the clock, with -vr and the genuine
    // ROMs, and with the shipped menu when asked; true when the headset window opened.
    // `beforeClock` runs once the machine and the windows are made.
    bool start(std::vector<std::string> words, bool withMenu = false,
               const std::function<void()>& beforeClock = nullptr)
    {
        zarn::test::AddGenuineRomArguments(words);
        words.push_back("-vr");
        std::vector<const char*> argv;
        for (const std::string& w : words)
            argv.push_back(w.c_str());
        testing::internal::CaptureStdout();
        app_ = withMenu ? zarn::test::StartApplicationWithMenu(argv) : zarn::test::StartApplication(argv);
        EXPECT_TRUE(app_->InitDrives());
        app_->SetupPALNTSC();
        const bool opened = app_->OpenDisplay();
        if (beforeClock)
            beforeClock();
        EXPECT_TRUE(app_->StartClock());
        output_ = testing::internal::GetCapturedStdout();
        return opened && app_->GetVRWindow();
    }
    std::string log() const { return readFile(scratch_ / "ZARN.log"); }

    // The headset's mirror (both eyes side by side) a few headset frames from now,
    // kept as a picture in the scratch folder.
    std::vector<uint8_t> mirror(const char* name)
    {
        EXPECT_TRUE(zarn::test::WaitForHeadsetFrames(3));
        std::vector<uint8_t> rgba;
        int32_t width = 0, height = 0;
        EXPECT_TRUE(zarn::test::WaitUntil([&] { return app_->GetVRWindow()->ReadMirror(rgba, width, height); }, Net));
        zarn::platform::WritePngFile(scratch_ / (std::string(name) + ".png"), rgba.data(), width, height,
                                     static_cast<size_t>(width) * 4, zarn::platform::PngLayout::Rgba);
        return rgba;
    }

    // The headset's mirror with the menu closed (pinned panels stay), a few headset
    // frames after it closed.
    std::vector<uint8_t> mirrorWithoutMenu(const char* name)
    {
        ZARNMenu::GUIManager* menu = app_->GetGUIManager();
        menu->ShowMenu(false);
        EXPECT_TRUE(zarn::test::WaitUntil(
            [&] {
                const int32_t state = menu->GetMenuState();
                return state == ZARNMenu::MenuState::Closed || state == ZARNMenu::MenuState::ClosedPinned;
            },
            Net));
        return mirror(name);
    }
    // The menu open with the element focused, ready for keys.
    void focusInOpenMenu(int32_t element)
    {
        ZARNMenu::GUIManager* menu = app_->GetGUIManager();
        menu->ShowMenu(true);
        menu->SendEvent(element, ZARNMenu::GUICode::SetFocus);
        const int32_t state = menu->GetMenuState();
        EXPECT_TRUE(state == ZARNMenu::MenuState::Open || state == ZARNMenu::MenuState::OpenPinned) << state;
    }

    std::string output_;
};

// How many pixels of two pictures of the same size differ in a colour by more than a
// little.
size_t PixelsChanged(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    EXPECT_EQ(a.size(), b.size());
    size_t changed = 0;
    for (size_t i = 0; i + 3 < std::min(a.size(), b.size()); i += 4)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(static_cast<int>(a[i + c]) - static_cast<int>(b[i + c])) > 24) {
                ++changed;
                break;
            }
    return changed;
}

// ---------------------------------------------------------------- the drive lamps

// Drive 8's and 9's lamps as the drives report them. Armed, it parks the clock at the
// cycle after the watched drive shows both lamps (LED and motor) on, or both off: the
// drive's notification has then reached every listener, and the state holds while
// the test looks.
class DriveLampWatch final : public IInfoCallback {
public:
    explicit DriveLampWatch(SystemClock& clock) : clock_(clock) {}
    void Arm(uint8_t device, bool on)
    {
        device_.store(device);
        on_.store(on);
        armed_.store(true);
    }
    void OnInfo(uint32_t infoId, uint8_t device, const void* data, int32_t length) override
    {
        if ((device != 8 && device != 9) || !data || length < static_cast<int32_t>(sizeof(int32_t)))
            return;
        if (infoId != DiscDrive1541::InfoLED && infoId != DiscDrive1541::InfoMotor)
            return;
        int32_t value = 0;
        std::memcpy(&value, data, sizeof value);
        Lamps& lamps = lamps_[device - 8];
        (infoId == DiscDrive1541::InfoLED ? lamps.led : lamps.motor) = value != 0;
        const bool on = on_.load();
        if (armed_.load() && device == device_.load() && lamps.led == on && lamps.motor == on) {
            armed_.store(false);
            clock_.ParkAtCycle(clock_.GetCycle() + 1);
        }
    }

private:
    struct Lamps {
        bool led = false, motor = false;
    };
    SystemClock& clock_;
    Lamps lamps_[2];  // the emulation thread's
    std::atomic<uint8_t> device_{0};
    std::atomic<bool> on_{false};
    std::atomic<bool> armed_{false};
};

// The watch on both drives for as long as it is in scope.
struct ListeningTo {
    ListeningTo(IInfoCallback& listener, std::vector<SystemBase*> systems) : listener(listener), systems(std::move(systems))
    {
        for (SystemBase* s : this->systems)
            s->addInfoCallback(&listener);
    }
    ~ListeningTo()
    {
        for (SystemBase* s : systems)
            s->removeInfoCallback(&listener);
    }
    IInfoCallback& listener;
    std::vector<SystemBase*> systems;
};

// How many pixels of a picture turned red (the LED's lamp lit) and green (the motor's
// lamp lit) against the same view before.
struct LampPixels {
    size_t redder = 0, greener = 0;
};

LampPixels lampChange(const std::vector<uint8_t>& before, const std::vector<uint8_t>& now)
{
    LampPixels change;
    EXPECT_EQ(before.size(), now.size());
    for (size_t i = 0; i + 3 < std::min(before.size(), now.size()); i += 4) {
        const int r = now[i], g = now[i + 1], b = now[i + 2];
        if (r >= before[i] + 40 && r > g + 60 && r > b + 60)
            ++change.redder;
        if (g >= before[i + 1] + 40 && g > r + 60 && g > b + 40)
            ++change.greener;
    }
    return change;
}

std::ostream& operator<<(std::ostream& out, const LampPixels& p)
{
    return out << p.redder << " redder, " << p.greener << " greener";
}

// A program that waits for the test between its steps (the test counts up 251; 252
// says the program runs): a look at the directory of drive 9, then of drive 8, then
// of drive 8 again. Each lights its drive's LED and turns its motor.
std::vector<uint8_t> DirectoryStepsProgram()
{
    return zarn::test::BasicProgram({
        "10 POKE 252,1",
        "20 IF PEEK(251)<1 THEN 20",
        "30 OPEN 2,9,0,\"$\":GET#2,A$:CLOSE 2",
        "40 IF PEEK(251)<2 THEN 40",
        "50 OPEN 3,8,0,\"$\":GET#3,A$:CLOSE 3",
        "60 IF PEEK(251)<3 THEN 60",
        "70 OPEN 4,8,0,\"$\":GET#4,A$:CLOSE 4",
        "80 IF PEEK(251)<9 THEN 80",
    });
}

TEST_F(VRConnectionsDisplayThreadTest, TheRoomsLampsFollowDrive8AlsoAfterARestartNotDrive9AndAClosedWindowHearsNothing)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    // The head close before the drive's front, at the lamps' height.
    SimRig rig = VRSimulator::Instance().GetRig();
    rig.keys[0] = {SimKeyframe{0.0, 0.45f, 0.955f, -0.24f, 0.0f, 0.0f, 0.0f, true}};
    VRSimulator::Instance().SetRig(rig);
    zarn::test::D64Builder disc8("DRIVE EIGHT", "08"), disc9("DRIVE NINE", "09");
    disc8.addFile({"CODE", {0x00, 0xC0, 8}});
    disc9.addFile({"CODE", {0x00, 0xC0, 9}});
    const std::string program = (scratch_ / "steps.prg").string();
    zarn::test::WriteBytes(program, DirectoryStepsProgram());
    // The watch hears the drives from their first cycle on.
    std::unique_ptr<DriveLampWatch> watching;
    std::unique_ptr<ListeningTo> listening;
    ASSERT_TRUE(start({"-warp", "-9", "on", "-l8", zarn::test::WriteDiscFile(scratch_ / "eight.d64", disc8), "-l9",
                       zarn::test::WriteDiscFile(scratch_ / "nine.d64", disc9), "-l", program, "-ar"},
                      false, [&] {
                          for (int32_t drive : {8, 9})
                              app_->GetDrive(drive)->getTrace().SetConsoleOutput(nullptr);
                          watching = std::make_unique<DriveLampWatch>(*app_->GetClock());
                          listening = std::make_unique<ListeningTo>(
                              *watching, std::vector<SystemBase*>{app_->GetDrive(8), app_->GetDrive(9)});
                      }))
        << output_ << log();
    SystemClock& clock = *app_->GetClock();
    DiscDrive1541& drive8 = *app_->GetDrive(8);
    DriveLampWatch& watch = *watching;
    NativeMemory& ram = app_->GetComputer()->getRAM();
    const auto peek = [&](int32_t address) {
        clock.Hold();
        const int32_t value = ram.peek(address);
        clock.Release();
        return value;
    };
    const auto nextStep = [&](int32_t step) {
        clock.Hold();
        ram.poke(251, step);
        clock.Release();
    };
    // Until the armed state shows; then the machine stands still until Resume.
    const auto parked = [&] { return zarn::test::WaitUntil([&] { return clock.IsPaused(); }, Net); };

    // Both drives idle, the program waiting: the lamps dark.
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return peek(252) == 1; }, Net)) << log();
    clock.Hold();
    EXPECT_FALSE(drive8.getMechanics().isLEDOn());
    EXPECT_FALSE(drive8.getMechanics().isRotating());
    const std::vector<uint8_t> dark = mirror("dark");
    const int32_t listenersWithWindow = drive8.getInfoDispatcher().count();
    clock.Release();

    // Drive 9 works: its notifications reach the window, which leaves the lamps.
    watch.Arm(9, true);
    nextStep(1);
    ASSERT_TRUE(parked()) << "drive 9's LED and motor on";
    LampPixels change = lampChange(dark, mirror("drive9-on"));
    EXPECT_EQ(change.redder, 0u) << change;
    EXPECT_EQ(change.greener, 0u) << change;
    clock.Resume();

    // Drive 8 works: both lamps light.
    watch.Arm(8, true);
    nextStep(2);
    ASSERT_TRUE(parked()) << "drive 8's LED and motor on";
    change = lampChange(dark, mirror("drive8-on"));
    EXPECT_GT(change.redder, 4u) << change;
    EXPECT_GT(change.greener, 4u) << change;

    // The display restarts meanwhile (the menu's restart): the new window shows the
    // lamps lit from the start, and follows the drive as they go out.
    app_->RequestDisplayRestart();
    app_->WaitForDisplayRestart();
    ASSERT_NE(app_->GetVRWindow(), nullptr) << log();
    change = lampChange(dark, mirror("restarted-on"));
    EXPECT_GT(change.redder, 4u) << change;
    EXPECT_GT(change.greener, 4u) << change;
    watch.Arm(8, false);
    clock.Resume();
    ASSERT_TRUE(parked()) << "drive 8's LED and motor off";
    change = lampChange(dark, mirror("restarted-off"));
    EXPECT_EQ(change.redder, 0u) << change;
    EXPECT_EQ(change.greener, 0u) << change;
    clock.Resume();

    // The window closes and leaves the drives: drive 8's next notifications reach
    // only the listeners that remain (the address sanitizer sees no window reached).
    app_->CloseVR();
    EXPECT_EQ(drive8.getInfoDispatcher().count(), listenersWithWindow - 1);
    watch.Arm(8, true);
    nextStep(3);
    ASSERT_TRUE(parked()) << "drive 8's LED and motor on, the window closed";
    clock.Resume();
}

// ---------------------------------------------------------------- the sound's listener

TEST_F(VRConnectionsDisplayThreadTest, TheHeadIsWhereTheSoundIsHeardFrom)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    // The head right of the play area's centre and half a metre back from it, turned
    // 30 degrees to its left.
    SimRig rig = VRSimulator::Instance().GetRig();
    rig.keys[0] = {SimKeyframe{0.0, 0.3f, 1.6f, 0.5f, 30.0f, 0.0f, 0.0f, true}};
    VRSimulator::Instance().SetRig(rig);
    ASSERT_TRUE(start({"-warp"})) << output_ << log();
    ASSERT_TRUE(app_->StartAudio());  // after the display, as main starts it
    ZARNRuntime::AudioPlayerDX* player = app_->GetAudioPlayer();
    ASSERT_TRUE(player && player->GetPlayer());
    const auto listener = [&] {
        std::lock_guard<std::recursive_mutex> lock(player->GetLock());
        return player->GetPlayer()->GetListener();
    };
    // The voices stand in the desktop scene, ahead of it along +z: the room's point
    // (x, y, z) is the scene's (x, y, -z), which the player keeps with x turned (its
    // own axes); the head's turn to the left faces the scene's -x side.
    const auto near = [](float a, float b) { return std::fabs(a - b) < 1e-3f; };
    ASSERT_TRUE(zarn::test::WaitUntil(
        [&] {
            const Audio3D::Listener l = listener();
            return near(l.position.x, -0.3f) && near(l.position.y, 1.6f) && near(l.position.z, -0.5f);
        },
        Net))
        << listener().position.x << " " << listener().position.y << " " << listener().position.z;
    const float turn = -30.0f * static_cast<float>(M_PI) / 180.0f;
    EXPECT_NEAR(listener().front.x, std::sin(turn), 1e-3f);
    EXPECT_NEAR(listener().front.z, std::cos(turn), 1e-3f);
}

// ---------------------------------------------------------------- the menu in the headset

// A menu panel's picture as the headset shows it: straight (not premultiplied) 0xAARRGGBB.
struct PanelPicture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The picture of element `id`'s panel on the current menu page, read on the render
// thread between two frames; false when the window has no panel for it.
bool ReadPanel(DXWindowVR& window, int32_t id, PanelPicture& panel)
{
    bool read = false;
    window.RunOnRenderThread([&] {
        const auto found = window.MenuPages().entries.find(id);
        if (found == window.MenuPages().entries.end() || !found->second.billboard)
            return;
        const auto& texture = found->second.billboard->Texture();
        if (!texture || !texture->Canvas() || !texture->Canvas()->Surface())
            return;
        cairo_surface_t* surface = texture->Canvas()->Surface();
        cairo_surface_flush(surface);
        panel.width = cairo_image_surface_get_width(surface);
        panel.height = cairo_image_surface_get_height(surface);
        const int32_t stride = cairo_image_surface_get_stride(surface);
        const uint8_t* data = cairo_image_surface_get_data(surface);
        panel.pixels.resize(static_cast<size_t>(panel.width) * panel.height);
        for (int32_t y = 0; y < panel.height; ++y)
            for (int32_t x = 0; x < panel.width; ++x) {
                uint32_t p = 0;
                std::memcpy(&p, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
                const uint32_t a = p >> 24;
                const auto straight = [&](int shift) {
                    const uint32_t c = (p >> shift) & 0xFF;
                    return a ? std::min<uint32_t>(255, c * 255 / a) : 0u;
                };
                panel.pixels[static_cast<size_t>(y) * panel.width + x] =
                    a << 24 | straight(16) << 16 | straight(8) << 8 | straight(0);
            }
        read = true;
    });
    return read;
}

// Whether the icon shows somewhere on the panel: at its best place, four in five of the
// icon's own pixels (those that differ from the panel's ground) and three in four of
// the ground around them in its square (where the element's frame or text may also
// lie) look as the icon laid over the ground would. A panel without the icon, or with
// a plain square in the check mark's place, matches a third of its pixels at best.
bool ShowsIcon(const PanelPicture& panel, const zarn::test::Picture& icon, std::string* why)
{
    const uint32_t ground = panel.at(2, 2);  // the panel's fill, beside its frame
    const auto channel = [](uint32_t c, int shift) { return static_cast<int32_t>((c >> shift) & 0xFF); };
    double bestOwn = 0.0, bestGround = 0.0;
    for (int32_t oy = 0; oy + static_cast<int32_t>(icon.height) <= panel.height; ++oy)
        for (int32_t ox = 0; ox + static_cast<int32_t>(icon.width) <= panel.width; ++ox) {
            int32_t own = 0, ownMatched = 0, clear = 0, clearMatched = 0;
            for (uint32_t y = 0; y < icon.height; ++y)
                for (uint32_t x = 0; x < icon.width; ++x) {
                    const uint32_t i = icon.at(x, y);
                    const int32_t alpha = channel(i, 24);
                    const uint32_t shown = panel.at(ox + static_cast<int32_t>(x), oy + static_cast<int32_t>(y));
                    int32_t worstToIcon = 0, iconToGround = 0;
                    for (int shift : {0, 8, 16}) {
                        const int32_t expected =
                            (channel(i, shift) * alpha + channel(ground, shift) * (255 - alpha)) / 255;
                        worstToIcon = std::max(worstToIcon, std::abs(expected - channel(shown, shift)));
                        iconToGround = std::max(iconToGround, std::abs(expected - channel(ground, shift)));
                    }
                    const bool matched = worstToIcon <= 48;
                    if (iconToGround > 60) {
                        ++own;
                        ownMatched += matched;
                    } else if (alpha == 0) {
                        ++clear;
                        clearMatched += matched;
                    }
                }
            const double ownShare = own ? static_cast<double>(ownMatched) / own : 0.0;
            const double clearShare = clear ? static_cast<double>(clearMatched) / clear : 1.0;
            if (ownShare + clearShare > bestOwn + bestGround) {
                bestOwn = ownShare;
                bestGround = clearShare;
            }
        }
    if (why)
        *why = "best place: " + std::to_string(bestOwn) + " of the icon's pixels, " + std::to_string(bestGround) +
               " of the ground";
    return bestOwn >= 0.8 && bestGround >= 0.75;
}

TEST_F(VRConnectionsDisplayThreadTest, TheMenusPanelsInTheHeadsetShowTheCheckMarkAndTheIcons)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(start({}, true)) << output_ << log();
    ZARNMenu::GUIManager* menu = app_->GetGUIManager();
    DXWindowVR* vr = app_->GetVRWindow();
    // The open menu on the View page: Smooth 3D is checked (the setting's default).
    menu->SendEvent(AppElement::Smooth3D, ZARNMenu::GUICode::SetFocus);
    const int32_t state = menu->GetMenuState();
    ASSERT_TRUE(state == ZARNMenu::MenuState::Open || state == ZARNMenu::MenuState::OpenPinned) << state;
    struct Case {
        const char* name;
        int32_t element;
        int32_t icon;
    };
    const Case cases[] = {
        {"the check mark of a checked box", AppElement::Smooth3D, ZARNMenu::GUIIcon::CheckMark},
        {"a button's icon", 1071, 337},
        {"the arrow of a group that leads on", 1319, ZARNMenu::GUIIcon::RightArrow},
    };
    // The page's panels made, then drawn over a few more headset frames.
    PanelPicture panel;
    ASSERT_TRUE(zarn::test::WaitUntil(
        [&] {
            for (const Case& c : cases)
                if (!ReadPanel(*vr, c.element, panel))
                    return false;
            return true;
        },
        Net))
        << log();
    ASSERT_TRUE(zarn::test::WaitForHeadsetFrames(3));
    for (const Case& c : cases) {
        ASSERT_TRUE(ReadPanel(*vr, c.element, panel)) << c.name;
        std::vector<uint8_t> rgba;
        for (uint32_t p : panel.pixels)
            rgba.insert(rgba.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                     static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 24)});
        zarn::platform::WritePngFile(scratch_ / ("panel-" + std::to_string(c.element) + ".png"), rgba.data(),
                                     panel.width, panel.height, static_cast<size_t>(panel.width) * 4,
                                     zarn::platform::PngLayout::Rgba);
        zarn::test::Picture icon;
        ASSERT_TRUE(zarn::test::ReadPng(zarn::test::ProgramFolder() / "icons" / (std::to_string(c.icon) + ".png"), icon))
            << c.icon;
        std::string why;
        EXPECT_TRUE(ShowsIcon(panel, icon, &why)) << c.name << ": " << why;
    }
}

// Text drawn at the same time by the desktop's window thread (the menu with the
// processor panel, the recording timeline's times, the diagnostic grid's labels) and by
// the headset's render thread (the same page and panel): a thread-sanitizer build
// reports no race, and both windows go on drawing.
TEST_F(VRConnectionsDisplayThreadTest, ThreadBothWindowsDrawTheirTextAtOnce)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(start({}, true)) << output_ << log();
    ZARNMenu::GUIManager* menu = app_->GetGUIManager();
    DXWindowVR* vr = app_->GetVRWindow();
    ZARNRuntime::DirectXWindow* desktop = app_->GetDesktopWindow();
    // "Pause C64" opens the page of the processor panel, whose lines change every frame.
    menu->SendEvent(1038, ZARNMenu::GUICode::SetFocus);
    ASSERT_NE(app_->GetTimeline(), nullptr);
    app_->GetTimeline()->SetVisible(true);
    desktop->SelectViewMode(ZARNRuntime::ViewScreenDiagnostic);
    desktop->SetScenePosition(0.0f, 0.0f, 6.0f);  // zoomed in far enough for the cells' labels

    PanelPicture first, later;
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return ReadPanel(*vr, 1522, first); }, Net)) << log();
    VRSimulator& sim = VRSimulator::Instance();
    const uint32_t presents = desktop->GetTotalPresents();
    const uint64_t uploads = desktop->GetOverlayUploads();
    ASSERT_TRUE(sim.WaitForFrames(sim.FrameCount() + 30, 300000));
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return desktop->GetTotalPresents() >= presents + 30; }, Net));
    EXPECT_GT(desktop->GetOverlayUploads(), uploads);  // the desktop's overlay changed meanwhile
    ASSERT_TRUE(ReadPanel(*vr, 1522, later));
    EXPECT_NE(first.pixels, later.pixels) << "the headset's processor panel was drawn again";
}

// ---------------------------------------------------------------- the menu's switches

TEST_F(VRConnectionsDisplayThreadTest, TheMenusShowVRViewAndSmooth3DSwitchesReachTheRunningHeadset)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    // The head turns all the time: every headset frame shows another picture.
    SimRig rig = VRSimulator::Instance().GetRig();
    rig.keys[0] = {SimKeyframe{0.0, 0.0f, 1.7f, 0.0f, -30.0f, 0.0f, 0.0f, true},
                   SimKeyframe{600.0, 0.0f, 1.7f, 0.0f, 3570.0f, 0.0f, 0.0f, true}};
    VRSimulator::Instance().SetRig(rig);
    ASSERT_TRUE(start({}, true)) << output_ << log();
    ZARNMenu::GUIManager* menu = app_->GetGUIManager();
    DXWindowVR* vr = app_->GetVRWindow();
    VRSimulator& sim = VRSimulator::Instance();
    // Return on the focused box, as the window's keyboard hands it over.
    const auto returnOn = [&](int32_t element) {
        menu->SendEvent(element, ZARNMenu::GUICode::SetFocus);
        zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_RETURN, true);
        zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_RETURN, false);
    };
    struct Case {
        const char* name;
        int32_t element;
        std::function<bool()> inForce;  // in the headset window
    };
    const Case cases[] = {
        {"show the VR view", AppElement::ShowVRView, [&] { return vr->IsMirrorOn(); }},
        {"smooth 3D", AppElement::Smooth3D, [&] { return vr->IsSmooth3D(); }},
    };
    // The headset has filled its mirror once: what it shows while the mirror is off is
    // that picture (a slow machine may not have drawn a frame before the first key).
    mirror("mirror-at-start");
    for (const Case& c : cases) {
        // Both are on at the start; the user turns each off and on again.
        ASSERT_TRUE(c.inForce()) << c.name;
        returnOn(c.element);
        ASSERT_TRUE(zarn::test::WaitUntil([&] { return !c.inForce(); }, Net)) << c.name;
        if (c.element == AppElement::ShowVRView) {
            // The headset no longer reads its eyes back for the desktop: its mirror
            // stays as it was while the eyes move on.
            const std::vector<uint8_t> before = mirror("mirror-off-1");
            const zarn::vr::SimEyeImage eye = sim.LastEye(zarn::vr::VREyeLeft);
            ASSERT_TRUE(zarn::test::WaitUntil([&] { return sim.LastEye(zarn::vr::VREyeLeft).rgba != eye.rgba; }, Net));
            EXPECT_TRUE(mirror("mirror-off-2") == before) << "the mirror follows the eyes while it is off";
        }
        returnOn(c.element);
        ASSERT_TRUE(zarn::test::WaitUntil([&] { return c.inForce(); }, Net)) << c.name;
    }
    // The mirror follows the eyes again.
    const std::vector<uint8_t> again = mirror("mirror-on");
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return mirror("mirror-on-later") != again; }, Net));
}

// ---------------------------------------------------------------- the scene modes

TEST_F(VRConnectionsDisplayThreadTest, TheMenusVRModeSwitchesTheHeadsetsSceneAndItsPicture)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(start({}, true)) << output_ << log();
    ZARNMenu::GUIManager* menu = app_->GetGUIManager();
    DXWindowVR* vr = app_->GetVRWindow();
    auto choice = std::dynamic_pointer_cast<ZARNMenu::GUIElementChoose>(menu->FindElement(AppElement::VRMode));
    ASSERT_TRUE(choice);
    const auto shown = [&] {
        std::lock_guard<ZARNMenu::GUIManager::StateLock> tree(menu->GetStateLock());
        return choice->GetSelection();
    };
    const auto key = [](SDL_Scancode code) {
        zarn::platform::SdlWindow::PostKey(code, true);
        zarn::platform::SdlWindow::PostKey(code, false);
    };
    ASSERT_EQ(vr->GetVRMode(), 0);
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return shown() == 0; }, Net));
    std::vector<uint8_t> before = mirrorWithoutMenu("mode-0");
    const float startZ = vr->GetSceneScale().z;
    // Into and out of the voxels (2) the scene's depth turns over; between the flat
    // picture (0) and the layered scene (1) it stays.
    const struct {
        int32_t mode;
        bool zTurned;  // against the start
    } steps[] = {{1, false}, {2, true}, {0, false}, {2, true}, {1, false}, {0, false}};
    int32_t at = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.mode);
        // Return opens the list, Right and Left move in it, Return takes the entry.
        focusInOpenMenu(AppElement::VRMode);
        key(SDL_SCANCODE_RETURN);
        for (int32_t i = at; i != step.mode; i += step.mode > at ? 1 : -1)
            key(step.mode > at ? SDL_SCANCODE_RIGHT : SDL_SCANCODE_LEFT);
        key(SDL_SCANCODE_RETURN);
        ASSERT_TRUE(zarn::test::WaitUntil([&] { return vr->GetVRMode() == step.mode; }, Net)) << vr->GetVRMode();
        at = step.mode;
        EXPECT_EQ(vr->GetSceneScale().z, step.zTurned ? -startZ : startZ);
        EXPECT_EQ(app_->GetComputer()->getVIC()->getRenderMode(), step.mode);
        EXPECT_EQ(shown(), step.mode);
        const std::vector<uint8_t> now = mirrorWithoutMenu(("mode-" + std::to_string(step.mode)).c_str());
        EXPECT_GT(PixelsChanged(before, now), now.size() / 4 / 50) << "the headset's picture stayed";
        before = now;
    }
    // A script's choice shows in the menu too.
    app_->SetVRMode(2);
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return shown() == 2; }, Net)) << shown();
    EXPECT_EQ(vr->GetVRMode(), 2);
}

TEST_F(VRConnectionsDisplayThreadTest, Smooth3DShapesTheLayeredScenesBlocksInTheHeadset)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(start({}, true)) << output_ << log();
    ZARNMenu::GUIManager* menu = app_->GetGUIManager();
    DXWindowVR* vr = app_->GetVRWindow();
    // The layered scene with the machine's pictures in it, then the machine held: the
    // layers stay as they are for the pictures compared.
    app_->SetVRMode(1);
    // What the screen holds must not depend on how far the C64 got: once it waits at
    // READY, its cursor stops blinking and its screen becomes a checkerboard of reversed
    // spaces, so that every block stands alone and shows its corners.
    SystemClock& clock = *app_->GetClock();
    NativeMemory& ram = app_->GetComputer()->getRAM();
    const auto atReady = [&] {
        static const int32_t ready[] = {18, 5, 1, 4, 25, 46};  // "READY." as screen codes
        clock.Hold();
        bool found = false;
        for (int32_t row = 0; row < 25 && !found; ++row) {
            found = true;
            for (int32_t i = 0; i < 6; ++i)
                found = found && ram.peek(0x0400 + row * 40 + i) == ready[i];
        }
        clock.Release();
        return found;
    };
    ASSERT_TRUE(zarn::test::WaitUntil(atReady, Net)) << "the C64 never reached READY";
    clock.Hold();
    ram.poke(0xCC, 1);  // the KERNAL's cursor blink switch: off
    for (int32_t cell = 0; cell < 1000; ++cell)
        ram.poke(0x0400 + cell, (cell / 40 + cell % 40) % 2 ? 0xA0 : 0x20);
    clock.Release();
    const uint64_t pictures = vr->ScreenFrameCounter();
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return vr->ScreenFrameCounter() >= pictures + 10; }, Net));
    // On a slow machine the layers and their blocks may reach the headset later: wait
    // until the render thread draws the layered scene, with the menu closed, so that
    // the pictures compared hold its blocks.
    menu->ShowMenu(false);
    ASSERT_TRUE(zarn::test::WaitUntil(
        [&] {
            const int32_t state = menu->GetMenuState();
            return (state == ZARNMenu::MenuState::Closed || state == ZARNMenu::MenuState::ClosedPinned) &&
                   vr->LastSceneDrawn().layers > 0;
        },
        Net))
        << "the layered scene never showed in the headset";
    clock.Hold();
    // A switch counts once a headset frame has drawn the scene with it: the window
    // reads the setting on its own thread, some frames after the menu changed it.
    const auto toggle = [&](bool on) {
        focusInOpenMenu(AppElement::Smooth3D);
        zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_RETURN, true);
        zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_RETURN, false);
        EXPECT_TRUE(zarn::test::WaitUntil(
            [&] {
                const DXWindowVR::SceneDrawn drawn = vr->LastSceneDrawn();
                return drawn.smooth == on && drawn.layers > 0;
            },
            Net))
            << on;
    };
    ASSERT_TRUE(vr->IsSmooth3D());
    const std::vector<uint8_t> smooth = mirrorWithoutMenu("layers-smooth");
    toggle(false);
    const std::vector<uint8_t> plain = mirrorWithoutMenu("layers-plain");
    toggle(true);
    const std::vector<uint8_t> again = mirrorWithoutMenu("layers-smooth-again");
    clock.Release();
    // The same scene gives the same picture; the plain blocks another one. Seen from the
    // front the blocks differ only at their cut corners: a few dozen pixels of the mirror.
    EXPECT_EQ(PixelsChanged(smooth, again), 0u);
    EXPECT_GT(PixelsChanged(smooth, plain), 10u);
}

}  // namespace vr_connections
