// Screen frame coder of the PlaybackRecorder: a lossless run-length code for
// 520 x 312 frames of colour indices (low 4 bits of each byte).
//
// A run of one colour c, 1 to 16,385 pixels long, is a 2-bit class, a length field
// holding L - 2 and the 4-bit colour, packed most significant bit first:
//   00  L = 1           no field   6 bits
//   01  L = 2..9        3 bits     9 bits
//   10  L = 10..257     8 bits    14 bits
//   11  L = 258..16385 14 bits    20 bits
// The coded length always counts the byte after the last completed one, also when
// the bits end on a byte boundary (that byte is then 0).
#include <algorithm>
#include <cstring>

#include "core/LittleEndian.h"
#include "core/PlaybackRecorder.h"

namespace {

constexpr uint32_t MaxRun = 16385;

// Bytes of all four pixels have the low nibble c.
inline bool sameColour4(const uint8_t* p, uint8_t c)
{
    uint32_t word;
    std::memcpy(&word, p, 4);
    return ((word ^ (c * 0x01010101u)) & 0x0F0F0F0Fu) == 0;
}

// MSB-first bit writer over an output that is large enough for every code.
struct BitWriter {
    uint8_t* out;
    uint64_t done = 0;  // completed bytes
    uint64_t bits = 0;  // pending bits, kept in the low end of acc
    uint64_t acc = 0;

    void put(uint32_t code, uint32_t width)  // width <= 20
    {
        acc = (acc << width) | code;
        bits += width;
        while (bits >= 8) {
            bits -= 8;
            out[done++] = static_cast<uint8_t>(acc >> bits);
        }
    }
    uint64_t finish()
    {
        out[done] = bits ? static_cast<uint8_t>(acc << (8 - bits)) : 0;
        return done + 1;
    }
};

// MSB-first bit reader that never touches a byte past the coded length.
struct BitReader {
    const uint8_t* in;
    uint64_t length;
    uint64_t pos = 0;  // in bits

    bool has(uint32_t width) const { return pos + width <= length * 8; }
    uint32_t get(uint32_t width)  // width <= 14, has(width) checked
    {
        const uint64_t byte = pos >> 3;
        uint32_t window = 0;
        for (uint64_t k = 0; k < 3; ++k)
            window = window << 8 | (byte + k < length ? in[byte + k] : 0);
        const uint32_t shift = 24 - static_cast<uint32_t>(pos & 7) - width;
        pos += width;
        return (window >> shift) & ((1u << width) - 1);
    }
};

}  // namespace

uint64_t PlaybackRecorder::CompressScreen(uint8_t* out, const uint8_t* frame)
{
    BitWriter writer{out};
    uint32_t i = 0;
    while (i < ScreenBytes) {
        const uint8_t c = frame[i] & 0x0F;
        const uint32_t limit = std::min(ScreenBytes, i + MaxRun);
        uint32_t j = i + 1;
        while (j + 4 <= limit && sameColour4(frame + j, c))
            j += 4;
        while (j < limit && (frame[j] & 0x0F) == c)
            ++j;
        const uint32_t run = j - i;
        if (run == 1)
            writer.put(c, 6);
        else if (run <= 9)
            writer.put(1u << 7 | (run - 2) << 4 | c, 9);
        else if (run <= 257)
            writer.put(2u << 12 | (run - 2) << 4 | c, 14);
        else
            writer.put(3u << 18 | (run - 2) << 4 | c, 20);
        i = j;
    }
    return writer.finish();
}

void PlaybackRecorder::DecompressScreen(const uint8_t* coded, int64_t codedLength, uint8_t* out, uint64_t outLength)
{
    if (codedLength <= 0)
        return;
    static constexpr uint32_t FieldWidth[4] = {0, 3, 8, 14};
    BitReader reader{coded, static_cast<uint64_t>(codedLength)};
    uint64_t o = 0;
    while (o < outLength && reader.has(1)) {
        if (!reader.has(2))
            break;
        const uint32_t cls = reader.get(2);
        if (!reader.has(FieldWidth[cls] + 4))
            break;  // a code cut off by the end of the coded bytes is not used
        const uint64_t run = cls ? reader.get(FieldWidth[cls]) + 2 : 1;
        const uint8_t colour = static_cast<uint8_t>(reader.get(4));
        const uint64_t n = std::min(run, outLength - o);
        std::memset(out + o, colour, n);
        o += n;
    }
}

void PlaybackRecorder::WriteScreen(const uint8_t* frame)
{
    if (encoderScratch_.empty())
        encoderScratch_.resize(ScreenBytes);
    const uint64_t length = CompressScreen(encoderScratch_.data(), frame);
    if (!Reserve(ScreenRecordHeader + sizeof(uint64_t) + length))
        return;
    WriteInt16(ScreenWidth);
    WriteInt16(ScreenHeight);
    WriteByte(ScreenVersion);
    WriteBlock(encoderScratch_.data(), length);
}

void PlaybackRecorder::ReadScreen(uint8_t* out, uint32_t width, uint32_t height)
{
    const uint64_t count = ReadUInt64();
    const uint64_t available = readableFrom(readOffset_);
    const uint64_t take = std::min(count, available);
    if (take < count)
        readOverrun_ = true;
    if (decoderScratch_.size() < take)
        decoderScratch_.resize(take);
    read(decoderScratch_.data(), take);
    DecompressScreen(decoderScratch_.data(), static_cast<int64_t>(take), out, uint64_t{width} * height);
}

bool PlaybackRecorder::ReadScreenAt(uint64_t offset, std::vector<uint8_t>& out, uint16_t& width, uint16_t& height,
                                    std::vector<uint8_t>& scratch) const
{
    constexpr uint64_t Head = ScreenRecordHeader + sizeof(uint64_t);
    const uint64_t available = readableFrom(offset);
    if (available < Head)
        return false;
    uint8_t head[Head];
    copyOut(offset, head, Head);
    const uint16_t w = GetLE<uint16_t>(head);
    const uint16_t h = GetLE<uint16_t>(head + 2);
    const uint64_t count = GetLE<uint64_t>(head + 5);
    // Frames are 520 x 312; a larger size can only come from a damaged stream.
    if (head[4] != ScreenVersion || w == 0 || h == 0 || uint64_t{w} * h > ScreenBytes || count > available - Head)
        return false;
    scratch.resize(count);
    copyOut(offset + Head, scratch.data(), count);
    out.assign(uint64_t{w} * h, 0);
    DecompressScreen(scratch.data(), static_cast<int64_t>(count), out.data(), out.size());
    width = w;
    height = h;
    return true;
}
