// The script-visible objects, driven by scripts: queues, keys, the systems' memory,
// registers and conditions, the VIC and SID registers, the menu, the rotation
// animators and the include rule.
#include <gtest/gtest.h>

#include <algorithm>

#include "ScriptTestSupport.h"
#include "menu/GUIElementButton.h"
#include "menu/GUIManager.h"
#include "script/AngleScriptExt3D.h"

using namespace zarn::test;

namespace {

// Matches a whole entry, not a part of one. It relies on LogEntries having cut the time and
// category prefix off.
bool Contains(const std::vector<std::string>& entries, const std::string& entry)
{
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

}  // namespace

// With length 3 the calls Delay(1) to Delay(5) return 1 1 1 2 3. Until the queue is full the
// oldest value comes back, and from then on each call returns the value passed two calls earlier.
TEST(ScriptObjectsTest, DelayQueueReturnsEachValueLengthMinusOneCallsLater)
{
    ScriptRig rig;
    rig.Run(R"(
DelayQueueFloat d(3);
string seen;
for (int i = 1; i <= 5; i++) seen += " " + d.Delay(i);
C64.LogInfo("delay" + seen);
QueueFloat q;
C64.LogInfo("empty " + q.Pop() + " " + q.Front() + " " + q.Back() + " " + q.Size() + " " + q.IsEmpty());
DelayQueueFloat two(2);
two.Push(7);
DelayQueueFloat copy;
copy = two;
copy.Push(8);
C64.LogInfo("assigned " + copy.Delay(9) + " " + copy.Size() + " " + two.Size());
DelayQueueFloat one(0);
C64.LogInfo("zero length " + one.Delay(4));
)");
    // An empty queue answers 0 from Pop, Front and Back instead of raising an exception.
    // Assignment copies the contents: the copy holds 7 and 8, so Delay(9) returns 7 and leaves two
    // values, while the source still counts one. Length 0 hands the value straight back.
    const std::vector<std::string> expected = {"delay 1 1 1 2 3", "empty 0 0 0 0 true", "assigned 7 2 1",
                                               "zero length 4", "done"};
    EXPECT_EQ(rig.lines.Lines(), expected);
}

// Apart from Restore, each value tested here pairs one bit in the high byte with one bit in the
// low byte: Return is 513 = 0x0201 and Space is 4224 = 0x1080. Restore has no such pair and is
// 65535, all bits set. The script also shows that the names work with and without the Keys scope.
TEST(ScriptObjectsTest, KeysAreMatrixPositions)
{
    ScriptRig rig;
    rig.Run(R"(C64.LogInfo("" + int(Keys::Return) + " " + int(LeftShift) + " " + int(Space) + " " + int(Restore) +
                " " + int(Del) + " " + int(Stop));)");
    EXPECT_EQ(rig.lines.Lines()[0], "513 32770 4224 65535 257 32896");
}

TEST(ScriptObjectsTest, SystemMemoryAndRegisters)
{
    ScriptRig rig;
    rig.c64->getTrace().SetPaused(true, "test");
    // Taken before the script runs, because a refused write has to leave whatever value was there.
    const int32_t before0401 = rig.c64->getRAM().peek(0x0401);
    const int32_t drive9Before = rig.drive9->getDataBus()->peek(0x0010);
    rig.Run(R"(
C64.Write(0x0400, 0x5A);
C64.X = 255; C64.Y = 300; C64.A = -1;
C64.LogInfo("read " + C64.Read(0x0400) + " " + C64.Read(-1) + " " + C64.Read(65535));
C64.LogInfo("registers " + C64.X + " " + C64.Y + " " + C64.A + " " + C64.PC);
C64.Write(0x0401, 256);
C64.Write(70000, 1);
C64.LogInfo("100% unchanged %s");
D8.Write(0x0010, 0x33);
)");
    const std::vector<std::string> lines = rig.lines.Lines();
    ASSERT_GE(lines.size(), 3u);
    // 0x5A reads back as 90. The address -1 gives 0 and a log entry, and 65535 is the last valid
    // address, which must agree with the data bus.
    EXPECT_EQ(lines[0], "read 90 0 " + std::to_string(rig.c64->getDataBus()->peek(0xFFFF)));
    // Registers keep the low byte of what is assigned: 300 becomes 300 - 256 = 44, and -1 becomes
    // 255. Unlike the memory writes, this is no error.
    EXPECT_EQ(lines[1], "registers 255 44 255 " + std::to_string(rig.c64->getCPU()->ProgramCount));
    // The percent signs must come through untouched, which shows that script text is not used as a
    // format string on its way to the trace.
    EXPECT_EQ(lines[2], "100% unchanged %s");
    // The value 256 does not fit a byte, and System::Write drops it rather than storing its low
    // byte. Device::Write for the SID behaves differently and masks the value.
    EXPECT_EQ(rig.c64->getRAM().peek(0x0401), before0401);
    EXPECT_EQ(rig.drive8->getDataBus()->peek(0x0010), 0x33);
    // D8 and D9 are separate machines, so a write through D8 must not show up at the same address
    // of drive 9.
    EXPECT_EQ(rig.drive9->getDataBus()->peek(0x0010), drive9Before);
    const auto log = rig.LogEntries();
    EXPECT_TRUE(Contains(log, "System::Read(address): address[-1] is invalid"));
    EXPECT_TRUE(Contains(log, "System::Write(address, value): value[256] is invalid"));
    EXPECT_TRUE(Contains(log, "System::Write(address, value): address[70000] is invalid"));
    // One bad write makes exactly one entry, so the address must not be reported again further
    // down the call.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.find("70000") != std::string::npos; }), 1);
}

// The pause belongs to the machine and not to the script: it outlasts the first Run, and the
// second Run can still load, log and release it while the system stands paused.
TEST(ScriptObjectsTest, PausingAPausedSystemKeepsTheFirstReason)
{
    ScriptRig rig;
    rig.Run(R"(C64.Pause(true, "first"); C64.Pause(true, "second");)");
    EXPECT_TRUE(rig.c64->getTrace().IsPaused());
    EXPECT_EQ(rig.c64->getTrace().GetPauseReason(), "first");
    rig.Run(R"(C64.Pause(false, "go");)");
    EXPECT_FALSE(rig.c64->getTrace().IsPaused());
}

// Each case sets or clears one condition and checks the entry left on the system together with the
// exact messages. Invalid expressions are reported and dropped one by one while the valid ones
// stay, and an entry is made only if at least one remains. In the case with id 4, "CPU.A 1" lacks
// an operator and "CPU.X = z" has no valid value, so only "CPU.Y NAND %101" is kept. The element
// vic.rl is known to the C64 but not to a drive.
TEST(ScriptObjectsTest, ConditionsAreParsedPerSystem)
{
    const std::string prefix = "System::SetCondition(conditionId, conditionExprArray, dataString): ";
    struct Case {
        const char* statement;
        int32_t number;          // entry to look at on the system
        bool onDrive;            // D8 instead of C64
        size_t conditions;       // 0: no entry
        std::vector<std::string> messages;
    } cases[] = {
        {R"(C64.SetCondition(1, {"vic.rl = 100"}, "a");)", 1, false, 1, {}},
        {R"(D8.SetCondition(2, {"vic.rl = 100"}, "b");)", 2, true, 0,
         {prefix + "conditionElement[vic.rl] in condition[vic.rl = 100] is invalid",
          prefix + "conditionExprArray is invalid and can not be empty"}},
        {R"(C64.SetCondition(0, {"\"CPU.PC\" = $E100", "CPU.Q = 1"}, "c");)", 0, false, 1,
         {prefix + "conditionElement[CPU.Q] in condition[CPU.Q = 1] is invalid"}},
        {R"(C64.SetCondition(-1, {"CPU.A = 1"}, "d");)", -1, false, 0,
         {prefix + "conditionId must be a positiv value"}},
        {R"(C64.SetCondition(4, {"CPU.A 1", "CPU.X = z", "CPU.Y NAND %101"}, "e");)", 4, false, 1,
         {prefix + "conditionExpr[CPU.A 1] is invalid", prefix + "conditionValue in condition[CPU.X = z] is not valid"}},
        {R"(D8.SetCondition(5, {"1541.TRACK >= 18"}, "f");)", 5, true, 1, {}},
        {R"(C64.ClearCondition(-2);)", -2, false, 0, {"System::ClearCondition(conditionId): conditionId must be a positiv value"}},
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps the conditions of earlier cases off the systems. The
        // messages are compared as a complete list, so the log must hold this case's entries
        // alone.
        ScriptRig rig;
        rig.Run(c.statement);
        SystemTrace& trace = c.onDrive ? rig.drive8->getTrace() : rig.c64->getTrace();
        // Ids start at 0, which is valid. For a negative id the lookup has to come back null.
        auto entry = trace.GetCondition(c.number);
        if (c.conditions == 0) {
            EXPECT_EQ(entry, nullptr) << c.statement;
        } else {
            ASSERT_NE(entry, nullptr) << c.statement;
            EXPECT_EQ(entry->conditions.size(), c.conditions) << c.statement;
            EXPECT_EQ(entry->action, TraceActionScript);
            // The mask names the system that owns the condition: 1 for the C64 and 2 for drive 8.
            EXPECT_EQ(entry->systemMask, c.onDrive ? 2u : 1u);
        }
        std::vector<std::string> messages;
        // Other parts of the program write to the same log, so only entries that begin with
        // System:: are compared.
        for (const std::string& e : rig.LogEntries())
            if (e.rfind("System::", 0) == 0)
                messages.push_back(e);
        EXPECT_EQ(messages, c.messages) << c.statement;
    }
}

TEST(ScriptObjectsTest, VicRegistersAndSprites)
{
    ScriptRig rig;
    rig.Run(R"(
VIC.Write(0xD020, 5);
VIC.Write(0xD002, 77);
Int2 p = VIC.GetSpritePos(8);
C64.LogInfo("vic " + VIC.Read(0xD060) + " " + VIC.Read(65536) + " " + p.x + " " + p.y + " " + VIC.Rasterline);
)");
    // The VIC registers repeat every 64 bytes, so 0xD060 reads the same register as 0xD020. The
    // address 65536 and sprite 8 are out of range and give zeros, each with a log entry.
    EXPECT_EQ(rig.lines.Lines()[0], "vic " + std::to_string(rig.c64->getVIC()->peek(0xD020)) + " 0 0 0 " +
                                        std::to_string(rig.c64->getVIC()->timing().Rasterline));
    // Only the low four bits of a colour register hold the colour, so the upper ones are masked
    // off before comparing.
    EXPECT_EQ(rig.c64->getVIC()->peek(0xD020) & 0x0F, 5);
    const auto log = rig.LogEntries();
    EXPECT_TRUE(Contains(log, "Device::Read(address): address[65536] is invalid"));
    EXPECT_TRUE(Contains(log, "VIC::GetSpritePos(spriteIndex): spriteIndex must be 0..7, 8 was given"));
}

// Each case runs setters and then checks the register bytes and the one message expected, if any.
// Values can be split over two registers: 1000 is 0x03E8, so 0xE8 goes to 0xD400 and 0x03 to
// 0xD401. Cutoff 2047 puts its low three bits, 7, in 0xD415 and the upper eight, 255, in 0xD416.
// Setters sharing a byte must keep each other's bits: Decay 9 followed by Attack 15 gives 0xF9.
TEST(ScriptObjectsTest, SidSettersWriteTheirRegisters)
{
    struct Case {
        const char* statements;
        std::vector<std::pair<int32_t, int32_t>> registers;  // address, value (-1: as before)
        const char* message;                                 // null: none
    } cases[] = {
        {"SID.Freq[0] = 1000;", {{0xD400, 0xE8}, {0xD401, 0x03}}, nullptr},
        {"SID.Freq[3] = 1000;", {{0xD40E, -1}, {0xD400, -1}},
         "SID::Freq[oscIndex] = freq: oscIndex has to be an integer value from 0..2; 3 was given."},
        {"SID.Freq[0] = 65536;", {{0xD400, -1}}, "SID::Freq[oscIndex] = freq: freq has to be an integer value from 0..65535; 65536 was given."},
        {"SID.Freq[-1] = -5;", {}, "SID::Freq[oscIndex] = freq: oscIndex has to be an integer value from 0..2; -1 was given."},
        {"SID.Pulse[1] = 4095;", {{0xD409, 0xFF}, {0xD40A, 0x0F}}, nullptr},
        {"SID.Decay[0] = 9; SID.Attack[0] = 15;", {{0xD405, 0xF9}}, nullptr},
        {"SID.Release[2] = 3; SID.Sustain[2] = 10;", {{0xD414, 0xA3}}, nullptr},
        {"SID.Filter = 15; SID.Resonance = 4;", {{0xD417, 0x47}}, nullptr},
        {"SID.Volume = 15; SID.OSC3Off = true; SID.Mode = 1;", {{0xD418, 0x9F}}, nullptr},
        {"SID.Mode = 7; SID.Mode = 8;", {{0xD418, 0x00}}, nullptr},
        {"SID.Volume = 20;", {{0xD418, 0x04}}, nullptr},
        {"SID.Cutoff = 2047;", {{0xD415, 7}, {0xD416, 255}}, nullptr},
        {"SID.Control[2] = 0x41;", {{0xD412, 0x41}}, nullptr},
        {"SID.Write(0xD418, 300);", {{0xD418, 0x2C}},
         "Device::Write(address,value): value[300] for address[54296] is invalid, value will be logical and with 0xFF"},
        {"SID.Attack[0] = 16;", {{0xD405, -1}}, "SID::Attack[oscIndex] = attack: attack has to be an integer value from 0..15; 16 was given."},
    };
    // Out of range values are treated in two ways. Freq and Attack refuse them with a message and
    // leave the register alone. Volume, Mode and Filter silently keep the bits that fit: Volume 20
    // becomes 4, Mode 8 becomes 0 and Filter 15 becomes 7. When index and value are both wrong, as
    // in Freq[-1] = -5, only the index is reported.
    for (const Case& c : cases) {
        ScriptRig rig;
        // Read before the script runs, so that a value of -1 in the table can mean "unchanged"
        // without assuming what the registers hold after a reset.
        std::vector<int32_t> before;
        for (const auto& reg : c.registers)
            before.push_back(rig.c64->getSID()->peek(reg.first));
        rig.Run(c.statements);
        for (size_t i = 0; i < c.registers.size(); ++i) {
            const auto [address, value] = c.registers[i];
            EXPECT_EQ(rig.c64->getSID()->peek(address), value < 0 ? before[i] : value)
                << c.statements << " $" << std::hex << address;
        }
        std::vector<std::string> messages;
        for (const std::string& e : rig.LogEntries())
            if (e.rfind("SID::", 0) == 0 || e.rfind("Device::", 0) == 0)
                messages.push_back(e);
        // Comparing the whole list also catches a surplus message, and a null message demands that
        // there is none.
        EXPECT_EQ(messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{})
            << c.statements;
    }
}

TEST(ScriptObjectsTest, SidMuteLeavesTheRegisters)
{
    ScriptRig rig;
    rig.Run(R"(
SID.Control[1] = 0x21;
SID.Mute[1] = true;
C64.LogInfo("mute " + SID.Mute[0] + " " + SID.Mute[1] + " " + SID.Read(0xD40B) + " " + SID.Control[1] + " " + SID.Mute[5]);
)");
    // Muting works beside the registers: the control byte 0x21 of voice 1 still reads 33, both by
    // its address 0xD40B and through Control. An index out of range reads as false and is logged.
    EXPECT_EQ(rig.lines.Lines()[0], "mute false true 33 33 false");
    EXPECT_FALSE(rig.c64->getSID()->isVoiceEnabled(1));
    EXPECT_TRUE(rig.c64->getSID()->isVoiceEnabled(0));
    EXPECT_TRUE(Contains(rig.LogEntries(), "SID::Mute[oscIndex]: oscIndex has to be an integer value from 0..2; 5 was given."));
}

TEST(ScriptObjectsTest, GuiShowsMessagesAndRetitlesUserButtons)
{
    ZARNMenu::GUIManager menu;
    // The title setter counts its buttons from 1 to 5, and these stand for the ids 1552 to 1556,
    // so button 5 is element 1556.
    for (int32_t id = 1552; id <= 1556; ++id)
        menu.AddElement(nullptr, std::make_shared<ZARNMenu::GUIElementButton>(&menu, id, "User", -1));
    ScriptRig rig;
    // The rig's own controller was set up without a menu, so this test wires a second one to the
    // same machines. It is declared after the rig and must be unloaded and detached while those
    // machines still exist.
    AngleScriptController controller;
    controller.Init(rig.c64.get(), rig.drive8.get(), rig.drive9.get(), nullptr, &menu, nullptr);
    ASSERT_EQ(controller.LoadScript(rig.Write("gui.as", R"(
void OnLoad(bool a) {
    GUI.ShowInfoMessage("hello");
    GUI.ShowErrorMessage("broken");
    GUI.SetButtonTitle(5, "Fire");
    GUI.SetButtonTitle(0, "none");
    GUI.SetButtonTitle(6, "none");
    C64.LogInfo("done");
}
)").string(), &rig.callback), "");
    ASSERT_TRUE(rig.lines.WaitFor("done"));
    controller.Unload();
    controller.Detach();
    // The script's requests are looked at after the menu has processed its events here, in the
    // test's own thread.
    menu.ProcessEvents();
    EXPECT_EQ(menu.FindElement(1556)->GetTitle(), "Fire");
    // Button numbers 0 and 6 must be refused, not moved to the nearest valid button, so the first
    // element keeps its title.
    EXPECT_EQ(menu.FindElement(1552)->GetTitle(), "User");
    std::vector<std::shared_ptr<ZARNMenu::GUIMessage>> messages;
    ASSERT_TRUE(menu.GetActiveMessages(messages));
    ASSERT_EQ(messages.size(), 1u);  // the error replaced the information
    EXPECT_EQ(messages[0]->id, 22);
    EXPECT_EQ(messages[0]->kind, 2);
    EXPECT_EQ(messages[0]->text, "broken");
    EXPECT_EQ(messages[0]->icon, 431);
    const auto log = rig.LogEntries();
    for (int n : {0, 6})
        EXPECT_TRUE(Contains(log, "System::SetButtonTitle(buttonId, title): buttonId has to be an integer value from "
                                  "1..5; " + std::to_string(n) + " was given."));
}

TEST(ScriptObjectsTest, SceneMembersTurnTheDesktopSceneInRadians)
{
    // Records the last call as plain values without a lock, so the test reads them only after the
    // controller is unloaded and detached.
    struct Scene final : IScene3DTarget {
        void SetSceneOrientation(float p, float y, float r) override { orientation = {p, y, r}; }
        void SetScenePosition(float x, float y, float z) override { position = {x, y, z}; }
        std::array<float, 3> orientation{}, position{};
    } scene;
    ScriptRig rig;
    AngleScriptController controller;
    controller.Init(rig.c64.get(), rig.drive8.get(), rig.drive9.get(), &scene, nullptr, nullptr);
    ASSERT_EQ(controller.LoadScript(rig.Write("e3d.as", R"(
void OnLoad(bool a) { E3D.SetSceneOrientation(90, 180, -57.2958, 5); E3D.SetScenePosition(1, 2, 3);
                      E3D.SetSceneScale(2, 2, 2); C64.LogInfo("done"); }
)").string(), &rig.callback), "");
    ASSERT_TRUE(rig.lines.WaitFor("done"));
    controller.Unload();
    controller.Detach();
    // The script passes yaw, pitch and roll in degrees, while the target takes pitch first and
    // radians. So the 180 given second arrives as 3.14159 in front, and the 90 given first as
    // 1.570795 behind it.
    EXPECT_NEAR(scene.orientation[0], 3.14159f, 1e-4f);  // pitch
    EXPECT_NEAR(scene.orientation[1], 1.570795f, 1e-4f);  // yaw
    EXPECT_NEAR(scene.orientation[2], -1.0f, 1e-6f);
    EXPECT_EQ(scene.position, (std::array<float, 3>{1, 2, 3}));
}

// Covers a slow turn, a turn through 360, a target exactly opposite, a step of zero and bad
// indexes. Animate returns the new angle and also stores it in its second argument.
TEST(ScriptObjectsTest, RotationAnimatorTurnsTheShorterWay)
{
    ScriptRig rig;
    rig.Run(R"(
float v = -1;
RotationAnimator.Init(0, 0, -2);
RotationAnimator.SetTarget(0, 90);
float r = 0;
for (int i = 1; i <= 178; i++) r = RotationAnimator.Animate(0, v);
C64.LogInfo("call178 " + r + " " + v);
C64.LogInfo("call179 " + RotationAnimator.Animate(0, v));
RotationAnimator.Init(1, 350, 36);
RotationAnimator.SetTarget(1, 10);
for (int i = 0; i < 5; i++) RotationAnimator.Animate(1, v);
C64.LogInfo("wrap " + RotationAnimator.Animate(1, v) + " " + RotationAnimator.Animate(1, v));
RotationAnimator.Init(2, 0, 2);
RotationAnimator.SetTarget(2, 180);
C64.LogInfo("down " + RotationAnimator.Animate(2, v) + " " + RotationAnimator.Animate(2, v));
RotationAnimator.Init(3, 10, 0);
RotationAnimator.SetTarget(3, 20);
RotationAnimator.Animate(3, v);
C64.LogInfo("still " + RotationAnimator.Animate(3, v));
C64.LogInfo("outside " + RotationAnimator.Animate(100, v));
RotationAnimator.SetTarget(-1, 3);
RotationAnimator.Init(100, 0, 1);
)");
    const std::vector<std::string> lines = rig.lines.Lines();
    ASSERT_GE(lines.size(), 6u);
    // The first call returns the start value, so call 178 has made 177 moves of 0.5, which is
    // 88.5. The next call lands on the target 90 instead of stopping at 89.
    EXPECT_EQ(lines[0], "call178 88.5 88.5");
    EXPECT_EQ(lines[1], "call179 90");
    EXPECT_EQ(lines[2], "wrap 0 10");  // 2 a call from 350 passes 360, wraps, then snaps to 10
    // At exactly 180 degrees both ways are equally long, and the animator then turns downwards,
    // from 0 to 359.
    EXPECT_EQ(lines[3], "down 0 359");
    // With a step of 0 the angle stays at its start, whatever the target.
    EXPECT_EQ(lines[4], "still 10");
    EXPECT_EQ(lines[5], "outside 0");
    EXPECT_TRUE(Contains(rig.LogEntries(), "RotationAnimator::Init(animatorIndex, startValue, stepValue): "
                                           "animatorIndex has to be an integer value from 0..99; 100 was given."));
}

TEST(ScriptObjectsTest, IncludesResolveOnlyBelowTheScriptFolder)
{
    ScriptRig rig;
    // Both files define Helper but log different words, so the line that arrives tells which one
    // was included. This file really exists, so the failures below come from the folder rule and
    // not from a missing file.
    rig.Write("outside.as", "void Helper() { C64.LogInfo(\"outside\"); }\n");
    rig.Write("scripts/lib/inside.as", "void Helper() { C64.LogInfo(\"inside\"); }\n");
    EXPECT_EQ(rig.Load("scripts/main.as", "#include \"lib/inside.as\"\nvoid OnLoad(bool a) { Helper(); }\n"), "");
    EXPECT_TRUE(rig.lines.WaitFor("inside"));
    EXPECT_EQ(rig.Load("scripts/escape.as", "#include \"../outside.as\"\nvoid OnLoad(bool a) { Helper(); }\n"),
              "Please correct the errors in the script and try again\n");
    EXPECT_EQ(rig.Load("scripts/absolute.as",
                       "#include \"" + (rig.folder / "outside.as").string() + "\"\nvoid OnLoad(bool a) { Helper(); }\n"),
              "Please correct the errors in the script and try again\n");
    // A load that fails leaves nothing running, even though main.as had been loaded successfully
    // before.
    EXPECT_FALSE(rig.controller.IsRunning());
    EXPECT_NE(rig.Log().find("Include [../outside.as] is outside the script's folder"), std::string::npos);
}
