// The sound engine under the audio player: mono 16-bit voices that play queued
// buffers, each placed around the listener with a gain, a low-pass filter on its
// direct path and a send through a second low-pass into a room reverb; or played
// plainly, centred and unfiltered, when 3D sound is off.
//
// IAudioEngine is this program's own interface, so that tests can put a fake under
// the player; CreateOpenAlEngine gives the one over OpenAL Soft and its EFX
// extension (reverb effect, low-pass filters, auxiliary sends).
//
// Threads. The set-up calls (Create to ReleaseReverb below) come from one thread at
// a time, never the emulation thread; they may wait for the engine's own thread.
// Every other call only queues a command in a lock-free ring and returns at once,
// so that the emulation thread never waits for the device; a full ring fails the
// call. The voice callbacks run on the engine's thread.
//
// Coordinates are the scene's: left-handed, x right, y up, z ahead. A placement is
// seen from the listener (the player turns the scene into the listener's frame).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zarn::platform {

// Status codes in the form the application log shows: 0 success, negative failure.
using AudioResult = int32_t;
inline constexpr AudioResult AudioOk = 0;
inline constexpr AudioResult AudioFailed = static_cast<int32_t>(0x80004005u);     // unspecified error
inline constexpr AudioResult AudioNoEffects = static_cast<int32_t>(0x88960003u);  // effect cannot be made

struct AudioOutputFormat {
    uint32_t channels = 0;
    uint32_t channelMask = 0;  // speaker bits: 0x1 front left, 0x2 front right, 0x4 centre, 0x8 LFE...
    uint32_t sampleRate = 0;
};

// Room reverb in EFX terms: gains linear, times in seconds, HF reference in Hz.
struct AudioReverbParameters {
    float density = 1.0f;
    float diffusion = 1.0f;
    float gain = 0.32f;
    float gainHF = 0.89f;
    float decayTime = 1.49f;
    float decayHFRatio = 0.83f;
    float reflectionsGain = 0.05f;
    float reflectionsDelay = 0.007f;
    float lateReverbGain = 1.26f;
    float lateReverbDelay = 0.011f;
    float hfReference = 5000.0f;
    float roomRolloffFactor = 0.0f;
};

// Where a voice sounds as the listener hears it, with its spread radius (a voice
// closer than the radius comes from all around) and its direct-path gain.
struct AudioPlacement {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float radius = 0.0f;
    float gain = 1.0f;
};

class IAudioVoiceCallback {
public:
    // A submitted buffer has been played (or dropped from a voice that stopped).
    virtual void OnBufferEnd(void* context) = 0;
    // A looping buffer started over.
    virtual void OnLoopEnd(void* context) = 0;
    virtual void OnVoiceError(AudioResult error) = 0;

protected:
    ~IAudioVoiceCallback() = default;
};

class IAudioEngine {
public:
    virtual ~IAudioEngine() = default;

    // ---- set-up ----
    // Opens the default output device.
    virtual AudioResult Create() = 0;
    // Why the last Create failed, in the sound libraries' own words; empty when they
    // gave none.
    virtual std::string GetFailureReason() const { return {}; }
    // Starts mixing on it (and the engine's thread).
    virtual AudioResult CreateMaster() = 0;
    virtual AudioResult GetOutputFormat(AudioOutputFormat& format) = 0;
    // Switches the device's own distance and Doppler handling off: the player
    // computes both and hands over placements and frequency ratios.
    virtual AudioResult Init3D() = 0;
    // Ends the engine's thread and releases every voice, send, reverb, the mixing
    // and the device. Create may follow again.
    virtual void Close() = 0;

    virtual AudioResult CreateReverb(int32_t& reverb) = 0;
    virtual AudioResult SetReverbParameters(int32_t reverb, const AudioReverbParameters& parameters) = 0;
    // A send into the room: with a reverb (AudioNoEffects when the effect cannot be
    // attached) or, with reverb -1, without effect.
    virtual AudioResult CreateSend(int32_t& send, int32_t reverb) = 0;
    // A stopped mono 16-bit voice at the given rate, playing into the output and
    // into the send (-1: none). Pitch may rise to twice the rate.
    virtual AudioResult CreateVoice(int32_t& voice, uint32_t sampleRate, int32_t send,
                                    IAudioVoiceCallback* callback) = 0;
    // After these return no callback of the voice runs and no submitted samples are read.
    virtual void DestroyVoice(int32_t voice) = 0;
    virtual void DestroySend(int32_t send) = 0;
    virtual void ReleaseReverb(int32_t reverb) = 0;

    // ---- any thread, never waits ----
    // The samples must stay unchanged until OnBufferEnd(context). A looping buffer
    // plays until the voice stops.
    virtual AudioResult SubmitBuffer(int32_t voice, const int16_t* samples, uint32_t count, bool loop,
                                     void* context) = 0;
    // A started voice plays what is queued and goes on with buffers submitted later.
    virtual AudioResult Start(int32_t voice) = 0;
    // Pauses the voice; its queued buffers stay.
    virtual AudioResult Stop(int32_t voice) = 0;
    // 3D (placement, filters, send) or plain (centred, full gain, unfiltered, no send).
    virtual AudioResult SetSpatial(int32_t voice, bool spatial) = 0;
    virtual AudioResult SetFrequencyRatio(int32_t voice, float ratio) = 0;
    virtual AudioResult SetPlacement(int32_t voice, const AudioPlacement& placement) = 0;
    virtual AudioResult SetSendLevel(int32_t voice, float level) = 0;
    // Low-pass filters as radian frequency 2 sin(pi fc / rate): 1.0 and above pass
    // everything, 0 passes nothing.
    virtual AudioResult SetDirectFilter(int32_t voice, float frequency) = 0;
    virtual AudioResult SetSendFilter(int32_t voice, float frequency) = 0;
};

std::unique_ptr<IAudioEngine> CreateOpenAlEngine();

// OpenAL Soft's and ALSA's own reason for a device that could not be opened, taken
// from what they wrote to the standard error meanwhile (the only place they say it):
// OpenAL's last error line ("AL lib: (EE) ..." or "[ALSOFT] (EE) ...", else its last
// warning) without its prefix, then ALSA's first line ("ALSA lib file.c:N:(function)
// text") as "ALSA: text". Empty when neither wrote one.
std::string SoundLibraryReason(const std::string& text);

// The gain at 5 kHz (EFX's high-frequency reference) of a low-pass filter given as
// radian frequency, relative to the filter's widest setting: 1 passes all.
float LowPassGainHF(float frequency, uint32_t outputRate);

}  // namespace zarn::platform
