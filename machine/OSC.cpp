#include "machine/OSC.h"

namespace {

const char* const WaveNames[16] = {
    "Off",
    "Triangle",
    "Sawtooth",
    "Sawtooth+Triangle",
    "Square",
    "Square+Triangle",
    "Square+Sawtooth",
    "Square+Sawtooth+Triangle",
    "Noise",
    "Noise+Triangle",
    "Noise+Sawtooth",
    "Noise+Sawtooth+Triangle",
    "Noise+Square",
    "Noise+Square+Triangle",
    "Noise+Square+Sawtooth",
    "Noise+Square+Sawtooth+Triangle",
};

const char* yesNo(bool on) { return on ? "Y" : "N"; }

}  // namespace

OSC::OSC(int32_t number, SystemTrace* trace) : number_(number), trace_(trace) {}

OSC::~OSC() { clearNoteEvents(); }

void OSC::reset()
{
    const uint32_t accumulator = osc_.accumulator;
    osc_ = Oscillator{};
    osc_.accumulator = osc_.accBeforeStep = accumulator;
    reg_ = Registers{};
    env_ = Envelope{};
    updateCombined();
}

void OSC::powerOn()
{
    osc_.accumulator = AccumulatorPowerOn;
    reset();
}

void OSC::traceFrequency() const
{
    if (!traceOn())
        return;
    // The text shows Hz at the nominal 985248 Hz clock.
    const int32_t hz = static_cast<int32_t>((uint64_t{reg_.frequency} * 985248u) >> 24);
    trace_->TraceVerbose(TraceModuleSid, "OSC[%d] Frequence[%d Hz] 0x%04X", number_, hz, reg_.frequency);
}

void OSC::tracePulseWidth() const
{
    if (!traceOn())
        return;
    const float percent = static_cast<float>(reg_.pulseWidth) / 40.95f;
    trace_->TraceVerbose(TraceModuleSid, "OSC[%d] Width[%f %%]", number_, static_cast<double>(percent));
}

void OSC::setFrequencyLo(uint8_t value)
{
    const uint8_t old = static_cast<uint8_t>(reg_.frequency);
    reg_.frequency = static_cast<uint16_t>((reg_.frequency & 0xFF00) | value);
    traceFrequency();
    if (value != old)
        noteEvent(EventFreqLo, value);
}

void OSC::setFrequencyHi(uint8_t value)
{
    const uint8_t old = static_cast<uint8_t>(reg_.frequency >> 8);
    reg_.frequency = static_cast<uint16_t>((reg_.frequency & 0x00FF) | (value << 8));
    traceFrequency();
    if (value != old)
        noteEvent(EventFreqHi, value);
}

void OSC::setPulseWidthLo(uint8_t value)
{
    reg_.pulseWidth = static_cast<uint16_t>((reg_.pulseWidth & 0xF00) | value);
    tracePulseWidth();
}

void OSC::setPulseWidthHi(uint8_t nibble)
{
    reg_.pulseWidth = static_cast<uint16_t>(((nibble << 8) & 0xF00) | (reg_.pulseWidth & 0xFF));
    tracePulseWidth();
}

void OSC::setRateIndex(uint8_t& field, uint8_t index, const char* name, uint8_t eventType, bool inPhase)
{
    index &= 0x0F;
    if (index != field) {
        if (traceOn())
            trace_->TraceVerbose(TraceModuleSid, "OSC[%d] %s[%d]", number_, name, index);
        noteEvent(eventType, index);
    }
    field = index;
    // The phase in force takes the new rate at once; the rate counter runs on.
    if (inPhase)
        env_.ratePeriod = RatePeriods[index];
}

void OSC::setAttack(uint8_t index)
{
    setRateIndex(reg_.attack, index, "Attack", EventAttack, env_.phase == PhaseAttack);
}

void OSC::setDecay(uint8_t index)
{
    setRateIndex(reg_.decay, index, "Decay", EventDecay, env_.phase == PhaseDecay);
}

void OSC::setSustain(uint8_t nibble)
{
    nibble &= 0x0F;
    const uint8_t level = static_cast<uint8_t>(nibble * 17);
    if (level != reg_.sustainLevel) {
        if (traceOn())
            trace_->TraceVerbose(TraceModuleSid, "OSC[%d] Sustain[%d]", number_, nibble);
        noteEvent(EventSustain, nibble);
    }
    reg_.sustainLevel = level;
}

void OSC::setRelease(uint8_t index)
{
    setRateIndex(reg_.release, index, "Release", EventRelease, env_.phase == PhaseRelease);
}

void OSC::setControl(uint8_t value)
{
    const bool oldGate = reg_.gate;
    const bool oldTest = reg_.test;
    const uint8_t oldWave = reg_.wave;
    const bool test = (value & Test) != 0;
    // Giving up the last waveform leaves its output on the converter's inputs.
    if ((value >> 4) == 0 && oldWave != 0) {
        osc_.floating = waveform();
        osc_.floatingSince = cycle_->load();
    }
    reg_.control = value;
    reg_.gate = (value & Gate) != 0;
    reg_.sync = (value & Sync) != 0;
    reg_.ringMod = (value & RingMod) != 0;
    reg_.wave = static_cast<uint8_t>(value >> 4);

    // TEST holds the accumulator at 0 and stops the LFSR; releasing it shifts once.
    if (test && !oldTest)
        testRises();
    else if (!test && oldTest)
        testFalls(oldWave);
    reg_.test = test;
    reg_.lastTest = test;
    updateCombined();

    if (traceOn())
        trace_->TraceVerbose(TraceModuleSid, "OSC[%d] Wave[%s] Sync[%s] Ring[%s] Test[%s]", number_,
                             WaveNames[reg_.wave], yesNo(reg_.sync), yesNo(reg_.ringMod), yesNo(reg_.test));
    if (reg_.wave != oldWave)
        noteEvent(EventWave, reg_.wave);
    if (reg_.gate == oldGate)
        return;
    noteEvent(EventGate, reg_.gate ? 1 : 0);

    // The envelope takes the edge in its next step (envelopeStepBusy).
    if (traceOn())
        trace_->TraceVerbose(TraceModuleSid, "OSC[%d] %s", number_, reg_.gate ? "Attack" : "Release");
    gateWritten();
}

void OSC::envelopeStepBusy()
{
    Envelope& e = env_;
    if (e.gate != reg_.gate) {
        // A gate edge only starts the phase pipeline; level and counters run on, so a
        // new phase waits for the rate counter's next match.
        e.gate = reg_.gate;
        if (e.gate) {
            e.nextPhase = PhaseAttack;
            e.phaseDelay = 2;
            if (e.rateReset || e.expDelay == 2)
                e.levelDelay = (e.expPeriod == 1 || e.expDelay == 2) ? 2 : 4;
            else if (e.expDelay == 1)
                e.phaseDelay = 3;
        } else {
            e.nextPhase = PhaseRelease;
            e.phaseDelay = e.levelDelay > 0 ? 3 : 2;
        }
    }
    if (e.phaseDelay)
        changePhase();
    if (e.levelDelay && --e.levelDelay == 0 && e.counting) {
        if (e.phase == PhaseAttack) {
            ++e.level;
            if (e.level == 0xFF) {
                e.nextPhase = PhaseDecay;
                e.phaseDelay = 3;
            } else if (e.level == 0) {
                e.counting = false;  // an attack from 255 wraps to 0 and freezes there
            }
        } else if (--e.level == 0) {
            e.counting = false;
            if (traceOn())
                trace_->TraceVerbose(TraceModuleSid, "OSC[%d] Off", number_);
        }
        updateExpPeriod();
    }
    if (e.expDelay && --e.expDelay == 0) {
        e.expCounter = 0;
        // A release steps on from 0 to 255 when the level got there by an attack.
        if ((e.phase == PhaseDecay && e.level != reg_.sustainLevel) || e.phase == PhaseRelease)
            e.levelDelay = 1;
    } else if (e.rateReset) {
        e.rateCounter = 0;
        e.rateReset = false;
        if (e.phase == PhaseAttack) {
            // Every attack step restarts the exponential counter.
            e.expCounter = 0;
            e.levelDelay = 2;
        } else if (e.counting && ++e.expCounter == e.expPeriod) {
            e.expDelay = e.expPeriod != 1 ? 2 : 1;
        }
    }
    if (e.rateCounter + 1u == e.ratePeriod)
        e.rateReset = true;
    else if (++e.rateCounter == RateCounterWrap)
        e.rateCounter = 0;
    e.busy = e.gate != reg_.gate || e.rateReset || e.phaseDelay || e.levelDelay || e.expDelay;
}

void OSC::changePhase()
{
    Envelope& e = env_;
    --e.phaseDelay;
    switch (e.nextPhase) {
    case PhaseAttack:
        // The decay rate is in force for a step before the attack's.
        if (e.phaseDelay == 1) {
            e.ratePeriod = RatePeriods[reg_.decay];
        } else if (e.phaseDelay == 0) {
            e.phase = PhaseAttack;
            e.ratePeriod = RatePeriods[reg_.attack];
            e.counting = true;
        }
        break;
    case PhaseDecay:
        if (e.phaseDelay == 0) {
            e.phase = PhaseDecay;
            e.ratePeriod = RatePeriods[reg_.decay];
            if (traceOn())
                trace_->TraceVerbose(TraceModuleSid, "OSC[%d] Decay", number_);
        }
        break;
    default:
        if ((e.phase == PhaseAttack && e.phaseDelay == 0) || (e.phase == PhaseDecay && e.phaseDelay == 1)) {
            e.phase = PhaseRelease;
            e.ratePeriod = RatePeriods[reg_.release];
        }
        break;
    }
}

// The exponential decay: the envelope slows down below these levels. The period
// follows the level whichever way it passes them, attack included.
uint8_t OSC::expPeriodAt(uint8_t level, uint8_t period)
{
    switch (level) {
    case 0: return 1;
    case 6: return 30;
    case 14: return 16;
    case 26: return 8;
    case 54: return 4;
    case 93: return 2;
    case 255: return 1;
    default: return period;
    }
}

void OSC::updateExpPeriod() { env_.expPeriod = expPeriodAt(env_.level, env_.expPeriod); }

bool OSC::matchOnlyCounts() const
{
    const Envelope& e = env_;
    if (!envelopeSettled())
        return false;
    if (!e.counting)
        return true;
    // A counter at or past its period wraps through 255 first: taken singly.
    return e.phase == PhaseDecay && e.level == reg_.sustainLevel && e.expCounter < e.expPeriod;
}

void OSC::advanceEnvelope(uint32_t n)
{
    Envelope& e = env_;
    const uint32_t period = e.ratePeriod;
    if (!e.counting && envelopeSettled() && (e.rateReset ? e.busy : !e.busy && e.rateCounter < period)) {
        // A frozen level only runs the rate counter round, `period` steps a turn: up to
        // the match at period - 1, the match step (held there), then 1 again. A pending
        // restart counts as `period` in the turn: the step after it is at 1, as from 0.
        const uint64_t from = e.rateReset ? period : e.rateCounter;
        const uint32_t at = static_cast<uint32_t>((from + n - 1u) % period);  // the count of the turn, less one
        e.env3 = e.level;
        e.rateReset = e.busy = at == period - 1u;
        e.rateCounter = static_cast<uint16_t>(at == period - 1u ? at : at + 1u);
        return;
    }
    uint32_t left = n;
    while (left != 0) {
        if (e.busy) {
            stepEnvelope();
            --left;
            continue;
        }
        // Quiet: only the rate counter moves, up to the step that finds the match
        // (once round the whole counter when it starts past the period).
        const uint32_t match = e.ratePeriod - 1u;
        const uint32_t toMatch = match >= e.rateCounter ? match - e.rateCounter : RateCounterWrap - e.rateCounter + match;
        e.env3 = e.level;
        if (left <= toMatch) {
            e.rateCounter = static_cast<uint16_t>((e.rateCounter + left) % RateCounterWrap);
            return;
        }
        e.rateCounter = static_cast<uint16_t>(match);
        left -= toMatch + 1;
        e.rateReset = true;
        e.busy = true;
        if (matchOnlyCounts()) {
            // Whole periods from one match to the next, each moving the exponential
            // counter by one.
            const uint32_t periods = left / e.ratePeriod;
            left -= periods * e.ratePeriod;
            if (e.counting) {
                e.expCounter = static_cast<uint8_t>((e.expCounter + periods) % e.expPeriod);
            } else if (left != 0) {
                // The restart step of a frozen level does nothing else (periods are
                // at least 9 steps, so the counter goes on to 1).
                e.rateCounter = 1;
                e.rateReset = false;
                e.busy = false;
                --left;
            }
        }
    }
}

void OSC::advanceOscillator(uint32_t n)
{
    if (reg_.test) {
        if (osc_.fillCountdown) {
            if (n >= osc_.fillCountdown) {
                osc_.fillCountdown = 0;
                osc_.noise = NoiseMask;
            } else {
                osc_.fillCountdown -= n;
            }
        }
        return;
    }
    const uint64_t frequency = reg_.frequency;
    uint32_t pipeline = osc_.shiftPipeline;
    if (frequency != 0 || pipeline != 0) {
        // From event to event: accumulator bit 19 rising (which restarts the pipeline)
        // and the pipeline running out (which shifts the LFSR); in a step with both
        // the rise wins, as in step().
        constexpr uint64_t Never = ~uint64_t{0};
        uint64_t low = osc_.accumulator & 0xFFFFF;  // bit 19 rises as this passes 0x80000 mod 2^20
        uint64_t left = n;
        for (;;) {
            uint64_t toRise = Never;
            if (frequency != 0)
                toRise = ((low < 0x80000 ? 0x80000 : 0x180000) - low + frequency - 1) / frequency;
            const uint64_t toShift = pipeline != 0 ? pipeline : Never;
            const uint64_t k = toRise < toShift ? toRise : toShift;
            if (k > left) {
                if (pipeline != 0)
                    pipeline -= static_cast<uint32_t>(left);
                break;
            }
            left -= k;
            low = (low + k * frequency) & 0xFFFFF;
            if (k == toRise) {
                pipeline = 2;
            } else {
                osc_.noise = shiftNoise(osc_.noise);
                pipeline = 0;
            }
        }
    }
    // The last step's flags come from the accumulator before it.
    const uint32_t before = static_cast<uint32_t>((osc_.accumulator + (n - 1u) * frequency) & AccumulatorMask);
    const uint32_t next = before + static_cast<uint32_t>(frequency);
    osc_.accBeforeStep = before;
    osc_.msbRose = (~before & next & 0x800000) != 0;
    osc_.accumulator = next & AccumulatorMask;
    osc_.shiftPipeline = static_cast<uint8_t>(pipeline);
    osc_.held = false;
    slow_ = pipeline != 0;  // combined waveforms do not come here
}
