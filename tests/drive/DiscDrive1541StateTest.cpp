// The drive's saved state: snapshot keys (round trip and range checks) and the
// recorder's chunks "1541" (with the processor, RAM, VIA and mechanics chunks) and
// the track-change records "DRD"/"DRS" in the drive's index row.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "DriveTestSupport.h"
#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"

using namespace zarn::test;

namespace {

// Compares the state that shows soonest whether two drives have parted: RAM, processor registers,
// track, a VIA 2 counter and the disc name. The RAM check is an ASSERT, so the first differing
// byte ends this helper and skips the register checks, but the calling test runs on.
void ExpectSameMachine(DiscDrive1541& a, DiscDrive1541& b)
{
    for (int32_t i = 0; i < DiscDrive1541::RamBytes; ++i)
        ASSERT_EQ(a.getRAM().peek(i), b.getRAM().peek(i)) << "RAM $" << std::hex << i;
    const MOS6502& ca = *a.getCPU();
    const MOS6502& cb = *b.getCPU();
    EXPECT_EQ(ca.ProgramCount, cb.ProgramCount);
    EXPECT_EQ(ca.RegA, cb.RegA);
    EXPECT_EQ(ca.RegX, cb.RegX);
    EXPECT_EQ(ca.RegS, cb.RegS);
    EXPECT_EQ(a.getMechanics().currentTrack(), b.getMechanics().currentTrack());
    EXPECT_EQ(a.getVIA2().getCounter1(), b.getVIA2().getCounter1());
    EXPECT_EQ(a.getDiscName(), b.getDiscName());
}

}  // namespace

TEST(DiscDrive1541State, SnapshotRoundTripRunsOnTheSame)
{
    ZARN_REQUIRE_SHARED(c000, DriveRomC000);
    // Each drive has its own bus, so both can be device 8 and neither sees the other's serial
    // lines.
    SerialBus busA(nullptr), busB(nullptr);
    DriveRig a(true, 8, &busA);
    DriveRig b(true, 8, &busB);
    D64Builder disc("SNAP", "01");
    disc.addFile({"FILE", Pattern(300, 5)});
    a.insert(disc.gcr(), "snap.d64");
    RunDrive(*a.drive, BootCycles);
    a.job(0xB0, 18, 0);  // the head on track 18, the ID read

    ConfigurationMap map("Drive8");
    a.drive->saveConfiguration(map);
    const ConfigurationMap* serial = map.FindMap("Serial");
    ASSERT_NE(serial, nullptr);
    int32_t value = 0;
    EXPECT_TRUE(serial->GetInt("DataOut", value));
    EXPECT_TRUE(map.GetInt("DeviceNumber", value));
    EXPECT_EQ(value, 8);
    for (const char* child : {"Mechanics", "MOS6502", "VIA1", "VIA2", "RAM"})
        EXPECT_NE(map.FindMap(child), nullptr) << child;

    // Through the text form, as a snapshot file carries it.
    std::string text;
    map.Write(text, 0);
    ConfigurationMap read("Drive8");
    ASSERT_TRUE(read.Read(text));
    // Drive b was neither run nor given a disc, so whatever matches a beyond the power-on state,
    // the disc name included, came out of the text.
    ASSERT_TRUE(b.drive->loadConfiguration(read));
    ExpectSameMachine(*a.drive, *b.drive);
    EXPECT_EQ(b.drive->getCurrentCycle(), a.drive->getCurrentCycle());

    // Running both on for the same number of cycles brings out state that the comparison does not
    // look at: a value lost in the snapshot would make the two programs drift apart in RAM,
    // registers or the VIA counter.
    RunDrive(*a.drive, 200000);
    RunDrive(*b.drive, 200000);
    ExpectSameMachine(*a.drive, *b.drive);
}

TEST(DiscDrive1541State, RestoredValuesAreBroughtIntoRange)
{
    SerialBus bus(nullptr);
    // Drive 8 takes its place on the bus first, so the second drive's own connection is 2 and the
    // 1 written into the map below belongs to somebody else.
    DriveRig first(false, 8, &bus);
    DriveRig rig(false, 9, &bus);
    ConfigurationMap map("Drive9");
    rig.drive->saveConfiguration(map);
    ConfigurationMap* serial = map.FindMap("Serial");
    // Both values lie outside the two levels of a line. Any value other than 0 comes back as 1, so
    // 7 gives 1 and so does -3; cutting to the range 0 to 1 would have turned -3 into 0.
    serial->SetInt("DataOut", 7);
    serial->SetInt("ClockOut", -3);
    map.SetInt("ConnectionId", 1);  // drive 8's line
    ASSERT_TRUE(rig.drive->loadConfiguration(map));
    EXPECT_EQ(rig.drive->getConnectionId(), 2) << "the bus says which line is this drive's";
    ConfigurationMap saved("Drive9");
    rig.drive->saveConfiguration(saved);
    int32_t level = 0;
    saved.FindMap("Serial")->GetInt("DataOut", level);
    EXPECT_EQ(level, 1);
    saved.FindMap("Serial")->GetInt("ClockOut", level);
    EXPECT_EQ(level, 1);

    // A drive the bus does not know keeps no connection.
    map.SetInt("ConnectionId", 99);
    // This drive is created with a null bus, so no bus can supply a connection and the saved 99
    // must give way to -1.
    RomStatus status;
    status.logFolder = scratchDir().string() + "/";
    auto loose = CreateDiscDrive(status, nullptr, 8, "/nonexistent/c000", "/nonexistent/e000", nullptr);
    loose->getTrace().SetConsoleOutput(nullptr);
    loose->loadConfiguration(map);
    EXPECT_EQ(loose->getConnectionId(), -1);
}

TEST(DiscDrive1541State, SnapshotOfADriveWithoutDiscHoldsEmptyTracks)
{
    DriveRig rig(false);
    ConfigurationMap map("Drive8");
    rig.drive->saveConfiguration(map);
    const ConfigurationMap* tracks = map.FindMap("Mechanics")->FindMap("Tracks");
    ASSERT_NE(tracks, nullptr);
    for (int i = 0; i < 84; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "Track%02d", i);
        const ConfigurationMap* track = tracks->FindMap(name);
        ASSERT_NE(track, nullptr) << name;
        // Starts at 1 so that a size left unset cannot pass for the expected 0.
        size_t size = 1;
        EXPECT_TRUE(track->GetSize("TrackSize", size));
        EXPECT_EQ(size, 0u);
    }
}

// --- Recorder chunks ---

TEST(DiscDrive1541State, KeyframeChunksRestoreIntoAnotherDrive)
{
    ZARN_REQUIRE_SHARED(c000, DriveRomC000);
    PlaybackRecorder recorder(nullptr);
    RomStatus status;
    status.logFolder = scratchDir().string() + "/";
    SerialBus busA(nullptr), busB(nullptr);
    // Both drives are given the same recorder, so the chunks a writes can be read back by b; the
    // separate buses keep their serial lines apart.
    auto a = CreateDiscDrive(status, &busA, 8, c000.string(), sharedFile(DriveRomE000).string(), &recorder);
    auto b = CreateDiscDrive(status, &busB, 8, c000.string(), sharedFile(DriveRomE000).string(), &recorder);
    for (auto* d : {a.get(), b.get()})
        d->getTrace().SetConsoleOutput(nullptr);
    D64Builder disc("CHUNKS", "01");
    const auto g64 = disc.gcr();
    a->insertDiscImage("chunks.d64", g64.data(), g64.size());
    RunDrive(*a, 1200000);

    recorder.StartRecording(0);
    // The write position before saving is where a's first chunk starts. Reading is set back to it
    // below, so the restore meets the chunks in the order they were written.
    const uint64_t start = recorder.WriteOffset();
    a->saveState();
    EXPECT_GT(recorder.WriteOffset(), start);
    recorder.SetReadOffset(start);
    EXPECT_TRUE(b->restoreState());
    // The restore took no more bytes than the save wrote.
    EXPECT_FALSE(recorder.ReadOverrun());
    ExpectSameMachine(*a, *b);
    RunDrive(*a, 100000);
    RunDrive(*b, 100000);
    ExpectSameMachine(*a, *b);

    // Another chunk where "1541" is expected: refused with the error trace.
    TraceKeeper traces;
    b->getTrace().AddTraceCallback(&traces);
    recorder.SetReadOffset(start + 9);
    EXPECT_FALSE(b->restoreState());
    EXPECT_TRUE(traces.has("Global: restoreState(1541)"));
    // The keeper is declared after the drive and so is destroyed before it; left registered, it
    // would leave the drive with a dangling pointer.
    b->getTrace().RemoveTraceCallback(&traces);
    recorder.StopRecording();
}

TEST(DiscDrive1541State, TrackRecordsFollowADiscChangeAndReplayIt)
{
    PlaybackRecorder recorder(nullptr);
    RomStatus status;
    status.logFolder = scratchDir().string() + "/";
    auto drive = CreateDiscDrive(status, nullptr, 9, "/nonexistent/c000", "/nonexistent/e000", &recorder);
    drive->getTrace().SetConsoleOutput(nullptr);
    RunDrive(*drive, 10);
    // The drive was created as number 9, so its track records are expected in this row.
    const uint32_t row = DiscDrive1541::TrackRowDrive9;

    // Recording starts at cycle 5, and the row's entries count from there, not from the drive's
    // cycle 0.
    recorder.StartRecording(5);
    RunDrive(*drive, 10);
    EXPECT_EQ(recorder.RowEntryCount(row), 1u) << "the disc put in at creation";
    D64Builder disc("TRACKS", "01");
    const auto g64 = disc.gcr();
    drive->insertDiscImage("tracks.d64", g64.data(), g64.size());
    const uint64_t insertedAt = drive->getCurrentCycle();
    RunDrive(*drive, 10);
    ASSERT_EQ(recorder.RowEntryCount(row), 2u) << "one record in the cycle after the insert";
    RecorderIndexEntry entry;
    ASSERT_TRUE(recorder.IndexEntry(row, 1, entry));
    // The record is made one cycle after the insert and stored relative to the start at 5: an
    // insert at cycle 20 would give 20 + 1 - 5 = 16.
    EXPECT_EQ(entry.cycle, insertedAt + 1 - 5);
    // A keyframe asks for the disc whether it changed or not.
    drive->saveTrackState(true);
    EXPECT_EQ(recorder.RowEntryCount(row), 3u);
    recorder.StopRecording();

    // Replay into a fresh drive: the disc and its name come back, listeners hear it.
    auto replay = CreateDiscDrive(status, nullptr, 9, "/nonexistent/c000", "/nonexistent/e000", &recorder);
    replay->getTrace().SetConsoleOutput(nullptr);
    DriveListener listener;
    replay->AddShortInfoCallback(&listener);
    recorder.PositionRows(entry.cycle);
    // Adds the recording's start back to get the drive's own cycle, insertedAt + 1. That reaches
    // the insert's record but not the keyframe's, which was written after the drive had run on.
    replay->restoreTracks(entry.cycle + 5);
    EXPECT_EQ(replay->getDiscName(), "tracks.d64");
    for (uint32_t i = 0; i < DiscDriveMechanic1541G::SlotCount; ++i)
        ASSERT_EQ(replay->getMechanics().slot(i).data, drive->getMechanics().slot(i).data) << "half-track " << i;
    ASSERT_FALSE(listener.shortInfo.empty());
    EXPECT_EQ(listener.shortInfo.back(), std::make_pair(DiscDrive1541::ShortInfoDiscName, uint64_t{1}));
    RecorderIndexEntry keyframe;
    ASSERT_TRUE(recorder.IndexEntry(row, 2, keyframe));
    EXPECT_EQ(recorder.RowNextCycle(row), keyframe.cycle) << "the keyframe's record is next";
    // The listener is destroyed before the drive, so it has to be taken off first.
    replay->RemoveShortInfoCallback(&listener);
}
