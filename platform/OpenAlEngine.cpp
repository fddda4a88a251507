// The sound engine over OpenAL Soft. OpenAL has no voice callbacks, so the engine's
// thread polls every voice a few hundred times a second: it applies the queued
// commands, hands played buffers back (OnBufferEnd), notices a looping buffer
// starting over (OnLoopEnd) and restarts a started voice that ran dry.
//
// Mapping: a voice is a listener-relative source (the player gives positions in
// the listener's frame), the output is the device, a send is the source's first
// auxiliary send, the room is one EFX reverb in one effect slot shared by every
// send (reverb is linear, so one room for all voices sounds as one per voice).
// Distance attenuation and Doppler shift are off in OpenAL: the player computes
// them and hands over gains and pitch. A send without effect adds nothing.
//
// NOT MODELLED: the device's speaker layout is not reported by OpenAL Soft 1.19;
// the output counts as stereo (front left and right), so there is no LFE speaker.
#include "platform/OpenAlEngine.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <cstdio>
#include <numbers>
#include <set>
#include <string_view>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/OpenAlCommandRing.h"
#include "platform/OpenAlLibrary.h"

namespace zarn::platform {

// The setting f stands for 2 sin(pi fc / rate), so asin(f / 2) * rate / pi gives the cutoff back.
// At f = 0.5 and 48000 Hz the cutoff is about 3861 Hz and its response at 5 kHz 0.61; the widest
// filter, 8000 Hz, has 0.85, so the result is about 0.72.
float LowPassGainHF(float frequency, uint32_t outputRate)
{
    // Written as a negated comparison so that NaN also ends here and counts as wide open.
    if (!(frequency < 1.0f))
        return 1.0f;  // the widest setting passes everything
    // Zero and negative settings stop here, before the division by the cutoff below.
    if (!(frequency > 0.0f))
        return 0.0f;
    const double rate = outputRate ? outputRate : 44100.0;
    // One-pole response at the reference, relative to the widest filter (rate / 6).
    const auto response = [](double cutoff) { return 1.0 / std::sqrt(1.0 + (5000.0 / cutoff) * (5000.0 / cutoff)); };
    const double cutoff = std::asin(frequency / 2.0) * rate / std::numbers::pi;
    // At f = 1 the arcsine of 0.5 is pi / 6, hence a sixth of the rate.
    const double widest = rate / 6.0;
    return static_cast<float>(std::clamp(response(cutoff) / response(widest), 0.0, 1.0));
}

// Walks the text line by line. Each OpenAL match overwrites the one before, so the last wins; the
// ALSA text is taken only while it is still empty, so the first wins.
std::string SoundLibraryReason(const std::string& text)
{
    std::string openAlError, openAlWarning, alsa;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        // For a last line without a line end this steps past the size, which ends the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        for (std::string_view prefix : {"AL lib: ", "[ALSOFT] "}) {
            if (line.substr(0, prefix.size()) != prefix)
                continue;
            const std::string_view entry = line.substr(prefix.size());
            if (entry.substr(0, 5) == "(EE) ")
                openAlError = entry.substr(5);
            else if (entry.substr(0, 5) == "(WW) ")
                openAlWarning = entry.substr(5);
        }
        if (alsa.empty() && line.substr(0, 9) == "ALSA lib ") {
            // "ALSA lib confmisc.c:855:(parse_card) cannot find card '0'"
            const size_t function = line.find(":(");
            // The message starts after the ") " that closes the function name; the example gives
            // "cannot find card '0'". Without that pattern everything after "ALSA lib " is kept.
            const size_t close = function == std::string_view::npos ? function : line.find(") ", function);
            alsa = close == std::string_view::npos ? std::string(line.substr(9)) : std::string(line.substr(close + 2));
        }
    }
    // A warning counts only when no error line was found. With both libraries heard the result
    // reads "<OpenAL text>; ALSA: <ALSA text>".
    std::string reason = openAlError.empty() ? openAlWarning : openAlError;
    if (!alsa.empty())
        reason += (reason.empty() ? "ALSA: " : "; ALSA: ") + alsa;
    return reason;
}

namespace {

// Every call below follows a device opened through the library.
const OpenAlLibrary& al()
{
    // Dereferenced without a check: Create tests OpenAl() for null before its first use, and Close
    // calls in only while a device or context exists.
    return *OpenAl();
}

// Runs `work` with the standard error going into memory and returns what was
// written meanwhile, which then goes on to the standard error as it came. Without a
// place for it the work runs as it is and nothing is returned.
template <typename Work>
std::string CaptureStandardError(Work work)
{
    // Text buffered earlier must leave for the real standard error first, or it would be taken for
    // output of the work. The redirection holds for the whole process, so what other threads write
    // meanwhile is captured too.
    std::fflush(stderr);
    // A file in memory takes any amount of text without a reader, whereas a full pipe would block
    // the work.
    const int memory = ::memfd_create("zarn-stderr", MFD_CLOEXEC);
    const int saved = memory >= 0 ? ::dup(STDERR_FILENO) : -1;
    // Whichever step failed, only the descriptors that were opened are closed, and the work still
    // runs exactly once.
    if (saved < 0 || ::dup2(memory, STDERR_FILENO) < 0) {
        if (saved >= 0)
            ::close(saved);
        if (memory >= 0)
            ::close(memory);
        work();
        return {};
    }
    work();
    // Flushed before descriptor 2 is put back, so that text still in the stdio buffer lands in the
    // memory file.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
        // The writes left the file position at the end, so the reads carry their own offset from
        // 0.
        const ssize_t n = ::pread(memory, chunk, sizeof chunk, at);
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
        at += n;
    }
    ::close(memory);
    // write may take only part of the text, so it goes on from where the last call ended, and
    // gives up on an error.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return text;
}

// The pause between two laps of run(). Queuing a command does not wake the thread, so a command
// can wait about this long before it is applied.
constexpr auto PollPeriod = std::chrono::milliseconds(3);
constexpr float MaxPitch = 2.0f;
// Keeps the pitch above zero: a ratio of 0 or less plays extremely slowly instead of handing
// OpenAL an invalid pitch.
constexpr float MinPitch = 1.0f / 1024.0f;

// The EFX entry points, looked up at run time as the extension requires.
struct Efx {
    LPALGENEFFECTS genEffects = nullptr;
    LPALDELETEEFFECTS deleteEffects = nullptr;
    LPALEFFECTI effecti = nullptr;
    LPALEFFECTF effectf = nullptr;
    LPALGENFILTERS genFilters = nullptr;
    LPALDELETEFILTERS deleteFilters = nullptr;
    LPALFILTERI filteri = nullptr;
    LPALFILTERF filterf = nullptr;
    LPALGENAUXILIARYEFFECTSLOTS genSlots = nullptr;
    LPALDELETEAUXILIARYEFFECTSLOTS deleteSlots = nullptr;
    LPALAUXILIARYEFFECTSLOTI sloti = nullptr;
    LPALAUXILIARYEFFECTSLOTF slotf = nullptr;

    // Needs a current context. The chain stops at the first name not found and leaves the later
    // pointers null; CreateMaster then keeps efxPresent_ false, which keeps every use of these
    // pointers out of reach.
    bool load()
    {
        const auto get = [](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(al().alGetProcAddress(name));
            return fn != nullptr;
        };
        return get(genEffects, "alGenEffects") && get(deleteEffects, "alDeleteEffects") &&
               get(effecti, "alEffecti") && get(effectf, "alEffectf") && get(genFilters, "alGenFilters") &&
               get(deleteFilters, "alDeleteFilters") && get(filteri, "alFilteri") && get(filterf, "alFilterf") &&
               get(genSlots, "alGenAuxiliaryEffectSlots") && get(deleteSlots, "alDeleteAuxiliaryEffectSlots") &&
               get(sloti, "alAuxiliaryEffectSloti") && get(slotf, "alAuxiliaryEffectSlotf");
    }
};

// Pairs an AL buffer with the sender's context. Voice::queued holds these in the order of the
// source's own queue, so the front entry always belongs to the buffer that is unqueued next.
struct QueuedBuffer {
    ALuint name;
    void* context;
};

// One AL source with its last requested settings. The settings are stored as given and limited
// only in applyRouting, so a voice switched to plain and back gets its 3D values again.
struct Voice {
    ALuint source = 0;
    ALuint directFilter = 0;  // 0 without EFX
    ALuint sendFilter = 0;
    uint32_t rate = 0;
    int32_t send = -1;
    IAudioVoiceCallback* callback = nullptr;
    // What the sender asked for, not what the source does: a started voice may have run dry, and
    // poll uses this flag to set it going again.
    bool started = false;
    // The loop flag of the buffer submitted last; it mirrors AL_LOOPING, which belongs to the
    // source and not to a single buffer.
    bool looping = false;
    bool spatial = true;
    AudioPlacement placement;
    float ratio = 1.0f;
    float sendLevel = 1.0f;
    float directFrequency = 1.0f;
    float sendFrequency = 1.0f;
    // The sample offset seen by the last poll; a smaller one at the next poll means the loop
    // started over.
    ALint lastOffset = 0;
    std::deque<QueuedBuffer> queued;
    std::vector<ALuint> spare;  // buffer names played and ready for reuse
};

// One queued call. Submit uses samples, count, flag (loop) and context; Spatial uses flag;
// Placement uses placement; Value uses field and value; Start and Stop need only the voice.
struct Command {
    enum class Kind : uint8_t { Submit, Start, Stop, Spatial, Placement, Value };
    Kind kind = Kind::Start;
    bool flag = false;
    int32_t voice = 0;
    uint32_t count = 0;
    // Only the pointer travels through the ring: the samples are read when the engine's thread
    // applies the command.
    const int16_t* samples = nullptr;
    void* context = nullptr;
    // A pointer to member lets the ratio, the send level and both filter settings share one
    // command kind.
    float Voice::*field = nullptr;  // the setting a Value command changes
    float value = 0.0f;
    AudioPlacement placement;
};

// Set-up calls and each lap of the engine's thread take lock_, while playback calls only push
// commands into ring_. Callbacks run with lock_ held, so a callback may queue commands but must
// not make a set-up call: that would wait for its own thread.
class OpenAlEngine final : public IAudioEngine {
public:
    // A thread still joinable at its destruction would end the program, so Close must have joined
    // it by then.
    ~OpenAlEngine() override { Close(); }

    AudioResult Create() override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (device_)
            return AudioOk;
        failureReason_.clear();
        // OpenAL Soft and ALSA say why a device cannot be opened on the standard
        // error only: that text is kept for the log.
        bool loaded = false;
        // Loading the library happens inside the capture too, because its failure is also
        // explained on the standard error.
        const std::string said = CaptureStandardError([&] {
            loaded = OpenAl() != nullptr;
            if (loaded)
                device_ = al().alcOpenDevice(nullptr);
        });
        if (device_)
            return AudioOk;
        if (!loaded) {
            // The library's own last line ("OpenAL cannot be used, ..."), said on the
            // first try only (npos + 1 is 0: no line end, from the start).
            std::string line = said.substr(0, said.find_last_not_of("\r\n") + 1);
            // Trailing line ends are gone by now, so the last '\n' left, if there is one, stands
            // just before the final line, and everything up to it is dropped.
            line.erase(0, line.find_last_of('\n') + 1);
            failureReason_ = line.empty() ? "OpenAL cannot be used" : line;
            return AudioFailed;
        }
        failureReason_ = SoundLibraryReason(said);
        // Both libraries were silent, so the device error code is the only thing left to report.
        if (failureReason_.empty()) {
            const ALCchar* error = al().alcGetString(nullptr, al().alcGetError(nullptr));
            failureReason_ = std::string("OpenAL opened no playback device (") + (error ? error : "no reason") + ")";
        }
        return AudioFailed;
    }

    std::string GetFailureReason() const override
    {
        std::lock_guard<std::mutex> lock(lock_);
        return failureReason_;
    }

    // Needs an open device; a second call with a context in place changes nothing. The engine's
    // thread starts last, when the context and all capabilities are known.
    AudioResult CreateMaster() override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!device_)
            return AudioFailed;
        if (context_)
            return AudioOk;
        // Pairs of name and value, ended by 0. One auxiliary send per source is enough, since
        // applyRouting uses send 0 only.
        const ALCint attributes[] = {ALC_MAX_AUXILIARY_SENDS, 1, 0};
        context_ = al().alcCreateContext(device_, attributes);
        if (!context_ || !al().alcMakeContextCurrent(context_)) {
            if (context_)
                al().alcDestroyContext(context_);
            context_ = nullptr;
            return AudioFailed;
        }
        // Stays 0 if the query fails, and the fallback rate below takes over.
        ALCint rate = 0;
        al().alcGetIntegerv(device_, ALC_FREQUENCY, 1, &rate);
        rate_ = rate > 0 ? static_cast<uint32_t>(rate) : 44100u;
        // Looked up only after the context became current. If the extension or one entry point is
        // missing, voices play without filters and CreateReverb returns AudioNoEffects.
        efxPresent_ = al().alcIsExtensionPresent(device_, "ALC_EXT_EFX") && efx_.load();
        radiusPresent_ = al().alIsExtensionPresent("AL_EXT_SOURCE_RADIUS");
        // A Close before this may have left the flag set, which would end the new thread after its
        // first lap.
        stop_ = false;
        // The first lap waits for lock_, so it begins only after this call has returned.
        thread_ = std::thread([this] { run(); });
        return AudioOk;
    }

    AudioResult GetOutputFormat(AudioOutputFormat& format) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!context_)
            return AudioFailed;
        format.channels = 2;
        format.channelMask = 0x3;
        format.sampleRate = rate_;
        return AudioOk;
    }

    AudioResult Init3D() override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!context_)
            return AudioFailed;
        // OpenAL keeps the first error until it is read. Reading it here makes the check below
        // speak for these two calls alone.
        al().alGetError();
        al().alDistanceModel(AL_NONE);
        al().alDopplerFactor(0.0f);
        return al().alGetError() == AL_NO_ERROR ? AudioOk : AudioFailed;
    }

    void Close() override
    {
        // Joined before lock_ is taken: the thread needs lock_ to finish its lap, so holding it
        // here would deadlock.
        if (thread_.joinable()) {
            {
                // Set under the lock the thread waits with, or the change could fall between its
                // test of stop_ and its going to sleep.
                std::lock_guard<std::mutex> lock(wakeLock_);
                stop_ = true;
            }
            wake_.notify_all();
            thread_.join();
        }
        std::lock_guard<std::mutex> lock(lock_);
        Command discarded;
        // With the thread gone this is the ring's only reader. Submissions dropped here, like
        // buffers still queued in a voice, get no OnBufferEnd.
        while (ring_.pop(discarded)) {
        }
        if (context_) {
            // Voices go before the room, because a slot cannot be deleted while a source still
            // feeds it. The context must likewise go before the device.
            for (auto& [id, voice] : voices_)
                deleteVoice(voice);
            voices_.clear();
            sends_.clear();
            reverbs_.clear();
            releaseRoom();
            // A context must not be current when it is destroyed.
            al().alcMakeContextCurrent(nullptr);
            al().alcDestroyContext(context_);
            context_ = nullptr;
        }
        if (device_) {
            al().alcCloseDevice(device_);
            device_ = nullptr;
        }
    }

    // Every id stands for the same shared effect; the set of ids only tells how long that effect
    // is needed.
    AudioResult CreateReverb(int32_t& reverb) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!context_ || !efxPresent_ || !makeRoomEffect())
            return AudioNoEffects;
        reverb = nextId_++;
        reverbs_.insert(reverb);
        return AudioOk;
    }

    // Since all ids share one effect, the last call decides how the room sounds, whichever id it
    // names.
    AudioResult SetReverbParameters(int32_t reverb, const AudioReverbParameters& p) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!reverbs_.count(reverb) || !roomEffect_)
            return AudioFailed;
        al().alGetError();
        // The EAX reverb has an HF reference of its own; the standard one uses 5 kHz.
        const struct {
            ALenum eax, standard;
            float value;
        } settings[] = {
            {AL_EAXREVERB_DENSITY, AL_REVERB_DENSITY, p.density},
            {AL_EAXREVERB_DIFFUSION, AL_REVERB_DIFFUSION, p.diffusion},
            {AL_EAXREVERB_GAIN, AL_REVERB_GAIN, p.gain},
            {AL_EAXREVERB_GAINHF, AL_REVERB_GAINHF, p.gainHF},
            {AL_EAXREVERB_DECAY_TIME, AL_REVERB_DECAY_TIME, p.decayTime},
            {AL_EAXREVERB_DECAY_HFRATIO, AL_REVERB_DECAY_HFRATIO, p.decayHFRatio},
            {AL_EAXREVERB_REFLECTIONS_GAIN, AL_REVERB_REFLECTIONS_GAIN, p.reflectionsGain},
            {AL_EAXREVERB_REFLECTIONS_DELAY, AL_REVERB_REFLECTIONS_DELAY, p.reflectionsDelay},
            {AL_EAXREVERB_LATE_REVERB_GAIN, AL_REVERB_LATE_REVERB_GAIN, p.lateReverbGain},
            {AL_EAXREVERB_LATE_REVERB_DELAY, AL_REVERB_LATE_REVERB_DELAY, p.lateReverbDelay},
            {AL_EAXREVERB_HFREFERENCE, 0, p.hfReference},
            {AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, AL_REVERB_ROOM_ROLLOFF_FACTOR, p.roomRolloffFactor},
        };
        for (const auto& setting : settings) {
            // A 0 marks a setting the standard reverb lacks: there the HF reference row is
            // skipped.
            const ALenum name = eaxReverb_ ? setting.eax : setting.standard;
            if (name)
                efx_.effectf(roomEffect_, name, setting.value);
        }
        // One value out of range fails the call before the slot is reloaded, so the room goes on
        // sounding as before.
        if (al().alGetError() != AL_NO_ERROR)
            return AudioFailed;
        // A slot holds a copy of its effect: load the new settings into it.
        if (roomSlot_)
            efx_.sloti(roomSlot_, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(roomEffect_));
        return al().alGetError() == AL_NO_ERROR ? AudioOk : AudioFailed;
    }

    AudioResult CreateSend(int32_t& send, int32_t reverb) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!context_)
            return AudioFailed;
        bool withRoom = false;
        // A negative reverb gives a send that exists but feeds nothing; its voices are routed
        // without an auxiliary slot.
        if (reverb >= 0) {
            if (!reverbs_.count(reverb) || !makeRoomSlot())
                return AudioNoEffects;
            withRoom = true;
        }
        send = nextId_++;
        sends_[send] = withRoom;
        return AudioOk;
    }

    AudioResult CreateVoice(int32_t& voiceId, uint32_t sampleRate, int32_t send,
                            IAudioVoiceCallback* callback) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!context_ || sampleRate == 0)
            return AudioFailed;
        Voice voice;
        voice.rate = sampleRate;
        // An unknown send is no failure: the voice is made without one.
        voice.send = sends_.count(send) ? send : -1;
        voice.callback = callback;
        al().alGetError();
        al().alGenSources(1, &voice.source);
        if (al().alGetError() != AL_NO_ERROR)
            return AudioFailed;
        // Positions count from the listener, and without rolloff the distance changes nothing even
        // if Init3D was not called.
        al().alSourcei(voice.source, AL_SOURCE_RELATIVE, AL_TRUE);
        al().alSourcef(voice.source, AL_ROLLOFF_FACTOR, 0.0f);
        if (efxPresent_) {
            // These stop OpenAL from adjusting the filters and the send by distance or direction,
            // so that only the values set in applyRouting count.
            al().alSourcef(voice.source, AL_ROOM_ROLLOFF_FACTOR, 0.0f);
            al().alSourcei(voice.source, AL_DIRECT_FILTER_GAINHF_AUTO, AL_FALSE);
            al().alSourcei(voice.source, AL_AUXILIARY_SEND_FILTER_GAIN_AUTO, AL_FALSE);
            al().alSourcei(voice.source, AL_AUXILIARY_SEND_FILTER_GAINHF_AUTO, AL_FALSE);
            efx_.genFilters(1, &voice.directFilter);
            efx_.genFilters(1, &voice.sendFilter);
            efx_.filteri(voice.directFilter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
            efx_.filteri(voice.sendFilter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
        }
        // One check covers all the calls since the source was made; deleteVoice copes with a voice
        // whose filters are partly missing.
        if (al().alGetError() != AL_NO_ERROR) {
            deleteVoice(voice);
            return AudioFailed;
        }
        voiceId = nextId_++;
        Voice& stored = voices_[voiceId] = std::move(voice);
        // Gives the source its starting state from the defaults: centred, full gain, pitch 1,
        // filters open, and the send attached if it feeds the room.
        applyRouting(stored);
        return AudioOk;
    }

    // Waiting for lock_ lets a running lap finish. Afterwards the thread cannot find the voice, so
    // its callback is never used again, and buffers still queued end without OnBufferEnd.
    void DestroyVoice(int32_t voiceId) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = voices_.find(voiceId);
        if (it == voices_.end())
            return;
        deleteVoice(it->second);
        voices_.erase(it);
    }

    void DestroySend(int32_t send) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!sends_.erase(send))
            return;
        // Voices are detached first, so that no source holds the slot when it is released below.
        for (auto& [id, voice] : voices_)
            if (voice.send == send) {
                voice.send = -1;
                applyRouting(voice);
            }
        releaseRoomIfUnused();
    }

    // A send that still feeds the room keeps the slot, and with it the effect, alive until that
    // send is destroyed.
    void ReleaseReverb(int32_t reverb) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (reverbs_.erase(reverb))
            releaseRoomIfUnused();
    }

    // AudioOk means queued, not played: later trouble arrives through OnVoiceError, and an unknown
    // voice drops the command silently. After AudioFailed the buffer was not taken and no
    // OnBufferEnd follows.
    AudioResult SubmitBuffer(int32_t voice, const int16_t* samples, uint32_t count, bool loop, void* context) override
    {
        Command c;
        c.kind = Command::Kind::Submit;
        c.voice = voice;
        c.samples = samples;
        c.count = count;
        c.flag = loop;
        c.context = context;
        return queue(c);
    }
    AudioResult Start(int32_t voice) override { return queue(simple(Command::Kind::Start, voice)); }
    AudioResult Stop(int32_t voice) override { return queue(simple(Command::Kind::Stop, voice)); }
    AudioResult SetSpatial(int32_t voice, bool spatial) override
    {
        Command c = simple(Command::Kind::Spatial, voice);
        c.flag = spatial;
        return queue(c);
    }
    AudioResult SetFrequencyRatio(int32_t voice, float ratio) override { return setValue(voice, &Voice::ratio, ratio); }
    AudioResult SetPlacement(int32_t voice, const AudioPlacement& placement) override
    {
        Command c = simple(Command::Kind::Placement, voice);
        c.placement = placement;
        return queue(c);
    }
    AudioResult SetSendLevel(int32_t voice, float level) override { return setValue(voice, &Voice::sendLevel, level); }
    AudioResult SetDirectFilter(int32_t voice, float frequency) override
    {
        return setValue(voice, &Voice::directFrequency, frequency);
    }
    AudioResult SetSendFilter(int32_t voice, float frequency) override
    {
        return setValue(voice, &Voice::sendFrequency, frequency);
    }

private:
    static Command simple(Command::Kind kind, int32_t voice)
    {
        Command c;
        c.kind = kind;
        c.voice = voice;
        return c;
    }
    AudioResult setValue(int32_t voice, float Voice::*field, float value)
    {
        Command c = simple(Command::Kind::Value, voice);
        c.field = field;
        c.value = value;
        return queue(c);
    }
    AudioResult queue(const Command& c) { return ring_.push(c) ? AudioOk : AudioFailed; }

    // ---- the engine's thread ----
    void run()
    {
        for (;;) {
            {
                // Commands come before polling, so a voice is polled with its newest state. The
                // block ends before the wait, which leaves set-up calls room to take lock_ between
                // laps.
                std::lock_guard<std::mutex> lock(lock_);
                Command c;
                while (ring_.pop(c))
                    apply(c);
                for (auto& [id, voice] : voices_)
                    poll(voice);
            }
            std::unique_lock<std::mutex> wait(wakeLock_);
            // True only when stop_ is set; a plain timeout returns false and starts the next lap.
            if (wake_.wait_for(wait, PollPeriod, [this] { return stop_; }))
                return;
        }
    }

    void apply(const Command& c)
    {
        auto it = voices_.find(c.voice);
        if (it == voices_.end())
            return;  // destroyed meanwhile
        Voice& v = it->second;
        switch (c.kind) {
        case Command::Kind::Submit:
            submit(v, c);
            break;
        case Command::Kind::Start:
            v.started = true;
            playIfQueued(v);
            break;
        // The source is paused rather than stopped, so a later Start goes on from the same sample.
        // Clearing started keeps poll from resuming it at once.
        case Command::Kind::Stop: {
            v.started = false;
            ALint state = 0;
            al().alGetSourcei(v.source, AL_SOURCE_STATE, &state);
            if (state == AL_PLAYING)
                al().alSourcePause(v.source);
            break;
        }
        case Command::Kind::Spatial:
            v.spatial = c.flag;
            applyRouting(v);
            break;
        case Command::Kind::Placement:
            v.placement = c.placement;
            applyRouting(v);
            break;
        case Command::Kind::Value:
            // The field is set for every Value command, because setValue is the one place that
            // makes them.
            v.*c.field = c.value;
            applyRouting(v);
            break;
        }
    }

    // Runs on the engine's thread. A buffer name is taken from the spare ones or newly made,
    // filled, queued on the source, and then recorded in v.queued with its context.
    void submit(Voice& v, const Command& c)
    {
        ALint state = 0;
        al().alGetSourcei(v.source, AL_SOURCE_STATE, &state);
        if (state == AL_STOPPED)
            reclaimPlayed(v);  // else a restart would play them again
        ALuint name = 0;
        al().alGetError();
        if (!v.spare.empty()) {
            name = v.spare.back();
            v.spare.pop_back();
        } else {
            al().alGenBuffers(1, &name);
        }
        if (c.count > 0 && al().alGetError() == AL_NO_ERROR) {
            // The size is in bytes: 441 samples make 882. OpenAL copies the data during this call.
            al().alBufferData(name, AL_FORMAT_MONO16, c.samples, static_cast<ALsizei>(c.count * sizeof(int16_t)),
                         static_cast<ALsizei>(v.rate));
            // Looping is a property of the source, so the flag of the newest buffer applies to
            // everything queued.
            al().alSourcei(v.source, AL_LOOPING, c.flag ? AL_TRUE : AL_FALSE);
            al().alSourceQueueBuffers(v.source, 1, &name);
        }
        // An empty buffer also ends here, but reports only OnBufferEnd, since nothing went wrong.
        // On a real error OnVoiceError comes first.
        if (c.count == 0 || al().alGetError() != AL_NO_ERROR) {
            // Handed back at once, so that the sender can reuse it.
            if (name)
                v.spare.push_back(name);
            if (c.count > 0)
                v.callback->OnVoiceError(AudioFailed);
            v.callback->OnBufferEnd(c.context);
            return;
        }
        v.looping = c.flag;
        v.queued.push_back({name, c.context});
        playIfQueued(v);
    }

    void playIfQueued(Voice& v)
    {
        if (!v.started || v.queued.empty())
            return;
        ALint state = 0;
        al().alGetSourcei(v.source, AL_SOURCE_STATE, &state);
        // A playing source is left alone, because playing it again would restart it from the
        // beginning. A paused one resumes where it was.
        if (state != AL_PLAYING) {
            al().alSourcePlay(v.source);
            // An offset kept from earlier playback could be larger than the first new one and pass
            // for a loop end.
            v.lastOffset = 0;
        }
    }

    // Takes finished buffers off the source, keeps their names for reuse and tells the sender,
    // oldest first.
    void reclaimPlayed(Voice& v)
    {
        ALint played = 0;
        al().alGetSourcei(v.source, AL_BUFFERS_PROCESSED, &played);
        for (; played > 0 && !v.queued.empty(); --played) {
            ALuint name = 0;
            al().alSourceUnqueueBuffers(v.source, 1, &name);
            // Copied out before the entry is removed. The voice's lists are up to date again by
            // the time the callback runs.
            const QueuedBuffer done = v.queued.front();
            v.queued.pop_front();
            v.spare.push_back(name);
            v.callback->OnBufferEnd(done.context);
        }
    }

    // The order matters: played buffers leave first, so that the loop check and the restart see
    // only what is still to be played.
    void poll(Voice& v)
    {
        reclaimPlayed(v);
        if (v.looping && !v.queued.empty()) {
            ALint offset = 0;
            al().alGetSourcei(v.source, AL_SAMPLE_OFFSET, &offset);
            // The offset grows until the loop wraps: 44000 at the last poll and 120 now means it
            // started over. A poll reports at most one wrap.
            if (offset < v.lastOffset)
                v.callback->OnLoopEnd(v.queued.front().context);
            v.lastOffset = offset;
        }
        // A started voice that ran out of buffers stopped; it plays again as soon
        // as there is something to play.
        playIfQueued(v);
        // The error flag belongs to the context, not to a voice, so this also picks up what
        // unchecked calls earlier in the lap left behind, such as those in applyRouting.
        if (al().alGetError() != AL_NO_ERROR)
            v.callback->OnVoiceError(AudioFailed);
    }

    // Every property of the voice from its routing: 3D or plain.
    void applyRouting(Voice& v)
    {
        const bool spatial = v.spatial;
        // A default placement is what makes the plain mode: position 0, radius 0, gain 1.
        const AudioPlacement p = spatial ? v.placement : AudioPlacement{};
        // The scene is left-handed with z ahead; OpenAL looks down -z.
        al().alSource3f(v.source, AL_POSITION, p.x, p.y, -p.z);
        // OpenAL refuses negative gains. With 0 as the first argument std::max also turns NaN into
        // 0.
        al().alSourcef(v.source, AL_GAIN, std::max(0.0f, p.gain));
        if (radiusPresent_)
            al().alSourcef(v.source, AL_SOURCE_RADIUS, std::max(0.0f, p.radius));
        // A ratio of 3 becomes 2 and one of 0 becomes 1/1024; NaN and infinity fall back to the
        // plain pitch.
        const float pitch = spatial && std::isfinite(v.ratio) ? std::clamp(v.ratio, MinPitch, MaxPitch) : 1.0f;
        al().alSourcef(v.source, AL_PITCH, pitch);
        if (!efxPresent_)
            return;
        if (spatial) {
            efx_.filterf(v.directFilter, AL_LOWPASS_GAIN, 1.0f);
            efx_.filterf(v.directFilter, AL_LOWPASS_GAINHF, LowPassGainHF(v.directFrequency, outputRate()));
            // A source copies the filter's settings when it is attached, so it has to be attached
            // again after each change.
            al().alSourcei(v.source, AL_DIRECT_FILTER, static_cast<ALint>(v.directFilter));
        } else {
            al().alSourcei(v.source, AL_DIRECT_FILTER, AL_FILTER_NULL);
        }
        const auto send = sends_.find(v.send);
        // Sending takes a 3D voice, a send that still exists and was made with a reverb, and a
        // slot to feed.
        const bool sending = spatial && send != sends_.end() && send->second && roomSlot_;
        if (sending) {
            // The send level becomes the overall gain of the send's filter, whose valid range is 0
            // to 1.
            efx_.filterf(v.sendFilter, AL_LOWPASS_GAIN, std::clamp(v.sendLevel, 0.0f, 1.0f));
            efx_.filterf(v.sendFilter, AL_LOWPASS_GAINHF, LowPassGainHF(v.sendFrequency, outputRate()));
            al().alSource3i(v.source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(roomSlot_), 0,
                       static_cast<ALint>(v.sendFilter));
        } else {
            // Detaching matters beyond silence: a slot still attached to a source could not be
            // deleted.
            al().alSource3i(v.source, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, 0, AL_FILTER_NULL);
        }
    }

    uint32_t outputRate() const { return rate_; }

    // Makes no callbacks. It also serves CreateVoice for a voice that was only partly set up.
    void deleteVoice(Voice& v)
    {
        al().alSourceStop(v.source);
        // Empties the source's queue, since a buffer still attached to a source cannot be deleted.
        // The source has to be stopped for this.
        al().alSourcei(v.source, AL_BUFFER, 0);
        for (const QueuedBuffer& q : v.queued)
            al().alDeleteBuffers(1, &q.name);
        if (!v.spare.empty())
            al().alDeleteBuffers(static_cast<ALsizei>(v.spare.size()), v.spare.data());
        v.queued.clear();
        v.spare.clear();
        if (efxPresent_) {
            al().alSourcei(v.source, AL_DIRECT_FILTER, AL_FILTER_NULL);
            al().alSource3i(v.source, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, 0, AL_FILTER_NULL);
            if (v.directFilter)
                efx_.deleteFilters(1, &v.directFilter);
            if (v.sendFilter)
                efx_.deleteFilters(1, &v.sendFilter);
        }
        al().alDeleteSources(1, &v.source);
        // Clears what the clean-up may have raised, so that the next check does not blame another
        // call.
        al().alGetError();
    }

    // ---- the room: one reverb effect in one slot ----
    bool makeRoomEffect()
    {
        // Later reverbs reuse the effect that is already there.
        if (roomEffect_)
            return true;
        al().alGetError();
        efx_.genEffects(1, &roomEffect_);
        if (al().alGetError() != AL_NO_ERROR) {
            roomEffect_ = 0;
            return false;
        }
        efx_.effecti(roomEffect_, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
        // Remembered because SetReverbParameters must use the names that fit the effect type.
        // Reading the error also clears it before the fallback is tried.
        eaxReverb_ = al().alGetError() == AL_NO_ERROR;
        if (!eaxReverb_) {
            efx_.effecti(roomEffect_, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
            if (al().alGetError() != AL_NO_ERROR) {
                efx_.deleteEffects(1, &roomEffect_);
                roomEffect_ = 0;
                return false;
            }
        }
        return true;
    }

    bool makeRoomSlot()
    {
        if (roomSlot_)
            return true;
        // The effect comes from CreateReverb, so a reverb must have been created before a slot can
        // carry it.
        if (!roomEffect_)
            return false;
        al().alGetError();
        efx_.genSlots(1, &roomSlot_);
        if (al().alGetError() != AL_NO_ERROR) {
            roomSlot_ = 0;
            return false;
        }
        // Keeps OpenAL from adjusting the sends by itself, in line with the source settings in
        // CreateVoice.
        efx_.sloti(roomSlot_, AL_EFFECTSLOT_AUXILIARY_SEND_AUTO, AL_FALSE);
        efx_.sloti(roomSlot_, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(roomEffect_));
        if (al().alGetError() != AL_NO_ERROR) {
            // Undone completely, so that the next CreateSend starts from scratch.
            efx_.deleteSlots(1, &roomSlot_);
            roomSlot_ = 0;
            return false;
        }
        return true;
    }

    void releaseRoomIfUnused()
    {
        // A send without reverb is stored as false and does not keep the slot.
        const bool slotUsed = std::any_of(sends_.begin(), sends_.end(), [](const auto& s) { return s.second; });
        if (!slotUsed && roomSlot_) {
            efx_.deleteSlots(1, &roomSlot_);
            roomSlot_ = 0;
        }
        // The effect lasts while a reverb id or the slot remains: a new send with that reverb
        // still needs it for its slot.
        if (reverbs_.empty() && !roomSlot_ && roomEffect_) {
            efx_.deleteEffects(1, &roomEffect_);
            roomEffect_ = 0;
        }
    }

    // Releases without asking who uses the room; Close calls it once all voices are gone.
    void releaseRoom()
    {
        if (roomSlot_)
            efx_.deleteSlots(1, &roomSlot_);
        if (roomEffect_)
            efx_.deleteEffects(1, &roomEffect_);
        roomSlot_ = roomEffect_ = 0;
        al().alGetError();
    }

    // AL calls: the engine's thread and the set-up calls, one at a time.
    mutable std::mutex lock_;
    std::string failureReason_;
    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
    Efx efx_;
    bool efxPresent_ = false;
    bool radiusPresent_ = false;
    bool eaxReverb_ = false;
    uint32_t rate_ = 44100;
    ALuint roomEffect_ = 0;
    ALuint roomSlot_ = 0;
    // A lap finds voices only through this map and under lock_, so erasing an entry cuts off every
    // later command and callback.
    std::map<int32_t, Voice> voices_;
    std::map<int32_t, bool> sends_;  // send id -> feeds the room
    std::set<int32_t> reverbs_;
    int32_t nextId_ = 1;  // ids are never reused: a late command cannot reach a new voice

    // Emptied by the engine's thread alone, or by Close once that thread has been joined.
    CommandRing<Command, 1024> ring_;
    std::thread thread_;
    // Guards stop_ only. Being separate from lock_, it lets Close signal the end while a lap is
    // running.
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool stop_ = false;
};

}  // namespace

// Nothing is opened yet: Create has to succeed first, then CreateMaster, before voices can be
// made.
std::unique_ptr<IAudioEngine> CreateOpenAlEngine()
{
    return std::make_unique<OpenAlEngine>();
}

}  // namespace zarn::platform
