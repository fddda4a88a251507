// OSC: combined waveforms, the noise LFSR's write-back and the TEST bit's edges.
#include "machine/OSC.h"

namespace {

// The LFSR cells that drive the noise output, output bit 11 first.
constexpr int32_t NoiseTaps[8] = {20, 18, 14, 11, 9, 5, 2, 0};

}  // namespace

uint16_t OSC::combineWaves(uint8_t wave, uint16_t sawtooth, uint16_t triangle, uint16_t pulse)
{
    uint32_t bits = pulse;
    if (wave & WaveSawtooth)
        bits &= sawtooth;
    if (wave & WaveTriangle)
        bits &= triangle;
    // A zero bit pulls its neighbours down with it.
    bits &= ((bits << 1) | 1) & ((bits >> 1) | 0x800);
    // Sawtooth with triangle never reaches the top bit.
    if ((wave & (WaveSawtooth | WaveTriangle)) == (WaveSawtooth | WaveTriangle))
        bits &= 0x7FF;
    return static_cast<uint16_t>(bits);
}

uint16_t OSC::combinedOf(uint8_t wave) const
{
    const uint8_t tone = wave & 7;
    uint16_t output = 0xFFF;
    switch (tone) {
    case 0: break;
    case WaveTriangle: output = triangle(); break;
    case WaveSawtooth: output = static_cast<uint16_t>(osc_.accumulator >> 12); break;
    // 6581: noise with pulse drives every output bit low, the pulse high or low.
    case WavePulse: return 0;
    default:
        // Ring modulation reaches the triangle only while sawtooth is off.
        output = combineWaves(tone, static_cast<uint16_t>(osc_.accumulator >> 12),
                              triangle(reg_.ringMod && !(tone & WaveSawtooth)), (tone & WavePulse) ? pulse() : 0xFFF);
        break;
    }
    if (wave & WaveNoise)
        output &= noiseOutput(osc_.noise);
    return output;
}

uint32_t OSC::writeBack(uint32_t noise, uint16_t output)
{
    for (int32_t i = 0; i < 8; ++i)
        if (!(output & (0x800 >> i)))
            noise &= ~(1u << NoiseTaps[i]);
    return noise;
}

void OSC::stepCombined(bool shifted)
{
    const uint16_t output = waveformOutput();
    // 6581: noise with pulse writes its zeros into the LFSR as the register is clocked
    // (held for a few cycles without a shift it leaves the LFSR alone); the other
    // combinations with noise write in every step.
    if ((reg_.wave & WaveNoise) && (shifted || reg_.wave != (WaveNoise | WavePulse)))
        osc_.noise = writeBack(osc_.noise, output);
    // 6581: a low top bit of a combination with sawtooth drives accumulator bit 23 low.
    if ((reg_.wave & WaveSawtooth) && !(output & 0x800) && (osc_.accumulator & 0x800000)) {
        hold();  // this step's outputs came from the accumulator before
        osc_.accumulator &= 0x7FFFFF;
        osc_.msbRose = false;
    }
}

void OSC::testRises()
{
    // The newly selected combination writes back once more before the accumulator
    // clears; noise with pulse writes only as the LFSR is clocked.
    if (reg_.wave > WaveNoise && reg_.wave != (WaveNoise | WavePulse))
        osc_.noise = writeBack(osc_.noise, waveformOutput());
    osc_.accumulator = 0;
    osc_.accBeforeStep = 0;  // no step runs while TEST holds the accumulator
    osc_.shiftPipeline = 0;
    osc_.fillCountdown = NoiseFillSteps;
}

void OSC::testFalls(uint8_t oldWave)
{
    // With TEST the accumulator is 0. The edge writes back the output of what the
    // selections before and after it share: a waveform given up or newly taken
    // there does not count, and noise alone changes nothing. The 6581 writes nothing
    // after noise+pulse, and noise+pulse shared leaves output bits 6..4 low (the
    // noise write-back test programs show both). Called while TEST still reads set,
    // so that the pulse is high.
    if (oldWave > WaveNoise && oldWave != (WaveNoise | WavePulse)) {
        const uint8_t shared = static_cast<uint8_t>((oldWave & reg_.wave) | WaveNoise);
        const uint16_t output =
            shared == (WaveNoise | WavePulse) ? noiseOutput(osc_.noise) & 0xF8F : waveformOf(shared);
        osc_.noise = writeBack(osc_.noise, output);
    }
    // The edge completes a shift whose feedback saw bit 22 as one.
    osc_.noise = ((osc_.noise << 1) & NoiseMask) | ((~osc_.noise >> 17) & 1);
}
