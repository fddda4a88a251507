// Processor state: configuration keys and the "6502" recorder chunk, saved and restored
// at any cycle, and refused when the position it names does not exist.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "MOS6502TestBus.h"
#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"

namespace {

// Random code (KIL replaced, so the run keeps going) with interrupts and RDY driven on
// a fixed schedule: every kind of row and step gets saved in the middle.
void fillRandomProgram(MOS6502TestBus& bus, uint32_t seed)
{
    // The standard fixes the output of mt19937 for a given seed, so runs with equal seeds start
    // from the same 64 KiB and their traces can be compared.
    std::mt19937 random(seed);
    for (auto& cell : bus.ram) {
        cell = static_cast<uint8_t>(random());
        if (OpcodeInfoTable[cell].operation == Operation::KIL)
            cell = 0xEA;
    }
}

// The inputs depend on the cycle number alone, so a run that swaps processors sees the same lines
// as one that does not. A line is raised once and not repeated: an IRQ raised at cycle 97 reaches
// the processor of cycle 98 only through the saved state.
void driveInputs(MOS6502& cpu, uint64_t cycle)
{
    if (cycle % 97 == 0)
        cpu.setIRQ(1, "CIA1");
    // The release comes after the raise, so at a cycle both periods divide, such as 12707 = 97 *
    // 131, the line ends released.
    if (cycle % 131 == 0)
        cpu.clearIRQ(1, "CIA1");
    if (cycle % 1009 == 0)
        cpu.setNMI(2, "CIA2");
    if (cycle % 1009 == 5)
        cpu.clearNMI(2, "CIA2");
    // Ready is low for three cycles out of 23, for example 23, 24 and 25, so states are also saved
    // while the processor is held.
    cpu.Ready = cycle % 23 >= 3;
}

struct RunResult {
    std::vector<BusAccess> log;
    std::vector<int32_t> registers;
    uint64_t interruptCycles = 0;  // cycles spent inside NMI and IRQ sequences
};

std::vector<int32_t> registersOf(const MOS6502& cpu)
{
    return {cpu.ProgramCount, cpu.RegA, cpu.RegX, cpu.RegY, cpu.RegS, cpu.getStatusByte(false), cpu.OpCode,
            cpu.NextOpIndex};
}

enum class Carrier { None, Configuration, Chunk };

// Runs the seeded program and returns its bus trace. The bus outlives each processor, so memory
// and log continue across a handover and only the processor's own state travels by the chosen
// carrier. None keeps one processor to the end and gives the reference.
RunResult runRandom(uint32_t seed, uint64_t cycles, Carrier carrier)
{
    MOS6502TestBus bus;
    fillRandomProgram(bus, seed);
    auto cpu = std::make_unique<MOS6502>(nullptr, bus, nullptr);
    cpu->init();
    cpu->IRQCycle = 0;
    PlaybackRecorder recorder(nullptr);
    uint64_t interruptCycles = 0;
    for (uint64_t cycle = 1; cycle <= cycles; ++cycle) {
        bus.cycle = cycle;
        driveInputs(*cpu, cycle);
        cpu->clock(cycle);
        // The comparison adds 0 or 1. NextOpIndex is back at 0 once a sequence has ended, so only
        // states in the middle of one count.
        interruptCycles += cpu->OpCode >= MOS6502::NMIRow && cpu->NextOpIndex > 0;
        if (carrier == Carrier::None)
            continue;
        // A fresh processor takes over from the saved state after every cycle.
        auto next = std::make_unique<MOS6502>(nullptr, bus, nullptr);
        if (carrier == Carrier::Configuration) {
            ConfigurationMap map("MOS6502");
            cpu->saveConfiguration(map);
            EXPECT_TRUE(next->loadConfiguration(map));
        } else {
            // One recorder takes the chunks of the whole run, one behind the other. The offset
            // must be taken before saving, as restoring has to start at the header of the newest
            // chunk.
            const uint64_t offset = recorder.WriteOffset();
            cpu->saveState(recorder);
            EXPECT_EQ(recorder.WriteOffset() - offset, PlaybackRecorder::ChunkHeaderBytes + MOS6502::StatePayloadBytes);
            recorder.SetReadOffset(offset);
            EXPECT_TRUE(next->restoreState(recorder));
        }
        cpu = std::move(next);
    }
    return {bus.log, registersOf(*cpu), interruptCycles};
}

TEST(MOS6502State, SavingAndRestoringAfterEveryCycleKeepsTheBusTrace)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        const RunResult reference = runRandom(seed, 20000, Carrier::None);
        EXPECT_GT(reference.interruptCycles, 100u) << "states saved inside interrupt sequences too";
        for (Carrier carrier : {Carrier::Configuration, Carrier::Chunk}) {
            const RunResult restored = runRandom(seed, 20000, carrier);
            // This has to end the test on a mismatch: the loop below checks its index against the
            // reference alone and would read past the end of a shorter restored log.
            ASSERT_EQ(restored.log.size(), reference.log.size()) << "seed " << seed;
            size_t firstDifference = 0;
            // Finding the first differing access makes a failure report the place where the runs
            // part, instead of printing two long logs.
            while (firstDifference < reference.log.size() && restored.log[firstDifference] == reference.log[firstDifference])
                ++firstDifference;
            EXPECT_EQ(firstDifference, reference.log.size()) << "seed " << seed;
            EXPECT_EQ(restored.registers, reference.registers) << "seed " << seed;
        }
    }
}

TEST(MOS6502State, ConfigurationKeysAndValues)
{
    MOS6502TestBus bus;
    MOS6502 cpu(nullptr, bus, nullptr);
    cpu.RegA = 0x12;
    cpu.FlagD = true;
    // Above 4294967295, so a counter cut to 32 bits on its way into the text would show.
    cpu.CPUCycle = 5000000000ull;
    ConfigurationMap map("MOS6502");
    cpu.saveConfiguration(map);
    std::string text;
    EXPECT_TRUE(map.GetString("RegA", text));
    EXPECT_EQ(text, "18");
    EXPECT_TRUE(map.GetString("FlagD", text));
    EXPECT_EQ(text, "1");
    EXPECT_TRUE(map.GetString("CPUCycle", text));
    EXPECT_EQ(text, "5000000000");
    for (const char* key : {"Ready", "ProgramCount", "OpCodeProgramCount", "NMIVector", "ResetVector", "IRQVector",
                            "RegX", "RegY", "RegS", "FlagZ", "FlagN", "FlagI", "FlagC", "FlagV", "TriggerNMI",
                            "TriggerNMICount", "TriggerIRQ", "TriggerIRQCount", "TriggerReset", "IRQCycle",
                            "NMICycle", "IRQPolledUntil", "FetchParameter", "FetchOperand", "FetchLowAddress", "FetchHighAddress",
                            "EffectiveAddress", "OpCode", "NextOpIndex", "PageBoundaryCrossed", "DataBus"})
        EXPECT_NE(map.Find(key), nullptr) << key;
    // The three values read above and the 31 names in the list make 34. A key added to the saved
    // state fails here until it is listed too.
    EXPECT_EQ(map.GetChildren().size(), 34u);

    // A missing key leaves its member as it was.
    map.Remove("FlagD");
    MOS6502 other(nullptr, bus, nullptr);
    other.FlagD = true;
    // The key is set to the opposite value and removed again. If it survived the removal, loading
    // would turn the flag of the other processor to false.
    map.SetBool("FlagD", false);
    map.Remove("FlagD");
    EXPECT_TRUE(other.loadConfiguration(map));
    EXPECT_TRUE(other.FlagD);
    EXPECT_EQ(other.RegA, 0x12);
}

TEST(MOS6502State, PositionsThatNameNoStepAreRefused)
{
    // There is no row 258 or -1. The others name a real row but a step outside it: NOP (0xEA)
    // takes two cycles, so its steps are 0 and 1, and the seven-cycle IRQ sequence ends at step 6.
    struct Case {
        int32_t opCode, nextOpIndex;
    } cases[] = {{258, 1}, {-1, 0}, {0xEA, 2}, {0xEA, 8}, {0x00, -1}, {MOS6502::IRQRow, 7}};
    for (const Case& c : cases) {
        MOS6502TestBus bus;
        MOS6502 source(nullptr, bus, nullptr);
        source.OpCode = c.opCode;
        source.NextOpIndex = c.nextOpIndex;
        source.RegA = 0x42;

        MOS6502 target(nullptr, bus, nullptr);
        // Differs from the source's 0x42, so a load that copies registers before it checks the
        // position is caught. The same target then serves the chunk, which must be refused just as
        // completely.
        target.RegA = 0x17;
        ConfigurationMap map("MOS6502");
        source.saveConfiguration(map);
        EXPECT_FALSE(target.loadConfiguration(map)) << c.opCode << "/" << c.nextOpIndex;
        EXPECT_EQ(target.RegA, 0x17) << "nothing changes";
        EXPECT_EQ(target.OpCode, 0);

        PlaybackRecorder recorder(nullptr);
        source.saveState(recorder);
        recorder.SetReadOffset(0);
        EXPECT_FALSE(target.restoreState(recorder)) << c.opCode << "/" << c.nextOpIndex;
        EXPECT_EQ(target.RegA, 0x17);
        EXPECT_EQ(target.NextOpIndex, 0);
    }
}

TEST(MOS6502State, ChunkLayout)
{
    MOS6502TestBus bus;
    MOS6502 cpu(nullptr, bus, nullptr);
    cpu.Ready = true;
    cpu.PageBoundaryCrossed = true;
    cpu.FlagN = cpu.FlagD = true;
    cpu.ProgramCount = 0x1234;
    cpu.RegS = 0xFD;
    // Eight different bytes, so a shortened or shifted field cannot read back as the same number.
    cpu.CPUCycle = 0x0102030405060708ull;
    cpu.OpCode = 0xBD;
    cpu.NextOpIndex = 3;
    PlaybackRecorder recorder(nullptr);
    cpu.saveState(recorder);
    recorder.SetReadOffset(0);
    EXPECT_EQ(recorder.ReadChunkHeader(), MakeChunkTag("6502"));
    EXPECT_EQ(recorder.ReadByte(), 0x05);  // Ready, PageBoundaryCrossed
    // The chunk has its own flag order: in the 6502's status byte N and D would be 0x88.
    EXPECT_EQ(recorder.ReadByte(), 0x22);  // N, D
    EXPECT_EQ(recorder.ReadInt32(), 0x1234u);
    // Offsets count from the end of the chunk header. Moving a field breaks chunks already
    // recorded, even if saving and restoring still agree with each other.
    recorder.SetReadOffset(PlaybackRecorder::ChunkHeaderBytes + 34);
    EXPECT_EQ(recorder.ReadInt32(), 0xFDu);
    recorder.SetReadOffset(PlaybackRecorder::ChunkHeaderBytes + 54);
    EXPECT_EQ(recorder.ReadUInt64(), 0x0102030405060708ull);
    recorder.SetReadOffset(PlaybackRecorder::ChunkHeaderBytes + 98);
    EXPECT_EQ(recorder.ReadInt32(), 0xBDu);
    EXPECT_EQ(recorder.ReadInt32(), 3u);
    // The closing word fills payload bytes 106 to 113, and the next check shows that nothing
    // follows it.
    EXPECT_EQ(recorder.ReadUInt64(), 0u);
    EXPECT_EQ(recorder.ReadOffset(), recorder.WriteOffset());
}

// The closing word carries the data bus's last byte in its top byte and the cycles a
// released IRQ line still counts for below it; a chunk whose word is 0 (written before
// the byte was kept) restores the bus as 0.
TEST(MOS6502State, ClosingWordCarriesTheDataBus)
{
    MOS6502TestBus bus;
    MOS6502 cpu(nullptr, bus, nullptr);
    cpu.DataBus = 0xA7;
    cpu.CPUCycle = 1000;
    cpu.IRQPolledUntil = 1002;
    PlaybackRecorder recorder(nullptr);
    cpu.saveState(recorder);
    recorder.SetReadOffset(PlaybackRecorder::ChunkHeaderBytes + MOS6502::StatePayloadBytes - 8);
    // The count includes the current cycle: 1000, 1001 and 1002 give 3. Restoring turns it back
    // into an absolute cycle, 1000 + 3 - 1 = 1002, and so depends on the CPUCycle of the same
    // chunk.
    EXPECT_EQ(recorder.ReadUInt64(), 0xA700000000000003ull);
    MOS6502 restored(nullptr, bus, nullptr);
    recorder.SetReadOffset(0);
    ASSERT_TRUE(restored.restoreState(recorder));
    EXPECT_EQ(restored.DataBus, 0xA7);
    EXPECT_EQ(restored.IRQPolledUntil, 1002u);

    PlaybackRecorder old(nullptr);
    // The restored processor still holds 0xA7 and 1002 from above, so a closing word of 0 must
    // overwrite both and not merely be skipped.
    cpu.IRQPolledUntil = 0;
    cpu.DataBus = 0;
    cpu.saveState(old);
    old.SetReadOffset(0);
    ASSERT_TRUE(restored.restoreState(old));
    EXPECT_EQ(restored.DataBus, 0);
    EXPECT_EQ(restored.IRQPolledUntil, 0u);
}

TEST(MOS6502State, ChunkWithAnotherTagIsRejected)
{
    MOS6502TestBus bus;
    MOS6502 cpu(nullptr, bus, nullptr);
    cpu.RegA = 9;
    PlaybackRecorder recorder(nullptr);
    recorder.BeginChunk(MakeChunkTag("6510"));
    recorder.WriteUInt64(0);
    recorder.EndChunk();
    recorder.SetReadOffset(0);
    EXPECT_FALSE(cpu.restoreState(recorder));
    // The tag is known only after the header has been read, so a refusal leaves the read position
    // at the payload. A caller that wants to go on must move it itself.
    EXPECT_EQ(recorder.ReadOffset(), PlaybackRecorder::ChunkHeaderBytes) << "moves past the header only";
    EXPECT_EQ(cpu.RegA, 9);
}

TEST(MOS6502State, ResumesInsideAPageCrossingRead)
{
    CpuHarness h;
    // LDA $12FF,X with X = 1. The low byte overflows, 0xFF + 1 = 0x100, so cycle 4 reads $1200
    // with the high byte not yet corrected and cycle 5 reads $1300. Three cycles fetch the
    // instruction, and the state is saved just before the first of these reads.
    h.bus.load(0x0200, {0xBD, 0xFF, 0x12});
    h.start(0x0200);
    h.cpu.RegX = 1;
    h.run(3);
    PlaybackRecorder recorder(nullptr);
    h.cpu.saveState(recorder);
    recorder.SetReadOffset(0);
    MOS6502 resumed(nullptr, h.bus, nullptr);
    ASSERT_TRUE(resumed.restoreState(recorder));
    EXPECT_TRUE(resumed.PageBoundaryCrossed);
    EXPECT_EQ(resumed.NextOpIndex, 3);
    // Drops the three fetches, so the log holds only what the resumed processor does.
    h.bus.log.clear();
    resumed.clock(4);
    resumed.clock(5);
    ASSERT_EQ(h.bus.log.size(), 2u);
    EXPECT_EQ(h.bus.log[0].address, 0x1200);
    EXPECT_EQ(h.bus.log[1].address, 0x1300);
}

}  // namespace
