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
    // The running phase takes the new rate at once; the rate counter runs on.
    if (inPhase)
        env_.ratePeriod = RatePeriods[index];
}

void OSC::setAttack(uint8_t index)
{
    setRateIndex(reg_.attack, index, "Attack", EventAttack, env_.phase == PhaseAttack);
}

void OSC::setDecay(uint8_t index)
{
    setRateIndex(reg_.decay, index, "Decay", EventDecay, env_.phase == PhaseDecay || env_.phase == PhaseDecayLoaded);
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
    // A level held at 0 with the gate off is still in release for the rate counter.
    setRateIndex(reg_.release, index, "Release", EventRelease,
                 env_.phase == PhaseRelease || (env_.phase == PhaseOff && !reg_.gate));
}

void OSC::setControl(uint8_t value)
{
    const bool oldGate = reg_.gate;
    const bool oldTest = reg_.test;
    const uint8_t oldWave = reg_.wave;
    const bool test = (value & Test) != 0;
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

    // A gate edge only changes the phase and its rate; level and counters run on.
    if (reg_.gate) {
        if (traceOn())
            trace_->TraceVerbose(TraceModuleSid, "OSC[%d] Attack", number_);
        env_.phase = PhaseAttack;
        env_.ratePeriod = RatePeriods[reg_.attack & 0x0F];
    } else {
        if (traceOn())
            trace_->TraceVerbose(TraceModuleSid, "OSC[%d] Release", number_);
        // A level held at 0 stays held; only an attack lets it go.
        if (env_.phase != PhaseOff)
            env_.phase = PhaseRelease;
        env_.ratePeriod = RatePeriods[reg_.release & 0x0F];
    }
}

void OSC::envelopeTick()
{
    if (env_.phase == PhaseAttack) {
        env_.level = static_cast<uint8_t>(env_.level + 1);
        env_.expCounter = 0;
        if (env_.level == 255) {
            env_.phase = PhaseDecay;
            env_.ratePeriod = RatePeriods[reg_.decay & 0x0F];
            if (traceOn())
                trace_->TraceVerbose(TraceModuleSid, "OSC[%d] Decay", number_);
        }
        updateExpPeriod();
        return;
    }
    if (++env_.expCounter != env_.expPeriod)
        return;
    env_.expCounter = 0;
    if (env_.phase == PhaseOff)
        return;
    if (env_.phase == PhaseRelease) {
        // Only a level that counted down to 0 holds there: a gate pulse at 0 lets
        // the release step on from 0 to 255.
        --env_.level;
    } else if (env_.level > reg_.sustainLevel) {
        --env_.level;
    }
    if (env_.level == 0) {
        env_.phase = PhaseOff;
        if (traceOn())
            trace_->TraceVerbose(TraceModuleSid, "OSC[%d] Off", number_);
    }
    updateExpPeriod();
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

bool OSC::ticksOnlyCount() const
{
    // A counter loaded at or past its period wraps through 255 first: taken singly.
    if (env_.expCounter >= env_.expPeriod)
        return false;
    if (env_.phase == PhaseOff)
        return true;
    return (env_.phase == PhaseDecay || env_.phase == PhaseDecayLoaded) && env_.level != 0 &&
           env_.level <= reg_.sustainLevel && expPeriodAt(env_.level, env_.expPeriod) == env_.expPeriod;
}

void OSC::advanceEnvelope(uint32_t n)
{
    uint32_t left = n;
    for (;;) {
        // Steps until the rate counter next equals the period (a full round of the
        // 15-bit counter when it starts at or past it).
        const uint32_t period = env_.ratePeriod;
        const uint32_t due = ((period - env_.rateCounter - 1u) & RateCounterMask) + 1u;
        if (left < due) {
            env_.rateCounter = static_cast<uint16_t>((env_.rateCounter + left) & RateCounterMask);
            return;
        }
        left -= due;
        env_.rateCounter = 0;
        if (ticksOnlyCount()) {
            // This match and all further ones in the stretch only count.
            const uint32_t every = period != 0 ? period : RateCounterMask + 1u;
            const uint32_t more = left / every;
            left -= more * every;
            env_.expCounter = static_cast<uint8_t>((uint64_t{env_.expCounter} + 1u + more) % env_.expPeriod);
            continue;
        }
        envelopeTick();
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
