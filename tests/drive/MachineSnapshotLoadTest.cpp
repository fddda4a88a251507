// Loading whole-machine snapshots: drive maps go by device number, the stored video
// standard is applied to every chip and the clock, and a snapshot that is cut short,
// damaged or out of range is refused with the machine left exactly as it was (or,
// where its values are still in range, loaded without harm).
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "MachineSnapshotTestRig.h"
#include "machine/REU1750.h"
#include "platform/Files.h"
#include "platform/Random.h"

using namespace zarn::test;

namespace {

std::string DriveText(DiscDrive1541& drive)
{
    ConfigurationMap map;
    drive.saveConfiguration(map);
    std::string text;
    map.Write(text, 0);
    return text;
}

std::string ReadText(const std::filesystem::path& path)
{
    std::string text;
    EXPECT_TRUE(zarn::platform::ReadWholeFile(path, 64u << 20, text));
    return text;
}

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    ASSERT_TRUE(zarn::platform::WriteFileAtomic(path, text));
}

}  // namespace

TEST(MachineSnapshotLoad, DriveMapsAreMatchedByDeviceNumber)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig with8(roms, {8});
    with8.run(1000000);
    ConfigurationMap snapshot;
    SaveSnapshot(with8.clock, snapshot, with8.c64.get(), with8.drive8.get(), nullptr);
    ASSERT_NE(snapshot.FindMap("DiscDrives")->FindMap("Drive8"), nullptr);

    // Drive 8's map changes nothing in a machine whose only drive is 9.
    MachineRig with9(roms, {9});
    with9.run(300000);
    const std::string drive9Before = DriveText(*with9.drive9);
    std::string error;
    ASSERT_TRUE(LoadSnapshot(with9.clock, snapshot, with9.c64.get(), nullptr, with9.drive9.get(), &error)) << error;
    EXPECT_EQ(DriveText(*with9.drive9), drive9Before);
    EXPECT_EQ(with9.clock.GetCycle(), with8.clock.GetCycle()) << "the clock and the C64 are loaded";

    // The same map named by any "Drive%d" loads into the drive whose number it holds.
    ConfigurationMap renamed;
    SaveSnapshot(with9.clock, renamed, with9.c64.get(), nullptr, nullptr);
    ConfigurationMap* drives = renamed.FindMap("DiscDrives");
    with8.drive8->saveConfiguration(*drives->AddMap("Drive3"));
    drives->FindMap("Drive3")->SetInt("DeviceNumber", 9);
    ASSERT_TRUE(LoadSnapshot(with9.clock, renamed, with9.c64.get(), nullptr, with9.drive9.get(), &error)) << error;
    std::string expected = DriveText(*with8.drive8);
    std::string loaded = DriveText(*with9.drive9);
    // Only what names the drive itself differs.
    for (std::string* text : {&expected, &loaded}) {
        const size_t at = text->find("DeviceNumber=");
        text->erase(at, text->find('\n', at) - at);
    }
    EXPECT_TRUE(loaded == expected) << FirstDifference(expected, loaded);

    // Without drives given, a snapshot's drive maps are ignored and nothing fails.
    EXPECT_TRUE(LoadSnapshot(with9.clock, snapshot, with9.c64.get(), nullptr, nullptr, &error)) << error;
}

TEST(MachineSnapshotLoad, TheStoredStandardIsAppliedToEveryChipAndTheClock)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig m(roms, {8});
    m.c64->setNTSC(true);
    m.clock.SetNTSC(true);
    m.drive8->isNTSC = true;
    m.run(200000);
    ConfigurationMap ntsc;
    SaveSnapshot(m.clock, ntsc, m.c64.get(), m.drive8.get(), nullptr);

    m.c64->setNTSC(false);
    m.clock.SetNTSC(false);
    m.drive8->isNTSC = false;
    m.run(200000);
    std::string error;
    ASSERT_TRUE(LoadSnapshot(m.clock, ntsc, m.c64.get(), m.drive8.get(), nullptr, &error)) << error;
    EXPECT_TRUE(m.c64->isNTSC());
    EXPECT_TRUE(m.c64->getVIC()->timing().IsNTSC);
    EXPECT_EQ(m.c64->getVIC()->timing().yResolution, 263);
    EXPECT_EQ(m.c64->getVIC()->timing().RasterHalfCyclesPerLine, 130);
    MOS6526New reference("CIA", 0xDC00, 0xDCFF, 1, nullptr);
    reference.setNTSC(true);
    EXPECT_EQ(m.c64->getCIA1().getTodCyclesPerTenth(), reference.getTodCyclesPerTenth());
    EXPECT_EQ(m.c64->getCIA2().getTodCyclesPerTenth(), reference.getTodCyclesPerTenth());
    EXPECT_TRUE(m.clock.IsNTSC());
    EXPECT_EQ(m.clock.GetCorrectionCycleCount(), SystemClock::NtscCorrectionCycles);
    EXPECT_TRUE(m.drive8->isNTSC);
    m.run(300000);  // and the machine runs on with it
}

TEST(MachineSnapshotLoad, ASnapshotCutShortIsRefusedAndTheMachineIsUntouched)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig m(roms, {8});
    D64Builder disc("CUT", "01");
    const auto g64 = disc.gcr();
    m.drive8->insertDisc("cut.d64", g64.data(), g64.size());
    m.run(1000000);
    const std::filesystem::path file = m.folder / "whole.zarn";
    ASSERT_TRUE(SaveSnapshotFile(file, m.clock, m.c64.get(), m.drive8.get(), nullptr));
    const std::string whole = ReadText(file);
    m.run(200000);  // the machine moves on: a load that took place would show
    const std::string before = m.stateText();

    const std::filesystem::path cut = m.folder / "cut.zarn";
    const size_t points = SanitizerBuild ? 12 : 40;
    for (size_t i = 0; i < points; ++i) {
        // Spread over the file, and right at a line's end too.
        size_t length = whole.size() * i / points + i % 7;
        if (i % 3 == 0)
            length = whole.find('\n', length) + 1;
        if (length >= whole.size())
            length = whole.size() - 1;
        WriteText(cut, whole.substr(0, length));
        std::string error;
        EXPECT_FALSE(LoadSnapshotFile(cut, m.clock, m.c64.get(), m.drive8.get(), nullptr, &error))
            << "cut at " << length << " of " << whole.size();
        EXPECT_FALSE(error.empty());
        const std::string after = m.stateText();
        ASSERT_TRUE(after == before) << "cut at " << length << ": " << FirstDifference(before, after);
    }
    // A missing file and a file without the clock's map are refused too.
    std::string error;
    EXPECT_FALSE(LoadSnapshotFile(m.folder / "none.zarn", m.clock, m.c64.get(), m.drive8.get(), nullptr, &error));
    ConfigurationMap noClock;
    SaveSnapshot(m.clock, noClock, m.c64.get(), m.drive8.get(), nullptr);
    noClock.Remove("Clock");
    EXPECT_FALSE(LoadSnapshot(m.clock, noClock, m.c64.get(), m.drive8.get(), nullptr, &error));
    EXPECT_EQ(error, "the snapshot has no \"Clock\" map");
    EXPECT_TRUE(m.stateText() == before);
    // And the whole file loads.
    EXPECT_TRUE(LoadSnapshotFile(file, m.clock, m.c64.get(), m.drive8.get(), nullptr, &error)) << error;
}

// Every number of the snapshot set to values no part can hold: each load is either
// refused with the machine unchanged, or taken with the value brought into range;
// the machine then runs on without reading outside its memories.
TEST(MachineSnapshotLoad, ValuesOutOfRangeAreRefusedOrKeptInRange)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig m(roms, {8});
    m.run(PromptCycles);
    ConfigurationMap good;
    SaveSnapshot(m.clock, good, m.c64.get(), m.drive8.get(), nullptr);

    // Every numeric attribute: its map and name.
    std::vector<std::pair<ConfigurationMap*, std::string>> numbers;
    std::vector<ConfigurationMap*> open{&good};
    while (!open.empty()) {
        ConfigurationMap* map = open.back();
        open.pop_back();
        for (const auto& [name, node] : map->GetChildren()) {
            if (ConfigurationMap* child = ConfigurationMap::AsMap(node.get())) {
                open.push_back(child);
            } else if (const ConfigurationAttribute* a = ConfigurationMap::AsAttribute(node.get())) {
                const std::string& v = a->Value();
                if (!v.empty() && v.size() <= 20 && v.find_first_not_of("-0123456789.") == std::string::npos)
                    numbers.emplace_back(map, name);
            }
        }
    }
    ASSERT_GT(numbers.size(), 200u);

    const std::vector<std::string> wild = {"-1", "2147483647", "-2147483648", "4294967295", "99999999999"};
    size_t refused = 0;
    // Sanitizer builds take every eighth value (a different set each value kind).
    const size_t step = SanitizerBuild ? 8 : 1;
    for (size_t i = 0; i < numbers.size(); i += step) {
        auto& [map, name] = numbers[i];
        std::string original;
        map->GetString(name, original);
        const std::string& value = wild[i % wild.size()];
        map->SetString(name, value);
        // Comparing the whole machine is slow: every seventh load is compared.
        const bool compare = i % 7 == 0;
        const std::string before = compare ? m.stateText() : std::string();
        std::string error;
        if (!LoadSnapshot(m.clock, good, m.c64.get(), m.drive8.get(), nullptr, &error)) {
            ++refused;
            const std::string after = compare ? m.stateText() : std::string();
            ASSERT_TRUE(after == before) << name << "=" << value << " refused (" << error
                                         << ") but changed: " << FirstDifference(before, after);
        } else {
            m.run(SanitizerBuild ? 300 : 3000);
        }
        map->SetString(name, original);
    }
    std::string error;
    EXPECT_TRUE(LoadSnapshot(m.clock, good, m.c64.get(), m.drive8.get(), nullptr, &error)) << error;
    RecordProperty("refused", static_cast<int>(refused));
    RecordProperty("values", static_cast<int>(numbers.size()));
}

// Bytes of a snapshot file changed at random: every load either fails cleanly with
// the machine unchanged or loads, and the machine runs on.
TEST(MachineSnapshotLoad, DamagedFilesFailCleanly)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig m(roms, {8});
    m.run(PromptCycles);
    const std::filesystem::path file = m.folder / "good.zarn";
    ASSERT_TRUE(SaveSnapshotFile(file, m.clock, m.c64.get(), m.drive8.get(), nullptr));
    const std::string good = ReadText(file);
    const std::filesystem::path damaged = m.folder / "damaged.zarn";
    zarn::platform::Random random(1234);
    const char replacements[] = {'>', '<', '=', '\n', '\r', ' ', '0', '9', 'F', '-', 'x', '\0', '\x80'};
    const int32_t rounds = SanitizerBuild ? 15 : 60;
    // Taken again only when the machine moved on: a refused load left it as it was.
    std::string before = m.stateText();
    for (int32_t round = 0; round < rounds; ++round) {
        std::string text = good;
        const int32_t changes = 1 + static_cast<int32_t>(random.next() % 4);
        for (int32_t c = 0; c < changes; ++c)
            text[random.next() % text.size()] = replacements[random.next() % sizeof replacements];
        WriteText(damaged, text);
        std::string error;
        if (!LoadSnapshotFile(damaged, m.clock, m.c64.get(), m.drive8.get(), nullptr, &error)) {
            EXPECT_FALSE(error.empty());
            const std::string after = m.stateText();
            ASSERT_TRUE(after == before) << "round " << round << ": " << FirstDifference(before, after);
        } else {
            m.run(SanitizerBuild ? 500 : 5000);
            before = m.stateText();
        }
    }
}

// The CIA's time-of-day divider from a snapshot: a count or rate beyond what it can
// count to is brought back, so the clock runs on (the sanitizers see no overflow).
TEST(MachineSnapshotLoad, TheTimeOfDayDividerIsKeptInRange)
{
    MOS6526New cia("CIA", 0xDC00, 0xDCFF, 1, nullptr);
    ConfigurationMap map;
    cia.saveConfiguration(map);
    map.SetInt("CyclesCountForTensSec", 2147483647);
    map.SetInt("NTSCCount", 2147483647);
    cia.loadConfiguration(map);
    EXPECT_EQ(cia.getTodCyclesPerTenth(), MOS6526New::PalCyclesPerTenth);
    for (uint64_t cycle = 0; cycle < 200000; ++cycle)
        cia.clock(cycle);
    ConfigurationMap after;
    cia.saveConfiguration(after);
    int32_t count = -1;
    ASSERT_TRUE(after.GetInt("CyclesCountForTensSec", count));
    EXPECT_GE(count, 0);
    EXPECT_LE(count, MOS6526New::PalCyclesPerTenth);
}

// A memory block whose range or size differs from its memory's: the bus hands every
// memory the addresses of its fixed range, so a RAM cut short or moved would be read
// and written beyond its cells. Each is refused whole, the error names the block,
// the machine is left as it was and runs on.
TEST(MachineSnapshotLoad, MemoryBlocksOfTheWrongSizeAreRefusedByName)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig m(roms, {8});
    m.run(300000);
    ConfigurationMap good;
    SaveSnapshot(m.clock, good, m.c64.get(), m.drive8.get(), nullptr);
    std::string goodText;
    good.Write(goodText, 0);
    m.run(100000);  // a load that took place would show
    const std::string before = m.stateText();

    struct Case {
        const char* what;
        std::vector<std::string> path;  // down from the document's root
        int32_t start, end;
        int64_t bytes;  // of "Data"; -1: the key is removed
        const char* named;
    };
    const Case cases[] = {
        {"C64 RAM cut to 2 KB", {"C64", "RAM"}, 0x0000, 0x07FF, 2048, "\"C64 > RAM\""},
        {"C64 RAM one byte short", {"C64", "RAM"}, 0x0000, 0xFFFF, 65535, "\"C64 > RAM\""},
        {"C64 RAM moved up without data", {"C64", "RAM"}, 0x0100, 0x100FF, -1, "\"C64 > RAM\""},
        {"colour RAM moved down", {"C64", "Color"}, 0xD400, 0xD7FF, 1024, "\"C64 > Color\""},
        {"IO1 slot grown to two pages", {"C64", "IO1"}, 0xDE00, 0xDFFF, 512, "\"C64 > IO1\""},
        {"drive RAM cut to 16 bytes", {"DiscDrives", "Drive8", "RAM"}, 0x0000, 0x000F, 16,
         "\"DiscDrives > Drive8 > RAM\""},
        {"drive RAM moved up a page", {"DiscDrives", "Drive8", "RAM"}, 0x0100, 0x08FF, 2048,
         "\"DiscDrives > Drive8 > RAM\""},
        {"drive RAM with a range beyond any bus", {"DiscDrives", "Drive8", "RAM"}, 0x0000, 0x7FFFFFFF, 2048,
         "\"DiscDrives > Drive8 > RAM\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigurationMap snapshot;
        ASSERT_TRUE(snapshot.Read(goodText));
        ConfigurationMap* block = &snapshot;
        for (const std::string& name : c.path)
            ASSERT_NE(block = block->FindMap(name), nullptr) << name;
        block->SetInt("Start", c.start);
        block->SetInt("End", c.end);
        if (c.bytes < 0) {
            block->Remove("Data");
        } else {
            const std::vector<uint8_t> data(static_cast<size_t>(c.bytes), 0xEA);
            block->SetData("Data", data.data(), data.size());
        }
        std::string error;
        EXPECT_FALSE(LoadSnapshot(m.clock, snapshot, m.c64.get(), m.drive8.get(), nullptr, &error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        const std::string after = m.stateText();
        ASSERT_TRUE(after == before) << FirstDifference(before, after);
    }
    m.run(100000);
    std::string error;
    EXPECT_TRUE(LoadSnapshot(m.clock, good, m.c64.get(), m.drive8.get(), nullptr, &error)) << error;
}

namespace {

// The snapshot text of a damaged-snapshot case: the lines, ended as the program
// writes them, with a clock block of a plain saved machine unless `clock` is given.
std::string SnapshotText(const std::vector<std::string>& body,
                         const std::vector<std::string>& clock = {"      Cycles=1000", "      Speed=1.000000",
                                                                  "      IsNTSC=0",
                                                                  "      CorrectionCycleCount=49262"})
{
    std::string text = "   >Clock\r\n";
    for (const std::string& line : clock)
        text += line + "\r\n";
    text += "   <Clock\r\n";
    for (const std::string& line : body)
        text += line + "\r\n";
    return text;
}

std::string Repeated(const std::string& unit, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

}  // namespace

// Inputs that found faults in the snapshot reader, written as files and loaded as a
// user's snapshot is: those marked refused are refused with a reason and the machine
// left as it was, the others load, and the machine runs on after each.
TEST(MachineSnapshotLoad, TheCorpusOfDamagedSnapshotsIsRefusedOrLoadsAndRunsOn)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    const std::string ea1k = Repeated("EA", 1024), ea2k = Repeated("EA", 2048);
    const std::vector<std::string> noDrives = {"   >DiscDrives", "   <DiscDrives"};
    auto with = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    const struct {
        const char* name;
        bool loads;
        std::string text;
    } cases[] = {
        {"colour RAM with an odd number of digits", false,
         SnapshotText(with({"   >C64", "         >Color", "            Data=" + Repeated("Z", 2049),
                            "            End=56319", "            Start=55296", "         <Color", "   <C64"},
                           noDrives))},
        {"only the clock", false, SnapshotText(with({"   >C64", "   <C64"}, noDrives))},
        {"colour RAM moved", false,
         SnapshotText(with({"   >C64", "         >Color", "            Data=" + ea1k, "            End=55295",
                            "            Start=54272", "         <Color", "   <C64"},
                           noDrives))},
        {"drive RAM ending at 15", false,
         SnapshotText({"   >C64", "   <C64", "   >DiscDrives", "         >Drive8", "            DeviceNumber=8",
                       "               >RAM", "                  Data=" + Repeated("EA", 16),
                       "                  End=15", "                  Start=0", "               <RAM",
                       "         <Drive8", "   <DiscDrives"})},
        {"drive RAM with a huge end", false,
         SnapshotText({"   >C64", "   <C64", "   >DiscDrives", "         >Drive9", "            DeviceNumber=8",
                       "               >RAM", "                  Data=" + ea2k,
                       "                  End=2147483647", "                  Start=0", "               <RAM",
                       "         <Drive9", "   <DiscDrives"})},
        {"an IO slot grown", false,
         SnapshotText(with({"   >C64", "         >IO1", "            Data=" + Repeated("EA", 512),
                            "            End=57343", "            Start=56832", "         <IO1", "   <C64"},
                           noDrives))},
        {"a map left open", false,
         SnapshotText(with({"   >C64", "         >RAM", "            End=65535", "            Start=0", "         <RAM"},
                           noDrives))},
        {"RAM cut to 2K", false,
         SnapshotText(with({"   >C64", "         >RAM", "            Data=" + ea2k, "            End=2047",
                            "            Start=0", "         <RAM", "   <C64"},
                           noDrives))},
        {"RAM range reversed", false,
         SnapshotText(with({"   >C64", "         >RAM", "            End=0", "            Start=65535", "         <RAM",
                            "   <C64"},
                           noDrives))},
        {"a wild clock", false,
         SnapshotText(with({"   >C64", "   <C64"}, noDrives),
                      {"      Speed=-1e308", "      Cycles=18446744073709551615"})},
    };
    const std::filesystem::path folder = scratchDir();
    MachineRig m(roms, {8});
    m.run(300000);
    std::string before = m.stateText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = folder / (std::string(c.name) + ".zarn");
        WriteText(file, c.text);
        std::string error;
        const bool loaded = LoadSnapshotFile(file, m.clock, m.c64.get(), m.drive8.get(), nullptr, &error);
        EXPECT_EQ(loaded, c.loads) << error;
        if (!loaded) {
            EXPECT_FALSE(error.empty());
            const std::string after = m.stateText();
            ASSERT_TRUE(after == before) << FirstDifference(before, after);
        }
        m.run(20000);
        before = m.stateText();
    }
}

namespace {

// A saved snapshot's lines, to damage one place of: a map by its path down from the
// root, a key of a map.
struct SnapshotLines {
    std::vector<std::string> lines;

    explicit SnapshotLines(const std::string& text)
    {
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t end = text.find("\r\n", pos);
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 2;
        }
    }
    std::string text() const
    {
        std::string out;
        for (const std::string& line : lines)
            out += line + "\r\n";
        return out;
    }
    static std::string trimmed(const std::string& line) { return line.substr(line.find_first_not_of(' ')); }

    // The line that opens the map at `path`, and the line that closes it.
    std::pair<size_t, size_t> map(const std::vector<std::string>& path) const
    {
        std::vector<std::string> open;
        size_t start = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string line = trimmed(lines[i]);
            if (line[0] == '>') {
                open.push_back(line.substr(1));
                if (open == path)
                    start = i;
            } else if (line[0] == '<') {
                if (open == path)
                    return {start, i};
                open.pop_back();
            }
        }
        ADD_FAILURE() << "no map " << path.back();
        return {0, 0};
    }
    // The line of `key` in the map at `path` (its own lines, not its children's).
    size_t key(const std::vector<std::string>& path, const std::string& name) const
    {
        const auto [open, close] = path.empty() ? std::pair<size_t, size_t>{0, lines.size()} : map(path);
        int32_t depth = 0;
        for (size_t i = path.empty() ? 0 : open + 1; i < close; ++i) {
            const std::string line = trimmed(lines[i]);
            depth += line[0] == '>' ? 1 : line[0] == '<' ? -1 : 0;
            if (depth == 0 && line.rfind(name + "=", 0) == 0)
                return i;
        }
        ADD_FAILURE() << "no key " << name;
        return 0;
    }
};

}  // namespace

// Snapshots damaged by hand as a user or a tool might: a key or a map taken out, a
// block written twice, a value no part can hold. Each is refused whole, written into
// a file and loaded as the program loads a user's snapshot: the reason names the
// place, and the machine is left exactly as it was. The snapshot itself loads.
TEST(MachineSnapshotLoad, DamagedSnapshotsAreRefusedByTheirPlaceAndTheMachineIsUntouched)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig m(roms, {8, 9});  // as the program builds it
    D64Builder disc("DAMAGED", "01");
    const auto g64 = disc.gcr();
    m.drive8->insertDisc("damaged.d64", g64.data(), g64.size());
    m.run(SanitizerBuild ? 400000 : 1000000);
    const std::filesystem::path good = m.folder / "good.zarn";
    ASSERT_TRUE(SaveSnapshotFile(good, m.clock, m.c64.get(), m.drive8.get(), m.drive9.get()));
    const SnapshotLines saved(ReadText(good));
    m.run(100000);  // the machine moves on: a load that took place would show
    const std::string before = m.stateText();

    using Path = std::vector<std::string>;
    const Path cpu{"C64", "MOS6502"}, ram{"C64", "RAM"}, drive{"DiscDrives", "Drive8"},
        mechanics{"DiscDrives", "Drive8", "Mechanics"}, track{"DiscDrives", "Drive8", "Mechanics", "Tracks", "Track36"};
    const auto withoutKey = [](Path path, std::string key) {
        return [=](SnapshotLines& s) { s.lines.erase(s.lines.begin() + static_cast<ptrdiff_t>(s.key(path, key))); };
    };
    const auto withoutMap = [](Path path) {
        return [=](SnapshotLines& s) {
            const auto [open, close] = s.map(path);
            s.lines.erase(s.lines.begin() + static_cast<ptrdiff_t>(open), s.lines.begin() + static_cast<ptrdiff_t>(close + 1));
        };
    };
    const auto twice = [](Path path, std::string key) {
        return [=](SnapshotLines& s) {
            if (key.empty()) {
                const auto [open, close] = s.map(path);
                const std::vector<std::string> block(s.lines.begin() + static_cast<ptrdiff_t>(open),
                                                     s.lines.begin() + static_cast<ptrdiff_t>(close + 1));
                s.lines.insert(s.lines.begin() + static_cast<ptrdiff_t>(close + 1), block.begin(), block.end());
            } else {
                const size_t at = s.key(path, key);
                s.lines.insert(s.lines.begin() + static_cast<ptrdiff_t>(at + 1), s.lines[at]);
            }
        };
    };
    const auto setTo = [](Path path, std::string key, std::string value) {
        return [=](SnapshotLines& s) {
            std::string& line = s.lines[s.key(path, key)];
            line = line.substr(0, line.find('=') + 1) + value;
        };
    };
    const auto nonHexPair = [](Path path) {
        return [=](SnapshotLines& s) {
            std::string& line = s.lines[s.key(path, "Data")];
            line.replace(line.find('=') + 101, 2, "G7");
        };
    };
    const struct {
        const char* what;
        std::function<void(SnapshotLines&)> damage;
        std::string reason;  // the whole error
    } cases[] = {
        {"no program counter", withoutKey(cpu, "ProgramCount"), "the snapshot's \"C64 > MOS6502 > ProgramCount\" is missing"},
        {"no processor", withoutMap(cpu), "the snapshot's \"C64 > MOS6502\" is missing"},
        {"no video chip", withoutMap({"C64", "VIC2"}), "the snapshot's \"C64 > VIC2\" is missing"},
        {"no drive 8", withoutMap(drive), "the snapshot's \"DiscDrives > Drive8\" is missing"},
        {"no tracks", withoutMap({"DiscDrives", "Drive8", "Mechanics", "Tracks"}),
         "the snapshot's \"DiscDrives > Drive8 > Mechanics > Tracks\" is missing"},
        {"no end of the RAM", withoutKey(ram, "End"), "the snapshot's \"C64 > RAM > End\" is missing"},
        {"no RAM", withoutMap(ram), "the snapshot's \"C64 > RAM\" is missing"},
        {"a CIA twice", twice({"C64", "CIA1"}, ""), "the snapshot holds \"C64 > CIA1\" twice"},
        {"a key twice", twice({"C64"}, "NTSC"), "the snapshot holds \"C64 > NTSC\" twice"},
        {"A beyond a byte", setTo(cpu, "RegA", "300"), "the snapshot's \"C64 > MOS6502 > RegA\" is out of range: 300 (0 to 255)"},
        {"a start that is no number", setTo(ram, "Start", "abc"),
         "the snapshot's \"C64 > RAM > Start\" is not a whole number from -2147483648 to 2147483647: abc"},
        {"a flag in words", setTo({"C64"}, "NTSC", "yes"), "the snapshot's \"C64 > NTSC\" is not a flag (0 or 1): yes"},
        {"a negative cycle", setTo({"C64"}, "CycleCount", "-5"),
         "the snapshot's \"C64 > CycleCount\" is not a whole number from 0 to 18446744073709551615: -5"},
        {"drive number 3", setTo(drive, "DeviceNumber", "3"),
         "the snapshot's \"DiscDrives > Drive8 > DeviceNumber\" is out of range: 3 (8 or 9)"},
        {"a track of 100 MB", setTo(track, "TrackSize", "100000000"),
         "the snapshot's \"DiscDrives > Drive8 > Mechanics > Tracks > Track36 > TrackSize\" is out of range: "
         "100000000 (0 to 8000)"},
        {"the head on track 500", setTo(mechanics, "CurrentTrack", "500"),
         "the snapshot's \"DiscDrives > Drive8 > Mechanics > CurrentTrack\" is out of range: 500 (0 to 83)"},
        {"1000 tracks", setTo(mechanics, "NumberOfTracks", "1000"),
         "the snapshot's \"DiscDrives > Drive8 > Mechanics > NumberOfTracks\" is out of range: 1000 (0 to 84)"},
        {"bit 99 of a byte", setTo(mechanics, "TrackPosBitOffset", "99"),
         "the snapshot's \"DiscDrives > Drive8 > Mechanics > TrackPosBitOffset\" is out of range: 99 (0 to 7)"},
        {"density 9", setTo(mechanics, "DataDensity", "9"),
         "the snapshot's \"DiscDrives > Drive8 > Mechanics > DataDensity\" is out of range: 9 (0 to 3)"},
        {"a RAM byte that is no hex", nonHexPair(ram),
         "the snapshot's \"C64 > RAM > Data\" holds a character that is no hex digit"},
        {"a track byte that is no hex", nonHexPair(track),
         "the snapshot's \"DiscDrives > Drive8 > Mechanics > Tracks > Track36 > Data\" holds a character that is no "
         "hex digit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SnapshotLines damaged = saved;
        c.damage(damaged);
        const std::filesystem::path file = m.folder / (std::string(c.what) + ".zarn");
        WriteText(file, damaged.text());
        std::string error;
        EXPECT_FALSE(LoadSnapshotFile(file, m.clock, m.c64.get(), m.drive8.get(), m.drive9.get(), &error));
        EXPECT_EQ(error, c.reason);
        const std::string after = m.stateText();
        ASSERT_TRUE(after == before) << FirstDifference(before, after);
    }
    std::string error;
    EXPECT_TRUE(LoadSnapshotFile(good, m.clock, m.c64.get(), m.drive8.get(), m.drive9.get(), &error)) << error;
}

// Single values of a freshly saved snapshot set one past the register or counter they
// restore (or to -1): each is refused with its place named, not cut to fit or kept as
// no register could hold it, and the machine is left exactly as it was. A frame of
// the wrong size is named too, and a snapshot with drives but without the bus they
// talk over is refused.
TEST(MachineSnapshotLoad, ValuesBeyondTheirRegistersAreRefusedByTheirPlace)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    MachineRig m(roms, {8});
    REU1750 reu(128, m.c64->getDataBus(), &m.c64->getTrace(), m.c64.get(), m.c64->getCPU());
    reu.setPortRam(&m.c64->getRAM());
    m.c64->getIO2().setDevice(&reu, REU1750::ClassName, &reu);
    struct Unplug {
        Computer& c64;
        ~Unplug() { c64.getIO2().setDevice(nullptr); }
    } unplug{*m.c64};
    m.run(SanitizerBuild ? 400000 : 1000000);
    ConfigurationMap snapshot;
    SaveSnapshot(m.clock, snapshot, m.c64.get(), m.drive8.get(), nullptr);
    m.run(100000);  // the machine moves on: a load that took place would show
    const std::string before = m.stateText();

    using Path = std::vector<std::string>;
    const Path cia1{"C64", "CIA1"}, cia2{"C64", "CIA2"}, vic{"C64", "VIC2"}, sid{"C64", "SID"},
        cpu{"C64", "MOS6502"}, reuKeys{"C64", "IO2", "IODevice"}, drive{"DiscDrives", "Drive8"},
        via1{"DiscDrives", "Drive8", "VIA1"}, via2{"DiscDrives", "Drive8", "VIA2"};
    const auto in = [](Path path, std::initializer_list<std::string> more) {
        path.insert(path.end(), more);
        return path;
    };
    const struct {
        Path map;
        std::string key;
        std::string value;  // empty: a frame of `frameBytes`
        size_t frameBytes = 0;
    } cases[] = {
        // Found loading silently.
        {cia1, "TimerA", "65536"},
        {cia1, "TimerAControl", "65536"},
        {cia1, "PortBDirections", "-1"},
        {{"C64", "Keyboard"}, "MatrixRow1", "65536"},
        {sid, "B1", "65536"},
        {vic, "InterruptRegister", "65536"},
        {cpu, "TriggerNMI", "256"},
        {{"C64", "Joystick2"}, "Contacts", "-1"},
        {reuKeys, "TransferLen", "65536"},
        {reuKeys, "TransferLen", "-1"},
        {reuKeys, "Control", "-1"},
        // Refused without their place.
        {in(vic, {"Sprite4"}), "yPosition", "256"},
        {in(vic, {"Sprite0"}), "MC", "-1"},
        {in(vic, {"Sprite5"}), "MCBase", "256"},
        {vic, "PixelDataInput", "65536"},
        {vic, "FirstLineOffset", "65536"},
        {vic, "ColorBackground1", "65536"},
        {vic, "ScreenBuffer3", "", VIC2::FrameBytes / 2},
        {vic, "ScreenBuffer", "", VIC2::FrameBytes * 2},
        // One past the width of the others.
        {{"C64", "CPU-IO"}, "PortData", "256"},
        {cia1, "IRQEnableMask", "32"},
        {cia1, "ClockHours", "26"},
        {cia2, "TimerBLatch", "65536"},
        {cia2, "PortALatch", "256"},
        {cia2, "ClockSec", "86"},
        {cia2, "NTSCCount", "0"},
        {cia2, "PB67TimerOut", "1"},
        {{"C64", "Keyboard"}, "RowInLevel", "256"},
        {{"C64", "Joystick1"}, "Contacts", "256"},
        {sid, "CurrentSamplingRate", "999"},
        {in(sid, {"OSC1"}), "Frequence", "65536"},
        {vic, "VC", "1024"},
        {vic, "RC", "8"},
        {vic, "VICBankIndex", "4"},
        {vic, "ControlRegister11", "256"},
        {vic, "RasterLineInterruptRegister", "512"},
        {vic, "SpritePositionX3", "512"},
        {vic, "RasterHalfCyclesPerLine", "127"},
        {vic, "xResolution", "520"},
        {vic, "XCoord", "504"},
        {in(vic, {"Sprite2"}), "PixelBits", "4"},
        {in(vic, {"Pixeldata3"}), "Foreground", "2"},
        {in(vic, {"Pixeldata3"}), "Index", "4"},
        {cpu, "TriggerIRQ", "256"},
        {cpu, "TriggerNMICount", "4"},
        {reuKeys, "ReuBase", "524288"},
        {reuKeys, "SwapByte", "512"},
        {reuKeys, "MemorySize", "262144"},
        {{"C64", "SerialBus", "Data"}, "Connections", "6"},
        {in(drive, {"Serial"}), "DataOut", "2"},
        {drive, "Overflow", "3"},
        {drive, "ConnectionId", "5"},
        {in(drive, {"MOS6502"}), "TriggerIRQ", "256"},
        {via1, "IER", "128"},
        {via1, "ORA", "256"},
        {via2, "Counter1", "65537"},
        {via2, "Counter2", "-1"},
        {in(drive, {"Mechanics"}), "TrackPosByteOffset", "8001"},
        {in(drive, {"Mechanics"}), "BytesPerTracks", "65536"},
        {in(drive, {"Mechanics"}), "StepperValue", "4"},
        {in(drive, {"Mechanics", "UF4"}), "Counter", "16"},
        // Beyond their width, found loading cut to fit or kept.
        {sid, "PotX", "-1"},
        {sid, "PotX", "256"},
        {sid, "PotY", "65536"},
        {in(drive, {"Mechanics"}), "HeadCarriagePosition", "-1"},
        {{"C64", "CPU-IO"}, "PortDirection", "256"},
        // Written only while a write is pending: here added to the snapshot.
        {{"C64", "SerialBus"}, "CPULinesPending", "1"},
        {{"C64", "SerialBus"}, "CPULinesPending", "255"},
    };
    for (const auto& c : cases) {
        std::string place;
        ConfigurationMap* map = &snapshot;
        for (const std::string& name : c.map) {
            ASSERT_NE(map = map->FindMap(name), nullptr) << name;
            place += name + " > ";
        }
        place += c.key;
        SCOPED_TRACE(place + "=" + (c.value.empty() ? std::to_string(c.frameBytes) + " bytes" : c.value));
        std::string original;
        const bool present = map->GetString(c.key, original);
        if (c.value.empty()) {
            const std::vector<uint8_t> frame(c.frameBytes, 6);
            map->SetData(c.key, frame.data(), frame.size());
        } else {
            map->SetString(c.key, c.value);
        }
        std::string error;
        EXPECT_FALSE(LoadSnapshot(m.clock, snapshot, m.c64.get(), m.drive8.get(), nullptr, &error));
        EXPECT_EQ(error.rfind("the snapshot's \"" + place + "\" ", 0), 0u) << error;
        if (present)
            map->SetString(c.key, original);
        else
            map->Remove(c.key);
        const std::string after = m.stateText();
        ASSERT_TRUE(after == before) << FirstDifference(before, after);
    }

    // Drives without the bus.
    std::string text;
    snapshot.Write(text, 0);
    ConfigurationMap withoutBus;
    ASSERT_TRUE(withoutBus.Read(text));
    withoutBus.FindMap("C64")->Remove("SerialBus");
    std::string error;
    EXPECT_FALSE(LoadSnapshot(m.clock, withoutBus, m.c64.get(), m.drive8.get(), nullptr, &error));
    EXPECT_EQ(error, "the snapshot's \"C64 > SerialBus\" is missing");
    ASSERT_TRUE(m.stateText() == before);

    // The snapshot itself loads.
    EXPECT_TRUE(LoadSnapshot(m.clock, snapshot, m.c64.get(), m.drive8.get(), nullptr, &error)) << error;
}

namespace {

// Fills in the blocks of `tree` that it leaves out from `source`: every memory's
// "Data" and every frame of the ring, under maps that `tree` holds. They are bytes
// of a machine, not keys of the format, and a corpus file without them stays small
// and holds no byte a ROM put into memory.
void FillBlocks(ConfigurationMap& tree, const ConfigurationMap& source)
{
    for (const auto& [name, node] : source.GetChildren()) {
        if (const ConfigurationMap* child = ConfigurationMap::AsMap(node.get())) {
            if (ConfigurationMap* into = tree.FindMap(name))
                FillBlocks(*into, *child);
        } else if (const std::string* bytes = ConfigurationMap::AsAttribute(node.get())->Bytes();
                   bytes && (name == "Data" || name.rfind("ScreenBuffer", 0) == 0) && !tree.Find(name)) {
            tree.SetData(name, reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
        }
    }
}

}  // namespace

// Snapshots kept as files, as an older or a damaged program wrote them (their
// memories and frames are taken from a machine saved now): one marked to load
// ("loads-...") loads and the machine runs on, one marked refused ("refused-...") is
// refused with the machine left as it was. A snapshot saved before the format
// gained its later keys loads: those keys may never become required.
TEST(MachineSnapshotLoad, TheCorpusOfSnapshotsLoadsOrIsRefusedAsMarked)
{
    ZARN_REQUIRE_ROMS(roms);
    ZARN_REQUIRE_DRIVE_ROMS();
    const std::vector<std::filesystem::path> files = CorpusFiles("drive/corpus/snapshots");
    ASSERT_FALSE(files.empty());
    MachineRig m(roms, {8});
    m.run(PromptCycles);
    ConfigurationMap now;
    SaveSnapshot(m.clock, now, m.c64.get(), m.drive8.get(), nullptr);
    for (const std::filesystem::path& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        const bool loads = name.rfind("loads-", 0) == 0;
        ASSERT_TRUE(loads || name.rfind("refused-", 0) == 0) << "neither loads- nor refused-";
        ConfigurationMap snapshot;
        std::string error;
        ASSERT_TRUE(snapshot.Read(ReadText(file), &error)) << error;
        FillBlocks(snapshot, now);
        std::string text;
        snapshot.Write(text, 0);
        const std::filesystem::path filled = m.folder / name;
        WriteText(filled, text);
        const std::string before = m.stateText();
        EXPECT_EQ(LoadSnapshotFile(filled, m.clock, m.c64.get(), m.drive8.get(), nullptr, &error), loads) << error;
        if (!loads) {
            EXPECT_FALSE(error.empty());
            const std::string after = m.stateText();
            ASSERT_TRUE(after == before) << FirstDifference(before, after);
        }
        m.run(100000);
    }
}
