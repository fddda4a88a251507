// G64Disc: a G64 image read and checked, ready to be swapped into the drive
// mechanics, and the G64 writer the mechanics save a disc with.
//
// G64 layout (little-endian, n = number of half-track entries):
//   0   8      "GCR-1541"
//   8   1      version (not checked)
//   9   1      n
//   10  2      largest track length in bytes
//   12  4 x n  track offsets, per half-track; 0 = no track
//   ..  4 x n  speed table: a density 0..3 for the whole track, or (above 3) the
//              file offset of a density map
//   track      u16 length L, then L GCR bytes
//   map        (L + 3) / 4 bytes, two bits per track byte, bits 7-6 first
// Entry i is half-track i: entry 0 is track 1, entry 1 track 1.5, and so on.
//
// Reading runs on any thread: it touches nothing but its result, so a caller can
// read and check an image before the emulation thread swaps it in. A malformed
// image (wrong signature, more than 84 half-tracks, an offset or a length outside
// the file, a track longer than MaxTrackBytes) is refused with a message and the
// result is left unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One half-track as it sits on the disc.
struct G64Track {
    std::vector<uint8_t> data;     // GCR bytes, most significant bit first
    std::vector<uint8_t> density;  // bit-rate density 0..3 of each data byte
};

// How one track fits into one turn of the disc at 300 rpm, for the insert traces.
struct G64TrackTiming {
    uint32_t tooLongBytes = 0;  // whole bytes past one turn (at the last byte's density)
    uint32_t gapBytes = 0;      // whole bytes left to one turn
    bool longerThanTurn = false;
    uint8_t lastDensity = 0;
    double ratio = 1.0;  // one turn / the track's angle
};

// A read-only look at one track for the writer.
struct G64TrackView {
    const uint8_t* data = nullptr;
    const uint8_t* density = nullptr;
    size_t size = 0;
};

class G64Disc final {
public:
    static constexpr uint32_t MaxHalfTracks = 84;
    // Longest track accepted: a turn at the fastest bit rate holds 7692 bytes, and
    // the density map of such a track stays within 2000 bytes.
    static constexpr size_t MaxTrackBytes = 8000;
    static constexpr size_t HeaderBytes = 12;
    static constexpr uint32_t DefaultHalfTracks = 70;
    static constexpr uint64_t DefaultBytesPerTrack = 7928;
    // One turn in units of 1/100,000: a byte of density d covers 16 - d of them.
    static constexpr uint32_t TurnUnits = 100000;

    uint32_t numberOfTracks = DefaultHalfTracks;  // half-tracks in use (n of the header)
    uint64_t bytesPerTrack = DefaultBytesPerTrack;
    std::array<G64Track, MaxHalfTracks> tracks;
    std::array<G64TrackTiming, MaxHalfTracks> timing;
    // Mean of the tracks' ratios; 1.0 without tracks.
    double speedCorrection = 1.0;
    uint32_t tracksWithData = 0;

    // Reads an image. Null or length 0 gives a disc without tracks (70 half-tracks,
    // 7928 bytes per track). False, with `error` set and `out` unchanged, for a
    // malformed image.
    static bool Read(const uint8_t* image, size_t length, G64Disc& out, std::string* error = nullptr);

    // Writes a G64 image of the first `numberOfTracks` views (at most 84). Every
    // track that holds data gets a density map.
    static std::vector<uint8_t> Write(uint32_t numberOfTracks, uint64_t bytesPerTrack, const G64TrackView* tracks,
                                      size_t count);

    // Where a track of these densities ends relative to one turn.
    static G64TrackTiming TimeTrack(const uint8_t* density, size_t size);
};
