// The disc mechanics alone: reading SYNC and bytes off a G64 track at each bit
// rate, writing and reading back, the head stepper, weak bits and the port bits.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "MechanicsTestSupport.h"
#include "core/Listeners.h"
#include "core/SystemTrace.h"
#include "drive/D64.h"
#include "drive/DiscDriveMechanic1541G.h"

using zarn::test::kUseMap;
using zarn::test::MakeG64;
using zarn::test::PinEvent;
using zarn::test::PinLog;
using zarn::test::TestTrack;
using zarn::test::headerGCR;
using zarn::test::syncTrack;

namespace {

using Rig = zarn::test::MechanicsRig;

struct ByteSeen {
    uint64_t step;
    uint8_t byte;
};

// The bytes signalled after the first end of a SYNC mark, and the step of that end.
struct Framed {
    uint64_t syncEnd = 0;
    std::vector<ByteSeen> bytes;
};

Framed bytesAfterSync(const PinLog& pins, const std::vector<ByteSeen>& ready)
{
    Framed f;
    bool inSync = false;
    bool found = false;
    for (const PinEvent& e : pins.of(PinDiscSync)) {
        if (e.value == 0)
            inSync = true;
        else if (inSync) {
            f.syncEnd = e.step;
            found = true;
            break;
        }
    }
    EXPECT_TRUE(found) << "no SYNC mark was read";
    for (const ByteSeen& b : ready)
        if (found && b.step > f.syncEnd)
            f.bytes.push_back(b);
    return f;
}

// ---- Reading ---------------------------------------------------------------------

struct ReadCase {
    const char* name;
    uint8_t density;
    bool densityMap;  // densities from a map instead of the speed table
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadTrack : public ::testing::TestWithParam<ReadCase> {};

// A bit cell is 4 x (16 - d) steps (16 steps per drive cycle): 64, 60, 56, 52.
TEST_P(ReadTrack, SyncThenBytesAtTheZonesBitCells)
{
    const ReadCase& c = GetParam();
    Rig rig;
    TestTrack t{0, syncTrack(), c.density, {}};
    if (c.densityMap) {
        t.speed = kUseMap;
        t.densityMap.assign(t.data.size(), c.density);
    }
    rig.insert(MakeG64(70, {t}));
    std::vector<ByteSeen> ready;
    rig.pins.onEvent = [&](const PinEvent& e) {
        if (e.pin == PinDiscByteReady && e.value == 1)
            ready.push_back({e.step, rig.mech->lastReadByte()});
    };
    rig.startReading(c.density);
    const uint64_t cell = DiscDriveMechanic1541G::CellSteps[c.density];
    rig.steps(2 * 400 * 8 * cell);  // two turns

    const Framed f = bytesAfterSync(rig.pins, ready);
    const std::vector<uint8_t> gcr = headerGCR();
    ASSERT_GE(f.bytes.size(), gcr.size());
    for (size_t i = 0; i < gcr.size(); ++i) {
        EXPECT_EQ(f.bytes[i].byte, gcr[i]) << "byte " << i;
        // The first data bit ends the SYNC as bit 1 of the first byte.
        EXPECT_EQ(f.bytes[i].step, f.syncEnd + (7 + 8 * i) * cell) << "byte " << i;
    }
    // Byte ready drops at a falling QB after the next bit was shifted: at least 1.5
    // cells later (a flux transition restarting UF4 hides a falling edge), always
    // before the next byte.
    bool cleared = false;
    for (const PinEvent& e : rig.pins.of(PinDiscByteReady))
        if (e.value == 0 && e.step > f.bytes[0].step) {
            EXPECT_EQ(e.name, "Byte Ready (Clear)");
            const uint64_t after = e.step - f.bytes[0].step;
            EXPECT_GE(after, 6 * (16u - c.density));
            EXPECT_EQ(after % (4 * (16u - c.density)), 2 * (16u - c.density));
            EXPECT_LT(e.step, f.bytes[1].step);
            cleared = true;
            break;
        }
    EXPECT_TRUE(cleared);
    EXPECT_FALSE(rig.mech->isDiscModified());
}

INSTANTIATE_TEST_SUITE_P(Zones, ReadTrack,
                         ::testing::Values(ReadCase{"density0", 0, false}, ReadCase{"density1", 1, false},
                                           ReadCase{"density2", 2, false}, ReadCase{"density3", 3, false},
                                           ReadCase{"density2map", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A byte of eight 1 bits between two others: the byte ready edge falls on a flux
// transition that restarts UF4 in the same step as the density timer's QB edge.
// Losing that edge keeps byte ready up and the next byte is never signalled.
class ReadEightOnes : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadEightOnes, EveryByteIsSignalledInItsCell)
{
    const ReadCase& c = GetParam();
    Rig rig;
    std::vector<uint8_t> track = syncTrack();
    // Eight 1 bits within a byte, then across a byte boundary ($5F $F5).
    const std::vector<uint8_t> bytes = {0x52, 0xFF, 0x52, 0x55, 0x5F, 0xF5, 0x52, 0x55};
    std::copy(bytes.begin(), bytes.end(), track.begin() + 45);
    rig.insert(MakeG64(70, {{0, track, c.density, {}}}));
    std::vector<ByteSeen> ready;
    rig.pins.onEvent = [&](const PinEvent& e) {
        if (e.pin == PinDiscByteReady && e.value == 1)
            ready.push_back({e.step, rig.mech->lastReadByte()});
    };
    rig.startReading(c.density);
    const uint64_t cell = DiscDriveMechanic1541G::CellSteps[c.density];
    rig.steps(2 * 400 * 8 * cell);

    const Framed f = bytesAfterSync(rig.pins, ready);
    ASSERT_GE(f.bytes.size(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(f.bytes[i].byte, bytes[i]) << "byte " << i;
        EXPECT_EQ(f.bytes[i].step, f.syncEnd + (7 + 8 * i) * cell) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, ReadEightOnes,
                         ::testing::Values(ReadCase{"density0", 0, false}, ReadCase{"density1", 1, false},
                                           ReadCase{"density2", 2, false}, ReadCase{"density3", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiscMechanics, SyncPinAndBitCountDuringAllOnes)
{
    Rig rig;
    rig.insert(MakeG64(70, {{0, std::vector<uint8_t>(200, 0xFF), 3, {}}}));
    rig.startReading(3);
    rig.steps(200 * 52);
    // Ten 1 bits in a row: SYNC, shown low on pin 1, and UE3 held at 0.
    ASSERT_FALSE(rig.pins.of(PinDiscSync).empty());
    EXPECT_EQ(rig.pins.of(PinDiscSync).front().value, 0u);
    EXPECT_EQ(rig.pins.of(PinDiscSync).front().name, "Sync Byte");
    EXPECT_TRUE(rig.mech->isReadingSync());
    EXPECT_EQ(rig.mech->bitCount(), 0);
    EXPECT_EQ(rig.mech->portB() & 0x80, 0);
    // No byte is framed inside a SYNC mark.
    for (const PinEvent& e : rig.pins.of(PinDiscByteReady))
        EXPECT_LT(e.step, rig.pins.of(PinDiscSync).front().step);
}

TEST(DiscMechanics, ByteReadyOnlyWhenEnabled)
{
    Rig rig;
    rig.insert(MakeG64(70, {{0, syncTrack(), 3, {}}}));
    rig.startReading(3);
    rig.mech->setByteReadyEnabled(false);
    rig.steps(2 * 400 * 8 * 52);
    EXPECT_TRUE(rig.pins.of(PinDiscByteReady).empty());
    EXPECT_FALSE(rig.pins.of(PinDiscSync).empty());
}

// The per-cycle loop takes the quiet steps in strides: it must end in exactly the
// state of single steps, with every pin change in the same drive cycle.
TEST(DiscMechanics, CycleLoopMatchesSingleSteps)
{
    for (uint8_t density = 0; density < 4; ++density) {
        std::vector<uint8_t> track = syncTrack(300);
        for (size_t i = 100; i < 140; ++i)
            track[i] = 0x00;  // weak bits on the way
        const std::vector<uint8_t> image = MakeG64(70, {{0, track, density, {}}});
        Rig a, b;
        a.insert(image);
        b.insert(image);
        a.startReading(density);
        b.startReading(density);
        const uint64_t cycles = 2 * 300 * 8 * 64 / 16;
        a.steps(cycles * 16);
        for (uint64_t c = 0; c < cycles; ++c, b.pins.step += 16)
            b.mech->stepCycle();
        ASSERT_EQ(a.pins.events.size(), b.pins.events.size()) << "density " << int(density);
        for (size_t i = 0; i < a.pins.events.size(); ++i) {
            EXPECT_EQ(a.pins.events[i].step / 16, b.pins.events[i].step / 16) << i;
            EXPECT_EQ(a.pins.events[i].name, b.pins.events[i].name) << i;
            EXPECT_EQ(a.pins.events[i].value, b.pins.events[i].value) << i;
        }
        zarn::test::expectSameState(*a.mech, *b.mech);
    }
}

// A random track: GCR-like bytes, SYNC runs, zero runs for weak bits, a density per
// byte; and a timer density that may differ from the track's.
struct RandomTrack {
    std::vector<uint8_t> image;
    uint8_t timer;
};

// `ownRate`: every byte at the zone's density, and the timer too.
RandomTrack randomTrack(std::mt19937& random, bool ownRate = false)
{
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::vector<uint8_t> track(200 + pick(300));
    std::vector<uint8_t> densities(track.size());
    const uint8_t zone = static_cast<uint8_t>(pick(4));
    for (size_t i = 0; i < track.size(); ++i) {
        const uint32_t kind = pick(16);
        track[i] = kind == 0 ? 0xFF : kind == 1 ? 0x00 : static_cast<uint8_t>(random());
        const uint8_t density = pick(8) == 0 ? static_cast<uint8_t>(pick(4)) : zone;
        densities[i] = ownRate ? zone : density;
    }
    const uint8_t timer = pick(3) == 0 ? static_cast<uint8_t>(pick(4)) : zone;
    return {MakeG64(70, {{0, track, kUseMap, densities}}), ownRate ? zone : timer};
}

// Keeps the texts of a trace's lines.
struct LineLog final : ITraceCallback {
    void OnTrace(SystemTrace*, SystemBase*, const char*, const char*, const char*, uint64_t, int32_t,
                 const char* text) override
    {
        lines.emplace_back(text);
    }
    void OnConditionDo(SystemTrace*, uint32_t, int32_t, const char*, bool) override {}
    void OnConditionScript(SystemTrace*, uint32_t, int32_t, const char*) override {}
    std::vector<std::string> lines;
};

// Strides and whole drive cycles against single steps on random tracks: every
// event must fall in the same stride, and the state must agree after each one. Short
// strides end inside bit cells; long ones (as owed cycles run them) take whole cells
// and more. A listener may take the disc from under the head at a byte ready (the
// rest of a stride then runs without a track). With the trace on, every shift and
// byte ready writes its line in the same order.
TEST(DiscMechanics, ReadStridesMatchSingleStepsOnRandomTracks)
{
    struct Case {
        const char* name;
        uint32_t seed;
        int rounds;
        uint32_t longest;  // steps in a stride at most
        int headAwayAt;    // the byte ready at which the head leaves the disc, 0: never
        TraceLevel level;
    };
    const Case cases[] = {
        {"short strides", 1541, 24, 48, 0, TraceLevel::Error},
        {"whole cells", 1571, 12, 400, 0, TraceLevel::Error},
        {"head off the disc in a stride", 1581, 12, 400, 30, TraceLevel::Error},
        {"traced", 1601, 3, 400, 0, TraceLevel::Debug},
    };
    for (const Case& c : cases) {
        std::mt19937 random(c.seed);
        const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
        for (int round = 0; round < c.rounds; ++round) {
            const auto [image, timer] = randomTrack(random);
            LineLog singleLines, strideLines;  // outlive the rigs
            Rig single(8, 77 + round), strides(8, 77 + round);
            single.trace.AddTraceCallback(&singleLines);
            strides.trace.AddTraceCallback(&strideLines);
            for (Rig* rig : {&single, &strides}) {
                rig->trace.SetTraceLevel(0, static_cast<int32_t>(c.level));
                rig->insert(image);
                rig->startReading(timer);
                rig->pins.onEvent = [rig, &c, readies = 0](const PinEvent& e) mutable {
                    if (e.pin == PinDiscByteReady && e.value == 1 && ++readies == c.headAwayAt)
                        rig->mech->setCurrentTrack(DiscDriveMechanic1541G::SlotCount + 10);
                };
            }
            for (int chunk = 0; chunk < 3000; ++chunk) {
                const bool wholeCycle = pick(3) == 0;
                const uint32_t n = wholeCycle ? DiscDriveMechanic1541G::StepsPerCycle
                                   : pick(4) == 0 ? 1 + pick(3)
                                                  : 1 + pick(c.longest);
                single.steps(n);
                if (wholeCycle)
                    strides.mech->stepCycle();
                else
                    strides.mech->readSteps(n);
                const DiscDriveMechanic1541G& x = *single.mech;
                const DiscDriveMechanic1541G& y = *strides.mech;
                const auto where = [&] {
                    return ::testing::Message() << c.name << " round " << round << " chunk " << chunk;
                };
                ASSERT_EQ(single.pins.events.size(), strides.pins.events.size()) << where();
                ASSERT_EQ(x.currentTrack(), y.currentTrack()) << where();
                ASSERT_EQ(x.bytePosition(), y.bytePosition()) << where();
                ASSERT_EQ(x.bitPosition(), y.bitPosition()) << where();
                ASSERT_EQ(x.bitTime(), y.bitTime()) << where();
                ASSERT_EQ(x.bitCount(), y.bitCount()) << where();
                ASSERT_EQ(x.lastReadByte(), y.lastReadByte()) << where();
                ASSERT_EQ(x.ud2().data, y.ud2().data) << where();
                ASSERT_EQ(x.uf4().counter, y.uf4().counter) << where();
                ASSERT_EQ(x.uf4().counterLast, y.uf4().counterLast) << where();
                ASSERT_EQ(x.uf4().overflow, y.uf4().overflow) << where();
                ASSERT_EQ(x.uf4().changedQB, y.uf4().changedQB) << where();
                ASSERT_EQ(x.densityTimer().counter, y.densityTimer().counter) << where();
            }
            if (c.headAwayAt != 0) {
                ASSERT_GE(single.mech->currentTrack(), DiscDriveMechanic1541G::SlotCount) << c.name << " " << round;
            }
            for (size_t i = 0; i < single.pins.events.size(); ++i) {
                ASSERT_EQ(single.pins.events[i].name, strides.pins.events[i].name) << c.name << " " << i;
                ASSERT_EQ(single.pins.events[i].value, strides.pins.events[i].value) << c.name << " " << i;
            }
            ASSERT_EQ(singleLines.lines, strideLines.lines) << c.name << " " << round;
            if (c.level == TraceLevel::Debug) {
                ASSERT_GT(singleLines.lines.size(), 1000u) << c.name << " " << round;
            }
        }
    }
}

// Cycles whose steps are owed against cycles run at once, on random tracks, with
// byte ready switched on and off and the read side read now and then (as the
// drive's VIA2 does, settling first): every byte ready edge must come in its own
// cycle, every read must see the same, and the settled state must agree. On a
// track read at its own bit rate the cells stay in step with the timer, and the
// cycles owed reach up to the rise of the shift that raises byte ready: the cells
// start at any step of a drive cycle.
TEST(DiscMechanics, OwedCyclesShowByteReadyInTheirOwnCycle)
{
    struct Case {
        uint32_t seed;
        int rounds;
        bool ownRate;
    };
    for (const Case c : {Case{64, 12, false}, Case{1541, 12, true}}) {
        std::mt19937 random(c.seed);
        const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
        for (int round = 0; round < c.rounds; ++round) {
            const auto [image, timer] = randomTrack(random, c.ownRate);
            Rig now(8, 9 + round), owing(8, 9 + round);
            // Single steps first put the cells at any step of the drive cycle.
            const uint32_t lead = c.ownRate ? pick(64) : 0;
            for (Rig* rig : {&now, &owing}) {
                rig->insert(image);
                rig->startReading(timer);
                rig->steps(lead);
            }
            for (int cycle = 0; cycle < 20000; ++cycle) {
                if (pick(500) == 0) {
                    const bool on = !now.mech->isByteReadyEnabled();
                    now.mech->setByteReadyEnabled(on);
                    owing.mech->setByteReadyEnabled(on);
                }
                now.mech->stepCycle();
                owing.mech->stepCycleOwing();
                now.pins.step += 16;
                owing.pins.step += 16;
                if (pick(40) == 0) {
                    owing.mech->settleForRead();
                    ASSERT_EQ(now.mech->lastReadByte(), owing.mech->lastReadByte()) << round << " " << cycle;
                    ASSERT_EQ(now.mech->portB(), owing.mech->portB()) << round << " " << cycle;
                }
            }
            owing.mech->settle();
            const auto byteReady = [](const Rig& rig) { return rig.pins.of(PinDiscByteReady); };
            const std::vector<PinEvent> x = byteReady(now), y = byteReady(owing);
            ASSERT_EQ(x.size(), y.size()) << round;
            ASSERT_GT(x.size(), 100u) << round;
            for (size_t i = 0; i < x.size(); ++i) {
                ASSERT_EQ(x[i].step, y[i].step) << (c.ownRate ? "own rate " : "") << round << " " << i;
                ASSERT_EQ(x[i].value, y[i].value) << round << " " << i;
            }
            zarn::test::expectSameState(*now.mech, *owing.mech);
        }
    }
}

TEST(DiscMechanics, MotorOffTurnsNothing)
{
    Rig rig;
    rig.insert(MakeG64(70, {{0, syncTrack(), 3, {}}}));
    rig.startReading(3);
    rig.mech->setMotor(false);
    for (int i = 0; i < 1000; ++i)
        rig.mech->stepCycle();
    EXPECT_EQ(rig.mech->bytePosition(), 0);
    EXPECT_EQ(rig.mech->bitTime(), 0);
    EXPECT_EQ(rig.mech->densityTimer().counter, 0);
}

TEST(DiscMechanics, MotorAndLEDNotifyOnChangeOnly)
{
    Rig rig;
    rig.mech->setMotor(true);
    rig.mech->setMotor(true);
    rig.mech->setLED(true);
    rig.mech->setLED(false);
    rig.mech->setMotor(false);
    ASSERT_EQ(rig.pins.of(PinDiscMotor).size(), 2u);
    EXPECT_EQ(rig.pins.of(PinDiscMotor)[0].value, 1u);
    EXPECT_EQ(rig.pins.of(PinDiscMotor)[1].value, 0u);
    EXPECT_EQ(rig.pins.of(PinDiscMotor)[0].name, "Motor");
    ASSERT_EQ(rig.pins.of(PinDiscLED).size(), 2u);
    EXPECT_EQ(rig.pins.of(PinDiscLED)[0].name, "LED");
}

// ---- Weak bits -------------------------------------------------------------------

struct BitSeen {
    int32_t bytePos;
    int32_t bitPos;
    int bit;
};

// The bits UD2 shifts in during one turn, with the head position of each.
std::vector<BitSeen> readBits(Rig& rig, uint64_t steps)
{
    std::vector<BitSeen> bits;
    int32_t count = rig.mech->bitCount();
    uint32_t data = rig.mech->ud2().data;
    for (uint64_t i = 0; i < steps; ++i) {
        rig.mech->stepRead();
        if (rig.mech->bitCount() != count || rig.mech->ud2().data != data) {
            bits.push_back({rig.mech->bytePosition(), rig.mech->bitPosition(),
                            static_cast<int>(rig.mech->ud2().data & 1)});
            count = rig.mech->bitCount();
            data = rig.mech->ud2().data;
        }
    }
    return bits;
}

std::vector<uint8_t> weakTrack()
{
    std::vector<uint8_t> track(64, 0x00);  // no flux at all ...
    track[0] = 0x80;                       // ... but for one transition per turn
    return track;
}

TEST(DiscMechanics, WeakBitsFollowTheCounterThenTheNoise)
{
    auto turn = [](uint64_t seed) {
        Rig rig;
        rig.insert(MakeG64(70, {{0, weakTrack(), 0, {}}}));
        rig.mech->random().reseed(seed);
        rig.startReading(0);
        return readBits(rig, 4 * 64 * 8 * 64);
    };
    const std::vector<BitSeen> a = turn(1);
    const std::vector<BitSeen> b = turn(1);
    const std::vector<BitSeen> c = turn(2);

    // After the transition: three 0 cells read as 0, the fourth as 1 (UF4 wraps).
    size_t checked = 0;
    for (size_t i = 0; i + 4 < a.size(); ++i) {
        if (a[i].bytePos == 0 && a[i].bitPos == 0) {
            EXPECT_EQ(a[i].bit, 1);
            EXPECT_EQ(a[i + 1].bit, 0);
            EXPECT_EQ(a[i + 2].bit, 0);
            EXPECT_EQ(a[i + 3].bit, 0);
            EXPECT_EQ(a[i + 4].bit, 1);
            ++checked;
        }
    }
    EXPECT_GE(checked, 3u);

    // Past that, noise: the same seed reads the same, another seed differently.
    ASSERT_EQ(a.size(), b.size());
    int ones = 0;
    int run = 0;
    int longestRun = 0;
    bool differs = a.size() != c.size();
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].bit, b[i].bit);
        if (i < c.size() && a[i].bit != c[i].bit)
            differs = true;
        ones += a[i].bit;
        run = a[i].bit ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
    }
    EXPECT_TRUE(differs);
    EXPECT_GT(ones, static_cast<int>(a.size()) / 5);
    EXPECT_LT(ones, static_cast<int>(a.size()) * 4 / 5);
    // Noise never forms a SYNC mark.
    EXPECT_LT(longestRun, 10);
}

TEST(DiscMechanics, EmptySlotReadsTheFreeRunningPattern)
{
    Rig rig;
    rig.insert(MakeG64(70, {}));  // no track on half-track 0
    rig.startReading(0);
    const std::vector<BitSeen> bits = readBits(rig, 64 * 64);
    ASSERT_GE(bits.size(), 40u);
    // 1, 0, 0, 0 over and over: nothing on the disc, nothing read from it.
    for (size_t i = 4; i < bits.size(); ++i)
        EXPECT_EQ(bits[i].bit, bits[i - 4].bit) << i;
    int ones = 0;
    for (size_t i = 0; i < 4; ++i)
        ones += bits[i].bit;
    EXPECT_EQ(ones, 1);
    EXPECT_TRUE(rig.pins.of(PinDiscSync).empty());
}

// ---- Writing ---------------------------------------------------------------------

TEST(DiscMechanics, WrittenBytesReadBack)
{
    for (uint8_t density = 0; density < 4; ++density) {
        Rig rig;
        rig.insert(MakeG64(70, {{0, std::vector<uint8_t>(1000, 0x00), density, {}}}));  // blank
        rig.pins.events.clear();

        // Five SYNC bytes, the header's GCR, some gap.
        std::vector<uint8_t> out(5, 0xFF);
        const std::vector<uint8_t> gcr = headerGCR();
        out.insert(out.end(), gcr.begin(), gcr.end());
        out.insert(out.end(), 8, 0x55);
        size_t next = 1;
        size_t written = 0;
        rig.pins.onEvent = [&](const PinEvent& e) {
            if (e.pin == PinDiscByteReady && e.value == 1) {
                ++written;
                rig.mech->setNextWriteByte(next < out.size() ? out[next++] : 0x55);
            }
        };
        rig.mech->setDataDensity(density);
        rig.mech->setByteReadyEnabled(true);
        rig.mech->setWriteByte(out[0]);
        rig.mech->setNextWriteByte(out[0]);
        rig.mech->setHeadMode(HeadMode::Writing);
        rig.mech->setMotor(true);
        const uint64_t cell = DiscDriveMechanic1541G::CellSteps[density];
        while (written < out.size())
            rig.steps(cell, true);
        EXPECT_EQ(rig.pins.step, out.size() * 8 * cell) << "one bit per cell of the zone";

        // Modified once, the bits' densities and dirty marks kept.
        ASSERT_EQ(rig.pins.of(PinDiscModified).size(), 1u);
        EXPECT_EQ(rig.pins.of(PinDiscModified)[0].value, 1u);
        EXPECT_TRUE(rig.mech->isDiscModified());
        EXPECT_TRUE(rig.mech->tracksWritten());
        const auto& slot = rig.mech->slot(0);
        EXPECT_EQ(slot.density[5], density);
        EXPECT_EQ(slot.dirty[5], 0xFF);
        EXPECT_EQ(slot.dirty[slot.size - 1], 0x00);

        // Read it back.
        std::vector<ByteSeen> ready;
        rig.pins.onEvent = [&](const PinEvent& e) {
            if (e.pin == PinDiscByteReady && e.value == 1)
                ready.push_back({e.step, rig.mech->lastReadByte()});
        };
        rig.mech->setHeadMode(HeadMode::Reading);
        rig.steps(2 * slot.size * 8 * cell);
        const Framed f = bytesAfterSync(rig.pins, ready);
        ASSERT_GE(f.bytes.size(), gcr.size());
        for (size_t i = 0; i < gcr.size(); ++i)
            EXPECT_EQ(f.bytes[i].byte, gcr[i]) << "density " << int(density) << " byte " << i;
        EXPECT_EQ(rig.pins.of(PinDiscModified).size(), 1u);
    }
}

TEST(DiscMechanics, WriteSignalsInvalidAtEveryFallingQB)
{
    Rig rig;
    rig.mech->formatEmptyDisc();
    rig.mech->setCurrentTrack(0);
    rig.mech->setDataDensity(3);
    rig.mech->setHeadMode(HeadMode::Writing);
    rig.pins.events.clear();
    // The density timer starts from 0, so the first count takes 16 steps, then 13.
    rig.steps(10 * 52 + 3, true);
    // One "Byte Invalid (Write)" per bit cell; no byte ready while CA2 disables it.
    size_t invalid = 0;
    for (const PinEvent& e : rig.pins.of(PinDiscByteReady)) {
        EXPECT_EQ(e.name, "Byte Invalid (Write)");
        EXPECT_EQ(e.value, 0u);
        ++invalid;
    }
    EXPECT_EQ(invalid, 10u);
}

// ---- One turn of the disc ---------------------------------------------------------

// The disc turns at 300 rpm: whatever track is under the head, a mark on it comes
// round every 200,000 drive cycles, at every bit rate and from every kind of disc.
enum class TurnSource { D64Image, G64Image, EmptyDiscWritten, NewTrackWritten };

struct TurnCase {
    const char* name;
    TurnSource source;
    uint8_t density;
};

void PrintTo(const TurnCase& c, std::ostream* out) { *out << c.name; }

class DiscTurn : public ::testing::TestWithParam<TurnCase> {};

// Writes $55 for more than a turn, then ten $FF: one SYNC mark on the track.
void writeOneMark(Rig& rig, uint8_t density)
{
    const uint64_t turnBytes = DiscDriveMechanic1541G::TurnBytes[density] + 100;
    uint64_t written = 0;
    rig.pins.onEvent = [&](const PinEvent& e) {
        if (e.pin == PinDiscByteReady && e.value == 1)
            ++written;
    };
    rig.mech->setDataDensity(density);
    rig.mech->setByteReadyEnabled(true);
    rig.mech->setWriteByte(0x55);
    rig.mech->setNextWriteByte(0x55);
    rig.mech->setHeadMode(HeadMode::Writing);
    rig.mech->setMotor(true);
    while (written < turnBytes + 10) {
        rig.run(1);
        rig.mech->setNextWriteByte(written + 1 >= turnBytes ? 0xFF : 0x55);
    }
    rig.pins.onEvent = nullptr;
}

TEST_P(DiscTurn, AMarkComesRoundEvery200000Cycles)
{
    const TurnCase& c = GetParam();
    static constexpr uint32_t zoneTrack[4] = {31, 25, 18, 1};  // a track of each bit rate
    const uint32_t track = zoneTrack[c.density];
    uint32_t marksPerTurn = 1;
    Rig rig;
    switch (c.source) {
    case TurnSource::D64Image: {
        const std::vector<uint8_t> d64(D64::Size35, 0);
        std::vector<uint8_t> g64;
        ASSERT_TRUE(D64::convertToGCR(d64.data(), d64.size(), g64));
        rig.insert(g64);
        rig.mech->setCurrentTrack(2 * (track - 1));
        marksPerTurn = 2 * D64::sectorsOfTrack(track);  // a header and a data block per sector
        break;
    }
    case TurnSource::G64Image: {
        std::vector<uint8_t> data(DiscDriveMechanic1541G::TurnBytes[c.density], 0x55);
        std::fill(data.begin() + 100, data.begin() + 110, 0xFF);
        rig.insert(MakeG64(84, {{2 * (track - 1), data, c.density, {}}}));
        rig.mech->setCurrentTrack(2 * (track - 1));
        break;
    }
    case TurnSource::EmptyDiscWritten:
        rig.mech->formatEmptyDisc();
        rig.mech->setCurrentTrack(2 * (track - 1));
        writeOneMark(rig, c.density);
        break;
    case TurnSource::NewTrackWritten:
        // Track 37, past the 35 tracks of the image: surface without a track.
        rig.insert(MakeG64(70, {}));
        rig.mech->setCurrentTrack(72);
        writeOneMark(rig, c.density);
        break;
    }
    rig.pins.events.clear();
    rig.startReading(c.density);
    rig.run(450000);
    std::vector<uint64_t> ends;  // the steps at which a SYNC mark ended
    for (const PinEvent& e : rig.pins.of(PinDiscSync))
        if (e.value == 1)
            ends.push_back(e.step);
    ASSERT_GT(ends.size(), marksPerTurn) << "the mark did not come round";
    const int64_t turn = static_cast<int64_t>(ends[marksPerTurn] - ends[0]) / 16;
    // Whole bytes per turn leave at most a byte's time (26 to 32 cycles) over.
    EXPECT_NEAR(turn, 200000, 32) << "cycles per turn";
}

INSTANTIATE_TEST_SUITE_P(
    Zones, DiscTurn,
    ::testing::Values(TurnCase{"D64Zone3", TurnSource::D64Image, 3}, TurnCase{"D64Zone2", TurnSource::D64Image, 2},
                      TurnCase{"D64Zone1", TurnSource::D64Image, 1}, TurnCase{"D64Zone0", TurnSource::D64Image, 0},
                      TurnCase{"G64Zone3", TurnSource::G64Image, 3}, TurnCase{"G64Zone0", TurnSource::G64Image, 0},
                      TurnCase{"EmptyDiscZone3", TurnSource::EmptyDiscWritten, 3},
                      TurnCase{"EmptyDiscZone2", TurnSource::EmptyDiscWritten, 2},
                      TurnCase{"EmptyDiscZone1", TurnSource::EmptyDiscWritten, 1},
                      TurnCase{"EmptyDiscZone0", TurnSource::EmptyDiscWritten, 0},
                      TurnCase{"NewTrackDensity3", TurnSource::NewTrackWritten, 3},
                      TurnCase{"NewTrackDensity2", TurnSource::NewTrackWritten, 2},
                      TurnCase{"NewTrackDensity1", TurnSource::NewTrackWritten, 1},
                      TurnCase{"NewTrackDensity0", TurnSource::NewTrackWritten, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Head stepper ------------------------------------------------------------------

struct StepCase {
    const char* name;
    uint32_t halfTracks;  // n of the disc
    uint64_t start;
    std::vector<uint8_t> phases;
    uint64_t expectTrack;
    uint8_t expectStepper;
    int64_t expectLastNotify;  // -1: none
};

class HeadStepper : public ::testing::TestWithParam<StepCase> {};

TEST_P(HeadStepper, MovesOneHalfTrackPerPhase)
{
    const StepCase& c = GetParam();
    Rig rig;
    rig.insert(MakeG64(c.halfTracks, {}));
    rig.mech->setCurrentTrack(c.start);
    // The stepper starts at phase 0; get to the start phase along the ring.
    rig.pins.events.clear();
    for (uint8_t phase : c.phases)
        rig.mech->stepHead(phase);
    EXPECT_EQ(rig.mech->currentTrack(), c.expectTrack);
    EXPECT_EQ(rig.mech->stepperValue(), c.expectStepper);
    const auto track = rig.pins.of(PinDiscTrack);
    if (c.expectLastNotify < 0) {
        EXPECT_TRUE(track.empty());
    } else {
        ASSERT_FALSE(track.empty());
        EXPECT_EQ(track.back().value, static_cast<uint32_t>(c.expectLastNotify));
        EXPECT_EQ(track.back().name, "Current Track");
        EXPECT_EQ(track.back().mask, 255u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, HeadStepper,
    ::testing::Values(StepCase{"InwardFour", 70, 0, {1, 2, 3, 0}, 4, 0, 4},
                      StepCase{"OutwardFour", 70, 10, {3, 2, 1, 0}, 6, 0, 6},
                      StepCase{"InAndOut", 70, 10, {1, 2, 1, 0}, 10, 0, 10},
                      StepCase{"TwoPhasesApartDoNotMove", 70, 10, {2}, 10, 2, -1},
                      StepCase{"SamePhaseDoesNothing", 70, 10, {0, 0}, 10, 0, -1},
                      StepCase{"OuterStop", 70, 0, {3}, 0, 3, 255},
                      // The surface goes on past an image's last track, to the
                      // mechanism's stop.
                      StepCase{"PastTheImagesLastTrack", 70, 69, {1}, 70, 1, 70},
                      StepCase{"PastFortyTracks", 80, 78, {1, 2, 3}, 81, 3, 81},
                      StepCase{"LastSlot", 84, 82, {1, 2}, 83, 2, 255},
                      StepCase{"NoTracksInTheImage", 0, 0, {1}, 1, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The carriage's inertia: a phase pulls the head towards the nearest half-track it
// holds (every fourth), one half-track per HeadMoveCycles. Phases changed faster
// than the carriage follows pull it back; steps milliseconds apart move it.
struct InertiaCase {
    const char* name;
    uint64_t start;
    std::vector<std::pair<uint8_t, uint64_t>> steps;  // phase, drive cycle
    uint64_t expectTrack;
};

void PrintTo(const InertiaCase& c, std::ostream* out) { *out << c.name; }

class HeadInertia : public ::testing::TestWithParam<InertiaCase> {};

TEST_P(HeadInertia, TheCarriageFollowsOnlyAsFastAsItMoves)
{
    const InertiaCase& c = GetParam();
    Rig rig;
    rig.insert(MakeG64(70, {}));
    rig.mech->setCurrentTrack(c.start);  // at rest, held by phase 0
    for (const auto& [phase, cycle] : c.steps)
        rig.mech->stepHead(phase, cycle);
    EXPECT_EQ(rig.mech->currentTrack(), c.expectTrack);
    EXPECT_EQ(rig.mech->stepperValue(), c.steps.back().first);
}

constexpr uint64_t Move = DiscDriveMechanic1541G::HeadMoveCycles;

INSTANTIATE_TEST_SUITE_P(
    Rates, HeadInertia,
    ::testing::Values(
        InertiaCase{"OneStepInward", 34, {{1, 1000}}, 35},
        InertiaCase{"OneStepOutward", 34, {{3, 1000}}, 33},
        // Four phases at 0.25 to 0.5 ms: the phase comes round before the head got
        // half a track away, and holds it where it was.
        InertiaCase{"FourOutwardEvery400Cycles", 34, {{3, 1000}, {2, 1400}, {1, 1800}, {0, 2200}}, 34},
        InertiaCase{"FourInwardEvery256Cycles", 34, {{1, 1000}, {2, 1256}, {3, 1512}, {0, 1768}}, 34},
        InertiaCase{"FourInwardEvery540Cycles", 34, {{1, 1000}, {2, 1540}, {3, 2080}, {0, 2620}}, 34},
        // Steps the carriage keeps up with.
        InertiaCase{"FourOutwardEvery7000Cycles", 34, {{3, 1000}, {2, 8000}, {1, 15000}, {0, 22000}}, 30},
        InertiaCase{"FourInwardAtTheCarriagesPace", 34,
                    {{1, 1000}, {2, 1000 + Move}, {3, 1000 + 2 * Move}, {0, 1000 + 3 * Move}}, 38},
        // Steps a little faster than it moves: it falls behind a little more each
        // time, until a phase two steps ahead of it pulls it back.
        InertiaCase{"SixInwardFasterThanItMoves", 34,
                    {{1, 1000}, {2, 1000 + Move * 3 / 4}, {3, 1000 + Move * 6 / 4}, {0, 1000 + Move * 9 / 4},
                     {1, 1000 + Move * 12 / 4}, {2, 1000 + Move * 15 / 4}},
                    36},
        // Three quick phases end on the one a half-track outward of the start.
        InertiaCase{"ThreeQuickStepsPullBackOne", 34, {{1, 1000}, {2, 1100}, {3, 1200}}, 33},
        InertiaCase{"TwoQuickStepsMoveTwo", 34, {{1, 1000}, {2, 1010}}, 36},
        InertiaCase{"BackAndForthQuickly", 34, {{1, 1000}, {0, 1100}}, 34},
        InertiaCase{"OppositePhaseAtRest", 34, {{2, 1000}}, 34},
        // At the outer stop the outward phases cannot pull it further; the one
        // holding half-track 1 pulls it in.
        InertiaCase{"OuterStopRattles", 0, {{3, 1000}, {2, 20000}, {1, 40000}}, 1},
        InertiaCase{"InnerStop", 82, {{1, 1000}, {2, 20000}, {3, 40000}}, 83}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiscMechanics, HeadStepsNowhereBeforeTheFirstTrackIsSet)
{
    Rig rig;
    rig.mech->stepHead(3);  // outward from no track
    rig.mech->stepHead(0);  // inward from no track
    EXPECT_EQ(rig.mech->currentTrack(), DiscDriveMechanic1541G::NoTrack);
    for (int i = 0; i < 100; ++i)
        rig.mech->stepRead();  // no slot: nothing to read, nothing to crash on
}

TEST(DiscMechanics, TrackNames)
{
    Rig rig;
    EXPECT_STREQ(rig.mech->formatTrackName(34), "18 (34)");
    EXPECT_STREQ(rig.mech->formatTrackName(35), "18#(35)");
    EXPECT_STREQ(rig.mech->formatTrackName(0), "1 (0)");
}

// ---- Port B: sensor, SYNC, stepper, motor, LED, density -----------------------------

struct PortCase {
    const char* name;
    bool writeProtected;
    bool discChanging;
    bool motor;
    bool led;
    uint8_t density;
    uint8_t expect;
};

class PortB : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortB, Bits)
{
    const PortCase& c = GetParam();
    Rig rig;
    rig.mech->setWriteProtection(c.writeProtected);
    rig.mech->setMotor(c.motor);
    rig.mech->setLED(c.led);
    rig.mech->setDataDensity(c.density);
    EXPECT_EQ(rig.mech->portB(c.discChanging), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Sensor, PortB,
                         ::testing::Values(PortCase{"Writeable", false, false, false, false, 0, 0x90},
                                           PortCase{"WriteProtected", true, false, false, false, 0, 0x80},
                                           PortCase{"DiscSlidingIn", false, true, false, false, 0, 0x80},
                                           PortCase{"MotorLedDensity", false, false, true, true, 3, 0xFC},
                                           PortCase{"Density1", true, false, true, false, 1, 0xA4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
