// PlaybackRecorder: control, stream primitives and index rows. The .zr file is in
// RecordingFile.cpp, the screen frame coder in ScreenCoder.cpp.
#include "core/PlaybackRecorder.h"

#include <algorithm>
#include <cstring>

#include "core/LittleEndian.h"
#include "platform/Time.h"

namespace {

// Appends a code point as UTF-16 units, little-endian.
void putUtf16(std::vector<uint8_t>& out, char32_t cp)
{
    // Supplementary code points need a surrogate pair. U+1F600 less 0x10000 is 0xF600: the top ten
    // bits, 0x3D, give D83D and the low ten, 0x200, give DE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        PutLE<uint16_t>(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
        PutLE<uint16_t>(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        PutLE<uint16_t>(out, static_cast<uint16_t>(cp));
    }
}

// The size of the code point picks one to four bytes, with the high bits in the lead byte and six
// bits in each byte after it: U+20AC becomes E2 82 AC. Surrogate values are not filtered here, so
// ReadWString replaces unpaired ones before it calls.
void putUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t Replacement = 0xFFFD;

// Next code point of UTF-8 text; malformed sequences give U+FFFD and skip one byte.
char32_t nextUtf8(std::string_view text, size_t& i)
{
    // The caller must make sure that i is inside the text. Stepping past the lead byte first means
    // that every early return has consumed exactly one byte, so a loop over malformed text still
    // advances.
    const uint8_t b0 = static_cast<uint8_t>(text[i++]);
    if (b0 < 0x80)
        return b0;
    int extra;
    char32_t cp;
    // Smallest code point that really needs a sequence of this length; anything lower is an
    // overlong form and is refused below.
    char32_t least;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, least = 0x10000;
    } else {
        return Replacement;
    }
    if (i + extra > text.size())
        return Replacement;
    for (int k = 0; k < extra; ++k) {
        const uint8_t b = static_cast<uint8_t>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return Replacement;
        cp = (cp << 6) | (b & 0x3F);
    }
    // C0 80 would decode to 0 here, and WriteWString would then put a 0 unit in the middle of the
    // text, which a reader takes for its end. The least value stops that.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return Replacement;
    // The continuation bytes are consumed only on success. After a failed E2 41 the 41 is still
    // unread and comes out next as the letter A.
    i += extra;
    return cp;
}

}  // namespace

// The capacities are what the recorder reports and grows by; the memory behind them
// is taken when a write reaches it, so a program that never records pays nothing.
PlaybackRecorder::PlaybackRecorder(IPlaybackRecorderCallback* callback) : callback_(callback) {}

PlaybackRecorder::~PlaybackRecorder() = default;

// --- Control -----------------------------------------------------------------------

void PlaybackRecorder::StartRecording(uint64_t startCycle)
{
    // Everything is reset before the state turns Recording, so the emulation thread
    // that sees the new state also sees the empty stream. Allocated blocks are kept.
    capacity_.store(InitialCapacity, std::memory_order_relaxed);
    writeOffset_.store(0, std::memory_order_release);
    readOffset_ = 0;
    readOverrun_ = false;
    committedLength_.store(0, std::memory_order_relaxed);
    recordedLength_.store(0, std::memory_order_relaxed);
    // A count of 0 is enough to hide the old entries, because lookups are bounded by it. The read
    // indexes and next cycles are left to ResetPlayback.
    for (IndexRow& row : rows_) {
        row.count.store(0, std::memory_order_release);
        row.currentIndex = 0;
        row.capacity.store(InitialRowCapacity, std::memory_order_relaxed);
    }
    currentEntry_ = nullptr;
    currentWriteRow_ = NoRow;
    // Reserve refuses every write while this is set, so one failed recording would otherwise block
    // the next.
    writeFailed_ = false;
    startCycle_.store(startCycle, std::memory_order_relaxed);
    // Without an entry in row 0, FindKeyframe has nothing to return and a seek has no starting
    // point, so one is asked for from the outset.
    keyframeRequest_.store(true, std::memory_order_relaxed);
    storeState(RecorderState::Recording);
    NotifyStateChanged();
}

// The exchange lets just one caller move the state from Recording to Idle, so the callback is told
// once. A call in another state, such as during a seek, changes nothing.
void PlaybackRecorder::StopRecording()
{
    RecorderState expected = RecorderState::Recording;
    if (!state_.compare_exchange_strong(expected, RecorderState::Idle, std::memory_order_acq_rel))
        return;
    // The exchange above bypasses storeState, so the batch link has to be raised here as well.
    batchLink_.raise();
    keyframeRequest_.store(false, std::memory_order_relaxed);
    NotifyStateChanged();
}

// Leaves every row rewound with no next cycle, so no record is due until PositionRows or
// NextIndexEntry fills the cycles in. The mode ends as None, a plain seek, which is why
// StartPlayback sets its own mode after this call.
void PlaybackRecorder::ResetPlayback(uint64_t targetCycle)
{
    mode_.store(PlaybackMode::None, std::memory_order_release);
    for (IndexRow& row : rows_) {
        row.readIndex.store(0, std::memory_order_relaxed);
        row.nextCycle.store(NoCycle, std::memory_order_relaxed);
    }
    targetCycle_.store(targetCycle, std::memory_order_relaxed);
    storeState(RecorderState::Seeking);
    NotifyStateChanged();
}

void PlaybackRecorder::StartPlayback(uint64_t targetCycle)
{
    ResetPlayback(targetCycle);
    mode_.store(PlaybackMode::PlayFromTarget, std::memory_order_release);
    // This is the second notification of one start: ResetPlayback has already sent one, with the
    // mode still None.
    NotifyStateChanged();
}

void PlaybackRecorder::StopPlayback()
{
    PlaybackMode mode = Mode();
    // A plain seek has mode None and is not ended here, nor is a recording.
    if (mode != PlaybackMode::PlayFromTarget && mode != PlaybackMode::Playing)
        return;
    mode_.store(PlaybackMode::None, std::memory_order_release);
    storeState(RecorderState::Idle);
    NotifyStateChanged();
    if (callback_)
        callback_->OnPlaybackStopped();
}

void PlaybackRecorder::NotifyStateChanged() const
{
    if (callback_)
        callback_->OnRecorderStateChanged();
}

uint64_t PlaybackRecorder::RelativeCycle(uint64_t cycle) const
{
    const uint64_t start = StartCycle();
    // The subtraction is unsigned and would wrap for an earlier cycle. With a start of 1000, cycle
    // 1500 gives 500 and cycle 900 gives 0.
    return cycle < start ? 0 : cycle - start;
}

// The stream or a row cannot grow: drop the rest of this record and end the
// recording rather than write a record that would be cut short.
void PlaybackRecorder::storageExhausted()
{
    // The flag goes up first so that the remaining writes of the caller's record are dropped too.
    // Clearing the write row then turns the coming EndIndexEntry into a no-op, so the partial
    // record never gets counted in its row.
    writeFailed_ = true;
    currentWriteRow_ = NoRow;
    keyframeRequest_.store(false, std::memory_order_relaxed);
    StopRecording();
}

// --- Stream storage ----------------------------------------------------------------

void PlaybackRecorder::copyIn(uint64_t offset, const void* data, uint64_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // The stream lies in separate blocks, so a range may cross from one into the next; each
        // pass copies only what is contiguous.
        const uint64_t run = std::min(n, stream_.runFrom(offset));
        std::memcpy(&stream_[offset], p, run);
        offset += run, p += run, n -= run;
    }
}

void PlaybackRecorder::copyOut(uint64_t offset, void* out, uint64_t n) const
{
    uint8_t* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        const uint64_t run = std::min(n, stream_.runFrom(offset));
        std::memcpy(p, &stream_[offset], run);
        offset += run, p += run, n -= run;
    }
}

uint64_t PlaybackRecorder::readableFrom(uint64_t offset) const
{
    const uint64_t end = WriteOffset();
    // An offset beyond the end yields 0 rather than a wrapped, huge difference.
    return offset < end ? end - offset : 0;
}

bool PlaybackRecorder::Reserve(uint64_t n)
{
    if (writeFailed_)
        return false;
    const uint64_t capacity = Capacity();
    const uint64_t end = WriteOffset() + n;
    const bool grow = end >= capacity;
    // Adding n as well as the step keeps the capacity above the new end, however large the
    // request. With capacity 750000, write offset 749990 and n = 20, the end of 750010 reaches the
    // capacity, which becomes 1000020.
    const uint64_t wanted = grow ? capacity + n + GrowthStep : end;
    if (!stream_.cover(wanted)) {
        storageExhausted();
        return false;
    }
    if (grow)
        capacity_.store(wanted, std::memory_order_relaxed);
    return true;
}

void PlaybackRecorder::append(const void* data, uint64_t n)
{
    if (!Reserve(n))
        return;
    const uint64_t at = writeOffset_.load(std::memory_order_relaxed);
    copyIn(at, data, n);
    // The offset is published after the bytes are in place. A reader that acquires it through
    // WriteOffset therefore finds every byte below it written.
    writeOffset_.store(at + n, std::memory_order_release);
}

// --- Writing primitives ----------------------------------------------------------------

void PlaybackRecorder::WriteByte(uint8_t value) { append(&value, 1); }

void PlaybackRecorder::WriteFlags3(bool bit0, bool bit1, bool bit2)
{
    // Bits 3 to 7 stay 0, so ReadFlags8 can read the byte back: true, false, true is stored as 5.
    WriteByte(static_cast<uint8_t>(bit0 | bit1 << 1 | bit2 << 2));
}

void PlaybackRecorder::WriteFlags8(bool bit0, bool bit1, bool bit2, bool bit3, bool bit4, bool bit5, bool bit6,
                                   bool bit7)
{
    WriteByte(static_cast<uint8_t>(bit0 | bit1 << 1 | bit2 << 2 | bit3 << 3 | bit4 << 4 | bit5 << 5 | bit6 << 6 |
                                   bit7 << 7));
}

// The integer writers copy the value as it lies in memory, and the readers do the same in reverse,
// so the little-endian stream encoding depends on a little-endian host.
void PlaybackRecorder::WriteInt16(uint16_t value) { append(&value, sizeof value); }
void PlaybackRecorder::WriteInt32(uint32_t value) { append(&value, sizeof value); }
void PlaybackRecorder::WriteUInt64(uint64_t value) { append(&value, sizeof value); }
// A cycle before the start is stored as 0 and therefore reads back as the start cycle itself.
void PlaybackRecorder::WriteCycle(uint64_t cycle) { WriteUInt64(RelativeCycle(cycle)); }
void PlaybackRecorder::WriteEnd() { WriteUInt64(0); }

void PlaybackRecorder::WriteBlock(const void* data, uint64_t size)
{
    // Room for the count and the data is taken together, so a count is never written without the
    // bytes it announces.
    if (!Reserve(sizeof(uint64_t) + size))
        return;
    WriteUInt64(size);
    append(data, size);
}

void PlaybackRecorder::WriteString(std::string_view text)
{
    // Without a 0 in the text, find returns npos and the minimum falls back to the full size.
    const size_t length = std::min(text.find('\0'), text.size());
    if (!Reserve(length + 1))
        return;
    append(text.data(), length);
    WriteByte(0);
}

void PlaybackRecorder::WriteWString(std::string_view utf8)
{
    std::vector<uint8_t> units;
    // An upper bound: no sequence yields more 16-bit units than it has bytes, and the last two
    // bytes are for the terminator.
    units.reserve(utf8.size() * 2 + 2);
    for (size_t i = 0; i < utf8.size() && utf8[i] != '\0';)
        putUtf16(units, nextUtf8(utf8, i));
    PutLE<uint16_t>(units, 0);
    append(units.data(), units.size());
}

void PlaybackRecorder::BeginChunk(uint32_t tag)
{
    // Bytes 0 to 3 hold the tag, byte 4 the version and bytes 5 to 8 the length, which stays 0
    // until EndChunk fills it in.
    uint8_t header[ChunkHeaderBytes] = {};
    std::memcpy(header, &tag, 4);
    header[4] = ChunkVersion;
    if (!Reserve(ChunkHeaderBytes))
        return;
    const uint64_t at = writeOffset_.load(std::memory_order_relaxed);
    // There is one set of chunk positions, so chunks cannot be nested: a second BeginChunk would
    // overwrite where the first one's length belongs.
    chunkLengthPosition_ = at + 5;
    chunkPayloadStart_ = at + ChunkHeaderBytes;
    append(header, sizeof header);
    chunkOpen_ = !writeFailed_;
}

void PlaybackRecorder::EndChunk()
{
    if (!chunkOpen_)
        return;
    chunkOpen_ = false;
    const uint64_t end = writeOffset_.load(std::memory_order_relaxed);
    const uint32_t length = static_cast<uint32_t>(end - chunkPayloadStart_);
    // Overwrites the length in place and leaves the write offset alone. A chunk begun at 100 that
    // holds only an end marker has its payload at 109 and its end at 117, so 8 goes to offset 105.
    copyIn(chunkLengthPosition_, &length, sizeof length);
}

// --- Reading primitives ---------------------------------------------------------------

void PlaybackRecorder::read(void* out, uint64_t n)
{
    const uint64_t take = std::min(n, readableFrom(readOffset_));
    copyOut(readOffset_, out, take);
    if (take < n) {
        // The typed readers pass uninitialized locals, so the missing part must be filled for them
        // to return defined values.
        std::memset(static_cast<uint8_t*>(out) + take, 0, n - take);
        readOverrun_ = true;
    }
    readOffset_ += take;
}

uint32_t PlaybackRecorder::ReadChunkHeader()
{
    uint8_t header[ChunkHeaderBytes];
    // The version and length bytes are dropped unexamined. With fewer than nine bytes left, the
    // missing part of the header reads as 0.
    read(header, sizeof header);
    return GetLE<uint32_t>(header);
}

uint8_t PlaybackRecorder::ReadByte()
{
    uint8_t value;
    read(&value, 1);
    return value;
}

uint16_t PlaybackRecorder::ReadInt16()
{
    uint16_t value;
    read(&value, sizeof value);
    return value;
}

uint32_t PlaybackRecorder::ReadInt32()
{
    uint32_t value;
    read(&value, sizeof value);
    return value;
}

uint64_t PlaybackRecorder::ReadUInt64()
{
    uint64_t value;
    read(&value, sizeof value);
    return value;
}

uint64_t PlaybackRecorder::ReadCycle() { return StartCycle() + ReadUInt64(); }

uint32_t PlaybackRecorder::SkipChunk()
{
    uint8_t header[ChunkHeaderBytes];
    read(header, sizeof header);
    const uint64_t length = GetLE<uint32_t>(header + 5);
    // The length comes from the stream, so it is compared with what remains before the offset
    // moves. An overrun left from an earlier read also fails the skip, since the flag is not
    // cleared here.
    if (readOverrun_ || length > readableFrom(readOffset_)) {
        readOffset_ += readableFrom(readOffset_);
        readOverrun_ = true;
        return 0;
    }
    readOffset_ += length;
    return GetLE<uint32_t>(header);
}

void PlaybackRecorder::ReadFlags8(bool* bit0, bool* bit1, bool* bit2, bool* bit3, bool* bit4, bool* bit5, bool* bit6,
                                  bool* bit7)
{
    const uint8_t value = ReadByte();
    bool* flags[8] = {bit0, bit1, bit2, bit3, bit4, bit5, bit6, bit7};
    for (int i = 0; i < 8; ++i)
        if (flags[i])
            *flags[i] = (value >> i) & 1;
}

std::string PlaybackRecorder::ReadString()
{
    std::string text;
    for (;;) {
        const uint64_t available = readableFrom(readOffset_);
        if (available == 0) {
            readOverrun_ = true;
            return text;
        }
        // The search covers one contiguous run at a time, so a string that crosses a block
        // boundary is put together over several passes. If the stream ends before a 0, the text
        // collected so far is returned with the overrun set.
        const uint64_t run = std::min(available, stream_.runFrom(readOffset_));
        const char* p = reinterpret_cast<const char*>(&stream_[readOffset_]);
        const void* zero = std::memchr(p, 0, run);
        if (zero) {
            const uint64_t length = static_cast<uint64_t>(static_cast<const char*>(zero) - p);
            text.append(p, length);
            readOffset_ += length + 1;
            return text;
        }
        text.append(p, run);
        readOffset_ += run;
    }
}

std::string PlaybackRecorder::ReadWString()
{
    std::string text;
    char32_t high = 0;  // a pending high surrogate
    for (;;) {
        // A single leftover byte cannot form a unit; it is skipped so that the read offset ends at
        // the end of the stream.
        if (readableFrom(readOffset_) < 2) {
            readOffset_ += readableFrom(readOffset_);
            readOverrun_ = true;
            break;
        }
        const uint16_t unit = ReadInt16();
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Two high surrogates in a row: the first has lost its partner and becomes U+FFFD,
            // while the second waits for its own.
            if (high)
                putUtf8(text, Replacement);
            high = unit;
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A low
            // surrogate with nothing pending becomes U+FFFD.
            putUtf8(text, high ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : Replacement);
            high = 0;
            continue;
        }
        if (high)
            putUtf8(text, Replacement);
        high = 0;
        putUtf8(text, unit);
    }
    if (high)
        putUtf8(text, Replacement);
    return text;
}

uint64_t PlaybackRecorder::ReadBlock(void* out, uint64_t outSize)
{
    const uint64_t count = ReadUInt64();
    const uint64_t copied = std::min(count, outSize);
    read(out, copied);
    // With a stored count of 10 and room for 4, four bytes are copied, six are skipped and 10 is
    // returned, so a caller can detect a size mismatch. The skip is clamped so that the offset
    // never passes the end.
    const uint64_t skipped = std::min(count - copied, readableFrom(readOffset_));
    readOffset_ += skipped;
    if (skipped < count - copied)
        readOverrun_ = true;
    return count;
}

bool PlaybackRecorder::ReadBlock(std::vector<uint8_t>& out)
{
    const uint64_t count = ReadUInt64();
    out.clear();
    // Checked before the resize, so a wrong count cannot request more memory than the stream has
    // bytes left.
    if (count > readableFrom(readOffset_)) {
        readOffset_ += readableFrom(readOffset_);
        readOverrun_ = true;
        return false;
    }
    out.resize(count);
    read(out.data(), count);
    return true;
}

// --- Index ---------------------------------------------------------------------------

bool PlaybackRecorder::BeginIndexEntry(uint64_t cycle, uint32_t row)
{
    if (State() != RecorderState::Recording || row >= RowCount || writeFailed_)
        return false;
    IndexRow& r = rows_[row];
    const uint64_t index = r.count.load(std::memory_order_relaxed);
    if (!r.entries.cover(index + 1))
        return false;
    RecorderIndexEntry& entry = r.entries[index];
    const uint64_t relative = RelativeCycle(cycle);
    entry.kind = 1;
    entry.row = static_cast<uint8_t>(row);
    // The record starts at the current write offset, so the entry must begin before its first byte
    // is written. It stays outside the row's count until EndIndexEntry. Just one entry is open at
    // a time: beginning another first leaves this one uncounted, and its slot is reused.
    entry.offset = WriteOffset();
    entry.cycle = relative;
    entry.time = zarn::platform::FileTimeNow();
    entry.sequence = index;
    currentWriteRow_ = row;
    // A length, not a position: a record at relative cycle 0 makes the recording one cycle long.
    recordedLength_.store(relative + 1, std::memory_order_relaxed);
    return true;
}

void PlaybackRecorder::EndIndexEntry()
{
    if (currentWriteRow_ >= RowCount)
        return;
    IndexRow& r = rows_[currentWriteRow_];
    currentWriteRow_ = NoRow;
    committedLength_.store(WriteOffset(), std::memory_order_relaxed);
    const uint64_t count = r.count.load(std::memory_order_relaxed) + 1;
    // Covers one slot beyond the closed entries, for the blank entry written at the end.
    bool room = r.entries.cover(count + 1);
    if (room && count >= r.capacity.load(std::memory_order_relaxed))
        r.capacity.store(r.capacity.load(std::memory_order_relaxed) + RowGrowthStep, std::memory_order_relaxed);
    // Releasing the count after the entry's fields are filled is what lets other threads read
    // entries below it without a lock. The finished entry is counted even when there is no room
    // for another, and only then does the recording stop.
    r.count.store(count, std::memory_order_release);
    if (!room) {
        storageExhausted();
        return;
    }
    r.entries[count] = RecorderIndexEntry{};
}

bool PlaybackRecorder::SelectIndexEntry(uint32_t row, uint64_t index)
{
    if (row >= RowCount || index >= rows_[row].count.load(std::memory_order_acquire))
        return false;
    IndexRow& r = rows_[row];
    r.currentIndex = index;
    // The pointer stays usable while the row grows, because growing does not move entries.
    currentEntry_ = &r.entries[index];
    readOffset_ = currentEntry_->offset;
    readOverrun_ = false;
    return true;
}

const RecorderIndexEntry* PlaybackRecorder::NextIndexEntry(uint32_t row)
{
    if (row >= RowCount)
        return nullptr;
    IndexRow& r = rows_[row];
    const uint64_t index = r.readIndex.load(std::memory_order_relaxed);
    if (!SelectIndexEntry(row, index)) {
        r.nextCycle.store(NoCycle, std::memory_order_relaxed);
        return nullptr;
    }
    // This is the cycle of the entry being returned, not of the one after it; the read index is
    // already one ahead. At the row's end NoCycle is stored instead, and the read index stays put.
    r.nextCycle.store(currentEntry_->cycle, std::memory_order_relaxed);
    r.readIndex.store(index + 1, std::memory_order_relaxed);
    return currentEntry_;
}

int64_t PlaybackRecorder::FindIndexEntry(uint32_t row, uint64_t relativeCycle) const
{
    if (row >= RowCount)
        return -1;
    const IndexRow& r = rows_[row];
    const uint64_t n = r.count.load(std::memory_order_acquire);
    if (n == 0)
        return -1;
    // Needs the row's cycles in ascending order. The loop leaves lo on the last entry not after
    // the cycle, or on 0 when all are later. For cycles 10, 20, 20, 30, a search for 20 gives
    // index 2, 25 gives 3, 5 gives 0 and 35 gives -1.
    uint64_t lo = 0, hi = n;
    while (hi > lo + 1) {
        const uint64_t mid = (lo + hi) / 2;
        if (relativeCycle < r.entries[mid].cycle)
            hi = mid;
        else
            lo = mid;
    }
    if (r.entries[lo].cycle >= relativeCycle)
        return static_cast<int64_t>(lo);
    return lo + 1 < n ? static_cast<int64_t>(lo + 1) : -1;
}

int64_t PlaybackRecorder::lastEntryAtOrBefore(uint32_t row, uint64_t relativeCycle) const
{
    // The row is not checked here; the callers pass row 0 or a loop index below RowCount.
    const IndexRow& r = rows_[row];
    uint64_t lo = 0, hi = r.count.load(std::memory_order_acquire);
    while (lo < hi) {  // first entry after the cycle
        const uint64_t mid = (lo + hi) / 2;
        if (r.entries[mid].cycle <= relativeCycle)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo counts the entries at or before the cycle, so the last of them is one lower, and -1 means
    // none. For cycles 10, 20, 20, 30, a search for 20 ends with lo = 3 and returns 2.
    return static_cast<int64_t>(lo) - 1;
}

int64_t PlaybackRecorder::FindKeyframe(uint64_t relativeTarget) const { return lastEntryAtOrBefore(0, relativeTarget); }

// Every record of rows 1 to 7 holds its device's whole state (matrix, contacts,
// paddles, the disc), so a row starts on the last record at or before the keyframe:
// the devices apply it at once, as it is due, and the state in force at the keyframe
// is back even when it changed since (a disc ejected after recording). A row whose
// records all lie later starts on its first.
void PlaybackRecorder::PositionRows(uint64_t relativeCycle)
{
    for (uint32_t row = 0; row < RowCount; ++row) {
        IndexRow& r = rows_[row];
        int64_t index = lastEntryAtOrBefore(row, relativeCycle);
        if (index < 0)
            index = FindIndexEntry(row, relativeCycle);
        // Selecting also moves the shared read offset and current entry, so after the loop they
        // belong to the last row that had an entry. The keyframe's own data must be read before
        // this runs.
        if (index >= 0 && SelectIndexEntry(row, static_cast<uint64_t>(index))) {
            r.nextCycle.store(currentEntry_->cycle, std::memory_order_relaxed);
            r.readIndex.store(static_cast<uint64_t>(index) + 1, std::memory_order_relaxed);
        } else {
            // Reached by a row without entries: with NoCycle, RowDue does not report a record for
            // it.
            r.nextCycle.store(NoCycle, std::memory_order_relaxed);
        }
    }
}

uint64_t PlaybackRecorder::RowEntryCount(uint32_t row) const
{
    return row < RowCount ? rows_[row].count.load(std::memory_order_acquire) : 0;
}

uint64_t PlaybackRecorder::RowCapacity(uint32_t row) const
{
    return row < RowCount ? rows_[row].capacity.load(std::memory_order_relaxed) : 0;
}

uint64_t PlaybackRecorder::RowCurrentIndex(uint32_t row) const { return row < RowCount ? rows_[row].currentIndex : 0; }

uint64_t PlaybackRecorder::RowReadIndex(uint32_t row) const
{
    return row < RowCount ? rows_[row].readIndex.load(std::memory_order_relaxed) : 0;
}

void PlaybackRecorder::SetRowReadIndex(uint32_t row, uint64_t index)
{
    // The index is not compared with the count; one past the end simply makes NextIndexEntry
    // return null.
    if (row < RowCount)
        rows_[row].readIndex.store(index, std::memory_order_relaxed);
}

void PlaybackRecorder::SetRowNextCycle(uint32_t row, uint64_t cycle)
{
    if (row < RowCount)
        rows_[row].nextCycle.store(cycle, std::memory_order_relaxed);
}

bool PlaybackRecorder::IndexEntry(uint32_t row, uint64_t index, RecorderIndexEntry& entry) const
{
    if (row >= RowCount || index >= rows_[row].count.load(std::memory_order_acquire))
        return false;
    // Handing out a copy leaves the current entry and the read offset alone, which is what makes
    // this usable from other threads.
    entry = rows_[row].entries[index];
    return true;
}
