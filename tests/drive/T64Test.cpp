/*
 * Builds T64 tape images byte by byte and checks how the T64 class lists and loads them. makeTape
 * lays out header, directory and data; tests bend single fields or cut the result short to reach
 * the refusals. Each test calls open() before listing or loading, and FlatMemory counts what a
 * load writes. Listing and loading share one cursor in the tape object, so the order of calls
 * matters in the later tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "MediaTestSupport.h"
#include "drive/T64.h"

using zarn::test::FlatMemory;

namespace {

struct TapeEntry {
    uint16_t start;
    uint16_t end;  // exclusive; 0 means start + data size
    std::string name;
    std::vector<uint8_t> data;
    // Wider than the 32-bit field it fills, so -1 cannot collide with a real offset. An explicit
    // offset also keeps the builder from appending the data.
    int64_t offset = -1;  // -1: where the builder puts the data
};

// A tape with `maxEntries` directory slots, `usedField` in the header and the
// entries' data after the directory.
std::vector<uint8_t> makeTape(uint16_t maxEntries, uint16_t usedField, const std::vector<TapeEntry>& entries)
{
    // Zero filling leaves unused slots empty and pads short names with zeros. There must be at
    // least as many slots as entries, because entry i is written at 64 + 32 * i without a check.
    std::vector<uint8_t> t(64 + 32 * size_t{maxEntries}, 0);
    std::memcpy(t.data(), "C64S tape image file", 20);
    t[34] = static_cast<uint8_t>(maxEntries);
    t[35] = static_cast<uint8_t>(maxEntries >> 8);
    t[36] = static_cast<uint8_t>(usedField);
    t[37] = static_cast<uint8_t>(usedField >> 8);
    for (size_t i = 0; i < entries.size(); ++i) {
        const TapeEntry& e = entries[i];
        // Data goes at the current end of the image: with two slots the first entry's 40 bytes
        // start at 128 and the second's at 168.
        const uint32_t offset = e.offset >= 0 ? static_cast<uint32_t>(e.offset) : static_cast<uint32_t>(t.size());
        const uint16_t end = e.end ? e.end : static_cast<uint16_t>(e.start + e.data.size());
        uint8_t* d = &t[64 + 32 * i];
        d[0] = 1;
        d[1] = 0x82;
        d[2] = static_cast<uint8_t>(e.start);
        d[3] = static_cast<uint8_t>(e.start >> 8);
        d[4] = static_cast<uint8_t>(end);
        d[5] = static_cast<uint8_t>(end >> 8);
        for (int k = 0; k < 4; ++k)
            d[8 + k] = static_cast<uint8_t>(offset >> (8 * k));
        std::memcpy(d + 16, e.name.data(), std::min<size_t>(16, e.name.size()));
        // The insert may reallocate the vector and leave d dangling, so it has to come after the
        // last write to the slot.
        if (e.offset < 0)
            t.insert(t.end(), e.data.begin(), e.data.end());
    }
    return t;
}

std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    // Neighbouring bytes differ by 3 (seed 1 gives 1, 4, 7), so a load shifted by one byte fails
    // the comparison.
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 3);
    return v;
}

std::vector<uint8_t> prefix(std::vector<uint8_t> v, size_t n)
{
    v.resize(n);
    return v;
}

const TapeEntry First{0x0801, 0, "FIRST", bytes(40, 1)};
const TapeEntry Second{0xC000, 0, "SECOND", bytes(16, 9)};

struct T64Case {
    const char* name;
    std::vector<uint8_t> tape;
    int32_t entry;
    bool loaded;
    uint32_t start, end;
    std::vector<uint8_t> expect;  // bytes expected from start on
};

}  // namespace

TEST(T64, LoadsEntriesOrRefuses)
{
    TapeEntry longerThanFile = Second;
    longerThanFile.end = 0xC000 + 100;  // the file holds only 16 bytes
    TapeEntry offsetPastFile = First;
    // Adding the entry's 40 bytes to this offset exceeds the signed 32-bit maximum, so a bounds
    // check done in that type would overflow.
    offsetPastFile.offset = 0x7FFFFFF0;
    TapeEntry offsetAtEnd = First;
    offsetAtEnd.offset = 64 + 32;  // the end of a one-slot tape without data
    TapeEntry endBelowStart = First;
    endBelowStart.end = 0x0800;
    // The exclusive end allows 0xFFFF - 0xFF00 = 255 bytes, the last at 0xFFFE, although the file
    // holds 300.
    TapeEntry ends0xFFFF{0xFF00, 0xFFFF, "TOP", bytes(300, 4)};

    // In "used above maximum" slot 1 would begin at offset 96, where the first entry's data lies,
    // so reading it would take file data for a directory entry.
    const T64Case cases[] = {
        {"first entry", makeTape(2, 2, {First, Second}), 0, true, 0x0801, 0x0829, First.data},
        {"second entry", makeTape(2, 2, {First, Second}), 1, true, 0xC000, 0xC010, Second.data},
        {"used field 0 counts as 1", makeTape(1, 0, {First}), 0, true, 0x0801, 0x0829, First.data},
        {"entry behind the used ones", makeTape(2, 1, {First}), 1, false, 0, 0, {}},
        {"negative entry", makeTape(2, 2, {First, Second}), -1, false, 0, 0, {}},
        {"entry at maximum", makeTape(2, 2, {First, Second}), 2, false, 0, 0, {}},
        {"used above maximum", makeTape(1, 2, {First}), 1, false, 0, 0, {}},
        {"bytes cut at the end of the file", makeTape(1, 1, {longerThanFile}), 0, true, 0xC000, 0xC010,
         Second.data},
        {"offset far past the file", makeTape(1, 1, {offsetPastFile}), 0, false, 0, 0, {}},
        {"offset at the end of the file", makeTape(1, 1, {offsetAtEnd}), 0, false, 0, 0, {}},
        {"end address below start", makeTape(1, 1, {endBelowStart}), 0, false, 0, 0, {}},
        {"stops below $FFFF", makeTape(1, 1, {ends0xFFFF}), 0, true, 0xFF00, 0xFFFF,
         std::vector<uint8_t>(ends0xFFFF.data.begin(), ends0xFFFF.data.begin() + 0xFF)},
        {"header only", prefix(makeTape(1, 1, {First}), 40), 0, false, 0, 0, {}},
        {"empty file", {}, 0, false, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        T64 tape(c.tape);
        tape.open();
        FlatMemory memory;
        const MediaLoadResult r = tape.load(c.entry, memory);
        EXPECT_EQ(r.loaded, c.loaded);
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(memory.outOfRange, 0);
        EXPECT_EQ(memory.pokes, 0);
        // The count catches bytes written beyond the expected range, and for a refused entry it
        // demands no writes at all.
        EXPECT_EQ(memory.writes, static_cast<int>(c.expect.size()));
        for (size_t i = 0; i < c.expect.size(); ++i)
            ASSERT_EQ(memory.ram[c.start + i], c.expect[i]) << i;
        EXPECT_EQ(memory.ram[0], FlatMemory::Fill);
    }
}

TEST(T64, ListsUsedEntriesThenStaysEmpty)
{
    const TapeEntry third{0x1000, 0, "SIXTEEN CHARS!!!", bytes(2, 0)};
    T64 tape(makeTape(4, 3, {First, Second, third}));
    tape.open();
    EXPECT_EQ(tape.name(), "C64S tape image file");
    EXPECT_EQ(tape.getNextEntryName(), "FIRST");
    EXPECT_EQ(tape.getNextEntryName(), "SECOND");
    EXPECT_EQ(tape.getNextEntryName(), "SIXTEEN CHARS!!!");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tape.getNextEntryName(), "");  // never walks on into the empty slot
    // Opening again rewinds the cursor to the first entry.
    tape.open();
    EXPECT_EQ(tape.getNextEntryName(), "FIRST");
}

TEST(T64, LoadLeavesTheCursorBehindTheEntry)
{
    T64 tape(makeTape(2, 2, {First, Second}));
    tape.open();
    FlatMemory memory;
    ASSERT_TRUE(tape.load(0, memory).loaded);
    EXPECT_EQ(tape.getNextEntryName(), "SECOND");
    EXPECT_EQ(tape.getNextEntryName(), "");
}

TEST(T64, DirectoryPastTheEndOfTheFileIsNotRead)
{
    // Three used entries claimed, but the file ends inside the second slot.
    std::vector<uint8_t> tape = makeTape(3, 3, {First});
    // This keeps slot 0 whole and 20 of the 32 bytes of slot 1, so even the start of its name
    // field is present, yet the entry must not be listed.
    tape.resize(64 + 32 + 20);
    T64 t(tape);
    t.open();
    EXPECT_EQ(t.getNextEntryName(), "FIRST");
    EXPECT_EQ(t.getNextEntryName(), "");
    FlatMemory memory;
    EXPECT_FALSE(t.load(1, memory).loaded);
    EXPECT_FALSE(t.load(2, memory).loaded);
    EXPECT_EQ(memory.writes, 0);
}
