/*
 * Turns a D64 sector dump into a G64 image of GCR tracks in memory and hands it to the drive. A
 * D64 has no header, so its length alone decides the layout: whole tracks are counted first, and
 * what follows them is taken as error bytes. open() describes an unusual size, then convertToGCR()
 * writes the G64 header, its two tables and one block per track, encoding sector after sector in
 * file order. The functions for sectors, speed zone and track length must agree with each other,
 * or a track's sectors would not fit its length.
 */
#include "drive/D64.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/Log.h"
#include "core/String.h"
#include "core/LittleEndian.h"
#include "drive/GCR.h"
#include "drive/IDiscReceiver.h"

namespace {

constexpr size_t G64HeaderSize = 12;
constexpr uint8_t GapByte = 0x55;
constexpr uint8_t SyncByte = 0xFF;
constexpr size_t SyncLength = 5;
constexpr size_t GapLength = 9;
constexpr uint8_t HeaderTrailer = 0x0F;
constexpr uint8_t BadChecksum = 0x11;
// The disc ID sits in the BAM, track 18 sector 0, at $A2/$A3.
constexpr uint32_t DirectoryTrack = 18;
constexpr size_t DiscIdOffset = 0xA2;

// Error bytes of a D64 (the DOS error code they stand for in brackets).
enum SectorError : uint8_t {
    NoError = 1,
    HeaderNotFound = 2,     // 20
    NoSync = 3,             // 21
    DataNotFound = 4,       // 22
    DataChecksum = 5,       // 23
    HeaderChecksum = 9,     // 27
    DiscIdMismatch = 11,    // 29
};

// Sectors lie in track order, so this is also the index of the first sector of the next track:
// sectorsUpTo(17) is 17 * 21 = 357, where track 18 begins.
size_t sectorsUpTo(uint32_t tracks)
{
    size_t n = 0;
    for (uint32_t t = 1; t <= tracks; ++t)
        n += D64::sectorsOfTrack(t);
    return n;
}

// Tracks counted from track 1 while the whole next track still fits, at most 42.
uint32_t wholeTracks(size_t length)
{
    // Error bytes are not mistaken for a track: 35 tracks take 683 * 256 = 174848 bytes, and the
    // 683 error bytes behind them are fewer than the 4352 that track 36 needs.
    uint32_t tracks = 0;
    size_t used = 0;
    while (tracks < D64::MaxTracks && used + D64::sectorsOfTrack(tracks + 1) * D64::SectorSize <= length)
        used += D64::sectorsOfTrack(++tracks) * D64::SectorSize;
    return tracks;
}

template <typename T>
void setLE(uint8_t* p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

uint8_t* fill(uint8_t* p, uint8_t value, size_t count)
{
    std::memset(p, value, count);
    return p + count;
}

// One sector as the 1541 formats it: SYNC, header block, gap, SYNC, data block, gap.
uint8_t* encodeSector(uint8_t* p, uint8_t track, uint8_t sector, const uint8_t* data, uint8_t error,
                      uint8_t id1, uint8_t id2)
{
    // A sync needs at least ten 1 bits in a row; $EE repeated never has more than three, so the
    // drive finds no sync in this sector.
    const uint8_t sync = error == NoSync ? 0xEE : SyncByte;
    // The IDs are changed before the header checksum is formed, so the header stays valid and only
    // the ID differs. They are by-value copies, so the next sector gets the true ones.
    if (error == DiscIdMismatch) {
        id1 ^= 0xDD;
        id2 ^= 0xEE;
    }
    // The header holds the second ID character before the first, as the 1541 writes
    // it when formatting; the drive reads its master ID from there.
    const uint8_t header[8] = {
        error == HeaderNotFound ? uint8_t{0x05} : D64::HeaderBlockId,
        error == HeaderChecksum ? BadChecksum : uint8_t(sector ^ track ^ id1 ^ id2),
        sector, track, id2, id1, HeaderTrailer, HeaderTrailer};

    // Block ID, 256 data bytes, checksum and two zero bytes make 260, a multiple of 4 as GCR
    // needs, since it turns 4 bytes into 5.
    uint8_t block[260];
    block[0] = error == DataNotFound ? uint8_t{0x02} : D64::DataBlockId;
    std::memcpy(block + 1, data, D64::SectorSize);
    uint8_t checksum = 0;
    // The checksum covers the data bytes only, not the block ID.
    for (size_t i = 0; i < D64::SectorSize; ++i)
        checksum ^= data[i];
    block[257] = error == DataChecksum ? BadChecksum : checksum;
    block[258] = 0;
    block[259] = 0;

    // Sync and gap bytes are written raw; only the two blocks pass through the GCR encoder.
    p = fill(p, sync, SyncLength);
    p = EncodeGCR(p, header, sizeof header);
    p = fill(p, GapByte, GapLength);
    p = fill(p, sync, SyncLength);
    p = EncodeGCR(p, block, sizeof block);
    return fill(p, GapByte, GapLength);
}

}  // namespace

// 5 + 10 + 9 + 5 + 325 + 9 = 363 bytes per encoded sector.
static_assert(SyncLength + GCRSize(8) + GapLength + SyncLength + GCRSize(260) + GapLength == D64::GCRSectorSize);
// The fullest track takes 21 * 363 = 7623 bytes, which must fit its 7692.
static_assert(21 * D64::GCRSectorSize <= 7692 && 7692 <= D64::G64TrackBlock);

uint32_t D64::sectorsOfTrack(uint32_t track)
{
    if (track <= 17) return 21;
    if (track <= 24) return 19;
    if (track <= 30) return 18;
    return 17;
}

uint8_t D64::speedZoneOfTrack(uint32_t track)
{
    if (track <= 17) return 3;
    if (track <= 24) return 2;
    if (track <= 30) return 1;
    return 0;
}

uint32_t D64::trackLengthOfZone(uint8_t zone)
{
    static constexpr uint32_t lengths[4] = {6250, 6666, 7142, 7692};
    return lengths[zone & 3];
}

bool D64::convertToGCR(const uint8_t* d64, size_t length, std::vector<uint8_t>& g64, std::string* error)
{
    if (length > MaxFileSize) {
        if (error)
            *error = FormatString("%zu bytes are too many for a D64 image (a disc of 42 tracks with its error "
                                  "bytes is %zu; files over %zu bytes are refused)",
                                  length, sectorsUpTo(MaxTracks) * (SectorSize + 1), MaxFileSize);
        return false;
    }
    // Null data counts as an empty file: the result is a G64 header with no tracks, and the call
    // still succeeds.
    if (!d64)
        length = 0;
    const uint32_t tracks = wholeTracks(length);
    const size_t sectorBytes = sectorsUpTo(tracks) * SectorSize;
    // The bytes after the last whole track are error bytes, one per sector in order.
    const uint8_t* errorBytes = d64 + sectorBytes;
    const size_t errorCount = std::min(length - sectorBytes, MaxErrorBytes);

    // The disc ID sits in the BAM; a file without track 18 has none.
    uint8_t id1 = 'X';
    uint8_t id2 = 'Y';
    if (tracks >= DirectoryTrack) {
        // Track 18 starts at 357 * 256 = 91392, so the ID is read from offsets 91554 and 91555.
        const uint8_t* bam = d64 + sectorsUpTo(DirectoryTrack - 1) * SectorSize;
        id1 = bam[DiscIdOffset];
        id2 = bam[DiscIdOffset + 1];
    }

    const uint32_t halfTracks = 2 * tracks;
    // Two tables of 4-byte entries, one per half-track, follow the header: track offsets, then
    // speed zones. With 35 tracks the first block starts at 12 + 8 * 70 = 572.
    const size_t tracksStart = G64HeaderSize + 8 * size_t{halfTracks};
    std::vector<uint8_t> image(tracksStart + G64TrackBlock * tracks, GapByte);
    std::fill(image.begin(), image.begin() + tracksStart, 0);  // half-tracks x.5 have no track
    std::memcpy(image.data(), "GCR-1541", 8);
    image[8] = 0;  // version
    image[9] = static_cast<uint8_t>(halfTracks);
    setLE<uint16_t>(&image[10], G64TrackBlock);

    const uint8_t* sectorData = d64;
    size_t sectorIndex = 0;
    for (uint32_t t = 1; t <= tracks; ++t) {
        const size_t halfTrack = 2 * (t - 1);  // odd half-tracks stay empty (offset 0)
        const size_t blockOffset = tracksStart + G64TrackBlock * (t - 1);
        setLE<uint32_t>(&image[G64HeaderSize + 4 * halfTrack], static_cast<uint32_t>(blockOffset));
        setLE<uint32_t>(&image[G64HeaderSize + 4 * (halfTracks + halfTrack)], speedZoneOfTrack(t));

        const uint32_t sectors = sectorsOfTrack(t);
        // Each block opens with the track's length in bytes. The sectors may fill less: track 1
        // uses 7623 of 7692, and the other 69 keep the gap byte the image was filled with.
        setLE<uint16_t>(&image[blockOffset], static_cast<uint16_t>(trackLengthOfZone(speedZoneOfTrack(t))));
        uint8_t* p = &image[blockOffset + 2];
        for (uint32_t s = 0; s < sectors; ++s, ++sectorIndex, sectorData += SectorSize) {
            // Sectors beyond the error bytes count as good, so a partial error list still
            // converts. Values that encodeSector() does not test for also give a normal sector.
            const uint8_t e = sectorIndex < errorCount ? errorBytes[sectorIndex] : uint8_t{NoError};
            p = encodeSector(p, static_cast<uint8_t>(t), static_cast<uint8_t>(s), sectorData, e, id1, id2);
        }
    }
    // g64 is replaced only here, so a refused file leaves the caller's vector untouched.
    g64 = std::move(image);
    return true;
}

D64::D64(std::string path, std::vector<uint8_t> bytes, IDiscReceiver* drive)
    : path_(std::move(path)), bytes_(std::move(bytes)), drive_(drive)
{
}

std::string D64::sizeNote(size_t length)
{
    constexpr uint32_t UsualTracks = 35;
    const uint32_t tracks = wholeTracks(length);
    const size_t sectors = sectorsUpTo(tracks);
    const size_t after = length - sectors * SectorSize;
    if (tracks < UsualTracks)
        return FormatString("%zu bytes, not a D64 size: the image holds %u whole track%s; tracks %u to %u are missing",
                            length, tracks, tracks == 1 ? "" : "s", tracks + 1, UsualTracks);
    // Exactly no error bytes or one per sector is a regular size: 174848 or 175531 for 35 tracks.
    if (after == 0 || after == sectors)
        return {};
    if (after < sectors)
        return FormatString("%zu bytes, not a D64 size: the image holds %u tracks and %zu of their %zu error bytes; "
                            "the other error bytes are missing",
                            length, tracks, after, sectors);
    return FormatString("%zu bytes, not a D64 size: the image holds %u tracks with their error bytes and %zu bytes "
                        "more, which are ignored",
                        length, tracks, after - sectors);
}

void D64::open()
{
    // The note stays empty when an error is already set or the file is too large, since
    // convertToGCR() reports the latter itself.
    note_ = error_.empty() && bytes_.size() <= MaxFileSize ? sizeNote(bytes_.size()) : std::string();
    std::vector<uint8_t> g64;
    if (!convertToGCR(bytes_.data(), bytes_.size(), g64, &error_)) {
        LogFormat("D64", "%s: %s\n", path_.c_str(), error_.c_str());
        return;
    }
    // An image with missing tracks or error bytes is still inserted; only a refused conversion
    // keeps the disc out. The buffer ends with this call.
    if (drive_)
        drive_->insertDisc(path_.c_str(), g64.data(), g64.size());
}
