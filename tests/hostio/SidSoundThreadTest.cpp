// The SID heard through the audio player and OpenAL Soft's wave-file driver, in
// real time: a tone arrives at its frequency, silence stays silent, and players
// open and close while the SID delivers samples and the listener moves.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "WaveOutput.h"
#include "hostio/AudioPlayerDX.h"
#include "machine/ComputerTestSupport.h"

namespace {

using namespace std::chrono_literals;
using ZARNRuntime::AudioPlayerDX;

constexpr double PalClock = 985248.0;
constexpr uint16_t ToneRegister = 7493;  // 440.03 Hz on a PAL machine
const double ToneHz = ToneRegister * PalClock / 16777216.0;

class SidSoundThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wav_ = zarn::test::UseWaveOutput();
        scratch_ = zarn::test::scratchDir();
        SetLogFilePath((scratch_ / "ZARN.log").string());
        c64_ = zarn::test::makeComputer(scratch_);
    }
    void TearDown() override { SetLogFilePath("ZARN.log"); }

    // A triangle tone on voice 1 at full volume, held.
    void playTone()
    {
        SID6581& sid = *c64_->getSID();
        sid.write(0xD418, 0x0F);
        sid.write(0xD405, 0x00);
        sid.write(0xD406, 0xF0);
        sid.write(0xD400, ToneRegister & 0xFF);
        sid.write(0xD401, ToneRegister >> 8);
        sid.write(0xD404, 0x11);
    }

    // Clocks the SID at the pace of a real machine (or slower, when the machine is
    // slow) until `enough` holds, asked every tenth of a second of the SID's time, or
    // until twenty seconds of it went by. True when `enough` held.
    template <typename Enough> bool runInRealTimeUntil(Enough enough)
    {
        SID6581& sid = *c64_->getSID();
        const auto start = std::chrono::steady_clock::now();
        const uint64_t step = static_cast<uint64_t>(PalClock / 100.0);  // 10 ms
        for (uint64_t done = 0; done < static_cast<uint64_t>(20 * PalClock); done += step) {
            if (done % (10 * step) == 0 && done > 0 && enough())
                return true;
            for (uint64_t i = 0; i < step; ++i)
                sid.clock(cycle_++);
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(
                                                      static_cast<double>(done + step) / PalClock * 1e6)));
        }
        return enough();
    }

    // What StopAudio does: the SID lets go first, then the player closes.
    static void stop(std::unique_ptr<AudioPlayerDX>& player)
    {
        player->DetachFromSid();
        player->SetCapture(nullptr);
        player->Close();
        player.reset();
    }

    std::filesystem::path wav_, scratch_;
    std::unique_ptr<Computer> c64_;
    uint64_t cycle_ = 1;
};

TEST_F(SidSoundThreadTest, ASidToneIsHeardAtItsFrequency)
{
    // A machine slower than real time leaves gaps between the buffers, across which
    // the tone's phase jumps: its periods are counted between the gaps.
    constexpr size_t Periods = 400;  // about a second of the tone
    auto player = std::make_unique<AudioPlayerDX>(c64_.get());
    ASSERT_TRUE(player->Open());
    playTone();
    const bool heard = runInRealTimeUntil([&] {
        const zarn::test::Wave wave = zarn::test::WrittenSoFar(wav_);
        return zarn::test::CountPeriods(wave.mono, wave.rate, Periods).hz > 0.0;
    });
    stop(player);

    zarn::test::Wave wave;
    ASSERT_TRUE(zarn::test::ReadWave(wav_, wave));
    ASSERT_EQ(wave.rate, 44100u);
    EXPECT_TRUE(heard) << wav_;
    EXPECT_GT(zarn::test::Peak(wave.mono), 0.02f);
    const zarn::test::CountedTone tone = zarn::test::CountPeriods(wave.mono, wave.rate, Periods);
    EXPECT_NEAR(tone.hz, ToneHz, ToneHz * 0.01) << tone.periods << " periods in " << wav_;
}

TEST_F(SidSoundThreadTest, ASilentSidGivesSilence)
{
    auto player = std::make_unique<AudioPlayerDX>(c64_.get());
    ASSERT_TRUE(player->Open());
    EXPECT_TRUE(runInRealTimeUntil([&] {
        return player->GetPlayedSamples() > 0 && zarn::test::WrittenSoFar(wav_).mono.size() > 44100 / 4;
    }));
    stop(player);

    zarn::test::Wave wave;
    ASSERT_TRUE(zarn::test::ReadWave(wav_, wave));
    EXPECT_GT(wave.mono.size(), 44100u / 4);
    EXPECT_EQ(zarn::test::Peak(wave.mono), 0.0f);
}

TEST_F(SidSoundThreadTest, PlayersOpenAndCloseWhileTheSidDeliversAndTheListenerMoves)
{
    playTone();
    c64_->getSID()->setSpeedFactor(0.1);  // ten times the samples: the device falls behind
    std::atomic<bool> done{false};
    std::thread emulation([&] {
        SID6581& sid = *c64_->getSID();
        uint64_t cycle = 1;
        while (!done.load(std::memory_order_relaxed))
            for (int32_t i = 0; i < 1000; ++i)
                sid.clock(cycle++);
    });

    struct Sink final : IAudioCapture {
        std::atomic<int32_t> blocks{0};
        void OnAudio(const int16_t*, uint32_t) override { blocks.fetch_add(1); }
    } sink;
    uint64_t dropped = 0;
    for (int32_t round = 0; round < 8; ++round) {
        auto player = std::make_unique<AudioPlayerDX>(c64_.get());
        ASSERT_TRUE(player->Open());
        player->SetCapture(&sink);
        std::atomic<bool> moving{true};
        std::thread window([&] {
            for (float yaw = 0.0f; moving.load(); yaw += 0.1f) {
                player->SetListener(std::sin(yaw), 0.0f, std::cos(yaw), yaw);
                player->ApplyListener();
                if (auto clicks = player->GetSource(AudioPlayerDX::ClickVoice))
                    clicks->PlayBuffer(AudioPlayerDX::KeyDownBuffer, true);
                std::this_thread::sleep_for(2ms);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + round % 8 * 10));
        moving = false;
        window.join();
        dropped += player->GetDroppedSamples();
        stop(player);
    }
    // Whether the emulation ran ahead of the device in those rounds depends on the
    // pace of both; a device that takes nothing (its voice stopped) is behind at any
    // pace, and the player must drop rather than wait for it.
    if (dropped == 0) {
        auto player = std::make_unique<AudioPlayerDX>(c64_.get());
        ASSERT_TRUE(player->Open());
        player->GetSource(AudioPlayerDX::StreamVoice)->Stop();
        // Asked without waiting for the player's lock, which a player that waits holds.
        auto ask = [&](uint64_t (AudioPlayerDX::*figure)()) -> uint64_t {
            std::unique_lock<std::recursive_mutex> lock(player->GetLock(), std::try_to_lock);
            return lock.owns_lock() ? (player.get()->*figure)() : 0;
        };
        const bool overflowed = zarn::test::WaitUntil([&] { return ask(&AudioPlayerDX::GetDroppedSamples) > 0; },
                                                      std::chrono::seconds(60),
                                                      [&] { return ask(&AudioPlayerDX::GetPlayedSamples); });
        EXPECT_TRUE(overflowed) << "the player waited for a device that took nothing";
        player->GetSource(AudioPlayerDX::StreamVoice)->Start();  // a player that waits can close
        dropped += player->GetDroppedSamples();
        stop(player);
    }
    done = true;
    emulation.join();
    EXPECT_GT(sink.blocks.load(), 0);
    EXPECT_GT(dropped, 0u);  // overflows were counted, nothing waited
}

}  // namespace
