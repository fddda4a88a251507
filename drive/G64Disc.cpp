/*
 * Converts between the bytes of a G64 image and a disc of separate half-tracks with one density
 * per byte. Reading checks each offset and length against the image before using it and works out
 * each track's timing; writing lays the tracks out again with packed density maps. Both directions
 * share the same two tables of 32-bit entries, first the track offsets, then the densities.
 */
#include "drive/G64Disc.h"

#include <cstring>

#include "core/String.h"
#include "core/LittleEndian.h"

namespace {

constexpr char Signature[8] = {'G', 'C', 'R', '-', '1', '5', '4', '1'};

// Returns false so that a check can report and leave in one statement; the text is dropped when
// the caller passes no string.
bool fail(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

// Copies the value in the host's own byte order, which is the file's order on a little-endian
// machine only.
template <typename T>
void setLE(uint8_t* p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

// Four densities share a byte, the first in the top bits: in 0xE4 they are 3, 2, 1, 0.
uint8_t mapDensity(const uint8_t* map, size_t j)
{
    return static_cast<uint8_t>((map[j / 4] >> (6 - 2 * (j % 4))) & 3);
}

}  // namespace

G64TrackTiming G64Disc::TimeTrack(const uint8_t* density, size_t size)
{
    G64TrackTiming t;
    if (size == 0)
        return t;
    uint64_t units = 0;
    // A byte lasts 16 units less its density, so 13 at density 3 and 16 at density 0.
    for (size_t j = 0; j < size; ++j)
        units += 16u - (density[j] & 3);
    t.lastDensity = density[size - 1] & 3;
    // Gap and excess are counted in bytes of the last density: with 130 units left over after
    // density 3, the gap is 130 / 13 = 10 bytes.
    const uint32_t byteUnits = 16u - t.lastDensity;
    t.ratio = static_cast<double>(TurnUnits) / static_cast<double>(units);
    t.longerThanTurn = units > TurnUnits;
    if (t.longerThanTurn)
        t.tooLongBytes = static_cast<uint32_t>((units - TurnUnits) / byteUnits);
    else
        t.gapBytes = static_cast<uint32_t>((TurnUnits - units) / byteUnits);
    return t;
}

bool G64Disc::Read(const uint8_t* image, size_t length, G64Disc& out, std::string* error)
{
    // Filled apart from `out`, which keeps its old disc when a check fails.
    G64Disc disc;
    // No image means an empty drive and counts as success.
    if (!image || length == 0) {
        out = std::move(disc);
        return true;
    }
    if (length < HeaderBytes)
        return fail(error, FormatString("G64 image too short (%zu bytes)", length));
    if (std::memcmp(image, Signature, sizeof Signature) != 0)
        return fail(error, "not a G64 image: signature \"GCR-1541\" missing");
    const uint32_t n = image[9];
    if (n > MaxHalfTracks)
        return fail(error, FormatString("G64 image has %u half-tracks, at most %u fit the drive", n, MaxHalfTracks));
    // Each half-track has two 4-byte entries, hence 8 bytes. The 64-bit sums here and below cannot
    // wrap around and slip past a length check.
    const uint64_t tablesEnd = HeaderBytes + 8ull * n;
    if (tablesEnd > length)
        return fail(error, "G64 track tables run past the end of the image");

    disc.numberOfTracks = n;
    disc.bytesPerTrack = GetLE<uint16_t>(image + 10);
    uint32_t counted = 0;
    double ratioSum = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t offset = GetLE<uint32_t>(image + HeaderBytes + 4 * i);
        if (offset == 0)
            continue;
        if (offset + 2 > length)
            return fail(error, FormatString("G64 half-track %u: track offset %llu lies outside the image", i,
                                            static_cast<unsigned long long>(offset)));
        const size_t size = GetLE<uint16_t>(image + offset);
        if (size == 0)
            continue;
        if (size > MaxTrackBytes)
            return fail(error, FormatString("G64 half-track %u: track of %zu bytes is longer than %zu", i, size,
                                            MaxTrackBytes));
        if (offset + 2 + size > length)
            return fail(error, FormatString("G64 half-track %u: track data runs past the end of the image", i));
        const uint64_t speed = GetLE<uint32_t>(image + HeaderBytes + 4 * (n + i));
        // A value up to 3 is one density for the whole track; a larger one is the offset of a map,
        // rounded up to whole bytes, so 10 track bytes need 3.
        if (speed > 3 && speed + (size + 3) / 4 > length)
            return fail(error, FormatString("G64 half-track %u: density map at %llu lies outside the image", i,
                                            static_cast<unsigned long long>(speed)));

        G64Track& track = disc.tracks[i];
        track.data.assign(image + offset + 2, image + offset + 2 + size);
        track.density.resize(size);
        if (speed <= 3) {
            std::memset(track.density.data(), static_cast<int>(speed), size);
        } else {
            for (size_t j = 0; j < size; ++j)
                track.density[j] = mapDensity(image + speed, j);
        }
        disc.timing[i] = TimeTrack(track.density.data(), size);
        ratioSum += disc.timing[i].ratio;
        ++counted;
    }
    disc.tracksWithData = counted;
    // The mean over the tracks that hold data; a disc without any gets 1.0, avoiding a division by
    // zero.
    disc.speedCorrection = counted ? ratioSum / counted : 1.0;
    out = std::move(disc);
    return true;
}

std::vector<uint8_t> G64Disc::Write(uint32_t numberOfTracks, uint64_t bytesPerTrack, const G64TrackView* tracks,
                                    size_t count)
{
    const uint32_t n = numberOfTracks < MaxHalfTracks ? numberOfTracks : MaxHalfTracks;
    // The size sum and both passes ask this, so they agree on which slots are empty.
    auto sizeOf = [&](uint32_t i) -> size_t { return i < count && tracks[i].data ? tracks[i].size : 0; };

    uint64_t total = HeaderBytes + 8ull * n;
    for (uint32_t i = 0; i < n; ++i)
        if (const size_t size = sizeOf(i))
            total += 2 + size + (size + 3) / 4;
    // The zeros matter: an empty slot keeps offset 0, which Read skips, and the map bits are
    // merged in with OR.
    std::vector<uint8_t> image(total, 0);

    std::memcpy(image.data(), Signature, sizeof Signature);
    image[8] = 0;
    image[9] = static_cast<uint8_t>(n);
    setLE<uint16_t>(&image[10], static_cast<uint16_t>(bytesPerTrack));

    // Track records first, then one density map per track, both in slot order.
    uint64_t running = HeaderBytes + 8ull * n;
    for (uint32_t i = 0; i < n; ++i) {
        if (const size_t size = sizeOf(i)) {
            setLE<uint32_t>(&image[HeaderBytes + 4 * i], static_cast<uint32_t>(running));
            setLE<uint16_t>(&image[running], static_cast<uint16_t>(size));
            std::memcpy(&image[running + 2], tracks[i].data, size);
            running += 2 + size;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (const size_t size = sizeOf(i)) {
            // A map lies behind the tables, so its offset is above 3 and Read cannot take it for a
            // plain density.
            setLE<uint32_t>(&image[HeaderBytes + 4 * (n + i)], static_cast<uint32_t>(running));
            uint8_t* map = &image[running];
            for (size_t j = 0; j < size; ++j) {
                const uint8_t d = tracks[i].density ? tracks[i].density[j] & 3 : 0;
                map[j / 4] |= static_cast<uint8_t>(d << (6 - 2 * (j % 4)));
            }
            running += (size + 3) / 4;
        }
    }
    return image;
}
