/*
 * Turns the recorded register events of three voices into the bytes of a MIDI file. BuildMidiFile
 * picks one time origin for all voices, has BuildTrackEvents translate each voice's list into
 * timed messages, and then writes them as one track per voice. A track's length stands before its
 * data, so the messages are measured in one pass and written in a second, and both passes must
 * count the same bytes. The event lists must be in cycle order, because the origin is taken from
 * their first entries and each delta from the event before.
 */
#include "machine/MidiFile.h"

#include <algorithm>
#include <string_view>

#include "machine/NoteTables.h"

namespace zarn::midi {

namespace {

// Most significant byte first, as MIDI files need: 480 in 2 bytes gives 01 E0. Bits above the
// requested bytes are dropped.
void putBE(std::vector<uint8_t>& out, uint32_t value, int32_t bytes)
{
    for (int32_t i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Adds neither a length nor a terminator; where the format needs a length byte, the caller writes
// it first.
void putText(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Velocity from a sustain or release nibble: a long sound plays soft.
uint8_t velocity(uint8_t nibble)
{
    // Nibble 0 gives 15 * 8.47 = 127.05, cut to 127; 8 gives 59 and 15 gives 0. A value above 15
    // would turn negative, and the clamp below makes it 0.
    const int32_t v = static_cast<int32_t>(static_cast<float>(15 - int32_t{nibble}) * 8.47f);
    return static_cast<uint8_t>(std::clamp(v, 0, 127));
}

// The track's fixed events: tempo (7 bytes), text (10), name (8), end of track (4).
constexpr uint32_t FixedTrackBytes = 29;

}  // namespace

VarLength EncodeVarLength(uint32_t value)
{
    VarLength v;
    // More than 28 bits would need a fifth byte, which the array does not have.
    value &= 0x0FFFFFFF;
    int32_t groups = 1;
    // The highest group in use decides the length, so the tests run from the top down. Zero
    // matches none of them and still takes one byte.
    if (value & (0x7Fu << 21))
        groups = 4;
    else if (value & (0x7Fu << 14))
        groups = 3;
    else if (value & (0x7Fu << 7))
        groups = 2;
    for (int32_t i = 0; i < groups; ++i) {
        const int32_t shift = 7 * (groups - 1 - i);
        // Every byte but the last carries the continuation bit. For 480 there are two groups, 3
        // and 0x60, which become 83 60.
        v.bytes[i] = static_cast<uint8_t>(((value >> shift) & 0x7F) | (i + 1 < groups ? 0x80 : 0));
    }
    v.count = groups;
    return v;
}

int32_t ClampTempo(int32_t tempo) { return std::clamp(tempo, MinTempo, MaxTempo); }

std::vector<MidiTrackEvent> BuildTrackEvents(const std::vector<OSCEvent>& events, int32_t track,
                                             uint64_t startCycle, int32_t tempo, double clockRate)
{
    std::vector<MidiTrackEvent> out;
    // At 120 beats per minute there are 120 * 480 / 60 = 960 ticks a second; with 1,000,000 cycles
    // a second that is 0.00096 ticks per cycle. clockRate must not be zero.
    const double ticksPerCycle = ClampTempo(tempo) * static_cast<double>(Division) / 60.0 / clockRate;
    // Tracks 0 to 2 use channel nibbles 1 to 3, so nibble 0 stays unused.
    const uint8_t channel = static_cast<uint8_t>((track + 1) & 15);
    bool noteOn = false;
    uint16_t frequency = 0;
    uint8_t sustain = 0, release = 0, note = 0;
    // Deltas are differences of absolute tick times, so rounding never accumulates
    // over a long recording.
    int64_t previousTicks = 0;
    auto emit = [&](uint64_t cycle, uint8_t status, uint8_t data1, uint8_t data2) {
        // The subtraction is unsigned, so no event may lie before startCycle. Events 1.6 ticks
        // apart fall at 1.6, 3.2 and 4.8, cut to 1, 3 and 4, which gives deltas of 1, 2 and 1.
        const int64_t ticks = static_cast<int64_t>(static_cast<double>(cycle - startCycle) * ticksPerCycle);
        out.push_back({static_cast<int32_t>(ticks - previousTicks), status, channel, data1, data2});
        previousTicks = ticks;
    };
    for (const OSCEvent& e : events) {
        switch (e.type) {
        // The two halves arrive as separate events, so each replaces its own byte and keeps the
        // other. Nothing is emitted here: a frequency change during a note does not alter the
        // sounding note.
        case OSC::EventFreqHi: frequency = static_cast<uint16_t>((e.value << 8) | (frequency & 0xFF)); break;
        case OSC::EventFreqLo: frequency = static_cast<uint16_t>((frequency & 0xFF00) | e.value); break;
        case OSC::EventSustain: sustain = e.value; break;
        case OSC::EventRelease: release = e.value; break;
        case OSC::EventGate:
            // Only a change of the gate counts; a repeated on or off is ignored.
            if (e.value == 1 && !noteOn) {
                noteOn = true;
                // The number is kept until the gate closes, so the note-off names the same note
                // even if the frequency has moved since.
                note = static_cast<uint8_t>(zarn::notes::PalNoteIndex(frequency));
                emit(e.cycle, StatusNoteOn, note, velocity(sustain));
            } else if (e.value != 1 && noteOn) {
                noteOn = false;
                emit(e.cycle, StatusNoteOff, note, velocity(release));
            }
            break;
        case OSC::EventWave: emit(e.cycle, StatusProgramChange, e.value, NoData); break;
        default: break;  // attack and decay do not show in the file
        }
    }
    return out;
}

std::vector<uint8_t> BuildMidiFile(const std::array<std::vector<OSCEvent>, 3>& voices, uint64_t currentCycle,
                                   int32_t tempo, double clockRate)
{
    // Clamped before use because the tempo event below divides by it; the tick scale gets the same
    // value.
    tempo = ClampTempo(tempo);
    // One origin for all voices keeps the tracks aligned. With no events at all it stays at
    // currentCycle.
    uint64_t start = currentCycle;
    for (const auto& list : voices)
        if (!list.empty())
            start = std::min(start, list.front().cycle);

    std::vector<uint8_t> out;
    putText(out, "MThd");
    // The header's length: three fields of 2 bytes each follow.
    putBE(out, 6, 4);
    putBE(out, 1, 2);  // format 1: simultaneous tracks
    putBE(out, 3, 2);
    putBE(out, Division, 2);

    for (int32_t t = 0; t < 3; ++t) {
        const std::vector<MidiTrackEvent> events = BuildTrackEvents(voices[t], t, start, tempo, clockRate);
        // Starts with the fixed events, then adds delta, status and data bytes per message. A note
        // at delta 0 adds 1 + 1 + 2 = 4 bytes, a program change 3.
        uint32_t length = FixedTrackBytes;
        for (const MidiTrackEvent& e : events)
            length += static_cast<uint32_t>(EncodeVarLength(static_cast<uint32_t>(e.delta)).count) + 1 +
                      (e.data1 != NoData ? 1 : 0) + (e.data2 != NoData ? 1 : 0);
        putText(out, "MTrk");
        putBE(out, length, 4);
        out.insert(out.end(), {0x00, 0xFF, 0x51, 0x03});
        // Microseconds per quarter note: 120 beats per minute gives 500,000, written as 07 A1 20.
        putBE(out, static_cast<uint32_t>(60000000 / tempo), 3);
        out.insert(out.end(), {0x00, 0xFF, 0x01, 0x06});
        putText(out, "ZARN64");
        out.insert(out.end(), {0x00, 0xFF, 0x03, 0x04, 'O', 'S', 'C', static_cast<uint8_t>('1' + t)});
        for (const MidiTrackEvent& e : events) {
            const VarLength delta = EncodeVarLength(static_cast<uint32_t>(e.delta));
            out.insert(out.end(), delta.bytes.begin(), delta.bytes.begin() + delta.count);
            // Each message carries its own status byte, as the length above assumes. Note-on with
            // channel nibble 1 gives 0x91.
            out.push_back(static_cast<uint8_t>((e.status << 4) | e.channel));
            if (e.data1 != NoData)
                out.push_back(e.data1);
            if (e.data2 != NoData)
                out.push_back(e.data2);
        }
        out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
    }
    return out;
}

}  // namespace zarn::midi
