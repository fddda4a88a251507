// D64: a disc as plain 256-byte sectors (track 1 first, sectors in ascending
// order), optionally followed by one error byte per sector. The drive mechanics read
// only GCR, so opening converts the whole disc into a G64 image in memory, with SYNC
// marks, header and data blocks, gaps, the disc ID and the read errors the error
// bytes ask for, and hands it to the drive. A disc in the drive is written back as
// a D64 only when every track reads as standard sectors (D64_Write.cpp).
//
// Any size is taken: tracks are counted from track 1 while the whole next track
// fits, up to 42 (35 for the usual 174848 bytes, 40 for 196608, 42 for 205312), and
// the bytes after them are error bytes (at most 900; a sector without one is
// normal). A file with fewer than 18 tracks has no BAM and gets the disc ID "XY";
// one without a whole track gives a disc without tracks. Only a file too large to
// be a disc at all (over 1 MB) is refused.
//
// Error bytes that change a sector (the DOS error the drive then reports):
//   2 header identifier $05 (20)   3 SYNC marks written as $EE (21)
//   4 data identifier $02 (22)     5 data checksum $11 (23)
//   9 header checksum $11 (27)    11 both header ID bytes changed (29)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drive/G64Disc.h"
#include "drive/IDisc.h"

class IDiscReceiver;

class D64 final : public IDisc {
public:
    static constexpr size_t SectorSize = 256;
    static constexpr size_t GCRSectorSize = 363;  // SYNC, header, gap, SYNC, data, gap
    static constexpr size_t G64TrackBlock = 7928; // one track's room in the G64 image
    // Bytes a track of the speed zone holds in one turn at 300 rpm (the drive's
    // 16 MHz clock divided by 13 + zone bits per byte, in 200 ms): the sectors fill
    // less, and the gap after the last one takes the rest, as a formatted disc has.
    static uint32_t trackLengthOfZone(uint8_t zone);
    static constexpr size_t Size35 = 174848;
    static constexpr size_t Size40 = 196608;
    static constexpr size_t Size42 = 205312;
    static constexpr uint32_t MaxTracks = 42;
    static constexpr size_t MaxErrorBytes = 900;
    static constexpr size_t MaxFileSize = 1u << 20;
    static constexpr uint32_t StandardTracks = 35;
    static constexpr uint8_t HeaderBlockId = 0x08;
    static constexpr uint8_t DataBlockId = 0x07;

    D64(std::string path, std::vector<uint8_t> bytes, IDiscReceiver* drive);

    // Converts the disc and gives it to the drive (when set). A file over
    // MaxFileSize is refused: the drive keeps its disc and isValid answers false.
    void open() override;
    std::string getNextEntryName() override { return {}; }
    MediaLoadResult load(int32_t, INativeMemory&) override { return {}; }
    // The file was read and not refused (an empty file is a disc without tracks).
    bool isValid() const override { return error_.empty(); }
    // Why the file was refused; empty when it was not.
    const std::string& error() const { return error_; }

    // Converts D64 bytes into a G64 image. False, with `error` set when given and
    // `g64` unchanged, for more than MaxFileSize bytes.
    static bool convertToGCR(const uint8_t* d64, size_t length, std::vector<uint8_t>& g64,
                             std::string* error = nullptr);

    // The disc of a drive's half-track slots (slot 2 x (t - 1) is track t) as D64
    // bytes, read as the drive's DOS reads them: 35 tracks, or 40 or 42 when the
    // tracks past 35 hold sectors too, without error bytes. A D64 holds only standard
    // tracks: false, with `error` naming the track or sector and `d64` unchanged, when
    // a track is missing, a sector has no readable header or data block (or two
    // copies that differ) or another disc ID in its header than the others, or a
    // half-track between two tracks holds data.
    static bool convertFromGCR(const G64TrackView* slots, size_t count, std::vector<uint8_t>& d64,
                               std::string* error = nullptr);

    // Empty for a file of 35 or more whole tracks with no error bytes or one per
    // sector; otherwise a line saying how many tracks the file holds and what is
    // missing (a truncated image is taken, but files listed beyond its end are not
    // found).
    static std::string sizeNote(size_t length);
    // The note of the opened file's size (see sizeNote).
    const std::string& note() const { return note_; }

    // Sectors of track 1 to 42, and the bit-rate zone (3 outermost, 0 innermost).
    static uint32_t sectorsOfTrack(uint32_t track);
    static uint8_t speedZoneOfTrack(uint32_t track);

private:
    std::string path_;
    std::vector<uint8_t> bytes_;
    IDiscReceiver* drive_;  // not owned, may be null
    std::string error_;
    std::string note_;
};
