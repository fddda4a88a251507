// A sound engine that plays nothing: it records what the player asks of it, can be
// told to fail a call, and hands buffers back when the test says they were played.
#pragma once

#include <map>
#include <vector>

#include "platform/OpenAlEngine.h"

namespace zarn::test {

// Implements the audio engine interface without a sound device: calls that set something store it
// in public fields for a test to read, and calls that can fail return a result the test chose
// beforehand. Voices sit in a map keyed by engine id, while voice(n) and voiceId(n) reach them by
// creation order. A voice must come from CreateVoice before it is started, stopped or changed,
// because those calls look it up with at(), which throws for an unknown id. SubmitBuffer appends
// to submissions, and EndBuffer(n) later passes that entry's context to the callback of its voice.
class FakeAudioEngine final : public zarn::platform::IAudioEngine {
public:
    using AudioResult = zarn::platform::AudioResult;

    struct Submission {
        int32_t voice;
        // The address as passed in, kept beside the copy so that a test can tell which buffer was
        // handed over.
        const int16_t* pointer;
        std::vector<int16_t> samples;  // copied when submitted
        bool loop;
        void* context;
    };
    struct Voice {
        uint32_t rate = 0;
        int32_t send = -1;
        zarn::platform::IAudioVoiceCallback* callback = nullptr;
        bool started = false;
        bool spatial = true;
        // Only a flag: the record stays in the map, so a test can still read a voice after its
        // destruction.
        bool destroyed = false;
        float ratio = 1.0f;
        zarn::platform::AudioPlacement placement;
        int32_t placements = 0;  // how often a placement came
        float sendLevel = 1.0f;
        float directFrequency = 1.0f;
        float sendFrequency = 1.0f;
        int32_t stops = 0;
    };

    // Results the next calls give (0 = success).
    AudioResult createResult = 0, masterResult = 0, formatResult = 0, init3DResult = 0;
    // Only a negative voiceResult or submitResult stops its call; with a positive one the call
    // goes ahead and returns 0.
    AudioResult reverbResult = 0, roomSendResult = 0, voiceResult = 0, submitResult = 0;
    zarn::platform::AudioOutputFormat format{2, 0x3, 48000};

    std::vector<Submission> submissions;
    std::map<int32_t, Voice> voices;  // by engine id
    std::vector<int32_t> voiceOrder;  // ids in creation order
    zarn::platform::AudioReverbParameters reverb;
    bool open = false;
    int32_t closes = 0;

    Voice& voice(size_t n) { return voices.at(voiceOrder.at(n)); }
    int32_t voiceId(size_t n) const { return voiceOrder.at(n); }
    size_t submissionsOf(size_t n) const
    {
        size_t count = 0;
        for (const Submission& s : submissions)
            count += s.voice == voiceOrder.at(n);
        return count;
    }
    // The engine played submission n to its end.
    void EndBuffer(size_t n)
    {
        const Submission& s = submissions.at(n);
        // The callback may submit another buffer and so move the vector's elements; s is not read
        // after this call. The entry stays in the list, so submission numbers do not shift.
        voices.at(s.voice).callback->OnBufferEnd(s.context);
    }

    AudioResult Create() override { return createResult; }
    AudioResult CreateMaster() override
    {
        open = masterResult >= 0;
        return masterResult;
    }
    AudioResult GetOutputFormat(zarn::platform::AudioOutputFormat& out) override
    {
        out = format;
        return formatResult;
    }
    AudioResult Init3D() override { return init3DResult; }
    void Close() override
    {
        open = false;
        ++closes;
    }
    AudioResult CreateReverb(int32_t& id) override
    {
        // Reverbs, sends and voices draw from one counter: after a reverb (1) and a send (2) the
        // first voice gets 3. Tests therefore address voices by creation order.
        id = next_++;
        return reverbResult;
    }
    AudioResult SetReverbParameters(int32_t, const zarn::platform::AudioReverbParameters& p) override
    {
        reverb = p;
        return 0;
    }
    AudioResult CreateSend(int32_t& id, int32_t reverbId) override
    {
        id = next_++;
        // A negative reverbId asks for a send without a reverb, which succeeds whatever
        // roomSendResult says.
        return reverbId >= 0 ? roomSendResult : 0;
    }
    AudioResult CreateVoice(int32_t& id, uint32_t rate, int32_t send,
                            zarn::platform::IAudioVoiceCallback* callback) override
    {
        // Fails before anything is recorded, so a refused voice takes no id and no place in
        // voiceOrder.
        if (voiceResult < 0)
            return voiceResult;
        id = next_++;
        Voice& v = voices[id];
        v.rate = rate;
        v.send = send;
        v.callback = callback;
        voiceOrder.push_back(id);
        return 0;
    }
    void DestroyVoice(int32_t id) override { voices.at(id).destroyed = true; }
    void DestroySend(int32_t) override {}
    void ReleaseReverb(int32_t) override {}

    AudioResult SubmitBuffer(int32_t id, const int16_t* samples, uint32_t count, bool loop, void* context) override
    {
        if (submitResult < 0)
            return submitResult;
        // count is in 16-bit samples, not bytes.
        submissions.push_back({id, samples, std::vector<int16_t>(samples, samples + count), loop, context});
        return 0;
    }
    AudioResult Start(int32_t id) override
    {
        voices.at(id).started = true;
        return 0;
    }
    AudioResult Stop(int32_t id) override
    {
        voices.at(id).started = false;
        ++voices.at(id).stops;
        return 0;
    }
    AudioResult SetSpatial(int32_t id, bool spatial) override
    {
        voices.at(id).spatial = spatial;
        return 0;
    }
    AudioResult SetFrequencyRatio(int32_t id, float ratio) override
    {
        voices.at(id).ratio = ratio;
        return 0;
    }
    AudioResult SetPlacement(int32_t id, const zarn::platform::AudioPlacement& p) override
    {
        voices.at(id).placement = p;
        ++voices.at(id).placements;
        return 0;
    }
    AudioResult SetSendLevel(int32_t id, float level) override
    {
        voices.at(id).sendLevel = level;
        return 0;
    }
    AudioResult SetDirectFilter(int32_t id, float frequency) override
    {
        voices.at(id).directFrequency = frequency;
        return 0;
    }
    AudioResult SetSendFilter(int32_t id, float frequency) override
    {
        voices.at(id).sendFrequency = frequency;
        return 0;
    }

private:
    int32_t next_ = 1;
};

}  // namespace zarn::test
