// T64: a tape archive of programs. Layout (little-endian):
//   0  32  header text, kept as the tape's name
//   34  2  maximum number of directory entries
//   36  2  used directory entries (0 counts as 1)
//   64     32-byte entries: +2 start address, +4 end address (exclusive),
//          +8 file offset of the program bytes (32 bits), +16 file name (16 bytes)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/IDisc.h"

class T64 final : public IDisc {
public:
    explicit T64(std::vector<uint8_t> bytes);

    void open() override;
    // The used entries' file names in order (each up to its first zero byte), then
    // an empty name. Entries that lie past the end of the file are not listed.
    std::string getNextEntryName() override;
    // Stores entry n's bytes through the memory's write. Refused (nothing stored,
    // not loaded) for entries outside the directory or the file, and for an end
    // address below the start; an entry whose bytes reach past the end of the file
    // is cut at the end of the file.
    MediaLoadResult load(int32_t entry, INativeMemory& memory) override;
    bool isValid() const override { return !bytes_.empty(); }

    const std::string& name() const { return name_; }
    uint32_t maxEntries() const { return maxEntries_; }
    uint32_t usedEntries() const { return usedEntries_; }

private:
    static constexpr size_t HeaderSize = 64;
    static constexpr size_t EntrySize = 32;

    bool entryInFile(uint32_t index) const;
    size_t entryOffset(uint32_t index) const { return HeaderSize + EntrySize * index; }

    uint32_t entryCursor_ = 0;  // index of the entry getNextEntryName reads next
    uint32_t entryCounter_ = 0;
    std::string name_;
    std::vector<uint8_t> bytes_;
    uint32_t maxEntries_ = 0;
    uint32_t usedEntries_ = 0;
};
