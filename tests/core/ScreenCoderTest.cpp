// Screen frame coder: code lengths, round trips and the decoder's bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/PlaybackRecorder.h"
#include "platform/Random.h"

namespace {

constexpr uint32_t N = PlaybackRecorder::ScreenBytes;

std::vector<uint8_t> compress(const std::vector<uint8_t>& frame, uint64_t& length)
{
    std::vector<uint8_t> out(N, 0xEE);
    length = PlaybackRecorder::CompressScreen(out.data(), frame.data());
    out.resize(length);
    return out;
}

std::vector<uint8_t> lowNibbles(std::vector<uint8_t> frame)
{
    for (auto& b : frame)
        b &= 0x0F;
    return frame;
}

}  // namespace

TEST(ScreenCoder, OneColourFrameCodesToTwentySixBytes)
{
    std::vector<uint8_t> frame(N, 0x07);
    uint64_t length = 0;
    const std::vector<uint8_t> coded = compress(frame, length);
    // Nine runs of 16,385 and one of 14,775, all class 11: 200 bits.
    EXPECT_EQ(length, 26u);
    // First run: 11, 16383 in 14 bits, colour 7.
    const uint32_t first = (3u << 18) | (16383u << 4) | 7;
    EXPECT_EQ(coded[0], static_cast<uint8_t>(first >> 12));
    EXPECT_EQ(coded[1], static_cast<uint8_t>(first >> 4));
    EXPECT_EQ(coded[2] >> 4, first & 15);
    EXPECT_EQ(coded[25], 0);  // 200 bits end on a byte boundary: the counted last byte is 0

    std::vector<uint8_t> back(N, 0xFF);
    PlaybackRecorder::DecompressScreen(coded.data(), static_cast<int64_t>(length), back.data(), back.size());
    EXPECT_EQ(back, frame);
}

TEST(ScreenCoder, AlternatingColoursCodeEveryPixelAlone)
{
    std::vector<uint8_t> frame(N);
    for (uint32_t i = 0; i < N; ++i)
        frame[i] = (i & 1) ? 0x3A : 0x15;  // low nibbles 10 and 5
    uint64_t length = 0;
    const std::vector<uint8_t> coded = compress(frame, length);
    EXPECT_EQ(length, 121681u);  // 973,440 bits, plus the counted zero byte
    std::vector<uint8_t> back(N);
    PlaybackRecorder::DecompressScreen(coded.data(), static_cast<int64_t>(length), back.data(), back.size());
    EXPECT_EQ(back, lowNibbles(frame));
}

TEST(ScreenCoder, RunLengthClassBoundaries)
{
    // Runs of each class edge, separated by single pixels of another colour.
    const uint32_t lengths[] = {1, 2, 9, 10, 257, 258, 16385, 16386, 3};
    std::vector<uint8_t> frame;
    uint8_t colour = 0;
    for (uint32_t len : lengths) {
        frame.insert(frame.end(), len, static_cast<uint8_t>(colour | 0xF0));
        colour = static_cast<uint8_t>((colour + 1) & 15);
    }
    frame.resize(N, 0x0F);
    uint64_t length = 0;
    const std::vector<uint8_t> coded = compress(frame, length);
    std::vector<uint8_t> back(N);
    PlaybackRecorder::DecompressScreen(coded.data(), static_cast<int64_t>(length), back.data(), back.size());
    EXPECT_EQ(back, lowNibbles(frame));
    // 1:6, 2:9, 9:9, 10:14, 257:14, 258:20, 16385:20, 16386:20+6, 3:9, rest of 0x0F
    // as class-11 runs: bits before the rest = 127.
    const uint32_t rest = N - (1 + 2 + 9 + 10 + 257 + 258 + 16385 + 16386 + 3);
    const uint32_t restRuns = (rest + 16384) / 16385;
    EXPECT_EQ(length, (127 + restRuns * 20) / 8 + 1);
}

TEST(ScreenCoder, RandomFramesRoundTrip)
{
    zarn::platform::Random random(1234);
    for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> frame(N);
        uint32_t i = 0;
        while (i < N) {
            const uint32_t run = 1 + random.next() % (round == 0 ? 3 : 600);
            const uint8_t value = static_cast<uint8_t>(random.next());
            for (uint32_t k = 0; k < run && i < N; ++k)
                frame[i++] = static_cast<uint8_t>((value & 0x0F) | (random.next() & 0xF0));
        }
        uint64_t length = 0;
        const std::vector<uint8_t> coded = compress(frame, length);
        ASSERT_LE(length, 121681u);
        std::vector<uint8_t> back(N);
        PlaybackRecorder::DecompressScreen(coded.data(), static_cast<int64_t>(length), back.data(), back.size());
        EXPECT_EQ(back, lowNibbles(frame)) << "round " << round;
    }
}

TEST(ScreenCoder, DecoderStopsAtTheEndOfOutputAndOfInput)
{
    std::vector<uint8_t> frame(N, 0x02);
    uint64_t length = 0;
    const std::vector<uint8_t> coded = compress(frame, length);

    // Output ends first: only 100 bytes are written.
    std::vector<uint8_t> small(110, 0xAA);
    PlaybackRecorder::DecompressScreen(coded.data(), static_cast<int64_t>(length), small.data(), 100);
    EXPECT_EQ(std::vector<uint8_t>(small.begin(), small.begin() + 100), std::vector<uint8_t>(100, 2));
    EXPECT_EQ(small[100], 0xAA);

    // Input ends first: the first 20-bit code needs 3 bytes; with 2 nothing is written,
    // with 3 exactly one run of 16,385.
    std::vector<uint8_t> out(N, 0xAA);
    PlaybackRecorder::DecompressScreen(coded.data(), 2, out.data(), out.size());
    EXPECT_EQ(out[0], 0xAA);
    PlaybackRecorder::DecompressScreen(coded.data(), 3, out.data(), out.size());
    EXPECT_EQ(out[16384], 2);
    EXPECT_EQ(out[16385], 0xAA);
    PlaybackRecorder::DecompressScreen(coded.data(), 0, out.data(), out.size());
    PlaybackRecorder::DecompressScreen(coded.data(), -5, out.data(), out.size());
    EXPECT_EQ(out[16385], 0xAA);
}

TEST(ScreenCoder, DecoderStaysInBoundsOnGarbage)
{
    // Under the address sanitizer: arbitrary bytes of every short length decode
    // without reading past the input or writing past the output.
    zarn::platform::Random random(99);
    for (uint32_t len = 1; len < 64; ++len) {
        std::vector<uint8_t> garbage(len);
        for (auto& b : garbage)
            b = static_cast<uint8_t>(random.next());
        std::vector<uint8_t> out(257);
        PlaybackRecorder::DecompressScreen(garbage.data(), len, out.data(), out.size());
        for (uint8_t b : out)
            EXPECT_LT(b, 16);
    }
}

TEST(ScreenCoder, ScreenRecordInTheStream)
{
    PlaybackRecorder r(nullptr);
    r.StartRecording(0);
    std::vector<uint8_t> frame(N);
    for (uint32_t i = 0; i < N; ++i)
        frame[i] = static_cast<uint8_t>(i / 1000);
    r.WriteScreen(frame.data());

    r.SetReadOffset(0);
    EXPECT_EQ(r.ReadInt16(), 520);
    EXPECT_EQ(r.ReadInt16(), 312);
    EXPECT_EQ(r.ReadByte(), 1);
    std::vector<uint8_t> back(N);
    r.ReadScreen(back.data(), 520, 312);
    EXPECT_EQ(back, lowNibbles(frame));
    EXPECT_EQ(r.ReadOffset(), r.WriteOffset());
    EXPECT_FALSE(r.ReadOverrun());

    std::vector<uint8_t> other, scratch;
    uint16_t w = 0, h = 0;
    ASSERT_TRUE(r.ReadScreenAt(0, other, w, h, scratch));
    EXPECT_EQ(w, 520);
    EXPECT_EQ(h, 312);
    EXPECT_EQ(other, back);
    EXPECT_FALSE(r.ReadScreenAt(1, other, w, h, scratch));  // not a screen record
}
