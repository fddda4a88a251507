// OSC: the voice's saved state. Configuration keys and the voice chunk's payload
// follow one field list; the accumulator, noise register, outputs and MSB-rise flag
// are not saved and keep running across a load.
#include "core/PlaybackRecorder.h"
#include "machine/OSC.h"
#include "machine/SIDStateVisitors.h"

using namespace zarn::sidstate;

template <typename Visitor>
void OSC::visitState(Visitor& v)
{
    static const char* const FlagKeys[5] = {"Gate", "Sync", "RingMod", "Test", "LastTest"};
    v.number("ControlRegister", reg_.control, 0xFF);
    v.number("AttackTimeIndex", reg_.attack, 15);
    v.number("DecayTimeIndex", reg_.decay, 15);
    v.number("SustainLevel", reg_.sustainLevel, 255);
    v.number("ReleaseTimeIndex", reg_.release, 15);
    v.number("Frequence", reg_.frequency, 0xFFFF);
    v.number("PulseWidth", reg_.pulseWidth, 0xFFF);
    v.number("WaveForm", reg_.wave, 15);
    v.flags(FlagKeys, reg_.gate, reg_.sync, reg_.ringMod, reg_.test, reg_.lastTest);
    v.number("CurrentEnvelope", env_.level, 255);
    v.number("EnvelopeCycle", env_.rateCounter, RateCounterMask);
    v.number("EnvelopeCycleCount", env_.ratePeriod, RateCounterMask);
    v.number("ExpEnvelopeCycle", env_.expCounter, 255);
    v.number("ExpEnvelopeCycleCount", env_.expPeriod, 255);
    // Phases: 1-4 running, PhaseOff frozen at 0 in release, 0x80 | phase frozen in
    // another phase.
    uint8_t phase = savedPhase();
    v.number("EnvelopePhase", phase, 255);
    loadPhase(phase);
}

uint8_t OSC::savedPhase() const
{
    if (env_.counting)
        return env_.phase;
    return env_.phase == PhaseRelease ? uint8_t{PhaseOff} : static_cast<uint8_t>(0x80 | env_.phase);
}

void OSC::loadPhase(uint8_t saved)
{
    const uint8_t phase = saved & 0x7F;
    env_.counting = saved != PhaseOff && !(saved & 0x80);
    if (phase == PhaseAttack)
        env_.phase = PhaseAttack;
    else if (phase == PhaseDecay || phase == PhaseDecayLoaded)
        env_.phase = PhaseDecay;
    else
        env_.phase = PhaseRelease;
}

void OSC::normaliseLoadedState()
{
    if (env_.expPeriod == 0)
        env_.expPeriod = 1;
    // The pipelines are not saved: a loaded envelope starts quiet, with its gate taken.
    env_.env3 = env_.level;
    env_.gate = reg_.gate;
    env_.rateReset = false;
    env_.nextPhase = env_.phase;
    env_.phaseDelay = env_.levelDelay = env_.expDelay = 0;
    env_.busy = false;
    if (env_.ratePeriod == 0)
        env_.ratePeriod = RatePeriods[0];
    if (env_.rateCounter >= RateCounterWrap)
        env_.rateCounter = 0;
    updateCombined();
    // Without TEST the loaded registers sound at once (the waveform follows the
    // loaded nibble).
    if (!reg_.test)
        osc_.held = false;
}

bool OSC::loadConfiguration(ConfigurationMap& map)
{
    hold();  // a loaded TEST bit keeps the outputs from before the load
    ConfigLoader loader(map);
    visitState(loader);
    normaliseLoadedState();
    return true;
}

void OSC::saveConfiguration(ConfigurationMap& map)
{
    ConfigSaver saver(map);
    visitState(saver);
}

void OSC::saveState(PlaybackRecorder& recorder)
{
    ChunkWriter writer(recorder);
    visitState(writer);
    writer.end();
}

void OSC::restoreState(PlaybackRecorder& recorder)
{
    hold();
    ChunkReader reader(recorder);
    visitState(reader);
    reader.end();
    normaliseLoadedState();
}
