// The MIDI-to-SID player against a SID stand-in that keeps its 32 register images
// and the order of the writes, as the SID's bus interface shows them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/Listeners.h"
#include "drive/TraceLines.h"
#include "machine/MidiSID.h"
#include "machine/MidiTestSupport.h"

namespace {

using zarn::test::SidImage;

class Player : public IInfoCallback {
public:
    // At the default level only warnings and worse are collected. A test that wants the line for
    // each note or controller must ask for Verbose.
    explicit Player(TraceLevel level = TraceLevel::Warning)
        : traced(MidiSID::TraceModuleMidiSid, "MIDI-SID", level), midi(&sid, &traced.trace)
    {
        midi.getInfoDispatcher().add(this);
    }
    ~Player() { midi.getInfoDispatcher().remove(this); }

    // A message as the host's MIDI input delivers it, then the emulation thread's turn.
    void send(int32_t channel, int32_t status, int32_t data1, int32_t data2)
    {
        // The tests number channels 1 to 16 as the settings do, while onMIDIMessage takes 0 to 15.
        midi.onMIDIMessage(channel - 1, status, data1, data2);
        midi.applyPendingMessages();
    }
    void noteOn(int32_t channel, int32_t note, int32_t velocity = 100) { send(channel, MidiSID::NoteOn, note, velocity); }
    void controller(int32_t channel, int32_t number, int32_t value)
    {
        send(channel, MidiSID::ControlChange, number, value);
    }
    void playAllOn(int32_t channel)
    {
        for (int32_t v = 0; v < MidiSID::Voices; ++v)
            midi.setPlayChannel(v, channel);
    }

    // The data is a pointer to a four-byte channel number, counted from 1. It is copied at once,
    // so the list does not depend on the pointer later.
    void OnInfo(uint32_t id, uint8_t byte, const void* data, int32_t length) override
    {
        ASSERT_EQ(id, MidiSID::InfoMidiChannel);
        ASSERT_EQ(byte, 0);
        ASSERT_EQ(length, 4);
        channels.push_back(*static_cast<const int32_t*>(data));
    }

    zarn::test::TraceLines traced;
    SidImage sid;
    MidiSID midi;
    std::vector<std::string>& lines = traced.lines;
    std::vector<int32_t> channels;
};

}  // namespace

// ---- Notes ----

// Index 60 (C5 in this table) on PAL is 8912 = $22D0; an octave down 4456.
TEST(MidiSIDNotes, NoteWritesTheTableFrequencyAndGate)
{
    struct Case {
        bool ntsc;
        int32_t note, transpose;
        uint16_t frequency;
    };
    // Note plus transpose is the table index. 106 lies above the last index, 95, and comes down an
    // octave to 94.
    const Case cases[] = {
        {false, 60, 0, 8912},    // $22D0
        {false, 60, -12, 4456},  // index 48
        {false, 57, 0, 7494},    // A4 = 440 Hz
        {false, 106, 0, 63520},  // index 94
        {true, 60, 0, 8584},     // the NTSC table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "note " << c.note << " transpose " << c.transpose);
        Player p;
        p.midi.setNTSC(c.ntsc);
        p.midi.setPlayChannel(1, 3);
        p.midi.setTranspose(1, c.transpose);
        p.noteOn(3, c.note);
        EXPECT_EQ(p.sid.frequency(1), c.frequency);
        // Each voice has a block of seven registers, so voice index 1 starts at 7 and its gate is
        // bit 0 of register 7 + CR.
        EXPECT_EQ(p.sid.reg[7 + MidiSID::CR] & 1, 1);
        EXPECT_EQ(p.sid.frequency(0), 0);  // other voices untouched
        EXPECT_EQ(p.sid.frequency(2), 0);
    }
    Player p;
    p.midi.setPlayChannel(0, 1);
    p.noteOn(1, 60);
    EXPECT_EQ(p.sid.reg[0], 0xD0);
    EXPECT_EQ(p.sid.reg[1], 0x22);
}

TEST(MidiSIDNotes, NotesOutsideTheTableKeepTheirPitchClass)
{
    struct Case {
        int32_t note, transpose, index;
    };
    // Sums above 95 fold into the top octave, 84 to 95: 127 gives 84 + 43 % 12 = 91. Negative sums
    // fold into 0 to 11, so 2 - 12 = -10 gives 2. The huge transposes check that the folding also
    // holds at the ends of the int32_t range, where the remainder of a negative number must be
    // brought back above zero.
    const Case cases[] = {
        {127, 0, 91},  {2, -12, 2},   {0, -1, 11},  {95, 0, 95},  {96, 0, 84},
        {0, 0, 0},     {60, 2000000000, 84 + (60 + 2000000000 - 84) % 12},
        {0, -2147483647 - 1, (((-2147483647LL - 1) % 12) + 12) % 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MidiSID::noteIndex(c.note, c.transpose), c.index) << c.note << " " << c.transpose;
}

TEST(MidiSIDNotes, NoteOffOrVelocityZeroClearsTheGateOfWhateverSounds)
{
    Player p;
    p.midi.setPlayChannel(0, 1);
    // The waveform is set beforehand to show that notes change only the gate bit of this register.
    p.sid.reg[MidiSID::CR] = 0x40;  // pulse
    p.noteOn(1, 60);
    EXPECT_EQ(p.sid.reg[MidiSID::CR], 0x41);
    p.noteOn(1, 64, 0);
    EXPECT_EQ(p.sid.reg[MidiSID::CR], 0x40);
    EXPECT_EQ(p.sid.frequency(0), 11229);  // the released note's frequency (index 64)
    p.noteOn(1, 60);
    // Note 60 was sounding and 72 is released, yet the gate closes, since a note-off is not
    // matched against the note being played.
    p.send(1, MidiSID::NoteOff, 72, 64);  // another note's note-off
    EXPECT_EQ(p.sid.reg[MidiSID::CR], 0x40);
}

// Velocity s = velocity >> 3 sets the volume, the sustain, and inverted the attack
// and decay.
TEST(MidiSIDNotes, VelocityOptions)
{
    struct Case {
        int32_t options, velocity;
        uint8_t modevol, ad, sr;
    };
    // Velocity 64 gives s = 8 and sustain 0x80. Attack and decay use 15 - s: velocity 16 gives s =
    // 2 and so 13 in both nibbles, 0xDD, while velocity 127 gives 0. Velocities 1 and 7 both shift
    // down to 0 and give the slowest attack, 0xF0.
    const Case cases[] = {
        {0, 127, 0x00, 0x00, 0x00},
        {MidiSID::VelocityVolume, 127, 0x0F, 0x00, 0x00},
        {MidiSID::VelocitySustain, 64, 0x00, 0x00, 0x80},
        {MidiSID::VelocityAttack, 127, 0x00, 0x00, 0x00},
        {MidiSID::VelocityAttack, 7, 0x00, 0xF0, 0x00},
        {MidiSID::VelocityAttack, 1, 0x00, 0xF0, 0x00},
        {MidiSID::VelocityAttack | MidiSID::VelocityDecay, 16, 0x00, 0xDD, 0x00},
        {15, 255, 0x0F, 0x00, 0xF0},  // a velocity above 127 counts as 127
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "options " << c.options << " velocity " << c.velocity);
        Player p;
        p.midi.setPlayChannel(2, 1);
        p.midi.setVelocityOptions(2, c.options);
        p.noteOn(1, 60, c.velocity);
        EXPECT_EQ(p.sid.reg[MidiSID::MODEVOL], c.modevol);
        EXPECT_EQ(p.sid.reg[14 + MidiSID::AD], c.ad);
        EXPECT_EQ(p.sid.reg[14 + MidiSID::SR], c.sr);
    }
}

// ---- Channels ----

TEST(MidiSIDChannels, UnsetNeverReactsZeroReactsToEveryChannel)
{
    Player p;
    p.midi.setPlayChannel(0, 0);
    p.midi.setPlayChannel(1, 5);
    for (int32_t channel = 1; channel <= 16; ++channel)
        p.noteOn(channel, 60);
    size_t voice0 = 0, voice1 = 0, voice2 = 0;
    // Counts the writes to each voice's control register. A note writes it once, so each total is
    // the number of notes that voice took.
    for (const auto& [reg, value] : p.sid.writes) {
        voice0 += reg == MidiSID::CR;
        voice1 += reg == 7 + MidiSID::CR;
        voice2 += reg == 14 + MidiSID::CR;
    }
    // Voice 0 with channel 0 took all 16 notes, voice 1 just the one on channel 5, and voice 2,
    // left unset, took none.
    EXPECT_EQ(voice0, 16u);
    EXPECT_EQ(voice1, 1u);
    EXPECT_EQ(voice2, 0u);
    EXPECT_EQ(p.channels.size(), 16u);  // every message is told to the info listeners
    EXPECT_EQ(p.channels.back(), 16);
}

// Control channels 0 take every program change; only an exact control channel, or
// the voice chosen with controller 0, takes the voice controllers.
TEST(MidiSIDChannels, ProgramChangeAndSelectedVoice)
{
    Player p;
    for (int32_t v = 0; v < MidiSID::Voices; ++v)
        p.midi.setControlChannel(v, 0);
    p.midi.setControllerChannel(1);
    p.send(5, MidiSID::ProgramChange, 3, 0);
    // Program 3 sets the pulse bit, 0x40, in all three voices, although the message came on
    // channel 5.
    for (int32_t v = 0; v < MidiSID::Voices; ++v)
        EXPECT_EQ(p.sid.reg[7 * v + MidiSID::CR], 0x40) << v;

    // Control channel 0 is enough for a program change but not for a voice controller, so attack
    // stays untouched.
    p.controller(5, 73, 127);  // no voice selected: nothing
    EXPECT_EQ(p.sid.reg[MidiSID::AD] | p.sid.reg[7 + MidiSID::AD] | p.sid.reg[14 + MidiSID::AD], 0);

    // The value counts voices from 1, so 2 selects index 1.
    p.controller(1, 0, 2);  // select voice 2 (index 1) on the controller channel
    EXPECT_EQ(p.midi.getSelectedVoice(), 1);
    // The selection was made on channel 1, yet the selected voice now takes a voice controller
    // sent on channel 5.
    p.controller(5, 73, 127);
    EXPECT_EQ(p.sid.reg[7 + MidiSID::AD], 0xF0);
    EXPECT_EQ(p.sid.reg[MidiSID::AD] | p.sid.reg[14 + MidiSID::AD], 0);

    p.midi.setControlChannel(2, 5);  // an exact control channel wins over the selection
    p.controller(5, 75, 127);
    EXPECT_EQ(p.sid.reg[14 + MidiSID::AD], 0x0F);
    // Only the values 1 to 3 name a voice. 4 is outside and clears the selection.
    p.controller(1, 0, 4);
    EXPECT_EQ(p.midi.getSelectedVoice(), MidiSID::NoVoice);
}

// ---- Controllers ----

TEST(MidiSIDControllers, GlobalControllers)
{
    // Each row gives registers 0x15 to 0x18 before and after one message, so it also shows which
    // bits must survive.
    struct Case {
        const char* name;
        int32_t number, value;
        uint8_t before15, before16, before17, before18;
        uint8_t after15, after16, after17, after18;
    };
    // Cutoff is the value times 16: 127 gives 2032, whose upper eight bits are 0xFE. The filter
    // mode replaces bits 4 to 6 of 0x18 and keeps bit 7 and the volume, so low-pass turns 0x8F
    // into 0x9F. Controller 83 acts on 0 and 127 and leaves the bit alone at 64.
    const Case cases[] = {
        {"cutoff 127 = 2032", 74, 127, 0x07, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x00, 0x00},
        {"cutoff keeps FCLO bits 3-7", 74, 1, 0xFF, 0x00, 0x00, 0x00, 0xF8, 0x02, 0x00, 0x00},
        {"volume 127", 7, 127, 0, 0, 0, 0x10, 0, 0, 0, 0x1F},
        {"volume 8 -> 1", 7, 8, 0, 0, 0, 0x0F, 0, 0, 0, 0x01},
        {"resonance", 71, 127, 0, 0, 0x05, 0, 0, 0, 0xF5, 0},
        {"low-pass", 70, 1, 0, 0, 0, 0x8F, 0, 0, 0, 0x9F},
        {"band-pass", 70, 2, 0, 0, 0, 0x70, 0, 0, 0, 0x20},
        {"high-pass", 70, 3, 0, 0, 0, 0x00, 0, 0, 0, 0x40},
        {"notch", 70, 4, 0, 0, 0, 0x00, 0, 0, 0, 0x50},
        {"filter off", 70, 9, 0, 0, 0, 0xFF, 0, 0, 0, 0x8F},
        {"voice 3 off", 83, 127, 0, 0, 0, 0x0F, 0, 0, 0, 0x8F},
        {"voice 3 on", 83, 0, 0, 0, 0, 0x8F, 0, 0, 0, 0x0F},
        {"voice 3 64: nothing", 83, 64, 0, 0, 0, 0x8F, 0, 0, 0, 0x8F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p;
        p.midi.setControllerChannel(2);
        p.sid.reg[0x15] = c.before15, p.sid.reg[0x16] = c.before16;
        p.sid.reg[0x17] = c.before17, p.sid.reg[0x18] = c.before18;
        p.controller(2, c.number, c.value);
        EXPECT_EQ(p.sid.reg[0x15], c.after15);
        EXPECT_EQ(p.sid.reg[0x16], c.after16);
        EXPECT_EQ(p.sid.reg[0x17], c.after17);
        EXPECT_EQ(p.sid.reg[0x18], c.after18);
        // The log is emptied so that it can show that the same message on another channel writes
        // nothing, not even an unchanged value.
        p.sid.writes.clear();
        p.controller(3, c.number, c.value);  // not the controller channel
        EXPECT_TRUE(p.sid.writes.empty());
    }
    Player p;
    p.midi.setControllerChannel(1);
    p.controller(1, 74, 127);
    // Puts the 11-bit cutoff together from the upper eight bits in 0x16 and the lower three in
    // 0x15.
    const int32_t cutoff = (p.sid.reg[0x16] << 3) | (p.sid.reg[0x15] & 7);
    EXPECT_EQ(cutoff, 2032);
}

TEST(MidiSIDControllers, VoiceControllers)
{
    struct Case {
        const char* name;
        int32_t number, value;
        int32_t reg;  // SID register of voice 3 (index 2), or a global one
        uint8_t before, after;
    };
    // The four envelope settings use value >> 3 for one nibble and keep the other: decay 64 turns
    // 0x50 into 0x58. Pulse width is value << 5, so 127 gives 0xFE0, split into 0xF and 0xE0. The
    // switches act on 127 and 0, while a value between, such as 64 or 1, leaves the bit as it was.
    const Case cases[] = {
        {"attack", 73, 127, 14 + MidiSID::AD, 0x05, 0xF5},
        {"decay", 75, 64, 14 + MidiSID::AD, 0x50, 0x58},
        {"sustain", 11, 127, 14 + MidiSID::SR, 0x03, 0xF3},
        {"release", 72, 8, 14 + MidiSID::SR, 0x30, 0x31},
        {"pulse high", 76, 127, 14 + MidiSID::PWHI, 0xA0, 0xAF},
        {"pulse low", 76, 127, 14 + MidiSID::PWLO, 0x00, 0xE0},
        {"filter route on", 80, 127, MidiSID::RESFIL, 0xF1, 0xF5},
        {"filter route off", 80, 0, MidiSID::RESFIL, 0xF7, 0xF3},
        {"filter route 64", 80, 64, MidiSID::RESFIL, 0xF1, 0xF1},
        {"sync on", 81, 127, 14 + MidiSID::CR, 0x41, 0x43},
        {"sync off", 81, 0, 14 + MidiSID::CR, 0x43, 0x41},
        {"ring on", 82, 127, 14 + MidiSID::CR, 0x11, 0x15},
        {"ring off", 82, 0, 14 + MidiSID::CR, 0x15, 0x11},
        {"ring 1", 82, 1, 14 + MidiSID::CR, 0x15, 0x15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p;
        // Channel 7 is set as the exact control channel of voice index 2, so no voice has to be
        // selected first.
        p.midi.setControlChannel(2, 7);
        p.sid.reg[c.reg] = c.before;
        p.controller(7, c.number, c.value);
        EXPECT_EQ(p.sid.reg[c.reg], c.after);
    }
}

TEST(MidiSIDControllers, TraceLines)
{
    Player p(TraceLevel::Verbose);
    p.midi.setControllerChannel(1);
    p.midi.setPlayChannel(0, 1);
    p.midi.setControlChannel(0, 1);
    p.controller(1, 74, 127);
    p.noteOn(1, 60, 100);
    p.controller(1, 83, 127);
    p.send(1, MidiSID::ProgramChange, 2, 0);
    // Each message gives one line, in the order sent. The note line shows the frequency as
    // written, 0x22D0 = 8912.
    const std::vector<std::string> expected{
        "V MIDI-SID Set Cutoff[127->2032]",
        "V MIDI-SID OSC[0] Note[60] On Velocity[100] SID-Frequ[0x22D0]",
        "V MIDI-SID Set OSC3[OFF]",
        "V MIDI-SID OSC[0] Select Wave[2]",
    };
    EXPECT_EQ(p.lines, expected);
}

// ---- Threads ----

// Messages queue until the emulation thread applies them; a flood beyond the queue
// is dropped and reported.
TEST(MidiSIDQueue, AppliedOnlyByTheEmulationThreadAndBounded)
{
    Player p;
    p.midi.setPlayChannel(0, 1);
    p.midi.onMIDIMessage(0, MidiSID::NoteOn, 60, 100);
    // Sending alone must not touch the chip, because it happens on another thread than the one
    // that owns the registers.
    EXPECT_TRUE(p.sid.writes.empty());
    p.midi.applyPendingMessages();
    EXPECT_EQ(p.sid.frequency(0), 8912);

    // Nothing drains the queue in this loop, so exactly the five messages beyond its capacity are
    // lost.
    for (uint32_t i = 0; i < MidiSID::QueueCapacity + 5; ++i)
        p.midi.onMIDIMessage(0, MidiSID::NoteOn, 60, 100);
    EXPECT_EQ(p.midi.droppedMessages(), 5u);
    p.sid.writes.clear();
    p.midi.applyPendingMessages();
    // With no velocity options a note writes three registers, both frequency bytes and the control
    // register, so the count shows that a full queue is applied whole.
    EXPECT_EQ(p.sid.writes.size(), 3u * MidiSID::QueueCapacity);
    ASSERT_FALSE(p.lines.empty());
    EXPECT_EQ(p.lines.front(), "W MIDI-SID MIDI input too fast: 5 messages dropped");
}

// The host's MIDI input thread sends while the emulation thread runs its cycles and
// drains: every note is applied, in order, and only on the emulation thread (the
// SID stand-in has no lock; the thread sanitizer watches it).
TEST(MidiSIDThread, InputThreadSendsWhileTheEmulationThreadDrains)
{
    Player p;
    // Channel 0 lets voice 0 take notes from all 16 channels used below. Every message then gives
    // one gate write, which is how the test counts them.
    p.midi.setPlayChannel(0, 0);
    constexpr int32_t Notes = 5000;
    std::atomic<bool> done{false};
    // The draining thread publishes its count here and the sender reads it to keep its distance,
    // so it must be atomic.
    std::atomic<int32_t> applied{0};
    std::thread input([&] {
        for (int32_t i = 0; i < Notes; ++i) {
            // A player's pace: never more than half a queue ahead of the machine.
            while (i - applied.load() > static_cast<int32_t>(MidiSID::QueueCapacity / 2))
                std::this_thread::yield();
            // The velocity runs from 1 to 127 and never reaches 0. A note-off would not be counted
            // as a gate, and the sender would end up waiting for it forever.
            p.midi.onMIDIMessage(i % 16, MidiSID::NoteOn, i % 96, 1 + i % 127);
        }
        done = true;
    });
    // Changes voice 1, which has no play channel, so the calls run against the drain without
    // altering the notes counted.
    std::thread settings([&] {  // the menu changes settings meanwhile
        for (int32_t i = 0; i < 1000; ++i)
            p.midi.setTranspose(1, i % 12);
    });
    int32_t gates = 0;
    for (;;) {
        // Must be read before the drain. Once done is true every message is already queued, so the
        // drain that follows gets the last ones. Read afterwards, it could end the loop with
        // messages still waiting.
        const bool last = done;
        p.midi.applyPendingMessages();  // once per machine cycle
        for (const auto& [reg, value] : p.sid.writes)
            gates += reg == MidiSID::CR && (value & 1);
        // Emptied on each pass, so that no write is counted twice.
        p.sid.writes.clear();
        // Lets the sender go on if it is waiting half a queue ahead.
        applied = gates;
        if (last)
            break;
    }
    // Both threads use the player and must have ended before it is destroyed.
    input.join();
    settings.join();
    EXPECT_EQ(gates, Notes);
    EXPECT_EQ(p.midi.droppedMessages(), 0u);
    // The size must be right before the loop below indexes the list.
    ASSERT_EQ(p.channels.size(), static_cast<size_t>(Notes));
    for (int32_t i = 0; i < Notes; ++i)
        ASSERT_EQ(p.channels[i], i % 16 + 1) << "message " << i;  // in arrival order
}
