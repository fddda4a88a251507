// Breakpoint conditions: operators, variable names, latching AND, ONCE, the actions
// and their running outside the condition lock.
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TraceListener.h"
#include "core/BankSlot.h"
#include "core/NativeDataBus.h"
#include "core/NativeMemory.h"
#include "core/SystemTrace.h"

namespace {

using zarn::test::RecordingTraceListener;

// Hands values to a SystemTrace's breakpoint conditions by hand and checks what fires. A test
// registers entries, then delivers values with FeedCondition, with CheckConditions when an extra
// value goes along, or through a real data bus. An entry acts once all its conditions are met, and
// a condition met earlier stays latched until the rest follow or the latches are reset. Results
// show up in the listener's lines, in its DO and SCRIPT calls, in the pause reason or in the
// collected values.
TraceCondition Cond(int32_t variable, int32_t op, int64_t value)
{
    return TraceCondition{variable, op, value, false, false};
}

TEST(TraceConditionOperators, Table)
{
    // The Mod operator is met by a non-zero remainder and Nmod by a zero one: 7 by 3 leaves 1, so
    // Mod is met, while 6 by 3 leaves 0, so Nmod is. A negative remainder counts as non-zero, as
    // with -7 by 3. INT64_MIN by -1 is listed because its quotient does not fit in 64 bits; it
    // counts as not met, as does the unknown operator 99 even with equal operands.
    struct Case {
        int32_t op;
        int64_t x, c;
        bool met;
    } cases[] = {
        {TraceOpEqual, 5, 5, true},          {TraceOpEqual, 4, 5, false},
        {TraceOpNotEqual, 4, 5, true},       {TraceOpLess, -1, 0, true},
        {TraceOpGreater, 1, 0, true},        {TraceOpLessOrEqual, 5, 5, true},
        {TraceOpGreaterOrEqual, 4, 5, false}, {TraceOpAnd, 0x81, 0x80, true},
        {TraceOpAnd, 0x01, 0x80, false},     {TraceOpNand, 0x01, 0x80, true},
        {TraceOpMod, 7, 3, true},            {TraceOpMod, 6, 3, false},
        {TraceOpNmod, 6, 3, true},           {TraceOpMod, -7, 3, true},
        {TraceOpMod, 7, 0, false},           {TraceOpNmod, 7, 0, false},  // by 0: never met, no trap
        {TraceOpNmod, INT64_MIN, -1, false}, {99, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + " " + std::to_string(c.x) + " " + std::to_string(c.c));
        EXPECT_EQ(Cond(TraceVarCpuA, c.op, c.c).evaluate(c.x), c.met);
    }
}

TEST(TraceConditionNames, VariablesAndOperators)
{
    // Starts as true so that the false expected after the VIC lookup proves the call wrote it.
    bool reset = true;
    // Names are matched without regard to case, but only within the given system: the drive has no
    // such variable, and 0 stands for not found.
    EXPECT_EQ(GetConditionVariableId("vic.rl", SystemMaskDrive8, reset), 0);
    EXPECT_EQ(GetConditionVariableId("vic.rl", SystemMaskC64, reset), TraceVarVicRL);
    EXPECT_FALSE(reset);
    EXPECT_EQ(GetConditionVariableId("cpu.mwa", SystemMaskDrive9, reset), TraceVarCpuMWA);
    // The flag is true for the memory write address, whose match belongs to one instruction only,
    // and false for the raster line.
    EXPECT_TRUE(reset);
    EXPECT_EQ(GetConditionVariableId("1541.track", SystemMaskC64, reset), 0);
    EXPECT_EQ(GetConditionVariableId("1541.track", SystemMaskDrive8, reset), TraceVar1541Track);
    EXPECT_EQ(GetConditionVariableId("CIA2.IRQ.TB", SystemMaskC64, reset), TraceVarCia2IrqTB);
    EXPECT_EQ(GetConditionVariableId("CPU.Q", SystemMaskC64, reset), 0);
    EXPECT_STREQ(GetConditionVariableName(28), "1541.Track");
    EXPECT_STREQ(GetConditionVariableName(6), "CPU.PC");
    EXPECT_STREQ(GetConditionVariableName(0), "NONE");
    // Numbers outside the table give a placeholder, "UNK" for variables and "?" for operators, and
    // never a null pointer in the cases tried here.
    EXPECT_STREQ(GetConditionVariableName(31), "UNK");
    EXPECT_STREQ(GetConditionOperatorName(0), "");
    EXPECT_STREQ(GetConditionOperatorName(2), "<>");
    EXPECT_STREQ(GetConditionOperatorName(10), "NMOD");
    EXPECT_STREQ(GetConditionOperatorName(11), "?");
}

struct ConditionFixture : ::testing::Test {
    ConditionFixture()
    {
        // Global starts at Info so that the lines written by Info actions reach the listener
        // without each test raising the level.
        trace.RegisterModule(0, "Global", TraceLevel::Info);
        trace.RegisterModule(1, "CPU");
        trace.RegisterModule(2, "Memory");
        trace.SetConsoleOutput(nullptr);
        trace.AddTraceCallback(&listener);
    }
    // The listener is declared after the trace and so is destroyed before it; unregistering here
    // keeps the trace from holding a dead pointer.
    ~ConditionFixture() override { trace.RemoveTraceCallback(&listener); }

    // Fills in the common case: an entry for the C64, enabled and not silent. Tests that need
    // another system or a silent entry call AddCondition themselves.
    bool Add(int32_t number, std::vector<TraceCondition> conditions, int32_t action, const std::string& text = "",
             bool once = false)
    {
        return trace.AddCondition(SystemMaskC64, number, conditions, action, text, once, true, false);
    }
    // One instruction as the processor and the bus feed it.
    void Instruction(int32_t pc)
    {
        // The reset must come first: done after the feed, it could wipe the match the new program
        // counter has just made.
        trace.ResetConditionLatches();
        trace.FeedCondition(TraceVarCpuPC, pc);
    }

    SystemTrace trace{nullptr, "C64"};
    RecordingTraceListener listener;
};

TEST_F(ConditionFixture, AddRemoveAndWatchedFlags)
{
    EXPECT_FALSE(trace.HasConditions());
    EXPECT_TRUE(Add(1, {Cond(TraceVarCpuA, TraceOpEqual, 5)}, TraceActionInfo));
    EXPECT_TRUE(trace.HasConditions());
    EXPECT_TRUE(trace.IsWatched(TraceVarCpuA));
    // The memory hooks are on although the only condition watches a register.
    EXPECT_TRUE(trace.MemoryHooksActive());
    // The same number replaces the entry.
    EXPECT_TRUE(Add(1, {Cond(TraceVarCpuX, TraceOpEqual, 5)}, TraceActionInfo));
    // Replacing an entry must also stop watching the variables that only the old one used.
    EXPECT_FALSE(trace.IsWatched(TraceVarCpuA));
    EXPECT_EQ(trace.GetConditions().size(), 1u);
    trace.RemoveCondition(1);
    EXPECT_FALSE(trace.HasConditions());
    EXPECT_FALSE(trace.IsWatched(TraceVarCpuX));
    EXPECT_FALSE(trace.MemoryHooksActive());
}

TEST_F(ConditionFixture, UnevaluableConditionsAreRefused)
{
    // A remainder by zero can never be met, so such an entry is turned away when it is added and
    // does not sit there without effect.
    EXPECT_FALSE(Add(1, {Cond(TraceVarCpuA, TraceOpMod, 0)}, TraceActionBreak));
    EXPECT_FALSE(Add(2, {Cond(TraceVarCpuA, TraceOpNmod, 0)}, TraceActionBreak));
    EXPECT_FALSE(Add(3, {Cond(TraceVarCpuA, 42, 0)}, TraceActionBreak));
    // With no conditions there is no value that could ever complete the entry.
    EXPECT_FALSE(Add(4, {}, TraceActionBreak));
    EXPECT_FALSE(trace.HasConditions());
}

TEST_F(ConditionFixture, DetailsOfAMissingEntry)
{
    // Filled with values a lookup would not produce, to show which outputs are touched: the action
    // is set to 0, while the mask keeps its 9.
    uint32_t mask = 9;
    int32_t action = 9;
    std::string text = "keep";
    bool once = true, enabled = true, silent = true;
    EXPECT_TRUE(trace.GetConditionDetails(5, mask, action, text, once, enabled, silent).empty());
    EXPECT_EQ(action, 0);
    EXPECT_EQ(mask, 9u);
    EXPECT_EQ(trace.GetCondition(5), nullptr);
}

TEST_F(ConditionFixture, ProgramCounterAndMemoryWriteFireOnlyTogether)
{
    // A real bus and memory share the fixture's trace, so the write address comes from an actual
    // bus access and not from a hand-made feed.
    NativeMemory ram(true, "RAM", 0, 0xFFFF, nullptr, 0, &trace);
    BankSlot slot(&ram, &ram);
    NativeDataBus bus(&trace);
    bus.map(0, 0xFFFF, &slot);
    bool reset = false;
    const int32_t pc = GetConditionVariableId("CPU.PC", SystemMaskC64, reset);
    const int32_t mwa = GetConditionVariableId("CPU.MWA", SystemMaskC64, reset);
    // Holds the answer of the last lookup, the one for the write address.
    ASSERT_TRUE(reset);
    ASSERT_TRUE(Add(1, {Cond(pc, TraceOpEqual, 0xC000), Cond(mwa, TraceOpEqual, 0xD020)}, TraceActionInfo, "hit"));

    // Each of these attempts meets only one half of the pair: first the address without the
    // program counter, then the program counter without the address.
    Instruction(0xC003);  // another instruction writes $D020
    bus.write(0xD020, 1);
    Instruction(0xC000);  // the instruction at $C000 writes elsewhere
    bus.write(0xD021, 1);
    bus.read(0xD020);     // and reads $D020: not a write
    EXPECT_TRUE(listener.lines.empty());

    Instruction(0xC000);  // the instruction at $C000 writes $D020
    bus.write(0xD020, 6);
    ASSERT_EQ(listener.lines.size(), 1u);
    // The brackets show the byte written, 6, in decimal and in four hex digits.
    EXPECT_EQ(listener.lines[0].text, "Condition hit [6:$0006] occured");

    // The write latch ends with its instruction: the next one at $C003 does not fire.
    Instruction(0xC003);
    // Back at $C000 but with no write: a match left over from the earlier write to $D020 would
    // complete the pair here and add a second line.
    Instruction(0xC000);
    EXPECT_EQ(listener.lines.size(), 1u);
}

TEST_F(ConditionFixture, OnceDisablesTheEntry)
{
    ASSERT_TRUE(Add(1, {Cond(TraceVarCpuA, TraceOpEqual, 5)}, TraceActionInfo, "five", true));
    trace.FeedCondition(TraceVarCpuA, 5);
    trace.FeedCondition(TraceVarCpuA, 5);
    ASSERT_EQ(listener.lines.size(), 1u);
    // FeedCondition passes no extra value, so the text has no brackets.
    EXPECT_EQ(listener.lines[0].text, "Condition five occured");
    // The entry is still there after firing, only switched off, which is why enabling it again is
    // enough to let it fire once more.
    EXPECT_FALSE(trace.GetCondition(1)->enabled);
    trace.EnableCondition(1, true);
    trace.FeedCondition(TraceVarCpuA, 5);
    EXPECT_EQ(listener.lines.size(), 2u);
}

TEST_F(ConditionFixture, DisabledEntriesNeitherFireNorLatch)
{
    ASSERT_TRUE(Add(1, {Cond(TraceVarCpuA, TraceOpEqual, 5), Cond(TraceVarCpuX, TraceOpEqual, 1)}, TraceActionInfo));
    trace.EnableCondition(1, false);
    trace.FeedCondition(TraceVarCpuA, 5);
    trace.EnableCondition(1, true);
    trace.FeedCondition(TraceVarCpuX, 1);  // A's latch was not set while disabled
    EXPECT_TRUE(listener.lines.empty());
    // X was latched by the feed before and nothing has reset it, so A alone now completes the
    // pair.
    trace.FeedCondition(TraceVarCpuA, 5);
    EXPECT_EQ(listener.lines.size(), 1u);
}

TEST_F(ConditionFixture, ActionsReachTheirTargets)
{
    trace.SetTraceLevel(0, 3);
    // Added directly because the listener is to be checked for the drive's mask and the silent
    // flag, which the helper fixes to other values.
    ASSERT_TRUE(trace.AddCondition(SystemMaskDrive8, 2, {Cond(TraceVarCpuA, TraceOpEqual, 1)}, TraceActionDo, "m c000",
                                   false, true, true));
    // Every entry waits for its own value of A, so each feed below sets off exactly one action.
    ASSERT_TRUE(Add(3, {Cond(TraceVarCpuA, TraceOpEqual, 2)}, TraceActionScript, "arg"));
    ASSERT_TRUE(Add(4, {Cond(TraceVarCpuA, TraceOpEqual, 3)}, TraceActionWarn, "w"));
    ASSERT_TRUE(Add(5, {Cond(TraceVarCpuA, TraceOpEqual, 4)}, TraceActionError, "e"));
    ASSERT_TRUE(Add(6, {Cond(TraceVarCpuA, TraceOpEqual, 5)}, TraceActionBreak));
    ASSERT_TRUE(Add(7, {Cond(TraceVarCpuA, TraceOpEqual, 6)}, TraceActionCollect));

    trace.FeedCondition(TraceVarCpuA, 1);
    trace.FeedCondition(TraceVarCpuA, 2);
    ASSERT_EQ(listener.calls.size(), 2u);
    EXPECT_EQ(listener.calls[0].kind, "DO");
    EXPECT_EQ(listener.calls[0].systemMask, SystemMaskDrive8);
    EXPECT_EQ(listener.calls[0].number, 2);
    EXPECT_EQ(listener.calls[0].text, "m c000");
    EXPECT_TRUE(listener.calls[0].silent);
    EXPECT_EQ(listener.calls[1].kind, "SCRIPT");
    EXPECT_EQ(listener.calls[1].text, "arg");

    // Goes through CheckConditions to pass 255 along, which appears in the text as [255:$00FF].
    trace.CheckConditions(TraceVarCpuA, 3, true, 255);
    trace.FeedCondition(TraceVarCpuA, 4);
    ASSERT_EQ(listener.lines.size(), 2u);
    EXPECT_EQ(listener.lines[0].level, "W");
    EXPECT_EQ(listener.lines[0].text, "Condition w [255:$00FF] occured");
    EXPECT_EQ(listener.lines[1].level, "E");

    trace.SetPaused(true, "User Menu");
    trace.FeedCondition(TraceVarCpuA, 5);
    EXPECT_EQ(trace.GetPauseReason(), "User Menu");  // a BREAK on a paused system changes nothing
    // The pause has to be lifted before the same value is fed again, otherwise the break would
    // once more change nothing.
    trace.SetPaused(false, nullptr);
    trace.FeedCondition(TraceVarCpuA, 5);
    EXPECT_EQ(trace.GetPauseReason(), "Breakpoint");
    trace.SetPaused(false, nullptr);

    trace.FeedCondition(TraceVarCpuA, 6);  // COLLECT needs an extra value
    trace.CheckConditions(TraceVarCpuA, 6, true, 0x33);
    // Two matches but one value: the feed without an extra value collected nothing, and only 0x33
    // was stored.
    EXPECT_EQ(trace.GetCollectedValues(6), std::vector<int32_t>{0x33});
}

TEST_F(ConditionFixture, ADoCommandMayEditBreakpoints)
{
    // The console runs a DO command that removes its own entry and adds another;
    // with the condition lock held during actions this would deadlock.
    ASSERT_TRUE(Add(1, {Cond(TraceVarCpuA, TraceOpEqual, 1)}, TraceActionDo, "bc 1"));
    // Runs inside the FeedCondition call below, from the listener's DO handler, and so edits the
    // table while the entry it removes is still being acted on.
    listener.onDo = [this](int32_t number) {
        trace.RemoveCondition(number);
        trace.AddCondition(SystemMaskC64, 2, {Cond(TraceVarCpuX, TraceOpEqual, 1)}, TraceActionInfo, "", false, true,
                           false);
    };
    trace.FeedCondition(TraceVarCpuA, 1);
    // Exactly one call: the entry added during the action watches X and does not fire on this
    // feed.
    EXPECT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(trace.GetCondition(1), nullptr);
    EXPECT_NE(trace.GetCondition(2), nullptr);
}

}  // namespace
