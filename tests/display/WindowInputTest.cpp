// The desktop window's input without its thread: key and mouse events are handed to
// HandleMessage as the window thread would, with a keyboard manager on a C64 with
// stand-in ROMs. What reaches the application, the window's own keys, and what the
// C64 sees in its matrix, its joystick ports and its mouse counters.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <SDL2/SDL_mouse.h>
#include <SDL2/SDL_scancode.h>

#include "TestSupport.h"
#include "XvfbServer.h"
#include "display/DirectXWindow.h"
#include "display/RenderWindow.h"
#include "hostio/C64KeyNames.h"
#include "hostio/KeyboardManager.h"
#include "machine/ComputerTestSupport.h"
#include "platform/SdlKeyLayout.h"
#include "platform/SdlWindow.h"

namespace {

using ZARNRuntime::DirectXWindow;
using zarn::platform::WindowEvent;

constexpr int32_t VkF10 = 121;

struct Call {
    char kind;  // 'k' OnKey, 'a' OnAltKey, 'm' OnMouseMove, 'l' OnLeftButton
    int32_t key;
    bool down;
    bool operator==(const Call&) const = default;
};

class Application final : public ZARNRuntime::IDirectXWindowCallback {
public:
    bool OnKey(int32_t key, bool down) override
    {
        calls.push_back({'k', key, down});
        return consumed.count(key) != 0;
    }
    bool OnAltKey(int32_t key, bool down) override
    {
        calls.push_back({'a', key, down});
        return true;
    }
    bool OnMouseMove(int32_t, int32_t) override
    {
        calls.push_back({'m', 0, false});
        return false;
    }
    bool OnLeftButton(int32_t, int32_t, bool down) override
    {
        calls.push_back({'l', 0, down});
        return false;
    }
    bool OnRightButton(int32_t, int32_t, bool) override { return false; }
    bool OnMouseWheel(int32_t) override { return false; }
    void OnWindowMessage(uint32_t, uint64_t, int64_t) override {}
    void OnWindowCreated() override {}
    void OnViewModeChanged(int32_t mode) override { viewModes.push_back(mode); }

    std::vector<Call> calls;
    std::set<int32_t> consumed;
    std::vector<int32_t> viewModes;
};

class WindowInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        c64_ = zarn::test::makeComputer();
        keys_ = std::make_unique<KeyboardManager>(c64_.get(), &usLayout_);
        window_ = std::make_unique<DirectXWindow>("ZARN", &app_, nullptr, keys_.get());
        DirectXWindow::Wiring wiring;
        wiring.computer = c64_.get();
        window_->SetWiring(wiring);
    }

    void key(int32_t scancode, bool down)
    {
        WindowEvent e;
        e.kind = down ? WindowEvent::Kind::KeyDown : WindowEvent::Kind::KeyUp;
        e.scancode = scancode;
        window_->HandleMessage(e);
    }
    void tap(int32_t scancode)
    {
        key(scancode, true);
        key(scancode, false);
    }
    void event(WindowEvent::Kind kind)
    {
        WindowEvent e;
        e.kind = kind;
        window_->HandleMessage(e);
    }

    std::set<int32_t> matrix() const
    {
        std::set<int32_t> codes;
        for (int32_t row = 0; row < 8; ++row)
            for (int32_t column = 0; column < 8; ++column)
                if (c64_->getKeyboard().getMatrixRow(row) & (1u << column))
                    codes.insert(C64KeyCode(row, column));
        return codes;
    }

    Application app_;
    zarn::platform::KeyboardLayout usLayout_;
    std::unique_ptr<Computer> c64_;
    std::unique_ptr<KeyboardManager> keys_;
    std::unique_ptr<DirectXWindow> window_;
};

TEST_F(WindowInputTest, KeysGoToTheApplicationFirstAndWhatItLeavesToTheC64)
{
    key(SDL_SCANCODE_A, true);
    EXPECT_EQ(app_.calls, (std::vector<Call>{{'k', 'A', true}}));
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("A")});
    key(SDL_SCANCODE_A, false);
    EXPECT_TRUE(matrix().empty());

    app_.consumed.insert('B');
    key(SDL_SCANCODE_B, true);
    EXPECT_TRUE(matrix().empty());
}

TEST_F(WindowInputTest, ShiftAndCtrlReachTheC64AsTheirLeftAndRightKeys)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, bool>> keys;
        std::set<int32_t> c64;
    };
    const Case cases[] = {
        {"left Shift", {{SDL_SCANCODE_LSHIFT, true}}, {C64Key("LSHIFT")}},
        {"right Shift", {{SDL_SCANCODE_RSHIFT, true}}, {C64Key("RSHIFT")}},
        {"right Shift let go, left held",
         {{SDL_SCANCODE_LSHIFT, true}, {SDL_SCANCODE_RSHIFT, true}, {SDL_SCANCODE_RSHIFT, false}},
         {C64Key("LSHIFT")}},
        {"left Ctrl", {{SDL_SCANCODE_LCTRL, true}}, {C64Key("CTRL")}},
        {"right Ctrl is the Commodore key", {{SDL_SCANCODE_RCTRL, true}}, {C64Key("COMMODORE")}},
        {"right Ctrl + Q", {{SDL_SCANCODE_RCTRL, true}, {SDL_SCANCODE_Q, true}}, {C64Key("COMMODORE"), C64Key("Q")}},
        {"left Shift + = is the unshifted minus",
         {{SDL_SCANCODE_LSHIFT, true}, {SDL_SCANCODE_EQUALS, true}},
         {C64Key("MINUS")}},
        // Ctrl+Alt (AltGr) keys are ordinary keys; the C64 sees no Ctrl with them.
        {"Ctrl + Alt + X",
         {{SDL_SCANCODE_LCTRL, true}, {SDL_SCANCODE_LALT, true}, {SDL_SCANCODE_X, true}},
         {C64Key("X")}},
        {"Shift + F11 is a key, not full screen", {{SDL_SCANCODE_LSHIFT, true}, {SDL_SCANCODE_F11, true}},
         {C64Key("LSHIFT")}},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const auto& [scancode, down] : c.keys)
            key(scancode, down);
        EXPECT_EQ(matrix(), c.c64) << c.what;
    }
}

TEST_F(WindowInputTest, AltKeysGoToTheApplicationOnlyAndF10OncePerPressOnItsRelease)
{
    key(SDL_SCANCODE_LALT, true);
    tap(SDL_SCANCODE_P);
    key(SDL_SCANCODE_LALT, false);
    EXPECT_EQ(app_.calls, (std::vector<Call>{{'a', 'P', true}}));
    EXPECT_TRUE(matrix().empty());

    app_.calls.clear();
    key(SDL_SCANCODE_F10, true);
    EXPECT_TRUE(app_.calls.empty());
    key(SDL_SCANCODE_F10, false);
    EXPECT_EQ(app_.calls, (std::vector<Call>{{'k', VkF10, true}}));

    // A key that went down before Alt is let go on the C64 when it comes up with Alt.
    app_.calls.clear();
    key(SDL_SCANCODE_S, true);
    key(SDL_SCANCODE_LALT, true);
    key(SDL_SCANCODE_S, false);
    EXPECT_TRUE(matrix().empty());
}

TEST_F(WindowInputTest, F9CyclesTheFirstFiveViewModesAndTheEditViewKeepsKeysFromTheC64)
{
    // From the computer view (the cycle's first entry): plain screen, 3D screen, edit,
    // extended 3D, and the computer view again.
    for (int32_t i = 0; i < 5; ++i)
        tap(SDL_SCANCODE_F9);
    EXPECT_EQ(app_.viewModes, (std::vector<int32_t>{4, 2, 1, 6, 3}));
    EXPECT_FALSE(window_->IsEditMode());

    for (int32_t i = 0; i < 3; ++i)
        tap(SDL_SCANCODE_F9);
    ASSERT_EQ(window_->GetViewMode(), 1);
    EXPECT_TRUE(window_->IsEditMode());
    key(SDL_SCANCODE_A, true);
    EXPECT_TRUE(matrix().empty());
    key(SDL_SCANCODE_A, false);

    // The diagnostic view, reached through the menu, goes on with the models view.
    window_->SelectViewMode(5);
    tap(SDL_SCANCODE_F9);
    EXPECT_EQ(window_->GetViewMode(), 3);
    EXPECT_FALSE(window_->IsEditMode());
}

TEST_F(WindowInputTest, TheEditViewsKeysEditTheTemplateAndNeverReachTheC64)
{
    window_->AdoptRenderer(
        std::make_unique<RenderWindow>(nullptr, false, false, keys_.get(), c64_.get(), nullptr, nullptr, nullptr));
    for (int32_t i = 0; i < 3; ++i)
        tap(SDL_SCANCODE_F9);
    ASSERT_TRUE(window_->IsEditMode());
    Template3D* t = window_->GetTemplate();
    ASSERT_NE(t, nullptr);
    const auto typed = [&](std::initializer_list<SDL_Scancode> keys) {
        for (SDL_Scancode k : keys)
            tap(k);
    };

    tap(SDL_SCANCODE_INSERT);  // a group from the edit rectangle in layer 0
    ASSERT_EQ(t->GetLayer(0).GetGroups().size(), 1u);
    const LayerGroupPtr g = t->GetLayer(0).GetSelectedGroup();
    tap(SDL_SCANCODE_RIGHT);  // its right edge one further
    EXPECT_EQ(g->Right, 1);
    typed({SDL_SCANCODE_X, SDL_SCANCODE_4, SDL_SCANCODE_0, SDL_SCANCODE_0, SDL_SCANCODE_RETURN});
    EXPECT_EQ(g->xTranspose, 400) << "x moves take up to 999";
    key(SDL_SCANCODE_LSHIFT, true);
    tap(SDL_SCANCODE_X);  // with Shift: the x rotation
    key(SDL_SCANCODE_LSHIFT, false);
    typed({SDL_SCANCODE_4, SDL_SCANCODE_0, SDL_SCANCODE_0, SDL_SCANCODE_RETURN});
    EXPECT_EQ(g->xRot, 0) << "a rotation takes up to 359: 400 is dropped";
    typed({SDL_SCANCODE_MINUS});
    EXPECT_EQ(g->xRot, 359);
    key(SDL_SCANCODE_LSHIFT, true);
    tap(SDL_SCANCODE_LEFT);  // with Shift the left edge moves
    key(SDL_SCANCODE_LSHIFT, false);
    EXPECT_EQ(g->Left, 0) << "kept on the image";
    key(SDL_SCANCODE_LSHIFT, true);
    tap(SDL_SCANCODE_PAGEUP);  // the next layer
    key(SDL_SCANCODE_LSHIFT, false);
    EXPECT_EQ(t->GetEditState().selectedLayer, 1);
    tap(SDL_SCANCODE_DELETE);  // layer 1 has no group: nothing goes
    EXPECT_EQ(t->GetLayer(0).GetGroups().size(), 1u);
    key(SDL_SCANCODE_LSHIFT, true);
    tap(SDL_SCANCODE_PAGEDOWN);
    key(SDL_SCANCODE_LSHIFT, false);
    tap(SDL_SCANCODE_DELETE);
    EXPECT_TRUE(t->GetLayer(0).GetGroups().empty());
    EXPECT_TRUE(matrix().empty());
}

TEST_F(WindowInputTest, LosingTheFocusLetsGoOfEveryKeyAndModifier)
{
    keys_->SetJoystickMode(2, KeyboardManager::JoystickKeypad);
    key(SDL_SCANCODE_LSHIFT, true);
    key(SDL_SCANCODE_RCTRL, true);
    key(SDL_SCANCODE_W, true);
    key(SDL_SCANCODE_KP_8, true);
    ASSERT_FALSE(matrix().empty());
    ASSERT_NE(c64_->getJoystickPort(2).getContacts(), 0u);

    event(WindowEvent::Kind::FocusLost);
    EXPECT_TRUE(matrix().empty());
    EXPECT_EQ(c64_->getJoystickPort(2).getContacts(), 0u);
    // Back in the window the keys start afresh: no Shift or Ctrl counts as held.
    event(WindowEvent::Kind::FocusGained);
    key(SDL_SCANCODE_W, true);
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("W")});
    key(SDL_SCANCODE_LSHIFT, true);
    EXPECT_EQ(matrix(), (std::set<int32_t>{C64Key("LSHIFT"), C64Key("W")}));
}

// The cursor keys and right Ctrl as joystick 2: they close the port's contacts and
// nothing of them reaches the keyboard matrix (fire held CTRL on the C64 too).
TEST_F(WindowInputTest, JoystickKeysAreKeptFromTheMatrix)
{
    struct Case {
        const char* what;
        std::vector<int32_t> scancodes;
        uint32_t contacts;
    };
    const Case cases[] = {
        {"fire", {SDL_SCANCODE_RCTRL}, JoystickPort::Fire},
        {"up and fire", {SDL_SCANCODE_UP, SDL_SCANCODE_RCTRL}, JoystickPort::Up | JoystickPort::Fire},
        {"fire, then left", {SDL_SCANCODE_RCTRL, SDL_SCANCODE_LEFT}, JoystickPort::Fire | JoystickPort::Left},
        {"down and right", {SDL_SCANCODE_DOWN, SDL_SCANCODE_RIGHT}, JoystickPort::Down | JoystickPort::Right},
    };
    keys_->SetJoystickMode(2, KeyboardManager::JoystickCursorKeys);
    for (const Case& c : cases) {
        for (int32_t k : c.scancodes)
            key(k, true);
        EXPECT_EQ(c64_->getJoystickPort(2).getContacts(), c.contacts) << c.what;
        EXPECT_TRUE(matrix().empty()) << c.what;
        EXPECT_TRUE(keys_->GetPressedKeys().empty()) << c.what;
        for (int32_t k : c.scancodes)
            key(k, false);
        EXPECT_EQ(c64_->getJoystickPort(2).getContacts(), 0u) << c.what;
        EXPECT_TRUE(matrix().empty()) << c.what;
    }
    // Left Ctrl stays the C64's CTRL beside a joystick on the cursor keys.
    key(SDL_SCANCODE_LCTRL, true);
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("CTRL")});
    key(SDL_SCANCODE_LCTRL, false);
}

TEST_F(WindowInputTest, TheC64MouseMovesItsCountersOncePerReadAndWraps)
{
    SID6581::Paddles& paddles = c64_->getSID()->paddles();
    struct Case {
        const char* what;
        float speed;
        int32_t dx, dy;
        int32_t startX, startY;
        bool read;
        int32_t x, y;
    };
    const Case cases[] = {
        {"100 units at speed 1.0 move 20", 1.0f, 100, 0, 10, 10, true, 30, 10},
        {"the y counter runs the other way", 1.0f, 0, 100, 10, 30, true, 10, 10},
        {"10 units move 7", 1.0f, 10, -10, 10, 10, true, 17, 17},
        {"half speed", 0.5f, 40, 0, 10, 10, true, 25, 10},
        {"above 63 loses 63", 1.0f, 100, 0, 60, 10, true, 17, 10},
        {"below 0 gains 63", 1.0f, -100, 0, 5, 10, true, 48, 10},
        {"no read since the last move: dropped", 1.0f, 100, 100, 10, 10, false, 10, 10},
    };
    for (const Case& c : cases) {
        paddles.mouseSpeed = c.speed;
        paddles.mouseX = c.startX;
        paddles.mouseY = c.startY;
        paddles.readX = c.read;
        paddles.readY = c.read;
        window_->FeedC64Mouse(c.dx, c.dy, false, false);
        EXPECT_EQ(paddles.mouseX.load(), c.x) << c.what;
        EXPECT_EQ(paddles.mouseY.load(), c.y) << c.what;
    }

    // The C64 reads POTX (value mod 64, times 2); then the next move counts.
    paddles.mouseSpeed = 1.0f;
    paddles.mouseX = 10;
    paddles.readX = false;
    window_->FeedC64Mouse(100, 0, false, false);
    EXPECT_EQ(c64_->readSIDRegister(0x19), 20);
    window_->FeedC64Mouse(100, 0, false, false);
    EXPECT_EQ(paddles.mouseX.load(), 30);
}

TEST_F(WindowInputTest, TheC64MouseButtonsAreFireAndUpOfPortOne)
{
    JoystickPort& port = c64_->getJoystickPort(1);
    window_->FeedC64Mouse(0, 0, true, false);
    EXPECT_EQ(port.getContacts(), JoystickPort::Fire);
    window_->FeedC64Mouse(0, 0, true, true);
    EXPECT_EQ(port.getContacts(), JoystickPort::Fire | JoystickPort::Up);
    window_->FeedC64Mouse(0, 0, false, false);
    EXPECT_EQ(port.getContacts(), 0u);
}

TEST_F(WindowInputTest, WithoutTheCaptureTheMouseGoesToTheApplication)
{
    window_->SetMouseEnabled(true);
    WindowEvent move;
    move.kind = WindowEvent::Kind::MouseMove;
    move.x = 10;
    move.y = 20;
    move.dx = 100;
    window_->HandleMessage(move);
    WindowEvent button;
    button.kind = WindowEvent::Kind::ButtonDown;
    button.button = 1;
    window_->HandleMessage(button);
    EXPECT_EQ(app_.calls, (std::vector<Call>{{'m', 0, false}, {'l', 0, true}}));
    // Shift+F9 without a window to capture the mouse in changes nothing.
    key(SDL_SCANCODE_LSHIFT, true);
    tap(SDL_SCANCODE_F9);
    EXPECT_FALSE(window_->IsMouseCaptured());
    window_->PollMouse();
    EXPECT_EQ(c64_->getSID()->paddles().mouseX.load(), 0);
    EXPECT_EQ(c64_->getJoystickPort(1).getContacts(), 0u);
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// Waits up to two minutes for `done`, handing the window a picture every 5 ms: the
// window reads the C64 mouse after it presents one.
template <typename Done>
bool waitFor(DirectXWindow& window, Done done)
{
    static const std::vector<uint32_t> picture(392 * 280, 0xFF0000AA);
    zarn::test::ProgressWatch watch(120s);
    while (!watch.Expired()) {
        if (done())
            return true;
        window.SetScreen(392, 280, picture.data());
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST_F(WindowInputTest, ThreadShiftF9HandsTheMouseToTheC64UnderXvfb)
{
    ZARN_REQUIRE_DISPLAY();
    window_->SetMouseEnabled(true);
    window_->StartThread();
    ASSERT_TRUE(window_->WaitForReady(300s));  // a software renderer under a sanitizer on a busy machine is slow
    ASSERT_FALSE(window_->InitFailed());
    const auto shiftF9 = [] {
        zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_LSHIFT, true);
        zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_F9, true);
        zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_F9, false);
        zarn::platform::SdlWindow::PostKey(SDL_SCANCODE_LSHIFT, false);
    };
    shiftF9();
    ASSERT_TRUE(waitFor(*window_, [&] { return window_->IsMouseCaptured(); }));

    // The motion of one frame moves the counter once: 100 units are 20 steps.
    SID6581::Paddles& paddles = c64_->getSID()->paddles();
    zarn::platform::SdlWindow::PostMouseMotion(0, 0, 100, 0, 0);
    EXPECT_TRUE(waitFor(*window_, [&] { return paddles.mouseX.load() != 0; }));
    EXPECT_EQ(paddles.mouseX.load(), 20);
    // The left button is port 1's fire while the C64 has the mouse.
    zarn::platform::SdlWindow::PostMouseMotion(0, 0, 0, 0, SDL_BUTTON_LMASK);
    EXPECT_TRUE(waitFor(*window_, [&] { return c64_->getJoystickPort(1).getContacts() == JoystickPort::Fire; }));

    shiftF9();
    EXPECT_TRUE(waitFor(*window_, [&] { return !window_->IsMouseCaptured(); }));
    window_->Close();
}

}  // namespace
