// Helpers shared by the media image tests: a flat 64 KB target memory and file
// building.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "drive/IDiscReceiver.h"
#include "core/INativeMemory.h"
#include "platform/Files.h"

namespace zarn::test {

// 64 KB of RAM that records which way each byte came in and any address outside
// $0000-$FFFF.
class FlatMemory final : public INativeMemory {
public:
    static constexpr uint8_t Fill = 0xA5;

    FlatMemory() { ram.fill(Fill); }

    void write(int32_t address, int32_t value) override { store(address, value, writes); }
    void poke(int32_t address, int32_t value) override { store(address, value, pokes); }
    // Loaders only store.
    int32_t getStart() const override { return 0; }
    int32_t getEnd() const override { return 0xFFFF; }
    bool isWriteable(int32_t) const override { return true; }
    int32_t read(int32_t) override { return ++reads, 0; }
    int32_t readWord(int32_t) override { return ++reads, 0; }
    int32_t peek(int32_t) override { return ++reads, 0; }
    SystemTrace* getTrace() const override { return nullptr; }

    std::array<uint8_t, 0x10000> ram;
    int writes = 0;
    int pokes = 0;
    int outOfRange = 0;
    int reads = 0;

private:
    void store(int32_t address, int32_t value, int& counter)
    {
        ++counter;
        if (address < 0 || address > 0xFFFF || value < 0 || value > 0xFF) {
            ++outOfRange;
            return;
        }
        ram[static_cast<size_t>(address)] = static_cast<uint8_t>(value);
    }
};

// A drive that keeps the last disc it was given.
struct FakeDrive final : IDiscReceiver {
    void insertDisc(const char* name, const uint8_t* image, size_t length) override
    {
        ++inserts;
        discName = name ? name : "";
        disc.assign(image, image + length);
    }
    int inserts = 0;
    std::string discName;
    std::vector<uint8_t> disc;
};

inline std::filesystem::path writeFixture(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    EXPECT_TRUE(zarn::platform::WriteFileAtomic(path, bytes.data(), bytes.size()));
    return path;
}

}  // namespace zarn::test
