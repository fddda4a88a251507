/*
 * Builds one engine voice with its send and optional reverb, feeds it sample buffers and moves it
 * in 3D. Create makes reverb, send and voice in that order, since each is handed to the next, and
 * Destroy undoes them in reverse. A buffer's atomic state word is the hand-over between threads:
 * PlayBuffer sets it to Queued before the engine gets the samples, and OnBufferEnd sets it to
 * Free. Update3D moves the emitter to its target and passes the calculated pitch, placement,
 * reverb and filter values to the engine.
 */
#include "hostio/XPlayerSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "hostio/AudioClips.h"
#include "menu/DebugOutput.h"

using zarn::platform::AudioNoEffects;
using zarn::platform::AudioResult;

namespace {

constexpr const char* Module = "XAudio2";
constexpr float Pi = std::numbers::pi_v<float>;

// Distance curves over distance / 14: volume falls linearly to nothing, low
// frequencies fade out by a quarter of the way, the reverb swells to full at three
// quarters of the way and then dies away.
constexpr Audio3D::CurvePoint VolumeCurve[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
// With the scaler of 14 the peak lies at a distance of 0.75 * 14 = 10.5.
constexpr Audio3D::CurvePoint ReverbCurve[] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};

bool failed(HRESULT hr) { return hr < 0; }

}  // namespace

XPlayerSource::~XPlayerSource() { Destroy(); }

HRESULT XPlayerSource::Create(int32_t index, uint32_t bufferCount, uint32_t samplesPerBuffer, uint32_t sampleRate,
                              zarn::platform::IAudioEngine* engine)
{
    // Not owned: the engine must outlive the voice made from it.
    engine_ = engine;
    index_ = index;
    rate_ = sampleRate;
    zarn::platform::AudioOutputFormat master;
    HRESULT hr = engine_->GetOutputFormat(master);
    if (failed(hr)) {
        LogHResultFormat(Module, hr, "CreateSourceVoice(%d) failed", index_);
        return hr;
    }
    masterChannels_ = master.channels;
    masterRate_ = master.sampleRate;

    hr = engine_->CreateReverb(reverb_);
    if (failed(hr)) {
        LogHResultFormat(Module, hr, "XAudio2CreateReverb(%d) failed, effects not available", index_);
        // A missing reverb is not fatal; -1 makes the send dry and skips the parameters below.
        reverb_ = -1;
    }
    hr = engine_->CreateSend(send_, reverb_);
    if (hr == AudioNoEffects) {
        LogHResultFormat(Module, hr, "CreateSubmixVoice(%d) failed, effects not working", index_);
        hr = engine_->CreateSend(send_, -1);
    }
    if (failed(hr)) {
        LogHResultFormat(Module, hr, "CreateSubmixVoice(%d) failed", index_);
        // Handles made before an early return stay in the members, where Destroy finds them.
        return hr;
    }
    if (reverb_ >= 0) {
        hr = engine_->SetReverbParameters(reverb_, Audio3D::ReverbFromI3DL2(Audio3D::LivingRoom));
        if (failed(hr)) {
            LogHResultFormat(Module, hr, "SetEffectParameters(%d) failed", index_);
            return hr;
        }
    }
    // The engine calls back through this pointer, so the object must stay alive until
    // DestroyVoice.
    hr = engine_->CreateVoice(voice_, rate_, send_, this);
    if (failed(hr)) {
        LogHResultFormat(Module, hr, "CreateSourceVoice(%d) failed", index_);
        return hr;
    }
    LogFormat(Module, "CreateSourceVoice(%d) succeeded\n", index_);

    // New buffers hold a sawtooth that runs on from buffer to buffer.
    buffers_.clear();
    for (uint32_t b = 0; b < bufferCount; ++b) {
        auto buffer = std::make_unique<Buffer>();
        buffer->index = b;
        buffer->capacity = samplesPerBuffer;
        buffer->data.resize(samplesPerBuffer);
        for (int16_t& sample : buffer->data) {
            sample = ramp_;
            // Runs 0, 1000, ... 30000, then 31000 exceeds the top and becomes -30000. The sum
            // never passes 31000, which still fits 16 bits.
            ramp_ = static_cast<int16_t>(ramp_ + RampStep);
            if (ramp_ > RampTop)
                ramp_ = -RampTop;
        }
        buffers_.push_back(std::move(buffer));
    }
    if (!buffers_.empty())
        MakeCurrent(0);
    return 0;
}

HRESULT XPlayerSource::Start()
{
    const HRESULT hr = engine_ && voice_ >= 0 ? engine_->Start(voice_) : zarn::platform::AudioFailed;
    if (failed(hr))
        LogHResultFormat(Module, hr, "Start(%d) of SourceVoice failed", index_);
    return hr;
}

bool XPlayerSource::LoadResource(uint32_t buffer, int32_t resourceId)
{
    const std::span<const int16_t> clip = ProgramSoundResource(resourceId);
    if (clip.empty())
        return false;
    return LoadBuffer(buffer, clip.data(), static_cast<uint32_t>(clip.size()));
}

bool XPlayerSource::LoadBuffer(uint32_t buffer, const int16_t* samples, uint32_t count)
{
    std::lock_guard<std::mutex> lock(clipLock_);
    // A null pointer is accepted only together with a count of 0.
    if (buffer >= buffers_.size() || (count > 0 && !samples))
        return false;
    const bool anyQueued = std::any_of(buffers_.begin(), buffers_.end(),
                                       [](const auto& b) { return b->state.load() == Queued; });
    if (!anyQueued)
        retired_.clear();
    Buffer& b = *buffers_[buffer];
    // Capacity is the length of the last clip, not the size of the storage: after 500 samples went
    // into a buffer of 1000, a clip of 800 takes new storage.
    if (b.capacity < count || b.state.load() == Queued) {
        // The engine may still read the old samples: they stay until nothing is queued.
        retired_.push_back(std::move(b.data));
        b.data.assign(samples, samples + count);
    } else if (count > 0) {
        std::memcpy(b.data.data(), samples, count * sizeof(int16_t));
    }
    // The engine is given capacity as the play length, so a shorter clip must lower it or the tail
    // of the old one would sound.
    b.capacity = count;
    b.fill = count;
    b.loaded = true;
    return true;
}

bool XPlayerSource::PlayBuffer(uint32_t buffer, bool once)
{
    std::lock_guard<std::mutex> lock(clipLock_);
    if (buffer >= buffers_.size() || !engine_ || voice_ < 0)
        return false;
    Buffer& b = *buffers_[buffer];
    b.loopCount = once ? 0 : LoopForever;
    // Set before the submit: the engine's thread may end the buffer at once, and a later store
    // would overwrite its Free and leave the buffer queued for good.
    b.state = Queued;
    const HRESULT hr = engine_->SubmitBuffer(voice_, b.data.data(), static_cast<uint32_t>(b.capacity), !once, &b);
    if (failed(hr)) {
        b.state = Free;
        LogHResultFormat(Module, hr, "PlayBuffer(%d) failed", index_);
        return false;
    }
    playOnce_ = once;
    return !failed(engine_->Start(voice_));
}

void XPlayerSource::Stop()
{
    std::lock_guard<std::mutex> lock(clipLock_);
    if (engine_ && voice_ >= 0)
        engine_->Stop(voice_);
}

// Starts the emitter afresh at its target with no velocity, so the first update sees no jump. The
// cone pointer leads into this object, which cannot be copied.
void XPlayerSource::Init3D(uint32_t masterChannels)
{
    masterChannels_ = masterChannels;
    emitter_ = {};
    emitter_.cone = &cone_;
    emitter_.front = {0.0f, 0.0f, 1.0f};
    emitter_.top = {0.0f, 1.0f, 0.0f};
    emitter_.position = target_;
    emitter_.innerRadius = InnerRadius;
    emitter_.innerRadiusAngle = Pi / 4.0f;
    emitter_.channelRadius = 1.0f;
    emitter_.volumeCurve = VolumeCurve;
    emitter_.reverbCurve = ReverbCurve;
    emitter_.curveDistanceScaler = CurveDistanceScaler;
    emitter_.dopplerScaler = 1.0f;
}

void XPlayerSource::Update3D(float elapsed, const Audio3D::Listener& listener, uint32_t flags, float speedOfSound)
{
    if (!is3D_ || !engine_ || voice_ < 0)
        return;
    emitter_.innerRadius = innerRadiusOn_ ? InnerRadius : 0.0f;
    emitter_.innerRadiusAngle = innerRadiusOn_ ? Pi / 4.0f : 0.0f;
    // With no time passed the last velocity is kept; the position below follows the target all the
    // same.
    if (elapsed > 0.0f) {
        emitter_.velocity = {(target_.x - emitter_.position.x) / elapsed, (target_.y - emitter_.position.y) / elapsed,
                             (target_.z - emitter_.position.z) / elapsed};
    }
    emitter_.position = target_;
    const Audio3D::Result r = Audio3D::Calculate(listener, emitter_, flags, speedOfSound);

    // Each engine setting is tried on its own: a failure is logged and the rest still go through.
    HRESULT hr = engine_->SetFrequencyRatio(voice_, r.doppler);
    if (failed(hr))
        LogHResult(Module, hr, "SetFrequencyRatio() failed");
    hr = engine_->SetPlacement(voice_, {r.heard.x, r.heard.y, r.heard.z, emitter_.innerRadius, r.volume});
    if (failed(hr))
        LogHResult(Module, hr, "SetOutputMatrix() failed");
    hr = engine_->SetSendLevel(voice_, r.reverbLevel);
    if (failed(hr))
        LogHResult(Module, hr, "SetOutputMatrix() failed");
    // Turns a cutoff of 0 to 1 into the engine's filter coefficient: 1 gives 2 * sin(30 degrees) =
    // 1, 0.5 gives about 0.52 and 0 gives 0.
    hr = engine_->SetDirectFilter(voice_, 2.0f * std::sin(Pi / 6.0f * r.lowPassDirect));
    if (failed(hr))
        LogHResult(Module, hr, "SetOutputFilterParameters() failed");
    hr = engine_->SetSendFilter(voice_, 2.0f * std::sin(Pi / 6.0f * r.lowPassReverb));
    if (failed(hr))
        LogHResult(Module, hr, "FilterParametersReverb() failed");
}

HRESULT XPlayerSource::Route(bool spatial)
{
    return engine_ && voice_ >= 0 ? engine_->SetSpatial(voice_, spatial) : zarn::platform::AudioFailed;
}

// May run twice, from the player's Close and again from the destructor: with the handles at -1 the
// second run makes no engine call. The lock keeps LoadBuffer and PlayBuffer out while the buffers
// go.
void XPlayerSource::Destroy()
{
    std::lock_guard<std::mutex> lock(clipLock_);
    if (engine_) {
        // No callback runs and no sample is read once the voice is gone.
        if (voice_ >= 0)
            engine_->DestroyVoice(voice_);
        if (send_ >= 0)
            engine_->DestroySend(send_);
        if (reverb_ >= 0)
            engine_->ReleaseReverb(reverb_);
    }
    voice_ = send_ = reverb_ = -1;
    buffers_.clear();
    retired_.clear();
}

int32_t XPlayerSource::FirstFree() const
{
    // The acquire pairs with the release in OnBufferEnd, so whoever sees Free also sees everything
    // done before it.
    for (size_t i = 0; i < buffers_.size(); ++i)
        if (buffers_[i]->state.load(std::memory_order_acquire) == Free)
            return static_cast<int32_t>(i);
    return -1;
}

// The index must be valid: a -1 from FirstFree has to be caught by the caller, as the cast would
// turn it into a huge index.
void XPlayerSource::MakeCurrent(int32_t buffer)
{
    current_ = buffer;
    Buffer& b = *buffers_[static_cast<size_t>(buffer)];
    b.fill = 0;
    b.state.store(Filling, std::memory_order_relaxed);
}

// Unlike PlayBuffer, neither checks the voice nor touches the state word; both are up to the
// caller.
HRESULT XPlayerSource::Submit(Buffer& buffer)
{
    buffer.loopCount = 0;
    return engine_->SubmitBuffer(voice_, buffer.data.data(), static_cast<uint32_t>(buffer.capacity), false, &buffer);
}

uint32_t XPlayerSource::GetLoadedCount() const
{
    std::lock_guard<std::mutex> lock(clipLock_);
    return static_cast<uint32_t>(
        std::count_if(buffers_.begin(), buffers_.end(), [](const auto& b) { return b->loaded; }));
}

// Must not take clipLock_: Destroy holds it across DestroyVoice, and the callbacks end only with
// the voice. The state store comes last because the buffer may be refilled as soon as Free is
// visible.
void XPlayerSource::OnBufferEnd(void* context)
{
    if (playOnce_.load())
        engine_->Stop(voice_);
    // Handed back by the engine: the sample path may fill it again.
    static_cast<Buffer*>(context)->state.store(Free, std::memory_order_release);
}

// A running loop leaves playOnce_ false and goes on; once a one-shot has been queued behind it,
// the flag is true and the voice stops here.
void XPlayerSource::OnLoopEnd(void*)
{
    if (playOnce_.load())
        engine_->Stop(voice_);
    ZARNMenu::DebugOutput("OnLoopEnd\n");
}

void XPlayerSource::OnVoiceError(AudioResult error)
{
    LogHResult(Module, error, "OnVoiceError() occured");
}
