// The memory and bus model: memories, devices, bank slots and the data bus.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TraceListener.h"
#include "core/BankSlot.h"
#include "core/BlankMemory.h"
#include "core/Configuration.h"
#include "core/MOS6502.h"
#include "core/NativeDataBus.h"
#include "core/NativeDevice.h"
#include "core/NativeMemory.h"
#include "core/NativeRedirectMemory.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "platform/Random.h"

namespace {

// A small system: RAM $0000-$FFFF under an 8 KB ROM at $E000-$FFFF, and nothing else.
struct BusFixture : ::testing::Test {
    BusFixture()
    {
        trace.RegisterModule(0, "Global");
        trace.RegisterModule(1, "CPU");
        trace.RegisterModule(2, "Memory");
        trace.SetConsoleOutput(nullptr);
        std::vector<uint8_t> romBytes(8192);
        for (size_t i = 0; i < romBytes.size(); ++i)
            romBytes[i] = static_cast<uint8_t>(0xA0 + (i & 0x0F));
        rom = std::make_unique<NativeMemory>(false, "Kernal", 0xE000, 0xFFFF, romBytes.data(), romBytes.size(), &trace);
        ram = std::make_unique<NativeMemory>(true, "RAM", 0x0000, 0xFFFF, nullptr, 0, &trace);
        ramSlot.set(ram.get(), ram.get());
        romSlot.set(rom.get(), ram.get());
        bus.map(0x0000, 0xDFFF, &ramSlot);
        bus.map(0xE000, 0xFFFF, &romSlot);
    }

    SystemTrace trace{nullptr, "C64"};
    std::unique_ptr<NativeMemory> rom, ram;
    BankSlot ramSlot, romSlot;
    NativeDataBus bus{&trace};
};

TEST_F(BusFixture, AddressTable)
{
    ram->poke(0x0000, 0x11);
    ram->poke(0x1234, 0x22);
    ram->poke(0xE000, 0x33);  // RAM below the ROM
    struct Case {
        const char* what;
        int32_t address;
        int32_t read;
        int32_t peek;
    } cases[] = {
        {"RAM", 0x1234, 0x22, 0x22},
        {"ROM", 0xE000, 0xA0, 0xA0},
        {"ROM top", 0xFFFF, 0xAF, 0xAF},
        {"beyond the bus", 0x10000, 255, 255},
        {"far beyond", 0x7FFFFFFF, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bus.read(c.address), c.read);
        EXPECT_EQ(bus.peek(c.address), c.peek);
    }
    EXPECT_EQ(bus.readWord(0x10000), 255);  // a word beyond the bus reads 255 as well
    EXPECT_TRUE(bus.isWriteable(0x10000));
}

TEST_F(BusFixture, WritesWrapTo16Bits)
{
    bus.write(0x10000, 0x5A);
    EXPECT_EQ(ram->peek(0x0000), 0x5A);
    bus.poke(0x11234, 0x6B);
    EXPECT_EQ(ram->peek(0x1234), 0x6B);
}

TEST_F(BusFixture, RomSlotReadsRomAfterAWrite)
{
    bus.write(0xE123, 0x42);
    EXPECT_EQ(ram->peek(0xE123), 0x42);  // the write went to the RAM below
    EXPECT_EQ(bus.read(0xE123), 0xA3);    // and the ROM still answers
    EXPECT_TRUE(bus.isWriteable(0xE123));  // the write side is RAM
    // One assignment remaps the whole range: RAM is seen through.
    romSlot.set(ram.get(), ram.get());
    EXPECT_EQ(bus.read(0xE123), 0x42);
}

TEST_F(BusFixture, UnmappedAddressesRead255AndIgnoreWrites)
{
    bus.map(0xD000, 0xDFFF, nullptr);
    ram->poke(0xD020, 0x01);
    bus.write(0xD020, 0x77);
    EXPECT_EQ(ram->peek(0xD020), 0x01);
    EXPECT_EQ(bus.read(0xD020), 255);
    EXPECT_EQ(bus.peek(0xD020), 255);
    EXPECT_EQ(bus.readWord(0xD020), 0xFFFF);
    EXPECT_FALSE(bus.isWriteable(0xD020));
    bus.poke(0xD020, 0x77);

    // A fresh bus has nothing mapped at all, and a slot half given is half unmapped.
    NativeDataBus empty(&trace);
    EXPECT_EQ(empty.read(0x8000), 255);
    empty.write(0x8000, 1);
    BankSlot readOnly(rom.get(), nullptr);
    empty.map(0xE000, 0xFFFF, &readOnly);
    EXPECT_EQ(empty.read(0xE001), 0xA1);
    empty.write(0xE001, 0);
    EXPECT_FALSE(empty.isWriteable(0xE001));
}

TEST_F(BusFixture, WordReadAtTheEndOfAMemoryStaysInsideIt)
{
    // $FFFF/$0000: the ROM's last byte, the high byte from RAM at $0000.
    ram->poke(0x0000, 0x12);
    EXPECT_EQ(bus.readWord(0xFFFF), 0x12AF);
    EXPECT_EQ(bus.readWord(0xFFFC), 0xADAC);
}

TEST_F(BusFixture, EntryMaskMirrorsARange)
{
    auto colour = std::make_unique<NativeMemory>(true, "Color", 0xD800, 0xD8FF, nullptr, 0, &trace);
    BankSlot slot(colour.get(), colour.get());
    bus.map(0xD900, 0xD9FF, &slot, 0xD8FF);
    bus.write(0xD905, 0x0E);
    EXPECT_EQ(colour->peek(0xD805), 0x0E);
}

TEST_F(BusFixture, TracesAccessesOnlyAtDebugLevel)
{
    zarn::test::RecordingTraceListener listener;
    trace.AddTraceCallback(&listener);
    bus.entry(0x0013).setLabel("Current IO device");
    bus.read(0x0013);
    EXPECT_TRUE(listener.lines.empty());
    EXPECT_FALSE(trace.MemoryHooksActive());

    trace.SetTraceLevel(2, 5);
    ASSERT_TRUE(trace.MemoryHooksActive());
    ram->poke(0x0013, 0x08);
    ram->poke(0x0014, 0x09);
    bus.read(0x0013);
    bus.read(0x0200);
    bus.write(0x0013, 0x01);
    bus.write(0x0200, 0x02);
    bus.readWord(0x0013);
    bus.readWord(0x0200);
    bus.peek(0x0013);
    bus.poke(0x0013, 0x08);
    trace.RemoveTraceCallback(&listener);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"V", "Read $0013=$08 Current IO device"},
        {"D", "Read $0200=$FF"},
        {"D", "Write $0013=$01 Current IO device"},
        {"D", "Write $0200=$02"},
        {"D", "Read $0013=$0901 Current IO device"},
    };
    ASSERT_EQ(listener.lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(listener.lines[i].level, expected[i].first);
        EXPECT_EQ(listener.lines[i].text, expected[i].second);
    }
}

// --- Memories ---------------------------------------------------------------

TEST(NativeMemoryTest, PowerOnPattern)
{
    zarn::platform::Random random(1234);
    NativeMemory ram(true, "RAM", 0, 0xFFFF, nullptr, 0, nullptr);
    ram.fillPowerOnPattern(random);
    zarn::platform::Random again(1234);
    for (int32_t a = 0; a < 0x10000; ++a) {
        const int32_t low = a & 0xFF;
        if (low == 0x13 || low == 0x53 || low == 0x93 || low == 0xD3) {
            ASSERT_EQ(ram.peek(a), again.nextByte()) << a;  // the generator's bytes, in order
        } else {
            ASSERT_EQ(ram.peek(a), (a & 0x40) ? 0 : 255) << a;
        }
    }
    EXPECT_EQ(ram.peek(0x00), 255);
    EXPECT_EQ(ram.peek(0x3F), 255);
    EXPECT_EQ(ram.peek(0x40), 0);
    EXPECT_EQ(ram.peek(0x7F), 0);
}

TEST(NativeMemoryTest, PowerOnPatternUsesTheSystemsGenerator)
{
    SystemTrace a(nullptr, "A"), b(nullptr, "B");
    a.GetRandom().reseed(7);
    b.GetRandom().reseed(7);
    NativeMemory first(true, "RAM", 0, 0x3FF, nullptr, 0, &a);
    NativeMemory second(true, "RAM", 0, 0x3FF, nullptr, 0, &b);
    for (int32_t i = 0; i < 0x400; ++i)
        ASSERT_EQ(first.peek(i), second.peek(i));
}

// Memories that end inside a page: the pattern stops at the last cell, and only the
// random cells that exist draw from the generator.
TEST(NativeMemoryTest, PowerOnPatternOfAPartPage)
{
    const struct {
        int32_t size;
        int32_t draws;
    } cases[] = {{0x13, 0}, {0x14, 1}, {0x1D3, 7}, {0x1D4, 8}, {0x101, 4}};
    for (const auto& c : cases) {
        zarn::platform::Random random(99);
        NativeMemory ram(true, "RAM", 0x400, 0x400 + c.size - 1, nullptr, 0, nullptr);
        ram.fillPowerOnPattern(random);
        zarn::platform::Random again(99);
        int32_t draws = 0;
        for (int32_t i = 0; i < c.size; ++i) {
            const int32_t low = i & 0xFF;
            const bool noisy = low == 0x13 || low == 0x53 || low == 0x93 || low == 0xD3;
            draws += noisy ? 1 : 0;
            ASSERT_EQ(ram.peek(0x400 + i), noisy ? again.nextByte() : (i & 0x40) ? 0 : 255) << c.size << " " << i;
        }
        EXPECT_EQ(draws, c.draws) << c.size;
        EXPECT_EQ(random.next(), again.next()) << c.size;  // no draws for cells past the end
    }
}

// Cells past the initial bytes start at 0 even where the allocator hands back a
// block that held other bytes.
TEST(NativeMemoryTest, CellsPastTheInitialBytesAreZero)
{
    auto used = std::make_unique<NativeMemory>(true, "RAM", 0, 0xFF, nullptr, 0, nullptr);
    for (int32_t i = 0; i < 0x100; ++i)
        used->poke(i, 0xA5);
    used.reset();
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    NativeMemory rom(false, "ROM", 0, 0xFF, bytes, sizeof(bytes), nullptr);
    for (int32_t i = 0; i < 0x100; ++i)
        ASSERT_EQ(rom.peek(i), i < 16 ? i + 1 : 0) << i;
}

TEST(NativeMemoryTest, InitialBytesAndWriteCallback)
{
    struct Recorder : INativeMemoryWriteCallback {
        void onWrite(NativeMemory*, int32_t address, int32_t value) override { writes.push_back({address, value}); }
        std::vector<std::pair<int32_t, int32_t>> writes;
    } recorder;
    const uint8_t bytes[] = {1, 2, 3};
    NativeMemory rom(false, "ROM", 0x100, 0x104, bytes, 3, nullptr);
    EXPECT_EQ(rom.getSize(), 5u);
    EXPECT_EQ(rom.peek(0x102), 3);
    EXPECT_EQ(rom.readWord(0x100), 0x0201);
    rom.setWriteCallback(&recorder);
    rom.write(0x101, 9);  // no write protection in the memory itself
    rom.poke(0x103, 8);
    EXPECT_EQ(rom.peek(0x101), 9);
    ASSERT_EQ(recorder.writes.size(), 2u);
    EXPECT_EQ(recorder.writes[1], std::make_pair(0x103, 8));
    EXPECT_FALSE(rom.isWriteable(0x101));
}

TEST(NativeMemoryTest, AWatchedRangeLimitsTheCallbackAndEveryWritePathStoresTheCell)
{
    struct Recorder : INativeMemoryWriteCallback {
        void onWrite(NativeMemory*, int32_t address, int32_t) override { heard.push_back(address); }
        std::vector<int32_t> heard;
    } recorder;
    NativeMemory ram(true, "RAM", 0x1000, 0x10FF, nullptr, 0, nullptr);
    const auto writeEach = [&ram] {
        // The bus's direct write and the memory's own, at both edges of 0x1010..0x1020.
        for (int32_t address : {0x100F, 0x1010, 0x1020, 0x1021})
            ram.plainWrite(address, address & 0xFF);
        for (int32_t address : {0x1000, 0x1015, 0x10FF})
            ram.write(address, 7);
    };
    const struct {
        bool withCallback;
        int32_t first;
        int32_t last;
        std::vector<int32_t> heard;
        int32_t gapFirst = 1, gapLast = 0;  // no gap
    } cases[] = {
        {true, 0x1010, 0x1020, {0x1010, 0x1020, 0x1015}},
        {true, 0x1020, 0x1010, {}},  // an empty range
        {false, 0x1010, 0x1020, {}},  // no callback, whatever the range
        {true, 0x1000, 0x10FF, {0x100F, 0x1010, 0x1020, 0x1021, 0x1000, 0x1015, 0x10FF}},
        // A gap leaves out its own cells, up to both its edges, and nothing else.
        {true, 0x1000, 0x10FF, {0x100F, 0x1021, 0x1000, 0x10FF}, 0x1010, 0x1020},
        {true, 0x1010, 0x1020, {0x1010, 0x1020}, 0x1011, 0x101F},
        {true, 0x1010, 0x1020, {0x1010, 0x1020, 0x1015}, 0x1011, 0x1010},  // an empty gap
    };
    for (const auto& c : cases) {
        recorder.heard.clear();
        ram.setWriteCallback(c.withCallback ? &recorder : nullptr, c.first, c.last, c.gapFirst, c.gapLast);
        writeEach();
        EXPECT_EQ(recorder.heard, c.heard) << std::hex << c.first << ".." << c.last << " gap " << c.gapFirst
                                           << ".." << c.gapLast;
        EXPECT_EQ(ram.peek(0x1021), 0x21);
        EXPECT_EQ(ram.peek(0x1015), 7);
    }
    // Without a range the callback hears of everything again.
    recorder.heard.clear();
    ram.setWriteCallback(&recorder);
    writeEach();
    EXPECT_EQ(recorder.heard.size(), 7u);
}

TEST(NativeMemoryTest, AliasSharesCellsAndOutlivesTheOriginal)
{
    auto ram = std::make_unique<NativeMemory>(true, "RAM", 0, 0xFF, nullptr, 0, nullptr);
    NativeMemory alias(ram.get(), "Mirror");
    NativeMemory sameName(ram.get(), nullptr);
    EXPECT_STREQ(alias.getName(), "Mirror");
    EXPECT_STREQ(sameName.getName(), "RAM");
    EXPECT_TRUE(alias.hasSharedCells());
    ram->poke(0x10, 0x42);
    EXPECT_EQ(alias.peek(0x10), 0x42);
    ram.reset();
    EXPECT_EQ(alias.peek(0x10), 0x42);

    NativeMemory unknown(nullptr, nullptr);
    EXPECT_STREQ(unknown.getName(), "Unknown");
    EXPECT_EQ(unknown.getSize(), 0u);
}

TEST(NativeMemoryTest, BlankAndRedirect)
{
    BlankMemory blank(nullptr);
    blank.poke(0x1234, 7);
    EXPECT_EQ(blank.read(0x1234), 255);
    EXPECT_EQ(blank.readWord(0x1234), 0xFFFF);
    blank.write(0x1234, 9);
    EXPECT_EQ(blank.peek(0x1234), 7);

    NativeRedirectMemory window("Window", nullptr);
    EXPECT_EQ(window.read(0x8000), 0);  // 0, not 255, without a target
    window.write(0x8000, 1);
    const uint8_t bytes[] = {0x55, 0x66};
    NativeMemory bank(false, "Bank", 0x8000, 0x9FFF, bytes, 2, nullptr);
    window.setTarget(&bank);
    EXPECT_EQ(window.getStart(), 0x8000);
    EXPECT_EQ(window.getEnd(), 0x9FFF);
    EXPECT_EQ(window.getSize(), 0x2000u);
    EXPECT_EQ(window.readWord(0x8000), 0x6655);
    window.setTarget(nullptr);
    EXPECT_EQ(window.getSize(), 0u);
    EXPECT_EQ(window.peek(0x8000), 0);
}

TEST(NativeMemoryTest, CopyHighBank)
{
    std::vector<uint8_t> source(8192);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i >> 8);
    NativeMemory cartridge(false, "ROMH", 0, 8191, source.data(), source.size(), nullptr);
    NativeMemory view(true, "View", 0, 0x3FFF, nullptr, 0, nullptr);
    view.copyHighBank(0x3000, cartridge);
    EXPECT_EQ(view.peek(0x3000), 0x10);
    EXPECT_EQ(view.peek(0x3FFE), 0x1F);

    NativeMemory small(true, "Small", 0, 0xFFF, nullptr, 0, nullptr);
    const int32_t before = small.peek(0);
    small.copyHighBank(0, NativeMemory(false, "Tiny", 0, 4095, source.data(), 4096, nullptr));
    EXPECT_EQ(small.peek(0), before);  // a source under 8 KB copies nothing
}

TEST(NativeDeviceTest, ReadCallbackAndNoPins)
{
    struct Reads : INativeMemoryReadCallback {
        void onRead(NativeMemory*, int32_t address, int32_t) override { reads.push_back(address); }
        void onReadWord(NativeMemory*, int32_t address, int32_t value) override { words.push_back({address, value}); }
        std::vector<int32_t> reads;
        std::vector<std::pair<int32_t, int32_t>> words;
    } reads;
    NativeDevice device("CIA1", 0xDC00, 0xDC0F, 1, nullptr);
    EXPECT_EQ(device.getDeviceId(), 1);
    EXPECT_TRUE(device.isWriteable(0xDC00));
    device.setReadCallback(&reads);
    device.poke(0xDC04, 0x34);
    device.poke(0xDC05, 0x12);
    EXPECT_EQ(device.readWord(0xDC04), 0x1234);
    EXPECT_EQ(reads.reads, (std::vector<int32_t>{0xDC04, 0xDC05}));
    EXPECT_EQ(reads.words.at(0), std::make_pair(0xDC04, 0x1234));
    try {
        device.setPins(1, 0, 0xFF);
        FAIL() << "setPins must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No pins for device");
    }
    EXPECT_THROW(device.getPins(1), std::runtime_error);
    device.clock(1);
    device.setBusAvailable(true);
    device.setNTSC(true);
}

TEST(NativeMemoryState, ConfigurationRoundTripAndRefusedData)
{
    const uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x42};
    NativeMemory saved(true, "RAM", 0x10, 0x13, bytes, 4, nullptr);
    ConfigurationMap map;
    saved.saveConfiguration(map);
    std::string data;
    ASSERT_TRUE(map.GetString("Data", data));
    EXPECT_EQ(data, "0AFF0042");

    NativeMemory loaded(true, "RAM", 0x10, 0x13, nullptr, 0, nullptr);
    EXPECT_TRUE(loaded.loadConfiguration(map));
    for (int32_t a = 0x10; a <= 0x13; ++a)
        EXPECT_EQ(loaded.peek(a), saved.peek(a));

    // Data that does not cover the range would be read past its end: refused whole.
    ConfigurationMap bad;
    bad.SetString("Data", "0102");
    bad.SetInt("Start", 0x10);
    bad.SetInt("End", 0x13);
    EXPECT_FALSE(loaded.loadConfiguration(bad));
    EXPECT_EQ(loaded.getSize(), 4u);
    EXPECT_EQ(loaded.peek(0x13), 0x42);
}

// A memory that takes another range and size from a saved form is read and written
// by its bank slot's direct path at the new cells, as read and peek see them.
TEST(NativeMemoryState, LoadedRangeReachesTheSlotsDirectPath)
{
    const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    NativeMemory source(true, "RAM", 0x20, 0x27, bytes, 8, nullptr);
    ConfigurationMap map;
    source.saveConfiguration(map);
    PlaybackRecorder recorder(nullptr);
    source.saveState(recorder, 1);
    for (const bool fromChunk : {false, true}) {
        SCOPED_TRACE(fromChunk ? "recorder chunk" : "configuration");
        NativeMemory loaded(true, "RAM", 0x10, 0x13, nullptr, 0, nullptr);
        recorder.SetReadOffset(0);
        ASSERT_TRUE(fromChunk ? loaded.restoreState(recorder, 1) : loaded.loadConfiguration(map));
        const BankSlot slot(&loaded, &loaded);
        for (int32_t a = 0x20; a <= 0x27; ++a) {
            EXPECT_EQ(slot.read(a), bytes[a - 0x20]) << a;
            slot.write(a, a);
            EXPECT_EQ(loaded.peek(a), a) << a;
        }
    }
}

TEST(NativeMemoryState, RecorderChunkRoundTrip)
{
    SystemTrace trace(nullptr, "C64");
    trace.RegisterModule(0, "Global");
    trace.SetConsoleOutput(nullptr);
    zarn::test::RecordingTraceListener listener;
    trace.AddTraceCallback(&listener);
    PlaybackRecorder recorder(nullptr);

    NativeMemory saved(true, "RAM", 0x0800, 0x0BFF, nullptr, 0, &trace);
    saved.poke(0x0800, 0x12);
    saved.saveState(recorder, 1);
    NativeRedirectMemory window("Window", &trace);  // no cells of its own
    window.saveState(recorder, 2);

    // Header: "MEM" and the index as a raw byte, version 1, the payload length
    // (size, start, end, flag, count, width, the bytes, the closing word).
    recorder.SetReadOffset(0);
    const uint8_t header[] = {0x4D, 0x45, 0x4D, 0x01, 0x01};
    for (uint8_t b : header)
        EXPECT_EQ(recorder.ReadByte(), b);
    EXPECT_EQ(recorder.ReadInt32(), 8u + 4 + 4 + 1 + 8 + 8 + 0x400 + 8);

    recorder.SetReadOffset(0);
    NativeMemory restored(true, "RAM", 0x0800, 0x0BFF, nullptr, 0, &trace);
    ASSERT_TRUE(restored.restoreState(recorder, 1));
    for (int32_t a = 0x0800; a <= 0x0BFF; ++a)
        ASSERT_EQ(restored.peek(a), saved.peek(a)) << a;
    NativeRedirectMemory otherWindow("Window", &trace);
    EXPECT_TRUE(otherWindow.restoreState(recorder, 2));
    EXPECT_FALSE(otherWindow.hasCells());

    // A chunk of another memory is reported and refused.
    recorder.SetReadOffset(0);
    EXPECT_FALSE(restored.restoreState(recorder, 2));
    ASSERT_EQ(listener.lines.size(), 1u);
    EXPECT_EQ(listener.lines[0].level, "E");
    EXPECT_EQ(listener.lines[0].text, "restoreState(MEM2)");

    // A chunk whose cells run past the end of the stream changes nothing.
    PlaybackRecorder damaged(nullptr);
    damaged.BeginChunk(MakeChunkTag('M', 'E', 'M', 1));
    damaged.WriteUInt64(0x400);
    damaged.WriteInt32(0x0800);
    damaged.WriteInt32(0x0BFF);
    damaged.WriteByte(1);
    damaged.WriteUInt64(0x400);
    damaged.WriteUInt64(4);
    for (int i = 0; i < 16; ++i)
        damaged.WriteByte(0x77);
    damaged.EndChunk();
    damaged.SetReadOffset(0);
    EXPECT_FALSE(restored.restoreState(damaged, 1));
    EXPECT_EQ(restored.peek(0x0800), 0x12);
    trace.RemoveTraceCallback(&listener);
}

// A chip-like memory: its reads (and peeks) are its own, not its cells, so a read
// that wrongly takes the direct path of a plain memory shows.
class ScrambledMemory final : public NativeMemory {
public:
    using NativeMemory::NativeMemory;
    int32_t read(int32_t address) override { return NativeMemory::read(address) ^ 0x5A; }
    int32_t peek(int32_t address) override { return NativeMemory::peek(address) ^ 0x5A; }
};

std::string hexBytes(zarn::platform::Random& random, int32_t count)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t b = random.nextByte();
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// A trace with the memory module for the processor's direct-path tests, its lines recorded,
// and a RAM write callback that records the addresses it hears.
struct ProcessorTrace {
    struct Recorder : INativeMemoryWriteCallback {
        void onWrite(NativeMemory*, int32_t address, int32_t) override { heard.push_back(address); }
        std::vector<int32_t> heard;
    };
    ProcessorTrace()
    {
        trace.RegisterModule(0, "Global");
        trace.RegisterModule(1, "CPU");
        trace.RegisterModule(2, "Memory");
        trace.SetConsoleOutput(nullptr);
        trace.AddTraceCallback(&listener);
    }
    ~ProcessorTrace() { trace.RemoveTraceCallback(&listener); }
    size_t writeLinesSince(size_t first) const
    {
        return static_cast<size_t>(std::count_if(
            listener.lines.begin() + static_cast<std::ptrdiff_t>(first), listener.lines.end(),
            [](const zarn::test::TraceRecord& r) { return r.text.rfind("Write", 0) == 0; }));
    }
    SystemTrace trace{nullptr, "C64"};
    zarn::test::RecordingTraceListener listener;
};

// The processor reads plain RAM and ROM pages straight from their cells. Through
// random remaps (whole and partial pages, masks, single addresses), slots switched
// between plain and chip memories, a memory reloaded at another range and size, and
// trace and watch hooks switched on and off, each LDA must read what the bus's own
// read gives and, while a hook is on, pass through it.
TEST(NativeDataBusDirect, ProcessorReadsMatchTheBusThroughRemapsReloadsAndHooks)
{
    ProcessorTrace traced;
    SystemTrace& trace = traced.trace;
    zarn::test::RecordingTraceListener& listener = traced.listener;

    NativeMemory ramA(true, "RAMA", 0, 0xFFFF, nullptr, 0, &trace);
    NativeMemory ramB(true, "RAMB", 0, 0xFFFF, nullptr, 0, &trace);
    NativeMemory ramB2(&ramB, "RAMB2");  // the same cells under a second name
    ScrambledMemory chip(true, "Chip", 0, 0xFFFF, nullptr, 0, &trace);
    NativeMemory code(true, "Code", 0x0200, 0x02FF, nullptr, 0, &trace);
    NativeMemory window(true, "Window", 0x4000, 0x40FF, nullptr, 0, &trace);
    zarn::platform::Random random(13);
    for (NativeMemory* m : {&ramA, &ramB, static_cast<NativeMemory*>(&chip)})
        for (int32_t a = 0; a <= 0xFFFF; ++a)
            m->poke(a, random.nextByte());
    INativeMemory* const choices[] = {&ramA, &ramB, &ramB2, &chip};

    NativeDataBus bus(&trace);
    BankSlot slots[4], codeSlot(&code, &code), windowSlot(&window, &window);
    for (int32_t i = 0; i < 4; ++i) {
        slots[i].set(&ramA, &ramA);
        bus.map(i * 0x4000, i * 0x4000 + 0x3FFF, &slots[i]);
    }
    bus.map(0x4000, 0x40FF, &windowSlot);
    bus.map(0x0200, 0x02FF, &codeSlot);
    int32_t windowStart = 0x4000, windowSize = 0x100;
    code.poke(0x0200, 0xAD);  // LDA abs

    MOS6502 cpu(nullptr, bus, &trace);
    const uint32_t masks[] = {0xFFFF, 0x07FF, 0xFEFF, 0xFFF0, 0x7FFF};
    const auto randomOutsideCode = [&random] {
        int32_t a;
        do
            a = static_cast<int32_t>(random.next() & 0xFFFF);
        while ((a >> 8) == 0x02);
        return a;
    };
    bool memoryTrace = false, watch = false;
    uint64_t cycle = 0;
    for (int32_t round = 0; round < 4000; ++round) {
        switch (random.next() % 7) {
        case 0:  // a bank switch: the slot's read side
            slots[random.next() % 4].setRead(choices[random.next() % 4]);
            break;
        case 1: {  // a range, whole pages or not, with a mask
            const int32_t first = randomOutsideCode();
            const int32_t last = std::min<int32_t>(0xFFFF, first + static_cast<int32_t>(random.next() % 0x900));
            if (first <= 0x02FF && last >= 0x0200)
                break;
            if (first <= windowStart + windowSize - 1 && last >= windowStart)
                break;
            bus.map(first, last, &slots[random.next() % 4], masks[random.next() % 5]);
            break;
        }
        case 2: {  // one address
            const int32_t a = randomOutsideCode();
            if (a >= windowStart && a < windowStart + windowSize)
                break;
            if (random.next() & 1)
                bus.entry(a).setMask(masks[random.next() % 5]);
            else
                bus.entry(a).setSlot(&slots[random.next() % 4]);
            break;
        }
        case 3: {  // the window moves and is reloaded, its cells reallocated on a new size
            bus.map(windowStart, windowStart + windowSize - 1, &slots[0], 0xFFFF);
            windowSize = (random.next() & 1) ? 0x100 : 0x200;
            do
                windowStart = randomOutsideCode() & 0xFE00;
            while (windowStart == 0x0200 || windowStart == 0);
            bus.map(windowStart, windowStart + windowSize - 1, &windowSlot);
            ConfigurationMap map;
            map.SetInt("Start", windowStart);
            map.SetInt("End", windowStart + windowSize - 1);
            map.SetString("Data", hexBytes(random, windowSize));
            ASSERT_TRUE(window.loadConfiguration(map));
            break;
        }
        case 4:
            memoryTrace = !memoryTrace;
            trace.SetTraceLevel(2, memoryTrace ? 5 : 0);
            break;
        case 5:
            watch = !watch;
            if (watch)
                ASSERT_TRUE(trace.AddCondition(SystemMaskC64, 1,
                                               {TraceCondition{TraceVarCpuMRA, TraceOpGreaterOrEqual, 0, true, false}},
                                               TraceActionDo, "read", false, true, true));
            else
                trace.RemoveCondition(1);
            break;
        default:  // a plain memory changes under the bus
            ramB.poke(randomOutsideCode(), random.nextByte());
            break;
        }

        const int32_t target = randomOutsideCode();
        code.poke(0x0201, target & 0xFF);
        code.poke(0x0202, target >> 8);
        cpu.ProgramCount = 0x0200;
        const auto memoryLines = [&listener] {
            return std::count_if(listener.lines.begin(), listener.lines.end(),
                                 [](const zarn::test::TraceRecord& r) { return r.module == "Memory"; });
        };
        const auto lines = memoryLines();
        const size_t calls = listener.calls.size();
        for (int i = 0; i < 4; ++i)
            cpu.clock(++cycle);
        ASSERT_EQ(cpu.NextOpIndex, 0);
        ASSERT_EQ(cpu.RegA, bus.peek(target)) << "round " << round << " address " << target;
        // The opcode and operand fetches and the read: each hook sees all four.
        if (memoryTrace) {
            EXPECT_EQ(memoryLines() - lines, 4) << "round " << round;
        }
        if (watch) {
            EXPECT_EQ(listener.calls.size() - calls, 4u) << "round " << round;
        }
    }
}

// The zero page is read directly address by address: a page split for two chip
// addresses (as the C64's processor port at $00-$01) must still send those two, and
// every address remapped on its own later, to the bus, and with the memory trace on,
// every read.
TEST(NativeDataBusDirect, ZeroPageReadsKeepTheAddressesOfASplitPageApart)
{
    ProcessorTrace traced;
    SystemTrace& trace = traced.trace;
    zarn::test::RecordingTraceListener& listener = traced.listener;

    NativeMemory ram(true, "RAM", 0, 0xFFFF, nullptr, 0, &trace);
    ScrambledMemory port(true, "Port", 0, 0xFFFF, nullptr, 0, &trace);
    zarn::platform::Random random(7);
    for (NativeMemory* m : {&ram, static_cast<NativeMemory*>(&port)})
        for (int32_t a = 0; a <= 0xFFFF; ++a)
            m->poke(a, random.nextByte());
    NativeDataBus bus(&trace);
    BankSlot ramSlot(&ram, &ram), portSlot(&port, &port);
    bus.map(0x0000, 0xFFFF, &ramSlot);
    bus.map(0x0000, 0x0001, &portSlot);
    MOS6502 cpu(nullptr, bus, &trace);

    const auto zp = [&bus](int32_t a) { return bus.peek(a & 0xFF); };
    const auto pointer = [&zp](int32_t a) { return zp(a) | (zp(a + 1) << 8); };
    const struct {
        const char* name;
        uint8_t opcode, operand, x, y;
        int32_t operandAddress;  // computed by the bus, -1: from the pointer
    } cases[] = {
        {"LDA $01", 0xA5, 0x01, 0, 0, 0x01},
        {"LDA $10", 0xA5, 0x10, 0, 0, 0x10},
        {"LDA $FF,X to $00", 0xB5, 0xFF, 1, 0, 0x00},
        {"LDA $0F,X", 0xB5, 0x0F, 1, 0, 0x10},
        {"LDA ($FF),Y", 0xB1, 0xFF, 0, 3, -1},
        {"LDA ($0F),Y", 0xB1, 0x0F, 0, 0xF0, -1},
        {"LDA ($FE,X) to $00", 0xA1, 0xFE, 2, 0, -1},
        {"LDA ($0E,X)", 0xA1, 0x0E, 2, 0, -1},
    };
    const char* const phases[] = {"split for $00-$01", "$10 to the chip", "$0F masked to $0F & $07",
                                  "memory trace on"};
    uint64_t cycle = 0;
    for (int32_t phase = 0; phase < 4; ++phase) {
        if (phase == 1)
            bus.entry(0x10).setSlot(&portSlot);
        if (phase == 2)
            bus.entry(0x0F).setMask(0x07);
        if (phase == 3)
            trace.SetTraceLevel(2, 5);
        for (const auto& c : cases) {
            ram.poke(0x0300, c.opcode);
            ram.poke(0x0301, c.operand);
            cpu.ProgramCount = 0x0300;
            cpu.RegX = c.x;
            cpu.RegY = c.y;
            int32_t expected;
            if (c.operandAddress >= 0)
                expected = bus.peek(c.operandAddress);
            else if (c.opcode == 0xB1)
                expected = bus.peek((pointer(c.operand) + c.y) & 0xFFFF);
            else
                expected = bus.peek(pointer(c.operand + c.x));
            const size_t lines = listener.lines.size();
            int32_t cycles = 0;
            do {
                cpu.clock(++cycle);
                ++cycles;
            } while (cpu.NextOpIndex != 0 && cycles < 10);
            ASSERT_EQ(cpu.NextOpIndex, 0) << c.name;
            EXPECT_EQ(cpu.RegA, expected) << c.name << ", " << phases[phase];
            if (phase == 3) {
                // Every cycle of these instructions is a read.
                const auto memoryLines = std::count_if(
                    listener.lines.begin() + static_cast<std::ptrdiff_t>(lines), listener.lines.end(),
                    [](const zarn::test::TraceRecord& r) { return r.module == "Memory"; });
                EXPECT_EQ(memoryLines, cycles) << c.name;
            }
        }
    }
}

// Writes take the plain memory's own write inline where the page allows it: a
// masked page, a chip's address in a split zero page, a ROM slot's RAM below and a
// watched write callback must each see what the bus's own write does, and with the
// memory trace on, every write passes through the bus.
TEST(NativeDataBusDirect, ProcessorWritesReachWhatTheBusWrites)
{
    ProcessorTrace traced;
    SystemTrace& trace = traced.trace;
    ProcessorTrace::Recorder recorder;

    NativeMemory ram(true, "RAM", 0, 0xFFFF, nullptr, 0, &trace);
    NativeMemory rom(false, "ROM", 0xE000, 0xFFFF, nullptr, 0, &trace);
    ScrambledMemory chip(true, "Chip", 0, 0xFFFF, nullptr, 0, &trace);
    ram.setWriteCallback(&recorder, 0x0010, 0x0010);
    NativeDataBus bus(&trace);
    BankSlot ramSlot(&ram, &ram), romSlot(&rom, &ram), chipSlot(&chip, &chip);
    bus.map(0x0000, 0xFFFF, &ramSlot);
    bus.map(0x0000, 0x0001, &chipSlot);
    bus.map(0x4000, 0x40FF, &ramSlot, 0x00FF);
    bus.map(0xE000, 0xFFFF, &romSlot);
    MOS6502 cpu(nullptr, bus, &trace);
    const int32_t romCell = rom.getCells()[0x10];

    const struct {
        int32_t address;    // of STA abs
        NativeMemory* memory;  // where the byte must land
        int32_t cell;
        bool heard;  // by the RAM's callback
    } cases[] = {
        {0x0001, &chip, 0x0001, false}, {0x0002, &ram, 0x0002, false}, {0x0010, &ram, 0x0010, true},
        {0x4010, &ram, 0x0010, true},   {0x1234, &ram, 0x1234, false}, {0xE010, &ram, 0xE010, false},
    };
    uint64_t cycle = 0;
    int32_t value = 0x11;
    for (const bool memoryTrace : {false, true}) {
        trace.SetTraceLevel(2, memoryTrace ? 5 : 0);
        for (const auto& c : cases) {
            value = (value + 0x3B) & 0xFF;
            ram.poke(0x0300, 0x8D);  // STA abs
            ram.poke(0x0301, c.address & 0xFF);
            ram.poke(0x0302, c.address >> 8);
            cpu.ProgramCount = 0x0300;
            cpu.RegA = value;
            recorder.heard.clear();
            const size_t lines = traced.listener.lines.size();
            for (int i = 0; i < 4; ++i)
                cpu.clock(++cycle);
            ASSERT_EQ(cpu.NextOpIndex, 0);
            EXPECT_EQ(c.memory->getCells()[c.cell - c.memory->getStart()], value) << std::hex << c.address;
            EXPECT_EQ(recorder.heard, c.heard ? std::vector<int32_t>{c.cell} : std::vector<int32_t>{})
                << std::hex << c.address;
            if (memoryTrace) {
                EXPECT_EQ(traced.writeLinesSince(lines), 1u) << std::hex << c.address;
            }
        }
    }
    EXPECT_EQ(rom.getCells()[0x10], romCell);  // the ROM itself is never written
}

// Zero-page stores and read-modify-writes (zp and zp,X, wrapping within the page)
// on a zero page split at $00-$01: each lands in the memory the bus's own write
// reaches, the modify writes twice (callback heard twice), and with the memory trace
// on every write passes through the bus.
TEST(NativeDataBusDirect, ZeroPageWritesAndModifiesReachWhatTheBusWrites)
{
    ProcessorTrace traced;
    SystemTrace& trace = traced.trace;
    ProcessorTrace::Recorder recorder;

    NativeMemory ram(true, "RAM", 0, 0xFFFF, nullptr, 0, &trace);
    ScrambledMemory port(true, "Port", 0, 0xFFFF, nullptr, 0, &trace);
    zarn::platform::Random random(11);
    for (NativeMemory* m : {&ram, static_cast<NativeMemory*>(&port)})
        for (int32_t a = 0; a < 0x100; ++a)
            m->poke(a, random.nextByte());
    ram.setWriteCallback(&recorder, 0x0010, 0x0010);
    NativeDataBus bus(&trace);
    BankSlot ramSlot(&ram, &ram), portSlot(&port, &port);
    bus.map(0x0000, 0xFFFF, &ramSlot);
    bus.map(0x0000, 0x0001, &portSlot);
    MOS6502 cpu(nullptr, bus, &trace);

    const struct {
        const char* name;
        uint8_t opcode, operand, x;
        int32_t address;
        NativeMemory* memory;
        bool modify;  // INC: two writes; else STA: one
    } cases[] = {
        {"STA $01", 0x85, 0x01, 0, 0x01, &port, false},
        {"STA $10", 0x85, 0x10, 0, 0x10, &ram, false},
        {"STA $FF,X to $01", 0x95, 0xFF, 2, 0x01, &port, false},
        {"STA $0E,X", 0x95, 0x0E, 2, 0x10, &ram, false},
        {"INC $00", 0xE6, 0x00, 0, 0x00, &port, true},
        {"INC $10", 0xE6, 0x10, 0, 0x10, &ram, true},
        {"INC $F1,X to $01", 0xF6, 0xF1, 0x10, 0x01, &port, true},
        {"INC $20,X to $10", 0xF6, 0x20, 0xF0, 0x10, &ram, true},
    };
    uint64_t cycle = 0;
    int32_t value = 0x11;
    for (const bool memoryTrace : {false, true}) {
        trace.SetTraceLevel(2, memoryTrace ? 5 : 0);
        for (const auto& c : cases) {
            value = (value + 0x3B) & 0xFF;
            ram.poke(0x0300, c.opcode);
            ram.poke(0x0301, c.operand);
            cpu.ProgramCount = 0x0300;
            cpu.RegA = value;
            cpu.RegX = c.x;
            const int32_t expected = c.modify ? (bus.peek(c.address) + 1) & 0xFF : value;
            recorder.heard.clear();
            const size_t lines = traced.listener.lines.size();
            int32_t cycles = 0;
            do {
                cpu.clock(++cycle);
                ++cycles;
            } while (cpu.NextOpIndex != 0 && cycles < 10);
            ASSERT_EQ(cpu.NextOpIndex, 0) << c.name;
            EXPECT_EQ(c.memory->getCells()[c.address], expected) << c.name;
            const size_t writes = c.modify ? 2 : 1;
            EXPECT_EQ(recorder.heard, c.memory == &ram ? std::vector<int32_t>(writes, 0x10) : std::vector<int32_t>{})
                << c.name;
            if (memoryTrace) {
                EXPECT_EQ(traced.writeLinesSince(lines), writes) << c.name;
            }
        }
    }
}

}  // namespace
