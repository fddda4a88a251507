// The script controller: events reach the script's callbacks with their arguments,
// timers count down before the frame end, loads and unloads, breakpoint conditions
// and the render hooks. Every test but the event list's runs a script thread, so the
// suite's name says "Thread" and the thread sanitizer build runs it too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "script/AngleScriptController.h"

using namespace zarn::test;

namespace {

// Every callback writes its name and arguments as one line.
const char* const EveryCallback = R"(
void OnUser(int n) { C64.LogInfo("OnUser " + n); }
void OnLoad(bool again) { C64.LogInfo("OnLoad " + again); }
void OnUnload() { C64.LogInfo("OnUnload"); }
void OnJoystick(int port, JoystickContact contacts) { C64.LogInfo("OnJoystick " + port + " " + int(contacts)); }
void OnKeyboard(bool pressed, Keys key) { C64.LogInfo("OnKeyboard " + pressed + " " + int(key)); }
void OnBreak(int system, int pc) { C64.LogInfo("OnBreak " + system + " " + pc); }
void OnContinue(int system, int pc) { C64.LogInfo("OnContinue " + system + " " + pc); }
void OnFrameEnd() { C64.LogInfo("OnFrameEnd"); }
void OnCondition(int system, int n, string text) { C64.LogInfo("OnCondition " + system + " " + n + " " + text); }
void OnTimer(int id) { C64.LogInfo("OnTimer " + id); }
)";

// Holds the script inside APP.ClearModels() until the test opens the gate.
class GateApplication final : public StubApplication {
public:
    // Runs on the script's thread, called from the script. It reports that it has arrived and then
    // sleeps until Open(). The flags are not reset, so once the gate is open a further call passes
    // straight through.
    void ClearModels() override
    {
        std::unique_lock<std::mutex> lock(lock_);
        entered_ = true;
        changed_.notify_all();
        // The wait gives up lock_ while it sleeps, which lets WaitUntilEntered() and Open() in.
        // Because open_ is tested before the first sleep, an Open() that came earlier is not lost.
        changed_.wait(lock, [&] { return open_; });
    }
    // Called on the test's thread. It looks at the entered_ flag and not just for a wakeup, so it
    // also succeeds when the script arrived before the test began to wait.
    bool WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(lock_);
        return zarn::test::WaitOn(changed_, lock, [&] { return entered_; });
    }
    // May be called more than once: the lagging test opens the gate itself and OpenAtEnd opens it
    // again when the scope ends.
    void Open()
    {
        std::lock_guard<std::mutex> lock(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    // Guards both flags. The one condition variable serves both directions, script to test and
    // test to script, so each wait needs its own predicate and each change wakes all waiters.
    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// Opens the gate when the test ends, also on a failed assertion: the script thread
// must not stay held while the rig unloads.
struct OpenAtEnd {
    // Only a reference, so the gate must be declared before this object. It must also come after
    // the rig: locals are destroyed in reverse order, and the gate has to open before the rig's
    // destructor runs.
    GateApplication& gate;
    ~OpenAtEnd() { gate.Open(); }
};

// One event as it is handed to PostEvent() and the single line it should produce. What a and b
// carry depends on the type: a joystick event has the port and the contacts, a drive break has the
// address first and the drive number second.
struct EventCase {
    int32_t type;
    int64_t a, b;
    const char* text;
    const char* expected;  // null: the handler does nothing
};

}  // namespace

// An event without a callback leaves no trace to wait for. Each case is therefore followed by a
// user event with the number 99: when its line appears, the case before it has been dealt with,
// and whatever it wrote is already in the list.
TEST(ScriptControllerThreadTest, EveryEventReachesItsCallbackWithItsArguments)
{
    ScriptRig rig;
    ASSERT_EQ(rig.Load("events.as", std::string(EveryCallback) + "void f() { SetTimer(2, 1, false); }\n"), "");
    // OnLoad runs on the script's thread. Without this wait its line could arrive after the first
    // Clear() and spoil the exact comparison of the first case.
    ASSERT_TRUE(rig.lines.WaitFor("OnLoad false"));
    // Break events carry the address in a, yet the callback gets the system first: 0xE100 arrives
    // as "0 57600" and the drive event 0xEC00, 9 as "9 60416". System 0 is the C64. Drives 10 and
    // 7 lead to no call, and neither do the types 0, 14 and 255, which must pass without
    // disturbing the events after them.
    const EventCase cases[] = {
        {EventUser, 3, 1, nullptr, "OnUser 3"},
        {EventJoystick, 2, 17, nullptr, "OnJoystick 2 17"},
        {EventKeyboard, 1, 513, nullptr, "OnKeyboard true 513"},
        {EventKeyboard, 0, 32770, nullptr, "OnKeyboard false 32770"},
        {EventBreakC64, 0xE100, 0, nullptr, "OnBreak 0 57600"},
        {EventContinueC64, 0xE102, 0, nullptr, "OnContinue 0 57602"},
        {EventBreakDrive, 0xEC00, 9, nullptr, "OnBreak 9 60416"},
        {EventContinueDrive, 0xEC01, 8, nullptr, "OnContinue 8 60417"},
        {EventBreakDrive, 0xEC00, 10, nullptr, nullptr},
        {EventFrameEnd, 0, 0, nullptr, "OnFrameEnd"},
        {EventConditionC64, 4, 0, "hit", "OnCondition 0 4 hit"},
        {EventConditionDrive, 5, 8, "d8", "OnCondition 8 5 d8"},
        {EventConditionDrive, 5, 7, "none", nullptr},
        {0, 0, 0, nullptr, nullptr},
        {14, 0, 0, nullptr, nullptr},
        {255, 0, 0, nullptr, nullptr},
    };
    for (const EventCase& c : cases) {
        // The fence line is the same in each round, so the one from the round before has to go, or
        // the wait below would succeed at once.
        rig.lines.Clear();
        rig.controller.PostEvent(c.type, c.a, c.b, c.text, false, false);
        rig.controller.PostEvent(EventUser, 99, 1, nullptr, false, false);  // a fence
        ASSERT_TRUE(rig.lines.WaitFor("OnUser 99")) << c.type;
        std::vector<std::string> expected;
        if (c.expected)
            expected.push_back(c.expected);
        expected.push_back("OnUser 99");
        // The whole list is compared, so a callback that ran twice, or a wrong one that ran as
        // well, fails the case too.
        EXPECT_EQ(rig.lines.Lines(), expected) << "event " << c.type;
    }
    rig.controller.Unload();
    EXPECT_TRUE(rig.lines.WaitFor("OnUnload"));
}

// Timer 3 repeats on each frame, timers 1 and 5 fire once on the second. Timer 7 with a count of 0
// is accepted but does not fire, while the id 16 and the count -1 are refused with a log message.
// The timers are set out of order on purpose of the check: 5 is armed before 1, but 1 fires first.
TEST(ScriptControllerThreadTest, TimersFireInIndexOrderBeforeTheFrameEnd)
{
    ScriptRig rig;
    ASSERT_EQ(rig.Load("timers.as", R"(
void OnLoad(bool again) { SetTimer(5, 2, false); SetTimer(1, 2, false); SetTimer(3, 1, true); SetTimer(7, 0, true);
                          SetTimer(16, 10, true); SetTimer(4, -1, false); C64.LogInfo("armed"); }
void OnTimer(int id) { C64.LogInfo("OnTimer " + id); }
void OnFrameEnd() { C64.LogInfo("OnFrameEnd"); }
)"), "");
    // "armed" is the last thing OnLoad writes, so all the SetTimer() calls are done before the
    // first frame is posted.
    ASSERT_TRUE(rig.lines.WaitFor("armed"));
    rig.lines.Clear();
    // A script that keeps up sees each frame's timers before its frame end.
    for (size_t frame = 1; frame <= 3; ++frame) {
        rig.controller.PostFrameEnd();
        // Waiting for each frame end keeps the frames apart. Posted in one go they could be merged
        // in the queue, and fewer than three OnFrameEnd lines would come. The count is cumulative,
        // since the list is not cleared in between.
        ASSERT_TRUE(rig.lines.WaitForCount("OnFrameEnd", frame));
    }
    // Frame 1 gives timer 3 alone, frame 2 gives 1, 3 and 5, and frame 3 gives 3 alone again
    // because the one-time timers are used up.
    const std::vector<std::string> expected = {"OnTimer 3", "OnFrameEnd", "OnTimer 1", "OnTimer 3", "OnTimer 5",
                                               "OnFrameEnd", "OnTimer 3", "OnFrameEnd"};
    EXPECT_EQ(rig.lines.Lines(), expected);
    // The messages spell out the mode as well: a repeating timer is logged as Interval, one that
    // fires once as OneTime.
    const std::string log = rig.Log();
    EXPECT_NE(log.find("SetTimer(timerId[16], frameCount[10], Interval): timerId is invalid, has to be 0..15\n"),
              std::string::npos);
    EXPECT_NE(log.find("SetTimer(timerId[4], frameCount[-1], OneTime): frameCount is invalid, has to be zero or "
                       "positive\n"),
              std::string::npos);
}

// The test works out the full firing sequence itself, then holds the script while thousands of
// frames pass and lets the script compare what it saw. Frame ends may be merged into one call, but
// each tick has to count, and in the right order.
TEST(ScriptControllerThreadTest, ALaggingScriptSkipsFrameEndsButMissesNoTimerTick)
{
    // Repeating timers 0 (every 5 ticks) and 3 (every 2), timer 6 once after 2000;
    // the ids they fire with, tick after tick, in index order.
    struct Timer {
        int32_t id, frames;
        bool repeat;
    };
    const Timer timers[] = {{0, 5, true}, {3, 2, true}, {6, 2000, false}};
    constexpr int32_t LaggedFrames = 4000;
    constexpr int32_t Ticks = 1 + LaggedFrames;  // the first frame's tick came before the hold
    std::string arm, expected;
    int32_t firings = 0;
    for (const Timer& t : timers)
        arm += "SetTimer(" + std::to_string(t.id) + ", " + std::to_string(t.frames) + ", " +
               (t.repeat ? "true" : "false") + "); ";
    // Going tick by tick and then by index gives the order the script should see: tick 2 adds "3
    // ", tick 5 adds "0 " and tick 10 adds "0 3 ". Over 4001 ticks timer 0 fires 800 times, timer
    // 3 fires 2000 times and timer 6 once, so firings ends at 2801.
    for (int32_t tick = 1; tick <= Ticks; ++tick)
        for (const Timer& t : timers)
            if (t.repeat ? tick % t.frames == 0 : tick == t.frames) {
                expected += std::to_string(t.id) + " ";
                ++firings;
            }

    // The gate is declared before the rig so that it outlives the script thread, which may still
    // be inside ClearModels() when the test leaves early.
    GateApplication gate;
    ScriptRig rig(&gate);
    OpenAtEnd openAtEnd{gate};
    // The expected sequence is compiled into the script as a constant, so the comparison needs one
    // log line instead of thousands. Each firing adds a one-digit id and a space, which is why
    // half the length of the string is the number of firings.
    ASSERT_EQ(rig.Load("lagging.as", R"(
const string expected = ")" + expected + R"(";
string fired = "";
int frames = 0;
void OnLoad(bool again) { )" + arm + R"(C64.LogInfo("armed"); }
void OnTimer(int id) { fired += id + " "; }
void OnFrameEnd() { frames++; C64.LogInfo("OnFrameEnd " + frames); if (frames == 1) APP.ClearModels(); }
void OnUser(int n) {
    C64.LogInfo("fired " + fired.length() / 2 + (fired == expected ? " as expected" : " otherwise"));
    C64.LogInfo("reported");
}
)"), "");
    ASSERT_TRUE(rig.lines.WaitFor("armed"));
    rig.lines.Clear();
    rig.controller.PostFrameEnd();
    // By now the first frame's tick and frame end have both been taken from the queue, so the
    // entries counted below come from the frames posted while the script is held.
    ASSERT_TRUE(gate.WaitUntilEntered());

    // The script is held inside its first OnFrameEnd while the frames run on.
    for (int32_t frame = 0; frame < LaggedFrames; ++frame)
        rig.controller.PostFrameEnd();
    // 4000 posted frames leave one entry of each kind. The queue does not grow with the lag, and
    // the ticks survive as a count inside the single tick entry.
    EXPECT_EQ(rig.controller.QueuedCount(EventFrameEnd), 1u);
    EXPECT_EQ(rig.controller.QueuedCount(EventTimerTick), 1u);

    gate.Open();
    // Queued behind the merged tick and frame end, so OnUser reports after all the ticks have been
    // worked off.
    rig.controller.PostEvent(EventUser, 1, 1, nullptr, false, false);
    const std::string report = "fired " + std::to_string(firings) + " as expected";
    ASSERT_TRUE(rig.lines.WaitFor("reported"));
    // Two frame ends for 4001 frames: the one that was held and one for all those that followed.
    // "OnFrameEnd 1" is there because the callback logs before it enters the gate.
    EXPECT_EQ(rig.lines.Lines(), (std::vector<std::string>{"OnFrameEnd 1", "OnFrameEnd 2", report, "reported"}));
}

// Checks the queue on its own, without a script thread. Merging depends on knowing whether an
// entry of that type is still pending, and this must be forgotten both when the entry is popped
// and when the list is cleared. Otherwise a later frame would be merged into an entry that is
// gone.
TEST(ScriptEventListTest, TakingOrClearingTheMergedEntriesLetsTheNextFrameQueueAgain)
{
    using Event = AngleScriptController::ScriptControllerEvent;
    AngleScriptController::EventList list;
    // Queues what one frame brings, plus a user event. The tick is pushed last but with true,
    // which puts it ahead of the entries already waiting. User events are not merged, so each
    // keeps its own place.
    const auto frame = [&](int64_t user) {
        list.Push({EventFrameEnd, 0, 0, std::string()}, false);
        list.Push({EventTimerTick, 0, 0, std::string()}, true);
        list.Push({EventUser, user, 1, std::string()}, false);
    };
    // Gives the type and the first value as text. A tick is pushed with 0 but comes out with the
    // number of ticks it stands for, so a single one reads "13:1".
    const auto pop = [&] {
        Event event;
        EXPECT_TRUE(list.Pop(event));
        return std::to_string(event.type) + ":" + std::to_string(event.a);
    };
    for (int64_t n = 1; n <= 3; ++n)
        frame(n);
    // Three frames: one tick entry (13) standing for three ticks, one frame end (10).
    EXPECT_EQ(pop(), "13:3");
    EXPECT_EQ(pop(), "10:0");
    // Both merged entries were popped, so this frame must queue new ones. The new tick overtakes
    // the user events 1 to 3 that are still waiting and starts its count again at 1.
    frame(4);
    EXPECT_EQ(list.Count(EventFrameEnd), 1u);
    EXPECT_EQ(pop(), "13:1");

    frame(5);  // a tick entry and a frame end pending again
    list.Clear();
    EXPECT_TRUE(list.Empty());
    // After Clear() the count must start afresh too: "13:2" here would mean that the tick of frame
    // 5 was carried over.
    frame(6);
    const std::vector<std::string> expected = {"13:1", "10:0", "1:6"};
    std::vector<std::string> seen;
    while (!list.Empty())
        seen.push_back(pop());
    EXPECT_EQ(seen, expected);
}

// Which events are enabled follows from the callbacks the script declares, not from what it calls.
// This script arms a timer but has no OnTimer, so ticks stay disabled and need not be queued for
// it.
TEST(ScriptControllerThreadTest, AScriptWithoutTimerOrFrameCallbacksQueuesNoFrameEvents)
{
    ScriptRig rig;
    ASSERT_EQ(rig.Load("quiet.as", "void OnLoad(bool a) { SetTimer(0, 1, true); C64.LogInfo(\"loaded\"); }\n"
                                   "void OnUser(int n) { C64.LogInfo(\"OnUser \" + n); }\n"), "");
    // Waits until SetTimer() has run, so that the checks below also show that arming a timer does
    // not enable the ticks.
    ASSERT_TRUE(rig.lines.WaitFor("loaded"));
    EXPECT_FALSE(rig.controller.IsEnabled(EventFrameEnd));
    EXPECT_FALSE(rig.controller.IsEnabled(EventTimerTick));
    EXPECT_TRUE(rig.controller.IsEnabled(EventUser));
}

TEST(ScriptControllerThreadTest, LoadingTheSameFileAgainPassesTrueToOnLoad)
{
    ScriptRig rig;
    const std::string script = "void OnLoad(bool again) { C64.LogInfo(\"OnLoad \" + again); }\n";
    // Both files hold the same text, so only the path can tell them apart.
    const std::string first = rig.Write("first.as", script).string();
    const std::string second = rig.Write("second.as", script).string();
    // The flag compares with the script loaded just before, not with all earlier ones: the last
    // load of the first file gets false again because the second came between.
    const std::pair<std::string, const char*> loads[] = {
        {first, "OnLoad false"}, {first, "OnLoad true"}, {second, "OnLoad false"}, {first, "OnLoad false"}};
    for (const auto& [path, expected] : loads) {
        // "OnLoad false" is expected twice in a row at the end, and without the clearing the older
        // line would answer for the newer.
        rig.lines.Clear();
        ASSERT_EQ(rig.controller.LoadScript(path, &rig.callback), "");
        ASSERT_TRUE(rig.lines.WaitFor(expected)) << path;
    }
}

TEST(ScriptControllerThreadTest, OnUnloadRunsAfterTheEventsQueuedBeforeIt)
{
    ScriptRig rig;
    ASSERT_EQ(rig.Load("order.as", EveryCallback), "");
    ASSERT_TRUE(rig.lines.WaitFor("OnLoad false"));
    rig.lines.Clear();
    for (int n = 1; n <= 5; ++n)
        rig.controller.PostEvent(EventUser, n, 1, nullptr, false, false);
    rig.controller.Unload();
    // No wait is needed here: Unload() returns after the script thread has worked through the
    // queue and run OnUnload, so the list is complete.
    EXPECT_EQ(rig.lines.Lines(),
              (std::vector<std::string>{"OnUser 1", "OnUser 2", "OnUser 3", "OnUser 4", "OnUser 5", "OnUnload"}));
    EXPECT_FALSE(rig.controller.IsRunning());
    rig.controller.PostEvent(EventUser, 6, 1, nullptr, false, true);  // no script: dropped
}

// A failed load still costs the running script: it is unloaded and nothing takes its place. The
// errors go to two places, the log and the callback, and the test checks that both hold the same
// ones in the same order.
TEST(ScriptControllerThreadTest, ACompilerErrorLogsEachMessageAndLeavesNoScript)
{
    ScriptRig rig;
    ASSERT_EQ(rig.Load("good.as", EveryCallback), "");
    ASSERT_TRUE(rig.lines.WaitFor("OnLoad false"));
    const std::string result = rig.Load("bad.as", "void OnLoad(bool a) {\n  int x = ;\n  undefinedCall();\n}\n");
    EXPECT_EQ(result, "Please correct the errors in the script and try again\n");
    EXPECT_TRUE(rig.lines.WaitFor("OnUnload"));  // the old script was unloaded
    EXPECT_FALSE(rig.controller.IsRunning());
    // A load that failed does not replace the remembered path, which still names the last script
    // that loaded.
    EXPECT_EQ(rig.controller.GetLastScriptPath(), (rig.folder / "good.as").string());

    std::vector<std::string> errors;
    for (const std::string& entry : rig.LogEntries())
        if (entry.rfind("ERROR: ", 0) == 0)
            errors.push_back(entry);
    ASSERT_FALSE(errors.empty());
    const std::string section = (rig.folder / "bad.as").string();
    // The first error is the missing value in "int x = ;" on the script's second line. The column
    // is left open, and the section that follows is the full path of the file.
    EXPECT_EQ(errors[0].rfind("ERROR: [2,", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("] [" + section + "] "), std::string::npos) << errors[0];
    // The application hears the same lines, without their line end.
    size_t shown = 0;
    for (const auto& [type, text] : rig.callback.messages)
        if (type == 0) {
            // Stops the test before the index runs past the end if the application was told more
            // errors than the log holds. The check after the loop covers the opposite case, errors
            // that were logged but not passed on.
            ASSERT_LT(shown, errors.size());
            EXPECT_EQ(text, errors[shown++]);
        }
    EXPECT_EQ(shown, errors.size());
}

TEST(ScriptControllerThreadTest, AScriptThatCannotBeReadIsReportedAndTheNextOneStillSeesTheMachine)
{
    struct Case {
        const char* name;
        bool folder;  // opens, but reads as an empty script
    };
    // Each case has its own rig, so the failed load is the first thing its controller does and the
    // following script has to start from that state.
    for (const Case& c : {Case{"missing.as", false}, Case{"folder.as", true}}) {
        SCOPED_TRACE(c.name);
        ScriptRig rig;
        const std::filesystem::path path = rig.folder / c.name;
        if (c.folder)
            std::filesystem::create_directories(path);
        EXPECT_EQ(rig.controller.LoadScript(path.string(), &rig.callback),
                  "Please correct the errors in the script and try again\n");
        EXPECT_FALSE(rig.controller.IsRunning());
        std::vector<std::string> errors;
        for (const std::string& entry : rig.LogEntries())
            if (entry.rfind("ERROR: ", 0) == 0)
                errors.push_back(entry);
        ASSERT_FALSE(errors.empty());
        // The file's name is checked for the missing file only. For the folder it is enough that
        // some error is reported.
        if (!c.folder) {
            EXPECT_NE(errors[0].find(c.name), std::string::npos) << errors[0];
        }
        ASSERT_FALSE(rig.callback.messages.empty());
        EXPECT_EQ(rig.callback.messages[0].second, errors[0]);

        // Logging through the C64 object shows that the machine is still available to scripts
        // after the failure. OnLoad gets false, as the load that failed was of another file.
        ASSERT_EQ(rig.Load("next.as", "void OnLoad(bool a) { C64.LogInfo(\"next \" + a); }\n"), "");
        EXPECT_TRUE(rig.lines.WaitFor("next false"));
    }
}

// Callbacks are matched by their exact parameter types: "const string &in" is not "string" and
// "uint" is not "int", so these two stay unbound although the script compiles. The return type of
// OnChar may be the enum Draw here or int, as in the test of the records further down.
TEST(ScriptControllerThreadTest, CallbacksWithAnotherSignatureAreNotBound)
{
    ScriptRig rig;
    ASSERT_EQ(rig.Load("signatures.as", "void OnCondition(int s, int n, const string &in t) {}\n"
                                        "void OnTimer(uint id) {}\n"
                                        "Draw OnChar(int v, CharInfo& c, BlockManipulation& b, BlockManipulation& f)"
                                        " { c.x = 77; return DrawForeground; }\n"),
              "");
    EXPECT_FALSE(rig.controller.IsEnabled(EventConditionC64));
    EXPECT_FALSE(rig.controller.IsEnabled(EventTimerTick));
    CharInfo character;
    BlockManipulation background, foreground;
    // Without a bound OnChar the answer would be 3, so 2 shows that the script's function ran.
    EXPECT_EQ(rig.controller.OnChar(1, &character, &background, &foreground), 2);
    EXPECT_EQ(character.x, 77);
}

TEST(ScriptControllerThreadTest, AConditionForTheC64AndDrive9CallsOnConditionTwice)
{
    ScriptRig rig;
    ASSERT_EQ(rig.Load("mask.as", EveryCallback), "");
    ASSERT_TRUE(rig.lines.WaitFor("OnLoad false"));
    rig.lines.Clear();
    // One call with two bits set in the mask becomes two events, the C64's first. Waiting for the
    // drive's line is enough, since it is the later of the two.
    rig.controller.OnConditionScript(&rig.c64->getTrace(), SystemMaskC64 | SystemMaskDrive9, 7, "both");
    ASSERT_TRUE(rig.lines.WaitFor("OnCondition 9 7 both"));
    EXPECT_EQ(rig.lines.Lines(), (std::vector<std::string>{"OnCondition 0 7 both", "OnCondition 9 7 both"}));
}

TEST(ScriptControllerThreadTest, AConditionSetByTheScriptComesBackWhenTheProcessorMeetsIt)
{
    ScriptRig rig;
    ASSERT_EQ(rig.Load("breakpoint.as", R"(
void OnLoad(bool a) { array<string> c = {"CPU.PC = $E102"}; C64.SetCondition(3, c, "at loop"); C64.LogInfo("set"); }
void OnCondition(int system, int n, string text) { C64.LogInfo("hit " + system + " " + n + " " + text); }
)"), "");
    // The condition is set on the script's thread. Clocking the machine before that is done could
    // run past the address with no condition in place.
    ASSERT_TRUE(rig.lines.WaitFor("set"));
    // One round of the loop takes 2 + 2 + 3 = 7 cycles and its JMP lies at $E102, so 40 cycles
    // come past the condition several times. The test asks for at least one hit.
    for (uint64_t cycle = 0; cycle < 40; ++cycle)  // the INX, INY, JMP loop at $E100
        rig.c64->clock(cycle);
    EXPECT_TRUE(rig.lines.WaitFor("hit 0 3 at loop"));
    rig.c64->getTrace().RemoveCondition(3);
}

// With no script loaded each hook has a fixed answer that leaves drawing as it is: 3 for a
// character, true for a sprite, false for a model or a depth map. The two hooks without a result
// just have to return.
TEST(ScriptControllerThreadTest, RenderHooksAnswerForAMissingScript)
{
    ScriptRig rig;
    SpriteInfo sprite;
    CharInfo character;
    BlockManipulation block, other;
    ModelDescription model;
    WorldManipulation world;
    int32_t width = 4, height = 4;
    float* data = nullptr;
    EXPECT_EQ(rig.controller.OnChar(1, &character, &block, &other), 3);
    EXPECT_TRUE(rig.controller.OnSprite(1, &sprite, &block));
    EXPECT_FALSE(rig.controller.OnGetModel(1, 0, &model));
    EXPECT_FALSE(rig.controller.GetDepthMap(1, 0, true, width, height, data));
    rig.controller.OnCharsFinished(1, &world);
    rig.controller.OnSpritesFinished(1, &world);
    EXPECT_EQ(data, nullptr);
}

TEST(ScriptControllerThreadTest, RenderHooksReadAndWriteTheRecordsInPlace)
{
    ScriptRig rig;
    // The two grids differ in size on purpose of the depth map check: front is 3 by 2, wrongBack
    // is 2 by 2. The functions write only some fields, so the test can also see that the others
    // keep their values.
    ASSERT_EQ(rig.Load("hooks.as", R"(
grid<float> front(3, 2, 0.5f);
grid<float> wrongBack(2, 2, 0.0f);
bool OnSprite(int view, SpriteInfo& s, BlockManipulation& b) {
    b.rotationAxis2 = 2; b.rotation2 = 45.0f; b.hide = s.foreground; b.colorMap = s.index + view; return false; }
int OnChar(int view, CharInfo& c, BlockManipulation& bg, BlockManipulation& fg) {
    fg.rotationAxis1 = 3; fg.rotation3 = 9.0f; bg.depthMapIndex = c.col * 40 + c.row; return 4; }
grid<float>& OnGetDepthMap(int view, int index, bool isFront) { return isFront ? front : wrongBack; }
bool OnGetModel(int view, int id, ModelDescription& m) { m.objFile = "model" + id + ".obj"; m.yOffset = 1.5f; return true; }
void OnCharsFinished(int view, WorldManipulation& w) { w.enable = true; w.rotationAxis3 = 1; w.rotation1 = 10.0f; }
)"), "");
    SpriteInfo sprite;
    sprite.index = 5;
    sprite.foreground = true;
    BlockManipulation block;
    EXPECT_FALSE(rig.controller.OnSprite(2, &sprite, &block));
    EXPECT_EQ(block.transform.rotationAxis2, 2);
    EXPECT_FLOAT_EQ(block.transform.rotation2, 45.0f);
    // The script did not touch this axis, so it must keep its initial 0. The colour map below is
    // index 5 plus view 2, which shows that both the record and the view number arrived.
    EXPECT_EQ(block.transform.rotationAxis1, 0);
    EXPECT_TRUE(block.hide);
    EXPECT_EQ(block.colorMap, 7);

    CharInfo character;
    character.col = 2;
    character.row = 3;
    BlockManipulation background, foreground;
    EXPECT_EQ(rig.controller.OnChar(1, &character, &background, &foreground), 4);
    EXPECT_EQ(foreground.transform.rotationAxis1, 3);
    EXPECT_FLOAT_EQ(foreground.transform.rotation3, 9.0f);
    // 2 * 40 + 3 = 83. The script wrote this to its first block and the rotation to its second, so
    // a swap of background and foreground would show.
    EXPECT_EQ(background.depthMapIndex, 83);

    int32_t width = 0, height = 0;
    float* data = nullptr;
    ASSERT_TRUE(rig.controller.GetDepthMap(1, 6, true, width, height, data));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    ASSERT_NE(data, nullptr);
    // Index 5 is the last of the 3 * 2 = 6 values, so the whole grid is reachable through the
    // pointer.
    EXPECT_FLOAT_EQ(data[5], 0.5f);
    // At this point width and height still hold 3 and 2 from the front map. The back grid of 2 by
    // 2 does not fit, and the call fails with a log message.
    EXPECT_FALSE(rig.controller.GetDepthMap(1, 6, false, width, height, data));
    EXPECT_NE(rig.Log().find("Back sizes for DepthMap[6] must match front size\n"), std::string::npos);

    ModelDescription model;
    EXPECT_TRUE(rig.controller.OnGetModel(1, 12, &model));
    EXPECT_EQ(model.objFile, "model12.obj");
    EXPECT_FLOAT_EQ(model.yOffset, 1.5f);

    WorldManipulation world;
    rig.controller.OnCharsFinished(1, &world);
    EXPECT_TRUE(world.enable);
    EXPECT_EQ(world.transform.rotationAxis3, 1);
    EXPECT_FLOAT_EQ(world.transform.rotation1, 10.0f);
}

TEST(ScriptControllerThreadTest, AnExceptionIsReportedAndTheNextEventStillRuns)
{
    ScriptRig rig;
    ASSERT_EQ(rig.Load("exception.as", R"(
void OnUser(int n) { if (n == 1) { array<int> a; a[3] = 1; } C64.LogInfo("OnUser " + n); }
)"), "");
    rig.controller.PostEvent(EventUser, 1, 1, nullptr, false, false);
    rig.controller.PostEvent(EventUser, 2, 1, nullptr, false, false);
    ASSERT_TRUE(rig.lines.WaitFor("OnUser 2"));
    // Event 1 writes to index 3 of an empty array, which ends the handler before its LogInfo()
    // call. Only that one call is lost: the thread goes on with event 2.
    EXPECT_EQ(rig.lines.Lines(), std::vector<std::string>{"OnUser 2"});
    ASSERT_EQ(rig.callback.exceptions.size(), 1u);
    const std::string section = (rig.folder / "exception.as").string();
    EXPECT_EQ(rig.callback.exceptions[0], "Exception: Index out of bounds\n Function: void OnUser(int)\n Module: "
                                          "BasicModule\n Section: " + section + " Line: 2\n");
}

TEST(ScriptControllerThreadTest, AScriptInAnEndlessLoopIsAbortedAtUnload)
{
    ScriptRig rig;
    ASSERT_EQ(rig.Load("loop.as", "void OnUser(int n) { C64.LogInfo(\"looping\"); while (true) {} }\n"
                                  "void OnUnload() { C64.LogInfo(\"OnUnload\"); }\n"),
              "");
    rig.controller.PostEvent(EventUser, 1, 1, nullptr, false, false);
    // The handler has to be in its loop before Unload() is called, as the test is about a script
    // that is busy at that moment.
    ASSERT_TRUE(rig.lines.WaitFor("looping"));
    const auto start = std::chrono::steady_clock::now();
    rig.controller.Unload();
    const auto took = std::chrono::steady_clock::now() - start;
    // The abort comes after 10 s; the bound leaves a loaded machine room, and is
    // still below two such waits.
    EXPECT_LT(took, std::chrono::seconds(19));
    // The lower bound shows that the handler was given its time and was not cut off as soon as the
    // unload began.
    EXPECT_GE(took, std::chrono::seconds(9));
    EXPECT_FALSE(rig.controller.IsRunning());
    EXPECT_EQ(rig.lines.Lines(), std::vector<std::string>{"looping"});  // OnUnload never got its turn
    const std::string log = rig.Log();
    EXPECT_NE(log.find("did not return within 10000 ms and was aborted"), std::string::npos);
    // The controller loads a new script afterwards.
    ASSERT_EQ(rig.Load("after.as", "void OnLoad(bool a) { C64.LogInfo(\"after\"); }\n"), "");
    EXPECT_TRUE(rig.lines.WaitFor("after"));
}

// A quit does not wait out the abort time. It ends a handler that is running, and with it the rest
// of the script: in the first case neither the queued OnUser(2) nor OnUnload writes a line. With
// no handler running, the quit changes nothing about the unload.
TEST(ScriptControllerThreadTest, AtTheProgramsQuitAHandlerInProgressIsAbortedAtOnce)
{
    struct Case {
        const char* name;
        bool looping;  // OnUser(1) runs its endless loop when the program quits
        std::vector<std::string> lines;
        bool aborted;
    };
    const Case cases[] = {
        {"a handler loops", true, {"looping"}, true},
        {"nothing runs: the unload runs as ever", false, {"OnUser 2", "OnUnload"}, false},
    };
    for (const Case& c : cases) {
        ScriptRig rig;
        // The quit must end the loop, not an abort for overstaying: that one comes only
        // after minutes (and says so in the log), whatever the machine's load.
        rig.controller.SetAbortTime(std::chrono::seconds(120));
        ASSERT_EQ(rig.Load("quit.as", "void OnUser(int n) { if (n == 2) C64.LogInfo(\"OnUser 2\");\n"
                                      "  else { C64.LogInfo(\"looping\"); while (true) {} } }\n"
                                      "void OnUnload() { C64.LogInfo(\"OnUnload\"); }\n"),
                  "");
        if (c.looping) {
            rig.controller.PostEvent(EventUser, 1, 1, nullptr, false, false);
            // AbortForQuit() must find the handler at work. Called before the loop had begun, it
            // would test the second case instead of the first.
            ASSERT_TRUE(rig.lines.WaitFor("looping")) << c.name;
        }
        rig.controller.AbortForQuit();
        // Queued after the quit: it runs before OnUnload unless the script was aborted.
        rig.controller.PostEvent(EventUser, 2, 1, nullptr, false, false);
        rig.controller.Unload();
        EXPECT_EQ(rig.lines.Lines(), c.lines) << c.name;
        const std::string log = rig.Log();
        EXPECT_EQ(log.find("did not return within"), std::string::npos) << c.name << "\n" << log;
        // The two kinds of abort have different log messages. The check above rules out the one
        // for overstaying, and this one expects the quit message exactly when a handler was cut
        // off.
        EXPECT_EQ(log.find("was still running when the program quit and was aborted") != std::string::npos, c.aborted)
            << c.name << "\n" << log;
    }
}

// The clock's thread runs the machine while the script's thread reads and writes its memory and
// registers, which makes this a test for the thread sanitizer above all.
TEST(ScriptControllerThreadTest, ScriptsReadAndWriteTheMachineWhileTheClockRuns)
{
    ScriptRig rig;
    SystemClock clock(nullptr, &rig.status);
    clock.AttachSystem(rig.c64.get(), 0);
    clock.SetSpeed(100.0f);
    rig.controller.SetClock(&clock);
    clock.Start();
    // The values 0 to 199 fit in a byte and add up to 199 * 200 / 2 = 19900. INX, INY and the
    // three bytes of JMP take up $E100 to $E104, so the program counter has to be in that range
    // whenever it is read.
    ASSERT_EQ(rig.Load("access.as", R"(
void OnFrameEnd() {}
void OnUser(int n) {
    for (int i = 0; i < 200; i++) { C64.Write(0x0400 + i, i); C64.X = i; }
    int sum = 0;
    for (int i = 0; i < 200; i++) sum += C64.Read(0x0400 + i);
    C64.LogInfo("sum " + sum + " pc " + (C64.PC >= 0xE100 && C64.PC <= 0xE104));
}
)"), "");
    rig.controller.PostEvent(EventUser, 1, 1, nullptr, false, false);
    EXPECT_TRUE(rig.lines.WaitFor("sum 19900 pc true"));
    // The order matters: first the script goes, which may be using the clock, then the controller
    // lets go of its pointer, and then the clock is stopped. The clock is declared after the rig
    // and so is destroyed before it, and the controller must not keep a pointer to it.
    rig.controller.Unload();
    rig.controller.SetClock(nullptr);
    clock.Stop();
    clock.Join();
}

// A grid initialised from a malformed list stops the engine's compiler with a failed
// assertion, which would end the whole process: the load ends in a message instead,
// and the next script loads as usual.
TEST(ScriptControllerThreadTest, AScriptThatStopsTheCompilerIsRefusedWithAMessage)
{
    ScriptRig rig;
    ASSERT_EQ(rig.Load("good.as", EveryCallback), "");
    ASSERT_TRUE(rig.lines.WaitFor("OnLoad false"));
    EXPECT_EQ(rig.Load("abort.as", "grid<float> g = {\n{1.0, 0.=0}\n};\n"),
              "Please correct the errors in the script and try again\n");
    // The script that ran before is unloaded in the normal way, with its OnUnload, even though the
    // new one cannot be compiled.
    EXPECT_TRUE(rig.lines.WaitFor("OnUnload"));
    EXPECT_FALSE(rig.controller.IsRunning());
    const std::string section = (rig.folder / "abort.as").string();
    // The position is 0,0 because this message is about the script as a whole and not about a
    // place in it.
    const std::string expected = "ERROR: [0,0] [" + section + "] Script [" + section + "] stopped the script engine";
    ASSERT_FALSE(rig.callback.messages.empty());
    // The last message is taken, since the compiler may have reported others before it stopped.
    // Only its beginning is compared.
    EXPECT_EQ(rig.callback.messages.back().second.rfind(expected, 0), 0u) << rig.callback.messages.back().second;
    EXPECT_NE(rig.Log().find(expected), std::string::npos) << rig.Log();

    ASSERT_EQ(rig.Load("next.as", "void OnLoad(bool a) { C64.LogInfo(\"next \" + a); }\n"), "");
    EXPECT_TRUE(rig.lines.WaitFor("next false"));
}

// A FIFO named as the script or as one of its includes is refused at once: a load
// that opened it would wait for a writer for good, with the script mutex held.
TEST(ScriptControllerThreadTest, AFifoAsScriptOrIncludeIsRefusedWithoutWaiting)
{
    struct Case {
        const char* what;
        const char* load;  // the file loaded; "pipe.as" is the FIFO
    };
    for (const Case& c : {Case{"the script", "pipe.as"}, Case{"an include", "main.as"}}) {
        SCOPED_TRACE(c.what);
        ScriptRig rig;
        rig.Write("main.as", "#include \"pipe.as\"\nvoid OnLoad(bool a) {}\n");
        const std::filesystem::path fifo = rig.folder / "pipe.as";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::atomic<bool> done{false};
        std::string result;
        // The load runs on a thread of its own so that a blocked open holds up that thread and not
        // the test. The result is a plain string: it is written before done is set and read after
        // join().
        std::thread load([&] {
            result = rig.controller.LoadScript((rig.folder / c.load).string(), &rig.callback);
            done.store(true);
        });
        // A load that waits in its open for a writer is let go on by opening and
        // closing one (the script then reads as empty), so that the fault shows at
        // once in the result instead of as a load that never returns.
        zarn::test::ProgressWatch watch(std::chrono::seconds(120));
        while (!done.load() && !watch.Expired()) {
            // Opening a FIFO for writing with O_NONBLOCK fails at once when nobody has it open for
            // reading. The test itself therefore cannot block here, and a valid descriptor means
            // that the load is inside the FIFO.
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        load.join();
        EXPECT_EQ(result, "Please correct the errors in the script and try again\n");
        EXPECT_FALSE(rig.controller.IsRunning());
        const std::string log = rig.Log();
        // The log has to name the FIFO in both cases, also when the file loaded was main.as and
        // the FIFO came in through its include.
        EXPECT_NE(log.find("/pipe.as] can not be read: "), std::string::npos) << log;
    }
}

// Inputs that found faults in the script loader, kept as files: every load ends in
// an answer, never in the end of the process ("loads-" files run, "refused-" ones
// are refused with the reason in the log), and the next script still loads.
TEST(ScriptControllerThreadTest, TheCorpusOfBrokenScriptsEndsInAnswers)
{
    const std::vector<std::filesystem::path> files = CorpusFiles("script/corpus");
    // An empty list would let the loop below pass without testing anything, for example if the
    // folder was not found.
    ASSERT_GE(files.size(), 10u);
    // One controller takes all the files in turn, so each load also has to cope with the state
    // that the one before it left behind.
    ScriptRig rig;
    for (const std::filesystem::path& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        const std::string result = rig.controller.LoadScript(file.string(), &rig.callback);
        // Works in both directions: a "loads-" file that is refused fails the test, and so does
        // any other file that is accepted. A script is running exactly when the answer is empty.
        EXPECT_EQ(result.empty(), name.rfind("loads-", 0) == 0) << result;
        EXPECT_EQ(rig.controller.IsRunning(), result.empty());
    }
    ASSERT_EQ(rig.Load("next.as", "void OnLoad(bool a) { C64.LogInfo(\"next \" + a); }\n"), "");
    EXPECT_TRUE(rig.lines.WaitFor("next false"));
}
