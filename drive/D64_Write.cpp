// D64: a disc in the drive read back into plain sectors, as the drive's DOS reads
// it. The drive writes a block wherever its head is, so a block written there need
// not start on a byte of the track's buffer: each track is read bit by bit around
// (wrapping at its end), a SYNC is ten or more 1 bits, and a block starts at the
// first 0 bit after one (every header and data block starts with the code of
// nibble 0, 01010).
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/String.h"
#include "drive/D64.h"
#include "drive/GCR.h"

namespace {

constexpr uint32_t SyncBits = 10;
constexpr size_t HeaderBlockBytes = 8;  // id, checksum, sector, track, ID 2, ID 1, $0F, $0F
// id, 256 data bytes, checksum: the DOS reads no further, and the two 0 bytes
// after them may be cut short where the drive switched back to reading.
constexpr size_t DataBlockBytes = 258;

class TrackBits {
public:
    explicit TrackBits(const G64TrackView& track) : data_(track.data), count_(track.data ? track.size * 8 : 0) {}

    // Where the blocks start, in order around the track from just after its first
    // 0 bit (so that a SYNC across the track's end counts once).
    std::vector<size_t> blockStarts() const
    {
        std::vector<size_t> starts;
        size_t first0 = 0;
        while (first0 < count_ && bit(first0))
            ++first0;
        if (first0 == count_)
            return starts;
        uint32_t ones = 0;
        for (size_t k = 1; k <= count_; ++k) {
            const size_t at = (first0 + k) % count_;
            if (bit(at)) {
                ++ones;
                continue;
            }
            if (ones >= SyncBits)
                starts.push_back(at);
            ones = 0;
        }
        return starts;
    }

    // `length` bytes decoded from their GCR code starting at bit `at`.
    bool decode(size_t at, uint8_t* out, size_t length) const
    {
        std::array<uint8_t, GCRSize(DataBlockBytes)> gcr{};
        const size_t bytes = GCRSize(length);
        for (size_t i = 0; i < bytes; ++i)
            for (int b = 0; b < 8; ++b, ++at)
                gcr[i] = static_cast<uint8_t>(gcr[i] << 1 | bit(at % count_));
        return DecodeGCR(out, gcr.data(), length);
    }

private:
    uint8_t bit(size_t i) const { return (data_[i >> 3] >> (7 - (i & 7))) & 1; }

    const uint8_t* data_;
    size_t count_;
};

// The disc ID the DOS formats into every header (ID 2, ID 1): a D64 keeps only the
// BAM's, from which every header is made again.
struct DiscId {
    bool known = false;
    uint8_t first = 0, second = 0;
};

// The sectors of one track; empty on success, else what keeps it from being standard.
std::string readTrack(const G64TrackView& view, uint32_t track, uint8_t* out, DiscId& id)
{
    const TrackBits bits(view);
    const std::vector<size_t> starts = bits.blockStarts();
    if (starts.empty())
        return FormatString("track %u is not formatted", track);
    const uint32_t sectors = D64::sectorsOfTrack(track);
    std::vector<bool> found(sectors, false);
    for (size_t k = 0; k < starts.size(); ++k) {
        uint8_t header[HeaderBlockBytes];
        if (!bits.decode(starts[k], header, sizeof header) || header[0] != D64::HeaderBlockId)
            continue;  // a data block, or what lies between
        const uint32_t sector = header[2];
        if (header[1] != (header[2] ^ header[3] ^ header[4] ^ header[5]))
            return FormatString("a header of track %u has a wrong checksum", track);
        if (header[3] != track)
            return FormatString("track %u holds a header of track %u", track, header[3]);
        if (sector >= sectors)
            return FormatString("track %u holds a sector %u (it has %u)", track, sector, sectors);
        if (id.known && (header[4] != id.first || header[5] != id.second))
            return FormatString("track %u sector %u has another disc ID than the sectors before it", track, sector);
        id = {true, header[4], header[5]};
        uint8_t block[DataBlockBytes];
        uint8_t checksum = 0;
        const bool read = starts.size() > 1 && bits.decode(starts[(k + 1) % starts.size()], block, sizeof block);
        for (size_t i = 1; read && i <= D64::SectorSize; ++i)
            checksum ^= block[i];
        if (!read || block[0] != D64::DataBlockId || block[D64::SectorSize + 1] != checksum)
            return FormatString("track %u sector %u has no readable data block", track, sector);
        uint8_t* to = out + size_t{sector} * D64::SectorSize;
        if (found[sector] && std::memcmp(to, block + 1, D64::SectorSize) != 0)
            return FormatString("track %u holds sector %u twice, with different data", track, sector);
        std::memcpy(to, block + 1, D64::SectorSize);
        found[sector] = true;
    }
    for (uint32_t sector = 0; sector < sectors; ++sector)
        if (!found[sector])
            return FormatString("track %u sector %u has no readable header", track, sector);
    return {};
}

}  // namespace

bool D64::convertFromGCR(const G64TrackView* slots, size_t count, std::vector<uint8_t>& d64, std::string* error)
{
    const auto slot = [&](size_t i) { return i < count ? slots[i] : G64TrackView{}; };
    const auto holdsBlocks = [&](size_t i) { return !TrackBits(slot(i)).blockStarts().empty(); };
    const auto refuse = [&](const std::string& why) {
        if (error)
            *error = "a D64 cannot hold non-standard tracks: " + why;
        return false;
    };
    for (size_t i = 1; i < count; i += 2)
        if (holdsBlocks(i))
            return refuse(FormatString("half-track %zu.5 holds data", i / 2 + 1));
    // Tracks past 35 make a D64 of 40 tracks, or of 42 when track 41 or 42 is there.
    uint32_t tracks = StandardTracks;
    for (uint32_t t = MaxTracks; t > StandardTracks; --t)
        if (holdsBlocks(2 * (t - 1))) {
            tracks = t > 40 ? MaxTracks : 40;
            break;
        }
    size_t size = 0;
    for (uint32_t t = 1; t <= tracks; ++t)
        size += sectorsOfTrack(t) * SectorSize;
    std::vector<uint8_t> image(size);
    uint8_t* out = image.data();
    DiscId id;
    for (uint32_t t = 1; t <= tracks; ++t) {
        if (const std::string why = readTrack(slot(2 * (t - 1)), t, out, id); !why.empty())
            return refuse(why);
        out += sectorsOfTrack(t) * SectorSize;
    }
    d64 = std::move(image);
    return true;
}
