// OSC: one voice of the MOS 6581 SID: a 24-bit phase accumulator, the four waveforms,
// the 23-bit noise generator, hard sync and ring modulation with its neighbours, and
// the ADSR envelope. The SID steps each voice once per machine cycle.
//
// The envelope: a 15-bit rate counter (an LFSR on the chip, 32767 states) matches the
// period of the phase's rate; in the step after a match it restarts, and the level
// (attack), or the exponential counter and after it the level (decay, release),
// moves one to three steps later. A gate edge reaches the phase two or three steps
// after the write (an attack runs a step at the decay rate first); ENV3 reads the
// level as it was when the last step began.
//
// A step advances only the envelope, the accumulator and the LFSR; the waveform and
// voice outputs are computed when the mixer or an OSC3/ENV3 read asks for them (about
// once per 45 cycles), from the state after the last step. They equal what the step
// would have computed, except where that state moved on without a step: hard sync
// freezes the step's outputs until the next step. Combined waveforms are the exception
// that steps eagerly: with noise among them, their output writes zero bits back into
// the LFSR (noise with pulse, whose output the 6581 holds at 0, only in the steps that
// clock the LFSR), and with sawtooth among them a low top output bit pulls
// accumulator bit 23 low (6581).
//
// The accumulator powers up at $555555 (OSC3 of a still voice reads sawtooth $55,
// triangle $AA); the reset line leaves it, TEST clears it. Ring modulation folds the
// triangle where bit 23 XOR the modulator's inverted bit 23 is set, and only while
// sawtooth is off.
//
// The noise LFSR: bit 0 takes bit 22 XOR bit 17; the shift comes two steps after
// accumulator bit 19 rises. Output bits 11..4 are LFSR bits 20, 18, 14, 11, 9, 5, 2, 0.
// TEST stops the clock: the LFSR cells drift to ones only after NoiseFillSteps; the
// falling TEST edge shifts once with bit 17 inverted (bit 22 reads as one).
//
// Waveform 0 (6581): no waveform drives the D/A converter, whose inputs keep the
// last output (OSC3 reads it, the voice sounds it) for FloatingHoldCycles, then 0.
//
// Registers of a voice (offset within its seven): FRELO FREHI PWLO PWHI VCREG ATDCY
// SUREL. VCREG bits: GATE, SYNC, RING MOD, TEST, then TRIANGLE, SAWTOOTH, PULSE, NOISE.
//
// NOT MODELLED
// - Combined waveforms without noise are approximated: the AND of the selected
//   waveforms, where a bit survives only when both neighbours survive too (the chip's
//   zero bits pull their neighbours down), and without the top bit where sawtooth and
//   triangle meet. The real 6581 outputs differ chip by chip.
// - The exponential counter restarts in the step of an attack's match (the real one
//   a step later).
// - The waveform D/A converter's non-linearity, and the pulse width register's own
//   step of latency (a new width counts at once).
// - The floating output's fade: it holds its whole value, then reads 0 at once (the
//   chip loses its bits over a few thousand cycles).
//
// References: MOS 6581 SID datasheet; reSID documentation of the envelope rate
// periods and the exponential counter's periods (1, 2, 4, 8, 16, 30 at the levels
// 255, 93, 54, 26, 14, 6), of the LFSR's taps and its shift pipeline; the public
// noise write-back test programs for the write-back cases.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "core/IPersistentState.h"
#include "core/Relaxed.h"
#include "core/SystemTrace.h"

class PlaybackRecorder;

// One register write of a voice that a note recording keeps (OSC::EventType).
struct OSCEvent {
    uint64_t cycle = 0;  // the voice's cycle when the register was written
    uint8_t type = 0;
    uint8_t value = 0;
    bool operator==(const OSCEvent&) const = default;
};

class OSC final : public IPersistentState {
public:
    // PhaseOff and PhaseDecayLoaded are saved-state values only: a level frozen at 0
    // in release, and a decay.
    enum Phase : uint8_t { PhaseOff = 0, PhaseAttack = 1, PhaseDecay = 2, PhaseDecayLoaded = 3, PhaseRelease = 4 };
    enum Wave : uint8_t { WaveTriangle = 1, WaveSawtooth = 2, WavePulse = 4, WaveNoise = 8 };
    enum ControlBit : uint8_t { Gate = 0x01, Sync = 0x02, RingMod = 0x04, Test = 0x08 };
    enum EventType : uint8_t {
        EventGate = 1,       // 1 gate on, 0 gate off
        EventFreqHi = 2,     // the new FREHI byte, when it changes
        EventFreqLo = 3,     // the new FRELO byte, when it changes
        EventAttack = 4,     // new index
        EventDecay = 5,
        EventSustain = 6,    // new nibble
        EventRelease = 7,
        EventWave = 8,       // new waveform nibble
    };

    static constexpr uint32_t AccumulatorMask = 0xFFFFFF;
    // The LFSR after power-on: all ones, shifted once (with bit 22 forced) as reset ends.
    static constexpr uint32_t NoiseSeed = 0x7FFFFE;
    static constexpr uint32_t NoiseMask = 0x7FFFFF;
    // Steps with TEST held until the LFSR's cells have all drifted to one (6581): a
    // program that holds TEST for two frames between its noise samples still finds
    // the LFSR it left.
    static constexpr uint32_t NoiseFillSteps = 50000;
    static constexpr uint16_t RateCounterMask = 0x7FFF;
    // The rate counter is a 15-bit LFSR: 32767 states, counted here as 0..32766.
    static constexpr uint16_t RateCounterWrap = 0x7FFF;
    // Envelope steps between two rate-counter matches, by the attack, decay or
    // release nibble.
    static constexpr std::array<uint16_t, 16> RatePeriods = {9,   32,  63,   95,   149,  220,   267,   313,
                                                             392, 977, 1954, 3126, 3907, 11720, 19532, 31251};
    static constexpr int32_t TraceModuleSid = 9;  // the C64's "SID" trace module
    // Cycles that the floating waveform output of the 6581 holds its last value
    // before it reads 0 (measured on 6581s: about 55 ms).
    static constexpr uint64_t FloatingHoldCycles = 54000;

    // The accumulator's even bits come up set at power-on; only TEST clears it, the
    // reset line leaves it alone.
    static constexpr uint32_t AccumulatorPowerOn = 0x555555;

    // ---- State, grouped by unit; default values are the power-on values ----
    struct Oscillator {
        uint32_t accumulator = AccumulatorPowerOn;    // 24 bits
        uint32_t noise = NoiseSeed;                   // 23 bits
        uint32_t accBeforeStep = AccumulatorPowerOn;  // the accumulator when the last step began
        bool msbRose = false;        // accumulator bit 23 went 0 -> 1 in the last step
        uint8_t shiftPipeline = 0;   // steps until the LFSR shifts (2 after bit 19 rose)
        uint32_t fillCountdown = 0;  // TEST steps until the LFSR reads all ones
        // The outputs are a function of the state after the last step and are computed
        // when read. Where the last step's outputs would differ from that (TEST set, or
        // the accumulator restarted by hard sync after the step), they are held here
        // until the next step recomputes them.
        bool held = false;
        uint16_t heldWaveform = 0;  // 12 bits
        uint16_t heldOutput = 0;    // 12 bits
        // With no waveform selected the D/A converter's inputs float: they keep the
        // output of the waveform given up (from the cycle in floatingSince) until
        // their charge is gone.
        uint16_t floating = 0;
        uint64_t floatingSince = 0;
        bool operator==(const Oscillator&) const = default;
    };
    struct Registers {
        uint8_t control = 0;        // VCREG as last written
        uint8_t attack = 0;         // 4 bits
        uint8_t decay = 0;          // 4 bits
        uint8_t sustainLevel = 0;   // sustain nibble x 17
        uint8_t release = 0;        // 4 bits
        uint16_t frequency = 0;   // the chip's reset clears every register
        uint16_t pulseWidth = 0;  // 12 bits
        uint8_t wave = 0;             // VCREG bits 4-7
        bool gate = false;
        bool sync = false;
        bool ringMod = false;
        bool test = false;
        bool lastTest = false;  // the test bit of the previous VCREG write
        bool operator==(const Registers&) const = default;
    };
    struct Envelope {
        uint8_t level = 0;
        uint8_t env3 = 0;          // the level as the last step began: what ENV3 reads
        uint16_t rateCounter = 0;  // 0..RateCounterWrap-1
        uint16_t ratePeriod = RatePeriods[0];  // power-on: release at rate 0
        uint8_t expCounter = 0;
        uint8_t expPeriod = 1;
        uint8_t phase = PhaseRelease;
        bool counting = false;  // false: the level is frozen (it reached 0)
        // The chip's envelope works through short pipelines: a rate-counter match
        // resets the counter a step later, and the level, the phase and the
        // exponential counter follow one to four steps after their cause.
        bool gate = false;        // the gate as the envelope last took it
        bool rateReset = false;   // the counter matched: it restarts in the next step
        uint8_t nextPhase = PhaseRelease;
        uint8_t phaseDelay = 0;   // steps until nextPhase (and its rate) take over
        uint8_t levelDelay = 0;   // steps until the level moves
        uint8_t expDelay = 0;     // steps until the exponential counter restarts
        bool busy = false;        // any of the above is under way: a step takes the long way
        bool operator==(const Envelope&) const = default;
    };

    OSC(int32_t number, SystemTrace* trace);
    ~OSC() override;
    OSC(const OSC&) = delete;
    OSC& operator=(const OSC&) = delete;

    // Fixed wiring: voice n syncs voice n+1 and is ring-modulated by voice n-1.
    // modulatorStepsLater: the modulator takes its step after this voice in a cycle
    // (voice 1 and its modulator voice 3), so this voice sees its accumulator from
    // before that step.
    void link(OSC* syncTarget, OSC* modulator, bool modulatorStepsLater)
    {
        syncTarget_ = syncTarget;
        modulator_ = modulator;
        modulatorStepsLater_ = modulatorStepsLater;
    }

    // The chip's reset line: every register 0, the LFSR and the envelope as at
    // power-on; the accumulator keeps its phase. The note-event store is the
    // recording's and stays.
    void reset();
    // Power off and on: the reset with the accumulator at its power-on value.
    void powerOn();

    // ---- Register writes (the SID decodes the byte) ----
    void setFrequencyLo(uint8_t value);
    void setFrequencyHi(uint8_t value);
    void setPulseWidthLo(uint8_t value);
    void setPulseWidthHi(uint8_t nibble);
    void setControl(uint8_t value);
    void setAttack(uint8_t index);
    void setDecay(uint8_t index);
    void setSustain(uint8_t nibble);
    void setRelease(uint8_t index);

    // The voice's cycle is its owner's: the SID publishes it once per cycle for all
    // three voices (a voice alone keeps its own).
    void useCycleOf(const Relaxed<uint64_t>* source) { cycle_ = source ? source : &currentCycle_; }

    // One voice step of a voice on its own (it keeps its own cycle).
    void clock(uint64_t cycle)
    {
        currentCycle_.store(cycle);
        step();
    }
    // One voice step: envelope, then the oscillator unless TEST holds it.
    void step()
    {
        stepEnvelope();
        if (reg_.test) {
            if (osc_.fillCountdown && --osc_.fillCountdown == 0) [[unlikely]]
                osc_.noise = NoiseMask;
            return;
        }
        const uint32_t old = osc_.accumulator;
        const uint32_t next = old + reg_.frequency;
        const uint32_t rising = ~old & next;
        osc_.accBeforeStep = old;
        osc_.msbRose = (rising & 0x800000) != 0;
        osc_.accumulator = next & AccumulatorMask;
        osc_.held = false;
        if ((rising & 0x080000) || slow_) [[unlikely]]
            stepSlow(rising);
    }
    // The LFSR's shift pipeline and the combined waveforms' work of a step.
    void stepSlow(uint32_t rising)
    {
        // The LFSR is clocked by accumulator bit 19, two steps late.
        bool shifted = false;
        if (rising & 0x080000) {
            osc_.shiftPipeline = 2;
        } else if (osc_.shiftPipeline && --osc_.shiftPipeline == 0) {
            osc_.noise = shiftNoise(osc_.noise);
            shifted = true;
        }
        if (combined_)
            stepCombined(shifted);
        slow_ = combined_ || osc_.shiftPipeline != 0;
    }

    // `n` steps at once (n >= 1), equal to n calls of step(), for a voice whose steps
    // neither sync nor are synced and read no other voice (see readsModulatorInSteps):
    // the rate counter and the accumulator jump from one event to the next, and only a
    // rate-counter match that moves the envelope and an LFSR shift are taken singly.
    // A combined waveform, whose every step may write back, steps one by one.
    void advance(uint32_t n)
    {
        if (n == 1 || combined_) {
            for (uint32_t i = 0; i < n; ++i)
                step();
            return;
        }
        advanceEnvelope(n);
        advanceOscillator(n);
    }
    // A step of this voice reads its modulator's accumulator: a combined waveform
    // with a ring-modulated triangle writes back what depends on it.
    bool readsModulatorInSteps() const
    {
        return combined_ && reg_.ringMod && (reg_.wave & (WaveTriangle | WaveSawtooth)) == WaveTriangle;
    }
    // The voice output stays 0 through any number of steps until a register write:
    // the level is frozen at 0 with nothing under way that could start it, no output
    // from before is held, and the steps neither sync nor read another voice (a hold
    // taken in them would depend on when they are taken).
    bool silentThroughSteps() const
    {
        return (env_.level | static_cast<uint8_t>(env_.counting) | static_cast<uint8_t>(reg_.sync)) == 0 &&
               envelopeSettled() && !(osc_.held && osc_.heldOutput != 0) && !readsModulatorInSteps();
    }

    void stepEnvelope()
    {
        env_.env3 = env_.level;
        if (env_.busy) [[unlikely]] {
            envelopeStepBusy();
            return;
        }
        // The match holds the counter for a step; the step after it restarts it.
        if (env_.rateCounter + 1u == env_.ratePeriod) [[unlikely]] {
            env_.rateReset = true;
            env_.busy = true;
            return;
        }
        if (++env_.rateCounter == RateCounterWrap) [[unlikely]]
            env_.rateCounter = 0;
    }

    // Hard sync from the voice before this one: the accumulator restarts; the outputs
    // of this step stay as they were, and so do those of the voice that this one
    // ring-modulates (it saw the accumulator before the restart).
    void hardSync()
    {
        hold();
        syncTarget_->hold();
        osc_.accumulator = 0;
    }
    // Freezes the outputs as they are now, until the next step (no-op when held).
    void hold()
    {
        if (osc_.held)
            return;
        osc_.heldWaveform = waveformOutput();
        osc_.heldOutput = outputOf(osc_.heldWaveform);
        osc_.held = true;
    }
    bool syncRequested() const { return osc_.msbRose && syncTarget_->reg_.sync; }
    OSC& syncTarget() const { return *syncTarget_; }

    // The waveform output of the current accumulator (12 bits).
    uint16_t waveformOutput() const { return waveformOf(reg_.wave); }
    uint16_t waveformOf(uint8_t wave) const
    {
        const uint32_t acc = osc_.accumulator;
        switch (wave) {
        case WaveTriangle: return triangle();
        case WaveSawtooth: return static_cast<uint16_t>(acc >> 12);
        case WavePulse: return pulse();
        case WaveNoise: return noiseOutput(osc_.noise);
        case 0: return floatingOutput();
        default: return combinedOf(wave);
        }
    }
    // Ring modulation folds the triangle on its own bit 23 XOR the modulator's bit 23
    // inverted; with sawtooth selected it has no effect (ring = false).
    uint16_t triangle(bool ring) const
    {
        const uint32_t acc = osc_.accumulator;
        const uint32_t modulatorAcc =
            modulatorStepsLater_ ? modulator_->osc_.accBeforeStep : modulator_->osc_.accumulator;
        const uint32_t msbSource = ring ? acc ^ ~modulatorAcc : acc;
        const uint32_t folded = (msbSource & 0x800000) ? ~acc : acc;
        return static_cast<uint16_t>((folded >> 11) & 0xFFF);
    }
    uint16_t triangle() const { return triangle(reg_.ringMod); }
    // Waveform 0: the last output while the converter's inputs keep their charge.
    uint16_t floatingOutput() const
    {
        if (osc_.floating == 0 || cycle_->load() - osc_.floatingSince >= FloatingHoldCycles)
            return 0;
        return osc_.floating;
    }
    // The pulse comparator's result reaches the output a step late: it compares the
    // accumulator from before the last step.
    uint16_t pulse() const { return (reg_.test || (osc_.accBeforeStep >> 12) >= reg_.pulseWidth) ? 0xFFF : 0; }
    // Two or more waveforms at once (OSC_Combined.cpp).
    uint16_t combinedOf(uint8_t wave) const;
    // The combination of sawtooth (bit 1), triangle (bit 0) and a pulse level as the
    // 6581 outputs it, from the single waveforms' outputs.
    static uint16_t combineWaves(uint8_t wave, uint16_t sawtooth, uint16_t triangle, uint16_t pulse);
    // The LFSR with the output's zero bits written back into its tapped cells.
    static uint32_t writeBack(uint32_t noise, uint16_t output);
    // LFSR bits 20, 18, 14, 11, 9, 5, 2, 0 become output bits 11..4.
    static uint16_t noiseOutput(uint32_t noise)
    {
        return static_cast<uint16_t>(((noise >> 9) & 0x800) | ((noise >> 8) & 0x400) | ((noise >> 5) & 0x200) |
                                     ((noise >> 3) & 0x100) | ((noise >> 2) & 0x080) | ((noise << 1) & 0x040) |
                                     ((noise << 3) & 0x020) | ((noise << 4) & 0x010));
    }

    int32_t getNumber() const { return number_; }
    uint64_t getCurrentCycle() const { return cycle_->load(); }
    const Oscillator& oscillator() const { return osc_; }
    const Registers& registers() const { return reg_; }
    const Envelope& envelope() const { return env_; }
    // The waveform output of the last step (12 bits) and the voice output, waveform x
    // envelope level >> 8.
    uint16_t waveform() const { return osc_.held ? osc_.heldWaveform : waveformOutput(); }
    uint16_t voiceOutput() const { return osc_.held ? osc_.heldOutput : outputOf(waveformOutput()); }
    uint8_t envelopeLevel() const { return env_.level; }
    uint8_t env3() const { return env_.env3; }

    // ---- Note events (OSC_Recording.cpp); any thread, under the voice's lock ----
    void startRecording(uint64_t window);
    void setRecordWindow(uint64_t window);
    void stopRecording();
    bool isRecording() const { return recording_.load(); }
    void recordEvent(const OSCEvent& event);
    // The events from the first one that tells the voice's note at `from` up to the
    // last one at or before `to`.
    std::vector<OSCEvent> getNoteEvents(uint64_t from, uint64_t to) const;
    void clearNoteEvents();

    // ---- Saved state (OSC_State.cpp) ----
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;
    // The voice chunk's payload from the control register on (the SID writes the
    // routing flag before it and the chunk header around it).
    void saveState(PlaybackRecorder& recorder);
    void restoreState(PlaybackRecorder& recorder);

private:
    using EventStore = std::multimap<uint64_t, OSCEvent>;

    // A step with a match, a gate edge or a pipeline under way.
    [[gnu::noinline]] void envelopeStepBusy();
    void changePhase();     // one step of the phase pipeline
    void updateExpPeriod(); // after a change of the level
    // The exponential counter's period that `period` becomes when the level changes
    // to `level`.
    static uint8_t expPeriodAt(uint8_t level, uint8_t period);
    // The step after a match would only move the exponential counter round: the level
    // is held (frozen, or at the sustain level) and nothing else changes.
    bool matchOnlyCounts() const;
    // Outside an attack, with no gate edge, phase change, level move or exponential
    // restart under way.
    bool envelopeSettled() const
    {
        return env_.phase != PhaseAttack && env_.gate == reg_.gate &&
               (env_.phaseDelay | env_.levelDelay | env_.expDelay) == 0;
    }
    // The gate of VCREG reaches the envelope in the next step.
    void gateWritten() { env_.busy = env_.busy || env_.gate != reg_.gate; }
    void advanceEnvelope(uint32_t n);
    void advanceOscillator(uint32_t n);
    static uint32_t shiftNoise(uint32_t noise)
    {
        return ((noise << 1) & NoiseMask) | (((noise >> 22) ^ (noise >> 17)) & 1);
    }
    // A step's write-back and top-bit pull-down of a combined waveform; `shifted`: the
    // LFSR was clocked in this step.
    [[gnu::noinline]] void stepCombined(bool shifted);
    void testRises();
    void updateCombined()
    {
        combined_ = reg_.wave > WaveNoise || ((reg_.wave & WaveSawtooth) && reg_.wave != WaveSawtooth);
        slow_ = combined_ || osc_.shiftPipeline != 0;
    }
    void testFalls(uint8_t oldWave);
    void setRateIndex(uint8_t& field, uint8_t index, const char* name, uint8_t eventType, bool inPhase);
    uint16_t outputOf(uint16_t waveform) const { return static_cast<uint16_t>((uint32_t{waveform} * env_.level) >> 8); }
    void noteEvent(uint8_t type, uint8_t value)
    {
        if (recording_.load()) [[unlikely]]
            recordEvent(OSCEvent{cycle_->load(), type, value});
    }
    bool traceOn() const { return trace_ && trace_->IsTraceOn(TraceModuleSid, TraceLevel::Verbose); }
    void traceFrequency() const;
    void tracePulseWidth() const;
    // Loaded values a register write could not produce are brought into range.
    void normaliseLoadedState();
    uint8_t savedPhase() const;
    void loadPhase(uint8_t saved);
    template <typename Visitor>
    void visitState(Visitor& v);
    // The event from which the voice's note and frequency at `p` are known: walking
    // back from the one before `p`, where a gate-on, a FRELO and a FREHI event have
    // all been passed; end() when the store begins before that.
    EventStore::const_iterator findStateStart(EventStore::const_iterator p) const;

    Oscillator osc_;
    Registers reg_;
    Envelope env_;
    Relaxed<uint64_t> currentCycle_{0};  // written by the steps, read by recordEvent
    const Relaxed<uint64_t>* cycle_ = &currentCycle_;

    // ---- Note-event store, under eventLock_ ----
    mutable std::mutex eventLock_;
    EventStore events_;
    Relaxed<bool> recording_{false};  // also read without the lock by the setters
    uint64_t recordStart_ = 0;
    uint64_t recordWindow_ = 0;

    // ---- not state ----
    int32_t number_;
    SystemTrace* trace_;
    OSC* syncTarget_ = this;
    OSC* modulator_ = this;
    bool modulatorStepsLater_ = false;
    bool combined_ = false;  // the wave nibble asks for stepCombined
    bool slow_ = false;      // a step has more to do than the accumulator
};
