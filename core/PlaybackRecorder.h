// PlaybackRecorder: the state recorder. One growable byte stream of tagged state
// chunks and event records, eight index rows that say where each record begins and
// at which cycle, the recorder's states, the .zr file and the screen frame coder.
//
// Stream encoding (little-endian, flags 0 or 1):
//   chunk         9-byte header (4-character tag in reading order, version byte 1,
//                 u32 payload length counted from the end of the header), then the
//                 payload, which usually ends with a u64 0 end marker
//   narrow text   the bytes and a 0
//   wide text     UTF-16LE units and a 0 unit (UTF-8 in memory)
//   block         u64 byte count, then the bytes
//   screen record u16 width 520, u16 height 312, version byte 1, coded frame as a block
//
// Index rows: 0 keyframes (every 10,000,000 cycles and on request), 1 screen
// thumbnails (every 1,000,000 cycles), 2 joystick port 1, 3 joystick port 2,
// 4 keyboard, 5 paddles, 6 drive 8 tracks, 7 drive 9 tracks. All cycles in the
// index and in the stream are relative to the start cycle.
//
// Threads. The emulation thread (clock and devices) writes the stream and the rows
// and, while replaying, reads them through the shared read offset. The stream and
// the rows are StableBlocks: growing never moves a byte or an entry, so a reader on
// another thread is never left holding freed memory. The state, mode, target and
// start cycles, keyframe request, write offset, committed length, recorded length,
// row counts, row read indexes and row next cycles are atomics: the per-cycle state
// test is one plain load, and the application's status display reads the counts
// without a lock. Other threads read records through ReadScreenAt and IndexEntry,
// which keep no shared position; the shared read offset, the primitives that move
// it (Select/NextIndexEntry, Read*) and the scratch buffers belong to the emulation
// thread (or to a thread that holds the clock paused). The playback controls and
// the queries may be called from any thread, StartRecording too while no replay
// runs. SaveFile reads what is written (EndChunk patches a length behind the write
// offset) and LoadFile replaces the content: call them while nothing records or
// replays, or with the clock paused.
//
// NOT MODELLED: memory exhaustion is not fatal: when the stream or a row cannot grow
// the write is dropped and the recording stops (state Idle, callback told).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/BatchBreak.h"
#include "core/StableBlocks.h"

// Implemented by the application; called synchronously on the thread that changes
// the recorder's state or mode.
class IPlaybackRecorderCallback {
public:
    // After every change of state or mode.
    virtual void OnRecorderStateChanged() = 0;
    // By StopPlayback, after OnRecorderStateChanged.
    virtual void OnPlaybackStopped() = 0;
    virtual ~IPlaybackRecorderCallback() = default;
};

enum class RecorderState : uint8_t { Idle = 0, Recording = 1, Seeking = 2, Replaying = 3 };

enum class PlaybackMode : uint8_t {
    None = 0,            // a plain seek: the machine runs on live from the target
    PlayFromTarget = 1,  // a seek started by StartPlayback: playing begins at the target
    Playing = 2,         // replaying from the target to the end of the recording
};

// One index entry; 40 bytes, the same layout in memory and in the .zr file.
struct RecorderIndexEntry {
    uint16_t kind = 0;           // 1 in every entry that was begun
    uint8_t row = 255;           // 0..7; 255 while not begun
    uint8_t reserved[5] = {};    // kept as read, not interpreted
    uint64_t offset = 0;         // stream offset of the record
    uint64_t cycle = 0;          // relative cycle of the record
    uint64_t time = 0;           // host wall clock when begun, 100 ns units since 1601-01-01 UTC
    uint64_t sequence = 0;       // the entry's index within its row
};
static_assert(sizeof(RecorderIndexEntry) == 40);

// Tag of a chunk from its four characters in reading order ("CLK0" is 43 4C 4B 30).
constexpr uint32_t MakeChunkTag(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t MakeChunkTag(const char (&tag)[5]) { return MakeChunkTag(tag[0], tag[1], tag[2], tag[3]); }

class PlaybackRecorder final {
public:
    static constexpr uint32_t RowCount = 8;
    static constexpr uint32_t NoRow = 255;
    static constexpr uint64_t NoCycle = ~0ull;  // row next cycle when the row has no further entry

    static constexpr uint64_t InitialCapacity = 750000;
    static constexpr uint64_t GrowthStep = 250000;
    static constexpr uint64_t InitialRowCapacity = 2000;
    static constexpr uint64_t RowGrowthStep = 1000;

    static constexpr uint32_t KeyframeInterval = 10000000;
    static constexpr uint32_t ScreenInterval = 1000000;

    static constexpr uint16_t ScreenWidth = 520;
    static constexpr uint16_t ScreenHeight = 312;
    static constexpr uint32_t ScreenBytes = uint32_t{ScreenWidth} * ScreenHeight;  // 162,240
    static constexpr uint8_t ScreenVersion = 1;
    static constexpr uint32_t ScreenRecordHeader = 5;  // width, height, version

    static constexpr uint8_t ChunkVersion = 1;
    static constexpr uint32_t ChunkHeaderBytes = 9;

    // .zr results besides 0 and the platform's error codes.
    static constexpr int32_t FileMalformed = 42;
    // The longest stream a .zr file is loaded with: many hours of recording. A file
    // that declares more (and holds it) is refused with EFBIG before any memory is
    // taken for it.
    static constexpr uint64_t MaxFileStreamBytes = uint64_t(1) << 30;

    explicit PlaybackRecorder(IPlaybackRecorderCallback* callback);
    PlaybackRecorder(const PlaybackRecorder&) = delete;
    PlaybackRecorder& operator=(const PlaybackRecorder&) = delete;
    ~PlaybackRecorder();

    // --- Control ---------------------------------------------------------------
    void StartRecording(uint64_t startCycle);
    void StopRecording();
    void ResetPlayback(uint64_t targetCycle);
    void StartPlayback(uint64_t targetCycle);
    void StopPlayback();

    // 0 on success, else errno of the failed create, write or rename; the old
    // file is kept on failure.
    int32_t SaveFile(const std::filesystem::path& path) const;
    // 0 on success, errno when the file cannot be opened or read (a FIFO or a device
    // is refused without waiting), FileMalformed (42) when its content is not a
    // recording, EFBIG when its stream is longer than MaxFileStreamBytes; on failure
    // `error` says why and the recorder is unchanged, except after a read error in
    // the stream itself (read straight into place), which leaves it empty.
    int32_t LoadFile(const std::filesystem::path& path, std::string* error = nullptr);

    // --- State, read every cycle -------------------------------------------------
    RecorderState State() const { return state_.load(std::memory_order_acquire); }
    PlaybackMode Mode() const { return mode_.load(std::memory_order_acquire); }
    bool IsRecording() const { return State() == RecorderState::Recording; }
    bool IsReplaying() const { return State() == RecorderState::Replaying; }

    // Used by the clock while it seeks and replays.
    void SetState(RecorderState state) { storeState(state); }
    void SetMode(PlaybackMode mode) { mode_.store(mode, std::memory_order_release); }
    void NotifyStateChanged() const;  // IPlaybackRecorderCallback::OnRecorderStateChanged
    // Raised after every change of state: a batch of cycles runs only while the
    // state is Idle and does not read it between its cycles.
    BatchBreakLink& GetBatchLink() { return batchLink_; }

    uint64_t StartCycle() const { return startCycle_.load(std::memory_order_relaxed); }
    uint64_t TargetCycle() const { return targetCycle_.load(std::memory_order_relaxed); }
    void SetTargetCycle(uint64_t cycle) { targetCycle_.store(cycle, std::memory_order_relaxed); }
    uint64_t RecordedLength() const { return recordedLength_.load(std::memory_order_relaxed); }
    uint64_t CommittedLength() const { return committedLength_.load(std::memory_order_relaxed); }
    uint64_t WriteOffset() const { return writeOffset_.load(std::memory_order_acquire); }
    uint64_t ReadOffset() const { return readOffset_; }
    void SetReadOffset(uint64_t offset) { readOffset_ = offset, readOverrun_ = false; }
    uint64_t Capacity() const { return capacity_.load(std::memory_order_relaxed); }

    bool KeyframeRequested() const { return keyframeRequest_.load(std::memory_order_relaxed); }
    void ClearKeyframeRequest() { keyframeRequest_.store(false, std::memory_order_relaxed); }

    // The cycle made relative to the start cycle; 0 for a cycle before the start.
    uint64_t RelativeCycle(uint64_t cycle) const;

    // --- Writing primitives: append at the write offset --------------------------
    // Makes room for n more bytes in one step (the growth rule of every write).
    bool Reserve(uint64_t n);
    void WriteByte(uint8_t value);
    void WriteFlags3(bool bit0, bool bit1, bool bit2);
    void WriteFlags8(bool bit0, bool bit1, bool bit2, bool bit3, bool bit4, bool bit5, bool bit6, bool bit7);
    void WriteInt16(uint16_t value);
    void WriteInt32(uint32_t value);
    void WriteUInt64(uint64_t value);
    void WriteCycle(uint64_t cycle);  // absolute cycle, stored relative
    void WriteEnd();                  // the u64 0 end marker
    void WriteBlock(const void* data, uint64_t size);
    void WriteString(std::string_view text);   // up to the first 0, then a 0
    void WriteWString(std::string_view utf8);  // as UTF-16LE units, then a 0 unit
    void WriteScreen(const uint8_t* frame);    // a 520 x 312 frame as a screen record
    void BeginChunk(uint32_t tag);
    void EndChunk();

    // --- Reading primitives: read at the read offset -----------------------------
    // Reads stop at the end of the stream (the write offset): missing bytes read as
    // 0, the read offset stays at the end, and ReadOverrun() is true until the next
    // SelectIndexEntry or SetReadOffset.
    uint32_t ReadChunkHeader();  // the tag; skips the whole 9-byte header
    uint8_t ReadByte();
    uint16_t ReadInt16();
    uint32_t ReadInt32();
    uint64_t ReadUInt64();
    // A cycle written by WriteCycle, made absolute again (start cycle + stored), so
    // that restored cycles line up with the clock's counter after a seek.
    uint64_t ReadCycle();
    // Reads a chunk header and skips its payload by the stored length; returns the
    // tag (0 with ReadOverrun() when the chunk runs past the end of the stream).
    uint32_t SkipChunk();
    // One byte unpacked into up to eight flags, bit 0 first; null outputs are skipped.
    void ReadFlags8(bool* bit0, bool* bit1 = nullptr, bool* bit2 = nullptr, bool* bit3 = nullptr,
                    bool* bit4 = nullptr, bool* bit5 = nullptr, bool* bit6 = nullptr, bool* bit7 = nullptr);
    std::string ReadString();   // up to and past its terminator
    std::string ReadWString();  // UTF-16LE up to and past its 0 unit, as UTF-8
    // A block into `out`: copies min(count, outSize) bytes, skips the rest and
    // returns the stored count.
    uint64_t ReadBlock(void* out, uint64_t outSize);
    // A block into a vector; false (vector empty) when the block runs past the end.
    bool ReadBlock(std::vector<uint8_t>& out);
    // The coded frame block of a screen record, decoded into width x height bytes;
    // the caller has read or skipped the width, height and version before.
    void ReadScreen(uint8_t* out, uint32_t width, uint32_t height);
    bool ReadOverrun() const { return readOverrun_; }

    // --- Index ----------------------------------------------------------------------
    // Only in Recording: begins the row's next entry at the write offset and returns
    // true; otherwise false, and the caller writes nothing.
    bool BeginIndexEntry(uint64_t cycle, uint32_t row);
    void EndIndexEntry();
    // Makes a closed entry current and moves the read offset to its record; false
    // (nothing changed) for a row or index out of range.
    bool SelectIndexEntry(uint32_t row, uint64_t index);
    // The row's next entry during replay, selected, or null at the row's end.
    const RecorderIndexEntry* NextIndexEntry(uint32_t row);
    // First entry after the cycle, or the last of those exactly at it; -1 when all lie before.
    int64_t FindIndexEntry(uint32_t row, uint64_t relativeCycle) const;
    // The keyframe to seek from: the entry at the target, else the last one before
    // it; -1 when none.
    int64_t FindKeyframe(uint64_t relativeTarget) const;
    // After a keyframe at `relativeCycle` is restored: every row's current entry,
    // next cycle and read index set to the row's last entry at or before the cycle
    // (else its first), which the replaying devices then apply (the clock's seek step).
    void PositionRows(uint64_t relativeCycle);

    uint64_t RowEntryCount(uint32_t row) const;
    uint64_t RowCapacity(uint32_t row) const;
    uint64_t RowCurrentIndex(uint32_t row) const;
    uint64_t RowReadIndex(uint32_t row) const;
    void SetRowReadIndex(uint32_t row, uint64_t index);
    // Read by every replaying device each cycle: row must be below RowCount.
    uint64_t RowNextCycle(uint32_t row) const { return rows_[row].nextCycle.load(std::memory_order_relaxed); }
    // Whether a replaying device applies its row's next record in its step of
    // `cycle`. A record of cycle R holds what the processor saw from cycle R on (an
    // input set between two cycles is recorded in the next one; the devices step
    // after the processor), so it is applied at the end of cycle R - 1; a record
    // whose cycle has passed (the one in force at a restored keyframe) is due at once.
    bool RowDue(uint32_t row, uint64_t cycle) const { return RelativeCycle(cycle) + 1 >= RowNextCycle(row); }
    void SetRowNextCycle(uint32_t row, uint64_t cycle);
    // A copy of a closed entry (any thread); false when out of range.
    bool IndexEntry(uint32_t row, uint64_t index, RecorderIndexEntry& entry) const;
    const RecorderIndexEntry* CurrentEntry() const { return currentEntry_; }
    uint32_t CurrentWriteRow() const { return currentWriteRow_; }

    // A whole screen record at a stream offset, decoded into width x height bytes
    // (sizes from the record); for other threads: uses only `scratch` and no shared
    // position. False when the record lies beyond the stream or is not a screen record.
    bool ReadScreenAt(uint64_t offset, std::vector<uint8_t>& out, uint16_t& width, uint16_t& height,
                      std::vector<uint8_t>& scratch) const;

    // --- Screen frame coder ------------------------------------------------------
    // Codes a 520 x 312 frame (low 4 bits of each byte) into `out`, which holds at
    // least ScreenBytes bytes; returns the coded length.
    static uint64_t CompressScreen(uint8_t* out, const uint8_t* frame);
    // Decodes until the output is full or the coded bytes are used up; a code that
    // would run past the end of the coded bytes is not used.
    static void DecompressScreen(const uint8_t* coded, int64_t codedLength, uint8_t* out, uint64_t outLength);

private:
    using StreamStore = StableBlocks<uint8_t, (1u << 20), (1u << 16)>;  // up to 64 GiB
    using EntryStore = StableBlocks<RecorderIndexEntry, 4096, (1u << 14)>;

    struct IndexRow {
        EntryStore entries;
        std::atomic<uint64_t> count{0};  // closed entries
        std::atomic<uint64_t> capacity{InitialRowCapacity};
        uint64_t currentIndex = 0;
        // replay
        std::atomic<uint64_t> readIndex{0};
        std::atomic<uint64_t> nextCycle{NoCycle};
    };

    int64_t lastEntryAtOrBefore(uint32_t row, uint64_t relativeCycle) const;
    void append(const void* data, uint64_t n);
    void copyOut(uint64_t offset, void* out, uint64_t n) const;
    void copyIn(uint64_t offset, const void* data, uint64_t n);
    void read(void* out, uint64_t n);
    uint64_t readableFrom(uint64_t offset) const;
    void storageExhausted();

    // --- state ---
    std::atomic<uint64_t> startCycle_{0};
    std::atomic<uint64_t> targetCycle_{0};
    std::atomic<uint64_t> recordedLength_{0};
    StreamStore stream_;
    std::atomic<uint64_t> committedLength_{0};
    std::atomic<uint64_t> writeOffset_{0};
    uint64_t readOffset_ = 0;
    std::atomic<uint64_t> capacity_{InitialCapacity};
    uint64_t chunkLengthPosition_ = 0;
    uint64_t chunkPayloadStart_ = 0;
    bool chunkOpen_ = false;
    IndexRow rows_[RowCount];
    const RecorderIndexEntry* currentEntry_ = nullptr;
    uint32_t currentWriteRow_ = NoRow;
    std::vector<uint8_t> decoderScratch_;
    std::vector<uint8_t> encoderScratch_;
    std::atomic<PlaybackMode> mode_{PlaybackMode::None};
    std::atomic<RecorderState> state_{RecorderState::Idle};
    std::atomic<bool> keyframeRequest_{false};
    bool readOverrun_ = false;
    bool writeFailed_ = false;  // the stream or a row could not grow: writes are dropped

    // --- not state ---
    IPlaybackRecorderCallback* callback_;
    BatchBreakLink batchLink_{BatchBreak::ForLook};

    void storeState(RecorderState state)
    {
        state_.store(state, std::memory_order_release);
        batchLink_.raise();
    }
};
