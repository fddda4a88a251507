// The IEC bus alone: fake drives record what the bus tells them and may answer
// from inside the call, as a 1541 answers ATN by pulling DATA low.
//
// Expected values follow the bus's electrical rule (open collector: a line is high
// only while every participant releases it) and the C64 side's wiring (CIA2 port A
// bits 3-5 drive ATN, CLOCK and DATA through inverters, so a 1 pulls the line low).
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "drive/SerialBus.h"
#include "TraceLines.h"

namespace {

struct Heard {
    int32_t source;
    uint8_t atn, clock, data;
    bool operator==(const Heard&) const = default;
};

class FakeDrive final : public IIEC {
public:
    void setConnection(int32_t index) override { connection = index; }
    void onLinesChanged(int32_t source, uint8_t atn, uint8_t clock, uint8_t data) override
    {
        heard.push_back({source, atn, clock, data});
        last = {source, atn, clock, data};
        if (answer)
            answer(*this);
    }
    int32_t connection = 0;
    std::vector<Heard> heard;
    Heard last{-1, 1, 1, 1};
    std::function<void(FakeDrive&)> answer;
};

struct Bus {
    Bus() : bus(nullptr) {}
    uint8_t atn() const { return bus.getATN().getLevel(); }
    uint8_t clock() const { return bus.getClock().getLevel(); }
    uint8_t data() const { return bus.getData().getLevel(); }
    SerialBus bus;
};

TEST(SerialBus, ConnectionsAreNumberedBySlotAndAFifthIsRefused)
{
    Bus b;
    FakeDrive d[5];
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b.bus.connectDevice(&d[i]), i + 1);
        EXPECT_EQ(d[i].connection, i + 1);
    }
    EXPECT_EQ(b.bus.connectDevice(&d[4]), 0);
    EXPECT_EQ(d[4].connection, 0);
    EXPECT_EQ(b.bus.getDeviceCount(), 4);
    EXPECT_EQ(b.bus.getData().getConnectionCount(), 5);
    b.bus.setCPULines(SerialBus::CPU_ATN_OUT);
    EXPECT_TRUE(d[4].heard.empty()) << "an unattached device hears nothing";
}

// Wired AND over the C64 and two drives: every step names who writes which line,
// and the expected line level and who is told.
struct Step {
    int who;     // 0 the C64 (all three lines from the bits), 1 or 2 a drive
    char line;   // 'C' or 'D' for a drive
    uint32_t value;  // C64: CIA2 bits; drive: level
    uint8_t atn, clock, data;
    bool notified;
};

TEST(SerialBus, WiredAndOverSeveralConnections)
{
    Bus b;
    FakeDrive d1, d2;
    b.bus.connectDevice(&d1);
    b.bus.connectDevice(&d2);
    const Step steps[] = {
        {0, 0, SerialBus::CPU_ATN_OUT, 0, 1, 1, true},             // C64 pulls ATN
        {1, 'C', 0, 0, 0, 1, true},                                // drive 1 pulls CLOCK
        {0, 0, SerialBus::CPU_ATN_OUT | SerialBus::CPU_CLOCK_OUT, 0, 0, 1, false},  // CLOCK was low already
        {0, 0, SerialBus::CPU_ATN_OUT, 0, 0, 1, false},            // C64 lets go, drive 1 still holds
        {2, 'D', 0, 0, 0, 0, true},                                // drive 2 pulls DATA
        {1, 'D', 0, 0, 0, 0, false},                               // both hold DATA
        {2, 'D', 1, 0, 0, 0, false},                               // drive 1 still holds it
        {1, 'D', 1, 0, 0, 1, true},                                // last one lets go
        {1, 'C', 1, 0, 1, 1, true},
        {0, 0, SerialBus::CPU_ATN_OUT, 0, 1, 1, false},            // same bits again
        {0, 0, 0, 1, 1, 1, true},
    };
    int index = 0;
    for (const Step& s : steps) {
        d1.heard.clear();
        d2.heard.clear();
        if (s.who == 0)
            b.bus.setCPULines(s.value);
        else if (s.line == 'C')
            EXPECT_EQ(b.bus.setConnectionClock(s.who, static_cast<uint8_t>(s.value)), s.clock) << "step " << index;
        else
            EXPECT_EQ(b.bus.setConnectionData(s.who, static_cast<uint8_t>(s.value)), s.data) << "step " << index;
        EXPECT_EQ(b.atn(), s.atn) << "step " << index;
        EXPECT_EQ(b.clock(), s.clock) << "step " << index;
        EXPECT_EQ(b.data(), s.data) << "step " << index;
        const std::vector<Heard> expected =
            s.notified ? std::vector<Heard>{{s.who, s.atn, s.clock, s.data}} : std::vector<Heard>{};
        EXPECT_EQ(d1.heard, expected) << "step " << index;
        EXPECT_EQ(d2.heard, expected) << "step " << index;
        ++index;
    }
}

// The C64's write as CIA2 port A makes it (writeCPULines in machine cycle 10) reaches
// the lines by the next cycle: when a drive's slot of cycle 11 takes it
// (applyCPULines), when the C64 reads the bus (a later cycle than its write), or when
// it writes again, the earlier write going first.
TEST(SerialBus, AC64WriteReachesTheLinesInTheNextCycle)
{
    constexpr uint32_t Atn = SerialBus::CPU_ATN_OUT, Clock = SerialBus::CPU_CLOCK_OUT, Data = SerialBus::CPU_DATA_OUT;
    struct Case {
        const char* name;
        uint32_t second;  // a second write in cycle 11 (0xFF: none)
        char then;        // 'A' the drive's slot applies, 'C' / 'D' the C64 reads CLOCK / DATA
        std::vector<Heard> heard;
        uint8_t atn, clock, data;
    };
    const Case cases[] = {
        {"TheDrivesSlot", 0xFF, 'A', {{0, 0, 1, 0}}, 0, 1, 0},
        {"TheC64ReadsClock", 0xFF, 'C', {{0, 0, 1, 0}}, 0, 1, 0},
        {"TheC64ReadsData", 0xFF, 'D', {{0, 0, 1, 0}}, 0, 1, 0},
        {"ASecondWrite", Clock, 'A', {{0, 0, 1, 0}, {0, 1, 0, 1}}, 1, 0, 1},
    };
    for (const Case& c : cases) {
        Bus b;
        FakeDrive d;
        b.bus.connectDevice(&d);
        b.bus.writeCPULines(Atn | Data, 10);
        EXPECT_EQ(b.bus.cpuLinesDue(), 11u) << c.name;
        EXPECT_TRUE(d.heard.empty()) << c.name;
        EXPECT_EQ(b.atn(), 1) << c.name;
        if (c.second != 0xFF) {
            b.bus.writeCPULines(c.second, 11);
            EXPECT_EQ(b.bus.cpuLinesDue(), 12u) << c.name;
        }
        if (c.then == 'A')
            b.bus.applyCPULines();
        else if (c.then == 'C')
            EXPECT_EQ(b.bus.cpuClockLevel(), c.clock) << c.name;
        else
            EXPECT_EQ(b.bus.cpuDataLevel(), c.data) << c.name;
        EXPECT_EQ(d.heard, c.heard) << c.name;
        EXPECT_EQ(b.bus.cpuLinesDue(), SerialBus::NoneDue) << c.name;
        EXPECT_EQ(b.atn(), c.atn) << c.name;
        EXPECT_EQ(b.clock(), c.clock) << c.name;
        EXPECT_EQ(b.data(), c.data) << c.name;
    }

    // Port A also holds the VIC-II's bank: a write that leaves the lines as they are
    // sends nothing; a write at once drops one on its way.
    Bus b;
    b.bus.setCPULines(Atn);
    b.bus.writeCPULines(Atn, 20);
    EXPECT_EQ(b.bus.cpuLinesDue(), SerialBus::NoneDue);
    b.bus.writeCPULines(0, 21);
    b.bus.setCPULines(Clock);
    EXPECT_EQ(b.bus.cpuLinesDue(), SerialBus::NoneDue);
    EXPECT_EQ(b.atn(), 1);
    EXPECT_EQ(b.clock(), 0);
}

TEST(SerialBus, ADriveAnsweringInsideTheCallLeavesEveryoneWithTheLatestLevels)
{
    Bus b;
    FakeDrive d1, d2;
    b.bus.connectDevice(&d1);
    b.bus.connectDevice(&d2);
    // Drive 1 acknowledges ATN at once by pulling DATA, as the 1541's ATN gate does.
    d1.answer = [&](FakeDrive& self) { b.bus.setConnectionData(self.connection, self.last.atn ? 1 : 0); };
    b.bus.setCPULines(SerialBus::CPU_ATN_OUT);
    EXPECT_EQ(b.data(), 0);
    EXPECT_EQ(d1.last, (Heard{1, 0, 1, 0})) << "its own write comes back to it";
    EXPECT_EQ(d2.last.data, 0) << "drive 2 must not be left with the older DATA level";
    b.bus.setCPULines(0);
    EXPECT_EQ(b.data(), 1);
    EXPECT_EQ(d2.last, (Heard{0, 1, 1, 1}));
}

TEST(SerialBus, RemovedDriveReleasesItsLinesAndIsNeverCalledAgain)
{
    Bus b;
    FakeDrive d1, d2;
    b.bus.connectDevice(&d1);
    b.bus.connectDevice(&d2);
    b.bus.setConnectionData(2, 0);
    b.bus.setConnectionClock(2, 0);
    d1.heard.clear();
    d2.heard.clear();
    b.bus.disconnectDevice(&d2);
    EXPECT_EQ(b.data(), 1) << "the bus does not stay held by a device that is gone";
    EXPECT_EQ(b.clock(), 1);
    EXPECT_EQ(d1.heard, (std::vector<Heard>{{2, 1, 1, 1}})) << "the remaining drive hears the lines rise";
    EXPECT_TRUE(d2.heard.empty());
    b.bus.setCPULines(SerialBus::CPU_ATN_OUT);
    EXPECT_TRUE(d2.heard.empty());
    EXPECT_EQ(b.bus.setConnectionData(2, 0), 1) << "a stale connection number holds nothing";
    EXPECT_EQ(b.bus.getDeviceCount(), 1);
}

TEST(SerialBus, ReattachedDriveGetsAWorkingConnection)
{
    Bus b;
    FakeDrive d1, d2, d3;
    b.bus.connectDevice(&d1);
    b.bus.connectDevice(&d2);
    b.bus.setConnected(2, false);  // drive 2 switched off ...
    b.bus.disconnectDevice(&d2);   // ... then removed
    EXPECT_EQ(b.bus.connectDevice(&d3), 2) << "the free slot is used again";
    EXPECT_EQ(d3.connection, 2);
    EXPECT_EQ(b.bus.setConnectionData(2, 0), 0) << "its connection takes part in the line again";
    EXPECT_EQ(d1.last, (Heard{2, 1, 1, 0}));
    EXPECT_EQ(d3.last, (Heard{2, 1, 1, 0}));
    for (int i = 0; i < 10; ++i) {  // many removals and attachments never run out of slots
        FakeDrive d;
        b.bus.setConnectionData(2, 1);
        b.bus.disconnectDevice(&d3);
        EXPECT_EQ(b.bus.connectDevice(&d), 2);
        b.bus.disconnectDevice(&d);
        b.bus.connectDevice(&d3);
    }
    EXPECT_EQ(b.bus.getData().getConnectionCount(), 3);
}

TEST(SerialBus, SwitchingAConnectionOffLetsGoOfItsLines)
{
    Bus b;
    FakeDrive d1, d2;
    b.bus.connectDevice(&d1);
    b.bus.connectDevice(&d2);
    b.bus.setConnectionData(1, 0);
    d2.heard.clear();
    b.bus.setConnected(1, false);
    EXPECT_EQ(b.data(), 1);
    EXPECT_EQ(d2.heard, (std::vector<Heard>{{1, 1, 1, 1}}));
    EXPECT_EQ(b.bus.setConnectionData(1, 0), 1) << "a switched-off connection holds nothing";
    b.bus.setConnected(1, true);
    EXPECT_EQ(b.data(), 0) << "back on, its stored level counts again";
}

TEST(SerialBus, LineStateIgnoresConnectionsItDoesNotHave)
{
    LineState line;
    bool changed = false;
    EXPECT_EQ(line.setLevel(3, 0, changed), 1);
    EXPECT_FALSE(changed);
    EXPECT_EQ(line.getConnectionLevel(3), 1);
    EXPECT_EQ(line.setLevel(-1, 0, changed), 1);
    line.setConnected(99, false);
    line.setConnected(-5, false);
    EXPECT_EQ(line.setLevel(0, 0, changed), 0);
    EXPECT_TRUE(changed);
}

TEST(SerialBus, NoPinsAndNoCells)
{
    Bus b;
    EXPECT_THROW(b.bus.setPins(0, 0, 0), std::runtime_error);
    EXPECT_THROW(b.bus.getPins(0), std::runtime_error);
    b.bus.write(0, 0);  // a debugger poking at the bus device changes nothing
    EXPECT_EQ(b.bus.peek(0), 0xFF);
    EXPECT_EQ(b.bus.read(0), 0xFF);
}

// --- State ---

void busyBus(Bus& b, FakeDrive& d1, FakeDrive& d2)
{
    b.bus.connectDevice(&d1);
    b.bus.connectDevice(&d2);
    b.bus.setCPULines(SerialBus::CPU_ATN_OUT | SerialBus::CPU_DATA_OUT);
    b.bus.setConnectionClock(1, 0);
    b.bus.setConnectionData(2, 0);
    b.bus.setConnected(2, false);
}

void expectSameLines(const Bus& a, const Bus& b)
{
    for (auto [la, lb] : {std::pair{&a.bus.getATN(), &b.bus.getATN()}, std::pair{&a.bus.getClock(), &b.bus.getClock()},
                          std::pair{&a.bus.getData(), &b.bus.getData()}}) {
        ASSERT_EQ(la->getConnectionCount(), lb->getConnectionCount());
        EXPECT_EQ(la->getLevel(), lb->getLevel());
        for (int i = 0; i < la->getConnectionCount(); ++i) {
            EXPECT_EQ(la->getConnectionLevel(i), lb->getConnectionLevel(i)) << i;
            EXPECT_EQ(la->isConnected(i), lb->isConnected(i)) << i;
        }
    }
}

TEST(SerialBus, ConfigurationRoundTrip)
{
    Bus a, b;
    FakeDrive a1, a2, b1, b2;
    busyBus(a, a1, a2);
    b.bus.connectDevice(&b1);
    b.bus.connectDevice(&b2);
    b1.heard.clear();
    ConfigurationMap map;
    a.bus.saveConfiguration(map);
    const ConfigurationMap* clock = map.FindMap("Clock");
    ASSERT_NE(clock, nullptr);
    int32_t connections = 0;
    EXPECT_TRUE(clock->GetInt("Connections", connections));
    EXPECT_EQ(connections, 3);
    bool level = true;
    EXPECT_TRUE(clock->GetBool("S1", level));
    EXPECT_FALSE(level);
    ASSERT_NE(map.FindMap("ATN"), nullptr);
    ASSERT_NE(map.FindMap("Data"), nullptr);
    b.bus.loadConfiguration(map);
    expectSameLines(a, b);
    EXPECT_TRUE(b1.heard.empty()) << "a restore calls no device";
}

TEST(SerialBus, ChunkRoundTripAndLayout)
{
    Bus a, b;
    FakeDrive a1, a2, b1, b2;
    busyBus(a, a1, a2);
    b.bus.connectDevice(&b1);
    b.bus.connectDevice(&b2);
    PlaybackRecorder recorder(nullptr);
    a.bus.saveState(recorder);
    ASSERT_EQ(recorder.WriteOffset(), 9u + 16u + 9u);
    recorder.SetReadOffset(0);
    EXPECT_EQ(recorder.ReadChunkHeader(), MakeChunkTag("IECB"));
    EXPECT_EQ(recorder.ReadInt32(), 3u);
    EXPECT_EQ(recorder.ReadByte(), 2) << "ATN, C64: low and connected";
    recorder.SetReadOffset(9 + 4 + 3 + 4 + 2);
    EXPECT_EQ(recorder.ReadByte(), 0) << "DATA, drive 2: low and switched off";
    recorder.SetReadOffset(recorder.WriteOffset() - 4);
    EXPECT_EQ(recorder.ReadInt32(), 0u) << "the chunk ends with a 32-bit 0";

    recorder.SetReadOffset(0);
    b1.heard.clear();
    ASSERT_TRUE(b.bus.restoreState(recorder));
    EXPECT_EQ(recorder.ReadOffset(), recorder.WriteOffset());
    expectSameLines(a, b);
    EXPECT_TRUE(b1.heard.empty());
}

// A state is saved between two cycles: a C64 write still on its way is kept (the
// chunk's closing word, a configuration key) and comes due at once after a restore;
// a state without one has none.
TEST(SerialBus, APendingC64WriteIsSavedAndDueAtOnceAfterARestore)
{
    for (bool chunk : {false, true}) {
        Bus a, b;
        FakeDrive da, db;
        a.bus.connectDevice(&da);
        b.bus.connectDevice(&db);
        a.bus.writeCPULines(SerialBus::CPU_ATN_OUT | SerialBus::CPU_CLOCK_OUT, 500);
        b.bus.writeCPULines(SerialBus::CPU_DATA_OUT, 7);
        ConfigurationMap map;
        PlaybackRecorder recorder(nullptr);
        if (chunk) {
            a.bus.saveState(recorder);
            recorder.SetReadOffset(0);
            ASSERT_TRUE(b.bus.restoreState(recorder));
        } else {
            a.bus.saveConfiguration(map);
            ASSERT_TRUE(b.bus.loadConfiguration(map));
        }
        EXPECT_EQ(b.bus.cpuLinesDue(), 0u) << chunk;
        EXPECT_EQ(b.atn(), 1) << chunk;
        b.bus.applyCPULines();
        EXPECT_EQ(b.atn(), 0) << chunk;
        EXPECT_EQ(b.clock(), 0) << chunk;
        EXPECT_EQ(b.data(), 1) << chunk;

        // Saved with nothing pending: nothing pending after the restore.
        Bus c;
        c.bus.writeCPULines(SerialBus::CPU_DATA_OUT, 7);
        ConfigurationMap settled;
        b.bus.saveConfiguration(settled);
        PlaybackRecorder second(nullptr);
        b.bus.saveState(second);
        second.SetReadOffset(0);
        if (chunk)
            ASSERT_TRUE(c.bus.restoreState(second));
        else
            ASSERT_TRUE(c.bus.loadConfiguration(settled));
        EXPECT_EQ(c.bus.cpuLinesDue(), SerialBus::NoneDue) << chunk;
    }
}

TEST(SerialBus, RestoreWithFewerDrivesKeepsTheCountsOfNow)
{
    Bus a, b;
    FakeDrive a1, a2, b1;
    busyBus(a, a1, a2);
    a.bus.setConnected(2, true);  // drive 2 holds DATA low in the saved state
    b.bus.connectDevice(&b1);
    PlaybackRecorder recorder(nullptr);
    a.bus.saveState(recorder);
    recorder.SetReadOffset(0);
    ASSERT_TRUE(b.bus.restoreState(recorder));
    EXPECT_EQ(b.bus.getData().getConnectionCount(), 2);
    EXPECT_EQ(b.clock(), 0) << "drive 1's CLOCK comes back";
    EXPECT_EQ(b.data(), 0) << "the C64's DATA comes back";
    b.bus.setCPULines(0);
    EXPECT_EQ(b.data(), 1) << "nothing of the absent drive 2 holds DATA";
}

TEST(SerialBus, RestoreNeverLetsAGoneDriveHoldALine)
{
    Bus b;
    FakeDrive d1, d2;
    b.bus.connectDevice(&d1);
    b.bus.connectDevice(&d2);
    b.bus.setConnectionData(2, 0);
    PlaybackRecorder recorder(nullptr);
    b.bus.saveState(recorder);
    b.bus.disconnectDevice(&d2);
    recorder.SetReadOffset(0);
    ASSERT_TRUE(b.bus.restoreState(recorder));
    EXPECT_EQ(b.data(), 1);
    ConfigurationMap map;
    b.bus.connectDevice(&d2);
    b.bus.setConnectionData(2, 0);
    b.bus.saveConfiguration(map);
    b.bus.disconnectDevice(&d2);
    b.bus.loadConfiguration(map);
    EXPECT_EQ(b.data(), 1);
}

TEST(SerialBus, RestoreRefusesCountsWithoutRoomAndCutChunks)
{
    Bus b;
    FakeDrive d1;
    b.bus.connectDevice(&d1);
    b.bus.setConnectionClock(1, 0);

    // Each chunk: its tag, then 32-bit values (-1 stands for one byte of 3).
    const std::pair<const char*, std::vector<int>> chunks[] = {
        {"IECB", std::vector<int>(1, 200)},  // a count with no room, bytes follow
        {"IECB", {2, -1}},                   // cut short
        {"KYBD", {0}},                       // another chunk
    };
    for (const auto& [tag, values] : chunks) {
        PlaybackRecorder recorder(nullptr);
        recorder.BeginChunk(MakeChunkTag(tag[0], tag[1], tag[2], tag[3]));
        for (int v : values) {
            if (v < 0)
                recorder.WriteByte(3);
            else
                recorder.WriteInt32(static_cast<uint32_t>(v));
        }
        if (values[0] == 200)
            for (int i = 0; i < 200; ++i)
                recorder.WriteByte(3);
        recorder.EndChunk();
        recorder.SetReadOffset(0);
        EXPECT_FALSE(b.bus.restoreState(recorder)) << tag << " " << values[0];
    }
    EXPECT_EQ(b.clock(), 0) << "a refused chunk changes nothing";
    EXPECT_TRUE(b.bus.getClock().isConnected(1));

    ConfigurationMap map;
    ConfigurationMap* atn = map.AddMap("ATN");
    atn->SetInt("Connections", 1000);
    atn->SetBool("C9", false);
    b.bus.loadConfiguration(map);  // more connections than room: only five are read
    EXPECT_EQ(b.bus.getATN().getConnectionCount(), 2);
}

TEST(SerialBus, TraceLinesGoToTheSerialModule)
{
    zarn::test::TraceLines t(SerialBus::TraceModuleSerial, "Serial", TraceLevel::Verbose);
    SerialBus bus(&t.trace);
    FakeDrive d;
    bus.connectDevice(&d);
    bus.setCPULines(SerialBus::CPU_ATN_OUT | SerialBus::CPU_DATA_OUT);
    bus.setConnectionClock(1, 0);
    // A level the connection holds already is traced as well.
    bus.setConnectionClock(1, 0);
    bus.setConnectionData(1, 1);
    EXPECT_EQ(t.lines, (std::vector<std::string>{"I Serial CPU->Lines: Atn[Low] Clock[Released] Data[Low]",
                                                 "I Serial Lines: Atn[Low] Clock[Released] Data[Low]",
                                                 "V Serial Connection[1]->Line: Clock[Low] -> Line[Low]",
                                                 "V Serial Connection[1]->Line: Clock[Low] -> Line[Low]",
                                                 "V Serial Connection[1]->Line: Data[Released] -> Line[Low]"}));
}

}  // namespace
