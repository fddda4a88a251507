// The view modes in a real window under a private Xvfb with Mesa's software OpenGL:
// clicks on the computer model's keys reach the C64's keyboard matrix, each mode
// shows its own picture, and the diagnostic view draws the VIC grid and takes its
// clicks. Mouse events are posted into the window's event queue as the X server
// would deliver them.
#include <gtest/gtest.h>

#include <SDL2/SDL_mouse.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RecordingWindowCallback.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include "app/PngPicture.h"
#include "core/SystemTrace.h"
#include "display/DiagnosticGrid.h"
#include "display/DirectXWindow.h"
#include "display/KeyboardModel.h"
#include "display/VRViewSource.h"
#include "hostio/C64KeyNames.h"
#include "hostio/KeyboardManager.h"
#include "machine/ComputerTestSupport.h"
#include "platform/SdlKeyLayout.h"
#include "platform/SdlWindow.h"

namespace {

using namespace std::chrono_literals;
using ZARNRuntime::DirectXWindow;
using zarn::platform::SdlWindow;

constexpr uint32_t LightBlue = 0xFF0088FF;
constexpr uint32_t Blue = 0xFF0000AA;
constexpr uint32_t Red = 0xFF880000;  // colour 2
constexpr int32_t Width = 1280, Height = 1024;

// Light-blue border round a blue text window, as the C64 starts.
std::vector<uint32_t> startScreen()
{
    std::vector<uint32_t> pixels(392 * 280, LightBlue);
    for (int32_t y = 35; y < 235; ++y)
        for (int32_t x = 36; x < 356; ++x)
            pixels[static_cast<size_t>(y) * 392 + static_cast<size_t>(x)] = Blue;
    return pixels;
}

size_t countNear(const zarn::test::Picture& shot, uint32_t colour, int32_t tolerance = 12)
{
    size_t count = 0;
    for (uint32_t y = 0; y < shot.height; y += 2)
        for (uint32_t x = 0; x < shot.width; x += 2)
            count += zarn::test::ColourNear(shot.at(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

// The share of sampled pixels that differ between two pictures of one size.
double difference(const zarn::test::Picture& a, const zarn::test::Picture& b)
{
    size_t differing = 0, total = 0;
    for (uint32_t y = 0; y < a.height; y += 4)
        for (uint32_t x = 0; x < a.width; x += 4, ++total)
            differing += zarn::test::ColourNear(a.at(x, y), b.at(x, y), 24) ? 0 : 1;
    return total ? static_cast<double>(differing) / static_cast<double>(total) : 0.0;
}

class ViewModesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        c64_ = zarn::test::makeComputer();
        keys_ = std::make_unique<KeyboardManager>(c64_.get(), &layout_);
    }
    void TearDown() override
    {
        if (window_)
            window_->Close();
    }

    void open(bool stereo = false, bool anaglyph = false)
    {
        window_ = std::make_unique<DirectXWindow>("ZARN", &app_, nullptr, keys_.get());
        DirectXWindow::Wiring wiring;
        wiring.stereo = stereo;
        wiring.anaglyph = anaglyph;
        wiring.computer = c64_.get();
        wiring.trace = &trace_;
        window_->SetWiring(wiring);
        window_->StartThread();
        ASSERT_TRUE(window_->WaitForReady(300s));
        ASSERT_FALSE(window_->InitFailed());
        ASSERT_TRUE(feedUntil([&] { return window_->GetTotalPresents() >= 2; }));
    }

    // Hands the window pictures (as the emulation does) until `done`, at most five
    // minutes: a software renderer under the thread sanitizer on a busy machine drew
    // the model view at under one frame a second.
    template <typename Done>
    bool feedUntil(Done done)
    {
        zarn::test::ProgressWatch watch(300s);
        while (!watch.Expired()) {
            if (done())
                return true;
            window_->SetScreen(392, 280, picture_.data());
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // A few more presented frames.
    bool frames(uint32_t count)
    {
        const uint32_t target = window_->GetTotalPresents() + count;
        return feedUntil([&] { return window_->GetTotalPresents() >= target; });
    }

    zarn::test::Picture shoot(const char* name)
    {
        EXPECT_TRUE(frames(3));
        zarn::test::Picture shot;
        const auto path = scratch_ / name;
        std::string error;
        EXPECT_TRUE(window_->SaveScreenshot(path.string(), 300s, &error)) << error;
        EXPECT_TRUE(zarn::test::ReadPng(path, shot));
        return shot;
    }

    // Where the middle of key cap `index`'s top lies in the window, for the camera in
    // effect.
    void keyPixel(int32_t index, int32_t& x, int32_t& y)
    {
        const Matrix4 world = WorldMatrix(window_->GetCameraOrientation(), window_->GetCameraPosition());
        const Matrix4 transform = Multiply(Multiply(world, DefaultViewMatrix()),
                                           MonoProjection(static_cast<float>(Width) / static_cast<float>(Height)));
        // The middle of the cap's drawn top, where a click finds the key.
        std::array<glm::vec3, 4> top;
        KeyCapTop(index, 0.0f, top);
        float w = 1;
        const glm::vec3 p = TransformPoint((top[0] + top[2]) * 0.5f, transform, &w);
        x = static_cast<int32_t>((p.x / w + 1.0f) * 0.5f * Width);
        y = static_cast<int32_t>((1.0f - p.y / w) * 0.5f * Height);
    }

    bool matrixIs(const std::set<int32_t>& codes) { return zarn::test::MatrixKeysDown(*c64_) == codes; }

    // The C64's frame ends play the key queue: the matrix after each, at most `most`.
    std::vector<std::set<int32_t>> playKeyQueue(int32_t most)
    {
        std::vector<std::set<int32_t>> scans;
        for (int32_t frame = 0; frame < most && keys_->GetQueuedKeyCount() > 0; ++frame) {
            keys_->PlayQueuedKeys();
            scans.push_back(zarn::test::MatrixKeysDown(*c64_));
        }
        return scans;
    }

    void click(int32_t x, int32_t y)
    {
        SdlWindow::PostMouseMotion(x, y, 0, 0, 0);
        SdlWindow::PostMouseButton(x, y, 1, true);
        ASSERT_TRUE(frames(2));
        SdlWindow::PostMouseButton(x, y, 1, false);
        ASSERT_TRUE(frames(2));
    }

    zarn::test::RecordingWindowCallback app_;
    std::filesystem::path scratch_;
    zarn::platform::KeyboardLayout layout_;
    std::unique_ptr<Computer> c64_;
    std::unique_ptr<KeyboardManager> keys_;
    SystemTrace trace_{nullptr, "C64"};
    std::unique_ptr<DirectXWindow> window_;
    std::vector<uint32_t> picture_ = startScreen();
};

TEST_F(ViewModesWindowTest, ThreadAClickOnAModelKeyPressesItUntilReleaseAndStickyKeysToggle)
{
    ZARN_REQUIRE_DISPLAY();
    open();
    ASSERT_EQ(window_->GetViewMode(), ZARNRuntime::ViewModels2D);

    int32_t x = 0, y = 0;
    keyPixel(35, x, y);  // A
    SdlWindow::PostMouseMotion(x, y, 0, 0, 0);
    ASSERT_TRUE(frames(2));
    SdlWindow::PostMouseButton(x, y, 1, true);
    ASSERT_TRUE(feedUntil([&] { return matrixIs({C64Key("A")}); }));
    // Held while the button is, also when the mouse leaves the key.
    SdlWindow::PostMouseMotion(5, 5, 0, 0, SDL_BUTTON_LMASK);
    ASSERT_TRUE(frames(3));
    EXPECT_TRUE(matrixIs({C64Key("A")}));
    SdlWindow::PostMouseButton(5, 5, 1, false);
    ASSERT_TRUE(feedUntil([&] { return matrixIs({}); }));

    // SHIFT stays down after its click, until the next one.
    keyPixel(50, x, y);
    click(x, y);
    ASSERT_TRUE(feedUntil([&] { return matrixIs({C64Key("LSHIFT")}); }));
    ASSERT_TRUE(frames(3));
    EXPECT_TRUE(matrixIs({C64Key("LSHIFT")}));
    click(x, y);
    EXPECT_TRUE(feedUntil([&] { return matrixIs({}); }));

    // The frame rate with the model on, for the record (not a limit): a few frames
    // tell it, and under a sanitizer each one takes a quarter of a second.
    const auto start = std::chrono::steady_clock::now();
    const uint32_t before = window_->GetTotalPresents();
    ASSERT_TRUE(frames(10));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double fps = (window_->GetTotalPresents() - before) / seconds;
    std::printf("computer view under Xvfb: %.1f frames per second\n", fps);
    RecordProperty("ModelViewFramesPerSecond", std::to_string(fps));
}

// A quick click (xdotool's click 1, a touchpad tap): its press and release reach the
// window together, before it draws its next frame. The key is typed once, held for one
// of the C64's keyboard scans.
TEST_F(ViewModesWindowTest, ThreadAPressAndReleaseWithinOneFrameTypeTheKeyOnce)
{
    ZARN_REQUIRE_DISPLAY();
    keys_->SetScanPacing(true);  // as the program has it: keys wait for the C64's frame ends
    open();
    ASSERT_EQ(window_->GetViewMode(), ZARNRuntime::ViewModels2D);
    int32_t x = 0, y = 0;
    keyPixel(35, x, y);  // A
    SdlWindow::PostMouseClick(x, y, 1);
    // The pass that takes both events draws the next frame; a frame in flight may end
    // first. After three more, the window has done with them whatever it does.
    ASSERT_TRUE(frames(3));
    EXPECT_EQ(playKeyQueue(8), (std::vector<std::set<int32_t>>{{C64Key("A")}, {}}));
}

// A burst of clicks while the window draws no frame (a busy machine or a software
// renderer draws one in 80-600 ms): every click types the key. The sixty clicks reach
// the window's queue at once, so that they all come before its next frame.
TEST_F(ViewModesWindowTest, ThreadSixtyClicksBeforeOneFrameAllReachTheKeyQueue)
{
    ZARN_REQUIRE_DISPLAY();
    keys_->SetScanPacing(true);
    open();
    ASSERT_EQ(window_->GetViewMode(), ZARNRuntime::ViewModels2D);
    int32_t x = 0, y = 0;
    keyPixel(35, x, y);  // A
    constexpr int32_t Clicks = 60;
    SdlWindow::PostMouseClick(x, y, 1, Clicks);
    ASSERT_TRUE(frames(3));
    // A down and up again, sixty times.
    std::vector<std::set<int32_t>> typed;
    for (int32_t i = 0; i < Clicks; ++i)
        typed.insert(typed.end(), {{C64Key("A")}, {}});
    EXPECT_EQ(playKeyQueue(4 * Clicks), typed);
}

// A click in another view is not typed once the computer view is back: the presses
// and releases that no frame's keys took go with that frame.
TEST_F(ViewModesWindowTest, ThreadAClickInThePlainViewTypesNothingInTheComputerViewAfterIt)
{
    ZARN_REQUIRE_DISPLAY();
    keys_->SetScanPacing(true);
    open();
    ASSERT_EQ(window_->GetViewMode(), ZARNRuntime::ViewModels2D);
    int32_t x = 0, y = 0;
    keyPixel(35, x, y);  // where A lies in the computer view
    window_->SelectViewMode(ZARNRuntime::ViewScreen2D);
    ASSERT_TRUE(frames(3));
    SdlWindow::PostMouseClick(x, y, 1);
    ASSERT_TRUE(frames(3));
    window_->SelectViewMode(ZARNRuntime::ViewModels2D);
    ASSERT_TRUE(frames(3));
    EXPECT_EQ(playKeyQueue(8), (std::vector<std::set<int32_t>>{}));
    EXPECT_TRUE(matrixIs({}));
}

TEST_F(ViewModesWindowTest, ThreadEachViewShowsItsOwnPictureAndTheDiagnosticViewTheGrid)
{
    ZARN_REQUIRE_DISPLAY();
    open();
    struct Shot {
        int32_t mode;
        zarn::test::Picture picture;
    };
    std::vector<Shot> shots;
    for (int32_t mode : {3, 4, 2, 1, 6}) {
        window_->SelectViewMode(mode);
        const std::string name = "mode" + std::to_string(mode) + ".png";
        shots.push_back({mode, shoot(name.c_str())});
        // Every one of these shows the C64's screen: its blue text window is in sight.
        EXPECT_GT(countNear(shots.back().picture, Blue), 20000u) << "mode " << mode;
    }
    // The plain screen view fills the window with the picture's middle.
    EXPECT_TRUE(zarn::test::ColourNear(shots[1].picture.at(640, 512), Blue, 12));

    // The diagnostic view: a raster line of red pixels recorded as the emulation would.
    window_->SelectViewMode(5);
    ASSERT_TRUE(trace_.IsDebugGridOn());
    trace_.BeginRasterLine(155);
    trace_.BeginRasterLine(156);
    trace_.rasterLine = 156;
    for (int32_t half = 0; half < SystemTrace::GridCycles; ++half) {
        trace_.rasterCycle = half;
        for (int32_t k = 0; k < 8; ++k)
            trace_.AddGridPixel(2);
    }
    trace_.BeginRasterLine(157);
    window_->SetScenePosition(0.0f, 0.0f, 5.0f);  // zoomed in on the middle of the grid
    const zarn::test::Picture grid = shoot("mode5.png");
    EXPECT_LT(countNear(grid, Blue), 100u) << "no screen in the diagnostic view";
    EXPECT_GT(countNear(grid, Red), 2000u) << "the recorded line's bars";
    shots.push_back({5, grid});

    // Each view's picture differs from the others', but for the 3D views, which show
    // the screen plane from the same camera until their own content is drawn.
    for (size_t i = 0; i < shots.size(); ++i)
        for (size_t j = i + 1; j < shots.size(); ++j) {
            const bool same3D = (shots[i].mode == 1 || shots[i].mode == 2 || shots[i].mode == 6) &&
                                (shots[j].mode == 1 || shots[j].mode == 2 || shots[j].mode == 6);
            if (same3D)
                continue;
            EXPECT_GT(difference(shots[i].picture, shots[j].picture), 0.05)
                << "modes " << shots[i].mode << " and " << shots[j].mode;
        }

    // The mouse over the recorded line's middle cell: a right click marks the line
    // for a pause, a double click pins the cell and a second one lets it go.
    float panX = 0, panY = 0, zoom = 5;
    const GridLayout g = LayoutGrid(Width, Height, SystemTrace::GridCycles, SystemTrace::GridLines, panX, panY, zoom);
    const auto cx = static_cast<int32_t>(g.left + 65.5f * g.cellWidth);
    const auto cy = static_cast<int32_t>(g.top + 156.5f * g.cellHeight);
    SdlWindow::PostMouseMotion(cx, cy, 0, 0, 0);
    int32_t line = -1, half = -1, pinnedLine = -1, pinnedHalf = -1;
    ASSERT_TRUE(feedUntil([&] {
        window_->GetGridCells(line, half, pinnedLine, pinnedHalf);
        return line >= 0;
    }));
    EXPECT_EQ(line, 156);
    EXPECT_EQ(half, 65);
    SdlWindow::PostMouseButton(cx, cy, 3, true);
    SdlWindow::PostMouseButton(cx, cy, 3, false);
    EXPECT_TRUE(feedUntil([&] { return trace_.GetRasterLineMark(156); }));
    EXPECT_TRUE(trace_.HasRasterLineMarks());
    SdlWindow::PostMouseButton(cx, cy, 1, true, 2);
    SdlWindow::PostMouseButton(cx, cy, 1, false, 2);
    EXPECT_TRUE(feedUntil([&] {
        window_->GetGridCells(line, half, pinnedLine, pinnedHalf);
        return pinnedLine == 156 && pinnedHalf == 65;
    }));
    SdlWindow::PostMouseButton(cx, cy, 1, true, 2);
    SdlWindow::PostMouseButton(cx, cy, 1, false, 2);
    EXPECT_TRUE(feedUntil([&] {
        window_->GetGridCells(line, half, pinnedLine, pinnedHalf);
        return pinnedLine == -1;
    }));
}

TEST_F(ViewModesWindowTest, ThreadAnaglyphStereoPutsTheLeftEyeInRedAndTheRightInCyan)
{
    ZARN_REQUIRE_DISPLAY();
    open(true, true);
    window_->SelectViewMode(ZARNRuntime::ViewScreen2D);
    const zarn::test::Picture shot = shoot("anaglyph.png");
    // Both eyes over the whole window, each made grey: where both see the blue text
    // window every channel has the same dark grey; no half is left to one eye.
    for (uint32_t x : {320u, 640u, 960u}) {
        const uint32_t p = shot.at(x, 512);
        const int32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        EXPECT_NEAR(r, g, 6) << std::hex << p;
        EXPECT_NEAR(g, b, 6) << std::hex << p;
        EXPECT_NEAR(r, 19, 8) << std::hex << p;  // 0x0000AA seen as grey
    }
}

// The plain screen view shows the whole picture, its border included, in any window
// shape and with its proportions: centred, filling the window one way, with bars the
// other. (At 1600 x 1000 it once lost its top and bottom rows and, in narrower
// windows, its left and right border.)
TEST_F(ViewModesWindowTest, ThreadThePlainViewShowsTheWholePictureInAnyWindowShape)
{
    ZARN_REQUIRE_DISPLAY();
    if (std::system("xdotool version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is missing (tools/deps.sh installs it)";
    // A red frame round the picture's outermost pixels.
    for (int32_t y = 0; y < 280; ++y)
        for (int32_t x = 0; x < 392; ++x)
            if (x < 2 || x >= 390 || y < 2 || y >= 278)
                picture_[static_cast<size_t>(y) * 392 + static_cast<size_t>(x)] = Red;
    open();
    window_->SelectViewMode(ZARNRuntime::ViewScreen2D);
    struct Case {
        int32_t width, height;
    };
    std::vector<double> proportions;
    for (const Case& c : {Case{1600, 1000}, Case{1600, 1200}, Case{1000, 1000}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // Through the X server, as a user's drag would.
        const std::string resize = "xdotool search --sync --name '^ZARN$' windowsize --sync %1 " +
                                   std::to_string(c.width) + " " + std::to_string(c.height) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(resize.c_str()), 0);
        ASSERT_TRUE(feedUntil([&] { return app_.width == c.width && app_.height == c.height; }));
        const zarn::test::Picture shot = shoot("plain.png");
        ASSERT_EQ(shot.width, static_cast<uint32_t>(c.width));
        ASSERT_EQ(shot.height, static_cast<uint32_t>(c.height));
        // The frame's outer edge along the middle row and column.
        const auto red = [&](int32_t x, int32_t y) {
            return zarn::test::ColourNear(shot.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y)), Red, 40);
        };
        const int32_t midX = c.width / 2, midY = c.height / 2;
        int32_t left = 0, right = c.width - 1, top = 0, bottom = c.height - 1;
        while (left < midX && !red(left, midY))
            ++left;
        while (right > midX && !red(right, midY))
            --right;
        while (top < midY && !red(midX, top))
            ++top;
        while (bottom > midY && !red(midX, bottom))
            --bottom;
        ASSERT_TRUE(left < midX && right > midX && top < midY && bottom > midY)
            << "the frame is not whole in the window: " << left << ", " << right << ", " << top << ", " << bottom;
        // Nothing but black outside it.
        for (int32_t x = 0; x + 1 < left; ++x)
            EXPECT_TRUE(zarn::test::ColourNear(shot.at(static_cast<uint32_t>(x), static_cast<uint32_t>(midY)),
                                               0xFF000000, 24)) << x;
        EXPECT_NEAR(left, c.width - 1 - right, 3) << "centred";
        EXPECT_NEAR(top, c.height - 1 - bottom, 3) << "centred";
        EXPECT_TRUE(left <= 3 || top <= 3) << "as large as fits: " << left << ", " << top;
        proportions.push_back(static_cast<double>(right - left) / (bottom - top));
    }
    for (double proportion : proportions)
        EXPECT_NEAR(proportion, proportions.front(), proportions.front() * 0.01);
}

// A headset stand-in: one green picture for the left eye, none ever for the right,
// while it shows frames.
class GreenHeadset final : public IVRViewSource {
public:
    bool AcquireEye(int32_t eye, std::chrono::milliseconds, const uint8_t** rgba, int32_t* width,
                    int32_t* height) override
    {
        if (eye != 0)
            return false;
        *rgba = pixels_.data();
        *width = *height = 16;
        ++acquired;
        return true;
    }
    void ReleaseEye(int32_t) override { ++released; }
    bool HasPicture() const override { return showing.load(); }
    std::atomic<int32_t> acquired{0}, released{0};
    std::atomic<bool> showing{true};

private:
    std::vector<uint8_t> pixels_ = [] {
        std::vector<uint8_t> p(16 * 16 * 4, 0);
        for (size_t i = 0; i < p.size(); i += 4) {
            p[i + 1] = 200;
            p[i + 3] = 255;
        }
        return p;
    }();
};

TEST_F(ViewModesWindowTest, ThreadTheVRViewReplacesTheSceneWhileASourceIsOpenAndShown)
{
    ZARN_REQUIRE_DISPLAY();
    open();
    window_->SelectViewMode(ZARNRuntime::ViewScreen2D);
    GreenHeadset headset;
    window_->OpenVRView(&headset);
    const zarn::test::Picture vr = shoot("vr.png");
    EXPECT_TRUE(zarn::test::ColourNear(vr.at(640, 512), 0xFF00C800, 12)) << std::hex << vr.at(640, 512);
    // The square picture keeps its aspect: as high as the window, centred, with bars on
    // both sides.
    const uint32_t side = (vr.width - vr.height) / 2;
    for (const uint32_t y : {5u, vr.height / 2, vr.height - 5}) {
        EXPECT_TRUE(zarn::test::ColourNear(vr.at(side + 4, y), 0xFF00C800, 12)) << y << std::hex << " " << vr.at(side + 4, y);
        EXPECT_TRUE(zarn::test::ColourNear(vr.at(vr.width - side - 5, y), 0xFF00C800, 12)) << y;
        EXPECT_FALSE(zarn::test::ColourNear(vr.at(side - 5, y), 0xFF00C800, 40)) << y << std::hex << " " << vr.at(side - 5, y);
        EXPECT_FALSE(zarn::test::ColourNear(vr.at(vr.width - side + 4, y), 0xFF00C800, 40)) << y;
    }
    EXPECT_EQ(headset.acquired.load() > 0, true);

    // Not shown, without frames in the headset (its session ended), or closed: the
    // window's own scene again.
    window_->SetShowVRView(false);
    EXPECT_TRUE(zarn::test::ColourNear(shoot("hidden.png").at(640, 512), Blue, 12));
    window_->SetShowVRView(true);
    headset.showing.store(false);
    EXPECT_TRUE(zarn::test::ColourNear(shoot("no-frames.png").at(640, 512), Blue, 12));
    headset.showing.store(true);
    EXPECT_TRUE(zarn::test::ColourNear(shoot("frames-again.png").at(640, 512), 0xFF00C800, 12));
    window_->OpenVRView(nullptr);
    EXPECT_TRUE(zarn::test::ColourNear(shoot("closed.png").at(640, 512), Blue, 12));
    EXPECT_EQ(headset.acquired.load(), headset.released.load());
}

}  // namespace
