// MIDI recordings of the SID's voices and the standard MIDI file they give.
#include "machine/MidiFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/SystemTrace.h"
#include "machine/SID6581.h"
#include "platform/Files.h"

namespace {

using namespace zarn::midi;

constexpr int32_t Base = 0xD400;

// Turns each callback into one line of text, so a test can compare order, name and result
// together. An unnamed recording arrives with a null name, which must be replaced because building
// a std::string from a null pointer is undefined.
struct Listener final : IMidiRecordCallback {
    std::vector<std::string> log;
    void OnMidiRecordingStarted(const char* fileName) override
    {
        log.push_back(std::string("start ") + (fileName ? fileName : "(null)"));
    }
    void OnMidiRecordingStopped(const char* fileName, uint32_t result) override
    {
        log.push_back(std::string("stop ") + (fileName ? fileName : "(null)") + " " + std::to_string(result));
    }
};

// The trace is declared before the chip because the chip is given its address. The listener is
// taken off the callback list in the destructor body, while the chip and the listener both still
// exist.
struct MidiHarness {
    SystemTrace trace{nullptr, "C64"};
    SID6581 sid{"SID", &trace, nullptr};
    Listener listener;
    uint64_t cycle = 0;

    MidiHarness()
    {
        trace.SetConsoleOutput(nullptr);
        sid.getMidiRecordCallback().add(&listener);
    }
    ~MidiHarness() { sid.getMidiRecordCallback().remove(&listener); }
    void write(int32_t reg, int32_t value) { sid.write(Base + reg, value); }
    // The counter is raised before each clock, so the first cycle is 1 and, after a run, cycle
    // holds the last one clocked. A register write that follows is recorded with that number.
    void run(uint64_t cycles)
    {
        for (uint64_t i = 0; i < cycles; ++i)
            sid.clock(++cycle);
    }
};

std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes;
    // Reads at most 1 MiB. A failed read marks the test as failed but does not stop it, so the
    // comparison that follows still runs.
    EXPECT_TRUE(zarn::platform::ReadWholeFile(path, 1 << 20, bytes));
    return bytes;
}

void append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

std::vector<uint8_t> header()
{
    // Chunk length 6, then format 1, three tracks and 0x01E0 = 480 ticks per quarter note.
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0x01, 0xE0};
}

// Track prologue at 120 bpm (500,000 us per quarter) with the given length.
void trackStart(std::vector<uint8_t>& out, uint8_t length, char digit)
{
    // The length counts what follows these eight bytes: 7 for the tempo, 10 for the text, 8 for
    // the name and 4 for the end mark make 29 in a bare track. Events add to that, and one byte
    // holds it up to 255.
    append(out, {'M', 'T', 'r', 'k', 0, 0, 0, length});
    append(out, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    append(out, {0x00, 0xFF, 0x01, 0x06, 'Z', 'A', 'R', 'N', '6', '4'});
    append(out, {0x00, 0xFF, 0x03, 0x04, 'O', 'S', 'C', static_cast<uint8_t>(digit)});
}

void trackEnd(std::vector<uint8_t>& out) { append(out, {0x00, 0xFF, 0x2F, 0x00}); }

TEST(MidiFile, VariableLengthQuantities)
{
    struct Case {
        uint32_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
        {0x200000, {0x81, 0x80, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0x10000000, {0x00}},  // bits above 27 are dropped
    };
    for (const Case& c : cases) {
        // Each byte carries seven bits, highest group first, and all but the last have bit 7 set.
        // So 128 is 1 * 128 + 0 and gives 0x81 0x00. Only the first count bytes of the array are
        // compared.
        const VarLength v = EncodeVarLength(c.value);
        EXPECT_EQ(std::vector<uint8_t>(v.bytes.begin(), v.bytes.begin() + v.count), c.bytes) << c.value;
    }
}

TEST(MidiFile, TrackEventsFromGateEdgesFrequencyAndWaveform)
{
    const std::vector<OSCEvent> events = {
        {100, OSC::EventFreqLo, 0x58},  // 7000: the first note not below is 56 (7074)
        {100, OSC::EventFreqHi, 0x1B},
        {100, OSC::EventSustain, 15},   // sustain 15 plays with velocity 0
        {100, OSC::EventWave, 4},
        {100, OSC::EventGate, 1},
        {200, OSC::EventGate, 1},       // a second gate-on while a note sounds: nothing
        {100 + 985249, OSC::EventRelease, 0},
        {100 + 985249, OSC::EventGate, 0},
        {100 + 2 * 985249, OSC::EventGate, 0},  // gate-off without a note: nothing
    };
    // Voice index 1 goes out on channel nibble 2. Times are taken relative to the start cycle 100,
    // so the events at 100 get delta 0. Release 0 becomes the note-off velocity 127.
    const std::vector<MidiTrackEvent> out = BuildTrackEvents(events, 1, 100, 90, 985249.0);
    const std::vector<MidiTrackEvent> expected = {
        {0, StatusProgramChange, 2, 4, NoData},
        {0, StatusNoteOn, 2, 56, 0},
        {720, StatusNoteOff, 2, 56, 127},  // one second at 90 bpm is 720 ticks
    };
    EXPECT_EQ(out, expected);
}

// Deltas come from absolute tick times: events 1.5 ticks apart alternate 1 and 2
// ticks instead of losing half a tick each.
TEST(MidiFile, DeltasDoNotAccumulateRounding)
{
    // 120 quarters of 480 ticks a minute are 960 ticks a second, so one tick is about 1026.3
    // cycles.
    const double cyclesPerTick = 985249.0 / (120 * 480 / 60.0);
    std::vector<OSCEvent> events;
    // The wave number differs from the one before at every step, so no event repeats its
    // predecessor.
    for (int32_t i = 0; i < 200; ++i)
        events.push_back({static_cast<uint64_t>(i * 1.5 * cyclesPerTick + 0.5), OSC::EventWave,
                          static_cast<uint8_t>(i & 15)});
    const std::vector<MidiTrackEvent> out = BuildTrackEvents(events, 0, 0, 120, 985249.0);
    int64_t total = 0;
    for (const MidiTrackEvent& e : out)
        total += e.delta;
    // The last event lies at 199 * 1.5 = 298.5 ticks. Rounding every delta on its own would drift
    // to about 199 or 398.
    EXPECT_NEAR(static_cast<double>(total), 199 * 1.5, 1.0);
}

TEST(MidiFile, RecordedVoiceGivesAByteExactFile)
{
    MidiHarness h;
    const std::filesystem::path file = zarn::test::scratchDir() / "voice.mid";
    h.run(50);
    // The limit is about ten seconds of cycles, far beyond this run, so the explicit stop ends the
    // recording and not the timer.
    h.sid.startMidiRecording(file.c_str(), 10 * 985248ull, 120);
    h.run(50);
    // These writes come 50 cycles after the start, about 0.05 ticks, which rounds to the delta 0
    // expected below.
    h.write(SID6581::FRELO1, 0x46);  // 7494: note 57
    h.write(SID6581::FREHI1, 0x1D);
    h.write(SID6581::VCREG1, 0x11);  // triangle (program 1), gate on
    h.run(985249);
    // The waveform bits stay as they were, so only a note-off follows and no second program
    // change.
    h.write(SID6581::VCREG1, 0x10);  // gate off one second later
    h.sid.stopMidiRecording();

    std::vector<uint8_t> expected = header();
    // The events add 3 bytes of program change, 4 of note-on and 5 of note-off, whose delta takes
    // two bytes: 7 * 128 + 64 = 960.
    trackStart(expected, 29 + 12, '1');
    append(expected, {0x00, 0xC1, 0x01});              // program change, channel 1
    append(expected, {0x00, 0x91, 0x39, 0x7F});        // note on 57, velocity 127 (sustain 0)
    append(expected, {0x87, 0x40, 0x81, 0x39, 0x7F});  // 960 ticks later: note off
    trackEnd(expected);
    for (char digit : {'2', '3'}) {
        trackStart(expected, 29, digit);
        trackEnd(expected);
    }
    EXPECT_EQ(readFile(file), expected);
    EXPECT_EQ(h.listener.log, (std::vector<std::string>{"start " + file.string(), "stop " + file.string() + " 0"}));
    EXPECT_EQ(h.sid.getMidiEndCycle(), 0u);
}

TEST(MidiFile, EmptyRecordingHasThreeBareTracks)
{
    MidiHarness h;
    const std::filesystem::path file = zarn::test::scratchDir() / "empty.mid";
    // No register is written while this runs, so the tracks hold just their prologue and end mark.
    h.sid.startMidiRecording(file.c_str(), 1000, 120);
    h.run(10);
    h.sid.stopMidiRecording();
    std::vector<uint8_t> expected = header();
    for (char digit : {'1', '2', '3'}) {
        trackStart(expected, 29, digit);
        trackEnd(expected);
    }
    EXPECT_EQ(readFile(file), expected);
}

TEST(MidiFile, RecordingEndsOnTheCycleAfterItsDuration)
{
    MidiHarness h;
    const std::filesystem::path file = zarn::test::scratchDir() / "timed.mid";
    h.sid.startMidiRecording(file.c_str(), 100, 120);
    // The recording starts at cycle 0. Cycle 100 still belongs to it, and cycle 101 writes the
    // file and adds the stop line to the log.
    h.run(100);
    EXPECT_FALSE(std::filesystem::exists(file));
    h.run(1);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(h.listener.log.size(), 2u);
}

TEST(MidiFile, SecondNamedStartIsIgnoredAndAnUnnamedOneBecomesNamed)
{
    MidiHarness h;
    const std::filesystem::path dir = zarn::test::scratchDir();
    h.sid.startMidiRecording(nullptr, 1000000, 120);  // the timeline view's recording
    h.run(10);
    // Sets the gate with no waveform bit, which stores a single event.
    h.write(SID6581::VCREG1, 0x01);
    h.sid.startMidiRecording((dir / "a.mid").c_str(), 1000000, 120);
    // With a.mid already being recorded, this call changes nothing and does not reach the listener
    // either.
    h.sid.startMidiRecording((dir / "b.mid").c_str(), 1000000, 120);
    EXPECT_EQ(h.listener.log, (std::vector<std::string>{"start (null)", "start " + (dir / "a.mid").string()}));
    EXPECT_EQ(h.sid.voice(0).getNoteEvents(0, ~0ull).size(), 1u) << "the events of the unnamed recording stay";
    h.sid.stopMidiRecording();
    EXPECT_TRUE(std::filesystem::exists(dir / "a.mid"));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.mid"));
    // The first stop ended the named recording. The unnamed one beneath it is still running, and
    // this second stop reports its end.
    h.sid.stopMidiRecording();
    EXPECT_EQ(h.listener.log.back(), "stop (null) 0");
}

TEST(MidiFile, FailedWriteIsReportedAndKeepsTheOldFile)
{
    MidiHarness h;
    const std::filesystem::path missing = zarn::test::scratchDir() / "no-such-folder" / "x.mid";
    // The missing folder does not matter until the file is written at the stop. The error code
    // then reaches the listener as the result, and a direct writeMidiFile returns the same code.
    h.sid.startMidiRecording(missing.c_str(), 1000, 120);
    h.sid.stopMidiRecording();
    EXPECT_EQ(h.listener.log.back(), "stop " + missing.string() + " " + std::to_string(ENOENT));
    EXPECT_EQ(h.sid.writeMidiFile(120, missing.string()), ENOENT);

    const std::filesystem::path file = zarn::test::scratchDir() / "keep.mid";
    ASSERT_TRUE(zarn::platform::WriteFileAtomic(file, std::string_view("old")));
    EXPECT_EQ(h.sid.writeMidiFile(120, file.string()), 0);
    // A 14-byte header and three bare tracks, each 8 bytes of chunk header plus 29 of content,
    // have replaced the three old bytes.
    EXPECT_EQ(readFile(file).size(), 14u + 3 * 37u);
}

// The store keeps the window's events plus what tells the note at its start.
TEST(MidiFile, RecordWindowDropsOldEventsButKeepsTheNoteState)
{
    MidiHarness h;
    h.sid.voice(0).startRecording(1000);
    // Runs up to an absolute cycle. Calls must go forward, since an earlier cycle would wrap the
    // unsigned difference to a huge count.
    auto at = [&](uint64_t cycle) { h.run(cycle - h.cycle); };
    at(10);
    h.write(SID6581::FRELO1, 0x01);
    h.write(SID6581::FREHI1, 0x02);
    h.write(SID6581::VCREG1, 0x01);
    at(20);
    h.write(SID6581::VCREG1, 0x00);
    at(3000);
    h.write(SID6581::FRELO1, 0x03);
    h.write(SID6581::FREHI1, 0x04);
    at(4000);
    h.write(SID6581::VCREG1, 0x01);
    at(9000);
    h.write(SID6581::FRELO1, 0x05);
    // At cycle 9000 a window of 1000 starts at 8000. The events from 3000 and 4000 are older but
    // stay, because they give the pitch and gate at that point. Those from 10 and 20 have been
    // replaced by them and are gone.
    const std::vector<OSCEvent> expected = {
        {3000, OSC::EventFreqLo, 0x03},
        {3000, OSC::EventFreqHi, 0x04},
        {4000, OSC::EventGate, 1},
        {9000, OSC::EventFreqLo, 0x05},
    };
    EXPECT_EQ(h.sid.voice(0).getNoteEvents(0, ~0ull), expected);
    EXPECT_EQ(h.sid.voice(0).getNoteEvents(8500, 9000), expected);
    // The gate-on at 4000 lies just past the end, which leaves the two frequency bytes.
    EXPECT_EQ(h.sid.voice(0).getNoteEvents(3500, 3999).size(), 2u) << "from the state start to cycle 3999";
    // A start after the last stored event gives an empty list, without the note state.
    EXPECT_TRUE(h.sid.voice(0).getNoteEvents(9001, ~0ull).empty());
}

}  // namespace
