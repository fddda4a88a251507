// The C64 and its drives on one IEC bus, as a user works with them: LOAD"$" and
// LIST, LOAD of a program to its own address, drive 9, formatting a blank disc,
// SAVE, and a disc written as G64 and put in again. Everything runs on the genuine
// C64 and 1541 ROMs (skipped when they are missing).
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DriveTestSupport.h"
#include "core/CycleBatch.h"
#include "machine/ComputerTestSupport.h"
#include "platform/Files.h"

using namespace zarn::test;

namespace {

// The C64 with drives 8 and 9 (or drive 8 alone), clocked in the system clock's order.
struct Machine {
    explicit Machine(const RomImages& roms, int32_t driveCount = 2) : bus(nullptr), port(bus)
    {
        c64 = makeRealComputer(roms, scratchDir());
        c64->getTrace().SetConsoleOutput(nullptr);
        c64->setSerialBus(&port);
        status.logFolder = scratchDir().string() + "/";
        for (uint8_t device = 8; device < 8 + driveCount; ++device) {
            auto drive = CreateDiscDrive(status, &bus, device, sharedFile(DriveRomC000).string(),
                                         sharedFile(DriveRomE000).string(), nullptr);
            drive->getTrace().SetConsoleOutput(nullptr);
            drives.push_back(std::move(drive));
        }
    }
    ~Machine()
    {
        for (auto& drive : drives)
            RemoveDiscDrive(&bus, drive);
    }
    DiscDrive1541& drive(uint8_t device) { return *drives[device - 8]; }

    // Fixed seeds for the RAM patterns and the disc noise, so two machines agree.
    void seed()
    {
        c64->getTrace().GetRandom().reseed(64);
        c64->reset(true);
        for (auto& d : drives) {
            d->getTrace().GetRandom().reseed(d->getDeviceNumber());
            d->getMechanics().random().reseed(3 * d->getDeviceNumber());
            d->reset(true);
        }
    }

    void run(uint64_t cycles)
    {
        if (batched) {
            runBatched(cycles);
            return;
        }
        for (uint64_t i = 0; i < cycles; ++i) {
            ++cycle;
            c64->getTrace().cycle = cycle;
            c64->clock(cycle);
            for (auto& d : drives) {
                d->getTrace().cycle = cycle;
                d->clock(cycle);
            }
        }
    }

    // As the system clock's batches run them: the drives beside the C64 in each cycle.
    void runBatched(uint64_t cycles)
    {
        std::atomic<uint64_t> counter{cycle + 1};
        while (cycles > 0) {
            BatchBreak& word = c64->getTrace().GetBatchBreak();
            word.clear();
            CycleBatch batch(counter, word);
            for (auto& d : drives)
                batch.addBeside(d.get());
            const uint64_t ran = c64->clockBatch(cycle + 1, cycles, batch);
            cycle += ran;
            cycles -= ran;
            counter.store(cycle + 1);
        }
    }

    // The text screen as 25 lines of 40 characters (reverse video shown plain).
    std::vector<std::string> screen()
    {
        std::vector<std::string> lines;
        for (int32_t row = 0; row < 25; ++row) {
            std::string line;
            for (int32_t col = 0; col < 40; ++col) {
                const int32_t code = c64->getDataBus()->peek(0x0400 + row * 40 + col) & 0x7F;
                char c = '?';
                if (code == 0)
                    c = '@';
                else if (code <= 26)
                    c = static_cast<char>('A' + code - 1);
                else if (code == 27 || code == 29)
                    c = code == 27 ? '[' : ']';
                else if (code >= 32 && code < 64)
                    c = static_cast<char>(code);
                line += c;
            }
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    std::string lastLine()
    {
        const auto lines = screen();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (!it->empty())
                return *it;
        return {};
    }
    bool screenHas(const std::string& text)
    {
        const auto lines = screen();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
    }
    // From power-on until BASIC shows READY. (checked every 20,000 cycles), at most
    // `limit` cycles: the typing can start then.
    bool boot(uint64_t limit)
    {
        for (uint64_t ran = 0; ran < limit && lastLine() != "READY."; ran += 20000)
            run(20000);
        return lastLine() == "READY.";
    }
    // Types a command line and runs until BASIC shows READY. again.
    bool command(const std::string& text, uint64_t limit = 60000000)
    {
        c64->typeText((text + "\n").c_str());
        uint64_t ran = 0;
        // The typed line comes first; READY. follows it when the command is done.
        while (ran < limit && lastLine() == "READY.") {
            run(10000);
            ran += 10000;
        }
        while (ran < limit && lastLine() != "READY.") {
            run(20000);
            ran += 20000;
        }
        return lastLine() == "READY.";
    }
    // Types a program line; BASIC stores it without answering.
    bool enter(const std::string& text)
    {
        c64->typeText((text + "\n").c_str());
        for (uint64_t ran = 0; ran < 20000000 && lastLine() != text; ran += 10000)
            run(10000);
        run(200000);  // RETURN and the line's storing
        return lastLine() == text;
    }
    std::string dump()
    {
        std::string out;
        for (const std::string& l : screen())
            out += l + "\n";
        return out;
    }
    int32_t c64Ram(int32_t address) { return c64->getDataBus()->peek(address); }

    SerialBus bus;
    SerialBusPort port;
    std::unique_ptr<Computer> c64;
    RomStatus status;
    std::vector<std::unique_ptr<DiscDrive1541>> drives;
    uint64_t cycle = 0;
    // In batches, as the system clock runs the machine (and a third faster than the
    // cycle-by-cycle loop under the sanitizers); LoadInBatches proves the two equal.
    bool batched = true;
};

constexpr uint64_t C64BootCycles = 3000000;

std::vector<uint8_t> ProgramAt(uint16_t address, size_t size, uint8_t seed)
{
    std::vector<uint8_t> prg = {static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8)};
    const std::vector<uint8_t> data = Pattern(size, seed);
    prg.insert(prg.end(), data.begin(), data.end());
    return prg;
}

// A directory entry as LIST shows it: blocks, the quoted name padded to 16, PRG.
std::string DirectoryLine(size_t bytes, const std::string& name)
{
    std::string blocks = std::to_string((bytes + 253) / 254);
    std::string line = blocks + std::string(5 - blocks.size(), ' ') + "\"" + name + "\"";
    line += std::string(16 - name.size(), ' ') + " PRG";
    return line;
}

}  // namespace

TEST(DriveWithC64, DirectoryListsTheDiscAndLoadPutsTheExactBytesInRam)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_SHARED(c000, DriveRomC000);
    Machine m(roms);
    D64Builder disc("TEST DISC", "AB");
    const std::vector<uint8_t> code = ProgramAt(0xC000, 1500, 11);
    disc.addFile({"CODE", code});
    disc.addFile({"DATA", ProgramAt(0x3000, 300, 5)});
    const auto g64 = disc.gcr();
    m.drive(8).insertDisc("test.d64", g64.data(), g64.size());
    m.boot(C64BootCycles);
    ASSERT_EQ(m.lastLine(), "READY.") << m.dump();

    ASSERT_TRUE(m.command("LOAD\"$\",8")) << m.dump();
    ASSERT_TRUE(m.command("LIST")) << m.dump();
    EXPECT_TRUE(m.screenHas("0 \"TEST DISC       \" AB 2A")) << m.dump();
    EXPECT_TRUE(m.screenHas(DirectoryLine(code.size(), "CODE"))) << m.dump();
    EXPECT_TRUE(m.screenHas(DirectoryLine(302, "DATA"))) << m.dump();
    EXPECT_TRUE(m.screenHas(std::to_string(disc.blocksFree()) + " BLOCKS FREE.")) << m.dump();

    ASSERT_TRUE(m.command("LOAD\"CODE\",8,1")) << m.dump();
    for (size_t i = 2; i < code.size(); ++i)
        ASSERT_EQ(m.c64Ram(0xC000 + static_cast<int32_t>(i) - 2), code[i]) << "byte " << i - 2 << "\n" << m.dump();
}

TEST(DriveWithC64, Drive9LoadsFromItsOwnDisc)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_SHARED(c000, DriveRomC000);
    Machine m(roms);
    D64Builder disc8("EIGHT", "08"), disc9("NINE", "09");
    disc8.addFile({"PROG", ProgramAt(0xC000, 100, 1)});
    const std::vector<uint8_t> code = ProgramAt(0xC000, 700, 2);
    disc9.addFile({"PROG", code});
    const auto g8 = disc8.gcr(), g9 = disc9.gcr();
    m.drive(8).insertDisc("eight.d64", g8.data(), g8.size());
    m.drive(9).insertDisc("nine.d64", g9.data(), g9.size());
    ASSERT_TRUE(m.boot(C64BootCycles)) << m.dump();

    ASSERT_TRUE(m.command("LOAD\"$\",9")) << m.dump();
    ASSERT_TRUE(m.command("LIST")) << m.dump();
    EXPECT_TRUE(m.screenHas("0 \"NINE            \" 09 2A")) << m.dump();
    ASSERT_TRUE(m.command("LOAD\"PROG\",9,1")) << m.dump();
    for (size_t i = 2; i < code.size(); ++i)
        ASSERT_EQ(m.c64Ram(0xC000 + static_cast<int32_t>(i) - 2), code[i]) << "byte " << i - 2;
}

TEST(DriveWithC64, ReadErrorOfTheDiscReachesTheErrorChannel)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_SHARED(c000, DriveRomC000);
    Machine m(roms, 1);  // drive 8's own channel: a second drive on the bus is the other tests'
    D64Builder disc("ERRORS", "ER");
    const auto [track, sector] = disc.addFile({"BAD", ProgramAt(0x0801, 600, 3)});
    std::vector<uint8_t> image = disc.image();
    std::vector<uint8_t> errors(683, 1);
    size_t index = sector;
    for (uint32_t t = 1; t < track; ++t)
        index += D64::sectorsOfTrack(t);
    errors[index] = 5;  // data block checksum: 23, READ ERROR
    image.insert(image.end(), errors.begin(), errors.end());
    std::vector<uint8_t> g64;
    ASSERT_TRUE(D64::convertToGCR(image.data(), image.size(), g64));
    m.drive(8).insertDisc("errors.d64", g64.data(), g64.size());
    ASSERT_TRUE(m.boot(C64BootCycles)) << m.dump();

    ASSERT_TRUE(m.command("LOAD\"BAD\",8")) << m.dump();
    ASSERT_TRUE(m.command("NEW"));
    for (const char* line : {"10 OPEN15,8,15", "20 INPUT#15,A,B$,C,D", "30 PRINT A;B$;C;D", "40 CLOSE15"})
        ASSERT_TRUE(m.enter(line)) << m.dump();
    ASSERT_TRUE(m.command("RUN")) << m.dump();
    const std::string expected =
        " 23 READ ERROR " + std::to_string(track) + "  " + std::to_string(sector);
    EXPECT_TRUE(m.screenHas(expected)) << m.dump();
}

TEST(DriveWithC64, FormattedDiscKeepsASavedProgramThroughAG64)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_SHARED(c000, DriveRomC000);
    // Formatting runs some 90 million cycles: the Release build alone runs this test
    // (label drive-emulation).
    Machine m(roms);
    m.drive(8).ejectDisc();  // a blank disc
    ASSERT_TRUE(m.boot(C64BootCycles)) << m.dump();

    ASSERT_TRUE(m.command("OPEN15,8,15,\"N:TEST,01\":CLOSE15", 400000000)) << m.dump();
    ASSERT_TRUE(m.enter("10 PRINT \"HI\"")) << m.dump();
    ASSERT_TRUE(m.command("SAVE\"PROG\",8")) << m.dump();
    ASSERT_TRUE(m.command("LOAD\"$\",8")) << m.dump();
    ASSERT_TRUE(m.command("LIST")) << m.dump();
    EXPECT_TRUE(m.screenHas("0 \"TEST            \" 01 2A")) << m.dump();
    EXPECT_TRUE(m.screenHas("1    \"PROG\"             PRG")) << m.dump();
    EXPECT_TRUE(m.screenHas("663 BLOCKS FREE.")) << m.dump();

    const std::filesystem::path path = scratchDir() / "formatted.g64";
    ASSERT_EQ(m.drive(8).saveDisc(path.string()), 0);
    m.drive(8).ejectDisc();
    std::vector<uint8_t> g64;
    ASSERT_TRUE(zarn::platform::ReadWholeFile(path, 1 << 20, g64));
    m.drive(8).insertDisc(path.string().c_str(), g64.data(), g64.size());
    ASSERT_TRUE(m.command("NEW"));
    ASSERT_TRUE(m.command("LOAD\"PROG\",8")) << m.dump();
    ASSERT_TRUE(m.command("LIST")) << m.dump();
    EXPECT_TRUE(m.screenHas("10 PRINT \"HI\"")) << m.dump();
}

// A program SAVEd onto a D64's disc: the drive's writes are unsaved until the disc
// is saved; saved as ".d64", the file is a D64 whose directory names the program and
// whose sectors hold its bytes as BASIC has them, read back from blocks the drive
// wrote wherever its head was.
TEST(DriveWithC64, AProgramSavedOntoTheDiscReachesTheD64ItIsSavedAs)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_SHARED(c000, DriveRomC000);
    Machine m(roms, 1);
    D64Builder disc("SAVED", "04");
    const auto g64 = disc.gcr();
    m.drive(8).insertDisc("saved.d64", g64.data(), g64.size());
    ASSERT_TRUE(m.boot(C64BootCycles)) << m.dump();
    ASSERT_TRUE(m.enter("10 PRINT \"HI\"")) << m.dump();
    EXPECT_FALSE(m.drive(8).hasUnsavedWrites());
    ASSERT_TRUE(m.command("SAVE\"PROG\",8")) << m.dump();
    EXPECT_TRUE(m.drive(8).hasUnsavedWrites());

    const std::filesystem::path path = scratchDir() / "copy.d64";
    std::string error;
    ASSERT_EQ(m.drive(8).saveDisc(path.string(), &error), 0) << error;
    EXPECT_FALSE(m.drive(8).hasUnsavedWrites());
    std::vector<uint8_t> d64;
    ASSERT_TRUE(zarn::platform::ReadWholeFile(path, 1 << 20, d64));
    ASSERT_EQ(d64.size(), D64::Size35);
    const auto sector = [&d64](uint32_t track, uint32_t s) {
        size_t offset = 0;
        for (uint32_t t = 1; t < track; ++t)
            offset += D64::sectorsOfTrack(t) * D64::SectorSize;
        return d64.data() + offset + s * D64::SectorSize;
    };
    // The directory's first sector: eight entries of 32 bytes (type, first track and
    // sector, the name padded with $A0).
    const uint8_t* entry = nullptr;
    for (size_t i = 0; i < 8 && !entry; ++i) {
        const uint8_t* e = sector(18, 1) + 32 * i;
        if (e[2] == 0x82 && std::equal(e + 5, e + 9, "PROG") && e[9] == 0xA0)
            entry = e;
    }
    ASSERT_NE(entry, nullptr) << "no PROG in the directory";
    std::vector<uint8_t> file;
    for (uint32_t t = entry[3], s = entry[4], hops = 0; t != 0 && hops < 100; ++hops) {
        const uint8_t* block = sector(t, s);
        const size_t last = block[0] == 0 ? block[1] : 255;
        file.insert(file.end(), block + 2, block + last + 1);
        t = block[0];
        s = block[1];
    }
    const int32_t start = m.c64Ram(0x2B) | m.c64Ram(0x2C) << 8;
    const int32_t end = m.c64Ram(0x2D) | m.c64Ram(0x2E) << 8;
    std::vector<uint8_t> expected = {static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8)};
    for (int32_t a = start; a < end; ++a)
        expected.push_back(static_cast<uint8_t>(m.c64Ram(a)));
    EXPECT_EQ(file, expected);
}

// A batch clocks the drives through their own batch entry, behind the C64 until it
// touches the serial bus: a LOAD run in batches must leave the drives and the C64
// exactly as one run cycle by cycle, with one drive beside the C64 or two.
class LoadInBatches : public ::testing::TestWithParam<int32_t> {};

TEST_P(LoadInBatches, MatchesSteppedCycles)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_SHARED(c000, DriveRomC000);
    D64Builder disc("BATCH", "BT");
    const std::vector<uint8_t> code = ProgramAt(0xC000, 500, 7);
    disc.addFile({"CODE", code});
    const auto g64 = disc.gcr();
    Machine stepped(roms, GetParam()), batched(roms, GetParam());
    stepped.batched = false;
    for (Machine* m : {&stepped, &batched}) {
        m->drive(8).insertDisc("batch.d64", g64.data(), g64.size());
        m->seed();
        m->run(C64BootCycles);
        m->c64->typeText("LOAD\"CODE\",8,1\n");
    }
    for (int32_t slice = 0; slice < 250; ++slice) {
        stepped.run(10000);
        batched.run(10000);
        ASSERT_EQ(stepped.c64->getCPU()->ProgramCount, batched.c64->getCPU()->ProgramCount) << "slice " << slice;
        ASSERT_EQ(stepped.c64->getCPU()->CPUCycle, batched.c64->getCPU()->CPUCycle) << "slice " << slice;
        for (uint8_t device = 8; device < 8 + GetParam(); ++device) {
            DiscDrive1541& x = stepped.drive(device);
            DiscDrive1541& y = batched.drive(device);
            const auto where = [&] { return ::testing::Message() << "drive " << int(device) << " slice " << slice; };
            ASSERT_EQ(x.getCPU()->ProgramCount, y.getCPU()->ProgramCount) << where();
            ASSERT_EQ(x.getCPU()->CPUCycle, y.getCPU()->CPUCycle) << where();
            ASSERT_EQ(x.getMechanics().bytePosition(), y.getMechanics().bytePosition()) << where();
            ASSERT_EQ(x.getMechanics().bitTime(), y.getMechanics().bitTime()) << where();
            ASSERT_EQ(x.getVIA2().getCounter1(), y.getVIA2().getCounter1()) << where();
            for (int32_t a = 0; a < DiscDrive1541::RamBytes; ++a)
                ASSERT_EQ(x.getRAM().peek(a), y.getRAM().peek(a)) << where() << " address " << a;
        }
    }
    for (int32_t wait = 0; wait < 1000 && batched.lastLine() != "READY."; ++wait)
        batched.run(20000);
    ASSERT_EQ(batched.lastLine(), "READY.") << batched.dump();
    for (size_t i = 2; i < code.size(); ++i)
        ASSERT_EQ(batched.c64Ram(0xC000 + static_cast<int32_t>(i) - 2), code[i]) << "byte " << i - 2;
}

INSTANTIATE_TEST_SUITE_P(DriveWithC64, LoadInBatches, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "Drive8" : "Drives8And9"; });
