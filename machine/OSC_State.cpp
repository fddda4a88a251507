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
    v.number("EnvelopePhase", env_.phase, 255);
}

void OSC::normaliseLoadedState()
{
    if (env_.expPeriod == 0)
        env_.expPeriod = 1;
    if (env_.phase > PhaseRelease)
        env_.phase = PhaseOff;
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
