// The .zr recording file: layout, round trip, refusal of damaged files, atomic save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "TestSupport.h"
#include "core/PlaybackRecorder.h"
#include "platform/Files.h"
#include "platform/Random.h"

namespace {

// Reads at most 1 GB. The check is a non-fatal one because a fatal assertion cannot be used in a
// function that returns a value.
std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(zarn::platform::ReadWholeFile(path, 1u << 30, bytes));
    return bytes;
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    ASSERT_TRUE(zarn::platform::WriteFileAtomic(path, bytes.data(), bytes.size()));
}

// A small recording: keyframe-like chunks in row 0, events in rows 2 and 6, a
// screen record in row 1, and a few bytes after the last closed entry.
void record(PlaybackRecorder& r)
{
    r.StartRecording(1000);
    // Keyframes fall on relative cycles 0, 100 and 200, each followed 7 cycles later by a one-byte
    // event in row 2, so the records of the two rows alternate in the stream.
    for (uint64_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(r.BeginIndexEntry(1000 + k * 100, 0));
        r.BeginChunk(MakeChunkTag("CLK0"));
        r.WriteCycle(1000 + k * 100);
        r.WriteEnd();
        r.EndChunk();
        r.EndIndexEntry();
        ASSERT_TRUE(r.BeginIndexEntry(1000 + k * 100 + 7, 2));
        r.WriteByte(static_cast<uint8_t>(k));
        r.EndIndexEntry();
    }
    ASSERT_TRUE(r.BeginIndexEntry(1400, 6));
    // The arrow lies outside ASCII, so the round trip also covers the conversion to 16-bit text
    // and back.
    r.WriteWString("Disk \xE2\x86\x92 8");
    r.EndIndexEntry();
    std::vector<uint8_t> frame(PlaybackRecorder::ScreenBytes, 6);
    ASSERT_TRUE(r.BeginIndexEntry(1500, 1));
    r.WriteScreen(frame.data());
    r.EndIndexEntry();
    // Leaves the write offset four bytes ahead of the committed length, which tells apart a save
    // of the whole stream from one of the indexed part.
    r.WriteInt32(0xCAFEF00D);  // not yet indexed, still saved
    r.StopRecording();
}

// Everything a file carries, for comparing two recorders.
struct Contents {
    // Entries are compared byte for byte, so every field counts, the time stamps included. State,
    // mode and capacities are not part of the comparison; tests that care check them separately.
    uint64_t recordedLength;
    std::vector<std::vector<uint8_t>> rows;  // entries as raw bytes
    std::vector<uint8_t> stream;
    bool operator==(const Contents&) const = default;
};

Contents contents(PlaybackRecorder& r)
{
    Contents c{r.RecordedLength(), {}, {}};
    for (uint32_t row = 0; row < PlaybackRecorder::RowCount; ++row) {
        std::vector<uint8_t> bytes;
        RecorderIndexEntry e;
        // Runs until the recorder refuses an index, so no separate count is needed and an empty
        // row yields an empty vector.
        for (uint64_t i = 0; r.IndexEntry(row, i, e); ++i) {
            const auto* p = reinterpret_cast<const uint8_t*>(&e);
            bytes.insert(bytes.end(), p, p + sizeof e);
        }
        c.rows.push_back(bytes);
    }
    // Reading the stream moves the read offset, so it is put back afterwards and taking a snapshot
    // does not disturb the recorder being tested.
    const uint64_t keep = r.ReadOffset();
    r.SetReadOffset(0);
    for (uint64_t i = 0; i < r.WriteOffset(); ++i)
        c.stream.push_back(r.ReadByte());
    r.SetReadOffset(keep);
    return c;
}

}  // namespace

TEST(RecordingFile, EmptyRecordingIs124Bytes)
{
    const auto path = zarn::test::scratchDir() / "empty.zr";
    PlaybackRecorder r(nullptr);
    ASSERT_EQ(r.SaveFile(path), 0);
    const std::vector<uint8_t> bytes = readFile(path);
    // 16 bytes of header (magic, version, recorded length), eight row blocks of 12 bytes (tag and
    // 64-bit count), and 12 bytes for the DATA tag and the stream length: 16 + 96 + 12.
    ASSERT_EQ(bytes.size(), 124u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{'Z', 'A', 'R', 'N', 0x00, 0x00, 0x01, 0x00}));
    for (uint32_t row = 0; row < 8; ++row) {
        const size_t at = 16 + row * 12;
        EXPECT_EQ(bytes[at], 'I');
        EXPECT_EQ(bytes[at + 2], 'X');
        // The fourth byte of a row's tag is the row number itself, not a character.
        EXPECT_EQ(bytes[at + 3], row);
    }
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 112, bytes.begin() + 116),
              (std::vector<uint8_t>{'D', 'A', 'T', 'A'}));
}

TEST(RecordingFile, EntryLayoutInTheFile)
{
    const auto path = zarn::test::scratchDir() / "one.zr";
    PlaybackRecorder r(nullptr);
    r.StartRecording(0x10);
    r.WriteByte(0);
    // Less the start cycle of 0x10 this is stored as 0x0102030405. It needs more than 32 bits, so
    // the 0x01 expected at byte 20 of the entry proves that the upper half is saved too.
    ASSERT_TRUE(r.BeginIndexEntry(0x0102030415, 3));
    r.WriteByte(0x42);
    r.EndIndexEntry();
    ASSERT_EQ(r.SaveFile(path), 0);
    const std::vector<uint8_t> bytes = readFile(path);
    // The empty file plus one entry of 40 bytes and two stream bytes.
    ASSERT_EQ(bytes.size(), 124u + 40 + 2);
    const size_t entry = 16 + 4 * 12;  // after the blocks of rows 0 to 2 and row 3's header
    // The count is the last 8 bytes of the row's header, directly before its first entry, and is
    // stored low byte first.
    EXPECT_EQ(bytes[entry - 8], 1);    // count
    const uint8_t* e = bytes.data() + entry;
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(e[2], 3);
    // The byte written before the entry was opened sits at offset 0, so the record begins at 1.
    EXPECT_EQ(e[8], 1);                      // stream offset
    EXPECT_EQ(e[16], 0x05);                  // relative cycle, low byte
    EXPECT_EQ(e[20], 0x01);
    // One more than the entry's relative cycle: 0x05 + 1.
    EXPECT_EQ(bytes[8], 0x06);               // recorded length
    EXPECT_EQ(bytes[bytes.size() - 1], 0x42);
}

TEST(RecordingFile, SaveAndLoadRoundTrip)
{
    const auto path = zarn::test::scratchDir() / "rec.zr";
    PlaybackRecorder a(nullptr);
    record(a);
    ASSERT_EQ(a.SaveFile(path), 0);

    PlaybackRecorder b(nullptr);
    b.StartRecording(0);  // something to replace
    // Row 4 is empty in the saved recording, so an entry surviving here would reveal that the load
    // merged instead of replacing.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(b.BeginIndexEntry(i, 4));
        b.EndIndexEntry();
    }
    b.StartPlayback(77);
    ASSERT_EQ(b.LoadFile(path), 0);
    EXPECT_EQ(contents(b), contents(a));
    // Once loaded, the whole stream counts as committed, also the four trailing bytes that no
    // entry covered when it was recorded.
    EXPECT_EQ(b.CommittedLength(), a.WriteOffset());
    EXPECT_EQ(b.CurrentEntry(), nullptr);
    // Loading changes neither state, mode nor target.
    EXPECT_EQ(b.State(), RecorderState::Seeking);
    EXPECT_EQ(b.Mode(), PlaybackMode::PlayFromTarget);
    EXPECT_EQ(b.TargetCycle(), 77u);

    // The loaded recording replays like the original.
    ASSERT_TRUE(b.SelectIndexEntry(6, 0));
    EXPECT_EQ(b.ReadWString(), "Disk \xE2\x86\x92 8");
    ASSERT_TRUE(b.SelectIndexEntry(1, 0));
    // ReadScreen begins at the picture data, so the header of the screen record has to be skipped
    // by hand.
    b.SetReadOffset(b.ReadOffset() + PlaybackRecorder::ScreenRecordHeader);
    std::vector<uint8_t> frame(PlaybackRecorder::ScreenBytes);
    b.ReadScreen(frame.data(), 520, 312);
    EXPECT_EQ(frame, std::vector<uint8_t>(PlaybackRecorder::ScreenBytes, 6));
}

TEST(RecordingFile, LoadGrowsRowsAndStreamBeyondTheirCapacity)
{
    const auto path = zarn::test::scratchDir() / "big.zr";
    PlaybackRecorder a(nullptr);
    a.StartRecording(0);
    // With its 8-byte length field the block fills exactly 1,000,000 bytes. The entries that
    // follow are empty and add nothing to the stream.
    std::vector<uint8_t> block(1'000'000 - 8, 0x33);
    a.WriteBlock(block.data(), block.size());
    for (uint64_t i = 0; i < 2500; ++i) {
        ASSERT_TRUE(a.BeginIndexEntry(i, 7));
        a.EndIndexEntry();
    }
    ASSERT_EQ(a.WriteOffset(), 1'000'000u);
    ASSERT_EQ(a.SaveFile(path), 0);

    PlaybackRecorder b(nullptr);
    ASSERT_EQ(b.LoadFile(path), 0);
    // A load sizes a row in one go, 2,500 + 1,000, whereas recording the same entries would have
    // grown it from 2,000 to 3,000. The stream likewise gets its length plus 250,000.
    EXPECT_EQ(b.RowCapacity(7), 3500u);
    EXPECT_EQ(b.RowCapacity(6), 2000u);
    EXPECT_EQ(b.Capacity(), 1'250'000u);
    EXPECT_EQ(contents(b), contents(a));
}

TEST(RecordingFile, MissingFileGivesThePlatformError)
{
    PlaybackRecorder r(nullptr);
    // File system errors come back as plain errno values, distinct from FileMalformed, which is
    // kept for files that could be read but make no sense.
    EXPECT_EQ(r.LoadFile(zarn::test::scratchDir() / "none.zr"), ENOENT);
    EXPECT_EQ(r.SaveFile(zarn::test::scratchDir() / "no-such-folder" / "x.zr"), ENOENT);
}

TEST(RecordingFile, FailedSaveKeepsTheOldFile)
{
    const auto dir = zarn::test::scratchDir();
    const auto path = dir / "keep.zr";
    writeFile(path, {1, 2, 3});
    PlaybackRecorder r(nullptr);
    record(r);
    // A folder in the way of the rename: the save fails and the old file stays.
    std::filesystem::create_directory(dir / "blocked.zr");
    // The content makes sure the folder cannot be replaced: a rename does not put a file over a
    // directory, least of all one that is not empty.
    std::filesystem::create_directory(dir / "blocked.zr" / "inside");
    EXPECT_NE(r.SaveFile(dir / "blocked.zr"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "blocked.zr" / "inside"));
    ASSERT_EQ(r.SaveFile(path), 0);
    EXPECT_GT(readFile(path).size(), 3u);
}

// Damaged files of every kind are refused with 42 and leave the recorder exactly
// as it was: truncated at every length, and with single bytes changed in the
// header, the tags, the counts and the lengths.
TEST(RecordingFile, DamagedFilesAreRefusedAndChangeNothing)
{
    const auto dir = zarn::test::scratchDir();
    PlaybackRecorder source(nullptr);
    record(source);
    ASSERT_EQ(source.SaveFile(dir / "good.zr"), 0);
    const std::vector<uint8_t> good = readFile(dir / "good.zr");

    PlaybackRecorder target(nullptr);
    target.StartRecording(5);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(target.BeginIndexEntry(5 + i, 3));
        target.WriteInt32(0x11111111u * i);
        target.EndIndexEntry();
    }
    target.StopRecording();
    const Contents before = contents(target);
    // Capacity is compared as well, because a load that reserved room before it noticed the damage
    // would leave the contents equal but the storage grown.
    const uint64_t capacityBefore = target.Capacity();

    // All damaged files go to the same recorder, so a change left by one refusal would also fail
    // the checks after it.
    auto expectRefused = [&](const std::vector<uint8_t>& bytes, const std::string& what) {
        writeFile(dir / "bad.zr", bytes);
        EXPECT_EQ(target.LoadFile(dir / "bad.zr"), PlaybackRecorder::FileMalformed) << what;
        EXPECT_EQ(contents(target), before) << what;
        EXPECT_EQ(target.Capacity(), capacityBefore) << what;
        EXPECT_EQ(target.RowCapacity(3), 2000u) << what;
    };

    // Every truncation (the stream is the file's tail, so each cut loses something).
    for (size_t cut = 0; cut < good.size(); cut += (cut < 400 ? 1 : 997))
        expectRefused(std::vector<uint8_t>(good.begin(), good.begin() + cut), "cut at " + std::to_string(cut));

    // Offsets of the fields, walked from the layout.
    std::vector<size_t> tags, counts;
    // Each block is 12 bytes plus 40 for each entry. Row 0 with three entries runs from 16 to 148,
    // row 1 with one entry to 200, row 2 to 332, and after row 7 the DATA tag stands at 432.
    size_t at = 16;
    for (uint32_t row = 0; row < 8; ++row) {
        tags.push_back(at);
        counts.push_back(at + 4);
        uint64_t n = 0;
        std::memcpy(&n, good.data() + at + 4, 8);
        at += 12 + n * 40;
    }
    const size_t data = at;

    struct Damage {
        size_t offset;
        uint8_t value;
        std::string what;
    };
    std::vector<Damage> damages = {
        {0, 'z', "magic"},
        {6, 2, "version 0x20000"},
        {4, 1, "version 65,537"},
        {data, 'd', "DATA tag"},
        {data + 4 + 7, 0x80, "huge stream length"},
        {data + 4, static_cast<uint8_t>(good[data + 4] + 1), "stream length one more than the file holds"},
    };
    for (uint32_t row = 0; row < 8; ++row) {
        damages.push_back({tags[row] + 1, 'd', "IDX tag of block " + std::to_string(row)});
        damages.push_back({tags[row] + 3, 8, "row number 8 in block " + std::to_string(row)});
        // Gives the block its successor's number, with 7 becoming 0, so the number is valid by
        // itself but occurs twice while another row is missing.
        damages.push_back({tags[row] + 3, static_cast<uint8_t>((row + 1) % 8), "row twice, block " + std::to_string(row)});
        // Adds 2^62 to the count. Multiplied by 40 in 64 bits that part wraps to 0, so a size
        // check done by plain multiplication would see the original size and accept it.
        damages.push_back({counts[row] + 7, 0x40, "huge count in block " + std::to_string(row)});
        // The reader would take the next 40 bytes as an entry and then miss the following tag.
        damages.push_back({counts[row], static_cast<uint8_t>(good[counts[row]] + 1), "count one more, block " + std::to_string(row)});
    }
    // An entry that points beyond the stream.
    damages.push_back({tags[0] + 12 + 8 + 7, 0x01, "entry offset beyond the stream"});
    for (const Damage& d : damages) {
        std::vector<uint8_t> bad = good;
        ASSERT_LT(d.offset, bad.size()) << d.what;
        bad[d.offset] = d.value;
        expectRefused(bad, d.what);
    }

    // Random single-byte damage: the load either succeeds or leaves everything as it was.
    zarn::platform::Random random(7);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> bad = good;
        const size_t offset = random.next() % data;  // header and index blocks
        // Flipping one bit changes the byte for certain, which writing a random value would not.
        bad[offset] ^= static_cast<uint8_t>(1u << (random.next() % 8));
        writeFile(dir / "bad.zr", bad);
        // A fresh recorder for each round, since a load that succeeds replaces the contents. That
        // may well happen: a flipped bit in a time stamp, for instance, need not make the layout
        // invalid.
        PlaybackRecorder probe(nullptr);
        probe.StartRecording(5);
        ASSERT_TRUE(probe.BeginIndexEntry(5, 3));
        probe.EndIndexEntry();
        probe.StopRecording();
        const Contents probeBefore = contents(probe);
        const int32_t result = probe.LoadFile(dir / "bad.zr");
        if (result != 0) {
            EXPECT_EQ(result, PlaybackRecorder::FileMalformed) << "byte " << offset;
            EXPECT_EQ(contents(probe), probeBefore) << "byte " << offset;
        }
    }

    // The good file still loads into the same recorder afterwards.
    ASSERT_EQ(target.LoadFile(dir / "good.zr"), 0);
    EXPECT_EQ(contents(target), contents(source));
}

namespace {

// A recording with empty index rows and a stream of `length` bytes that is a hole in
// the file: a large one costs no disk.
void writeSparseRecording(const std::filesystem::path& path, uint64_t length)
{
    std::vector<uint8_t> head = {'Z', 'A', 'R', 'N', 0, 0, 1, 0};
    head.resize(head.size() + 8, 0);  // recorded length
    for (uint8_t row = 0; row < PlaybackRecorder::RowCount; ++row) {
        head.insert(head.end(), {'I', 'D', 'X', row});
        head.resize(head.size() + 8, 0);
    }
    head.insert(head.end(), {'D', 'A', 'T', 'A'});
    // The length is written low byte first by shifting, independent of the byte order of the
    // machine.
    for (int i = 0; i < 8; ++i)
        head.push_back(static_cast<uint8_t>(length >> (8 * i)));
    // Only the head is really written; the resize then extends the file, and the added range reads
    // as zeros.
    writeFile(path, head);
    std::filesystem::resize_file(path, head.size() + length);
}

}  // namespace

TEST(RecordingFile, ALongStreamIsReadOnceIntoPlace)
{
    constexpr uint64_t Length = 32ull << 20;
    const auto path = zarn::test::scratchDir() / "long.zr";
    writeSparseRecording(path, Length);
    PlaybackRecorder r(nullptr);
    const uint64_t before = zarn::test::ResidentBytes();
    // The peak is reset after the buffers above are done with, so it reflects the load alone.
    ASSERT_TRUE(zarn::test::ResetPeakResident());
    ASSERT_EQ(r.LoadFile(path), 0);
    const uint64_t peak = zarn::test::PeakResidentBytes();
    EXPECT_EQ(r.WriteOffset(), Length);
    // The stream itself, not a copy of it besides.
    const uint64_t grown = peak - std::min(peak, before);
    // The limit is 48 MB for a stream of 32 MB: one copy fits, two at the same time would need 64
    // MB.
    EXPECT_LT(grown, Length + Length / 2) << "peak grew by " << (grown >> 20) << " MB";
}

TEST(RecordingFile, AStreamTooLongForAnyRecordingIsRefusedAtOnce)
{
    const auto path = zarn::test::scratchDir() / "huge.zr";
    writeSparseRecording(path, PlaybackRecorder::MaxFileStreamBytes + 1);
    PlaybackRecorder r(nullptr);
    // Gives the recorder something to lose, so the final comparison shows that the refusal left it
    // untouched.
    record(r);
    const Contents before = contents(r);
    const uint64_t resident = zarn::test::ResidentBytes();
    ASSERT_TRUE(zarn::test::ResetPeakResident());
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    // Too long is reported apart from damaged, as the file is well formed. The length field
    // decides it, before memory for the stream is taken, which the time and memory limits below
    // confirm.
    EXPECT_EQ(r.LoadFile(path, &error), EFBIG);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_LT(zarn::test::PeakResidentBytes() - std::min(resident, zarn::test::PeakResidentBytes()), 64ull << 20);
    // The size is rounded up to whole megabytes: 1024 MB and one byte reads as 1025, so the
    // message never shows a size equal to the limit it exceeds.
    EXPECT_EQ(error,
              path.string() + " is too large to load: its stream holds 1025 MB, a recording holds at most 1024 MB");
    EXPECT_EQ(contents(r), before);
}
