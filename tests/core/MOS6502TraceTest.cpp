// The processor with its system's trace context: trace lines, breakpoint conditions,
// named memories in descriptions and the pause gate across threads.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "MOS6502TestBus.h"
#include "TraceListener.h"
#include "TestSupport.h"
#include "core/BankSlot.h"
#include "core/NativeDataBus.h"
#include "core/NativeMemory.h"
#include "core/SystemTrace.h"

namespace {

using namespace std::chrono_literals;
using zarn::test::RecordingTraceListener;

// A system's trace context with the modules every system registers first, a RAM on a
// data bus, and the processor.
struct TracedSystem {
    // Sets up everything so that the first run() call starts fetching at $0200. cpuLevel applies
    // to the CPU module alone, which lets each test choose how much the processor reports.
    explicit TracedSystem(TraceLevel cpuLevel)
    {
        trace.RegisterModule(0, "Global", TraceLevel::Info);
        trace.RegisterModule(1, "CPU", cpuLevel);
        trace.RegisterModule(2, "Memory");
        trace.SetConsoleOutput(nullptr);
        trace.AddTraceCallback(&listener);
        bus.map(0, 0xFFFF, &slot);
        // The reset vector $FFFC/$FFFD holds $0200, low byte first. It must be in RAM, and the bus
        // mapped, before init() reads it.
        ram.poke(0xFFFC, 0x00);
        ram.poke(0xFFFD, 0x02);
        cpu.init();
    }
    // Runs while all members are still alive, so the trace drops its pointer to the listener
    // before the listener is destroyed.
    ~TracedSystem() { trace.RemoveTraceCallback(&listener); }

    void load(int32_t address, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            ram.poke(address++, b);
    }
    void run(int cycles)
    {
        // The count carries on across calls, so a test can split a program into several runs
        // without the cycle number going back.
        for (int i = 0; i < cycles; ++i)
            cpu.clock(++cycle);
    }
    std::vector<std::string> texts(const char* level) const
    {
        std::vector<std::string> out;
        // Lines of other modules are skipped here; a test that wants those too looks at
        // listener.lines itself.
        for (const auto& line : listener.lines)
            if (line.level == level && line.module == "CPU")
                out.push_back(line.text);
        return out;
    }

    // Declared first because ram, bus and cpu are constructed with its address, and members are
    // destroyed in reverse order, so it also outlives them.
    SystemTrace trace{nullptr, "C64"};
    RecordingTraceListener listener;
    NativeMemory ram{true, "RAM", 0, 0xFFFF, nullptr, 0, &trace};
    BankSlot slot{&ram, &ram};
    NativeDataBus bus{&trace};
    MOS6502 cpu{nullptr, bus, &trace};
    uint64_t cycle = 0;
};

TEST(MOS6502Trace, InstructionLinesAtVerboseLevel)
{
    TracedSystem s(TraceLevel::Verbose);
    s.load(0x0200, {0xA9, 0x12, 0x0B, 0x0F, 0x00, 0x00, 0x02});  // LDA #$12; ANC #$0F; BRK
    // The BRK vector points at $0206, the seventh byte of the program, so execution goes on at the
    // KIL opcode $02.
    s.load(0xFFFE, {0x06, 0x02});
    // Two cycles each for LDA and ANC, seven for BRK, and one more to fetch KIL, which is enough
    // for its lines to appear.
    s.run(2 + 2 + 7 + 1);
    EXPECT_EQ(s.texts("V"), (std::vector<std::string>{"LDA #12", "ANC", "BRK", "KIL"}));
    EXPECT_EQ(s.texts("I"), (std::vector<std::string>{"Illegal opcode[0b] at[0202]"}));
    EXPECT_EQ(s.texts("W"), (std::vector<std::string>{"Executing Break"}));
    EXPECT_EQ(s.texts("E"), (std::vector<std::string>{"Executing KILL"}));
    // KIL sits at $0206 and the BRK before it at $0204.
    EXPECT_EQ(s.trace.currentInstructionAddress, 0x0206);
    EXPECT_EQ(s.trace.previousInstructionAddress, 0x0204);
}

TEST(MOS6502Trace, DebugLevelShowsRegistersAndComments)
{
    TracedSystem s(TraceLevel::Debug);
    s.trace.SetOperationComment(0x0200, "Basic");
    s.load(0x0200, {0xA2, 0x34});
    s.run(2);
    // X still reads 00 in both lines although LDX #$34 has run its two cycles: the registers are
    // shown as they were before the load.
    EXPECT_EQ(s.texts("I"), (std::vector<std::string>{"Operation: Basic A[00] X[00] Y[00] S[00]"}));
    EXPECT_EQ(s.texts("V"), (std::vector<std::string>{"LDX #34; \t[____B__] \tA:00 X:00 Y:00 S:00"}));
}

TEST(MOS6502Trace, NothingAtErrorLevelButErrors)
{
    TracedSystem s(TraceLevel::Error);
    s.load(0x0200, {0x0B, 0x00, 0xEA, 0x02});
    s.run(5);
    // Counts the lines of every module. The illegal opcode $0B would give an Info line, which the
    // Error level holds back.
    EXPECT_EQ(s.listener.lines.size(), 1u);
    EXPECT_EQ(s.texts("E"), (std::vector<std::string>{"Executing KILL"}));
}

TEST(MOS6502Trace, RegisterConditionFiresAtEveryFeed)
{
    TracedSystem s(TraceLevel::Error);
    // LDA #5; LDA #5; LDX #5; PLA (A = 5 from the stack)
    s.load(0x0200, {0xA9, 0x05, 0xA9, 0x05, 0xA2, 0x05, 0x68});
    // The stack pointer is 0 after init(), so PLA raises it to 1 and pulls from $0101.
    s.ram.poke(0x0101, 5);
    ASSERT_TRUE(s.trace.AddCondition(SystemMaskC64, 1, {TraceCondition{TraceVarCpuA, TraceOpEqual, 5, false, false}},
                                     TraceActionDo, "hit", false, true, false));
    s.run(2 + 2 + 2 + 4);
    // Both LDAs and the PLA count, even though A already holds 5 at the second and third. LDX puts
    // 5 in another register and adds no call.
    EXPECT_EQ(s.listener.calls.size(), 3u);
}

TEST(MOS6502Trace, ProgramCounterAndWriteAddressWithinOneInstruction)
{
    TracedSystem s(TraceLevel::Error);
    // $0200 STA $D020; $0203 STA $D021; $0206 STA $D020
    s.load(0x0200, {0x8D, 0x20, 0xD0, 0x8D, 0x21, 0xD0, 0x8D, 0x20, 0xD0});
    // Both conditions must hold together. The first store has the right address but runs at
    // $0206's wrong place, $0200; the second, at $0203, matches neither; only the third matches
    // both.
    const std::vector<TraceCondition> conditions = {
        TraceCondition{TraceVarCpuPC, TraceOpEqual, 0x0206, false, false},
        TraceCondition{TraceVarCpuMWA, TraceOpEqual, 0xD020, true, false},
    };
    ASSERT_TRUE(s.trace.AddCondition(SystemMaskC64, 2, conditions, TraceActionDo, "border", false, true, false));
    s.run(4);
    s.run(4);
    EXPECT_TRUE(s.listener.calls.empty());
    s.run(4);
    EXPECT_EQ(s.listener.calls.size(), 1u);
}

TEST(MOS6502Trace, DescriptionsNameTheMappedMemory)
{
    TracedSystem s(TraceLevel::Error);
    s.load(0x1000, {0xAD, 0x34, 0x12});
    // $1001 is the address of the operand, not of the opcode. Bytes $34 $12 give $1234, and the
    // name comes from the memory mapped there.
    EXPECT_EQ(s.cpu.expandDescription(OpcodeInfoTable[0xAD].description, 0x1001, 3),
              "Load Accu[00] with *(Memory[RAM:1234])");
    // The 8-bit form takes just the byte $34, printed with four digits, even though the length
    // passed is still 3.
    EXPECT_EQ(s.cpu.expandDescription("*(Zeropage[%MW8])", 0x1001, 3), "*(Zeropage[RAM:0034])");
}

// The debugger's view: a listener hears of every stop and continue.
class DebugRecorder final : public IDebugCallback, public IInfoCallback {
public:
    void OnDebugEvent(SystemBase*, int32_t state, int32_t pc, int32_t, int32_t, const char* reason,
                      const char* text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Event holds std::string members, so the texts are copied and stay valid after the
        // callback returns.
        events.push_back({state, pc, reason, text});
    }
    void OnInfo(uint32_t infoId, uint8_t, const void* data, int32_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only one-byte messages with id 7 are kept; the pause test expects 1 for a stop and 0 for
        // a continue.
        if (infoId == 7 && length == 1)
            stoppedFlags.push_back(*static_cast<const uint8_t*>(data));
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    bool waitFor(size_t n)
    {
        // Each probe takes the mutex only inside count(), so the emulation thread can add events
        // between probes.
        return zarn::test::WaitUntil([&] { return count() >= n; });
    }

    struct Event {
        int32_t state, pc;
        std::string reason, text;
    };
    // Guards both vectors, which the emulation thread fills while the test thread reads.
    std::mutex mutex;
    std::vector<Event> events;
    std::vector<uint8_t> stoppedFlags;
};

TEST(MOS6502Trace, PauseGateStepsOneInstructionAtATime)
{
    TracedSystem s(TraceLevel::Error);
    for (int32_t a = 0x0200; a < 0x0300; ++a)
        s.ram.poke(a, 0xEA);
    s.cpu.RegA = 0x42;
    DebugRecorder recorder;
    s.cpu.addDebugCallback(&recorder);
    s.cpu.infoDispatcher.add(&recorder);
    // Paused before the thread exists, so the very first fetch meets the closed gate.
    s.trace.SetPaused(true, "User Menu");

    std::atomic<uint64_t> cycles{0};
    std::thread emulation([&] {
        for (int i = 0; i < 40; ++i) {
            s.cpu.clock(i + 1);
            // Stored only after clock() returns, so a value of 0 shows that the first call is
            // still blocked.
            cycles = i + 1;
        }
    });
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(cycles.load(), 0u) << "stopped inside the first fetch";
    s.trace.Step();
    // One step adds two events: the continue, then the stop at the next instruction.
    ASSERT_TRUE(recorder.waitFor(3));
    s.trace.SetPaused(false, nullptr);
    emulation.join();

    // The recorder is destroyed before the system, so both dispatchers must let go of it first.
    s.cpu.infoDispatcher.remove(&recorder);
    s.cpu.debugDispatcher.remove(&recorder);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    // Stops the test before the indexing below could run past the end; the exact count is checked
    // afterwards.
    ASSERT_GE(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[0].state, 0);
    EXPECT_EQ(recorder.events[0].pc, 0x0200);
    EXPECT_EQ(recorder.events[0].reason, "User Menu");
    EXPECT_EQ(recorder.events[0].text, "User Menu $0200 A[42] X[00] Y[00] S[00] ____B__ 0");
    EXPECT_EQ(recorder.events[1].state, 1);
    EXPECT_EQ(recorder.events[1].text, "Continue");
    EXPECT_EQ(recorder.events[2].state, 0);
    EXPECT_EQ(recorder.events[2].pc, 0x0201) << "one step runs one instruction";
    EXPECT_EQ(recorder.events[3].state, 1);
    EXPECT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.stoppedFlags, (std::vector<uint8_t>{1, 0, 1, 0}));
}

// CPU.PC is fed before the opcode is read, so a breakpoint stops at its instruction.
TEST(MOS6502Trace, BreakConditionStopsAtItsInstruction)
{
    TracedSystem s(TraceLevel::Error);
    s.load(0x0200, {0xEA, 0xEA, 0xEA, 0xEA, 0xEA});
    ASSERT_TRUE(s.trace.AddCondition(SystemMaskC64, 3, {TraceCondition{TraceVarCpuPC, TraceOpEqual, 0x0201, false, false}},
                                     TraceActionBreak, "", false, true, false));
    DebugRecorder recorder;
    s.cpu.addDebugCallback(&recorder);
    // Eight cycles are four two-cycle NOPs, $0200 to $0203, so $0201 is passed once and one resume
    // lets the thread finish.
    std::thread emulation([&] { s.run(8); });
    ASSERT_TRUE(recorder.waitFor(1));
    {
        // Released at the end of this block because the continue event needs the same mutex;
        // holding it through the join could hang the test.
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(recorder.events[0].pc, 0x0201);
        EXPECT_EQ(recorder.events[0].reason, "Breakpoint");
    }
    s.trace.SetPaused(false, nullptr);
    emulation.join();
    s.cpu.debugDispatcher.remove(&recorder);
}

}  // namespace
