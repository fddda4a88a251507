// G64 in and out of the disc mechanics: malformed images refused, the empty disc,
// the writer's layout, byte-exact round trips and the speed check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "MechanicsTestSupport.h"
#include "TestSupport.h"
#include "TraceLines.h"
#include "core/LittleEndian.h"
#include "drive/DiscDriveMechanic1541G.h"
#include "drive/G64Disc.h"
#include "platform/Files.h"

using zarn::test::kUseMap;
using zarn::test::MakeG64;
using zarn::test::PinLog;
using zarn::test::putLE;
using zarn::test::TestTrack;

namespace {

// Owns what one test needs to drive the disc mechanics. The member order matters: the mechanics
// get pointers to the trace and to the pin log, so both are declared before `mech` and destroyed
// after it.
struct Rig {
    Rig() : lines(0, "Global", TraceLevel::Verbose)
    {
        mech = std::make_unique<DiscDriveMechanic1541G>("DiscDriveMechanic", &lines.trace, 8, &pins, nullptr);
    }
    zarn::test::TraceLines lines;
    PinLog pins;
    std::unique_ptr<DiscDriveMechanic1541G> mech;
};

// Steps by 7 modulo 256, so the values repeat only after 256 bytes and a shifted or swapped track
// shows up in a comparison. Seed 1 gives 1, 8, 15 and so on; byte 36 is 253 and byte 37 wraps to
// 4.
std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

// Matches a fragment anywhere in a line, so the tests don't depend on the whole wording of a trace
// line.
bool hasLine(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// Reads at most 16 MiB. A failed read is recorded without ending the test; the caller goes on with
// whatever `bytes` holds.
std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(zarn::platform::ReadWholeFile(path, 1u << 24, bytes, &error)) << error;
    return bytes;
}

// ---- Malformed images ---------------------------------------------------------------

struct BadCase {
    // Becomes the suffix of the test's name, so only letters, digits and underscores will do.
    const char* name;
    // A plain function pointer: the lambdas in the table may capture nothing, and each image is
    // built when its test runs.
    std::vector<uint8_t> (*make)();
    // A fragment the error text must contain, so that an image refused for a different reason
    // fails the test.
    const char* errorPart;
};

// A valid image with data in two half-tracks, both at constant speed 3. Most bad cases start from
// it and break one thing.
std::vector<uint8_t> good() { return MakeG64(70, {{0, pattern(100, 1), 3, {}}, {2, pattern(90, 2), 3, {}}}); }

// The sizes sit right at the limits: 11 bytes is one short of the 12-byte header, 85 half-tracks
// and 8001 bytes are one over the maximum, and 12 + 8 * 70 - 1 cuts the last byte off the offset
// and speed tables. TrackRunsPastEnd relies on MakeG64 ending the file with track data.
const BadCase kBadCases[] = {
    {"Truncated", [] { auto g = good(); g.resize(11); return g; }, "too short"},
    {"BadSignature",
     [] {
         auto g = good();
         g[3] = 'X';
         return g;
     },
     "GCR-1541"},
    {"TooManyTracks", [] { return MakeG64(85, {}); }, "85 half-tracks"},
    {"TablesCut", [] { auto g = good(); g.resize(12 + 8 * 70 - 1); return g; }, "tables"},
    {"OffsetOutside",
     [] {
         auto g = good();
         // Entry 2 of the offset table now points at the file's last byte, which leaves no room
         // for the two length bytes in front of the track data.
         putLE(g, 12 + 4 * 2, static_cast<uint32_t>(g.size() - 1), 4);
         return g;
     },
     "outside"},
    {"OffsetHuge",
     [] {
         auto g = good();
         // The largest 32-bit offset: adding the two length bytes in 32 bits would wrap to 1 and
         // seem to lie inside the file.
         putLE(g, 12, 0xFFFFFFFF, 4);
         return g;
     },
     "outside"},
    {"TrackRunsPastEnd", [] { auto g = good(); g.resize(g.size() - 1); return g; }, "past the end"},
    {"OversizedTrack", [] { return MakeG64(70, {{0, pattern(8001, 3), 3, {}}}); }, "longer than"},
    {"DensityMapOutside",
     [] {
         auto g = good();
         // The speed table follows the 70 offsets. Half-track 0 has 100 bytes, so its map needs 25
         // bytes at four densities each, but only 10 are left from this offset.
         putLE(g, 12 + 4 * 70, static_cast<uint32_t>(g.size() - 10), 4);
         return g;
     },
     "density map"},
};

class BadG64 : public ::testing::TestWithParam<BadCase> {};

// A refused image must leave no trace but the error and the log line. The mechanics are therefore
// given a known disc with the modified flag set, and compared with that state afterwards.
TEST_P(BadG64, RefusedAndNothingChanges)
{
    const BadCase& c = GetParam();
    Rig rig;
    const std::vector<uint8_t> before = MakeG64(70, {{4, pattern(300, 9), 1, {}}});
    ASSERT_TRUE(rig.mech->insertImage(before.data(), before.size()));
    rig.mech->formatEmptyDisc();  // disc modified: an insert would clear it
    const std::vector<uint8_t> disc = rig.mech->buildG64();
    // Drops the events of the preparation, so the later check sees only what the refused insert
    // raises.
    rig.pins.events.clear();

    const std::vector<uint8_t> image = c.make();
    std::string error;
    EXPECT_FALSE(rig.mech->insertImage(image.data(), image.size(), &error));
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    EXPECT_EQ(rig.mech->buildG64(), disc);
    EXPECT_TRUE(rig.mech->isDiscModified());
    EXPECT_TRUE(rig.pins.events.empty());
    EXPECT_TRUE(hasLine(rig.lines.lines, "Disc image refused"));
}

INSTANTIATE_TEST_SUITE_P(Images, BadG64, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(G64Disc, TheLargestImagesAreTaken)
{
    // 84 half-tracks of 8000 bytes each, with density maps.
    std::vector<TestTrack> tracks;
    for (uint32_t i = 0; i < 84; ++i)
        tracks.push_back({i, pattern(8000, static_cast<uint8_t>(i)), kUseMap, std::vector<uint8_t>(8000, i & 3)});
    // Goes straight to the reader, without mechanics. The last half-track is the one checked: 83 &
    // 3 gives density 3, and its data can only be right if every offset up to the end was
    // followed.
    const std::vector<uint8_t> image = MakeG64(84, tracks);
    G64Disc disc;
    std::string error;
    ASSERT_TRUE(G64Disc::Read(image.data(), image.size(), disc, &error)) << error;
    EXPECT_EQ(disc.numberOfTracks, 84u);
    EXPECT_EQ(disc.tracks[83].data, pattern(8000, 83));
    EXPECT_EQ(disc.tracks[83].density, std::vector<uint8_t>(8000, 3));
}

// Two kinds of nothing, both accepted: no image at all leaves a disc of 70 half-tracks, while a
// G64 with a count of zero leaves none.
TEST(G64Disc, NoImageAndNoTracks)
{
    Rig rig;
    ASSERT_TRUE(rig.mech->insertImage(nullptr, 0));
    EXPECT_EQ(rig.mech->numberOfTracks(), 70u);
    EXPECT_EQ(rig.mech->bytesPerTrack(), 7928u);
    const std::vector<uint8_t> empty = MakeG64(0, {});
    ASSERT_TRUE(rig.mech->insertImage(empty.data(), empty.size()));
    EXPECT_EQ(rig.mech->numberOfTracks(), 0u);
    // With no track to measure, the correction stays neutral.
    EXPECT_EQ(rig.mech->speedCorrection(), 1.0);
    for (uint32_t i = 0; i < DiscDriveMechanic1541G::SlotCount; ++i)
        EXPECT_EQ(rig.mech->slot(i).size, 0u);
}

// Starts from a formatted disc, so that there are old tracks to remove and a modified flag to
// clear.
TEST(G64Disc, InsertTakesTracksDensitiesAndClearsModified)
{
    Rig rig;
    rig.mech->formatEmptyDisc();
    rig.pins.events.clear();
    // 50 is not a multiple of four, so the last byte of the packed map is only partly used and the
    // reader must stop after two of its entries.
    std::vector<uint8_t> map(50);
    for (size_t j = 0; j < map.size(); ++j)
        map[j] = static_cast<uint8_t>(j % 4);
    const std::vector<uint8_t> image =
        MakeG64(84, {{0, pattern(100, 1), 2, {}}, {5, pattern(50, 5), kUseMap, map}}, 7000);
    ASSERT_TRUE(rig.mech->insertImage(image.data(), image.size()));
    EXPECT_EQ(rig.mech->numberOfTracks(), 84u);
    EXPECT_EQ(rig.mech->bytesPerTrack(), 7000u);
    EXPECT_EQ(rig.mech->slot(0).data, pattern(100, 1));
    EXPECT_EQ(rig.mech->slot(0).density, std::vector<uint8_t>(100, 2));  // speed entry 2: no map
    EXPECT_EQ(rig.mech->slot(5).density, map);
    EXPECT_EQ(rig.mech->slot(5).dirty, std::vector<uint8_t>(50, 0));
    EXPECT_EQ(rig.mech->slot(2).size, 0u);  // the empty disc's track is gone
    EXPECT_FALSE(rig.mech->isDiscModified());
    ASSERT_EQ(rig.pins.of(PinDiscModified).size(), 1u);
    EXPECT_EQ(rig.pins.of(PinDiscModified)[0].value, 0u);
}

// ---- Empty disc and the writer -----------------------------------------------------------

TEST(G64Disc, EmptyDiscLayout)
{
    Rig rig;
    rig.mech->formatEmptyDisc();
    EXPECT_TRUE(rig.mech->isDiscModified());
    EXPECT_FALSE(rig.mech->tracksWritten());
    EXPECT_TRUE(rig.mech->tracksReplaced());
    const std::vector<uint8_t> g = rig.mech->buildG64();
    ASSERT_GE(g.size(), 12u);
    EXPECT_EQ(std::string(g.begin(), g.begin() + 8), "GCR-1541");
    // After the signature come the version, the number of half-tracks and, as a little-endian
    // word, the track size.
    EXPECT_EQ(g[8], 0);
    ASSERT_EQ(g[9], 70);
    EXPECT_EQ(GetLE<uint16_t>(&g[10]), 7928);
    for (uint32_t i = 0; i < 70; ++i) {
        // Two tables of 70 words follow the 12-byte header: track offsets from 12, speed entries
        // from 292.
        const uint32_t offset = GetLE<uint32_t>(&g[12 + 4 * i]);
        const uint32_t map = GetLE<uint32_t>(&g[12 + 4 * (70 + i)]);
        // Odd entries are the positions between whole tracks. The empty disc has nothing there,
        // and the writer marks that with 0 in both tables.
        if (i % 2) {
            EXPECT_EQ(offset, 0u) << i;
            EXPECT_EQ(map, 0u) << i;
            continue;
        }
        // Entry 34 is track 18. A byte lasts 2 * (16 - density) cycles and a turn 200,000, so
        // density 3 gives 200000 / 26 = 7692 whole bytes and density 0 gives 200000 / 32 = 6250.
        const uint32_t track = i / 2 + 1;
        // One turn at 300 rpm in the track's speed zone, every byte of its density.
        const uint32_t expect = track <= 17 ? 7692 : track <= 24 ? 7142 : track <= 30 ? 6666 : 6250;
        const uint8_t density = track <= 17 ? 3 : track <= 24 ? 2 : track <= 30 ? 1 : 0;
        // Multiplying by 0x55 repeats the two density bits four times, once for each byte the map
        // entry covers: density 2 gives 0xAA.
        const uint8_t mapByte = static_cast<uint8_t>(density * 0x55);
        ASSERT_LT(offset + 2u, g.size());
        EXPECT_EQ(GetLE<uint16_t>(&g[offset]), expect) << "track " << track;
        // Speed entries 0 to 3 are a constant speed; a larger value is the offset of a density
        // map.
        ASSERT_GT(map, 3u);
        ASSERT_LE(map + (expect + 3) / 4, g.size());
        // Only the full map bytes are compared. Track 18 has 7142 bytes: 1785 full map bytes and
        // one more, counted by the rounded-up size above, that holds just two densities.
        for (uint32_t j = 0; j < expect / 4; ++j)
            ASSERT_EQ(g[map + j], mapByte) << "track " << track;
    }
}

TEST(G64Disc, FormatWriteInsertRoundTripIsByteExact)
{
    const std::filesystem::path dir = zarn::test::scratchDir();
    Rig a;
    a.mech->formatEmptyDisc();
    // Write a few bytes onto track 18 at density 2, so the disc holds data and
    // more than one density.
    a.mech->setCurrentTrack(34);
    a.mech->setDataDensity(2);
    a.mech->setWriteByte(0xA5);
    a.mech->setNextWriteByte(0x3C);
    a.mech->setHeadMode(HeadMode::Writing);
    a.mech->setMotor(true);
    for (int i = 0; i < 2000; ++i)
        a.mech->stepCycle();
    ASSERT_EQ(a.mech->writeG64(dir / "disc.g64"), 0);
    const std::vector<uint8_t> first = readFile(dir / "disc.g64");
    EXPECT_EQ(first, a.mech->buildG64());

    Rig b;
    ASSERT_TRUE(b.mech->insertImage(first.data(), first.size()));
    for (uint32_t i = 0; i < DiscDriveMechanic1541G::SlotCount; ++i) {
        EXPECT_EQ(b.mech->slot(i).data, a.mech->slot(i).data) << i;
        EXPECT_EQ(b.mech->slot(i).density, a.mech->slot(i).density) << i;
    }
    // Makes sure the density comparison had something to find on track 18.
    EXPECT_NE(std::count(b.mech->slot(34).density.begin(), b.mech->slot(34).density.end(), 2), 0);
    // Saving the reloaded disc must give the same file again, which shows that neither reading nor
    // writing loses or reorders anything.
    ASSERT_EQ(b.mech->writeG64(dir / "again.g64"), 0);
    EXPECT_EQ(readFile(dir / "again.g64"), first);
}

TEST(G64Disc, FailedSaveReportsAndKeepsWhatWasThere)
{
    const std::filesystem::path dir = zarn::test::scratchDir();
    Rig rig;
    rig.mech->formatEmptyDisc();
    std::string error;
    // The parent folder does not exist, and the save must not succeed by some other route.
    EXPECT_NE(rig.mech->writeG64(dir / "missing" / "disc.g64", &error), 0);
    EXPECT_FALSE(error.empty());

    // A folder in the way: the save fails, the folder and its file stay.
    std::filesystem::create_directories(dir / "taken.g64");
    std::ofstream(dir / "taken.g64" / "keep") << "x";
    EXPECT_NE(rig.mech->writeG64(dir / "taken.g64"), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "taken.g64" / "keep"));
    // No temporary file is left behind.
    size_t files = 0;
    // Looks at the top level only, so the one entry expected is the folder `taken.g64`. This
    // counts on the scratch folder starting out empty.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);

    // An old disc file is replaced only by a complete new one.
    std::ofstream(dir / "old.g64") << "old";
    ASSERT_EQ(rig.mech->writeG64(dir / "old.g64"), 0);
    EXPECT_EQ(readFile(dir / "old.g64"), rig.mech->buildG64());
}

// ---- Speed check ---------------------------------------------------------------------

struct SpeedCase {
    const char* name;
    size_t size;
    uint8_t density;
    // True as soon as the track exceeds a turn, even by less than a byte.
    bool longer;
    // The excess in whole bytes, rounded down.
    uint32_t tooLong;
    // The unused rest of the turn in whole bytes, rounded down.
    uint32_t gap;
    const char* line;  // expected trace text, or null for none
};

class SpeedCheck : public ::testing::TestWithParam<SpeedCase> {};

// Checks the timing calculation on its own first, then the trace and the speed correction that an
// insert of the same track leads to.
TEST_P(SpeedCheck, TrackAgainstOneTurn)
{
    const SpeedCase& c = GetParam();
    const std::vector<uint8_t> density(c.size, c.density);
    const G64TrackTiming t = G64Disc::TimeTrack(density.data(), density.size());
    EXPECT_EQ(t.longerThanTurn, c.longer);
    EXPECT_EQ(t.tooLongBytes, c.tooLong);
    EXPECT_EQ(t.gapBytes, c.gap);

    Rig rig;
    // Half-track 34 is track 18, hence the "18 (34)" in the trace. It is the only track on the
    // disc, so the correction depends on it alone.
    const std::vector<uint8_t> image = MakeG64(70, {{34, std::vector<uint8_t>(c.size, 0x55), c.density, {}}});
    ASSERT_TRUE(rig.mech->insertImage(image.data(), image.size()));
    const bool traced = hasLine(rig.lines.lines, "Track[18 (34)]");
    EXPECT_EQ(traced, c.line != nullptr);
    if (c.line) {
        EXPECT_TRUE(hasLine(rig.lines.lines, c.line));
    }
    EXPECT_TRUE(hasLine(rig.lines.lines, "Drive Speed corrected to"));
    // One turn divided by the track's own time, with the factor 2 cancelled: 7700 bytes at density
    // 3 give 100000 / 100100 = 0.999001, and 6000 at density 0 give 1.041667.
    EXPECT_NEAR(rig.mech->speedCorrection(), 100000.0 / (c.size * (16.0 - c.density)), 1e-12);
}

// Against a turn of 200,000 cycles: 7692 * 26 = 199,992 leaves 8 cycles, no whole byte; 7693 bytes
// run 18 cycles over, still less than a byte; 7700 run 200 over, 7 whole bytes; 6000 * 32 =
// 192,000 leaves 8,000 cycles, 250 bytes.
INSTANTIATE_TEST_SUITE_P(
    Tracks, SpeedCheck,
    ::testing::Values(SpeedCase{"JustUnderATurn", 7692, 3, false, 0, 0, "has a GAP for 0 bytes [7692]"},
                      SpeedCase{"LessThanAByteTooLong", 7693, 3, true, 0, 0, nullptr},
                      SpeedCase{"SevenBytesTooLong", 7700, 3, true, 7, 0,
                                "is 7 bytes too long for speed 3 (0.999001) [7700]"},
                      SpeedCase{"ShortTrackSlowZone", 6000, 0, false, 0, 250, "has a GAP for 250 bytes [6000]"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
