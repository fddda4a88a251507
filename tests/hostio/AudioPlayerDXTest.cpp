// The audio player over a fake engine: the SID stream's buffers (submission, the
// next buffer, overflow, a machine at warp speed), the capture blocks for
// recordings, samples refused while closed, the listener, and what Open sets up.
#include <cmath>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "FakeAudioEngine.h"
#include "TestSupport.h"
#include "core/Log.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemClock.h"
#include "hostio/AudioClips.h"
#include "hostio/AudioPlayerDX.h"
#include "machine/ComputerTestSupport.h"
#include "machine/SID6581.h"
#include "menu/DebugOutput.h"

namespace {

using zarn::test::FakeAudioEngine;
using ZARNRuntime::AudioPlayerDX;

std::string debugText;
uint64_t now = 0;  // milliseconds of the player's clock
uint64_t testClock() { return now; }
void collectDebug(const std::string& text) { debugText += text; }

struct CaptureSink final : IAudioCapture {
    std::vector<std::vector<int16_t>> blocks;
    std::vector<uint32_t> sizes;
    void OnAudio(const int16_t* samples, uint32_t byteCount) override
    {
        blocks.emplace_back(samples, samples + byteCount / 2);
        sizes.push_back(byteCount);
    }
};

class AudioPlayerDXTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_ = zarn::test::scratchDir() / "ZARN.log";
        SetLogFilePath(log_.string());
        debugText.clear();
        previousSink_ = ZARNMenu::SetDebugOutputSink(&collectDebug);
        auto engine = std::make_unique<FakeAudioEngine>();
        engine_ = engine.get();
        player_ = std::make_unique<AudioPlayerDX>(nullptr, std::move(engine), &testClock);
    }
    void TearDown() override
    {
        player_.reset();
        ZARNMenu::SetDebugOutputSink(previousSink_);
        SetLogFilePath("ZARN.log");
    }

    std::string logText() const
    {
        std::ifstream in(log_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Sample n of the stream: distinct values, so that a test sees which one went where.
    static int16_t sample(int32_t n) { return static_cast<int16_t>(n % 30000 + 1); }
    void feed(int32_t from, int32_t count)
    {
        for (int32_t n = from; n < from + count; ++n)
            ASSERT_TRUE(player_->OnSample(sample(n), static_cast<int16_t>(-sample(n))));
    }

    std::filesystem::path log_;
    ZARNMenu::DebugOutputSink previousSink_ = nullptr;
    FakeAudioEngine* engine_ = nullptr;
    std::unique_ptr<AudioPlayerDX> player_;
};

// Without a running device nothing is played, but a video recording still gets every
// sample: they time its pictures (without them it held one picture and never ended).
TEST_F(AudioPlayerDXTest, WithoutARunningDeviceNothingIsPlayedButARecordingGetsEverySample)
{
    enum class State { BeforeOpen, FailedOpen, AfterClose };
    for (State state : {State::BeforeOpen, State::FailedOpen, State::AfterClose}) {
        SCOPED_TRACE(static_cast<int>(state));
        auto engine = std::make_unique<FakeAudioEngine>();
        engine_ = engine.get();
        player_ = std::make_unique<AudioPlayerDX>(nullptr, std::move(engine), &testClock);
        if (state == State::FailedOpen) {
            engine_->createResult = zarn::platform::AudioFailed;  // no device
            EXPECT_FALSE(player_->Open());
        } else if (state == State::AfterClose) {
            ASSERT_TRUE(player_->Open());
            player_->Close();
        }
        CaptureSink sink;
        player_->SetCapture(&sink);
        for (int32_t n = 0; n < 2205; ++n)
            ASSERT_FALSE(player_->OnSample(sample(n), static_cast<int16_t>(-sample(n))));
        EXPECT_TRUE(engine_->submissions.empty());
        ASSERT_EQ(sink.blocks.size(), 1u);
        EXPECT_EQ(sink.sizes[0], 8820u);
        EXPECT_EQ(sink.blocks[0][4408], sample(2204));
        EXPECT_EQ(sink.blocks[0][4409], -sample(2204));
        EXPECT_EQ(player_->GetCaptureIndex(), 0);
        player_->SetCapture(nullptr);
        EXPECT_FALSE(player_->OnSample(1, 2));
        EXPECT_EQ(player_->GetCaptureIndex(), 0);
    }
}

TEST_F(AudioPlayerDXTest, AFullBufferIsSubmittedOnceAndTheNextSampleStartsTheNextBuffer)
{
    ASSERT_TRUE(player_->Open());
    feed(0, 1499);
    EXPECT_TRUE(engine_->submissions.empty());

    feed(1499, 1);
    ASSERT_EQ(engine_->submissions.size(), 1u);
    const FakeAudioEngine::Submission& first = engine_->submissions[0];
    EXPECT_EQ(first.voice, engine_->voiceId(AudioPlayerDX::StreamVoice));
    EXPECT_FALSE(first.loop);
    ASSERT_EQ(first.samples.size(), 1500u);
    for (int32_t n = 0; n < 1500; ++n)
        ASSERT_EQ(first.samples[n], sample(n)) << n;  // the left samples only

    feed(1500, 1);
    EXPECT_EQ(engine_->submissions.size(), 1u);
    auto stream = player_->GetSource(AudioPlayerDX::StreamVoice);
    XPlayerSource::Buffer& current = stream->Current();
    EXPECT_EQ(current.index, 1u);
    EXPECT_EQ(current.fill, 1u);
    EXPECT_EQ(current.data[0], sample(1500));
    EXPECT_EQ(stream->GetBuffer(0).state.load(), XPlayerSource::Queued);
    EXPECT_EQ(current.state.load(), XPlayerSource::Filling);
}

TEST_F(AudioPlayerDXTest, WhenEveryOtherBufferIsQueuedTheFullOneIsDroppedAndCounted)
{
    constexpr int32_t Length = AudioPlayerDX::StreamBufferSamples;
    constexpr int32_t Others = AudioPlayerDX::StreamBuffers - 1;
    ASSERT_TRUE(player_->Open());
    feed(0, Others * Length);  // every buffer but the last goes to the engine
    ASSERT_EQ(engine_->submissions.size(), size_t{Others});
    EXPECT_EQ(debugText, "");

    feed(Others * Length, Length);  // the last is full and nothing is free
    EXPECT_EQ(engine_->submissions.size(), size_t{Others});
    EXPECT_EQ(debugText, "Overflow\n");
    EXPECT_EQ(player_->GetDroppedSamples(), uint64_t{Length});
    auto stream = player_->GetSource(AudioPlayerDX::StreamVoice);
    EXPECT_EQ(stream->Current().index, uint64_t{Others});  // the dropped one, the only free buffer
    EXPECT_EQ(stream->Current().fill, 0u);

    // The device played buffer 1: the next full buffer goes out, filling goes on there.
    engine_->EndBuffer(1);
    const int32_t next = (Others + 1) * Length;
    feed(next, Length + 1);
    ASSERT_EQ(engine_->submissions.size(), size_t{Others} + 1);
    EXPECT_EQ(engine_->submissions.back().samples.front(), sample(next));
    EXPECT_EQ(stream->Current().index, 1u);
    EXPECT_EQ(stream->Current().data[0], sample(next + Length));
    EXPECT_EQ(debugText, "Overflow\n");

    player_->Close();
    const std::string line = "XAudio2: Sound output closed: " + std::to_string((Others + 1) * Length) +
                             " samples played, " + std::to_string(Length) + " dropped in 1 overflows\n";
    EXPECT_NE(logText().find(line), std::string::npos) << logText();
}

// The emulation thread makes its samples in bursts (a clock period's worth at once,
// and after a late turn all it owes); the device plays them at a steady pace. While
// the two keep the same pace on average, no sample is dropped.
TEST_F(AudioPlayerDXTest, ABurstyProducerAgainstASteadyDeviceDropsNothing)
{
    constexpr int64_t Rate = AudioPlayerDX::SampleRate;
    constexpr int64_t Length = AudioPlayerDX::StreamBufferSamples;
    constexpr int64_t PeriodMs = 50, LateEveryMs = 3000, LateMs = 300, DeviceStartMs = 500, RunMs = 20000;
    ASSERT_TRUE(player_->Open());
    const int32_t stream = engine_->voiceId(AudioPlayerDX::StreamVoice);
    std::vector<size_t> queued;  // the stream's submissions, in order
    size_t played = 0;
    int64_t fed = 0;
    int32_t starved = 0;
    for (int64_t t = 1; t <= RunMs; ++t) {
        for (size_t n = queued.empty() ? 0 : queued.back() + 1; n < engine_->submissions.size(); ++n)
            if (engine_->submissions[n].voice == stream)
                queued.push_back(n);
        // The device ends a buffer when its last sample has been played.
        const int64_t heard = t > DeviceStartMs ? (t - DeviceStartMs) * Rate / 1000 : 0;
        while (static_cast<int64_t>(played + 1) * Length <= heard) {
            if (played == queued.size()) {
                ++starved;  // the model only holds while the device never runs dry
                break;
            }
            engine_->EndBuffer(queued[played++]);
        }
        const int64_t phase = t % LateEveryMs;
        const bool late = phase >= LateEveryMs - LateMs;
        if (t % PeriodMs == 0 && !late) {
            const int64_t owed = t * Rate / 1000;
            feed(static_cast<int32_t>(fed), static_cast<int32_t>(owed - fed));
            fed = owed;
        }
    }
    EXPECT_EQ(starved, 0);
    EXPECT_GT(played, size_t{250});
    EXPECT_EQ(player_->GetDroppedSamples(), 0u);
    EXPECT_EQ(debugText, "");
    player_->Close();
    EXPECT_NE(logText().find("dropped in 0 overflows\n"), std::string::npos) << logText();
}

// -warp takes the clock's timer away, and with it the pace that kept the SID's stream
// to the device's: the clock tells the SID the warp speed instead, which spaces its
// samples for 999 times real time. A run of many emulated seconds then makes so few
// samples that a device that plays none of them still holds them all, where samples
// spaced for real time would overflow the stream many times over.
TEST_F(AudioPlayerDXTest, AtWarpSpeedTheSidsStreamStaysWithinItsBuffers)
{
    constexpr uint64_t Cycles = 5000000;  // about five seconds of a PAL C64
    auto c64 = zarn::test::makeComputer(log_.parent_path());
    auto engine = std::make_unique<FakeAudioEngine>();
    FakeAudioEngine& device = *engine;  // plays nothing: no buffer ever comes back
    AudioPlayerDX player(c64.get(), std::move(engine), &testClock);
    ASSERT_TRUE(player.Open());
    RunStatusWord status{0};
    PlaybackRecorder recorder(nullptr);
    SystemClock clock(&recorder, &status);
    clock.AttachSystem(c64.get(), 0);
    clock.SetSpeed(static_cast<float>(SystemClock::WarpSpeed));
    clock.SetCycleLimit(Cycles);
    clock.Run();
    EXPECT_EQ(clock.GetTimerWaits(), 0u);
    EXPECT_DOUBLE_EQ(c64->getSID()->getSpeedFactor(), SystemClock::WarpSpeed);

    const uint64_t made = player.GetPlayedSamples() + player.GetDroppedSamples() +
                          player.GetSource(AudioPlayerDX::StreamVoice)->Current().fill;
    const double spaced = static_cast<double>(Cycles) * AudioPlayerDX::SampleRate / (985248.0 * SystemClock::WarpSpeed);
    EXPECT_NEAR(static_cast<double>(made), spaced, 1.0);
    EXPECT_EQ(player.GetDroppedSamples(), 0u);
    EXPECT_LT(device.submissionsOf(AudioPlayerDX::StreamVoice), size_t{AudioPlayerDX::StreamBuffers});
    player.DetachFromSid();
    player.Close();
}

TEST_F(AudioPlayerDXTest, ARefusedSubmissionIsLoggedAndTheBufferIsUsedAgain)
{
    ASSERT_TRUE(player_->Open());
    engine_->submitResult = zarn::platform::AudioFailed;
    feed(0, 1500);
    EXPECT_NE(logText().find("XAudio2: SubmitSourceBuffer() failed -> 0x80004005: Unspecified error\n"),
              std::string::npos)
        << logText();
    auto stream = player_->GetSource(AudioPlayerDX::StreamVoice);
    EXPECT_EQ(stream->GetBuffer(0).state.load(), XPlayerSource::Free);

    // Three more full buffers with the engine working again: buffer 0 takes one of
    // them, so none overflows.
    engine_->submitResult = 0;
    feed(1500, 3 * 1500);
    EXPECT_EQ(engine_->submissions.size(), 3u);
    EXPECT_EQ(debugText, "");
}

TEST_F(AudioPlayerDXTest, RecordingsGetOneBlockOfLeftAndRightEvery2205Samples)
{
    ASSERT_TRUE(player_->Open());
    CaptureSink sink;
    player_->SetCapture(&sink);
    feed(0, 2204);
    EXPECT_TRUE(sink.blocks.empty());
    EXPECT_EQ(player_->GetCaptureIndex(), 4408);

    feed(2204, 1);
    ASSERT_EQ(sink.blocks.size(), 1u);
    EXPECT_EQ(sink.sizes[0], 8820u);
    for (int32_t n = 0; n < 2205; ++n) {
        ASSERT_EQ(sink.blocks[0][2 * n], sample(n)) << n;
        ASSERT_EQ(sink.blocks[0][2 * n + 1], -sample(n)) << n;
    }
    EXPECT_EQ(player_->GetCaptureIndex(), 0);

    player_->SetCapture(nullptr);
    feed(2205, 2205);
    EXPECT_EQ(sink.blocks.size(), 1u);
}

TEST_F(AudioPlayerDXTest, TheListenerIsTakenOnlyOnceOpenAndItsXRunsTheOtherWay)
{
    player_->SetListener(4.0f, 5.0f, 6.0f, 1.0f);
    ASSERT_TRUE(player_->Open());
    XPlayer* engine = player_->GetPlayer();
    EXPECT_EQ(engine->GetPendingPosition().x, 0.0f);
    EXPECT_EQ(engine->GetPendingPosition().y, 0.0f);
    EXPECT_EQ(engine->GetPendingPosition().z, 0.0f);
    EXPECT_EQ(engine->GetPendingYaw(), 0.0f);

    const int32_t placements = engine_->voice(0).placements;
    player_->SetListener(1.0f, 2.0f, 3.0f, 0.5f);
    EXPECT_EQ(engine->GetPendingPosition().x, -1.0f);
    EXPECT_EQ(engine->GetPendingPosition().y, 2.0f);
    EXPECT_EQ(engine->GetPendingPosition().z, 3.0f);
    EXPECT_EQ(engine->GetPendingYaw(), 0.5f);
    EXPECT_EQ(engine_->voice(0).placements, placements);  // nothing moves before ApplyListener

    now += 100;
    player_->ApplyListener();
    EXPECT_EQ(engine->GetListener().position.x, -1.0f);
    EXPECT_FLOAT_EQ(engine->GetListener().front.x, std::sin(0.5f));
    EXPECT_EQ(engine_->voice(0).placements, placements + 1);
    player_->ApplyListener();  // nothing pending
    EXPECT_EQ(engine_->voice(0).placements, placements + 1);
}

TEST_F(AudioPlayerDXTest, OpenMakesTheSixVoicesStartsTheStreamAndLoadsTheClicks)
{
    ASSERT_TRUE(player_->Open());
    ASSERT_EQ(engine_->voiceOrder.size(), 6u);
    struct Expect {
        uint32_t rate, buffers, samples;
    };
    for (int32_t v = 0; v < 6; ++v) {
        const Expect e = v == 0 ? Expect{22050, 12, 1500} : Expect{44100, 2, 1000};
        auto source = player_->GetSource(v);
        EXPECT_EQ(engine_->voice(v).rate, e.rate) << v;
        EXPECT_EQ(engine_->voice(v).started, v == 0) << v;
        EXPECT_EQ(source->GetBufferCount(), e.buffers) << v;
        if (v != AudioPlayerDX::ClickVoice) {
            EXPECT_EQ(source->GetBuffer(0).capacity, e.samples) << v;
        }
        const Audio3D::Vector& at = source->GetTargetPosition();
        EXPECT_EQ(at.x, AudioPlayerDX::EmitterPositions[v].x) << v;
        EXPECT_EQ(at.z, AudioPlayerDX::EmitterPositions[v].z) << v;
    }
    auto clicks = player_->GetSource(AudioPlayerDX::ClickVoice);
    EXPECT_EQ(clicks->GetLoadedCount(), 2u);
    const auto down = ProgramSoundResource(KeyDownClipId);
    const auto up = ProgramSoundResource(KeyUpClipId);
    ASSERT_FALSE(down.empty());
    ASSERT_FALSE(up.empty());
    EXPECT_EQ(clicks->GetBuffer(0).capacity, down.size());
    EXPECT_EQ(clicks->GetBuffer(1).capacity, up.size());
    EXPECT_TRUE(std::equal(down.begin(), down.end(), clicks->GetBuffer(0).data.begin()));
    EXPECT_NE(logText().find("XAudio2: Open() succeeded\n"), std::string::npos);

    player_->Close();
    for (int32_t v = 0; v < 6; ++v)
        EXPECT_TRUE(engine_->voice(v).destroyed) << v;
    EXPECT_FALSE(player_->GetSource(0));
}

}  // namespace
