/*
 * Translates between the values SID controls show and the bits of the chip's registers, and draws
 * the voice, envelope and note timeline views. Register getters and setters mostly go through
 * peek, poke and modify, which park the emulation thread for the access. DrawVoices and
 * DrawEnvelope take register values from a snapshot the caller passes in, while sample history,
 * clip flags and note events are asked of the chip itself without parking. SetChip supplies the
 * chip, and without one the getters return zero or false and the setters change nothing. SetTempo
 * fixes the time span that the timeline's positions and note icons are computed from.
 */
#include "app/SIDViewRenderer.h"

#include <algorithm>
#include <cmath>

#include "core/String.h"
#include "core/SystemClock.h"
#include "machine/Computer.h"
#include "machine/NoteTables.h"
#include "machine/SID6581.h"

using zarn::panels::PanelDrawer;
using zarn::panels::PanelFont;
using zarn::panels::PanelInk;
using zarn::panels::PointF;
using zarn::panels::RectF;

namespace {

// The voices' register blocks lie 7 apart, so voice 2 uses the register 14 past VCREG1. The voice
// must already have been checked to be 0 to 2.
constexpr int32_t ControlOf(int32_t voice) { return 7 * voice + SID6581::VCREG1; }
// Maps a list index to the three mode bits and back: index 3 gives bits 4, and bits 4 give index
// 3. GetFilterMode and SetFilterMode share the table, so an edit must keep it its own inverse.
constexpr int32_t FilterModeBits[8] = {0, 1, 2, 4, 3, 6, 5, 7};  // its own inverse
constexpr double BiasTable[3] = {0.0, 0.0025, 0.004};
struct FilterPair {
    int32_t frequency;
    int32_t resonanceDivisor;
};
constexpr FilterPair FilterModels[6] = {{8800, 20}, {8000, 19}, {7200, 18}, {6400, 17}, {5600, 16}, {4800, 15}};
// Register nibbles from 0 to 15, not times in milliseconds.
struct EnvelopePreset {
    int32_t attack, decay, sustain, release;
};
constexpr EnvelopePreset EnvelopePresets[4] = {{1, 2, 0, 0}, {3, 3, 13, 4}, {2, 2, 10, 5}, {0, 0, 15, 0}};

// Parks the emulation thread between two cycles for one register access.
class ClockPark {
public:
    // Pause is the last condition, so it is called only on a live, running clock and from another
    // thread than the emulation's own. parked_ records whether this object made the pause.
    explicit ClockPark(SystemClock* clock)
        : clock_(clock),
          parked_(clock && clock->IsThreadAlive() && !clock->IsEmulationThread() && !clock->IsPaused() &&
                  clock->Pause())
    {
    }
    ~ClockPark()
    {
        // A clock that was already paused stays paused, because only a pause made here is released
        // here.
        if (parked_)
            clock_->Resume();
    }
    // A copy would resume the clock a second time when it is destroyed.
    ClockPark(const ClockPark&) = delete;
    ClockPark& operator=(const ClockPark&) = delete;

private:
    SystemClock* clock_;
    bool parked_;
};

bool validVoice(int32_t voice) { return voice >= 0 && voice < 3; }

}  // namespace

SIDViewRenderer::SIDViewRenderer()
{
    // White keys (C D E F G A B) step one row up; a black key shares its neighbour's row.
    float row = 111.0f;
    // Key 0 sits at 111 and an octave has seven white steps of 3 pixels, so key 12 lands at 90 and
    // key 95 at -54. DrawNote replaces rows that fall outside the view with a marker.
    keyRows_[0] = row;
    for (int32_t key = 1; key < 96; ++key) {
        if (!IsBlackKey(key))
            row -= 3.0f;
        keyRows_[static_cast<size_t>(key)] = row;
    }
}

void SIDViewRenderer::SetChip(SID6581* sid, Computer* c64, SystemClock* clock)
{
    sid_ = sid;
    c64_ = c64;
    clock_ = clock;
    // Notes of the previous chip must not be drawn for the new one. The fetch times restart at 0
    // too, since the new chip's cycle count may be lower than the old one's.
    notes_ = {};
    lastFetch_ = {};
}

int32_t SIDViewRenderer::peek(int32_t reg)
{
    if (!sid_)
        return 0;
    // The park covers this one read only. Code that needs several accesses to belong together must
    // hold one park around them, as modify and SetCutoff do.
    ClockPark park(clock_);
    return sid_->peek(SID6581::StartAddress + reg) & 0xFF;
}

void SIDViewRenderer::poke(int32_t reg, int32_t value)
{
    if (!sid_)
        return;
    ClockPark park(clock_);
    sid_->poke(SID6581::StartAddress + reg, value & 0xFF);
}

// Reads, changes and writes a register under a single park, so the running C64 cannot write it
// between the read and the write and have its value overwritten by a stale one.
template <typename Change>
void SIDViewRenderer::modify(int32_t reg, Change change)
{
    if (!sid_)
        return;
    ClockPark park(clock_);
    const int32_t old = sid_->peek(SID6581::StartAddress + reg) & 0xFF;
    sid_->poke(SID6581::StartAddress + reg, change(old) & 0xFF);
}

// ---------------------------------------------------------------- voices

bool SIDViewRenderer::GetVoiceGate(int32_t voice) { return validVoice(voice) && (peek(ControlOf(voice)) & OSC::Gate); }

void SIDViewRenderer::SetVoiceGate(int32_t voice, bool on)
{
    if (validVoice(voice))
        modify(ControlOf(voice), [on](int32_t c) { return (c & 0xF0) | (on ? 1 : 0); });
}

bool SIDViewRenderer::GetSync(int32_t voice) { return validVoice(voice) && (peek(ControlOf(voice)) & OSC::Sync); }

void SIDViewRenderer::SetSync(int32_t voice, bool on)
{
    if (validVoice(voice))
        modify(ControlOf(voice), [on](int32_t c) { return on ? c | OSC::Sync : c & ~OSC::Sync; });
}

bool SIDViewRenderer::GetRingMod(int32_t voice)
{
    return validVoice(voice) && (peek(ControlOf(voice)) & OSC::RingMod);
}

void SIDViewRenderer::SetRingMod(int32_t voice, bool on)
{
    if (validVoice(voice))
        modify(ControlOf(voice), [on](int32_t c) { return on ? c | OSC::RingMod : c & ~OSC::RingMod; });
}

int32_t SIDViewRenderer::GetWaveform(int32_t voice)
{
    if (!validVoice(voice))
        return 0;
    // Only the high nibble selects the waveform: control 0x41 gives 4, the pulse, and so index 3.
    // Several waveform bits set together match no case and report a combination.
    switch (peek(ControlOf(voice)) >> 4) {
    case 0: return 0;
    case OSC::WaveTriangle: return 1;
    case OSC::WaveSawtooth: return 2;
    case OSC::WavePulse: return 3;
    case OSC::WaveNoise: return 4;
    default: return WaveformCombination;
    }
}

void SIDViewRenderer::SetWaveform(int32_t voice, int32_t index)
{
    constexpr int32_t Bits[5] = {0, OSC::WaveTriangle, OSC::WaveSawtooth, OSC::WavePulse, OSC::WaveNoise};
    if (!validVoice(voice))
        return;
    // An index outside 0 to 4 clears the waveform bits. Gate, sync and the other low bits are kept
    // by the mask below.
    const int32_t bits = index >= 0 && index < 5 ? Bits[index] : 0;
    modify(ControlOf(voice), [bits](int32_t c) { return (c & 0x0F) | (bits << 4); });
}

int32_t SIDViewRenderer::GetFrequency(int32_t voice)
{
    if (!validVoice(voice))
        return 0;
    // High byte 0x1C and low byte 0x32 give 0x1C32, which is 7218. This is the chip's register
    // value, not hertz.
    return peek(7 * voice + SID6581::FRELO1) | (peek(7 * voice + SID6581::FREHI1) << 8);
}

void SIDViewRenderer::SetFrequency(int32_t voice, int32_t frequency)
{
    if (!validVoice(voice))
        return;
    poke(7 * voice + SID6581::FRELO1, frequency & 0xFF);
    poke(7 * voice + SID6581::FREHI1, (frequency >> 8) & 0xFF);
}

int32_t SIDViewRenderer::GetPulseWidth(int32_t voice)
{
    if (!validVoice(voice))
        return 0;
    // The width has 12 bits, so only the low nibble of the high register counts: 0x08 and 0x00
    // give 2048 of 4096.
    return peek(7 * voice + SID6581::PWLO1) | ((peek(7 * voice + SID6581::PWHI1) & 0x0F) << 8);
}

void SIDViewRenderer::SetPulseWidth(int32_t voice, int32_t width)
{
    if (!validVoice(voice))
        return;
    poke(7 * voice + SID6581::PWLO1, width & 0xFF);
    // Bits above the twelfth are dropped, so a width of 4096 is written as 0.
    poke(7 * voice + SID6581::PWHI1, (width / 256) & 0x0F);
}

// Attack and decay share one register, as do sustain and release, with the first of each pair in
// the high nibble: 0x29 is attack 2 and decay 9.
int32_t SIDViewRenderer::GetAttack(int32_t voice) { return validVoice(voice) ? peek(7 * voice + SID6581::ATDCY1) >> 4 : 0; }
int32_t SIDViewRenderer::GetDecay(int32_t voice) { return validVoice(voice) ? peek(7 * voice + SID6581::ATDCY1) & 0x0F : 0; }
int32_t SIDViewRenderer::GetSustain(int32_t voice) { return validVoice(voice) ? peek(7 * voice + SID6581::SUREL1) >> 4 : 0; }
int32_t SIDViewRenderer::GetRelease(int32_t voice) { return validVoice(voice) ? peek(7 * voice + SID6581::SUREL1) & 0x0F : 0; }

void SIDViewRenderer::SetEnvelope(int32_t voice, int32_t attack, int32_t decay, int32_t sustain, int32_t release)
{
    if (!validVoice(voice))
        return;
    // Both registers are replaced whole, so a caller changing one value must pass the other three
    // as they are. Each value is cut to four bits, which turns 16 into 0.
    poke(7 * voice + SID6581::ATDCY1, ((attack & 0x0F) << 4) | (decay & 0x0F));
    poke(7 * voice + SID6581::SUREL1, ((sustain & 0x0F) << 4) | (release & 0x0F));
}

void SIDViewRenderer::ApplyEnvelopePreset(int32_t voice, int32_t preset)
{
    // Presets count from 1, so preset 2 is the table's second row: 3, 3, 13, 4. This path needs
    // the computer rather than the chip pointer, as the envelope is set through it.
    if (!validVoice(voice) || preset < 1 || preset > 4 || !c64_)
        return;
    const EnvelopePreset& p = EnvelopePresets[preset - 1];
    ClockPark park(clock_);
    c64_->setSIDEnvelope(voice, p.attack, p.decay, p.sustain, p.release);
}

// ---------------------------------------------------------------- filter and volume

bool SIDViewRenderer::GetFilterRoute(int32_t voice)
{
    return validVoice(voice) && (peek(SID6581::RESON) & (1 << voice));
}

void SIDViewRenderer::SetFilterRoute(int32_t voice, bool on)
{
    // The low bits of this register route the voices, voice 2 being bit value 4, while the high
    // nibble holds the resonance. Changing one must preserve the other.
    if (validVoice(voice))
        modify(SID6581::RESON, [voice, on](int32_t r) { return on ? r | (1 << voice) : r & ~(1 << voice); });
}

int32_t SIDViewRenderer::GetResonance() { return peek(SID6581::RESON) >> 4; }

void SIDViewRenderer::SetResonance(int32_t resonance)
{
    modify(SID6581::RESON, [resonance](int32_t r) { return (r & 0x0F) | ((resonance & 0x0F) << 4); });
}

// The cutoff has 11 bits, the low three in CUTLO: 1029 is stored as 128 in CUTHI and 5 in CUTLO.
int32_t SIDViewRenderer::GetCutoff() { return peek(SID6581::CUTHI) * 8 + (peek(SID6581::CUTLO) & 7); }

void SIDViewRenderer::SetCutoff(int32_t cutoff)
{
    if (!sid_)
        return;
    // One park spans both writes, so the chip never runs a cycle with half of the old cutoff and
    // half of the new.
    ClockPark park(clock_);
    const int32_t low = sid_->peek(SID6581::StartAddress + SID6581::CUTLO) & 0xFF;
    sid_->poke(SID6581::StartAddress + SID6581::CUTLO, (low & 0xF0) | (cutoff & 7));
    sid_->poke(SID6581::StartAddress + SID6581::CUTHI, (cutoff / 8) & 0xFF);
}

int32_t SIDViewRenderer::GetFilterMode() { return FilterModeBits[(peek(SID6581::SIGVOL) >> 4) & 7]; }

void SIDViewRenderer::SetFilterMode(int32_t index)
{
    const int32_t bits = FilterModeBits[index & 7];
    // The mask 0x8F keeps the volume and bit 7, which is not one of the mode bits. With 0x0F in
    // the register, index 5 becomes bits 6 and the result is 0x6F.
    modify(SID6581::SIGVOL, [bits](int32_t v) { return (v & 0x8F) | (bits << 4); });
}

int32_t SIDViewRenderer::GetVolume() { return peek(SID6581::SIGVOL) & 0x0F; }

void SIDViewRenderer::SetVolume(int32_t volume)
{
    modify(SID6581::SIGVOL, [volume](int32_t v) { return (v & 0xF0) | (volume & 0x0F); });
}

// ---------------------------------------------------------------- options

void SIDViewRenderer::SetPseudoStereo(bool on)
{
    if (sid_)
        sid_->setPseudoStereo(on);
}

void SIDViewRenderer::SetBias(int32_t index)
{
    // An index out of range takes the nearest entry, so 7 gives 0.004. SetFilterModel ignores such
    // an index instead.
    if (sid_)
        sid_->setBias(BiasTable[std::clamp(index, 0, 2)]);
}

void SIDViewRenderer::SetFilterModel(int32_t index)
{
    if (!sid_ || index < 0 || index > 5)
        return;
    // Our filter's cutoff curve is fixed (cutoff x 4 + 30 Hz): the model sets how
    // strongly resonance feeds back, and the filter is recomputed with it.
    ClockPark park(clock_);
    // The divisor falls from 20 at index 0 to 15 at index 5.
    sid_->setResonanceDivisor(static_cast<float>(FilterModels[index].resonanceDivisor));
}

void SIDViewRenderer::SetTempo(float beatsPerMinute, float beatsPerWindow)
{
    // Written as negated comparisons so that NaN is refused along with zero and negative values;
    // the old tempo then stays. Both numbers are divided by below.
    if (!(beatsPerMinute > 0.0f) || !(beatsPerWindow > 0.0f))
        return;
    tempo_ = beatsPerMinute;
    beatsPerWindow_ = beatsPerWindow;
    // At 120 beats a minute and 8 beats per window, the window lasts 60 / 15 = 4 seconds and a
    // beat 0.5 seconds.
    windowSeconds_ = 60.0f / (tempo_ / beatsPerWindow_);
    beatSeconds_ = 60.0f / tempo_;
}

// ---------------------------------------------------------------- voices view

void SIDViewRenderer::DrawVoices(PanelDrawer& drawer, const zarn::panels::SidValues& values, float width)
{
    for (int32_t v = 0; v < 3; ++v) {
        const uint8_t control = values.registers[static_cast<size_t>(ControlOf(v))];
        int32_t icon = 0;
        // With combined waveforms the lowest bit wins: 0x61 shows the sawtooth, at full opacity
        // because the gate is on. Without a waveform bit no icon is drawn.
        if (control & 0x10)
            icon = IconTriangle;
        else if (control & 0x20)
            icon = IconSawtooth;
        else if (control & 0x40)
            icon = IconPulse;
        else if (control & 0x80)
            icon = IconNoise;
        const float x = 200.0f + 30.0f * static_cast<float>(v);
        if (icon)
            drawer.Icon(icon, {x, -29.0f, x + 25.0f, -4.0f}, (control & OSC::Gate) ? 1.0f : 0.4f);
    }
    drawer.Line({0.0f, 40.0f}, {width, 40.0f}, PanelInk::Grey, 1.0f, false);

    if (sid_) {
        // The newest 1024 mixed samples, oldest first; every second one is drawn.
        constexpr int32_t Samples = 1024;
        const uint32_t end = sid_->getHistoryIndex();
        // Adding the history's length first keeps the start from going below zero while the index
        // is smaller than 1024.
        const int32_t first = static_cast<int32_t>(end + SID6581::HistorySize - Samples);
        PointF previous{};
        for (int32_t i = 0; i < Samples / 2; ++i) {
            int32_t s = sid_->getHistory(first + 2 * i);
            if (i > 0)
                s = std::clamp(s, -32765, 32765);
            // Two samples take two pixels. Dividing by 820 brings the largest clamped value to
            // just under 40, so the curve stays between the clip lines at 0 and 80.
            const PointF point{2.0f * static_cast<float>(i), 40.0f + static_cast<float>(s) / 820.0f};
            if (i > 0) {
                // A segment is 2 pixels wide and must begin left of width - 5, so the curve ends
                // before the right edge in a narrow panel.
                if (!(previous.x < width - 5.0f))
                    break;
                drawer.Line(previous, point, PanelInk::Wave, 1.0f, false);
            }
            previous = point;
        }
    }

    const bool low = sid_ && sid_->takeClipLow();
    const bool high = sid_ && sid_->takeClipHigh();
    // Negative samples are drawn above the middle line, so low clipping colours the top line and
    // high clipping the bottom one.
    drawer.Line({0.0f, 0.0f}, {width, 0.0f}, low ? PanelInk::Red : PanelInk::Grey, 1.0f, true);
    drawer.Line({0.0f, 80.0f}, {width, 80.0f}, high ? PanelInk::Red : PanelInk::Grey, 1.0f, true);
}

// ---------------------------------------------------------------- envelope view

void SIDViewRenderer::DrawEnvelope(PanelDrawer& drawer, const zarn::panels::SidValues& values, int32_t voice)
{
    if (!validVoice(voice))
        return;
    const uint8_t ad = values.registers[static_cast<size_t>(7 * voice + SID6581::ATDCY1)];
    const uint8_t sr = values.registers[static_cast<size_t>(7 * voice + SID6581::SUREL1)];
    const float a = static_cast<float>(AttackMs[ad >> 4]);
    const float d = static_cast<float>(DecayMs[ad & 0x0F]);
    const float r = static_cast<float>(DecayMs[sr & 0x0F]);
    // Sustain has no duration of its own, so it is given the average of the other three. For 100,
    // 200 and 300 ms that is 200, and the corners fall at 37.5, 112.5, 187.5 and 300 pixels. The
    // minimum of 20 keeps very short envelopes readable.
    const float s = std::max(20.0f, (a + d + r) / 3.0f);
    const float total = a + d + r + s;
    // Always 300 pixels across, whatever the element's width.
    const auto span = [total](float length) { return 300.0f * length / total; };
    const float x1 = span(a), x2 = x1 + span(d), x3 = x2 + span(s), x4 = x3 + span(r);
    // Sustain 15 lies at the top, 0 on the base line at 45, and 10 at 15 pixels down.
    const float y = static_cast<float>(15 - (sr >> 4)) * 3.0f;

    drawer.Line({0.0f, 45.0f}, {x1, 0.0f}, PanelInk::DimGrey, 2.0f, false);
    drawer.Line({x1, 0.0f}, {x2, y}, PanelInk::DimGrey, 2.0f, false);
    // Dashed, because the length of this part does not come from the registers.
    drawer.Line({x2, y}, {x3, y}, PanelInk::DimGrey, 2.0f, true);
    drawer.Line({x3, y}, {x4, 45.0f}, PanelInk::DimGrey, 2.0f, false);

    const auto label = [&drawer](float ms, float left, float top) {
        drawer.Text(FormatString("%.0fms", ms), PanelFont::Small, {left, top, left + 60.0f, top + 12.0f},
                    PanelInk::Black);
    };
    label(a, x1 / 2.0f, 45.0f + (0.0f - 45.0f) * 0.66f);
    label(d, (x1 + x2) / 2.0f, 0.0f + (y - 0.0f) * 0.33f);
    label(r, (x3 + x4) / 2.0f, y + (45.0f - y) * 0.5f);
}

// ---------------------------------------------------------------- MIDI timeline

bool SIDViewRenderer::IsBlackKey(int32_t key)
{
    // Key 0 is a C. The key must not be negative, as the remainder would then be negative too and
    // fall to the default.
    switch (key % 12) {
    case 0: case 2: case 4: case 5: case 7: case 9: case 11: return false;
    default: return true;
    }
}

int32_t SIDViewRenderer::KeyOfFrequency(int32_t frequency, bool ntsc)
{
    const zarn::notes::NoteValues& table = ntsc ? zarn::notes::NtscNoteValues : zarn::notes::PalNoteValues;
    // Takes the first note at or above the frequency, so the table must be in ascending order and
    // a value between two notes counts as the higher one. A frequency above the last entry gives
    // key 0.
    for (int32_t key = 0; key < zarn::notes::NoteCount; ++key)
        if (table[static_cast<size_t>(key)] >= frequency)
            return key;
    return 0;
}

int32_t SIDViewRenderer::NoteIcon(uint64_t length) const
{
    // Handled first, since the division below needs a length above zero.
    if (length == 0)
        return IconWholeNote + 4;
    const double seconds = static_cast<double>(length) / TimelineCyclesPerSecond;
    // Compares four beats with the note's length. With a beat of 0.5 seconds and a note of 0.5
    // seconds, 0.5 - 4 is -3.5, cut to -3, and k becomes 2. The clamp keeps k within the five
    // icons.
    const double o = std::trunc(0.5 - 4.0 * beatSeconds_ / seconds);
    const int32_t k = static_cast<int32_t>(std::clamp(-o - 1.0, 0.0, 4.0));
    return IconWholeNote + k;
}

void SIDViewRenderer::DrawNote(PanelDrawer& drawer, int32_t frequency, uint64_t start, uint64_t length, uint64_t now,
                               bool ntsc, float width, float height)
{
    // Cycles are unsigned, so a start later than now would wrap to a huge age without this test.
    const uint64_t elapsed = now > start ? now - start : 0;
    // The right edge is the present: in a 4 second window 400 pixels wide, a note begun one second
    // ago stands 100 pixels from it.
    const double age = static_cast<double>(elapsed) / TimelineCyclesPerSecond * width / windowSeconds_;
    if (age > width)
        return;
    const float left = width - static_cast<float>(age);
    const int32_t key = KeyOfFrequency(frequency, ntsc);
    const float y = KeyRow(key);
    RectF box;
    // A note too low or too high for the view becomes a small block at that edge, still at its
    // place in time.
    if (y + 25.0f > height) {
        box = {left + 7.0f, height - 7.0f, left + 15.0f, height};
        drawer.Fill(box, PanelInk::DimGrey);
    } else if (y < -18.0f) {
        box = {left + 7.0f, 18.0f, left + 15.0f, 25.0f};
        drawer.Fill(box, PanelInk::DimGrey);
    } else {
        box = {left, y, left + 25.0f, y + 25.0f};
        drawer.Icon(NoteIcon(length), box, 1.0f);
    }
    // A black key shares its row with the white key below it, so the sign is what tells the two
    // apart. It follows the box, and so marks edge blocks as well.
    if (IsBlackKey(key))
        drawer.Text("#", PanelFont::Value, {box.left + 19.0f, box.top + 16.0f, box.left + 20.0f, box.top + 25.0f},
                    PanelInk::Black);
}

void SIDViewRenderer::DrawMidiTimeline(PanelDrawer& drawer, bool ntsc, float width, float height)
{
    if (!sid_)
        return;
    const bool fileRecording = sid_->isMidiFileRecording();
    const uint64_t endCycle = sid_->getMidiEndCycle();
    if (fileRecording && sid_->getCurrentCycle() < endCycle) {
        const uint64_t remaining = endCycle - sid_->getCurrentCycle();
        // 985248 cycles count as a second and 59114880, sixty times as many, as a minute: 88672320
        // cycles left show 01:30.
        drawer.Text(FormatString("%02llu:%02llu", static_cast<unsigned long long>(remaining / 59114880),
                                 static_cast<unsigned long long>((remaining / 985248) % 60)),
                    PanelFont::Value, {width - 100.0f, -20.0f, width - 20.0f, -2.0f}, PanelInk::DarkRed);
    }
    // Two staves of five lines. The 6 pixel spacing equals two white key steps of keyRows_.
    for (float y : {18.0f, 24.0f, 30.0f, 36.0f, 42.0f, 54.0f, 60.0f, 66.0f, 72.0f, 78.0f})
        drawer.Line({0.0f, y}, {width, y}, PanelInk::Black, 1.0f, false);

    const auto window = static_cast<uint64_t>(static_cast<double>(windowSeconds_) * TimelineCyclesPerSecond);
    for (int32_t v = 0; v < 3; ++v) {
        const uint64_t now = sid_->getCurrentCycle();
        // Each voice's events are fetched again only after FetchInterval cycles. In between, the
        // kept events are drawn against the newer time, so the notes still move smoothly to the
        // left.
        if (lastFetch_[static_cast<size_t>(v)] + FetchInterval < now) {
            // Keep the voices' notes recorded while the view is shown; a named file
            // recording keeps them anyway and is left alone.
            if (!sid_->isMidiFileRecording())
                sid_->startMidiRecording(nullptr, window + RecordMargin, 0);
            // Until a full window has passed, the fetch starts at cycle 0 instead of wrapping
            // below it.
            notes_[static_cast<size_t>(v)] = sid_->getNoteEvents(v, now > window ? now - window : 0, now);
            lastFetch_[static_cast<size_t>(v)] = now;
        }
        int32_t frequency = 0, noteFrequency = 0;
        bool on = false;
        uint64_t start = 0;
        for (const OSCEvent& event : notes_[static_cast<size_t>(v)]) {
            switch (event.type) {
            // Each event replaces one byte of the running frequency: 0x1C32 followed by a high
            // byte of 0x1D gives 0x1D32.
            case OSC::EventFreqHi: frequency = (frequency & 0x00FF) | (event.value << 8); break;
            case OSC::EventFreqLo: frequency = (frequency & 0xFF00) | event.value; break;
            case OSC::EventGate:
                if (event.value == 1 && !on) {
                    on = true;
                    start = event.cycle;
                    // The pitch is held from the moment the gate opens, so later frequency changes
                    // such as vibrato do not move the note.
                    noteFrequency = frequency;
                } else if (event.value != 1 && on) {
                    // Each note is drawn once, with the length it had.
                    DrawNote(drawer, noteFrequency, start, event.cycle - start, now, ntsc, width, height);
                    on = false;
                }
                break;
            default: break;
            }
        }
        // A note whose gate is still open has no end event, so its length runs up to now and its
        // icon can change while it is held.
        if (on)
            DrawNote(drawer, noteFrequency, start, now > start ? now - start : 0, now, ntsc, width, height);
    }
}
