// The .zr recording file of the PlaybackRecorder, little-endian throughout:
//   "ZARN", u32 version 0x10000, u64 recorded length,
//   eight index blocks: "IDX", row number, u64 count, count entries of 40 bytes,
//   "DATA", u64 stream length n, n stream bytes.
// Offsets and cycles are kept as recorded; nothing is rebased.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <memory>

#include "core/LittleEndian.h"
#include "core/PlaybackRecorder.h"
#include "core/String.h"
#include "platform/Files.h"

namespace {

constexpr char Magic[4] = {'Z', 'A', 'R', 'N'};
constexpr uint32_t FileVersion = 0x10000;
constexpr char IndexTag[3] = {'I', 'D', 'X'};
constexpr char DataTag[4] = {'D', 'A', 'T', 'A'};
constexpr uint64_t EntryBytes = 40;

void putEntry(std::vector<uint8_t>& out, const RecorderIndexEntry& e)
{
    PutLE<uint16_t>(out, e.kind);
    out.push_back(e.row);
    PutBytes(out, e.reserved, sizeof e.reserved);
    PutLE<uint64_t>(out, e.offset);
    PutLE<uint64_t>(out, e.cycle);
    PutLE<uint64_t>(out, e.time);
    PutLE<uint64_t>(out, e.sequence);
}

RecorderIndexEntry getEntry(const uint8_t* p)
{
    RecorderIndexEntry e;
    e.kind = GetLE<uint16_t>(p);
    e.row = p[2];
    std::memcpy(e.reserved, p + 3, sizeof e.reserved);
    e.offset = GetLE<uint64_t>(p + 8);
    e.cycle = GetLE<uint64_t>(p + 16);
    e.time = GetLE<uint64_t>(p + 24);
    e.sequence = GetLE<uint64_t>(p + 32);
    return e;
}

int32_t lastError()
{
    return errno ? errno : EIO;
}

// Reads a file of known size and never asks for more than is left in it, so a
// declared count or length can not make us allocate or read beyond the file.
class FileReader {
public:
    explicit FileReader(std::FILE* file, uint64_t size) : file_(file), left_(size) {}

    uint64_t left() const { return left_; }
    bool failed() const { return failed_; }

    bool take(void* out, uint64_t n)
    {
        if (n > left_ || failed_)
            return false;
        if (std::fread(out, 1, n, file_) != n) {
            failed_ = true;
            return false;
        }
        left_ -= n;
        return true;
    }
    template <typename T>
    bool take(T& value)
    {
        uint8_t bytes[sizeof(T)];
        if (!take(bytes, sizeof bytes))
            return false;
        value = GetLE<T>(bytes);
        return true;
    }

private:
    std::FILE* file_;
    uint64_t left_;
    bool failed_ = false;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int32_t PlaybackRecorder::SaveFile(const std::filesystem::path& path) const
{
    const uint64_t length = WriteOffset();
    uint64_t entries = 0;
    uint64_t counts[RowCount];
    for (uint32_t r = 0; r < RowCount; ++r)
        entries += counts[r] = RowEntryCount(r);

    std::vector<uint8_t> file;
    file.reserve(16 + RowCount * 12 + entries * EntryBytes + 12 + length);
    PutBytes(file, Magic, sizeof Magic);
    PutLE<uint32_t>(file, FileVersion);
    PutLE<uint64_t>(file, RecordedLength());
    for (uint32_t r = 0; r < RowCount; ++r) {
        PutBytes(file, IndexTag, sizeof IndexTag);
        file.push_back(static_cast<uint8_t>(r));
        PutLE<uint64_t>(file, counts[r]);
        for (uint64_t i = 0; i < counts[r]; ++i)
            putEntry(file, rows_[r].entries[i]);
    }
    PutBytes(file, DataTag, sizeof DataTag);
    PutLE<uint64_t>(file, length);
    const size_t at = file.size();
    file.resize(at + length);
    copyOut(0, file.data() + at, length);

    errno = 0;
    if (!zarn::platform::WriteFileAtomic(path, file.data(), file.size()))
        return lastError();
    return 0;
}

int32_t PlaybackRecorder::LoadFile(const std::filesystem::path& path, std::string* error)
{
    auto refuse = [error](int32_t code, const std::string& why) {
        if (error)
            *error = why;
        return code;
    };
    errno = 0;
    std::string why;
    // Never waits on a FIFO or a device: only a regular file is opened.
    std::unique_ptr<std::FILE, FileCloser> file(zarn::platform::OpenRegularFile(path, &why));
    if (!file)
        return refuse(lastError(), why);
    std::error_code sizeError;
    const uintmax_t size = std::filesystem::file_size(path, sizeError);
    if (sizeError)
        return refuse(sizeError.value(), path.string() + ": " + sizeError.message());
    FileReader in(file.get(), size);
    auto malformed = [&](const std::string& what) {
        if (in.failed())
            return refuse(lastError(), "can not read " + path.string() + ": " + zarn::platform::ErrnoText(lastError()));
        return refuse(FileMalformed, path.string() + " is not a recording: " + what);
    };

    // Everything is read into temporaries first; the recorder changes only when
    // the whole file has been read and checked.
    char tag[4];
    uint32_t version = 0;
    uint64_t recordedLength = 0;
    if (!in.take(tag, 4) || std::memcmp(tag, Magic, 4) != 0)
        return malformed("it does not start with \"ZARN\"");
    if (!in.take(version) || version != FileVersion || !in.take(recordedLength))
        return malformed("its version is not 0x10000");

    std::vector<RecorderIndexEntry> rows[RowCount];
    bool seen[RowCount] = {};
    for (uint32_t block = 0; block < RowCount; ++block) {
        uint8_t row = 0;
        uint64_t count = 0;
        if (!in.take(tag, 3) || std::memcmp(tag, IndexTag, 3) != 0 || !in.take(row) || row >= RowCount ||
            seen[row] || !in.take(count))
            return malformed("index block " + std::to_string(block) + " is missing or damaged");
        if (count > in.left() / EntryBytes)
            return malformed("index row " + std::to_string(row) + " declares more entries than the file holds");
        seen[row] = true;
        // Entries are read in small pieces and checked as they come (every closed
        // entry has kind 1, its own row and its index as sequence), so that a
        // declared count costs memory only as far as the entries are real.
        uint8_t bytes[4096 / EntryBytes * EntryBytes];
        for (uint64_t i = 0; i < count;) {
            const uint64_t n = std::min<uint64_t>(count - i, sizeof bytes / EntryBytes);
            if (!in.take(bytes, n * EntryBytes))
                return malformed("index row " + std::to_string(row) + " is cut short");
            for (uint64_t k = 0; k < n; ++k, ++i) {
                const RecorderIndexEntry e = getEntry(bytes + k * EntryBytes);
                if (e.kind != 1 || e.row != row || e.sequence != i)
                    return malformed("entry " + std::to_string(i) + " of index row " + std::to_string(row) +
                                     " does not belong there");
                rows[row].push_back(e);
            }
        }
    }

    uint64_t length = 0;
    if (!in.take(tag, 4) || std::memcmp(tag, DataTag, 4) != 0 || !in.take(length))
        return malformed("the \"DATA\" block is missing");
    if (length > in.left())
        return malformed("the stream is longer than the rest of the file");
    if (length > MaxFileStreamBytes) {
        const auto megabytes = [](uint64_t bytes) {
            return static_cast<unsigned long long>((bytes + (1 << 20) - 1) >> 20);
        };
        return refuse(EFBIG, FormatString("%s is too large to load: its stream holds %llu MB, a recording holds at "
                                          "most %llu MB",
                                          path.string().c_str(), megabytes(length), megabytes(MaxFileStreamBytes)));
    }
    for (const auto& row : rows)
        for (const RecorderIndexEntry& e : row)
            if (e.offset > length)
                return malformed("an index entry points beyond the stream");

    // Room first: a failure here leaves the content as it was.
    uint64_t rowCapacity[RowCount];
    for (uint32_t r = 0; r < RowCount; ++r) {
        const uint64_t count = rows[r].size();
        const uint64_t capacity = RowCapacity(r);
        rowCapacity[r] = count > capacity ? count + RowGrowthStep : capacity;
        if (!rows_[r].entries.cover(std::max(rowCapacity[r], count + 1)))
            return refuse(ENOMEM, "not enough memory for the index of " + path.string());
    }
    const uint64_t capacity = length > Capacity() ? length + GrowthStep : Capacity();
    if (!stream_.cover(capacity))
        return refuse(ENOMEM, "not enough memory for the stream of " + path.string());

    // The stream is read once, straight into its place (a copy would double the
    // memory a long recording needs). What was recorded before goes first; a read
    // that fails now leaves the recorder empty.
    for (uint32_t r = 0; r < RowCount; ++r)
        rows_[r].count.store(0, std::memory_order_release);
    recordedLength_.store(0, std::memory_order_relaxed);
    writeOffset_.store(0, std::memory_order_release);
    committedLength_.store(0, std::memory_order_relaxed);
    currentEntry_ = nullptr;
    for (uint64_t at = 0; at < length;) {
        const uint64_t n = std::min(length - at, stream_.runFrom(at));
        if (!in.take(&stream_[at], n)) {
            const int32_t code = lastError();
            return refuse(code, "can not read " + path.string() + ": " + zarn::platform::ErrnoText(code) +
                                    " (the recording in memory was cleared)");
        }
        at += n;
    }

    recordedLength_.store(recordedLength, std::memory_order_relaxed);
    for (uint32_t r = 0; r < RowCount; ++r) {
        IndexRow& row = rows_[r];
        row.count.store(0, std::memory_order_release);
        for (uint64_t i = 0; i < rows[r].size(); ++i)
            row.entries[i] = rows[r][i];
        row.capacity.store(rowCapacity[r], std::memory_order_relaxed);
        row.currentIndex = 0;
        row.count.store(rows[r].size(), std::memory_order_release);
    }
    capacity_.store(capacity, std::memory_order_relaxed);
    writeOffset_.store(length, std::memory_order_release);
    committedLength_.store(length, std::memory_order_relaxed);
    return 0;
}
