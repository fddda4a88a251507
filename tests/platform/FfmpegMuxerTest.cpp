// FFmpeg's module: the program starts without it and loads it with the first recording.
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

}  // namespace

TEST(FfmpegMuxer, FfmpegLoadsOnlyWhenFirstAsked)
{
    zarn::platform::FfmpegMuxer muxer;
    EXPECT_FALSE(muxer.IsOpen());
    EXPECT_FALSE(mapped("libavcodec")) << "FFmpeg is linked into the program again";
    std::string why;
    ASSERT_TRUE(zarn::platform::FfmpegMuxer::Available(&why)) << why;
    EXPECT_TRUE(why.empty());
    EXPECT_TRUE(mapped("libavcodec"));
}

TEST(FfmpegMuxer, CallsBeforeOpenFailWithoutLoadingAnything)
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
