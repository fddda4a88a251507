/*
 * Builds small program files in memory, loads each into a 64 KB memory prefilled with one value,
 * and checks the reported range, the stored bytes and the untouched neighbours. Further checks
 * cover the single directory entry and validity.
 */
#include <gtest/gtest.h>

#include "MediaTestSupport.h"
#include "drive/PRG.h"

using zarn::test::FlatMemory;

namespace {

std::vector<uint8_t> program(uint16_t loadAddress, size_t bodySize)
{
    // Low byte first: $0801 becomes $01, $08. The cast drops the high bits.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(loadAddress), static_cast<uint8_t>(loadAddress >> 8)};
    for (size_t i = 0; i < bodySize; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 7 + 1));
    return bytes;
}

struct PRGCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool loaded;
    uint32_t start, end;
};

}  // namespace

TEST(PRG, LoadsAtItsAddressOrRefuses)
{
    // The end is exclusive: $0801 plus 98 body bytes gives $0863, and $FF00 plus 256 gives $10000,
    // which is why start and end are wider than 16 bits. A refused load reports 0 for both.
    const PRGCase cases[] = {
        {"basic program of 100 bytes in all", program(0x0801, 98), true, 0x0801, 0x0863},
        {"load address only", program(0xC000, 0), true, 0xC000, 0xC000},
        {"ends exactly at $FFFF", program(0xFF00, 256), true, 0xFF00, 0x10000},
        {"one byte past $FFFF", program(0xFF00, 257), false, 0, 0},
        {"load address $FFFF, 2 bytes", program(0xFFFF, 2), false, 0, 0},
        {"one byte file", {0x01}, false, 0, 0},
        {"empty file", {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PRG prg("x.prg", c.bytes);
        prg.open();
        FlatMemory memory;
        const MediaLoadResult r = prg.load(0, memory);
        EXPECT_EQ(r.loaded, c.loaded);
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(memory.outOfRange, 0);
        EXPECT_EQ(memory.writes, 0);  // loaders poke, they do not run bus cycles
        EXPECT_EQ(memory.reads, 0);
        // A refusal must come before the first poke, so a partly stored program fails here too.
        if (!c.loaded) {
            EXPECT_EQ(memory.pokes, 0);
            EXPECT_EQ(memory.ram[0], FlatMemory::Fill) << "wrapped into the zero page";
            continue;
        }
        EXPECT_EQ(memory.pokes, static_cast<int>(c.end - c.start));
        for (uint32_t a = c.start; a < c.end; ++a)
            ASSERT_EQ(memory.ram[a], c.bytes[2 + a - c.start]) << a;
        if (c.start > 0) {
            EXPECT_EQ(memory.ram[c.start - 1], FlatMemory::Fill);
        }
        if (c.end < 0x10000) {
            EXPECT_EQ(memory.ram[c.end], FlatMemory::Fill);
        }
    }
}

TEST(PRG, ListsItsPathOnce)
{
    PRG prg("/games/elite.prg", program(0x0801, 4));
    prg.open();
    EXPECT_EQ(prg.getNextEntryName(), "/games/elite.prg");
    EXPECT_EQ(prg.getNextEntryName(), "");
    // Opening again rewinds the listing, so the path comes back once more.
    prg.open();
    EXPECT_EQ(prg.getNextEntryName(), "/games/elite.prg");
    EXPECT_TRUE(prg.isValid());
    EXPECT_FALSE(PRG("e.prg", {}).isValid());
}
