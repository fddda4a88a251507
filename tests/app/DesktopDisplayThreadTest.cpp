// The program with its desktop window, under a private Xvfb with the genuine ROMs:
// the READY screen as the window presents it, the window opened and closed by the
// program, -silent without a window, a display that cannot open, the window's close
// button stopping the program, a BASIC command typed through the window's keys, the
// program's one connection to its display, and full screen on a display without
// display modes.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include "AppStart.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "Xdotool.h"
#include "XvfbServer.h"
#include "app/MainApplication.h"
#include "app/PngPicture.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "hostio/KeyboardManager.h"
#include "machine/Computer.h"
#include "platform/SdlWindow.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t LightBlue = 0xFF0088FF;
constexpr uint32_t Blue = 0xFF0000AA;
// The genuine Kernal has printed READY. after about 2.4 million cycles (122 PAL
// frames of 19,656 cycles); 150 frames leave a margin.
constexpr int64_t FramesToReady = 150;
constexpr int64_t PalFrameCycles = 19656;

bool near(uint32_t a, uint32_t b, int32_t tolerance = 24)
{
    return zarn::test::ColourNear(a, b, tolerance);
}

std::vector<std::string> romArguments()
{
    std::vector<std::string> words;
    zarn::test::AddGenuineRomArguments(words);
    return words;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DesktopDisplayThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }

    std::unique_ptr<MainApplication> start(const std::vector<std::string>& words)
    {
        zarn::test::DisplayStart started;
        auto app = zarn::test::StartWithDisplay(words, started);
        opened_ = started.opened;
        output_ = started.output;
        return app;
    }

    std::filesystem::path scratch_;
    std::string output_;
    bool opened_ = false;
};

TEST_F(DesktopDisplayThreadTest, TheWindowShowsTheReadyScreen)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    std::vector<std::string> words = romArguments();
    words.insert(words.end(), {"-warp", "-limitcycles", std::to_string(FramesToReady * PalFrameCycles)});
    auto app = start(words);
    ASSERT_TRUE(opened_) << output_;
    ZARNRuntime::DirectXWindow* window = app->GetDesktopWindow();
    ASSERT_NE(window, nullptr);
    window->SelectViewMode(ZARNRuntime::ViewScreen2D);  // the picture measured in the plain screen view
    app->WaitForEmulation();
    // Up to five frames may still wait in the pool, one shown per pass: let them go by.
    const uint32_t presents = window->GetTotalPresents();
    ASSERT_TRUE(zarn::test::WaitUntil([&] { return window->GetTotalPresents() >= presents + 6; }));

    const auto path = scratch_ / "ready.png";
    std::string error;
    ASSERT_TRUE(window->SaveScreenshot(path.string(), 300s, &error)) << error;
    app->CloseDisplay();
    zarn::test::Picture shot;
    ASSERT_TRUE(zarn::test::ReadPng(path, shot));
    ASSERT_EQ(shot.width, 1280u);
    ASSERT_EQ(shot.height, 1024u);

    // Border at the top (the whole picture fills the window's width, with black above
    // and below it), the blue text window in the middle.
    EXPECT_TRUE(near(shot.at(640, 40), LightBlue)) << std::hex << shot.at(640, 40);
    EXPECT_TRUE(near(shot.at(640, 8), 0xFF000000)) << std::hex << shot.at(640, 8);
    EXPECT_TRUE(near(shot.at(640, 700), Blue)) << std::hex << shot.at(640, 700);
    // The text window's top and left edge, found along its empty middle rows.
    uint32_t top = 0, left = 0;
    while (top < shot.height && !near(shot.at(640, top), Blue))
        ++top;
    while (left < shot.width && !near(shot.at(left, 700), Blue))
        ++left;
    ASSERT_GT(top, 0u);
    ASSERT_LT(top, 300u);
    ASSERT_LT(left, 200u);
    // The window is 200 lines high, the plane's pixels slightly narrower than high.
    uint32_t bottom = shot.height - 1;
    while (bottom > top && !near(shot.at(640, bottom), Blue))
        --bottom;
    const double sy = static_cast<double>(bottom + 1 - top) / 200.0;
    const double sx = sy * (0.7788 / 392.0) / (0.59 / 280.0);

    // Light-blue share of a band of text row `row`, columns [c0, c1).
    auto inkShare = [&](int32_t row, int32_t c0, int32_t c1) {
        const int32_t y0 = static_cast<int32_t>(top + (row * 8 + 1) * sy);
        const int32_t y1 = static_cast<int32_t>(top + (row * 8 + 7) * sy);
        const int32_t x0 = static_cast<int32_t>(left + c0 * 8 * sx);
        const int32_t x1 = static_cast<int32_t>(left + c1 * 8 * sx);
        int32_t ink = 0, all = 0;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x, ++all)
                ink += near(shot.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y)), LightBlue, 60) ? 1 : 0;
        return all ? static_cast<double>(ink) / all : 0.0;
    };
    // "READY." fills columns 0..5 of row 5; the rest of that row and row 4 are empty.
    EXPECT_GT(inkShare(5, 0, 6), 0.15);
    EXPECT_LT(inkShare(5, 8, 38), 0.01);
    EXPECT_LT(inkShare(4, 0, 38), 0.01);
    // The banner "**** COMMODORE 64 BASIC V2 ****" in row 1, "64K RAM SYSTEM ..." in row 3.
    EXPECT_GT(inkShare(1, 10, 30), 0.15);
    EXPECT_GT(inkShare(3, 1, 15), 0.15);
}

// A text row of the C64's screen RAM as screen codes, the cursor's reverse bit cleared
// (read while the clock holds the machine).
std::string screenRow(MainApplication& app, int32_t row)
{
    std::string text;
    app.GetClock()->Hold();
    for (int32_t column = 0; column < 40; ++column)
        text += static_cast<char>(app.GetComputer()->getRAM().peek(0x0400 + row * 40 + column) & 0x7F);
    app.GetClock()->Release();
    return text;
}

// Screen codes of the C64's upper-case characters: letters 1 to 26, the rest as ASCII.
std::string screenCodes(const std::string& text)
{
    std::string codes;
    for (char c : text)
        codes += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 1) : c;
    return codes;
}

// Waits up to `seconds` for `done`, checking every 5 ms.
template <typename Done>
bool waitFor(Done done, int32_t seconds = 300)
{
    return zarn::test::WaitUntil(done, std::chrono::seconds(seconds));
}

TEST_F(DesktopDisplayThreadTest, KeysTypedIntoTheWindowRunABasicCommand)
{
    ZARN_REQUIRE_SHARED(kernal, "roms/kernal.901227-03.bin");
    ZARN_REQUIRE_DISPLAY();
    // At the C64's own speed: in warp a key held for a moment would repeat.
    auto app = start(romArguments());
    ASSERT_TRUE(opened_) << output_;
    ASSERT_TRUE(waitFor([&] { return screenRow(*app, 5).rfind(screenCodes("READY."), 0) == 0; }))
        << "no READY. in row 5";

    Keyboard& keyboard = app->GetComputer()->getKeyboard();
    const auto matrixEmpty = [&] {
        for (int32_t row = 0; row < 8; ++row)
            if (keyboard.getMatrixRow(row) != 0)
                return false;
        return true;
    };
    // Each key is held and let go for two or three of the Kernal's keyboard scans (one
    // per 16,421 cycles), far from the 16 scans after which a held space repeats;
    // counted in C64 cycles so that a slow machine does not matter.
    const auto holdFor = [&](uint64_t cycles) {
        const uint64_t until = app->GetClock()->GetCycle() + cycles;
        return waitFor([&] { return app->GetClock()->GetCycle() >= until; });
    };
    // The PC's - key is where the C64 has its + key.
    const int32_t keys[] = {SDL_SCANCODE_P,     SDL_SCANCODE_R, SDL_SCANCODE_I,     SDL_SCANCODE_N,
                            SDL_SCANCODE_T,     SDL_SCANCODE_SPACE, SDL_SCANCODE_2, SDL_SCANCODE_MINUS,
                            SDL_SCANCODE_2,     SDL_SCANCODE_RETURN};
    for (int32_t scancode : keys) {
        zarn::platform::SdlWindow::PostKey(scancode, true);
        ASSERT_TRUE(waitFor([&] { return !matrixEmpty(); })) << "key " << scancode << " not pressed";
        ASSERT_TRUE(holdFor(40000));
        // The release reaches the matrix at the C64's next frame end, long before a
        // held key repeats.
        zarn::platform::SdlWindow::PostKey(scancode, false);
        ASSERT_TRUE(waitFor(matrixEmpty)) << "key " << scancode << " not released";
        ASSERT_TRUE(holdFor(40000));
    }
    EXPECT_TRUE(waitFor([&] { return screenRow(*app, 7).rfind(screenCodes(" 4 "), 0) == 0; }))
        << "row 7 is not \" 4\"";
    // A release waits for the window thread, which a loaded machine may hold up long
    // enough for the C64 to repeat a space: the line is checked with its spaces folded.
    std::string typed;
    for (char code : screenRow(*app, 6).substr(0, 20))
        if (code != ' ' || typed.empty() || typed.back() != ' ')
            typed += code;
    EXPECT_EQ(typed.substr(0, 10), screenCodes("PRINT 2+2 "));

    app->GetClock()->Stop();
    app->WaitForEmulation();
    app->CloseDisplay();
}

TEST_F(DesktopDisplayThreadTest, TheInputSettingsReachTheKeyboardManagerAndTheWindow)
{
    ZARN_REQUIRE_DISPLAY();
    const std::filesystem::path map = scratch_ / "Mine.kb";
    std::ofstream(map, std::ios::binary) << "Z : 90 0 'X' KEY_Y\n";
    struct Case {
        const char* what;
        std::string settings;
        std::string console;
        size_t entries;
    };
    const Case cases[] = {
        {"a key map and both key joysticks, the C64 mouse at half speed",
         "Keyboard=" + map.string() + "\r\nLastJoystick1=1\r\nLastJoystick2=2\r\nMouse1531=1\r\nMouseSpeed=0.5\r\n",
         "Use Keyboad mapping: " + map.string() + "\n", 1},
        {"no key map", "LastJoystick1=1\r\nLastJoystick2=2\r\nMouse1531=1\r\nMouseSpeed=0.5\r\n",
         "No Keyboad mapping defined\n", 269},
        {"a key map that is gone keeps the built-in map",
         "Keyboard=" + (scratch_ / "Gone.kb").string() +
             "\r\nLastJoystick1=1\r\nLastJoystick2=2\r\nMouse1531=1\r\nMouseSpeed=0.5\r\n",
         "Use Keyboad mapping: " + (scratch_ / "Gone.kb").string() + "\n", 269},
    };
    for (const Case& c : cases) {
        std::filesystem::create_directories(scratch_ / "ZARN" / "ROMs");
        std::ofstream(scratch_ / "ZARN" / "ZARN.ini", std::ios::binary) << c.settings;
        auto app = start({});
        ASSERT_TRUE(opened_) << output_;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(app->LoadLastJoysticks()) << c.what;
        EXPECT_TRUE(app->LoadMouseSettings()) << c.what;
        EXPECT_TRUE(app->LoadKeyboardMapping()) << c.what;
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find(c.console), std::string::npos) << c.what << ": " << console;

        KeyboardManager* keys = app->GetKeyboardManager();
        ASSERT_NE(keys, nullptr);
        EXPECT_EQ(keys->GetEntries().size(), c.entries) << c.what;
        EXPECT_EQ(keys->GetJoystickMode(1), 1) << c.what;
        EXPECT_EQ(keys->GetJoystickMode(2), 2) << c.what;
        EXPECT_TRUE(app->GetDesktopWindow()->IsMouseEnabled()) << c.what;
        EXPECT_EQ(app->GetComputer()->getSID()->paddles().mouseSpeed.load(), 0.5f) << c.what;

        app->GetClock()->Stop();
        app->WaitForEmulation();
        app->CloseDisplay();
    }
}

// The cursor keys and right Ctrl as joystick 2, through the window thread of the
// program: fire closes the port's contact and holds no C64 key.
TEST_F(DesktopDisplayThreadTest, JoystickKeysReachThePortAndNotTheKeyboard)
{
    ZARN_REQUIRE_DISPLAY();
    std::filesystem::create_directories(scratch_ / "ZARN" / "ROMs");
    std::ofstream(scratch_ / "ZARN" / "ZARN.ini", std::ios::binary) << "LastJoystick2=2\r\n";
    auto app = start({});
    ASSERT_TRUE(opened_) << output_;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(app->LoadLastJoysticks());
    testing::internal::GetCapturedStdout();
    Computer& c64 = *app->GetComputer();
    const auto matrixEmpty = [&] {
        for (int32_t row = 0; row < 8; ++row)
            if (c64.getKeyboard().getMatrixRow(row) != 0)
                return false;
        return true;
    };
    for (int32_t scancode : {SDL_SCANCODE_RCTRL, SDL_SCANCODE_UP}) {
        zarn::platform::SdlWindow::PostKey(scancode, true);
        ASSERT_TRUE(waitFor([&] { return c64.getJoystickPort(2).getContacts() != 0; })) << scancode;
        // Some passes of the window thread, which would have mapped the key by then.
        const uint32_t presents = app->GetDesktopWindow()->GetTotalPresents();
        ASSERT_TRUE(waitFor([&] { return app->GetDesktopWindow()->GetTotalPresents() >= presents + 10; }));
        EXPECT_TRUE(matrixEmpty()) << scancode;
        EXPECT_TRUE(app->GetKeyboardManager()->GetPressedKeys().empty()) << scancode;
        zarn::platform::SdlWindow::PostKey(scancode, false);
        ASSERT_TRUE(waitFor([&] { return c64.getJoystickPort(2).getContacts() == 0; })) << scancode;
    }
    app->GetClock()->Stop();
    app->WaitForEmulation();
    app->CloseDisplay();
}

TEST_F(DesktopDisplayThreadTest, TheWindowsCloseButtonStopsTheProgram)
{
    ZARN_REQUIRE_DISPLAY();
    auto app = start({});
    ASSERT_TRUE(opened_) << output_;
    ASSERT_TRUE(app->GetClock()->IsThreadAlive());
    // Pressed until the program reacts (a busy machine may take a while).
    for (int32_t i = 0; i < 300 && app->GetClock()->IsThreadAlive(); ++i) {
        zarn::platform::SdlWindow::PostCloseRequest();
        std::this_thread::sleep_for(200ms);
    }
    app->WaitForEmulation();
    EXPECT_FALSE(app->GetClock()->IsThreadAlive());
    app->CloseDisplay();
    EXPECT_EQ(app->GetDesktopWindow(), nullptr);
}

class DesktopProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = zarn::test::scratchDir();
        run_ = zarn::test::ScratchRun(scratch_);
    }

    std::filesystem::path scratch_;
    zarn::test::ProgramRun run_;
};

TEST_F(DesktopProgramTest, ThreadTheProgramOpensAndClosesItsWindowAndSilentOpensNone)
{
    ZARN_REQUIRE_DISPLAY();
    run_.arguments = {"-con", "no", "-warp", "-limitcycles", "400000"};
    auto windowed = zarn::test::RunProgram(run_);
    EXPECT_EQ(windowed.exitCode, 1) << windowed.output;
    EXPECT_NE(windowed.output.find("Use DirectX displaymode "), std::string::npos);
    EXPECT_EQ(windowed.output.find("Failed to open display"), std::string::npos);
    const std::string log = readFile(scratch_ / "ZARN.log");
    EXPECT_NE(log.find("Presented "), std::string::npos) << log;

    run_.arguments.insert(run_.arguments.begin(), "-silent");
    auto silent = zarn::test::RunProgram(run_);
    EXPECT_EQ(silent.exitCode, 1) << silent.output;
    EXPECT_EQ(silent.output.find("displaymode"), std::string::npos);
    EXPECT_EQ(readFile(scratch_ / "ZARN.log").find("Presented "), std::string::npos);
}

TEST_F(DesktopProgramTest, ThreadWithoutADisplayTheProgramSaysSoAndRunsOn)
{
    const char* previous = std::getenv("DISPLAY");
    const std::string saved = previous ? previous : "";
    setenv("DISPLAY", ":9999", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    run_.arguments = {"-con", "no", "-warp", "-limitcycles", "400000"};
    auto result = zarn::test::RunProgram(run_);
    unsetenv("SDL_VIDEODRIVER");
    if (saved.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("Failed to open display, check ZARN.log file\n"), std::string::npos);
    EXPECT_NE(result.output.find("Closing Application"), std::string::npos);
    EXPECT_NE(readFile(scratch_ / "ZARN.log").find("The desktop window cannot be created"), std::string::npos);
}

// SDL's own choice of driver, as a user's environment leaves it: where no display
// answers, SDL fell back to a driver that draws into memory, and the program ran with
// a window nobody saw, saying nothing.
TEST_F(DesktopProgramTest, ThreadADisplayThatNamesNoServerIsReportedWithItsReason)
{
    const std::string nowhere = zarn::test::UnusedDisplay();
    struct Case {
        const char* name;
        std::string display;  // empty: not set
        std::string reason;   // in the log, after "The desktop window cannot be created: "
    };
    const Case cases[] = {
        {"DISPLAY names no server", nowhere, "no display answers (DISPLAY=\"" + nowhere + "\")"},
        {"DISPLAY is not set", "", "no display answers (DISPLAY is not set)"},
    };
    std::filesystem::create_directories(scratch_ / "runtime");
    std::filesystem::permissions(scratch_ / "runtime", std::filesystem::perms::owner_all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No Wayland socket either, and SDL left to choose its driver itself.
        run_.environment = {{"DISPLAY", c.display},
                            {"WAYLAND_DISPLAY", ""},
                            {"XDG_RUNTIME_DIR", (scratch_ / "runtime").string()},
                            {"SDL_VIDEODRIVER", ""}};
        run_.arguments = {"-con", "no", "-warp", "-limitcycles", "400000"};
        const zarn::test::ProgramResult result = zarn::test::RunProgram(run_);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        const size_t step = result.output.find("Open Display\n");
        ASSERT_NE(step, std::string::npos) << result.output;
        EXPECT_NE(result.output.find("Failed to open display, check ZARN.log file\n", step), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("Closing Application\n"), std::string::npos) << result.output;
        const std::string log = readFile(scratch_ / "ZARN.log");
        EXPECT_NE(log.find("Error: The desktop window cannot be created: " + c.reason), std::string::npos) << log;
        EXPECT_EQ(log.find("Presented "), std::string::npos) << "a window ran:\n" << log;
    }
}

// Audit lines of an X server: the number of its clients after each connection or
// disconnection.
std::vector<int32_t> clientCounts(const std::string& audit)
{
    std::vector<int32_t> counts;
    int32_t clients = 0;
    std::istringstream lines(audit);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" connected from ") != std::string::npos)
            counts.push_back(++clients);
        else if (line.ends_with(" disconnected"))
            counts.push_back(--clients);
    }
    return counts;
}

// An X server with no other client resets whenever its last one leaves, and a
// connection made meanwhile fails. The display's opening once left it between its
// queries and the window (each with a connection of its own): once in a while the
// window's connection came during the reset and found no display. The program now
// stays on the server from its first query to its end.
TEST_F(DesktopProgramTest, ThreadTheProgramStaysOnItsDisplayFromTheFirstQueryToTheEnd)
{
    ZARN_REQUIRE_DISPLAY();
    const auto auditFile = scratch_ / "audit.txt";
    zarn::test::PrivateXvfb::Options asAUserStartsIt;
    asAUserStartsIt.resets = true;
    asAUserStartsIt.audit = auditFile;
    zarn::test::PrivateXvfb server(asAUserStartsIt);
    ASSERT_FALSE(server.display().empty()) << server.reason();
    run_.environment = {{"DISPLAY", server.display()}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
    run_.arguments = {"-con", "no", "-warp", "-limitcycles", "400000"};
    const zarn::test::ProgramResult result = zarn::test::RunProgram(run_);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(result.output.find("Failed to open display"), std::string::npos) << result.output;
    EXPECT_NE(readFile(scratch_ / "ZARN.log").find("Window: Presented "), std::string::npos);
    // The server notes the program's last disconnection once it has seen it.
    std::vector<int32_t> counts;
    for (int32_t i = 0; i < 1200; ++i) {
        counts = clientCounts(readFile(auditFile));
        if (!counts.empty() && counts.back() == 0)
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(counts.empty()) << readFile(auditFile);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 0), 1) << "the server was left before the end:\n"
                                                              << readFile(auditFile);
    EXPECT_EQ(counts.back(), 0) << readFile(auditFile);
}

// Where the X window named ZARN is on `display`, as xdotool sees it (not as SDL says).
struct Geometry {
    int32_t x = -1, y = -1, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

Geometry windowGeometry(const std::string& display)
{
    std::string text;
    Geometry g;
    if (!zarn::test::XdotoolOn(display, {"search", "--name", "^ZARN$", "getwindowgeometry", "--shell"}, &text))
        return g;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = line.substr(0, equals);
        const int32_t value = std::atoi(line.c_str() + equals + 1);
        if (name == "X")
            g.x = value;
        else if (name == "Y")
            g.y = value;
        else if (name == "WIDTH")
            g.width = value;
        else if (name == "HEIGHT")
            g.height = value;
    }
    return g;
}

// Polls until the window is where it is wanted (the limit only a safety net).
bool waitForGeometry(const std::string& display, const Geometry& wanted, Geometry& last)
{
    for (int32_t i = 0; i < 1200; ++i) {
        last = windowGeometry(display);
        if (last == wanted)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::ostream& operator<<(std::ostream& out, const Geometry& g)
{
    return out << g.width << "x" << g.height << " at " << g.x << "," << g.y;
}

// Xvfb reports no refresh rate, so no display mode matches it: full screen (-fs, F11)
// once did nothing there. It now covers the display in its current mode, and F11
// brings the window back. The display is larger than the window starts.
TEST_F(DesktopProgramTest, ThreadFullScreenCoversADisplayWithoutAMatchingMode)
{
    ZARN_REQUIRE_DISPLAY();
    ASSERT_TRUE(zarn::test::Xdotool({"version"})) << "xdotool is missing (tools/deps.sh installs it)";
    zarn::test::PrivateXvfb::Options larger;
    larger.width = 1600;
    larger.height = 1200;
    zarn::test::PrivateXvfb server(larger);
    ASSERT_FALSE(server.display().empty()) << server.reason();
    const std::string display = server.display();
    const Geometry covering{0, 0, 1600, 1200}, windowed{0, 0, 1280, 1024};
    struct Case {
        const char* name;
        bool option;           // -fs, else F11
        std::string settings;  // ZARN.ini
        const char* said;      // on the console, null: nothing about the mode
    };
    const Case cases[] = {
        {"-fs", true, "", nullptr},
        {"F11 and F11 again", false, "", nullptr},
        {"-fs with a mode asked for that the display lacks", true,
         ">3D\r\n   >Mono\r\n      FpsDenumerator=1\r\n      FpsNumerator=60\r\n      Height=1200\r\n"
         "      Width=1600\r\n   <Mono\r\n<3D\r\n",
         "No display mode 1600x1200 at 60/1 Hz: full screen covers the display in its current mode\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(run_.documents);
        std::filesystem::create_directories(run_.documents / "ZARN" / "ROMs");
        std::ofstream(run_.documents / "ZARN" / "ZARN.ini", std::ios::binary) << c.settings;
        run_.environment = {{"DISPLAY", display}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
        run_.arguments = {"-con", "no"};
        if (c.option)
            run_.arguments.push_back("-fs");
        const int child = zarn::test::StartProgram(run_);
        ASSERT_GT(child, 0);
        Geometry last;
        if (c.option) {
            EXPECT_TRUE(waitForGeometry(display, covering, last)) << last;
        } else {
            // The window has the keyboard once it is shown (the server has no window
            // manager to give it).
            bool focused = false;
            for (int32_t i = 0; i < 1200 && !focused; ++i) {
                focused = zarn::test::XdotoolOn(
                    display, {"search", "--sync", "--name", "^ZARN$", "windowfocus", "--sync", "%1"});
                if (!focused)
                    std::this_thread::sleep_for(100ms);
            }
            ASSERT_TRUE(focused);
            ASSERT_TRUE(waitForGeometry(display, windowed, last)) << last;
            ASSERT_TRUE(zarn::test::XdotoolOn(display, {"key", "F11"}));
            EXPECT_TRUE(waitForGeometry(display, covering, last)) << last;
            ASSERT_TRUE(zarn::test::XdotoolOn(display, {"key", "F11"}));
            EXPECT_TRUE(waitForGeometry(display, windowed, last)) << last;
        }
        kill(child, SIGTERM);
        const zarn::test::ProgramResult result = zarn::test::WaitProgram(run_, child);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find("Use DirectX displaymode -1\n"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("No display mode ") != std::string::npos, c.said != nullptr) << result.output;
        if (c.said) {
            EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
        }
    }
}

}  // namespace
