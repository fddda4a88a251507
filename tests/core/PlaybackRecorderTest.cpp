// PlaybackRecorder: states and callbacks, stream primitives and chunks, index rows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/PlaybackRecorder.h"
#include "platform/Time.h"

namespace {

// Both callbacks append to one vector, so a test can compare the order between them and not just
// how often each ran. State and mode are read back inside the callback, which shows what a
// listener finds at the moment it is told.
struct CallbackLog final : IPlaybackRecorderCallback {
    std::vector<int> calls;  // 0 state changed, 1 playback stopped
    PlaybackRecorder* recorder = nullptr;
    std::vector<std::pair<RecorderState, PlaybackMode>> seen;
    void OnRecorderStateChanged() override
    {
        calls.push_back(0);
        // Null until a test sets it: the recorder takes the log in its constructor, so the log
        // exists first and can only be pointed back at it afterwards.
        if (recorder)
            seen.emplace_back(recorder->State(), recorder->Mode());
    }
    void OnPlaybackStopped() override { calls.push_back(1); }
};

// Writes one event record of `payload` bytes at `cycle` into `row`.
void writeEvent(PlaybackRecorder& r, uint64_t cycle, uint32_t row, uint8_t payload)
{
    // A failed assertion returns from this helper only, and the calling test runs on. The check
    // also needs the helper to return void.
    ASSERT_TRUE(r.BeginIndexEntry(cycle, row));
    r.WriteByte(payload);
    r.EndIndexEntry();
}

// Covers everything written so far, closed index entry or not. The read offset is left at the end
// of the stream, so callers set it again before they read.
std::vector<uint8_t> streamBytes(PlaybackRecorder& r)
{
    std::vector<uint8_t> bytes(r.WriteOffset());
    r.SetReadOffset(0);
    for (auto& b : bytes)
        b = r.ReadByte();
    return bytes;
}

}  // namespace

TEST(PlaybackRecorder, StartsIdleWithItsInitialCapacities)
{
    PlaybackRecorder r(nullptr);
    EXPECT_EQ(r.State(), RecorderState::Idle);
    EXPECT_EQ(r.Mode(), PlaybackMode::None);
    EXPECT_EQ(r.Capacity(), 750000u);
    for (uint32_t row = 0; row < PlaybackRecorder::RowCount; ++row) {
        EXPECT_EQ(r.RowCapacity(row), 2000u);
        EXPECT_EQ(r.RowEntryCount(row), 0u);
    }
}

TEST(PlaybackRecorder, StateTransitionsAndCallbacks)
{
    CallbackLog log;
    PlaybackRecorder r(&log);
    log.recorder = &r;

    r.StartRecording(1000);
    EXPECT_EQ(r.State(), RecorderState::Recording);
    // A new recording asks for a keyframe at once, and stopping withdraws the request even though
    // none was written.
    EXPECT_TRUE(r.KeyframeRequested());
    EXPECT_EQ(r.StartCycle(), 1000u);
    r.StopRecording();
    EXPECT_EQ(r.State(), RecorderState::Idle);
    EXPECT_FALSE(r.KeyframeRequested());
    r.StopRecording();  // not recording: nothing
    // One call for the start and one for the first stop; the second stop adds nothing.
    EXPECT_EQ(log.calls, (std::vector<int>{0, 0}));

    log.calls.clear();
    log.seen.clear();
    r.ResetPlayback(500);
    EXPECT_EQ(r.State(), RecorderState::Seeking);
    EXPECT_EQ(r.TargetCycle(), 500u);
    r.StopPlayback();  // a plain seek is not stopped by StopPlayback
    EXPECT_EQ(r.State(), RecorderState::Seeking);
    EXPECT_EQ(log.calls, (std::vector<int>{0}));
    for (uint32_t row = 0; row < PlaybackRecorder::RowCount; ++row) {
        EXPECT_EQ(r.RowReadIndex(row), 0u);
        EXPECT_EQ(r.RowNextCycle(row), PlaybackRecorder::NoCycle);
    }

    log.calls.clear();
    log.seen.clear();
    r.StartPlayback(700);
    // Starting playback reports twice: first the seek with the mode still None, then the mode
    // change. A listener must expect to see Seeking without a playback mode in between.
    EXPECT_EQ(log.calls, (std::vector<int>{0, 0}));
    ASSERT_EQ(log.seen.size(), 2u);
    EXPECT_EQ(log.seen[0], std::make_pair(RecorderState::Seeking, PlaybackMode::None));
    EXPECT_EQ(log.seen[1], std::make_pair(RecorderState::Seeking, PlaybackMode::PlayFromTarget));

    log.calls.clear();
    log.seen.clear();
    r.StopPlayback();
    EXPECT_EQ(r.State(), RecorderState::Idle);
    EXPECT_EQ(r.Mode(), PlaybackMode::None);
    // The state change comes before the stop notice, and by then state and mode are both reset.
    // Only the state callback adds to `seen`, hence its single entry.
    EXPECT_EQ(log.calls, (std::vector<int>{0, 1}));
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0], std::make_pair(RecorderState::Idle, PlaybackMode::None));
}

TEST(PlaybackRecorder, PrimitivesWriteTheirByteLayout)
{
    PlaybackRecorder r(nullptr);
    r.StartRecording(100);
    r.WriteByte(0xAB);
    // The first flag is bit 0: true, false, true gives 1 + 4 = 0x05. In the next call the second
    // and eighth flags give 0x02 + 0x80 = 0x82.
    r.WriteFlags3(true, false, true);
    r.WriteFlags8(false, true, false, false, false, false, false, true);
    r.WriteInt16(0x1234);
    r.WriteInt32(0x89ABCDEF);
    // Cycles are stored relative to the start cycle, here 100. An earlier cycle is held at 0
    // instead of wrapping to a huge unsigned number; 356 becomes 256, the bytes 0, 1 and six
    // zeros.
    r.WriteCycle(50);   // before the start: 0
    r.WriteCycle(356);  // 256 after the start
    r.WriteString("ab");
    // The UTF-8 input is stored as 16-bit units, low byte first: 0x00E9, then 0xD83D and 0xDE00
    // for the character above 0xFFFF, then a 16-bit zero as terminator.
    r.WriteWString("\xC3\xA9\xF0\x9F\x98\x80");  // U+00E9, U+1F600
    const uint8_t data[3] = {7, 8, 9};
    // The block is preceded by its length as a 64-bit number, so three data bytes take eleven in
    // the stream.
    r.WriteBlock(data, 3);
    r.WriteEnd();

    const std::vector<uint8_t> expected = {
        0xAB, 0x05, 0x82, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89,  //
        0, 0, 0, 0, 0, 0, 0, 0,                                // cycle 0
        0, 1, 0, 0, 0, 0, 0, 0,                                // cycle 256
        'a', 'b', 0,                                           //
        0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00,        // UTF-16LE with a surrogate pair
        3, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9,                       // block
        0, 0, 0, 0, 0, 0, 0, 0,                                // end marker
    };
    EXPECT_EQ(streamBytes(r), expected);

    r.SetReadOffset(0);
    EXPECT_EQ(r.ReadByte(), 0xAB);
    bool f[8] = {};
    r.ReadFlags8(&f[0], &f[1], &f[2]);
    EXPECT_TRUE(f[0] && !f[1] && f[2]);
    // Null pointers skip flags the caller does not want. The whole byte is consumed either way,
    // which is why the 16-bit read that follows is still aligned with what was written.
    r.ReadFlags8(nullptr, &f[1], nullptr, nullptr, nullptr, nullptr, nullptr, &f[7]);
    EXPECT_TRUE(f[1] && f[7]);
    EXPECT_EQ(r.ReadInt16(), 0x1234);
    EXPECT_EQ(r.ReadInt32(), 0x89ABCDEFu);
    EXPECT_EQ(r.ReadUInt64(), 0u);
    EXPECT_EQ(r.ReadUInt64(), 256u);
    EXPECT_EQ(r.ReadString(), "ab");
    EXPECT_EQ(r.ReadWString(), "\xC3\xA9\xF0\x9F\x98\x80");
    std::vector<uint8_t> block;
    EXPECT_TRUE(r.ReadBlock(block));
    EXPECT_EQ(block, (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_EQ(r.ReadUInt64(), 0u);
    EXPECT_FALSE(r.ReadOverrun());
    // Reading exactly up to the write offset is no overrun; the flag is for reads that want more
    // than is there.
    EXPECT_EQ(r.ReadOffset(), r.WriteOffset());
}

TEST(PlaybackRecorder, ChunkRoundTrip)
{
    PlaybackRecorder r(nullptr);
    r.StartRecording(0);
    // A chunk header takes nine bytes: four of tag, a byte of 1, and a 32-bit payload length that
    // is settled only when EndChunk is reached. This payload is a cycle and an end marker, 8 + 8 =
    // 16 bytes.
    r.BeginChunk(MakeChunkTag("CLK0"));
    r.WriteCycle(12345);
    r.WriteEnd();
    r.EndChunk();
    r.BeginChunk(MakeChunkTag('M', 'E', 'M', 1));
    r.WriteInt32(0xDEADBEEF);
    r.EndChunk();

    const std::vector<uint8_t> bytes = streamBytes(r);
    ASSERT_EQ(bytes.size(), 9u + 16 + 9 + 4);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9),
              (std::vector<uint8_t>{0x43, 0x4C, 0x4B, 0x30, 1, 16, 0, 0, 0}));
    // The second header begins after the first header and its payload, 9 + 16 = 25, and ends at
    // 34.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 25, bytes.begin() + 34),
              (std::vector<uint8_t>{0x4D, 0x45, 0x4D, 0x01, 1, 4, 0, 0, 0}));

    r.SetReadOffset(0);
    EXPECT_EQ(r.ReadChunkHeader(), MakeChunkTag("CLK0"));
    EXPECT_EQ(r.ReadUInt64(), 12345u);
    EXPECT_EQ(r.ReadUInt64(), 0u);
    EXPECT_EQ(r.ReadChunkHeader(), MakeChunkTag('M', 'E', 'M', 1));
    EXPECT_EQ(r.ReadInt32(), 0xDEADBEEFu);
    // A reader expecting another tag still lands after the header.
    r.SetReadOffset(25);
    // The header is consumed whatever tag the caller hoped for, so the caller compares the
    // returned tag itself and continues from the payload.
    EXPECT_NE(r.ReadChunkHeader(), MakeChunkTag("6581"));
    EXPECT_EQ(r.ReadOffset(), 34u);
}

TEST(PlaybackRecorder, ReadsStopAtTheEndOfTheStream)
{
    PlaybackRecorder r(nullptr);
    r.StartRecording(0);
    r.WriteInt16(0x4142);  // "BA" without a terminator
    r.SetReadOffset(0);
    EXPECT_EQ(r.ReadString(), "BA");
    EXPECT_TRUE(r.ReadOverrun());
    EXPECT_EQ(r.ReadOffset(), 2u);

    r.SetReadOffset(1);
    // Offset 1 holds the high byte of 0x4142. It becomes the low byte of the result, and the
    // offset stops at 2 instead of moving on by eight.
    EXPECT_EQ(r.ReadUInt64(), 0x41u);  // the one byte left, the rest read as 0
    EXPECT_TRUE(r.ReadOverrun());
    EXPECT_EQ(r.ReadOffset(), 2u);

    r.SetReadOffset(0);
    EXPECT_EQ(r.ReadChunkHeader(), 0x4142u);  // a cut header gives no real tag
    r.SetReadOffset(1'000'000'000);
    EXPECT_EQ(r.ReadByte(), 0);
    std::vector<uint8_t> block{1};
    r.SetReadOffset(0);
    // The length field itself is cut: the two bytes present are padded with zeros to 0x4142, or
    // 16,706 bytes. The refused read also clears what the vector held before.
    EXPECT_FALSE(r.ReadBlock(block));  // count 0x4142 runs past the end
    EXPECT_TRUE(block.empty());
    uint8_t out[4] = {9, 9, 9, 9};
    r.SetReadOffset(0);
    // The buffer form returns the stored length even when it exceeds both the buffer and the
    // stream, so the return value is not a count of bytes delivered. The old 9 in the buffer is
    // overwritten with 0.
    EXPECT_EQ(r.ReadBlock(out, sizeof out), 0x4142u);
    EXPECT_EQ(out[0], 0);
}

TEST(PlaybackRecorder, StreamGrowsByTheWriteAndTheStep)
{
    PlaybackRecorder r(nullptr);
    r.StartRecording(0);
    std::vector<uint8_t> big(749'990, 0x5A);
    r.WriteBlock(big.data(), big.size());  // 749,998 bytes: below 750,000
    EXPECT_EQ(r.Capacity(), 750'000u);
    // Growth is triggered by reaching the capacity, not only by passing it. The new capacity is
    // the old one plus the size of this write plus 250,000, here 1,000,002.
    r.WriteInt16(0x0102);  // 749,998 + 2 reaches the capacity
    EXPECT_EQ(r.Capacity(), 750'000u + 2 + 250'000);

    // Crossing storage blocks keeps every byte.
    std::vector<uint8_t> pattern(3'000'000);
    // Neighbouring bytes differ, so a byte lost or doubled where two storage blocks meet would
    // shift the rest and fail the comparison.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint64_t at = r.WriteOffset();
    r.WriteBlock(pattern.data(), pattern.size());
    // The length field and the data count as one write of 3,000,008 bytes. Added to 1,000,002 with
    // the step of 250,000, that makes 4,250,010.
    EXPECT_EQ(r.Capacity(), 1'000'002u + 8 + 3'000'000 + 250'000);
    r.SetReadOffset(at);
    std::vector<uint8_t> back;
    ASSERT_TRUE(r.ReadBlock(back));
    EXPECT_EQ(back, pattern);

    r.StartRecording(0);
    EXPECT_EQ(r.Capacity(), 750'000u);
    EXPECT_EQ(r.WriteOffset(), 0u);
}

TEST(PlaybackRecorder, IndexEntriesRecordWhereAndWhen)
{
    PlaybackRecorder r(nullptr);
    EXPECT_FALSE(r.BeginIndexEntry(5, 2));  // not recording
    EXPECT_EQ(r.WriteOffset(), 0u);

    r.StartRecording(1000);
    // These four bytes keep the record away from offset 0, so the entry's offset of 4 is a real
    // check.
    r.WriteInt32(0);  // something before the record
    const uint64_t before = zarn::platform::FileTimeNow();
    ASSERT_TRUE(r.BeginIndexEntry(1500, 4));
    EXPECT_EQ(r.CurrentWriteRow(), 4u);
    // The length counts the current cycle too: 1500 - 1000 + 1 = 501. It is already updated while
    // the entry is open.
    EXPECT_EQ(r.RecordedLength(), 501u);
    r.WriteByte(0x77);
    // The committed length waits for the entry to close and then jumps over everything written so
    // far, 4 + 1 = 5 bytes, including those outside the record.
    EXPECT_EQ(r.CommittedLength(), 0u);
    r.EndIndexEntry();
    EXPECT_EQ(r.CurrentWriteRow(), PlaybackRecorder::NoRow);
    EXPECT_EQ(r.CommittedLength(), 5u);
    EXPECT_EQ(r.RowEntryCount(4), 1u);

    RecorderIndexEntry e;
    ASSERT_TRUE(r.IndexEntry(4, 0, e));
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.row, 4);
    EXPECT_EQ(e.offset, 4u);
    EXPECT_EQ(e.cycle, 500u);
    EXPECT_GE(e.time, before);
    EXPECT_LE(e.time, zarn::platform::FileTimeNow());
    EXPECT_EQ(e.sequence, 0u);
    EXPECT_FALSE(r.IndexEntry(4, 1, e));

    writeEvent(r, 1600, 4, 0x88);
    ASSERT_TRUE(r.IndexEntry(4, 1, e));
    EXPECT_EQ(e.sequence, 1u);

    // Selecting an entry also moves the read offset to its record, so the payload can be read
    // straight away.
    ASSERT_TRUE(r.SelectIndexEntry(4, 1));
    EXPECT_EQ(r.RowCurrentIndex(4), 1u);
    EXPECT_EQ(r.CurrentEntry()->cycle, 600u);
    EXPECT_EQ(r.ReadByte(), 0x88);
    EXPECT_FALSE(r.SelectIndexEntry(4, 2));
    EXPECT_FALSE(r.SelectIndexEntry(8, 0));

    r.StopRecording();
    EXPECT_FALSE(r.BeginIndexEntry(1700, 4));
    // Stopping closes the recorder to new entries but keeps the recorded ones.
    EXPECT_EQ(r.RowEntryCount(4), 2u);
}

TEST(PlaybackRecorder, RowCapacityGrowsWhenTheCountReachesIt)
{
    PlaybackRecorder r(nullptr);
    r.StartRecording(0);
    for (uint64_t i = 0; i < 1999; ++i)
        writeEvent(r, i, 5, 0);
    EXPECT_EQ(r.RowCapacity(5), 2000u);
    // The 2,000th entry makes the count equal to the capacity, and the row grows by 1,000 right
    // then. The later entries repeat this at 3,000, 4,000 and 5,000, which ends at 6,000.
    writeEvent(r, 1999, 5, 0);
    EXPECT_EQ(r.RowCapacity(5), 3000u);
    for (uint64_t i = 2000; i < 5000; ++i)
        writeEvent(r, i, 5, static_cast<uint8_t>(i));
    EXPECT_EQ(r.RowCapacity(5), 5000u + 1000);
    // Entries beyond the first storage block keep their place.
    RecorderIndexEntry e;
    ASSERT_TRUE(r.IndexEntry(5, 4500, e));
    EXPECT_EQ(e.cycle, 4500u);
    EXPECT_EQ(e.sequence, 4500u);
    ASSERT_TRUE(r.SelectIndexEntry(5, 4500));
    EXPECT_EQ(r.ReadByte(), static_cast<uint8_t>(4500));

    r.StartRecording(0);
    EXPECT_EQ(r.RowCapacity(5), 2000u);
    EXPECT_EQ(r.RowEntryCount(5), 0u);
}

TEST(PlaybackRecorder, FindIndexEntry)
{
    PlaybackRecorder r(nullptr);
    r.StartRecording(0);
    for (uint64_t cycle : {10, 20, 20, 30})
        writeEvent(r, cycle, 2, 0);
    // An exact match gives the last entry of that cycle, so 20 finds index 2 and not 1. Between
    // entries the next later one is taken (11 finds the first 20), and past the last entry the
    // result is -1.
    const struct {
        uint64_t cycle;
        int64_t index;
    } cases[] = {{0, 0}, {5, 0}, {10, 0}, {11, 1}, {20, 2}, {25, 3}, {30, 3}, {31, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(r.FindIndexEntry(2, c.cycle), c.index) << "cycle " << c.cycle;
    EXPECT_EQ(r.FindIndexEntry(3, 5), -1);  // empty row
}

TEST(PlaybackRecorder, FindKeyframeTakesTheLastAtOrBeforeTheTarget)
{
    PlaybackRecorder r(nullptr);
    EXPECT_EQ(r.FindKeyframe(0), -1);
    r.StartRecording(0);
    for (uint64_t cycle : {0, 10000000, 20000000})
        writeEvent(r, cycle, 0, 0);
    // Unlike FindIndexEntry, this looks backwards: a replay has to start from a keyframe at or
    // before its target, so 9,999,999 still belongs to the keyframe at 0.
    EXPECT_EQ(r.FindKeyframe(0), 0);
    EXPECT_EQ(r.FindKeyframe(9999999), 0);
    EXPECT_EQ(r.FindKeyframe(10000000), 1);
    EXPECT_EQ(r.FindKeyframe(25000000), 2);

    r.StartRecording(0);
    writeEvent(r, 100, 0, 0);
    EXPECT_EQ(r.FindKeyframe(50), -1);  // target before the first keyframe
}

TEST(PlaybackRecorder, PositionRowsAndNextIndexEntryFeedTheReplay)
{
    PlaybackRecorder r(nullptr);
    r.StartRecording(0);
    // The high digit of each payload marks its row, A for row 0 and 2 for row 2, so a read from
    // the wrong record shows.
    writeEvent(r, 0, 0, 0xA0);
    writeEvent(r, 50, 2, 0x21);
    writeEvent(r, 100, 0, 0xA1);
    writeEvent(r, 120, 2, 0x22);
    writeEvent(r, 130, 2, 0x23);
    r.StopRecording();

    r.ResetPlayback(125);
    const int64_t keyframe = r.FindKeyframe(125);
    ASSERT_EQ(keyframe, 1);
    ASSERT_TRUE(r.SelectIndexEntry(0, 1));
    EXPECT_EQ(r.ReadByte(), 0xA1);
    r.PositionRows(100);
    // The read index is one past the entry in force: the keyframe at 100 is entry 1, so row 0
    // reads on from 2.
    EXPECT_EQ(r.RowNextCycle(0), 100u);
    EXPECT_EQ(r.RowReadIndex(0), 2u);
    // Row 2 starts on its record in force at the keyframe (cycle 50), due at once.
    EXPECT_EQ(r.RowNextCycle(2), 50u);
    EXPECT_EQ(r.RowReadIndex(2), 1u);
    EXPECT_EQ(r.RowNextCycle(3), PlaybackRecorder::NoCycle);

    // Device replay of row 2: select the current entry, read, fetch the next.
    ASSERT_TRUE(r.SelectIndexEntry(2, r.RowCurrentIndex(2)));
    EXPECT_EQ(r.ReadByte(), 0x21);
    // Fetching the next entry moves the read offset as well. Read straight on, the stream would
    // give the keyframe's 0xA1, which was written between the two records of row 2.
    const RecorderIndexEntry* next = r.NextIndexEntry(2);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->cycle, 120u);
    EXPECT_EQ(r.ReadByte(), 0x22);
    next = r.NextIndexEntry(2);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->cycle, 130u);
    EXPECT_EQ(r.RowNextCycle(2), 130u);
    EXPECT_EQ(r.ReadByte(), 0x23);
    EXPECT_EQ(r.NextIndexEntry(2), nullptr);
    // A row that has run out reports NoCycle, so no further record falls due.
    EXPECT_EQ(r.RowNextCycle(2), PlaybackRecorder::NoCycle);
    EXPECT_EQ(r.NextIndexEntry(0), nullptr);  // no keyframe after 100
}

TEST(PlaybackRecorder, StartRecordingEmptiesTheLastRecording)
{
    PlaybackRecorder r(nullptr);
    r.StartRecording(0);
    writeEvent(r, 10, 3, 1);
    // No stop is needed before starting again. The new start cycle also rebases the entries: 600
    // is stored as 100.
    r.StartRecording(500);
    EXPECT_EQ(r.WriteOffset(), 0u);
    EXPECT_EQ(r.CommittedLength(), 0u);
    EXPECT_EQ(r.RecordedLength(), 0u);
    EXPECT_EQ(r.RowEntryCount(3), 0u);
    writeEvent(r, 600, 3, 2);
    RecorderIndexEntry e;
    ASSERT_TRUE(r.IndexEntry(3, 0, e));
    EXPECT_EQ(e.cycle, 100u);
    EXPECT_EQ(e.offset, 0u);
}

// The application reads counts and records on its own thread while the emulation
// thread records: storage never moves, so the reader always sees closed entries
// that point at bytes already written (run under the thread sanitizer).
TEST(PlaybackRecorder, AnotherThreadReadsWhileTheStreamGrows)
{
    PlaybackRecorder r(nullptr);
    r.StartRecording(0);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        RecorderIndexEntry e;
        std::vector<uint8_t> frame, scratch;
        uint16_t w = 0, h = 0;
        while (!done.load()) {
            // The count is taken once and the newest entry within it is read; the writer may add
            // more meanwhile without disturbing that entry.
            const uint64_t n = r.RowEntryCount(1);
            if (n == 0)
                continue;
            ASSERT_TRUE(r.IndexEntry(1, n - 1, e));
            ASSERT_TRUE(r.ReadScreenAt(e.offset, frame, w, h, scratch));
            // Only screen records are indexed here, so the sequence number equals the writer's
            // loop counter and tells which fill value the frame must have.
            ASSERT_EQ(frame[0], static_cast<uint8_t>(e.sequence & 15));
        }
    });
    std::vector<uint8_t> frame(PlaybackRecorder::ScreenBytes);
    std::vector<uint8_t> filler(200'000, 1);
    for (uint64_t i = 0; i < 60; ++i) {
        std::fill(frame.begin(), frame.end(), static_cast<uint8_t>(i & 15));
        ASSERT_TRUE(r.BeginIndexEntry(i * 1000000, 1));
        r.WriteScreen(frame.data());
        r.EndIndexEntry();
        // Written after the entry is closed, so it belongs to no record. Sixty of these, each with
        // its 8-byte length, come to 12,000,480 bytes, enough for the capacity check at the end.
        r.WriteBlock(filler.data(), filler.size());  // forces growth
    }
    // Must be set before the join, since the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_GT(r.Capacity(), 10'000'000u);
}
