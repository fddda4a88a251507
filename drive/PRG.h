// PRG: a program file, its load address (little-endian) followed by the bytes that
// go there. Loads straight into the C64's memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/IDisc.h"

class PRG final : public IDisc {
public:
    PRG(std::string path, std::vector<uint8_t> bytes);

    void open() override;
    // The file path once, then an empty name.
    std::string getNextEntryName() override;
    // Stores the program at its load address through poke. A file under 2 bytes or
    // a program that would run past $FFFF loads nothing (nothing wraps into the zero
    // page). The entry number is not used.
    MediaLoadResult load(int32_t entry, INativeMemory& memory) override;
    bool isValid() const override { return !bytes_.empty(); }

private:
    uint32_t entryCounter_ = 0;
    std::string path_;
    std::vector<uint8_t> bytes_;
};
