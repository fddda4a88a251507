// Saving and restoring a memory: configuration tree and recorder chunk.
#include <algorithm>
#include <vector>

#include "core/Configuration.h"
#include "core/NativeMemory.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"

namespace {

// "MEM" and the memory's index as a raw byte (index 1: 4D 45 4D 01).
uint32_t MemoryChunkTag(int32_t index)
{
    return MakeChunkTag('M', 'E', 'M', static_cast<char>(index));
}

constexpr uint64_t CellWidth = 4;

}  // namespace

bool NativeMemory::loadConfiguration(ConfigurationMap& map)
{
    int32_t start = start_;
    int32_t end = end_;
    map.GetInt("Start", start);
    map.GetInt("End", end);
    const ConfigurationAttribute* data = ConfigurationMap::AsAttribute(map.Find("Data"));
    if (!data) {
        if (static_cast<int64_t>(end) - start + 1 != static_cast<int64_t>(size_))
            return false;
        start_ = start;
        end_ = end;
        rebase();
        return true;
    }
    // The bus hands this memory every address of [start, end]: cells that do not
    // cover the range would be read past their end, so such data is refused.
    const uint64_t count = data->TextSize() / 2;
    if (count == 0 || static_cast<int64_t>(end) - start + 1 != static_cast<int64_t>(count))
        return false;
    std::vector<uint8_t> bytes(count);
    map.GetData("Data", bytes.data(), bytes.size());
    if (!cells_ || size_ != count)
        allocateCells(count);
    for (uint64_t i = 0; i < count; ++i)
        cells_[i] = bytes[i];
    start_ = start;
    end_ = end;
    rebase();
    return true;
}

bool NativeMemory::fitsConfiguration(const ConfigurationMap& map, std::string* why) const
{
    int32_t start = start_;
    int32_t end = end_;
    map.GetInt("Start", start);
    map.GetInt("End", end);
    const ConfigurationAttribute* data = ConfigurationMap::AsAttribute(map.Find("Data"));
    // Whole pairs of digits, as the load counts them.
    const uint64_t count = data ? data->TextSize() / 2 : size_;
    // A memory with cells takes them from the block: without "Data" it would keep
    // the cells it has under the snapshot's state.
    if (start == start_ && end == end_ && count == size_ && (data ? cells_ != nullptr : cells_ == nullptr))
        return true;
    if (why) {
        const std::string bytes = data ? FormatString("%llu bytes of \"Data\"", static_cast<unsigned long long>(count))
                                       : std::string("no \"Data\"");
        *why = FormatString("Start $%04X, End $%04X and %s, where the memory is $%04X-$%04X (%llu bytes)",
                            static_cast<uint32_t>(start), static_cast<uint32_t>(end), bytes.c_str(),
                            static_cast<uint32_t>(start_), static_cast<uint32_t>(end_),
                            static_cast<unsigned long long>(size_));
    }
    return false;
}

void NativeMemory::saveConfiguration(ConfigurationMap& map)
{
    if (cells_) {
        std::vector<uint8_t> bytes(size_);
        for (uint64_t i = 0; i < size_; ++i)
            bytes[i] = static_cast<uint8_t>(cells_[i]);
        map.SetData("Data", bytes.data(), bytes.size());
    }
    map.SetInt("Start", start_);
    map.SetInt("End", end_);
}

void NativeMemory::saveState(PlaybackRecorder& recorder, int32_t index)
{
    recorder.BeginChunk(MemoryChunkTag(index));
    recorder.WriteUInt64(size_);
    recorder.WriteInt32(static_cast<uint32_t>(start_));
    recorder.WriteInt32(static_cast<uint32_t>(end_));
    recorder.WriteByte(cells_ ? 1 : 0);
    if (cells_) {
        recorder.WriteUInt64(size_);
        recorder.WriteUInt64(CellWidth);
        recorder.Reserve(size_);
        for (uint64_t i = 0; i < size_; ++i)
            recorder.WriteByte(static_cast<uint8_t>(cells_[i]));
    }
    recorder.WriteEnd();
    recorder.EndChunk();
}

bool NativeMemory::restoreState(PlaybackRecorder& recorder, int32_t index)
{
    if (recorder.ReadChunkHeader() != MemoryChunkTag(index)) {
        if (trace_)
            trace_->TraceError(TraceModuleGlobal, "restoreState(MEM%d)", index);
        return false;
    }
    const uint64_t size = recorder.ReadUInt64();
    const int32_t start = static_cast<int32_t>(recorder.ReadInt32());
    const int32_t end = static_cast<int32_t>(recorder.ReadInt32());
    const bool withCells = recorder.ReadByte() != 0;
    if (!withCells) {
        // A memory that has cells keeps them: the bus may hand it any address of its
        // range, so cells are never dropped under it by a damaged recording.
        if (cells_ || recorder.ReadOverrun())
            return false;
        size_ = size;
        start_ = start;
        end_ = end;
        rebase();
        recorder.ReadUInt64();
        return true;
    }
    const uint64_t count = recorder.ReadUInt64();
    recorder.ReadUInt64();  // cell width
    // The cells must cover the range exactly and lie within the stream.
    if (count != size || static_cast<int64_t>(end) - start + 1 != static_cast<int64_t>(count) ||
        count > recorder.WriteOffset() - std::min(recorder.ReadOffset(), recorder.WriteOffset()))
        return false;
    std::vector<uint8_t> bytes(count);
    for (uint64_t i = 0; i < count; ++i)
        bytes[i] = recorder.ReadByte();
    recorder.ReadUInt64();  // closing word
    if (recorder.ReadOverrun())
        return false;
    if (!cells_ || size_ != count)
        allocateCells(count);
    for (uint64_t i = 0; i < count; ++i)
        cells_[i] = bytes[i];
    size_ = size;
    start_ = start;
    end_ = end;
    rebase();
    return true;
}
