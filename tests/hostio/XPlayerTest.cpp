// The engine object and its voices over a fake engine: set-up failures and their
// log lines, the sawtooth in new buffers, clips loaded and played once or in a
// loop, 3D on and off, listener updates in time.
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "FakeAudioEngine.h"
#include "TestSupport.h"
#include "core/Log.h"
#include "hostio/XPlayer.h"
#include "hostio/XPlayerSource.h"

namespace {

using zarn::platform::AudioFailed;
using zarn::platform::AudioNoEffects;
using zarn::test::FakeAudioEngine;

// Drives the player through a fake engine handed to it at construction, to which the fixture keeps
// a raw pointer: tests set the result each engine step returns through it, then read back what was
// submitted, started and placed. Time is a global count of milliseconds that tests move on by
// hand, so speeds come out as exact figures. A test opens the player before it creates voices, and
// checks failures by the return code and the text of a scratch log.
uint64_t now = 0;
uint64_t testClock() { return now; }

class XPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_ = zarn::test::scratchDir() / "ZARN.log";
        SetLogFilePath(log_.string());
        // The clock outlives each test, so without this a test would start at whatever time the
        // one before it left.
        now = 1000;
        auto engine = std::make_unique<FakeAudioEngine>();
        // Taken before the move below leaves the local pointer null. It must not be used once the
        // player is gone.
        engine_ = engine.get();
        player_ = std::make_unique<XPlayer>(std::move(engine), &testClock);
    }
    void TearDown() override
    {
        // The player goes first, while the log path still names the scratch file, so anything
        // logged during its destruction stays out of ZARN.log.
        player_.reset();
        SetLogFilePath("ZARN.log");
    }

    // Reads the file afresh on each call. A file that can't be opened gives an empty string, which
    // fails the checks that a line is there but passes those that a line is absent.
    std::string logText() const
    {
        std::ifstream in(log_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // An open player with `count` effect voices of 2 buffers of 1000 samples.
    void openWithVoices(int32_t count)
    {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(player_->Open(), 0);
        for (int32_t v = 0; v < count; ++v) {
            auto voice = std::make_shared<XPlayerSource>();
            ASSERT_EQ(voice->Create(v, 2, 1000, 44100, engine_), 0);
            player_->AddSource(voice);
        }
    }
    // The player's own voice, as against engine_->voice(n), the fake's side of it. at() throws for
    // an index that was never added.
    XPlayerSource& voice(size_t n) { return *player_->GetSources().at(n); }

    std::filesystem::path log_;
    FakeAudioEngine* engine_ = nullptr;
    std::unique_ptr<XPlayer> player_;
};

TEST_F(XPlayerTest, EachFailingSetUpStepIsLoggedAndEndsTheOpen)
{
    struct Step {
        // A pointer to member lets one loop choose which step of the fake fails.
        zarn::platform::AudioResult FakeAudioEngine::*result;
        std::vector<std::string> lines;
    };
    const Step steps[] = {
        {&FakeAudioEngine::createResult, {"XAudio2: XAudio2Create() failed -> 0x80004005: Unspecified error\n"}},
        {&FakeAudioEngine::masterResult, {"XAudio2: CreateMasteringVoice() failed -> 0x80004005"}},
        {&FakeAudioEngine::formatResult, {"XAudio2: GetChannelMask() failed -> 0x80004005"}},
        {&FakeAudioEngine::init3DResult,
         {"XAudio3D: X3DAudioInitialize() failed -> 0x80004005", "XAudio2: Init3D() failed -> 0x80004005"}},
    };
    for (const Step& step : steps) {
        // Called by hand so that each step gets a fresh engine with only its own result set to
        // fail. The player from the framework's own SetUp is replaced here, and the framework's
        // last TearDown finds a null player_, whose reset does nothing.
        SetUp();
        engine_->*step.result = AudioFailed;
        EXPECT_EQ(player_->Open(), AudioFailed);
        const std::string log = logText();
        for (const std::string& line : step.lines)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find("Open() succeeded"), std::string::npos) << log;
        TearDown();
    }
}

TEST_F(XPlayerTest, AVoiceWithoutRoomEffectStillPlays)
{
    ASSERT_EQ(player_->Open(), 0);
    struct Case {
        zarn::platform::AudioResult reverb, roomSend;
        const char* line;
    };
    const Case cases[] = {
        {AudioNoEffects, 0, "XAudio2: XAudio2CreateReverb(0) failed, effects not available -> 0x88960003"},
        {0, AudioNoEffects, "XAudio2: CreateSubmixVoice(0) failed, effects not working -> 0x88960003"},
    };
    for (const Case& c : cases) {
        // Both results are written in each round, so the failure of the first case does not carry
        // over into the second.
        engine_->reverbResult = c.reverb;
        engine_->roomSendResult = c.roomSend;
        XPlayerSource voice;
        EXPECT_EQ(voice.Create(0, 2, 100, 44100, engine_), 0) << c.line;
        EXPECT_NE(logText().find(c.line), std::string::npos) << c.line;
        EXPECT_TRUE(voice.PlayBuffer(0, true));
        voice.Destroy();
    }
    // The effects work again, so the source voice is the only thing left to fail. Unlike a missing
    // effect, that makes Create itself return the error.
    engine_->reverbResult = engine_->roomSendResult = 0;
    engine_->voiceResult = AudioFailed;
    XPlayerSource voice;
    EXPECT_EQ(voice.Create(7, 2, 100, 44100, engine_), AudioFailed);
    EXPECT_NE(logText().find("XAudio2: CreateSourceVoice(7) failed"), std::string::npos);
}

TEST_F(XPlayerTest, NewBuffersHoldASawtoothThatRunsOnAcrossBuffers)
{
    ASSERT_EQ(player_->Open(), 0);
    XPlayerSource voice;
    ASSERT_EQ(voice.Create(0, 2, 40, 44100, engine_), 0);
    // Both buffers are joined into 80 samples, so that one index runs across the boundary at 40.
    std::vector<int16_t> all(voice.GetBuffer(0).data);
    all.insert(all.end(), voice.GetBuffer(1).data.begin(), voice.GetBuffer(1).data.end());
    // The wave climbs 1000 a sample to 30000 at sample 30; the next would be 31000, but drops to
    // -30000 and climbs again.
    const int16_t expected[] = {0, 1000, 2000, 29000, 30000, -30000, -29000};
    const size_t at[] = {0, 1, 2, 29, 30, 31, 32};
    for (size_t i = 0; i < std::size(at); ++i)
        EXPECT_EQ(all[at[i]], expected[i]) << at[i];
    // The second buffer goes on where the first stopped: sample 40 is -30000 + 9 * 1000.
    EXPECT_EQ(voice.GetBuffer(1).data[0], -21000);
    EXPECT_EQ(voice.GetBuffer(0).state.load(), XPlayerSource::Filling);
    EXPECT_EQ(voice.GetBuffer(1).state.load(), XPlayerSource::Free);
}

TEST_F(XPlayerTest, AClipPlayedOnceStopsItsVoiceALoopedOnePlaysOn)
{
    openWithVoices(1);
    XPlayerSource& clip = voice(0);
    auto& engineVoice = engine_->voice(0);

    ASSERT_TRUE(clip.PlayBuffer(0, true));
    ASSERT_EQ(engine_->submissions.size(), 1u);
    EXPECT_FALSE(engine_->submissions[0].loop);
    EXPECT_TRUE(engineVoice.started);
    // The end of a buffer played once is what makes the source stop its engine voice, hence the
    // single stop counted below.
    engine_->EndBuffer(0);
    EXPECT_FALSE(engineVoice.started);
    EXPECT_EQ(engineVoice.stops, 1);

    ASSERT_TRUE(clip.PlayBuffer(1, false));
    EXPECT_TRUE(engine_->submissions[1].loop);
    EXPECT_EQ(clip.GetBuffer(1).loopCount, XPlayerSource::LoopForever);
    // Calls the callback by hand as the engine would at the end of a pass. The stop count stays at
    // the 1 left by the first clip.
    engineVoice.callback->OnLoopEnd(engine_->submissions[1].context);
    EXPECT_TRUE(engineVoice.started);
    EXPECT_EQ(engineVoice.stops, 1);

    EXPECT_FALSE(clip.PlayBuffer(2, true));  // there is no third buffer
}

TEST_F(XPlayerTest, LoadingAClipKeepsItsStorageUnlessItIsLargerOrStillPlaying)
{
    openWithVoices(1);
    XPlayerSource& clip = voice(0);
    const std::vector<int16_t> small(300, 7), large(1500, 9);

    // 300 samples fit the 1000 the buffer was created with, so the address must not change.
    const int16_t* storage = clip.GetBuffer(0).data.data();
    ASSERT_TRUE(clip.LoadBuffer(0, small.data(), 300));
    EXPECT_EQ(clip.GetBuffer(0).data.data(), storage);
    ASSERT_TRUE(clip.PlayBuffer(0, true));
    EXPECT_EQ(engine_->submissions.back().samples, small);  // only the new count plays
    engine_->EndBuffer(0);

    ASSERT_TRUE(clip.LoadBuffer(1, large.data(), 1500));
    EXPECT_EQ(clip.GetBuffer(1).capacity, 1500u);
    ASSERT_TRUE(clip.PlayBuffer(1, false));
    EXPECT_EQ(engine_->submissions.back().samples, large);

    // Reloaded while the engine still plays it: the samples it was given stay as they were.
    const FakeAudioEngine::Submission playing = engine_->submissions.back();
    // 300 would fit the 1500 now there, but the loop is still playing, so the load has to use
    // other storage and keep the old alive.
    ASSERT_TRUE(clip.LoadBuffer(1, small.data(), 300));
    EXPECT_TRUE(std::equal(large.begin(), large.end(), playing.pointer));

    EXPECT_FALSE(clip.LoadBuffer(2, small.data(), 300));
    // Three loads succeeded, but buffer 1 was loaded twice and counts once; the refused load adds
    // nothing.
    EXPECT_EQ(clip.GetLoadedCount(), 2u);
}

TEST_F(XPlayerTest, With3DOffEveryVoicePlaysPlainlyAndTheListenerIsIgnored)
{
    openWithVoices(2);
    player_->Enable3D(false);
    EXPECT_FALSE(player_->Is3DEnabled());
    for (size_t v = 0; v < 2; ++v) {
        EXPECT_FALSE(engine_->voice(v).spatial) << v;
        EXPECT_FALSE(voice(v).Is3D()) << v;
    }
    const std::string log = logText();
    EXPECT_NE(log.find("XAudio3D: Disable 3D Sound\n"), std::string::npos) << log;
    EXPECT_NE(log.find("XAudio3D: Enable3D(1) for 2D -> OK\n"), std::string::npos) << log;

    // Counted after 3D went off, so the comparisons below see only what happens from here on.
    const int32_t placements = engine_->voice(0).placements;
    player_->SetPendingListener(5.0f, 0.0f, 0.0f, 0.0f);
    // Time has to pass, or the listener would stay put for that reason even with 3D on.
    now += 50;
    player_->UpdateListener();
    EXPECT_EQ(engine_->voice(0).placements, placements);
    EXPECT_EQ(player_->GetListener().position.x, 0.0f);

    player_->Enable3D(true);
    EXPECT_TRUE(engine_->voice(0).spatial);
    // Switching 3D on places the voice once by itself, with no listener update in between.
    EXPECT_EQ(engine_->voice(0).placements, placements + 1);
    EXPECT_NE(logText().find("XAudio3D: Enable 3D Sound\n"), std::string::npos);
}

TEST_F(XPlayerTest, TwoListenerUpdatesInOneMillisecondTurnItButDoNotMoveIt)
{
    openWithVoices(1);
    // 500 ms after Open, a move of 1 unit gives 1 / 0.5 = 2 units/s.
    now += 500;
    player_->SetPendingListener(1.0f, 0.0f, 0.0f, 0.0f);
    player_->UpdateListener();
    EXPECT_EQ(player_->GetListener().position.x, 1.0f);
    EXPECT_FLOAT_EQ(player_->GetListener().velocity.x, 1.0f / 0.5f);

    // No time has passed since the last update, so there is no interval to divide by: position and
    // speed keep their values, while the quarter turn swings the front to +x at once.
    player_->SetPendingListener(9.0f, 0.0f, 0.0f, std::numbers::pi_v<float> / 2.0f);
    player_->UpdateListener();
    EXPECT_EQ(player_->GetListener().position.x, 1.0f);
    EXPECT_FLOAT_EQ(player_->GetListener().velocity.x, 2.0f);
    EXPECT_FLOAT_EQ(player_->GetListener().front.x, 1.0f);
    EXPECT_NEAR(player_->GetListener().front.z, 0.0f, 1e-6f);

    now += 100;
    // No new target is set: the 9 held back above is taken now, 8 units in 0.1 s, or 80 units/s.
    player_->UpdateListener();
    EXPECT_EQ(player_->GetListener().position.x, 9.0f);
    EXPECT_FLOAT_EQ(player_->GetListener().velocity.x, 8.0f / 0.1f);
}

TEST_F(XPlayerTest, AVoiceIsPlacedAsTheListenerHearsIt)
{
    openWithVoices(1);
    voice(0).SetTargetPosition(-1.0f, 0.0f, 10.0f);
    now += 100;
    player_->UpdateListener();
    const auto& placed = engine_->voice(0);
    // 10.05 units away over the distance scaler 14: 0.718 along the volume curve.
    EXPECT_NEAR(placed.placement.gain, 1.0f - std::sqrt(101.0f) / 14.0f, 1e-5f);
    // The same gain as a plain number, so that the formula above is itself checked.
    EXPECT_NEAR(placed.placement.gain, 0.282f, 0.001f);
    EXPECT_FLOAT_EQ(placed.placement.x, -1.0f);
    EXPECT_FLOAT_EQ(placed.placement.z, 10.0f);
    EXPECT_FLOAT_EQ(placed.placement.radius, 2.0f);
    // Low-pass as radian frequency from the coefficient: 2 sin(pi / 6 x c).
    const float direct = 1.0f - 0.25f * std::sqrt(101.0f) / 14.0f;
    // The direct path's coefficient falls with distance: 1 - 0.25 x 0.718 = 0.821, giving about
    // 0.833. The send below uses a fixed 0.75, giving about 0.765.
    EXPECT_NEAR(placed.directFrequency, 2.0f * std::sin(std::numbers::pi_v<float> / 6.0f * direct), 1e-5f);
    EXPECT_NEAR(placed.sendFrequency, 2.0f * std::sin(std::numbers::pi_v<float> / 6.0f * 0.75f), 1e-5f);
    // The target jumped from (0, 0, 10) at Open to (-1, 0, 10) in 0.1 s: 10 units/s
    // across the line of sight barely shifts the pitch.
    EXPECT_NEAR(placed.ratio, 1.0f, 0.01f);
}

}  // namespace
