// Standard MIDI file of the SID's voices: format 1, one track per voice, division 480
// ticks per quarter note. Each track begins with the tempo, the text "ZARN64" and the
// track name "OSC1".."OSC3"; notes come from the gate edges (note number from the
// frequency registers through the PAL note table), program changes from waveform
// changes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/OSC.h"

namespace zarn::midi {

constexpr uint16_t Division = 480;
constexpr uint8_t NoData = 255;
constexpr uint8_t StatusNoteOff = 8;
constexpr uint8_t StatusNoteOn = 9;
constexpr uint8_t StatusProgramChange = 12;
// Beats per minute the file can state: 60,000,000 / tempo must fit in 3 bytes.
constexpr int32_t MinTempo = 4;
constexpr int32_t MaxTempo = 10000;

struct MidiTrackEvent {
    int32_t delta = 0;  // ticks since the track's previous event
    uint8_t status = 0;  // high nibble of the status byte
    uint8_t channel = 0;
    uint8_t data1 = NoData;
    uint8_t data2 = NoData;
    bool operator==(const MidiTrackEvent&) const = default;
};

// The MIDI variable-length quantity of the low 28 bits of value: 1 to 4 bytes.
struct VarLength {
    std::array<uint8_t, 4> bytes = {};
    int32_t count = 0;
};
VarLength EncodeVarLength(uint32_t value);

int32_t ClampTempo(int32_t tempo);

// The track events of one voice (track 0..2) from its note events. Ticks are counted
// from `startCycle` at `tempo` beats per minute and `clockRate` cycles per second.
std::vector<MidiTrackEvent> BuildTrackEvents(const std::vector<OSCEvent>& events, int32_t track,
                                             uint64_t startCycle, int32_t tempo, double clockRate);

// The whole file. The time origin is `currentCycle`, lowered to the first event of any
// voice.
std::vector<uint8_t> BuildMidiFile(const std::array<std::vector<OSCEvent>, 3>& voices, uint64_t currentCycle,
                                   int32_t tempo, double clockRate);

}  // namespace zarn::midi
