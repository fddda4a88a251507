// The desktop window under a private Xvfb with Mesa's software OpenGL: the window
// thread, the picture through the screen camera, the menu overlay, stereo halves,
// closing, and a display that cannot be opened. Pictures are checked in PNG
// screenshots of what the window presents.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>
#include <cairo.h>

#include "TestSupport.h"
#include "XvfbServer.h"
#include "app/PngPicture.h"
#include "display/DirectXWindow.h"
#include "display/DisplayModes.h"
#include "display/MediaEncoder.h"
#include "display/RenderWindow.h"
#include "display/ScreenTextureBufferPool.h"
#include "platform/SdlWindow.h"

namespace {

using ZARNRuntime::DirectXWindow;
using namespace std::chrono_literals;

constexpr uint32_t LightBlue = 0xFF0088FF;  // colour 14, the border
constexpr uint32_t Blue = 0xFF0000AA;       // colour 6, the text window
constexpr uint32_t Red = 0xFFFF0000;

bool near(uint32_t a, uint32_t b, int32_t tolerance = 12)
{
    return zarn::test::ColourNear(a, b, tolerance);
}

// The application's side of the window: counts what it is told, draws a menu panel.
class Application final : public ZARNRuntime::IDirectXWindowCallback, public IRenderWindowCallback {
public:
    // A key press moves the menu's selection (the highlight drawn in RenderGUI).
    bool OnKey(int32_t, bool down) override
    {
        if (down)
            ++selection;
        return false;
    }
    bool OnAltKey(int32_t, bool) override { return false; }
    bool OnMouseMove(int32_t, int32_t) override { return false; }
    bool OnLeftButton(int32_t, int32_t, bool) override { return false; }
    bool OnRightButton(int32_t, int32_t, bool) override { return false; }
    bool OnMouseWheel(int32_t) override { return false; }
    void OnWindowMessage(uint32_t message, uint64_t wParam, int64_t) override
    {
        if (message == ZARNRuntime::WindowMessageClose)
            ++closeRequests;
        if (message == ZARNRuntime::WindowMessageTimer && wParam == 1)
            ++timer1;
    }
    void OnWindowCreated() override { ++created; }
    void OnViewModeChanged(int32_t mode) override { viewMode = mode; }

    bool CreateGUIRenderer(cairo_t* target) override
    {
        guiCreated += target ? 1 : 0;
        return true;
    }
    void RenderGUI(cairo_t* target, float width, float height) override
    {
        guiWidth = width;
        guiHeight = height;
        if (menuCoversAll) {
            cairo_set_source_rgba(target, 1.0, 1.0, 1.0, 1.0);
            cairo_paint(target);
            return;
        }
        cairo_set_source_rgba(target, 1.0, 0.0, 0.0, 1.0);
        cairo_rectangle(target, 0, 0, 200, 100);
        cairo_fill(target);
        cairo_set_source_rgba(target, 1.0, 1.0, 1.0, 1.0);
        cairo_rectangle(target, 0, 100 + 20 * selection.load(), 200, 20);
        cairo_fill(target);
    }
    void ReleaseGUIRenderer() override { ++guiReleased; }
    bool IsGUIVisible() override { return menuVisible; }
    void SetAudioListener(const float* position, const float* forward, const float*) override
    {
        for (int i = 0; i < 3; ++i) {
            listenerPosition[i] = position[i];
            listenerForward[i] = forward[i];
        }
    }

    std::atomic<int32_t> closeRequests{0}, timer1{0}, created{0}, viewMode{0}, guiCreated{0}, guiReleased{0},
        selection{0};
    std::atomic<bool> menuVisible{false};
    std::atomic<bool> menuCoversAll{false};  // one colour everywhere: the same bytes at any shape
    std::atomic<float> guiWidth{0}, guiHeight{0};
    std::atomic<float> listenerPosition[3]{}, listenerForward[3]{};
};

// How long a window may take for what it is asked: a bound for a hang, not for a
// software renderer under a sanitizer on a busy machine.
constexpr auto Patience = 300s;

// Calls `step` every `period` until `done` holds or Patience has run out.
template <typename Done, typename Step>
void RepeatUntil(Done done, Step step, std::chrono::milliseconds period)
{
    zarn::test::ProgressWatch watch(Patience);
    while (!done() && !watch.Expired()) {
        step();
        std::this_thread::sleep_for(period);
    }
}

// A picture like the C64's start screen: light-blue border round a blue window.
std::vector<uint32_t> startScreen(int32_t height = 280)
{
    std::vector<uint32_t> pixels(392 * static_cast<size_t>(height), LightBlue);
    const int32_t scale = height / 280;
    for (int32_t y = 35 * scale; y < 235 * scale; ++y)
        for (int32_t x = 36; x < 356; ++x)
            pixels[static_cast<size_t>(y) * 392 + static_cast<size_t>(x)] = Blue;
    return pixels;
}

class WindowThreadTest : public ::testing::Test {
protected:
    void SetUp() override { scratch_ = zarn::test::scratchDir(); }

    std::unique_ptr<DirectXWindow> open(bool stereo = false, int32_t displayModeIndex = -1)
    {
        auto window = std::make_unique<DirectXWindow>("ZARN", &app_, nullptr, nullptr);
        DirectXWindow::Wiring wiring;
        wiring.stereo = stereo;
        wiring.displayModeIndex = displayModeIndex;
        wiring.renderCallback = &app_;
        window->SetWiring(wiring);
        window->StartThread();
        EXPECT_TRUE(window->WaitForReady(Patience));
        EXPECT_FALSE(window->InitFailed());
        zarn::test::WaitUntil([&] { return app_.viewMode.load() != 0; }, Patience);
        startMode_ = app_.viewMode.load();
        // The pictures are read in the plain screen view.
        window->SelectViewMode(ZARNRuntime::ViewScreen2D);
        return window;
    }

    // Hands pictures over until one is on screen, then takes a screenshot.
    zarn::test::Picture showAndShoot(DirectXWindow& window, const std::vector<uint32_t>& pixels, int32_t height = 280)
    {
        zarn::test::Picture picture;
        const auto path = scratch_ / "shot.png";
        std::string error;
        // The first frame only tells the pool its size; a few more make it visible
        // (a software renderer on a busy machine may take seconds).
        // Counted from now: a window that has shown other pictures must show this one.
        const uint32_t until = window.GetTotalPresents() + 2;
        RepeatUntil([&] { return window.GetTotalPresents() >= until; },
                    [&] { window.SetScreen(392, height, pixels.data()); }, 20ms);
        EXPECT_GE(window.GetTotalPresents(), until);
        EXPECT_TRUE(window.SaveScreenshot(path.string(), Patience, &error)) << error;
        EXPECT_TRUE(zarn::test::ReadPng(path, picture));
        return picture;
    }

    // A window that shows `pixels`, to be filmed.
    std::unique_ptr<DirectXWindow> openShowing(const std::vector<uint32_t>& pixels)
    {
        auto window = open();
        RepeatUntil([&] { return window->GetTotalPresents() >= 2; },
                    [&] { window->SetScreen(392, 280, pixels.data()); }, 20ms);
        return window;
    }

    // Until the window has handed the encoder `pictures` pictures and the encoder has
    // written what it was handed, or until the window, with nothing left for the
    // encoder, has shown every frame it was given without handing a new picture: then
    // the count never comes, and the caller's check says so at once. False only when
    // the window or the encoder stand still.
    static bool waitForFilm(DirectXWindow& window, MediaEncoder& encoder, uint64_t pictures)
    {
        for (;;) {
            if (!zarn::test::WaitUntil([&] { return !encoder.HasPendingWork(); }, Patience))
                return false;
            const uint64_t handed = encoder.GetHandedPictures();
            if (handed >= pictures)
                return true;
            // The window shows one queued frame a pass: after as many passes as the pool
            // has buffers, and one whole pass after the count was read, it has shown
            // them all.
            const uint32_t passes = window.GetTotalPresents() + ScreenTextureBufferPool::BufferCount + 2;
            if (!zarn::test::WaitUntil([&] { return window.GetTotalPresents() >= passes; }, Patience))
                return false;
            if (encoder.GetHandedPictures() == handed && !encoder.HasPendingWork())
                return true;
        }
    }

    // The pictures in a film as ffprobe counts them, and a line end.
    static std::string filmPictures(const std::string& file)
    {
        return zarn::test::CommandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                         "stream=nb_read_frames -of default=nw=1:nk=1 '" + file + "'");
    }

    Application app_;
    std::filesystem::path scratch_;
    int32_t startMode_ = 0;
};

TEST_F(WindowThreadTest, ThreadShowsThePictureThroughTheScreenCamera)
{
    ZARN_REQUIRE_DISPLAY();
    auto window = open();
    EXPECT_EQ(app_.created.load(), 1);
    // The view mode is set right after the ready signal: the computer view first.
    EXPECT_EQ(startMode_, ZARNRuntime::ViewModels2D);
    // The camera of the plain screen view, and the listener placed with it.
    EXPECT_NEAR(window->GetCameraPosition().z, 0.12f, 1e-6f);
    EXPECT_NEAR(app_.listenerPosition[1].load(), -0.01f, 1e-6f);
    EXPECT_NEAR(app_.listenerForward[2].load(), 1.0f, 1e-6f);

    const zarn::test::Picture shot = showAndShoot(*window, startScreen());
    ASSERT_EQ(shot.width, 1280u);
    ASSERT_EQ(shot.height, 1024u);
    // The camera shows the whole picture across the window's width, black above and
    // below it: border round the blue window in the middle.
    EXPECT_TRUE(near(shot.at(640, 8), 0xFF000000)) << std::hex << shot.at(640, 8);
    EXPECT_TRUE(near(shot.at(640, 40), LightBlue)) << std::hex << shot.at(640, 40);
    EXPECT_TRUE(near(shot.at(640, 985), LightBlue)) << std::hex << shot.at(640, 985);
    EXPECT_TRUE(near(shot.at(640, 1015), 0xFF000000)) << std::hex << shot.at(640, 1015);
    EXPECT_TRUE(near(shot.at(640, 512), Blue)) << std::hex << shot.at(640, 512);
    EXPECT_TRUE(near(shot.at(60, 512), LightBlue)) << std::hex << shot.at(60, 512);
    EXPECT_TRUE(near(shot.at(1220, 512), LightBlue)) << std::hex << shot.at(1220, 512);
    EXPECT_TRUE(near(shot.at(200, 512), Blue)) << std::hex << shot.at(200, 512);
    // Nothing of a menu without a visible menu.
    EXPECT_TRUE(near(shot.at(50, 50), LightBlue)) << std::hex << shot.at(50, 50);
    window->Close();
}

TEST_F(WindowThreadTest, ThreadLaysTheMenuOverThePicture)
{
    ZARN_REQUIRE_DISPLAY();
    app_.menuVisible = true;
    auto window = open();
    EXPECT_EQ(app_.guiCreated.load(), 1);
    const zarn::test::Picture shot = showAndShoot(*window, startScreen());
    EXPECT_TRUE(near(shot.at(50, 50), Red)) << std::hex << shot.at(50, 50);
    EXPECT_TRUE(near(shot.at(199, 99), Red)) << std::hex << shot.at(199, 99);
    EXPECT_TRUE(near(shot.at(640, 40), LightBlue)) << std::hex << shot.at(640, 40);
    EXPECT_TRUE(near(shot.at(640, 512), Blue)) << std::hex << shot.at(640, 512);
    EXPECT_FLOAT_EQ(app_.guiWidth.load(), 1280.0f);
    EXPECT_FLOAT_EQ(app_.guiHeight.load(), 1024.0f);
    window->Close();
    EXPECT_EQ(app_.guiReleased.load(), 1);
}

// An open menu that stands still goes to its texture once, not with every frame (a
// picture of the window's size each time); a key that moves its selection sends it
// again, once.
TEST_F(WindowThreadTest, ThreadAnOpenMenuIsUploadedOnlyWhenItChanged)
{
    ZARN_REQUIRE_DISPLAY();
    app_.menuVisible = true;
    auto window = open();
    const auto pixels = startScreen();
    showAndShoot(*window, pixels);
    const auto passes = [&](uint32_t count) {
        const uint32_t until = window->GetTotalPresents() + count;
        RepeatUntil([&] { return window->GetTotalPresents() >= until; },
                    [&] { window->SetScreen(392, 280, pixels.data()); }, 10ms);
        EXPECT_GE(window->GetTotalPresents(), until);
    };
    const uint64_t uploads = window->GetOverlayUploads();
    EXPECT_GE(uploads, 1u);
    passes(5);
    EXPECT_EQ(window->GetOverlayUploads(), uploads);

    zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_DOWN, true);
    zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_DOWN, false);
    RepeatUntil([&] { return app_.selection.load() == 1; }, [&] { window->SetScreen(392, 280, pixels.data()); },
                10ms);
    ASSERT_EQ(app_.selection.load(), 1);
    passes(5);
    EXPECT_EQ(window->GetOverlayUploads(), uploads + 1);
    const zarn::test::Picture shot = showAndShoot(*window, pixels);
    EXPECT_TRUE(near(shot.at(100, 130), 0xFFFFFFFF)) << std::hex << shot.at(100, 130);
    EXPECT_TRUE(near(shot.at(100, 110), LightBlue)) << std::hex << shot.at(100, 110);
    window->Close();
}

// A size with as many pixels as the last (the window turned on its side) makes the menu
// picture anew: its new texture holds nothing until it is uploaded, even when the
// picture's bytes are the same as before (an empty overlay).
TEST_F(WindowThreadTest, ThreadAMenuPictureMadeAnewIsUploadedEvenWithTheSameBytes)
{
    ZARN_REQUIRE_DISPLAY();
    if (std::system("xdotool version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is missing (tools/deps.sh installs it)";
    app_.menuVisible = true;
    app_.menuCoversAll = true;
    auto window = open();
    const auto pixels = startScreen();
    showAndShoot(*window, pixels);
    const uint64_t uploads = window->GetOverlayUploads();
    EXPECT_GE(uploads, 1u);
    // Turned on its side: as many pixels as before, so the same bytes.
    ASSERT_EQ(std::system("xdotool search --sync --name '^ZARN$' windowsize --sync %1 1024 1280 >/dev/null 2>&1"), 0);
    RepeatUntil([&] { return app_.guiWidth.load() == 1024.0f; }, [&] { window->SetScreen(392, 280, pixels.data()); },
                20ms);
    ASSERT_FLOAT_EQ(app_.guiHeight.load(), 1280.0f);
    const zarn::test::Picture shot = showAndShoot(*window, pixels);  // frames drawn wholly at the new size
    EXPECT_EQ(window->GetOverlayUploads(), uploads + 1);
    ASSERT_EQ(shot.width, 1024u);
    EXPECT_TRUE(near(shot.at(512, 640), 0xFFFFFFFF)) << std::hex << shot.at(512, 640);
    window->Close();
}

TEST_F(WindowThreadTest, ThreadAResizedWindowDrawsThePictureAndTheMenuAtItsNewSize)
{
    ZARN_REQUIRE_DISPLAY();
    if (std::system("xdotool version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is missing (tools/deps.sh installs it)";
    app_.menuVisible = true;
    auto window = open();
    showAndShoot(*window, startScreen());
    // Through the X server, as a user's drag would: the window gets its size message.
    ASSERT_EQ(std::system("xdotool search --sync --name '^ZARN$' windowsize --sync %1 800 600 >/dev/null 2>&1"), 0);
    const auto pixels = startScreen();
    RepeatUntil([&] { return app_.guiWidth.load() == 800.0f; }, [&] { window->SetScreen(392, 280, pixels.data()); },
                20ms);
    EXPECT_FLOAT_EQ(app_.guiHeight.load(), 600.0f);
    const zarn::test::Picture shot = showAndShoot(*window, pixels);
    ASSERT_EQ(shot.width, 800u);
    ASSERT_EQ(shot.height, 600u);
    EXPECT_TRUE(near(shot.at(400, 300), Blue)) << std::hex << shot.at(400, 300);
    EXPECT_TRUE(near(shot.at(400, 8), LightBlue)) << std::hex << shot.at(400, 8);
    EXPECT_TRUE(near(shot.at(50, 50), Red)) << std::hex << shot.at(50, 50);
    EXPECT_TRUE(near(shot.at(300, 50), LightBlue)) << std::hex << shot.at(300, 50);
    window->Close();
}

TEST_F(WindowThreadTest, ThreadStereoPutsOneEyeIntoEachHalf)
{
    ZARN_REQUIRE_DISPLAY();
    auto window = open(true);
    EXPECT_TRUE(window->IsStereo());
    const zarn::test::Picture shot = showAndShoot(*window, startScreen());
    // Each half holds a whole picture: its middle is the blue window.
    EXPECT_TRUE(near(shot.at(320, 512), Blue)) << std::hex << shot.at(320, 512);
    EXPECT_TRUE(near(shot.at(960, 512), Blue)) << std::hex << shot.at(960, 512);
    window->Close();
}

TEST_F(WindowThreadTest, ThreadScanlineHeightRecreatesThePoolAndStillShows)
{
    ZARN_REQUIRE_DISPLAY();
    auto window = open();
    showAndShoot(*window, startScreen());
    const uint32_t before = window->GetTotalPresents();
    const zarn::test::Picture shot = showAndShoot(*window, startScreen(560), 560);
    EXPECT_GT(window->GetTotalPresents(), before);
    EXPECT_TRUE(near(shot.at(640, 512), Blue)) << std::hex << shot.at(640, 512);
    EXPECT_TRUE(near(shot.at(640, 40), LightBlue)) << std::hex << shot.at(640, 40);
    window->Close();
}

TEST_F(WindowThreadTest, ThreadUserCloseGoesToTheApplicationAndOnlyCloseEndsTheWindow)
{
    ZARN_REQUIRE_DISPLAY();
    auto window = open();
    showAndShoot(*window, startScreen());
    zarn::platform::SdlWindow::PostCloseRequest();
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return app_.closeRequests.load() != 0; }, Patience));
    EXPECT_EQ(app_.closeRequests.load(), 1);
    // Still running: it presents and takes pictures.
    const uint32_t presents = window->GetTotalPresents();
    const auto pixels = startScreen();
    RepeatUntil([&] { return window->GetTotalPresents() != presents; },
                [&] { window->SetScreen(392, 280, pixels.data()); }, 10ms);
    EXPECT_GT(window->GetTotalPresents(), presents);
    EXPECT_TRUE(window->HasRenderer());

    window->Close();
    EXPECT_FALSE(window->HasRenderer());
    // A producer after the close returns at once; a second Close does nothing.
    const auto start = std::chrono::steady_clock::now();
    window->SetScreen(392, 280, pixels.data());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    window->Close();
    std::string error;
    EXPECT_FALSE(window->SaveScreenshot((scratch_ / "late.png").string(), 1s, &error));
}

// The display mode found for full screen is what F11 and -fs use: a display on which
// it matches (a monitor that reports its rate, unlike Xvfb) still opens the window as
// a window, not in full screen.
TEST_F(WindowThreadTest, ThreadAWindowWhoseDisplayHasAMatchingModeOpensAsAWindow)
{
    ZARN_REQUIRE_DISPLAY();
    // A display larger than the window, so that full screen would show in its size.
    zarn::test::PrivateXvfb::Options larger;
    larger.width = 1600;
    larger.height = 1200;
    zarn::test::PrivateXvfb server(larger);
    ASSERT_FALSE(server.display().empty()) << server.reason();
    setenv("DISPLAY", server.display().c_str(), 1);
    const std::vector<DisplayModeDesc> modes = GetDisplayModeTable();
    DisplayModeDesc mode;
    mode.Width = 1600;
    mode.Height = 1200;
    mode.RefreshNumerator = 60;
    mode.RefreshDenominator = 1;
    SetDisplayModeTable({mode});
    auto window = open(false, 0);
    const zarn::test::Picture shot = showAndShoot(*window, startScreen());
    EXPECT_EQ(shot.width, 1280u);
    EXPECT_EQ(shot.height, 1024u);
    window->Close();
    SetDisplayModeTable(modes);
    zarn::test::XvfbDisplay();  // DISPLAY back at the shared server
}

// A film holds one picture for every `interval` emulated frames, whatever the window
// showed of them. The frames come in bursts of `burst` between two passes of the
// window; the pool keeps the newest four of a burst, so the window shows fewer than
// ten of every ten or thirty. The sound comes as the emulation makes it, a block of
// 100 ms after every fifth frame. (A film once held a picture for every `interval`
// frames that the window showed.)
TEST_F(WindowThreadTest, ThreadAFilmHoldsAPictureForEveryIntervalOfFramesWhateverTheWindowShows)
{
    ZARN_REQUIRE_DISPLAY();
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffprobe is needed to count the film's pictures";
    const auto pixels = startScreen();
    auto window = openShowing(pixels);
    MediaEncoder* encoder = window->GetMediaEncoder();
    const std::vector<int16_t> block(4410, 0);  // 100 ms of stereo at 22050 Hz
    const int64_t blockTime = MediaEncoder::BlockDuration(8820);
    constexpr int32_t Frames = 60;
    const struct {
        int32_t burst, interval;
    } cases[] = {{1, 1}, {10, 1}, {30, 1}, {10, 5}, {30, 5}};
    int32_t film = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bursts of " << c.burst << ", interval " << c.interval);
        const auto folder = scratch_ / ("film" + std::to_string(++film));
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(window->StartEncoding(folder.string(), "film", 0.0, 320, 256, c.interval, 1.0));
        int32_t blocks = 0;
        for (int32_t frame = 0; frame < Frames;) {
            for (int32_t i = 0; i < c.burst && frame < Frames; ++i, ++frame)
                window->SetScreen(392, 280, pixels.data());
            for (; blocks < frame / 5; ++blocks) {
                encoder->OnAudio(block.data(), 8820);
                ASSERT_TRUE(zarn::test::WaitUntil([&] { return !encoder->HasPendingWork(); }, Patience));
                ASSERT_EQ(encoder->GetAudioTime(), (blocks + 1) * blockTime);
            }
            // The window passes before the next burst comes.
            const uint32_t passes = window->GetTotalPresents() + 2;
            ASSERT_TRUE(zarn::test::WaitUntil([&] { return window->GetTotalPresents() >= passes; }, Patience));
        }
        const uint64_t due = Frames / c.interval;
        ASSERT_TRUE(waitForFilm(*window, *encoder, due));
        ASSERT_EQ(encoder->GetEncodedFrames(), due)
            << encoder->GetHandedPictures() << " pictures handed, " << encoder->GetDroppedFrames()
            << " hand-offs dropped; video at " << encoder->GetVideoTime() << ", sound at " << encoder->GetAudioTime();
        window->StopEncoding();
        const std::string file = encoder->GetLastFile();
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(filmPictures(file), std::to_string(due) + "\n");
    }
    window->Close();
}

// A film's pictures never run ahead of its sound: a window that shows thirty frames
// at once after 200 ms of sound hands over the eleven pictures that start within it
// (0 to 200 ms), and the others as the sound goes on. (A hand-off once took every
// picture due, and a film could end with its picture track past its sound.)
TEST_F(WindowThreadTest, ThreadAFilmsPicturesWaitForItsSound)
{
    ZARN_REQUIRE_DISPLAY();
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffprobe is needed to count the film's pictures";
    const auto pixels = startScreen();
    auto window = openShowing(pixels);
    MediaEncoder* encoder = window->GetMediaEncoder();
    const std::filesystem::path folder = scratch_ / "waiting";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(window->StartEncoding(folder.string(), "film", 0.0, 320, 256, 1, 1.0));
    const std::vector<int16_t> block(4410, 0);  // 100 ms: five frames
    const int64_t blockTime = MediaEncoder::BlockDuration(8820);
    const auto sound = [&](int64_t blocks) {
        encoder->OnAudio(block.data(), 8820);
        const bool done = zarn::test::WaitUntil([&] { return !encoder->HasPendingWork(); }, Patience);
        EXPECT_EQ(encoder->GetAudioTime(), blocks * blockTime);
        return done;
    };
    ASSERT_TRUE(sound(1));
    ASSERT_TRUE(sound(2));
    constexpr uint64_t Frames = 30;
    for (uint64_t i = 0; i < Frames; ++i)
        window->SetScreen(392, 280, pixels.data());
    // The pool holds at most four of them: after eight passes the window has shown the last.
    const uint32_t passes = window->GetTotalPresents() + 8;
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return window->GetTotalPresents() >= passes; }, Patience));
    EXPECT_EQ(encoder->GetHandedPictures(), 11u);
    for (int64_t blocks = 3; blocks <= 7; ++blocks) {
        ASSERT_TRUE(sound(blocks));
        // A picture of 20 ms may start up to the sound's end.
        const uint64_t allowed = std::min<uint64_t>(Frames, static_cast<uint64_t>(5 * blocks + 1));
        ASSERT_TRUE(waitForFilm(*window, *encoder, allowed));
        EXPECT_EQ(encoder->GetHandedPictures(), allowed) << "with " << blocks << " blocks of sound";
    }
    ASSERT_TRUE(waitForFilm(*window, *encoder, Frames));
    EXPECT_EQ(encoder->GetEncodedFrames(), Frames);
    window->StopEncoding();
    EXPECT_EQ(filmPictures(encoder->GetLastFile()), std::to_string(Frames) + "\n");
    window->Close();
}

TEST_F(WindowThreadTest, CloseWithoutAThreadIsHarmless)
{
    DirectXWindow window("ZARN", &app_, nullptr, nullptr);
    window.Close();
    window.Close();
    EXPECT_FALSE(window.HasRenderer());
}

TEST_F(WindowThreadTest, ThreadWithoutAnXServerTheFailureIsReportedAtOnce)
{
    const char* previous = std::getenv("DISPLAY");
    const std::string saved = previous ? previous : "";
    setenv("DISPLAY", ":9999", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    DirectXWindow window("ZARN", &app_, nullptr, nullptr);
    window.StartThread();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(window.WaitForReady(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(window.InitFailed());
    window.Close();
    unsetenv("SDL_VIDEODRIVER");
    if (saved.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", saved.c_str(), 1);
}

TEST(DriveLampTest, Drive8sMessagesSetTheLampColours)
{
    // The lamps are plain state of the renderer: no device needed.
    RenderWindow renderer(nullptr, false, false, nullptr, nullptr, nullptr, nullptr, nullptr);
    const auto* drive8 = reinterpret_cast<const SystemBase*>(0x1000);
    const auto* drive9 = reinterpret_cast<const SystemBase*>(0x2000);
    struct Case {
        uint32_t id;
        bool on;
        int32_t model;
        float rgba[4];
    };
    const Case cases[] = {
        {DriveInfoLed, true, ModelLamp1, {0.2f, 1.0f, 0.2f, 1.0f}},
        {DriveInfoLed, false, ModelLamp1, {0.0f, 0.3f, 0.0f, 1.0f}},
        {DriveInfoMotor, true, ModelLamp2, {0.9f, 0.6f, 0.0f, 1.0f}},
        {DriveInfoMotor, false, ModelLamp2, {1.0f, 0.2f, 0.2f, 1.0f}},
        {DriveInfoPower, true, ModelLamp2, {1.0f, 0.2f, 0.2f, 1.0f}},
        {DriveInfoPower, false, ModelLamp2, {0.3f, 0.0f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        renderer.OnDriveStatus(drive8, drive8, c.id, c.on);
        float rgba[4];
        renderer.GetModelColour(c.model, rgba);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(rgba[i], c.rgba[i]) << std::hex << c.id << " " << c.on;
    }
    // Drive 9 and other messages change nothing.
    float before[4], after[4];
    renderer.GetModelColour(ModelLamp1, before);
    renderer.OnDriveStatus(drive9, drive8, DriveInfoLed, true);
    renderer.OnDriveStatus(drive8, drive8, 0x20000004, true);
    renderer.GetModelColour(ModelLamp1, after);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(after[i], before[i]);
}

}  // namespace
