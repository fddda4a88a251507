// The application's sound steps in process: StartAudio makes and opens the player
// (none in silent mode), a C64 key going down or up clicks through it, and
// StopAudio takes it apart. The sound goes to OpenAL Soft's wave-file driver; the
// machine is never clocked, so the SID adds nothing to the clicks.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "AppStart.h"
#include "TestSupport.h"
#include "WaveOutput.h"
#include "app/MainApplication.h"
#include "machine/Keyboard.h"

namespace {

class MainApplicationAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wav_ = zarn::test::UseWaveOutput();
        scratch_ = zarn::test::scratchDir();
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_DOCUMENTS_DIR"); }

    std::unique_ptr<MainApplication> start(std::vector<const char*> words)
    {
        testing::internal::CaptureStdout();
        auto app = zarn::test::StartApplication(std::move(words));
        testing::internal::GetCapturedStdout();
        return app;
    }

    static void key(MainApplication& app, bool down)
    {
        const uint32_t code = Keyboard::KeyReturn;
        app.OnInfo(Keyboard::InfoKey, down ? 1 : 0, &code, sizeof code);
    }
    // A key going down or up, and where its click begins in what the device wrote
    // after it (npos when none was heard). Returns once the click is over (the
    // file holds a tenth of a second past its start), or once ten seconds of sound
    // were written without it.
    size_t click(MainApplication& app, bool down) const
    {
        const size_t sent = zarn::test::WrittenSoFar(wav_).mono.size();
        key(app, down);
        size_t at = 0, written = 0;
        zarn::test::WaitUntil([&] {
            const zarn::test::Wave wave = zarn::test::WrittenSoFar(wav_);
            written = wave.mono.size();
            at = zarn::test::FirstLoud(wave.mono, sent, Loud);
            return at + 4410 <= written || written > sent + 10 * 44100;
        });
        return at < written ? at : std::string::npos;
    }
    static constexpr float Loud = 0.01f;

    std::filesystem::path wav_, scratch_;
};

TEST_F(MainApplicationAudioTest, KeysClickThroughThePlayerFromStartToStop)
{
    auto app = start({"-con", "no"});
    ASSERT_TRUE(app->StartAudio());
    ASSERT_TRUE(app->GetAudioPlayer());
    EXPECT_TRUE(app->GetAudioPlayer()->IsRunning());
    // The machine is not clocked: nothing else sounds. The key-up click is waited for
    // after the key-down click is over, so that each is heard on its own.
    const size_t down = click(*app, true);
    const size_t up = click(*app, false);
    app->StopAudio();
    EXPECT_FALSE(app->GetAudioPlayer());
    app->StopAudio();  // a second stop finds nothing to do

    zarn::test::Wave wave;
    ASSERT_TRUE(zarn::test::ReadWave(wav_, wave));
    EXPECT_LT(down, wave.mono.size()) << "the key going down was not heard";
    EXPECT_LT(up, wave.mono.size()) << "the key coming up was not heard";
    EXPECT_LT(down, up);
}

TEST_F(MainApplicationAudioTest, SilentModeMakesNoPlayerAndReportsSuccess)
{
    std::filesystem::remove(wav_);
    auto app = start({"-con", "no", "-silent"});
    EXPECT_TRUE(app->StartAudio());
    EXPECT_FALSE(app->GetAudioPlayer());
    key(*app, true);
    key(*app, false);
    app->StopAudio();
    EXPECT_FALSE(std::filesystem::exists(wav_));
}

}  // namespace
