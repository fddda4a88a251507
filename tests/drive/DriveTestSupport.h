// Helpers of the 1541 drive tests: D64 images built in the test (BAM, directory
// and PRG files laid out as the DOS does), a drive on its own bus made from the
// genuine ROMs, and listeners that keep what the drive reports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Listeners.h"
#include "drive/D64.h"
#include "drive/DiscDrive1541.h"
#include "drive/DriveSetup.h"
#include "drive/SerialBus.h"

namespace zarn::test {

inline const char* const DriveRomC000 = "roms/1541-c000.325302-01.bin";
inline const char* const DriveRomE000 = "roms/1541-e000.901229-06aa.bin";

// --- D64 images ---

struct D64File {
    std::string name;            // PETSCII upper case as typed
    std::vector<uint8_t> bytes;  // the PRG file: load address and data
};

class D64Builder {
public:
    static constexpr uint32_t Tracks = 35;

    D64Builder(const std::string& discName, const std::string& id) : image_(D64::Size35, 0)
    {
        uint8_t* bam = sector(18, 0);
        bam[0] = 18;
        bam[1] = 1;
        bam[2] = 0x41;
        for (uint32_t t = 1; t <= Tracks; ++t) {
            const uint32_t n = D64::sectorsOfTrack(t);
            uint8_t* entry = bam + 4 * t;
            entry[0] = static_cast<uint8_t>(n);
            for (uint32_t s = 0; s < n; ++s)
                entry[1 + s / 8] |= static_cast<uint8_t>(1 << (s % 8));
        }
        std::memset(bam + 0x90, 0xA0, 0x1B);
        std::memcpy(bam + 0x90, discName.data(), std::min<size_t>(discName.size(), 16));
        bam[0xA2] = static_cast<uint8_t>(id.size() > 0 ? id[0] : ' ');
        bam[0xA3] = static_cast<uint8_t>(id.size() > 1 ? id[1] : ' ');
        bam[0xA5] = '2';
        bam[0xA6] = 'A';
        use(18, 0);
        use(18, 1);
        uint8_t* dir = sector(18, 1);
        dir[0] = 0;
        dir[1] = 0xFF;
    }

    // Places a file on the tracks from 1 outwards, sector after sector, and enters
    // it in the directory (at most 8 files). Returns the first track and sector.
    std::pair<uint8_t, uint8_t> addFile(const D64File& file)
    {
        const size_t sectors = std::max<size_t>(1, (file.bytes.size() + 253) / 254);
        std::pair<uint8_t, uint8_t> first{0, 0};
        uint8_t* previous = nullptr;
        for (size_t i = 0; i < sectors; ++i) {
            const auto [t, s] = nextFree();
            uint8_t* data = sector(t, s);
            use(t, s);
            if (previous) {
                previous[0] = t;
                previous[1] = s;
            } else {
                first = {t, s};
            }
            const size_t begin = i * 254;
            const size_t count = std::min<size_t>(254, file.bytes.size() - std::min(begin, file.bytes.size()));
            std::memcpy(data + 2, file.bytes.data() + begin, count);
            data[0] = 0;
            data[1] = static_cast<uint8_t>(count + 1);
            previous = data;
        }
        uint8_t* entry = sector(18, 1) + 32 * files_;
        entry[2] = 0x82;
        entry[3] = first.first;
        entry[4] = first.second;
        std::memset(entry + 5, 0xA0, 16);
        std::memcpy(entry + 5, file.name.data(), std::min<size_t>(file.name.size(), 16));
        entry[30] = static_cast<uint8_t>(sectors & 0xFF);
        entry[31] = static_cast<uint8_t>(sectors >> 8);
        ++files_;
        return first;
    }

    uint8_t* sector(uint32_t track, uint32_t s)
    {
        size_t offset = 0;
        for (uint32_t t = 1; t < track; ++t)
            offset += D64::sectorsOfTrack(t) * 256;
        return image_.data() + offset + s * 256;
    }

    // Blocks free as the directory shows them (track 18 not counted).
    uint32_t blocksFree()
    {
        uint32_t free = 0;
        for (uint32_t t = 1; t <= Tracks; ++t)
            if (t != 18)
                free += sector(18, 0)[4 * t];
        return free;
    }

    const std::vector<uint8_t>& image() const { return image_; }
    std::vector<uint8_t> gcr() const
    {
        std::vector<uint8_t> g64;
        D64::convertToGCR(image_.data(), image_.size(), g64);
        return g64;
    }

private:
    void use(uint32_t t, uint32_t s)
    {
        uint8_t* entry = sector(18, 0) + 4 * t;
        const uint8_t bit = static_cast<uint8_t>(1 << (s % 8));
        if (entry[1 + s / 8] & bit) {
            entry[1 + s / 8] &= static_cast<uint8_t>(~bit);
            --entry[0];
        }
    }
    std::pair<uint8_t, uint8_t> nextFree()
    {
        for (uint32_t t = 1; t <= Tracks; ++t) {
            if (t == 18)
                continue;
            const uint8_t* entry = sector(18, 0) + 4 * t;
            for (uint32_t s = 0; s < D64::sectorsOfTrack(t); ++s)
                if (entry[1 + s / 8] & (1 << (s % 8)))
                    return {static_cast<uint8_t>(t), static_cast<uint8_t>(s)};
        }
        return {0, 0};
    }

    std::vector<uint8_t> image_;
    uint32_t files_ = 0;
};

// --- Listeners ---

struct InfoEvent {
    uint32_t id;
    uint8_t byte;
    int32_t value;
};

class DriveListener final : public IInfoCallback, public IShortInfoCallback {
public:
    void OnInfo(uint32_t infoId, uint8_t byte, const void* data, int32_t length) override
    {
        int32_t value = 0;
        if (length == 1)
            value = *static_cast<const uint8_t*>(data);
        else if (length == 4)
            std::memcpy(&value, data, 4);
        info.push_back({infoId, byte, value});
    }
    void OnShortInfo(SystemBase*, uint32_t infoId, uint64_t value) override { shortInfo.push_back({infoId, value}); }

    std::vector<int32_t> valuesOf(uint32_t id) const
    {
        std::vector<int32_t> out;
        for (const InfoEvent& e : info)
            if (e.id == id)
                out.push_back(e.value);
        return out;
    }

    std::vector<InfoEvent> info;
    std::vector<std::pair<uint32_t, uint64_t>> shortInfo;
};

class TraceKeeper final : public ITraceCallback {
public:
    void OnTrace(SystemTrace*, SystemBase*, const char*, const char*, const char* module, uint64_t cycle, int32_t,
                 const char* text) override
    {
        lines.push_back(std::string(module ? module : "?") + ": " + text);
        if (withCycles) lines.back() = std::to_string(cycle) + " " + lines.back();
    }
    void OnConditionDo(SystemTrace*, uint32_t, int32_t, const char*, bool) override {}
    void OnConditionScript(SystemTrace*, uint32_t, int32_t, const char*) override {}
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
    bool withCycles = false;
};

// Builds with a sanitizer run the emulation some 30 times slower: the longest runs
// (formatting a disc is some 90 million cycles) are left to the Release build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SanitizerBuild = true;
#else
inline constexpr bool SanitizerBuild = false;
#endif

// --- A drive alone on a bus ---

// Clocks the drive from its current cycle on.
inline void RunDrive(DiscDrive1541& drive, uint64_t cycles)
{
    uint64_t c = drive.getCurrentCycle();
    for (uint64_t i = 0; i < cycles; ++i) {
        drive.getTrace().cycle = ++c;
        drive.clock(c);
    }
}

// Runs until `done` holds (checked every 1000 cycles) or the limit passes; true
// when it held.
template <typename Done>
bool RunDriveUntil(DiscDrive1541& drive, uint64_t limit, Done done)
{
    for (uint64_t run = 0; run < limit; run += 1000) {
        if (done())
            return true;
        RunDrive(drive, 1000);
    }
    return done();
}

// The PC after power-on has settled in the DOS's idle loop ($EBE7-$EBFF and the
// command check it calls) at the latest after this many cycles.
inline constexpr uint64_t BootCycles = 3000000;

inline constexpr int32_t IdleLoop = 0xEBFF;

struct DriveRig {
    explicit DriveRig(bool genuine = true, uint8_t device = 8, SerialBus* shared = nullptr)
        : ownBus(nullptr), bus(shared ? *shared : ownBus)
    {
        status.logFolder = scratchDir().string() + "/";
        const std::string c000 = genuine ? sharedFile(DriveRomC000).string() : std::string("/nonexistent/c000");
        const std::string e000 = genuine ? sharedFile(DriveRomE000).string() : std::string("/nonexistent/e000");
        drive = CreateDiscDrive(status, &bus, device, c000, e000, nullptr);
        drive->getTrace().SetConsoleOutput(nullptr);
        drive->addInfoCallback(&listener);
        drive->AddShortInfoCallback(&listener);
        drive->getTrace().AddTraceCallback(&traces);
    }
    ~DriveRig() { remove(); }
    void remove()
    {
        if (drive) {
            drive->getTrace().RemoveTraceCallback(&traces);
            drive->removeInfoCallback(&listener);
            drive->RemoveShortInfoCallback(&listener);
        }
        RemoveDiscDrive(&bus, drive);
    }
    uint8_t ram(int32_t address) { return static_cast<uint8_t>(drive->getRAM().peek(address)); }
    void poke(int32_t address, int32_t value) { drive->getRAM().poke(address, value); }
    // A bus access as the drive's processor makes it.
    int32_t read(int32_t address) { return drive->getDataBus()->read(address); }
    void write(int32_t address, int32_t value) { drive->getDataBus()->write(address, value); }
    void insert(const std::vector<uint8_t>& g64, const char* name = "disc.d64")
    {
        ASSERT_TRUE(drive->insertDiscImage(name, g64.data(), g64.size()));
    }
    // Puts a job for buffer 0 and runs until the controller has answered; the result.
    int32_t job(uint8_t code, uint8_t track, uint8_t sector)
    {
        poke(6, track);
        poke(7, sector);
        poke(0, code);
        RunDriveUntil(*drive, 20000000, [&] { return ram(0) < 0x80; });
        return ram(0);
    }
    // True when the processor starts the idle loop within `cycles`.
    bool passesIdleLoop(uint64_t cycles)
    {
        uint64_t c = drive->getCurrentCycle();
        for (uint64_t i = 0; i < cycles; ++i) {
            drive->clock(++c);
            if (drive->getCPU()->NextOpIndex == 1 && drive->getCPU()->OpCodeProgramCount == IdleLoop)
                return true;
        }
        return false;
    }

    RomStatus status;
    SerialBus ownBus;
    SerialBus& bus;
    std::unique_ptr<DiscDrive1541> drive;
    DriveListener listener;
    TraceKeeper traces;
};


inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

// A D64 file of the disc; the path as a string.
inline std::string WriteDiscFile(const std::filesystem::path& path, const D64Builder& disc)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(disc.image().data()), static_cast<std::streamsize>(disc.image().size()));
    return path.string();
}

// The head writes a few hundred bits onto the track under it, as when the DOS writes
// a block; the mechanics are stepped directly (no clock may run the drive meanwhile).
inline void WriteOntoTheDisc(DiscDrive1541& drive)
{
    DiscDriveMechanic1541G& m = drive.getMechanics();
    m.setCurrentTrack(0);
    m.setHeadMode(HeadMode::Writing);
    m.setMotor(true);
    for (int cycle = 0; cycle < 200; ++cycle)
        m.stepCycle();
    m.setMotor(false);
    m.setHeadMode(HeadMode::Reading);
}

}  // namespace zarn::test
