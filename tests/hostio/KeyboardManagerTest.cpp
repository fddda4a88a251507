// The keyboard manager on a C64 with stand-in ROMs: which C64 matrix keys, RESTORE and
// joystick contacts the PC keys give with the built-in map and with key-map files.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>

#include "TestSupport.h"
#include "core/SystemTrace.h"
#include "hostio/C64KeyNames.h"
#include "hostio/KeyboardManager.h"
#include "machine/ComputerTestSupport.h"
#include "menu/DebugOutput.h"
#include "platform/SdlKeyLayout.h"

namespace {

// Virtual keys used below.
enum : int32_t {
    // Letters and digits need no name here, as tests pass their character codes ('A' is 65). The
    // two codes between VkF9 and VkF12 are written VkF9 + 1 and VkF9 + 2.
    VkBack = 8, VkTab = 9, VkReturn = 13, VkCapital = 20, VkEscape = 27, VkEnd = 35, VkLeft = 37, VkUp = 38,
    VkInsert = 45, VkNumpad1 = 97, VkNumpad8 = 104, VkF1 = 112, VkF2 = 113, VkF9 = 120, VkF12 = 123,
    VkLShift = 160, VkRShift = 161, VkLCtrl = 162, VkRCtrl = 163, VkOemPlus = 187, VkOem3 = 192, VkOem5 = 220,
};

// recordDebugLine is a free function with no fixture to write to, so the lines live in a function
// static. They outlast a test; reset() empties them.
std::vector<std::string>& debugLines()
{
    static std::vector<std::string> lines;
    return lines;
}

void recordDebugLine(const std::string& text)
{
    debugLines().push_back(text);
}

struct KeyEvent {
    int32_t key;
    bool down;
};

// Builds a computer and a keyboard manager on it for each test. Events go in through play() or
// OnKey(), and the outcome is read back from three places: the matrix as a set of key codes, the
// joystick and NMI state of the computer, and the debug lines caught by the sink.
class KeyboardManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = zarn::test::scratchDir();
        std::filesystem::create_directories(dir_ / "maps");
        // The previous sink is kept so that TearDown can put it back; otherwise later tests would
        // go on recording here.
        previousSink_ = ZARNMenu::SetDebugOutputSink(recordDebugLine);
        reset();
    }
    void TearDown() override { ZARNMenu::SetDebugOutputSink(previousSink_); }

    // A new C64 and manager for the next case of a table.
    void reset()
    {
        // The manager holds a raw pointer to the computer, so it has to go before the assignment
        // below destroys the old one.
        keys_.reset();
        c64_ = zarn::test::makeComputer(dir_);
        keys_ = std::make_unique<KeyboardManager>(c64_.get(), &usLayout_);
        // Cleared last, so that output from building the computer and the manager does not count
        // as output of the test.
        debugLines().clear();
    }

    void play(std::initializer_list<KeyEvent> events)
    {
        for (const KeyEvent& e : events)
            keys_->OnKey(e.key, e.down);
    }

    // The C64 keys down in the matrix, as codes.
    std::set<int32_t> matrix() const
    {
        // A set bit in a row means the key is down. Row and column are turned into the same kind
        // of code that C64Key() gives for a name, so the set compares directly with expected keys.
        std::set<int32_t> codes;
        for (int32_t row = 0; row < 8; ++row)
            for (int32_t column = 0; column < 8; ++column)
                if (c64_->getKeyboard().getMatrixRow(row) & (1u << column))
                    codes.insert(C64KeyCode(row, column));
        return codes;
    }

    // Binary mode keeps CR LF and bare LF as the test wrote them. The temporary stream closes at
    // the end of its statement, so the file is complete when the path is returned.
    std::filesystem::path writeMap(const std::string& name, const std::string& text)
    {
        const std::filesystem::path path = dir_ / "maps" / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::filesystem::path dir_;
    // Declared before the computer and the manager: members are destroyed in reverse order, so the
    // manager goes first, then the computer, then this layout the manager points to.
    zarn::platform::KeyboardLayout usLayout_;
    std::unique_ptr<Computer> c64_;
    std::unique_ptr<KeyboardManager> keys_;
    ZARNMenu::DebugOutputSink previousSink_ = nullptr;
};

// Builds the debug line expected for one matrix change, so tests can compare order as well as
// result: mask(true, 0x0402) gives "SetKeyboardMask(DN,0x0402)" and a newline.
std::string mask(bool down, int32_t code)
{
    char line[64];
    std::snprintf(line, sizeof line, "SetKeyboardMask(%s,0x%04X)\n", down ? "DN" : "UP", static_cast<uint32_t>(code));
    return line;
}

TEST_F(KeyboardManagerTest, BuiltInMapGivesTheC64KeysOfEachPlace)
{
    struct Case {
        const char* what;
        std::vector<KeyEvent> events;
        std::set<int32_t> c64;
    };
    const int32_t lshift = C64Key("LSHIFT"), rshift = C64Key("RSHIFT");
    // The c64 set is the whole matrix after the last event, so a key too many fails as well. Left
    // Shift with = expects MINUS alone, which means the held Shift must not reach the matrix
    // there, while left Shift with F1 expects LSHIFT to be down too.
    const Case cases[] = {
        {"left Shift + = is the unshifted minus", {{VkLShift, true}, {VkOemPlus, true}}, {C64Key("MINUS")}},
        {"right Shift + \\ is the unshifted =", {{VkRShift, true}, {VkOem5, true}}, {C64Key("EQUAL")}},
        {"right Ctrl alone is the Commodore key", {{VkRCtrl, true}}, {C64Key("COMMODORE")}},
        {"right Ctrl + A", {{VkRCtrl, true}, {'A', true}}, {C64Key("COMMODORE"), C64Key("A")}},
        {"left Ctrl + 5", {{VkLCtrl, true}, {'5', true}}, {C64Key("CTRL"), C64Key("5")}},
        {"left Shift + F1 is F2", {{VkLShift, true}, {VkF1, true}}, {lshift, C64Key("F1")}},
        {"F2 alone", {{VkF2, true}}, {rshift, C64Key("F1")}},
        {"Left is Shift + CRSR right", {{VkLeft, true}}, {rshift, C64Key("CRSR_RIGHT")}},
        {"Up is Shift + CRSR down", {{VkUp, true}}, {rshift, C64Key("CRSR_DOWN")}},
        {"Insert", {{VkInsert, true}}, {rshift, C64Key("DEL")}},
        {"left Shift + Backspace", {{VkLShift, true}, {VkBack, true}}, {lshift, C64Key("DEL")}},
        {"Esc is RUN/STOP", {{VkEscape, true}}, {C64Key("STOP")}},
        {"the key left of 1 is the left arrow", {{VkOem3, true}}, {C64Key("LEFTARROW")}},
        {"Return, left Shift, 1 held together",
         {{VkReturn, true}, {VkLShift, true}, {'1', true}},
         {C64Key("RETURN"), lshift, C64Key("1")}},
        {"A then left Shift, A released", {{'A', true}, {VkLShift, true}, {'A', false}}, {lshift}},
        {"a released Shift lets A be plain again", {{VkLShift, true}, {'A', true}, {VkLShift, false}}, {C64Key("A")}},
        {"Caps Lock, Tab, F9 to F12 are no C64 keys",
         {{VkCapital, true}, {VkTab, true}, {VkF9, true}, {VkF9 + 1, true}, {VkF9 + 2, true}, {VkF12, true}},
         {}},
    };
    for (const Case& c : cases) {
        // Keys a case leaves held would otherwise change which entries apply in the next one.
        reset();
        for (const KeyEvent& e : c.events)
            EXPECT_FALSE(keys_->OnKey(e.key, e.down)) << c.what;
        EXPECT_EQ(matrix(), c.c64) << c.what;
    }
}

TEST_F(KeyboardManagerTest, ReleasesComeBeforePressesAndRepeatsChangeNothing)
{
    const int32_t a = C64Key("A"), lshift = C64Key("LSHIFT");
    play({{'A', true}});
    debugLines().clear();
    play({{VkLShift, true}});
    // With Shift down, A belongs to another map entry. The plain A entry is let go first, then the
    // Shift entry presses LSHIFT and A in the order of its pairs, so A goes up and down again
    // although the PC key never moved.
    EXPECT_EQ(debugLines(), (std::vector<std::string>{mask(false, a), mask(true, lshift), mask(true, a)}));

    debugLines().clear();
    play({{'A', false}});
    // The Shift + A entry lets go of both its keys, LSHIFT included; then the entry for Shift
    // alone applies and presses LSHIFT again.
    EXPECT_EQ(debugLines(), (std::vector<std::string>{mask(false, lshift), mask(false, a), mask(true, lshift)}));

    // A key repeat, and a release of a key never pressed.
    debugLines().clear();
    EXPECT_FALSE(keys_->OnKey(VkLShift, true));
    EXPECT_FALSE(keys_->OnKey('Q', false));
    EXPECT_TRUE(debugLines().empty());
    EXPECT_EQ(matrix(), std::set<int32_t>{lshift});
}

TEST_F(KeyboardManagerTest, EndIsRestoreOnTheNmiLineNotTheMatrix)
{
    play({{VkEnd, true}});
    // The request reaches the CPU's NMI sources once the machine is clocked, so one cycle runs
    // before the check.
    c64_->clock(0);
    EXPECT_EQ(c64_->getCPU()->TriggerNMI & KeyboardManager::RestoreSource, KeyboardManager::RestoreSource);
    EXPECT_TRUE(matrix().empty());
    // RESTORE has no place in the matrix, yet the manager still reports it as pressed under its
    // own code.
    EXPECT_TRUE(keys_->IsKeyPressed(KeyboardManager::KeyRestore));
    play({{VkEnd, false}});
    // Cycle 0 has been used above, so the count goes on from 1; the source has to be gone after
    // these 49 cycles.
    for (uint64_t cycle = 1; cycle < 50; ++cycle)
        c64_->clock(cycle);
    EXPECT_EQ(c64_->getCPU()->TriggerNMI & KeyboardManager::RestoreSource, 0);
    // RESTORE changes write no mask line, since those belong to matrix keys.
    EXPECT_TRUE(debugLines().empty());
}

TEST_F(KeyboardManagerTest, JoystickModesTakeKeypadOrCursorKeys)
{
    struct Case {
        const char* what;
        int32_t mode1, mode2;
        int32_t key;
        bool taken;
        uint32_t port1, port2;
        std::set<int32_t> c64;
    };
    // Mode 0 is no key joystick, 1 the keypad, 2 the cursor keys with right Ctrl as fire. taken is
    // what OnKey must return: true when a port used the key, and then the matrix has to stay
    // empty. Keypad 1 is a diagonal and closes two contacts at once. If both ports have the same
    // mode, port 1 alone gets the key.
    const Case cases[] = {
        {"keypad on both ports: port 1 only", 1, 1, VkNumpad8, true, JoystickPort::Up, 0, {}},
        {"keypad 1 on port 2", 0, 1, VkNumpad1, true, 0, JoystickPort::Down | JoystickPort::Left, {}},
        {"no key joystick: the keypad goes to the map", 0, 0, VkNumpad8, false, 0, 0, {}},
        {"right Ctrl is fire of a cursor port", 0, 2, VkRCtrl, true, 0, JoystickPort::Fire, {}},
        {"right Ctrl without a cursor port", 1, 0, VkRCtrl, false, 0, 0, {C64Key("COMMODORE")}},
        {"cursor keys keep their meaning in keypad mode", 1, 0, VkLeft, false, 0, 0,
         {C64Key("RSHIFT"), C64Key("CRSR_RIGHT")}},
        {"cursor up on both ports: port 1 only", 2, 2, VkUp, true, JoystickPort::Up, 0, {}},
    };
    for (const Case& c : cases) {
        reset();
        keys_->SetJoystickMode(1, c.mode1);
        keys_->SetJoystickMode(2, c.mode2);
        EXPECT_EQ(keys_->OnKey(c.key, true), c.taken) << c.what;
        EXPECT_EQ(c64_->getJoystickPort(1).getContacts(), c.port1) << c.what;
        EXPECT_EQ(c64_->getJoystickPort(2).getContacts(), c.port2) << c.what;
        EXPECT_EQ(matrix(), c.c64) << c.what;
        // Released with the modes unchanged. Joining both ports' contacts with OR lets one
        // comparison show that neither is left closed.
        keys_->OnKey(c.key, false);
        EXPECT_EQ(c64_->getJoystickPort(1).getContacts() | c64_->getJoystickPort(2).getContacts(), 0u) << c.what;
        EXPECT_TRUE(matrix().empty()) << c.what;
    }
}

TEST_F(KeyboardManagerTest, ReleaseAllLetsGoOfEverythingAndForgetsHeldKeys)
{
    keys_->SetJoystickMode(1, KeyboardManager::JoystickKeypad);
    // One hold of each kind: two matrix keys, a joystick contact and RESTORE, so the single
    // ReleaseAll below has to undo them together.
    play({{VkLShift, true}, {'A', true}, {VkNumpad8, true}, {VkEnd, true}});
    // Brings RESTORE to the CPU first, so that the check further down sees it withdrawn and not
    // merely never delivered.
    c64_->clock(0);
    keys_->ReleaseAll();
    for (uint64_t cycle = 1; cycle < 50; ++cycle)
        c64_->clock(cycle);
    EXPECT_TRUE(matrix().empty());
    EXPECT_EQ(c64_->getJoystickPort(1).getContacts(), 0u);
    EXPECT_EQ(c64_->getCPU()->TriggerNMI & KeyboardManager::RestoreSource, 0);
    EXPECT_TRUE(keys_->GetPressedKeys().empty());
    // The Shift that was down when the focus went no longer selects Shift entries, and
    // its next press is a press.
    play({{'A', true}});
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("A")});
    play({{VkLShift, true}});
    EXPECT_EQ(matrix(), (std::set<int32_t>{C64Key("LSHIFT"), C64Key("A")}));
}

// With scan pacing the matrix changes at the C64's frames only. A window at 2 fps
// hands over a whole word typed with short presses in one go; each frame end (where
// the emulation thread plays the queue) must show every key alone, in order, and held
// for a whole frame, so that the Kernal's scan in that frame sees it.
TEST_F(KeyboardManagerTest, KeysTypedBetweenTwoFramesAllReachTheMatrixOnePerFrame)
{
    // From here on OnKey only queues changes, and each PlayQueuedKeys call stands for one frame
    // end.
    keys_->SetScanPacing(true);
    const std::string word = "PRINT";
    for (char c : word)
        play({{c, true}, {c, false}});
    EXPECT_TRUE(matrix().empty()) << "nothing changes before the frame end";
    std::vector<std::set<int32_t>> frames;
    // The test on frames.empty() makes sure at least one frame is played even if nothing was
    // queued. The limit of 12 ends the loop when the queue fails to drain, so the test fails
    // instead of hanging.
    for (int frame = 0; frame < 12 && (keys_->GetQueuedKeyCount() > 0 || frames.empty()); ++frame) {
        keys_->PlayQueuedKeys();
        frames.push_back(matrix());
    }
    // Five letters take six frames, not ten: the release of P and the press of R fall on the same
    // frame end, since they are different keys. The last frame holds only the release of T.
    const std::vector<std::set<int32_t>> expected = {
        {C64Key("P")}, {C64Key("R")}, {C64Key("I")}, {C64Key("N")}, {C64Key("T")}, {},
    };
    EXPECT_EQ(frames, expected);

    // The same key twice: it goes up for a frame between the two presses.
    play({{'O', true}, {'O', false}, {'O', true}, {'O', false}});
    frames.clear();
    while (keys_->GetQueuedKeyCount() > 0) {
        keys_->PlayQueuedKeys();
        frames.push_back(matrix());
    }
    // Here a release cannot share a frame with the next press, because the scan would see one long
    // O. Two presses therefore give four frames: down, up, down, up.
    EXPECT_EQ(frames, (std::vector<std::set<int32_t>>{{C64Key("O")}, {}, {C64Key("O")}, {}}));
}

// Shift (or CTRL, C=) and a key that change between two frames, in every order a
// typist or xdotool makes them, with the frame end anywhere among them (the window
// hands its events over one by one while the emulation ends frames): each frame end
// shows the matrix the Kernal's scan sees, and a key is never there without the
// modifiers that were down when it was pressed, nor with one pressed after it. A map
// entry that names the key before its Shift presses the Shift first.
TEST_F(KeyboardManagerTest, AModifierAndAKeyInOneFrameKeepTheirOrder)
{
    const int32_t lshift = C64Key("LSHIFT"), three = C64Key("3");
    // A marker within the event lists, recognised by its key of -1; it plays a frame and is not
    // passed to OnKey.
    constexpr KeyEvent FrameEnd{-1, false};
    using Frames = std::vector<std::set<int32_t>>;
    // frames lists the matrix at each frame end, first those asked for by FrameEnd, then those
    // needed to empty the queue. Take "the key, then Shift": 3 must be seen without Shift, so
    // Shift waits; the second frame lets 3 go and presses LSHIFT, and the third releases it. In
    // the last case 4 waits until LSHIFT is up, while 3 stays down because it was never released.
    const struct {
        const char* what;
        std::vector<KeyEvent> events;
        Frames frames;
    } cases[] = {
        {"Shift in the frame before, released before the key",
         {{VkLShift, true}, FrameEnd, {'3', true}, {VkLShift, false}, {'3', false}}, {{lshift}, {lshift, three}, {}}},
        {"Shift in the frame before, released after the key",
         {{VkLShift, true}, FrameEnd, {'3', true}, {'3', false}, {VkLShift, false}}, {{lshift}, {lshift, three}, {}}},
        {"Shift and the key in one frame", {{VkLShift, true}, {'3', true}, {VkLShift, false}, {'3', false}},
         {{lshift, three}, {}}},
        {"the key, then Shift", {{'3', true}, {VkLShift, true}, {'3', false}, {VkLShift, false}},
         {{three}, {lshift}, {}}},
        {"Shift pressed again after the key", {{VkLShift, true}, {'3', true}, {VkLShift, false}, {VkLShift, true}},
         {{lshift, three}, {three}, {lshift, three}}},
        {"left Ctrl is CTRL", {{VkLCtrl, true}, FrameEnd, {'1', true}, {VkLCtrl, false}, {'1', false}},
         {{C64Key("CTRL")}, {C64Key("CTRL"), C64Key("1")}, {}}},
        {"right Ctrl is C=", {{VkRCtrl, true}, FrameEnd, {'A', true}, {VkRCtrl, false}, {'A', false}},
         {{C64Key("COMMODORE")}, {C64Key("COMMODORE"), C64Key("A")}, {}}},
        {"a second key after Shift went up",
         {{VkLShift, true}, FrameEnd, {'3', true}, {VkLShift, false}, {'4', true}},
         {{lshift}, {lshift, three}, {three, C64Key("4")}}},
    };
    Frames frames;
    // Plays frames until the queue is empty, at most 12. An empty queue adds no frame, so the
    // number of frames is part of what each case checks.
    const auto playFrames = [&] {
        for (int frame = 0; frame < 12 && keys_->GetQueuedKeyCount() > 0; ++frame) {
            keys_->PlayQueuedKeys();
            frames.push_back(matrix());
        }
    };
    for (const auto& c : cases) {
        reset();
        keys_->SetScanPacing(true);
        // The vector is shared with the lambda, so the frames of the previous case have to go.
        frames.clear();
        for (const KeyEvent& e : c.events) {
            if (e.key == FrameEnd.key) {
                // Ends a frame at this very point among the events, even if little or nothing is
                // waiting.
                keys_->PlayQueuedKeys();
                frames.push_back(matrix());
            } else {
                keys_->OnKey(e.key, e.down);
            }
        }
        playFrames();
        EXPECT_EQ(frames, c.frames) << c.what;
    }

    reset();
    // reset() made a new manager, so pacing has to be switched on again.
    keys_->SetScanPacing(true);
    // 51 is the code of '3'. The pairs name KEY_3 before KEY_LSHIFT; played in that order, 3 would
    // be seen first without its Shift. Both have to appear in the first frame.
    const auto path = writeMap("Late.kb", "Hash : 51 0 'X' KEY_3 'X' KEY_LSHIFT\n");
    ASSERT_EQ(keys_->LoadKeyMap(path.string().c_str()), 0);
    play({{'3', true}, {'3', false}});
    frames.clear();
    playFrames();
    EXPECT_EQ(frames, (Frames{{lshift, three}, {}}));
}

TEST_F(KeyboardManagerTest, ScanPacingKeepsHeldKeysModifiersAndReleaseAllInOrder)
{
    keys_->SetScanPacing(true);
    const int32_t a = C64Key("A"), lshift = C64Key("LSHIFT");
    // A held, then Shift: the A the two entries share never goes up.
    play({{'A', true}});
    keys_->PlayQueuedKeys();
    play({{VkLShift, true}});
    keys_->PlayQueuedKeys();
    // One frame is enough for the change. Without pacing the same two presses log A going up and
    // down again; here A is simply still down at the frame end.
    EXPECT_EQ(matrix(), (std::set<int32_t>{lshift, a}));
    EXPECT_EQ(keys_->GetQueuedKeyCount(), 0u);

    // A press still waiting when the focus goes does not come down after the release.
    play({{'W', true}});
    keys_->ReleaseAll();
    // Several frames are played so that a W left in the queue would have the chance to show up.
    for (int frame = 0; frame < 4; ++frame)
        keys_->PlayQueuedKeys();
    EXPECT_TRUE(matrix().empty());

    // RESTORE is paced too, and turning pacing off plays what waits at once.
    play({{VkEnd, true}});
    EXPECT_FALSE(c64_->getCPU()->TriggerNMI & KeyboardManager::RestoreSource);
    keys_->SetScanPacing(false);
    // Turning pacing off has handed RESTORE on; the cycle lets the CPU's NMI sources show it.
    c64_->clock(0);
    EXPECT_EQ(c64_->getCPU()->TriggerNMI & KeyboardManager::RestoreSource, KeyboardManager::RestoreSource);
    play({{'Z', true}});
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("Z")});

    // A paused C64 ends no frame: a change goes to the matrix at once, after the
    // changes that were still waiting for a frame when the pause came.
    keys_->SetScanPacing(true);
    // Both changes wait for a frame: C down and Z up, Z having been held since the unpaced press
    // above.
    play({{'C', true}, {'Z', false}});
    c64_->getTrace().SetPaused(true, "test");
    // This press finds the machine paused, so the queue is played out first and X follows: C down,
    // Z up, X down, which leaves C and X. Had X overtaken the queue or the queue stayed behind, Z
    // would still be in the matrix.
    play({{'X', true}});
    EXPECT_EQ(matrix(), (std::set<int32_t>{C64Key("C"), C64Key("X")}));
    EXPECT_EQ(keys_->GetQueuedKeyCount(), 0u);
    c64_->getTrace().SetPaused(false, "test");
}

TEST_F(KeyboardManagerTest, AKeyHeldByAMenuActionGoesUpWithAnEntryThatHeldIt)
{
    const int32_t lshift = C64Key("LSHIFT");
    keys_->SetKey(lshift, true);
    EXPECT_TRUE(keys_->IsKeyPressed(lshift));
    play({{VkLShift, true}, {VkLShift, false}});
    // There is no count of holders: SetKey pressed LSHIFT and nobody called SetKey to release it,
    // yet the release by the map entry lifts it.
    EXPECT_FALSE(keys_->IsKeyPressed(lshift));
    EXPECT_TRUE(matrix().empty());
}

TEST_F(KeyboardManagerTest, PositionalTranslationFollowsThePlaceOnAUsKeyboard)
{
    // A German layout: the keys at the US places of Y and Z print z and y.
    std::vector<int32_t> keycodes(zarn::platform::KeyboardLayout::ScancodeCount);
    // SDL numbers the letter places A to Z consecutively and gives letters their lower-case
    // character as keycode, so the offset from A yields the letter. Places not filled in stay 0.
    for (int32_t s = SDL_SCANCODE_A; s <= SDL_SCANCODE_Z; ++s)
        keycodes[static_cast<size_t>(s)] = 'a' + (s - SDL_SCANCODE_A);
    keycodes[SDL_SCANCODE_Y] = 'z';
    keycodes[SDL_SCANCODE_Z] = 'y';
    zarn::platform::KeyboardLayout german;
    german.Load(keycodes);
    // The fixture's manager was built with the US layout, so one built with the German layout
    // takes its place.
    keys_ = std::make_unique<KeyboardManager>(c64_.get(), &german);

    // The window reports the key by what it prints: Z for the key at Y's place.
    play({{'Z', true}});
    // The layout finds that Z is printed at the US place of Y, and the built-in map then looks up
    // Y. Without translation the result would be KEY_Z.
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("Y")});
    play({{'Z', false}});

    // A map whose path does not say Direct.kb names keys by what they print.
    const auto path = writeMap("German.kb", "Z : 90 0 'X' KEY_Z\n");
    ASSERT_EQ(keys_->LoadKeyMap(path.string().c_str()), 0);
    EXPECT_FALSE(keys_->IsTranslating());
    play({{'Z', true}});
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("Z")});
}

TEST_F(KeyboardManagerTest, TheBuiltInMapHoldsAllItsEntriesInOrder)
{
    // Back from a file's map to the built-in one.
    ASSERT_EQ(keys_->LoadKeyMap(writeMap("One.kb", "A : 65\n").string().c_str()), 0);
    // A null path selects the built-in map and has to drop the entry loaded just before.
    ASSERT_EQ(keys_->LoadKeyMap(nullptr), 0);
    const std::vector<KeyMapEntry> map = keys_->GetEntries();
    ASSERT_EQ(map.size(), 269u);
    EXPECT_TRUE(keys_->IsTranslating());
    std::set<int32_t> pcKeys;
    for (const KeyMapEntry& e : map) {
        pcKeys.insert(e.key);
        EXPECT_EQ(e.line, 0);
    }
    // Far fewer keys than entries, because one key can have several entries that differ in the
    // modifier.
    EXPECT_EQ(pcKeys.size(), 73u);

    struct Sample {
        size_t number;  // from 1
        int32_t key, modifier;
        const char* name;
        std::vector<KeyMapEntry::Pair> pairs;
    };
    const int32_t lshift = C64Key("LSHIFT"), rshift = C64Key("RSHIFT");
    // Samples from both ends and between, so that a missing or moved entry shifts at least one of
    // them. Names are compared exactly, down to the trailing blank of entry 110. Entries 122 and
    // 123 name a Shift with '-' ahead of EQUAL; the matrix test for right Shift with this key
    // expects EQUAL alone.
    const Sample samples[] = {
        {1, VkF1, VkLShift, "F1 LShift", {{'X', lshift}, {'X', C64Key("F1")}}},
        {4, VkF2, 0, "F2", {{'X', rshift}, {'X', C64Key("F1")}}},
        {20, VkOemPlus, VkLShift, "+ LShift", {{'X', C64Key("MINUS")}}},
        {37, VkEnd, 0, "End->Restore", {{'X', C64KeyRestore}}},
        {58, '1', VkLShift, "1 LShift", {{'X', lshift}, {'X', C64Key("1")}}},
        {68, '3', VkRShift, "3 RShift", {{'X', rshift}, {'X', C64Key("3")}}},
        {110, 221, VkLShift, "* LShift ", {{'X', lshift}, {'X', C64Key("STAR")}}},
        {122, VkOem5, VkRShift, "\\", {{'-', rshift}, {'X', C64Key("EQUAL")}}},
        {123, VkOem5, VkLShift, "\\", {{'-', lshift}, {'X', C64Key("EQUAL")}}},
        {137, 'A', VkRCtrl, "A", {{'X', C64Key("COMMODORE")}, {'X', C64Key("A")}}},
        {265, 'Z', 0, "Z", {{'X', C64Key("Z")}}},
        {269, VkRCtrl, 0, "RCtrl", {{'X', C64Key("COMMODORE")}}},
    };
    for (const Sample& s : samples) {
        const KeyMapEntry& e = map[s.number - 1];
        EXPECT_EQ(e.key, s.key) << s.number;
        EXPECT_EQ(e.modifier, s.modifier) << s.number;
        EXPECT_EQ(e.name, s.name) << s.number;
        for (size_t p = 0; p < e.pairs.size(); ++p) {
            // Unused pairs of a built-in entry hold the character '0' as action, unlike those of a
            // file entry, where the action is the number 0.
            const KeyMapEntry::Pair want = p < s.pairs.size() ? s.pairs[p] : KeyMapEntry::Pair{'0', 0};
            EXPECT_EQ(e.pairs[p].action, want.action) << s.number << " pair " << p;
            EXPECT_EQ(e.pairs[p].code, want.code) << s.number << " pair " << p;
        }
    }
}

TEST_F(KeyboardManagerTest, LookupKeyNameTakesNamesAndWholeDecimalNumbers)
{
    EXPECT_EQ(keys_->GetSymbolCount(), 140u);
    // A result of 0 also means "not understood". Names are matched by case, hexadecimal is not
    // read, and a number followed by other characters is refused whole instead of read up to them.
    // A bare X differs from 'X' in quotes, and '-' has no value although '+' has one. Decimal
    // numbers too large for 32 bits stop at the nearest limit instead of wrapping.
    const std::pair<const char*, int32_t> cases[] = {
        {"VK_F1", 112},      {"VK_OEM_8", 223},         {"VK_MENU", 18},           {"'X'", 'X'},
        {"'+'", '+'},        {"'0'", '0'},              {"KEY_RESET", 0xFFFF},     {"KEY_DOT", 0x1020},
        {"KEY_A", 0x0402},   {"KEY_STOP", 0x8080},      {"65", 65},                {"-5", -5},
        {"0x1001", 0},       {"12ab", 0},               {"vk_f1", 0},              {"X", 0},
        {"'-'", 0},          {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"", 0},
    };
    for (const auto& [token, value] : cases)
        EXPECT_EQ(keys_->LookupKeyName(token), value) << token;
}

TEST_F(KeyboardManagerTest, KeyMapFileLinesBecomeEntries)
{
    struct Want {
        std::string name;
        int32_t key, modifier;
        std::vector<KeyMapEntry::Pair> pairs;  // the rest have action 0
        // The number the reader gave the line; a line longer than one piece counts once per piece.
        int32_t line;
    };
    struct Case {
        const char* what;
        std::string text;
        std::vector<Want> entries;
    };
    const std::string longName(280, 'n');
    // After a colon set apart from the name come the key, the modifier and up to five pairs of
    // action and code, twelve values in all. In the M line key and modifier are two, '+' KEY_M
    // two, the three '0' 0 pairs six and 'X' KEY_A two, so KEY_B falls away. In the Q line the
    // bare X becomes action 0, but its code and the pair after it are still stored.
    const Case cases[] = {
        {"a full line with a comment",
         "F1 LShift : VK_F1 VK_LSHIFT 'X' KEY_LSHIFT 'X' KEY_F1 ; the C64's F2\n",
         {{"F1 LShift", 112, 160, {{'X', 0x8002}, {'X', 0x1001}}, 1}}},
        {"an empty file", "", {}},
        {"comments and blank lines only", "; a map\n\n   ; more\r\n", {}},
        {"a key with no pairs", "A : 65\n", {{"A", 65, 0, {}, 1}}},
        {"no name", ": 65 0 'X' KEY_A\n", {{"", 65, 0, {{'X', 0x0402}}, 1}}},
        {"a colon joined to the name gives nothing", "A:65 0 'X' KEY_A\n", {}},
        {"other delimiters, CR LF and leading blanks",
         "\t\b (VK_F1,VK_LSHIFT) {'X' KEY_A}\r\n  B : (VK_F1,VK_LSHIFT) {'X',KEY_A}\r\n",
         {{"B", 112, 160, {{'X', 0x0402}}, 2}}},
        {"X without quotes ends the pairs", "Q : 81 0 X KEY_Q 'X' KEY_A\n", {{"Q", 81, 0, {{0, 0x4080}, {'X', 0x0402}}, 1}}},
        {"values after the twelfth are ignored",
         "M : 77 0 '+' KEY_M '0' 0 '0' 0 '0' 0 'X' KEY_A 'X' KEY_B\n",
         {{"M", 77, 0, {{'+', 0x1010}, {'0', 0}, {'0', 0}, {'0', 0}, {'X', 0x0402}}, 1}}},
        {"a later colon changes nothing", "C : 67 : 0 'X' KEY_C\n", {{"C", 67, 0, {{'X', 0x1004}}, 1}}},
        {"line numbers count every line",
         "; header\n\nD : 68 0 'X' KEY_D\n",
         {{"D", 68, 0, {{'X', 0x0404}}, 3}}},
        {"a 300-character line is two pieces",
         longName + " : 65\n",  // 255 characters without a colon, then the 25 others with it
         {{std::string(25, 'n'), 65, 0, {}, 2}}},
    };
    for (const Case& c : cases) {
        const auto path = writeMap("case.kb", c.text);
        // Success even when no line yields an entry, as with the empty file. Comparing the number
        // of entries also shows that nothing is left over from the previous case.
        ASSERT_EQ(keys_->LoadKeyMap(path.string().c_str()), 0) << c.what;
        const std::vector<KeyMapEntry> got = keys_->GetEntries();
        ASSERT_EQ(got.size(), c.entries.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            const Want& want = c.entries[i];
            EXPECT_EQ(got[i].name, want.name) << c.what;
            EXPECT_EQ(got[i].key, want.key) << c.what;
            EXPECT_EQ(got[i].modifier, want.modifier) << c.what;
            EXPECT_EQ(got[i].line, want.line) << c.what;
            for (size_t p = 0; p < got[i].pairs.size(); ++p) {
                // Pairs a case does not list must be zero, so a stray value in an unused pair is
                // caught.
                const KeyMapEntry::Pair pair = p < want.pairs.size() ? want.pairs[p] : KeyMapEntry::Pair{0, 0};
                EXPECT_EQ(got[i].pairs[p].action, pair.action) << c.what << " pair " << p;
                EXPECT_EQ(got[i].pairs[p].code, pair.code) << c.what << " pair " << p;
            }
        }
    }
}

TEST_F(KeyboardManagerTest, AFileMapDecidesWhatTheKeysDo)
{
    // The rank rule follows the file's order: Shift + 1 holds only C64 2; 1 alone holds 1.
    const auto path = writeMap("Mine.kb",
                               "One shifted : 49 VK_LSHIFT 'X' KEY_2\n"
                               "One : 49 0 'X' KEY_1\n"
                               "Nothing : 50\n"
                               "Shift : VK_LSHIFT 0 'X' KEY_LSHIFT\n");
    // 49 and 50 are the codes of '1' and '2'.
    ASSERT_EQ(keys_->LoadKeyMap(path.string().c_str()), 0);
    play({{'1', true}});
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("1")});
    play({{VkLShift, true}});
    // With Shift held the first line outranks the other two that match: both KEY_1 and the
    // KEY_LSHIFT of the last line have to leave the matrix.
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("2")});
    // Entries of one rank do not suppress each other: an entry without pairs applies
    // beside the Shift entry.
    play({{'1', false}});
    // Releasing 1 ends the shifted entry, so the Shift line applies again although Shift itself
    // did not move.
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("LSHIFT")});
    play({{'2', true}});
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("LSHIFT")});
    // Keys the map does not name do nothing.
    play({{VkEnd, true}, {'A', true}});
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("LSHIFT")});
}

TEST_F(KeyboardManagerTest, DirectKbInThePathSwitchesPositionalTranslationOn)
{
    // The name is searched for as part of the path and with its case, so a suffix after Direct.kb
    // still counts and a small d does not. The map text is the same throughout, which leaves the
    // path as the only difference.
    const std::pair<const char*, bool> cases[] = {
        {"Direct.kb", true}, {"Direct.kb.bak", true}, {"direct.kb", false}, {"Other.kb", false}};
    for (const auto& [name, translating] : cases) {
        const auto path = writeMap(name, "A : 65 0 'X' KEY_A\n");
        ASSERT_EQ(keys_->LoadKeyMap(path.string().c_str()), 0) << name;
        EXPECT_EQ(keys_->IsTranslating(), translating) << name;
    }
}

TEST_F(KeyboardManagerTest, AMissingFileKeepsTheKeyboardOnTheBuiltInMap)
{
    // Maps A to KEY_B on purpose: if this map survived the failed load, the last press would give
    // B instead of A.
    const auto mine = writeMap("Mine.kb", "A : 65 0 'X' KEY_B\n");
    ASSERT_EQ(keys_->LoadKeyMap(mine.string().c_str()), 0);
    // The error code is returned, but the manager is not left without a map: the 269 built-in
    // entries replace those of Mine.kb, and translation is on again.
    EXPECT_EQ(keys_->LoadKeyMap((dir_ / "maps" / "Missing.kb").string().c_str()), ENOENT);
    EXPECT_EQ(keys_->GetEntries().size(), 269u);
    EXPECT_TRUE(keys_->IsTranslating());
    play({{'A', true}});
    EXPECT_EQ(matrix(), std::set<int32_t>{C64Key("A")});
}

TEST_F(KeyboardManagerTest, BadLinesAreReportedWithTheirNumberAndSkipped)
{
    const auto path = writeMap("Bad.kb",
                               "Good : 65 0 'X' KEY_A\n"
                               "Huge key : 300 0 'X' KEY_B\n"
                               "Huge code : 66 0 'X' 70000\n"
                               "Odd action : 67 0 999 KEY_C\n"
                               "Unknown : 68 0 'X' KEY_NOPE\n"
                               "No colon 69 0\n");
    ASSERT_EQ(keys_->LoadKeyMap(path.string().c_str()), 0);
    const std::vector<KeyMapEntry> got = keys_->GetEntries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "Good");
    EXPECT_EQ(got[1].name, "Unknown");
    EXPECT_EQ(got[1].pairs[0].code, 0);
    const std::vector<std::string> problems = keys_->GetKeyMapProblems();
    ASSERT_EQ(problems.size(), 5u);
    for (size_t i = 0; i < problems.size(); ++i)
        EXPECT_EQ(problems[i].rfind("line " + std::to_string(i + 2) + ":", 0), 0u) << problems[i];
}

}  // namespace
