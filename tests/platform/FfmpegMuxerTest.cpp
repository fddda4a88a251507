// FFmpeg's module: the program starts without it and loads it with the first recording.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "platform/FfmpegMuxer.h"

namespace {

bool mapped(const std::string& library)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}

// Whether FFmpeg is mapped says something only in a process that has not loaded it
// yet, and the tests of a suite share one: each body runs in a fresh process of its
// own (the "threadsafe" style starts the test program anew for it).
void InFreshProcess(void (*body)())
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

void LoadsOnlyWhenFirstAsked()
{
    zarn::platform::FfmpegMuxer muxer;
    EXPECT_FALSE(muxer.IsOpen());
    EXPECT_FALSE(mapped("libavcodec")) << "FFmpeg is linked into the program again";
    std::string why;
    ASSERT_TRUE(zarn::platform::FfmpegMuxer::Available(&why)) << why;
    EXPECT_TRUE(why.empty());
    EXPECT_TRUE(mapped("libavcodec"));
}

void CallsBeforeOpenFail()
{
    zarn::platform::FfmpegMuxer muxer;
    std::string error;
    const int16_t silence[4] = {};
    EXPECT_FALSE(muxer.WriteAudio(silence, 2, &error));
    EXPECT_EQ(error, "WriteAudio: not open");
    EXPECT_FALSE(muxer.Finish(&error));
    EXPECT_EQ(error, "Finish: not open");
    muxer.Abort();
    EXPECT_EQ(muxer.GetVideoFrames(), 0u);
    EXPECT_FALSE(mapped("libavcodec"));
}

}  // namespace

TEST(FfmpegMuxer, FfmpegLoadsOnlyWhenFirstAsked)
{
    InFreshProcess(LoadsOnlyWhenFirstAsked);
}

TEST(FfmpegMuxer, CallsBeforeOpenFailWithoutLoadingAnything)
{
    InFreshProcess(CallsBeforeOpenFail);
}
