// The application's sound steps in process: StartAudio makes and opens the player
// (none in silent mode), a C64 key going down or up clicks through it, and
// StopAudio takes it apart. The sound goes to OpenAL Soft's wave-file driver; the
// machine is never clocked, so the SID adds nothing to the clicks.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "AppStart.h"
#include "TestSupport.h"
#include "WaveOutput.h"
#include "app/MainApplication.h"
#include "machine/Keyboard.h"

namespace {

using namespace std::chrono_literals;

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

    // A key going down and, a moment later, coming up, as the keyboard reports it.
    static void pressAndRelease(MainApplication& app)
    {
        const uint32_t code = Keyboard::KeyReturn;
        app.OnInfo(Keyboard::InfoKey, 1, &code, sizeof code);
        std::this_thread::sleep_for(60ms);
        app.OnInfo(Keyboard::InfoKey, 0, &code, sizeof code);
        std::this_thread::sleep_for(150ms);
    }

    std::filesystem::path wav_, scratch_;
};

TEST_F(MainApplicationAudioTest, KeysClickThroughThePlayerFromStartToStop)
{
    auto app = start({"-con", "no"});
    ASSERT_TRUE(app->StartAudio());
    ASSERT_TRUE(app->GetAudioPlayer());
    EXPECT_TRUE(app->GetAudioPlayer()->IsRunning());
    pressAndRelease(*app);
    app->StopAudio();
    EXPECT_FALSE(app->GetAudioPlayer());
    app->StopAudio();  // a second stop finds nothing to do

    zarn::test::Wave wave;
    ASSERT_TRUE(zarn::test::ReadWave(wav_, wave));
    EXPECT_GT(zarn::test::Peak(wave.mono), 0.01f);
}

TEST_F(MainApplicationAudioTest, SilentModeMakesNoPlayerAndReportsSuccess)
{
    std::filesystem::remove(wav_);
    auto app = start({"-con", "no", "-silent"});
    EXPECT_TRUE(app->StartAudio());
    EXPECT_FALSE(app->GetAudioPlayer());
    pressAndRelease(*app);
    app->StopAudio();
    EXPECT_FALSE(std::filesystem::exists(wav_));
}

}  // namespace
