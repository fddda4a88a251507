// The disc mechanics' saved state: configuration keys and the "DRM"/"DRD"
// recording chunks. A restored copy must go on exactly like the original.
#include <gtest/gtest.h>

#include <memory>

#include "MechanicsTestSupport.h"
#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "drive/DiscDriveMechanic1541G.h"

using zarn::test::MakeG64;
using zarn::test::expectSameState;
using zarn::test::PinEvent;
using zarn::test::PinLog;
using zarn::test::syncTrack;

namespace {

using Rig = zarn::test::MechanicsRig;

// A disc with data, blank stretches (weak bits) and several densities, the head
// on half-track 2 in the middle of a turn, reading.
void prepare(Rig& rig)
{
    std::vector<uint8_t> track = syncTrack(600);
    std::fill(track.begin() + 200, track.begin() + 260, 0x00);
    // The density map holds one entry per track byte: bytes 0 to 299 pass in cells of 56 steps,
    // bytes 300 to 599 in cells of 52. The timer is set to density 2 below, so the second half is
    // read at a rate that is not its own.
    std::vector<uint8_t> map(600);
    for (size_t j = 0; j < map.size(); ++j)
        map[j] = j < 300 ? 2 : 3;
    const std::vector<uint8_t> image =
        MakeG64(80, {{0, syncTrack(), 3, {}}, {2, track, zarn::test::kUseMap, map}, {3, syncTrack(100), 1, {}}});
    // A failing ASSERT returns from this helper only; the calling test would go on with a rig that
    // has no disc.
    ASSERT_TRUE(rig.mech->insertImage(image.data(), image.size()));
    rig.mech->setCurrentTrack(0);
    // Phases 1 and 2 follow the rest phase 0 in ring order, so each moves the head one half-track
    // inward: 0, 1, 2.
    rig.mech->stepHead(1);
    rig.mech->stepHead(2);
    rig.mech->setDataDensity(2);
    rig.mech->setByteReadyEnabled(true);
    rig.mech->setHeadMode(HeadMode::Reading);
    rig.mech->setMotor(true);
    rig.mech->setLED(true);
    rig.mech->setWriteProtection(true);
    // 1237 cycles are 19,792 steps, or 353 cells of 56 steps and 24 steps over, so the state is
    // saved inside a bit cell.
    rig.run(1237);
}

// Both run on for a few turns: same pins in the same cycles, same state.
void expectSameFuture(Rig& a, Rig& b)
{
    a.pins.events.clear();
    b.pins.events.clear();
    // Events carry absolute step numbers, and b has not run the cycles that a has; without a
    // common start every step comparison would fail.
    b.pins.step = a.pins.step;
    // One turn of the prepared track takes 300 x 8 x 56 + 300 x 8 x 52 = 259,200 steps, or 16,200
    // cycles. 20,000 cycles therefore cross both densities and the blank stretch, where the noise
    // generators must agree too.
    a.run(20000);
    b.run(20000);
    ASSERT_EQ(a.pins.events.size(), b.pins.events.size());
    // Two empty logs would compare equal and prove nothing.
    ASSERT_FALSE(a.pins.events.empty());
    for (size_t i = 0; i < a.pins.events.size(); ++i) {
        EXPECT_EQ(a.pins.events[i].step, b.pins.events[i].step) << i;
        EXPECT_EQ(a.pins.events[i].name, b.pins.events[i].name) << i;
        EXPECT_EQ(a.pins.events[i].value, b.pins.events[i].value) << i;
    }
    expectSameState(*a.mech, *b.mech);
}

TEST(DiscMechanicsState, ConfigurationRoundTrip)
{
    Rig a;
    prepare(a);
    ConfigurationMap saved;
    a.mech->saveConfiguration(saved);
    // Through the text form, as a snapshot file carries it.
    std::string text;
    saved.Write(text, 0);
    ConfigurationMap loaded;
    ASSERT_TRUE(loaded.Read(text));

    // b is built with a second argument of its own, so agreement has to come from the loaded
    // values.
    Rig b(8, 99);
    ASSERT_TRUE(b.mech->loadConfiguration(loaded));
    expectSameState(*a.mech, *b.mech);
    expectSameFuture(a, b);
}

TEST(DiscMechanicsState, SnapshotOfADriveWithoutDisc)
{
    Rig rig;
    ConfigurationMap map;
    rig.mech->saveConfiguration(map);
    const ConfigurationMap* tracks = map.FindMap("Tracks");
    ASSERT_NE(tracks, nullptr);
    EXPECT_EQ(tracks->GetChildren().size(), 84u);
    // Starts at 1 so that the 0 expected below must have come from the map.
    size_t size = 1;
    ASSERT_TRUE(tracks->FindMap("Track83")->GetSize("TrackSize", size));
    EXPECT_EQ(size, 0u);
    std::string value;
    EXPECT_TRUE(map.GetString("NumberOfTracks", value));
    EXPECT_EQ(value, "70");
    EXPECT_NE(map.FindMap("UF4"), nullptr);
    EXPECT_NE(map.FindMap("UD2"), nullptr);
    EXPECT_NE(map.FindMap("DensityTimer"), nullptr);
}

TEST(DiscMechanicsState, LoadingKeepsValuesInRange)
{
    Rig rig;
    prepare(rig);
    ConfigurationMap map;
    rig.mech->saveConfiguration(map);
    map.SetInt("NumberOfTracks", 200);
    map.SetInt("TrackPosBitOffset", 12);
    map.SetInt("BitBufferCount", -5);
    // Half-track 500 lies past the 84 slots. It has no expectation of its own; the run and the
    // head steps at the end exercise it.
    map.SetSize("CurrentTrack", 500);
    map.FindMap("Tracks")->FindMap("Track01")->SetSize("TrackSize", 1000000);
    map.FindMap("UF4")->SetByte("Counter", 200);
    Rig b;
    b.mech->loadConfiguration(map);
    EXPECT_EQ(b.mech->numberOfTracks(), 84u);
    EXPECT_EQ(b.mech->bitPosition(), 7);
    EXPECT_EQ(b.mech->bitCount(), 0);
    EXPECT_EQ(b.mech->slot(1).size, 0u);
    EXPECT_LT(b.mech->uf4().counter, 16);
    b.run(1000);  // no slot under the head: turns without reading
    b.mech->stepHead(3);
    b.mech->stepHead(0);
}

TEST(DiscMechanicsState, ChunkRoundTrip)
{
    Rig a;
    prepare(a);
    PlaybackRecorder recorder(nullptr);
    // Set by hand so that the check after saveTracks sees the flag being cleared.
    a.mech->setTracksReplaced(true);
    a.mech->saveState(recorder);
    const uint64_t drmEnd = recorder.WriteOffset();
    // The payload length is pinned at 79 bytes; the refusal test below seeks to the track chunk
    // with the same number, so both change together.
    EXPECT_EQ(drmEnd, PlaybackRecorder::ChunkHeaderBytes + 79u);
    a.mech->saveTracks(recorder);
    EXPECT_FALSE(a.mech->tracksReplaced());
    EXPECT_FALSE(a.mech->tracksWritten());

    recorder.SetReadOffset(0);
    EXPECT_EQ(recorder.ReadChunkHeader(), MakeChunkTag("DRM8"));
    recorder.SetReadOffset(drmEnd);
    EXPECT_EQ(recorder.ReadChunkHeader(), MakeChunkTag("DRD8"));

    // Reading the headers moved the offset. From 0, restoreState has to stop exactly where the
    // track chunk begins, since restoreTrackState follows without a seek.
    recorder.SetReadOffset(0);
    Rig b(8, 77);
    ASSERT_TRUE(b.mech->restoreState(recorder));
    ASSERT_TRUE(b.mech->restoreTrackState(recorder));
    EXPECT_FALSE(recorder.ReadOverrun());
    expectSameState(*a.mech, *b.mech);
    expectSameFuture(a, b);
}

TEST(DiscMechanicsState, ChunkOfTheOtherDriveIsRefused)
{
    Rig a(9);
    prepare(a);
    PlaybackRecorder recorder(nullptr);
    a.mech->saveState(recorder);
    a.mech->saveTracks(recorder);

    Rig b(8);
    recorder.SetReadOffset(0);
    EXPECT_FALSE(b.mech->restoreState(recorder));
    // Seeks explicitly, so the second refusal does not depend on where the first one left the
    // offset.
    recorder.SetReadOffset(PlaybackRecorder::ChunkHeaderBytes + 79);
    EXPECT_FALSE(b.mech->restoreTrackState(recorder));
    EXPECT_EQ(b.mech->slot(0).size, 0u);
}

TEST(DiscMechanicsState, CutTrackChunkChangesNothing)
{
    Rig a;
    prepare(a);
    PlaybackRecorder full(nullptr);
    a.mech->saveTracks(full);
    // Copy all but the last bytes into a second stream.
    std::vector<uint8_t> bytes(full.WriteOffset());
    full.SetReadOffset(0);
    for (uint8_t& byte : bytes)
        byte = full.ReadByte();
    PlaybackRecorder cut(nullptr);
    // Leaves off the last 20 bytes: of 1,000, indexes 0 to 979 are copied. Adding to i instead of
    // subtracting from the unsigned size keeps a short stream from wrapping around.
    for (size_t i = 0; i + 20 < bytes.size(); ++i)
        cut.WriteByte(bytes[i]);

    Rig b;
    const std::vector<uint8_t> image = MakeG64(70, {{0, syncTrack(), 3, {}}});
    ASSERT_TRUE(b.mech->insertImage(image.data(), image.size()));
    cut.SetReadOffset(0);
    EXPECT_FALSE(b.mech->restoreTrackState(cut));
    EXPECT_EQ(b.mech->slot(0).data, syncTrack());
    // Half-track 0 holds the same bytes in both rigs, so slot 2, filled in a and empty in b, is
    // the one that would reveal a partly applied chunk.
    EXPECT_EQ(b.mech->slot(2).size, 0u);
}

}  // namespace
