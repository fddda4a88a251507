// G64: a disc image of GCR half-tracks, the one format the drive mechanics take in.
// Opening hands the bytes to the drive, whose mechanics check and copy them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/IDisc.h"

class IDiscReceiver;

class G64 final : public IDisc {
public:
    G64(std::string path, std::vector<uint8_t> bytes, IDiscReceiver* drive);

    void open() override;
    std::string getNextEntryName() override { return {}; }
    MediaLoadResult load(int32_t, INativeMemory&) override { return {}; }
    bool isValid() const override { return !bytes_.empty(); }

private:
    std::string path_;
    std::vector<uint8_t> bytes_;
    IDiscReceiver* drive_;  // not owned, may be null
};
