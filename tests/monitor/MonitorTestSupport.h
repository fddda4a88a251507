// A machine for the monitor tests: a real C64 on stand-in ROMs (no ROM files), two
// real drives with empty ROMs, a clock, and a console whose screen records what is
// printed on which page.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/MOS6502.h"
#include "core/SystemClock.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "monitor/Console.h"
#include "monitor/ConsoleLine.h"
#include "monitor/ConsoleState.h"
#include "monitor/IConsoleScreen.h"

namespace zarn::test {

struct Printed {
    int32_t page;
    std::string text;
    bool mayWait;
};

class RecordingScreen final : public IConsoleScreen {
public:
    bool Open(ConsoleWin32&) override { return true; }
    void Close() override {}
    void ShowPage(int32_t page) override { page_ = page; }
    int32_t GetCurrentPage() const override { return page_; }
    void PrintLines(int32_t page, const std::string& text, bool mayWait) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        printed_.push_back({page, text, mayWait});
        changed_.notify_all();
    }

    std::vector<Printed> Take()
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::vector<Printed> all;
        all.swap(printed_);
        return all;
    }
    // Waits until a print on the page contains the text; true when one came.
    bool WaitFor(int32_t page, const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(300))
    {
        std::unique_lock<std::mutex> lock(lock_);
        return zarn::test::WaitOn(changed_, lock, [&] {
            return std::any_of(printed_.begin(), printed_.end(), [&](const Printed& p) {
                return p.page == page && StripConsoleEscapes(p.text).find(text) != std::string::npos;
            });
        }, limit);
    }

private:
    int32_t page_ = 1;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Printed> printed_;
};

// The stand-in Kernal runs INX, INY, JMP $E100 from $E100 (all three vectors).
constexpr int32_t LoopStart = 0xE100;

inline std::unique_ptr<Computer> makeLoopComputer(const std::filesystem::path& folder)
{
    std::vector<uint8_t> kernal(Computer::KernalSize, 0xEA), basic(Computer::BasicSize, 0),
        chars(Computer::CharSize, 0);
    const uint8_t loop[] = {0xE8, 0xC8, 0x4C, 0x00, 0xE1};
    std::copy(std::begin(loop), std::end(loop), kernal.begin() + 0x100);
    for (size_t v = 0x1FFA; v < 0x2000; v += 2) {
        kernal[v] = 0x00;
        kernal[v + 1] = 0xE1;
    }
    auto c64 = std::make_unique<Computer>(kernal.data(), kernal.size(), chars.data(), chars.size(), basic.data(),
                                          basic.size(), folder.string() + "/", nullptr);
    c64->getTrace().SetConsoleOutput(nullptr);
    return c64;
}

inline std::unique_ptr<DiscDrive1541> makeBareDrive(uint8_t number, const std::filesystem::path& folder)
{
    std::vector<uint8_t> rom(8192, 0xEA);
    auto drive = std::make_unique<DiscDrive1541>(rom.data(), rom.size(), rom.data(), rom.size(), number, nullptr,
                                                 folder.string() + "/", number == 8 ? "1541-8" : "1541-9",
                                                 nullptr);
    drive->getTrace().SetConsoleOutput(nullptr);
    return drive;
}

// Takes the C64 past its reset and lets it run INX, JMP $C000 from $C000, with the
// processor at $C001; the cycles clocked so far.
inline uint64_t startLoopAtC000(Computer& c64)
{
    MOS6502& cpu = *c64.getCPU();
    uint64_t cycle = 0;
    while (cycle < 20 && (cpu.TriggerReset || cpu.NextOpIndex != 0))
        c64.clock(cycle++);
    const uint8_t program[] = {0xE8, 0x4C, 0x00, 0xC0};
    for (size_t i = 0; i < sizeof program; ++i)
        c64.getRAM().poke(0xC000 + static_cast<int32_t>(i), program[i]);
    cpu.ProgramCount = 0xC001;
    return cycle;
}

// A command's usage text without its escapes.
inline std::vector<std::string> usageLines(const char* name)
{
    ConsoleLines lines;
    AddUsageText(lines, name);
    for (std::string& line : lines)
        line = StripConsoleEscapes(line);
    return lines;
}

struct MonitorRig {
    // withScreen false: the test gives the console its screen itself.
    explicit MonitorRig(bool withScreen = true)
        : folder(scratchDir()),
          clock(nullptr, &status),
          c64(makeLoopComputer(folder)),
          drive8(makeBareDrive(8, folder)),
          drive9(makeBareDrive(9, folder))
    {
        c64->setRunStatus(&status);
        c64->reset(true);
        clock.AttachSystem(c64.get(), 0);
        console = std::make_unique<Console>(c64.get(), &clock, drive8.get(), drive9.get());
        if (!withScreen)
            return;
        auto owned = std::make_unique<RecordingScreen>();
        screen = owned.get();
        console->Create(std::move(owned));
    }
    ~MonitorRig()
    {
        clock.Stop();
        clock.Join();
        console.reset();
    }

    // A line typed on a page, its output lines without escapes.
    std::vector<std::string> Run(const std::string& line, int32_t page = Console::PageC64)
    {
        std::vector<std::string> plain;
        for (const std::string& l : console->ExecuteLine(page, line))
            plain.push_back(StripConsoleEscapes(l));
        return plain;
    }
    std::vector<std::string> Raw(const std::string& line, int32_t page = Console::PageC64)
    {
        return console->ExecuteLine(page, line);
    }
    int32_t Peek(int32_t address) { return c64->getRAM().peek(address) & 0xFF; }

    std::filesystem::path folder;
    RunStatusWord status{0};
    SystemClock clock;
    std::unique_ptr<Computer> c64;
    std::unique_ptr<DiscDrive1541> drive8, drive9;
    std::unique_ptr<Console> console;
    RecordingScreen* screen = nullptr;
};

}  // namespace zarn::test
