// The OpenAL Soft engine on the wave-file driver (real time): buffers come back in
// order once played, a voice that ran dry plays again when fed, a looping buffer
// starts over until its voice stops, and a destroyed voice calls back no more.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "WaveOutput.h"
#include "platform/OpenAlEngine.h"

using namespace zarn::platform;
using namespace std::chrono_literals;

namespace {

// Notes the callbacks of the engine's thread.
class Recorder final : public IAudioVoiceCallback {
public:
    void OnBufferEnd(void* context) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_.push_back(reinterpret_cast<intptr_t>(context));
        changed_.notify_all();
    }
    void OnLoopEnd(void*) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++loops_;
        changed_.notify_all();
    }
    void OnVoiceError(AudioResult) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++errors_;
    }
    // Waits for `count` ended buffers; the bound is for a hang, not for a slow machine.
    std::vector<intptr_t> waitForEnds(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        zarn::test::WaitOn(changed_, lock, [&] { return ended_.size() >= count; });
        return ended_;
    }
    int32_t waitForLoops(int32_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        zarn::test::WaitOn(changed_, lock, [&] { return loops_ >= count; });
        return loops_;
    }
    int32_t errors()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<intptr_t> ended_;
    int32_t loops_ = 0;
    int32_t errors_ = 0;
};

void* context(intptr_t n) { return reinterpret_cast<void*>(n); }

class OpenAlEngineThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarn::test::UseWaveOutput();
        ASSERT_EQ(engine_->Create(), AudioOk);
        ASSERT_EQ(engine_->CreateMaster(), AudioOk);
        ASSERT_EQ(engine_->Init3D(), AudioOk);
    }
    // Returns once another voice has played `samples` at 44100 Hz through the engine:
    // its thread has gone round for that long, however slow the machine is.
    void letTheEnginePlay(uint32_t samples)
    {
        Recorder witness;
        int32_t voice = -1;
        ASSERT_EQ(engine_->CreateVoice(voice, 44100, -1, &witness), AudioOk);
        const std::vector<int16_t> silence(samples, 0);
        ASSERT_EQ(engine_->SubmitBuffer(voice, silence.data(), samples, false, context(100)), AudioOk);
        ASSERT_EQ(engine_->Start(voice), AudioOk);
        EXPECT_EQ(witness.waitForEnds(1), std::vector<intptr_t>{100});
        engine_->DestroyVoice(voice);
    }

    std::unique_ptr<IAudioEngine> engine_ = CreateOpenAlEngine();
    std::vector<int16_t> clip_ = std::vector<int16_t>(2205, 1000);  // 50 ms at 44100 Hz
};

TEST_F(OpenAlEngineThreadTest, BuffersComeBackInOrderAndADryVoicePlaysAgainWhenFed)
{
    Recorder recorder;
    int32_t voice = -1;
    ASSERT_EQ(engine_->CreateVoice(voice, 44100, -1, &recorder), AudioOk);
    for (intptr_t n = 1; n <= 3; ++n)
        ASSERT_EQ(engine_->SubmitBuffer(voice, clip_.data(), static_cast<uint32_t>(clip_.size()), false, context(n)),
                  AudioOk);
    ASSERT_EQ(engine_->Start(voice), AudioOk);
    EXPECT_EQ(recorder.waitForEnds(3), (std::vector<intptr_t>{1, 2, 3}));

    // Nothing left to play: the voice stopped on its own, and goes on when fed.
    letTheEnginePlay(882);  // 20 ms
    ASSERT_EQ(engine_->SubmitBuffer(voice, clip_.data(), static_cast<uint32_t>(clip_.size()), false, context(4)),
              AudioOk);
    EXPECT_EQ(recorder.waitForEnds(4), (std::vector<intptr_t>{1, 2, 3, 4}));
    EXPECT_EQ(recorder.errors(), 0);
    engine_->Close();
}

TEST_F(OpenAlEngineThreadTest, ALoopingBufferStartsOverUntilItsVoiceStops)
{
    Recorder recorder;
    int32_t voice = -1;
    ASSERT_EQ(engine_->CreateVoice(voice, 44100, -1, &recorder), AudioOk);
    ASSERT_EQ(engine_->SubmitBuffer(voice, clip_.data(), 441, true, context(1)), AudioOk);  // 10 ms
    ASSERT_EQ(engine_->Start(voice), AudioOk);
    EXPECT_GE(recorder.waitForLoops(3), 3);
    ASSERT_EQ(engine_->Stop(voice), AudioOk);
    // An empty buffer comes back as soon as the engine's thread takes it, and it
    // takes commands in order: its end says that the stop has been applied.
    ASSERT_EQ(engine_->SubmitBuffer(voice, clip_.data(), 0, false, context(2)), AudioOk);
    ASSERT_EQ(recorder.waitForEnds(1), (std::vector<intptr_t>{2}));
    const int32_t loops = recorder.waitForLoops(0);
    letTheEnginePlay(4410);  // 100 ms: ten rounds of the loop, were it still playing
    EXPECT_EQ(recorder.waitForLoops(0), loops);  // paused: no more rounds
    EXPECT_EQ(recorder.waitForEnds(0), (std::vector<intptr_t>{2})) << "the looping buffer did not end";
    engine_->Close();
}

TEST_F(OpenAlEngineThreadTest, ADestroyedVoiceCallsBackNoMore)
{
    // Voices made, fed and destroyed while they play; each recorder dies right
    // after its voice (the address sanitizer would see a late callback).
    for (int32_t round = 0; round < 20; ++round) {
        auto recorder = std::make_unique<Recorder>();
        int32_t voice = -1;
        ASSERT_EQ(engine_->CreateVoice(voice, 22050, -1, recorder.get()), AudioOk);
        std::vector<int16_t> samples(220, static_cast<int16_t>(round * 100));
        for (intptr_t n = 0; n < 4; ++n)
            engine_->SubmitBuffer(voice, samples.data(), static_cast<uint32_t>(samples.size()), false, context(n));
        engine_->Start(voice);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 * 5));
        engine_->DestroyVoice(voice);
        recorder.reset();
        // Commands for the voice that is gone are ignored.
        engine_->SubmitBuffer(voice, clip_.data(), 100, false, context(9));
        engine_->Start(voice);
    }
    engine_->Close();
}

}  // namespace

// Why no device opened, as OpenAL Soft and ALSA wrote it to the standard error (the
// texts as Debian's OpenAL Soft 1.19 and ALSA print them, and OpenAL's newer prefix).
TEST(SoundLibraryReason, OpenAlsLastErrorAndAlsasFirstLineWithoutTheirPrefixes)
{
    struct Case {
        const char* said;
        const char* reason;
    };
    const Case cases[] = {
        {"error: XDG_RUNTIME_DIR is invalid or not set in the environment.\n"
         "ALSA lib confmisc.c:855:(parse_card) cannot find card '0'\n"
         "ALSA lib conf.c:5180:(_snd_config_evaluate) function snd_func_card_inum returned error: No such file or "
         "directory\n"
         "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM default\n"
         "AL lib: (EE) ALCplaybackAlsa_open: Could not open playback device 'default': No such file or directory\n",
         "ALCplaybackAlsa_open: Could not open playback device 'default': No such file or directory; ALSA: cannot "
         "find card '0'"},
        {"[ALSOFT] (WW) Failed to initialize backend \"pulse\"\r\n"
         "[ALSOFT] (II) Initialized backend \"alsa\"\r\n"
         "[ALSOFT] (EE) Failed to open playback device: Device or resource busy\r\n",
         "Failed to open playback device: Device or resource busy"},
        {"AL lib: (WW) alc_initconfig: No playback backend available!\n", "alc_initconfig: No playback backend available!"},
        {"ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM default", "ALSA: Unknown PCM default"},
        {"error: XDG_RUNTIME_DIR is invalid or not set in the environment.\n", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zarn::platform::SoundLibraryReason(c.said), c.reason) << c.said;
}
