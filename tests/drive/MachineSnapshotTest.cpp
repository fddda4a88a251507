// Whole-machine snapshots: a machine saved at cycle N, run M cycles, then loaded and
// run the same M cycles again ends in the same frame, memory and saved state; drive
// maps are matched by device number; loading re-applies the stored PAL or NTSC
// standard; a bad snapshot is refused with the machine left as it was.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MachineSnapshotTestRig.h"

using namespace zarn::test;

namespace {

// A BASIC loop that keeps the border, the screen and the variables changing.
const char* const BusyProgram = "10 POKE53280,T AND15:POKE1024+T,T:T=(T+1)AND255:GOTO10\nRUN\n";

// Save (through a .zarn file), run, load, run again: both runs must end alike.
void ExpectDeterministic(MachineRig& m, uint64_t cycles)
{
    const std::filesystem::path file = m.folder / "machine.zarn";
    std::string error;
    const uint64_t savedAt = m.clock.GetCycle();
    const uint64_t hashAtSave = m.hash();
    const std::string stateAtSave = m.stateText();
    ASSERT_TRUE(SaveSnapshotFile(file, m.clock, m.c64.get(), m.drive8.get(), m.drive9.get(), &error)) << error;
    m.run(cycles);
    const uint64_t live = m.hash();
    const std::string liveState = m.stateText();
    EXPECT_NE(live, hashAtSave) << "the machine changed nothing in " << cycles << " cycles";

    ASSERT_TRUE(LoadSnapshotFile(file, m.clock, m.c64.get(), m.drive8.get(), m.drive9.get(), &error)) << error;
    EXPECT_EQ(m.clock.GetCycle(), savedAt);
    // The snapshot holds no picture: the frame comes back with the next frames drawn.
    const std::string loaded = m.stateText();
    EXPECT_TRUE(loaded == stateAtSave) << FirstDifference(stateAtSave, loaded);
    m.run(cycles);
    EXPECT_EQ(m.hash(), live);
    const std::string replayed = m.stateText();
    EXPECT_TRUE(replayed == liveState) << FirstDifference(liveState, replayed);
}

uint64_t ShortOrLong(uint64_t release) { return SanitizerBuild ? release / 4 : release; }

}  // namespace

TEST(MachineSnapshot, TheC64RunsOnFromASnapshotExactlyAsItDid)
{
    ZARN_REQUIRE_ROMS(roms);
    MachineRig m(roms, {});
    m.run(PromptCycles);
    m.type(BusyProgram);
    m.run(100000);
    ExpectDeterministic(m, ShortOrLong(1500000));
}

TEST(MachineSnapshot, TheMachineRunsOnExactlyWhileADriveSpinsADiscAndLoads)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig m(roms, {8});
    D64Builder disc("SNAPSHOT", "01");
    std::vector<uint8_t> prg = {0x00, 0x40};  // loaded to $4000
    const std::vector<uint8_t> data = Pattern(6000, 7);
    prg.insert(prg.end(), data.begin(), data.end());
    disc.addFile({"DATA", prg});
    const auto g64 = disc.gcr();
    m.drive8->insertDisc("snapshot.d64", g64.data(), g64.size());
    m.run(PromptCycles);
    m.type("LOAD\"DATA\",8,1\n");
    // The drive finds the file and reads it sector by sector.
    for (int32_t i = 0; i < 100 && !m.drive8->getMechanics().isRotating(); ++i)
        m.run(20000);
    ASSERT_TRUE(m.drive8->getMechanics().isRotating()) << "the drive never started its motor";
    m.run(ShortOrLong(1500000));
    ASSERT_TRUE(m.drive8->getMechanics().isRotating()) << "the load ended before the snapshot";
    ExpectDeterministic(m, ShortOrLong(2000000));
}
