// SIDViewRenderer: the SID menu's access to the C64's SID and its three views.
//
// Registers: the getters and setters read and write $D400-$D418 for the menu's
// actions (gate, waveform, frequency, pulse width, envelope, ring modulation, sync,
// filter routing, resonance, cutoff, filter mode, volume). They run on the menu's
// thread while the emulation thread clocks the chip, so each one parks the clock
// between two cycles for its read or write (nothing is parked when no emulation
// thread runs, or on the emulation thread itself). Reads use the chip's peek: the
// control registers, RESON and SIGVOL show the chip's live state, the write-only
// registers the byte last written. Writes use its poke.
//
// Views, drawn on the menu renderer's thread from the registers the emulation thread
// publishes once per frame and the chip's own published output ring, clip flags and
// cycle: the voices with the output wave (80 high), each voice's envelope (50 high)
// and the MIDI timeline of the notes the voices played (100 high, two staves). The
// timeline keeps an unnamed note recording of the voices running while it is shown
// and fetches their notes at most every 200,000 cycles.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "app/PanelDrawer.h"
#include "app/PanelValues.h"
#include "machine/OSC.h"

class Computer;
class SID6581;
class SystemClock;

class SIDViewRenderer {
public:
    static constexpr double TimelineCyclesPerSecond = 985248.0;
    static constexpr uint64_t FetchInterval = 200000;  // cycles between two note fetches
    static constexpr uint64_t RecordMargin = 300000;   // the note recording outlasts the window by this

    // Icons of the views.
    static constexpr int32_t IconPulse = 381, IconNoise = 382, IconSawtooth = 383, IconTriangle = 384;
    static constexpr int32_t IconWholeNote = 421;  // to 425, the sixteenth note

    SIDViewRenderer();

    // The C64's SID (null: none; every getter then answers 0 and setters do nothing)
    // and the clock to park around register access (null: none is parked).
    void SetChip(SID6581* sid, Computer* c64, SystemClock* clock);
    SID6581* GetSID() const { return sid_; }

    // --- registers; voices 0..2 ---
    bool GetVoiceGate(int32_t voice);
    // control := (control AND $F0) OR on: clears sync, ring modulation and test too.
    void SetVoiceGate(int32_t voice, bool on);
    bool GetSync(int32_t voice);
    void SetSync(int32_t voice, bool on);
    bool GetRingMod(int32_t voice);
    void SetRingMod(int32_t voice, bool on);
    // 0 none, 1 triangle, 2 sawtooth, 3 pulse, 4 noise, 5 a combination.
    static constexpr int32_t WaveformCombination = 5;
    int32_t GetWaveform(int32_t voice);
    void SetWaveform(int32_t voice, int32_t index);
    int32_t GetFrequency(int32_t voice);
    void SetFrequency(int32_t voice, int32_t frequency);
    int32_t GetPulseWidth(int32_t voice);
    void SetPulseWidth(int32_t voice, int32_t width);
    int32_t GetAttack(int32_t voice);
    int32_t GetDecay(int32_t voice);
    int32_t GetSustain(int32_t voice);
    int32_t GetRelease(int32_t voice);
    void SetEnvelope(int32_t voice, int32_t attack, int32_t decay, int32_t sustain, int32_t release);
    // Presets 1-4; any other changes nothing.
    void ApplyEnvelopePreset(int32_t voice, int32_t preset);
    bool GetFilterRoute(int32_t voice);
    void SetFilterRoute(int32_t voice, bool on);
    int32_t GetResonance();
    void SetResonance(int32_t resonance);
    int32_t GetCutoff();
    void SetCutoff(int32_t cutoff);
    // Index 0-7: none, low, band, high, low+band, band+high, low+high, all three.
    int32_t GetFilterMode();
    void SetFilterMode(int32_t index);
    int32_t GetVolume();
    void SetVolume(int32_t volume);

    // --- options ---
    void SetPseudoStereo(bool on);
    void SetBias(int32_t index);  // clamped to 0..2
    // 0..5; any other changes nothing.
    void SetFilterModel(int32_t index);
    void SetTempo(float beatsPerMinute, float beatsPerWindow);
    float GetTempo() const { return tempo_; }
    float GetWindowSeconds() const { return windowSeconds_; }
    float GetBeatSeconds() const { return beatSeconds_; }

    // --- views (renderer thread) ---
    void DrawVoices(zarn::panels::PanelDrawer& drawer, const zarn::panels::SidValues& values, float width);
    void DrawEnvelope(zarn::panels::PanelDrawer& drawer, const zarn::panels::SidValues& values, int32_t voice);
    void DrawMidiTimeline(zarn::panels::PanelDrawer& drawer, bool ntsc, float width, float height);
    // One note of frequency value f that began at `start` and lasted `length` cycles.
    void DrawNote(zarn::panels::PanelDrawer& drawer, int32_t frequency, uint64_t start, uint64_t length, uint64_t now,
                  bool ntsc, float width, float height);

    // Vertical position of each key's note row (key 0 the lowest C).
    float KeyRow(int32_t key) const { return keyRows_[static_cast<size_t>(key)]; }
    // The key of a frequency value: the first note whose value is not below it.
    static int32_t KeyOfFrequency(int32_t frequency, bool ntsc);
    static bool IsBlackKey(int32_t key);
    // The note icon (421 whole .. 425 sixteenth) for a length in cycles.
    int32_t NoteIcon(uint64_t length) const;

    static constexpr std::array<int32_t, 16> AttackMs{2, 8, 16, 24, 38, 56, 68, 80, 100, 250, 500, 800, 1000, 3000, 5000, 8000};
    static constexpr std::array<int32_t, 16> DecayMs{6, 24, 48, 72, 114, 168, 204, 240, 300, 750, 1500, 2400, 3000, 9000, 15000, 24000};

private:
    int32_t peek(int32_t reg);
    void poke(int32_t reg, int32_t value);
    // Read-modify-write of one register in one parking of the clock.
    template <typename Change>
    void modify(int32_t reg, Change change);

    SID6581* sid_ = nullptr;      // not owned
    Computer* c64_ = nullptr;     // not owned
    SystemClock* clock_ = nullptr;  // not owned
    float tempo_ = 80.0f;
    float beatsPerWindow_ = 5.0f;
    float windowSeconds_ = 3.75f;
    float beatSeconds_ = 0.75f;
    std::array<float, 96> keyRows_{};
    std::array<std::vector<OSCEvent>, 3> notes_;
    std::array<uint64_t, 3> lastFetch_{};
};
