// SID6581: from the three voice outputs to 16-bit stereo samples at 22050 Hz of real
// time: filter stages, volume, clamping, the pseudo-stereo echo and the hand-off to
// the audio sink.
#include <cmath>
#include <limits>

#include "machine/SID6581.h"

namespace {

// Truncation toward zero that stays defined for any double: NaN gives 0, values
// beyond the int32 range saturate (a filter pushed unstable by the application's
// divisor must not turn into undefined behaviour).
int32_t truncateSample(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace

void SID6581::setNTSC(bool ntsc)
{
    resampler_.ntsc = ntsc;
    updateSampleRate();
}

void SID6581::setSpeedFactor(double speed)
{
    // A speed that is not a positive number means real time.
    resampler_.speed = speed > 0.0 && std::isfinite(speed) ? speed : 1.0;
    updateSampleRate();
}

void SID6581::updateSampleRate()
{
    const double clockRate = resampler_.ntsc ? NtscClock : PalClock;
    const double cycles = clockRate / (resampler_.samplingRate / resampler_.speed);
    // At least one cycle per sample, and far from the counter's 32-bit integer range.
    const double limited = std::fmin(std::fmax(cycles, 1.0), 1.0e9);
    resampler_.cyclesPerSample = static_cast<uint64_t>(std::llround(limited * static_cast<double>(FixedOne)));
    raiseAttention(AttentionRate);
}

void SID6581::takeAttention(uint64_t cycle)
{
    const uint32_t bits = attention_.fetch_and(~AttentionOwn, std::memory_order_acquire) & AttentionOwn;
    if (bits & AttentionMidi) {
        const uint64_t end = midiEndCycle_.load();
        if (end != 0 && end < cycle)
            stopMidiRecording();
        else if (end != 0)
            raiseAttention(AttentionMidi);
    }
    if (bits & AttentionRate) {
        const Resampler& r = resampler_;
        scheduleSample(r.counter + static_cast<uint64_t>(r.scheduled - r.left) * FixedOne);
    }
    // The verbose trace's lines carry their own cycle: the voices step in every cycle.
    if ((bits & AttentionTrace) && (*traceFlags_ & SystemTrace::LevelBit(TraceLevel::Verbose))) {
        stepVoices(1);
        raiseAttention(AttentionTrace);
    }
}

void SID6581::scheduleSample(uint64_t counter)
{
    Resampler& r = resampler_;
    const uint32_t owed = stepsOwed();
    r.counter = counter;
    r.perSample = r.cyclesPerSample.load();
    const uint64_t cycles = counter >= r.perSample ? 1 : (r.perSample - counter + FixedOne - 1) / FixedOne + 1;
    r.scheduled = r.left = static_cast<uint32_t>(cycles);
    stepMark_ = r.left + owed;
}

void SID6581::sampleDue()
{
    const Resampler& r = resampler_;
    const uint64_t counter = r.counter + static_cast<uint64_t>(r.scheduled - 1) * FixedOne;
    const uint64_t perSample = r.perSample;
    mixSample();
    // The next cycle is the first of the next schedule.
    scheduleSample(counter - perSample + FixedOne);
}

bool SID6581::setSamplingRate(int32_t rate)
{
    if (rate < MinSamplingRate || rate > MaxSamplingRate)
        return false;
    resampler_.samplingRate = rate;
    return true;
}

void SID6581::setResonanceDivisor(float divisor)
{
    if (!(divisor > 0.0f) || !std::isfinite(divisor))
        return;
    mixer_.resonanceDivisor = divisor;
    updateFilterCoefficients();
}

void SID6581::updateFilterCoefficients()
{
    const float hz = static_cast<float>(filter_.cutoff * 4 + 30);
    const float e = std::exp((hz * (mixer_.filterScale * -2.0f)) / static_cast<float>(resampler_.samplingRate));
    double c = 1.0 - static_cast<double>(e);
    if (c > 0.99)
        c = 0.99;
    const double q = filter_.resonance / static_cast<double>(mixer_.resonanceDivisor);
    for (SIDFilter* stage : {static_cast<SIDFilter*>(&lowPass_), static_cast<SIDFilter*>(&bandPass_),
                             static_cast<SIDFilter*>(&highPass_)}) {
        stage->coefficient = c;
        stage->q = q;
        stage->feedback = q + q / (1.0 - c);
    }
}

const SIDFilter& SID6581::filterStage(int32_t type) const
{
    if (type == 2)
        return bandPass_;
    if (type == 4)
        return highPass_;
    return lowPass_;
}

void SID6581::setAudioSampleCallback(IAudioSampleCallback* sink)
{
    std::lock_guard<std::mutex> lock(audioLock_);
    sink_ = sink;
    hasSink_ = sink != nullptr;
}

void SID6581::mixSample()
{
    // Silent voices output 0 whenever their steps are taken: they stay owed until a
    // look at the voices needs them (bounded, see MaxStepsOwed).
    uint16_t output[3] = {};
    if (!voicesSilent() || stepsOwed() >= MaxStepsOwed) {
        catchUp();
        for (int32_t v = 0; v < 3; ++v)
            output[v] = voices_[v].voiceOutput();
    }
    // Each voice swings -1..+1 around its 12-bit midpoint; a muted one adds nothing.
    double x[3];
    for (int32_t v = 0; v < 3; ++v)
        x[v] = mixer_.voiceEnabled[v] ? (output[v] * (1.0 / 4096.0) - 0.5) * 2.0 : 0.0;
    if (filter_.voice3Off)
        x[2] = 0.0;

    double filtered = 0.0, direct = 0.0;
    bool routed = false;
    for (int32_t v = 0; v < 3; ++v) {
        if (filter_.route[v]) {
            filtered += x[v];
            routed = true;
        } else {
            direct += x[v];
        }
    }
    if (routed) {
        if (filter_.type == 0) {
            direct += filtered;
        } else {
            if (filter_.type & 1)
                direct += lowPass_.filter(filtered);
            if (filter_.type & 2)
                direct += bandPass_.filter(filtered);
            if (filter_.type & 4)
                direct += highPass_.filter(filtered);
        }
    }

    // The volume register adds a level of its own (the chip's DC step on volume writes).
    double sample = (filter_.volume * mixer_.bias.load() + direct * mixer_.volumeFactor) * mixer_.masterGain.load();
    const uint32_t at = historyIndex_.load();
    history_[at] = truncateSample(sample);
    historyIndex_ = at + 1 == HistorySize ? 0 : at + 1;

    if (sample < -ClipLimit) {
        mixer_.clipLow = true;
        sample = -ClipLimit;
    } else if (sample > ClipLimit) {
        mixer_.clipHigh = true;
        sample = ClipLimit;
    } else if (!(sample == sample)) {
        sample = 0.0;
    }

    int16_t left, right;
    if (mixer_.pseudoStereo) {
        Echo& e = echo_;
        e.ring[e.write] = sample;
        e.write = e.write + 1 == EchoSize ? 0 : e.write + 1;
        const int32_t leftTap = e.write - e.d1 < 0 ? e.write - e.d1 + EchoSize : e.write - e.d1;
        const int32_t rightTap = e.write - e.d2 < 0 ? e.write - e.d2 + EchoSize : e.write - e.d2;
        const double m = e.ring[leftTap];
        const double o = e.ring[rightTap];
        // The taps drift by one sample every 1002 samples, so the echo slides slowly.
        if (e.drift++ > 1000) {
            e.drift = 0;
            e.s1 = e.d1 >= 290 ? -1 : e.d1 < 160 ? 1 : e.s1;
            e.d1 += e.s1;
            e.s2 = e.d2 >= 280 ? -1 : e.d2 < 180 ? 1 : e.s2;
            e.d2 += e.s2;
        }
        left = static_cast<int16_t>(m * 0.15 + sample * 0.85);
        right = static_cast<int16_t>(o * 0.12 + sample * 0.88);
    } else {
        left = right = static_cast<int16_t>(sample);
    }

    // Without a sink (no sound output) the lock is not taken: a locked and released
    // mutex per sample costs more than the rest of the sample. A sink set meanwhile
    // gets the samples from the next one on.
    if (!hasSink_.load())
        return;
    std::lock_guard<std::mutex> lock(audioLock_);
    if (sink_) {
        rightDelay_[rightDelayIndex_] = right;
        rightDelayIndex_ = rightDelayIndex_ + 1 == RightDelaySize ? 0 : rightDelayIndex_ + 1;
        sink_->OnSample(left, rightDelay_[rightDelayIndex_]);
    }
}
