// Saving and restoring a memory: configuration tree and recorder chunk.
#include <vector>

#include "core/Configuration.h"
#include "core/NativeMemory.h"

bool NativeMemory::loadConfiguration(ConfigurationMap& map)
{
    int32_t start = start_;
    int32_t end = end_;
    map.GetInt("Start", start);
    map.GetInt("End", end);
    std::string data;
    if (!map.GetString("Data", data)) {
        if (static_cast<int64_t>(end) - start + 1 != static_cast<int64_t>(size_))
            return false;
        start_ = start;
        end_ = end;
        return true;
    }
    // The bus hands this memory every address of [start, end]: cells that do not
    // cover the range would be read past their end, so such data is refused.
    const uint64_t count = data.size() / 2;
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
    return true;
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

void NativeMemory::saveState(PlaybackRecorder&, int32_t) {}

bool NativeMemory::restoreState(PlaybackRecorder&, int32_t)
{
    return false;
}
