#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "MediaTestSupport.h"
#include "TestSupport.h"
#include "drive/D64.h"
#include "drive/G64Disc.h"
#include "drive/GCR.h"
#include "drive/MediaImage.h"

namespace {

// Decodes GCR back into bytes; a code that is no nibble's marks the result invalid.
std::vector<uint8_t> decodeGCR(const uint8_t* in, size_t groups, bool& valid)
{
    static const std::array<int, 32> nibble = [] {
        std::array<int, 32> t{};
        t.fill(-1);
        const uint8_t codes[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                   0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};
        for (int i = 0; i < 16; ++i)
            t[codes[i]] = i;
        return t;
    }();
    std::vector<uint8_t> out;
    valid = true;
    for (size_t g = 0; g < groups; ++g, in += 5) {
        uint64_t bits = 0;
        for (int k = 0; k < 5; ++k)
            bits = (bits << 8) | in[k];
        for (int b = 3; b >= 0; --b) {
            const int hi = nibble[(bits >> (b * 10 + 5)) & 31];
            const int lo = nibble[(bits >> (b * 10)) & 31];
            valid = valid && hi >= 0 && lo >= 0;
            out.push_back(static_cast<uint8_t>((hi << 4) | (lo & 15)));
        }
    }
    return out;
}

uint32_t sectorsUpTo(uint32_t tracks)
{
    uint32_t n = 0;
    for (uint32_t t = 1; t <= tracks; ++t)
        n += D64::sectorsOfTrack(t);
    return n;
}

// A disc whose every sector says where it is; the BAM carries the ID "ZQ".
std::vector<uint8_t> makeDisc(uint32_t tracks, bool errorBytes)
{
    const uint32_t sectors = sectorsUpTo(tracks);
    std::vector<uint8_t> d(size_t{sectors} * 256 + (errorBytes ? sectors : 0), 0);
    size_t index = 0;
    for (uint32_t t = 1; t <= tracks; ++t)
        for (uint32_t s = 0; s < D64::sectorsOfTrack(t); ++s, ++index)
            for (size_t i = 0; i < 256; ++i)
                d[index * 256 + i] = static_cast<uint8_t>(t * 11 + s * 5 + i);
    const size_t bam = size_t{sectorsUpTo(17)} * 256;
    d[bam + 0xA2] = 'Z';
    d[bam + 0xA3] = 'Q';
    if (errorBytes)
        std::fill(d.begin() + size_t{sectors} * 256, d.end(), 1);
    return d;
}

uint32_t le32(const std::vector<uint8_t>& v, size_t at)
{
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

// One converted sector, taken apart.
struct GCRSector {
    std::array<uint8_t, 5> sync1, sync2;
    std::vector<uint8_t> header;  // 8 bytes
    std::vector<uint8_t> data;    // 260 bytes: id, 256 data, checksum, 0, 0
    bool headerValid, dataValid;
    bool gapsAre55;
};

GCRSector sectorAt(const std::vector<uint8_t>& g64, uint32_t track, uint32_t sector)
{
    const uint32_t offset = le32(g64, 12 + 4 * 2 * (track - 1));
    const uint8_t* p = &g64[offset + 2 + sector * D64::GCRSectorSize];
    GCRSector s;
    std::memcpy(s.sync1.data(), p, 5);
    s.header = decodeGCR(p + 5, 2, s.headerValid);
    std::memcpy(s.sync2.data(), p + 24, 5);
    s.data = decodeGCR(p + 29, 65, s.dataValid);
    s.gapsAre55 = std::all_of(p + 15, p + 24, [](uint8_t b) { return b == 0x55; }) &&
                  std::all_of(p + 354, p + 363, [](uint8_t b) { return b == 0x55; });
    return s;
}

const std::array<uint8_t, 5> Sync = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

TEST(GCR, EncodesKnownGroups)
{
    struct Case {
        std::array<uint8_t, 4> in;
        std::array<uint8_t, 5> out;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, {0x52, 0x94, 0xA5, 0x29, 0x4A}},  // the body of an empty sector
        {{0x07, 0x00, 0x00, 0x00}, {0x55, 0xD4, 0xA5, 0x29, 0x4A}},  // start of a data block
        {{0xFF, 0xFF, 0xFF, 0xFF}, {0xAD, 0x6B, 0x5A, 0xD6, 0xB5}},
        {{0x01, 0x23, 0x45, 0x67}, {0x52, 0xE5, 0x37, 0x3E, 0xD7}},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 6> out{};
        out[5] = 0xEE;
        EXPECT_EQ(EncodeGCR(out.data(), c.in.data(), 4), out.data() + 5);
        EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), out.begin())) << std::hex << int(out[0]) << " "
                                                                        << int(out[1]) << " " << int(out[4]);
        EXPECT_EQ(out[5], 0xEE);  // nothing written past the group
    }
}

TEST(GCR, ShortLastGroupIsFilledWithZeros)
{
    const uint8_t in[5] = {0x07, 0x00, 0x00, 0x00, 0xFF};
    std::array<uint8_t, 11> out{};
    out[10] = 0xEE;
    EXPECT_EQ(EncodeGCR(out.data(), in, 5), out.data() + 10);
    const uint8_t full[8] = {0x07, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00};
    std::array<uint8_t, 10> expect{};
    EncodeGCR(expect.data(), full, 8);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin()));
    EXPECT_EQ(out[10], 0xEE);
}

TEST(D64, EverySizeUpToOneMegabyteIsTaken)
{
    // Tracks count while the whole next track fits; what follows is error bytes, at
    // most 900. Every byte of the files is 2, so each sector that has an error byte
    // gets the header identifier $05.
    struct Case {
        size_t size;
        uint32_t tracks;
        size_t errorBytes;
    } cases[] = {
        {0, 0, 0},           {5375, 0, 900},       {5376, 1, 0},         {5376 + 683, 1, 683},
        {91392, 17, 0},      {96255, 17, 900},     {96256, 18, 0},       {174847, 34, 900},
        {174848, 35, 0},     {175531, 35, 683},    {175532, 35, 684},    {179199, 35, 900},
        {179200, 36, 0},     {196608, 40, 0},      {205312, 42, 0},      {206114, 42, 802},
        {206212, 42, 900},   {1 << 20, 42, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> d64(c.size, 2);
        std::vector<uint8_t> g64 = {1, 2, 3};
        std::string error;
        ASSERT_TRUE(D64::convertToGCR(d64.data(), d64.size(), g64, &error)) << error;
        ASSERT_EQ(g64.size(), 12 + 16 * c.tracks + 7928 * c.tracks);
        EXPECT_EQ(g64[9], 2 * c.tracks);
        EXPECT_EQ(std::string(g64.begin(), g64.begin() + 8), "GCR-1541");
        size_t damaged = 0;
        for (uint32_t t = 1; t <= c.tracks; ++t)
            for (uint32_t s = 0; s < D64::sectorsOfTrack(t); ++s)
                damaged += sectorAt(g64, t, s).header[0] == 0x05;
        EXPECT_EQ(damaged, std::min<size_t>(c.errorBytes, sectorsUpTo(c.tracks)));
    }

    // Too large to be a disc: refused, and the output is left alone.
    std::vector<uint8_t> huge((1 << 20) + 1, 0);
    std::vector<uint8_t> g64 = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(D64::convertToGCR(huge.data(), huge.size(), g64, &error));
    EXPECT_EQ(g64, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_NE(error.find("1048577 bytes are too many for a D64 image"), std::string::npos) << error;
}

TEST(D64, ASizeTheFormatDoesNotHaveIsNamedWithTheTracksItHolds)
{
    struct Case {
        size_t size;
        const char* note;  // empty: a size the format has
    } cases[] = {
        {D64::Size35, ""},
        {D64::Size35 + 683, ""},
        {D64::Size40, ""},
        {D64::Size40 + 768, ""},
        {D64::Size42 + 802, ""},
        {179200, ""},  // 36 whole tracks
        {5, "5 bytes, not a D64 size: the image holds 0 whole tracks; tracks 1 to 35 are missing"},
        {5376, "5376 bytes, not a D64 size: the image holds 1 whole track; tracks 2 to 35 are missing"},
        {D64::Size35 - 1, "174847 bytes, not a D64 size: the image holds 34 whole tracks; tracks 35 to 35 are missing"},
        {D64::Size35 + 100,
         "174948 bytes, not a D64 size: the image holds 35 tracks and 100 of their 683 error bytes; the other error "
         "bytes are missing"},
        {D64::Size35 + 700,
         "175548 bytes, not a D64 size: the image holds 35 tracks with their error bytes and 17 bytes more, which are "
         "ignored"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(D64::sizeNote(c.size), c.note) << c.size;

    // The opened image keeps its note; a refused one has none.
    D64 shortImage("short.d64", std::vector<uint8_t>(5, 0), nullptr);
    shortImage.open();
    EXPECT_EQ(shortImage.note(), D64::sizeNote(5));
    D64 huge("huge.d64", std::vector<uint8_t>(D64::MaxFileSize + 1, 0), nullptr);
    huge.open();
    EXPECT_FALSE(huge.isValid());
    EXPECT_EQ(huge.note(), "");
}

TEST(D64, ThirtySixTracksKeepTheLastTrack)
{
    const std::vector<uint8_t> d64 = makeDisc(36, false);
    std::vector<uint8_t> g64;
    ASSERT_TRUE(D64::convertToGCR(d64.data(), d64.size(), g64));
    ASSERT_EQ(g64[9], 72);
    EXPECT_EQ(le32(g64, 12 + 72 * 4 + 8 * 35), 0u);  // track 36: speed zone 0
    const uint32_t offset = le32(g64, 12 + 8 * 35);
    EXPECT_EQ(offset, 12 + 16 * 36 + 7928 * 35u);
    EXPECT_EQ(g64[offset] | g64[offset + 1] << 8, 6250);  // a turn of speed zone 0
    const GCRSector last = sectorAt(g64, 36, 16);
    ASSERT_TRUE(last.headerValid && last.dataValid);
    EXPECT_EQ(last.header[2], 16);
    EXPECT_EQ(last.header[3], 36);
    EXPECT_EQ(last.header[5], 'Z');  // the ID still comes from the BAM
    EXPECT_EQ(last.data[1], d64[(sectorsUpTo(36) - 1) * size_t{256}]);
}

TEST(D64, ATruncatedImageKeepsItsWholeTracksAndReadsTheRestAsErrorBytes)
{
    // Cut 1000 bytes into track 18: 17 whole tracks, so no BAM and the ID "XY". The
    // 1000 bytes of track 18 are error bytes (900 of them count), in sector order:
    // byte 60 is 198 + 60 = 2 (header not found), byte 61 is 3 (no SYNC).
    std::vector<uint8_t> d64 = makeDisc(35, false);
    d64.resize(size_t{sectorsUpTo(17)} * 256 + 1000);
    ASSERT_EQ(d64[size_t{sectorsUpTo(17)} * 256 + 60], 2);
    std::vector<uint8_t> g64;
    ASSERT_TRUE(D64::convertToGCR(d64.data(), d64.size(), g64));
    ASSERT_EQ(g64[9], 34);
    ASSERT_EQ(g64.size(), 12 + 16 * 17 + 7928 * 17u);

    const GCRSector normal = sectorAt(g64, 1, 0);  // error byte 198: a normal sector
    EXPECT_EQ(normal.sync1, Sync);
    EXPECT_EQ(normal.header[0], 0x08);
    EXPECT_EQ(normal.header[4], 'Y');
    EXPECT_EQ(normal.header[5], 'X');
    EXPECT_EQ(normal.header[1], 0 ^ 1 ^ 'X' ^ 'Y');
    EXPECT_EQ(sectorAt(g64, 3, 18).header[0], 0x05);  // disc sector 60
    EXPECT_EQ(sectorAt(g64, 3, 19).sync1[0], 0xEE);    // disc sector 61
}

TEST(D64, AShortErrorBlockDamagesOnlyTheSectorsItCovers)
{
    // 100 error bytes: sectors 0 to 99 have one, the rest count as normal.
    std::vector<uint8_t> d64 = makeDisc(35, false);
    d64.resize(D64::Size35 + 100, 1);
    d64[D64::Size35 + 99] = 2;  // track 5 sector 15
    std::vector<uint8_t> g64;
    ASSERT_TRUE(D64::convertToGCR(d64.data(), d64.size(), g64));
    ASSERT_EQ(g64[9], 70);
    EXPECT_EQ(sectorAt(g64, 5, 15).header[0], 0x05);
    EXPECT_EQ(sectorAt(g64, 5, 16).header[0], 0x08);
    EXPECT_EQ(sectorAt(g64, 35, 16).header[0], 0x08);
}

TEST(D64, AnEmptyFileGivesTheDriveADiscWithoutTracks)
{
    auto dir = zarn::test::scratchDir();
    auto empty = zarn::test::writeFixture(dir / "empty.d64", {});
    zarn::test::FakeDrive drive;
    auto image = OpenMediaImage(empty.string(), &drive, nullptr);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isValid());
    EXPECT_EQ(drive.inserts, 1);
    ASSERT_EQ(drive.disc.size(), 12u);
    EXPECT_EQ(std::string(drive.disc.begin(), drive.disc.begin() + 8), "GCR-1541");
    EXPECT_EQ(drive.disc[9], 0);
}

TEST(D64, ConvertsA35TrackDiscToG64Tracks)
{
    const std::vector<uint8_t> d64 = makeDisc(35, false);
    ASSERT_EQ(d64.size(), D64::Size35);
    std::vector<uint8_t> g64;
    ASSERT_TRUE(D64::convertToGCR(d64.data(), d64.size(), g64));
    ASSERT_EQ(g64.size(), 278052u);
    EXPECT_EQ(std::string(g64.begin(), g64.begin() + 8), "GCR-1541");
    EXPECT_EQ(g64[8], 0);
    EXPECT_EQ(g64[9], 70);
    EXPECT_EQ(g64[10] | g64[11] << 8, 7928);

    size_t index = 0;
    for (uint32_t t = 1; t <= 35; ++t) {
        SCOPED_TRACE(t);
        const size_t offset = 12 + 16 * 35 + 7928 * size_t{t - 1};
        ASSERT_EQ(le32(g64, 12 + 8 * (t - 1)), offset);
        EXPECT_EQ(le32(g64, 12 + 8 * (t - 1) + 4), 0u);  // half-track t.5: no track
        const uint32_t zone = t <= 17 ? 3 : t <= 24 ? 2 : t <= 30 ? 1 : 0;
        EXPECT_EQ(le32(g64, 12 + 70 * 4 + 8 * (t - 1)), zone);
        EXPECT_EQ(le32(g64, 12 + 70 * 4 + 8 * (t - 1) + 4), 0u);
        const uint32_t length = g64[offset] | g64[offset + 1] << 8;
        // A whole turn at 300 rpm: 200 ms at 26, 28, 30 or 32 drive clocks a byte.
        const uint32_t expectLength = t <= 17 ? 7692 : t <= 24 ? 7142 : t <= 30 ? 6666 : 6250;
        EXPECT_EQ(length, expectLength);
        // After the last sector: gap bytes to the end of the track and of its room.
        EXPECT_TRUE(std::all_of(g64.begin() + offset + 2 + D64::sectorsOfTrack(t) * D64::GCRSectorSize,
                                g64.begin() + offset + 7928,
                                [](uint8_t b) { return b == 0x55; }));

        for (uint32_t s = 0; s < D64::sectorsOfTrack(t); ++s, ++index) {
            const GCRSector sec = sectorAt(g64, t, s);
            ASSERT_EQ(sec.sync1, Sync);
            ASSERT_EQ(sec.sync2, Sync);
            ASSERT_TRUE(sec.headerValid && sec.dataValid && sec.gapsAre55);
            // $08, checksum, sector, track, ID2, ID1, $0F, $0F
            const std::vector<uint8_t> header = {0x08, uint8_t(s ^ t ^ 'Z' ^ 'Q'), uint8_t(s), uint8_t(t),
                                                 'Q', 'Z', 0x0F, 0x0F};
            ASSERT_EQ(sec.header, header) << "sector " << s;
            ASSERT_EQ(sec.data[0], 0x07);
            uint8_t checksum = 0;
            for (size_t i = 0; i < 256; ++i) {
                ASSERT_EQ(sec.data[1 + i], d64[index * 256 + i]) << "sector " << s;
                checksum ^= d64[index * 256 + i];
            }
            ASSERT_EQ(sec.data[257], checksum);
            ASSERT_EQ(sec.data[258], 0);
            ASSERT_EQ(sec.data[259], 0);
        }
    }
}

TEST(D64, ErrorBytesDamageTheirSector)
{
    // Track 20 sector 5 is sector number 17 * 21 + 2 * 19 + 5 of the disc.
    const uint32_t track = 20, sector = 5;
    const size_t errorIndex = 17 * 21 + 2 * 19 + 5;
    struct Case {
        uint8_t error;
        uint8_t sync, headerId, dataId;
        bool badHeaderChecksum, badDataChecksum, idChanged;
    } cases[] = {
        {1, 0xFF, 0x08, 0x07, false, false, false},
        {0, 0xFF, 0x08, 0x07, false, false, false},   // not an error code
        {2, 0xFF, 0x05, 0x07, false, false, false},   // 20 header not found
        {3, 0xEE, 0x08, 0x07, false, false, false},   // 21 no sync
        {4, 0xFF, 0x08, 0x02, false, false, false},   // 22 data block not found
        {5, 0xFF, 0x08, 0x07, false, true, false},    // 23 checksum error
        {7, 0xFF, 0x08, 0x07, false, false, false},   // 25 is a write error: not on the disc
        {9, 0xFF, 0x08, 0x07, true, false, false},    // 27 header checksum error
        {11, 0xFF, 0x08, 0x07, false, false, true},   // 29 disc ID mismatch
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.error));
        std::vector<uint8_t> d64 = makeDisc(35, true);
        d64[D64::Size35 + errorIndex] = c.error;
        std::vector<uint8_t> g64;
        ASSERT_TRUE(D64::convertToGCR(d64.data(), d64.size(), g64));

        const GCRSector sec = sectorAt(g64, track, sector);
        EXPECT_EQ(sec.sync1, (std::array<uint8_t, 5>{c.sync, c.sync, c.sync, c.sync, c.sync}));
        EXPECT_EQ(sec.sync2, sec.sync1);
        ASSERT_TRUE(sec.headerValid && sec.dataValid && sec.gapsAre55);
        EXPECT_EQ(sec.header[0], c.headerId);
        const uint8_t id2 = c.idChanged ? 'Q' ^ 0xEE : 'Q';
        const uint8_t id1 = c.idChanged ? 'Z' ^ 0xDD : 'Z';
        EXPECT_EQ(sec.header[4], id2);
        EXPECT_EQ(sec.header[5], id1);
        EXPECT_EQ(sec.header[1], c.badHeaderChecksum ? 0x11 : uint8_t(sector ^ track ^ id1 ^ id2));
        EXPECT_EQ(sec.data[0], c.dataId);
        uint8_t checksum = 0;
        for (size_t i = 0; i < 256; ++i)
            checksum ^= d64[(errorIndex)*256 + i];
        ASSERT_NE(checksum, 0x11);
        EXPECT_EQ(sec.data[257], c.badDataChecksum ? 0x11 : checksum);

        // Its neighbours are untouched.
        for (uint32_t s : {sector - 1, sector + 1}) {
            const GCRSector n = sectorAt(g64, track, s);
            EXPECT_EQ(n.sync1, Sync);
            EXPECT_EQ(n.header[0], 0x08);
            EXPECT_EQ(n.header[4], 'Q');
            EXPECT_EQ(n.data[0], 0x07);
        }
    }
}

TEST(D64, NoSyncOnTheFirstSectorShowsAsEEBytes)
{
    std::vector<uint8_t> d64 = makeDisc(35, true);
    d64[D64::Size35] = 3;
    std::vector<uint8_t> g64;
    ASSERT_TRUE(D64::convertToGCR(d64.data(), d64.size(), g64));
    const size_t track1 = 12 + 16 * 35 + 2;
    EXPECT_TRUE(std::all_of(g64.begin() + track1, g64.begin() + track1 + 5, [](uint8_t b) { return b == 0xEE; }));
    EXPECT_TRUE(std::all_of(g64.begin() + track1 + 24, g64.begin() + track1 + 29, [](uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(g64[track1 + 363], 0xFF);  // sector 1 keeps its SYNC
}

TEST(D64, OpenHandsTheConvertedDiscToTheDrive)
{
    auto dir = zarn::test::scratchDir();
    auto good = zarn::test::writeFixture(dir / "disc.D64", makeDisc(40, false));
    zarn::test::FakeDrive drive;
    auto image = OpenMediaImage(good.string(), &drive, nullptr);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isValid());
    EXPECT_EQ(drive.inserts, 1);
    EXPECT_EQ(drive.discName, good.string());
    ASSERT_EQ(drive.disc.size(), 12 + 16 * 40 + 7928 * 40u);
    EXPECT_EQ(drive.disc[9], 80);
    EXPECT_EQ(image->getNextEntryName(), "");
    zarn::test::FlatMemory memory;
    const MediaLoadResult r = image->load(0, memory);
    EXPECT_FALSE(r.loaded);
    EXPECT_EQ(memory.pokes + memory.writes, 0);

    // A file too large to be a disc changes nothing in the drive.
    auto bad = zarn::test::writeFixture(dir / "huge.d64", std::vector<uint8_t>((1 << 20) + 1, 0));
    auto refused = OpenMediaImage(bad.string(), &drive, nullptr);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->isValid());
    EXPECT_EQ(drive.inserts, 1);
    EXPECT_NE(static_cast<D64&>(*refused).error().find("too many for a D64 image"), std::string::npos);
}

TEST(GCR, DecodesWhatItEncodesAndRefusesCodesOfNoNibble)
{
    std::vector<uint8_t> bytes(260);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint8_t> gcr(GCRSize(bytes.size()));
    EncodeGCR(gcr.data(), bytes.data(), bytes.size());
    std::vector<uint8_t> back(bytes.size());
    ASSERT_TRUE(DecodeGCR(back.data(), gcr.data(), back.size()));
    EXPECT_EQ(back, bytes);
    // Three 0 bits in a row are no nibble's code: the first 5 bits of a group 00000.
    gcr[100] &= 0x07;
    EXPECT_FALSE(DecodeGCR(back.data(), gcr.data(), back.size()));
}

namespace {

// The half-track slots of a G64 image as the mechanics hold them.
struct SlotsOf {
    explicit SlotsOf(const std::vector<uint8_t>& g64)
    {
        EXPECT_TRUE(G64Disc::Read(g64.data(), g64.size(), disc));
        for (uint32_t i = 0; i < G64Disc::MaxHalfTracks; ++i)
            views[i] = {disc.tracks[i].data.data(), disc.tracks[i].density.data(), disc.tracks[i].data.size()};
    }
    G64Disc disc;
    std::array<G64TrackView, G64Disc::MaxHalfTracks> views{};
};

// Moves a track's bits `shift` places on around the track: its blocks then start
// within bytes, and the last one runs across the track's end.
void rotateBits(std::vector<uint8_t>& track, uint32_t shift)
{
    const size_t bits = track.size() * 8;
    std::vector<uint8_t> out(track.size(), 0);
    for (size_t i = 0; i < bits; ++i) {
        const size_t to = (i + shift) % bits;
        if (track[i / 8] & (0x80 >> (i % 8)))
            out[to / 8] |= static_cast<uint8_t>(0x80 >> (to % 8));
    }
    track = out;
}

}  // namespace

// A disc read back from its tracks gives the sectors it was made of: 35, 40 and 42
// tracks, and blocks that do not start on a byte of the track (as the drive writes
// them wherever its head is), the last one across the track's end.
TEST(D64, TheSectorsReadBackFromTheTracksAreTheDiscsOwn)
{
    struct Case {
        const char* what;
        uint32_t tracks;
        uint32_t shift;  // bits track 18 is turned on by
    };
    for (const Case& c : {Case{"35 tracks", 35, 0}, Case{"40 tracks", 40, 0}, Case{"42 tracks", 42, 0},
                          Case{"blocks within bytes", 35, 3}, Case{"blocks across the end", 35, 4000 * 8 + 5}}) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> d64 = makeDisc(c.tracks, false);
        std::vector<uint8_t> g64;
        ASSERT_TRUE(D64::convertToGCR(d64.data(), d64.size(), g64));
        SlotsOf slots(g64);
        if (c.shift) {
            rotateBits(slots.disc.tracks[34].data, c.shift);
            slots.views[34].data = slots.disc.tracks[34].data.data();
        }
        std::vector<uint8_t> back;
        std::string error;
        ASSERT_TRUE(D64::convertFromGCR(slots.views.data(), slots.views.size(), back, &error)) << error;
        EXPECT_TRUE(back == d64) << back.size() << " bytes";
    }
}

// What a D64 cannot hold (a sector the drive cannot read, a header that does not
// belong there, a track missing, a half-track with data) refuses the conversion,
// naming the place; the output is left as it was.
TEST(D64, ADiscWithNonStandardTracksIsRefusedByName)
{
    // Track 20 sector 5 is sector number 17 * 21 + 2 * 19 + 5 of the disc.
    const size_t errorIndex = 17 * 21 + 2 * 19 + 5;
    struct Case {
        const char* what;
        uint8_t error;      // error byte of track 20 sector 5 (1: none)
        int32_t emptySlot;  // a slot emptied (-1: none)
        int32_t copySlot;   // a slot that gets track 1's bits (-1: none)
        const char* named;
    };
    const Case cases[] = {
        {"header not found", 2, -1, -1, "track 20 sector 5 has no readable header"},
        {"no sync", 3, -1, -1, "track 20 sector 5 has no readable header"},
        {"data block not found", 4, -1, -1, "track 20 sector 5 has no readable data block"},
        {"data checksum", 5, -1, -1, "track 20 sector 5 has no readable data block"},
        {"header checksum", 9, -1, -1, "a header of track 20 has a wrong checksum"},
        {"disc ID mismatch", 11, -1, -1, "track 20 sector 5 has another disc ID than the sectors before it"},
        {"track missing", 1, 2 * 19, -1, "track 20 is not formatted"},
        {"a half-track with data", 1, -1, 2 * 19 + 1, "half-track 20.5 holds data"},
        {"a track in the wrong place", 1, -1, 2 * 19, "track 20 holds a header of track 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> d64 = makeDisc(35, true);
        d64[D64::Size35 + errorIndex] = c.error;
        std::vector<uint8_t> g64;
        ASSERT_TRUE(D64::convertToGCR(d64.data(), d64.size(), g64));
        SlotsOf slots(g64);
        if (c.emptySlot >= 0)
            slots.views[c.emptySlot] = {};
        if (c.copySlot >= 0)
            slots.views[c.copySlot] = slots.views[0];
        std::vector<uint8_t> out = {1, 2, 3};
        std::string error;
        EXPECT_FALSE(D64::convertFromGCR(slots.views.data(), slots.views.size(), out, &error));
        EXPECT_EQ(error, std::string("a D64 cannot hold non-standard tracks: ") + c.named);
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    }
}
