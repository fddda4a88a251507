// The whole machine for snapshot and recording tests: the C64 with the genuine ROMs,
// drives 8 and/or 9 on one IEC bus, one recorder and the system clock, run on the
// test's thread through SystemClock::RunCycles (the clock's own loop body, recorder
// step included, without pacing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DriveTestSupport.h"
#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemClock.h"
#include "drive/MachineSnapshot.h"
#include "machine/ComputerTestSupport.h"

namespace zarn::test {

struct MachineRig {
    MachineRig(const RomImages& roms, std::initializer_list<uint8_t> drives) : bus(nullptr), port(bus)
    {
        c64 = makeRealComputer(roms, folder, &recorder);
        c64->getTrace().SetConsoleOutput(nullptr);
        c64->setSerialBus(&port);
        c64->setNTSC(false);  // as the start-up sets the standard
        clock.SetNTSC(false);
        clock.AttachSystem(c64.get(), 0);
        status.clock = &clock;
        status.logFolder = folder.string() + "/";
        for (uint8_t device : drives) {
            auto drive = CreateDiscDrive(status, &bus, device, sharedFile(DriveRomC000).string(),
                                         sharedFile(DriveRomE000).string(), &recorder);
            drive->getTrace().SetConsoleOutput(nullptr);
            clock.AttachSystem(drive.get(), device - 7);
            (device == 8 ? drive8 : drive9) = std::move(drive);
        }
    }
    ~MachineRig()
    {
        // A test that started the clock's thread and then failed an assertion leaves
        // it running over the machine: it stops before anything it clocks goes.
        clock.Stop();
        clock.Join();
        RemoveDiscDrive(&bus, drive8);
        RemoveDiscDrive(&bus, drive9);
    }

    void run(uint64_t cycles) { ASSERT_EQ(clock.RunCycles(cycles), cycles); }
    // Runs until the clock's counter reaches `cycle` (the counter may move back when
    // a seek restores a keyframe).
    void runTo(uint64_t cycle)
    {
        while (clock.GetCycle() < cycle)
            clock.RunCycles(cycle - clock.GetCycle());
    }

    // Frame and memory: the visible part of the last finished frame (a frame never
    // draws the columns beyond its width, which keep what the ring held), the C64's
    // RAM and colour RAM, the processor's registers, and each drive's RAM.
    uint64_t hash()
    {
        uint64_t h = 1469598103934665603ull;
        const auto mix = [&h](uint64_t value) {
            h ^= value;
            h *= 1099511628211ull;
        };
        const uint8_t* frame = c64->getVIC()->getLastFinishedFrame();
        const int32_t width = c64->isNTSC() ? 520 : 504;
        const int32_t lines = c64->isNTSC() ? 263 : 312;
        for (int32_t y = 0; y < lines; ++y)
            for (int32_t x = 0; x < width; ++x)
                mix(frame[y * VIC2::FrameStride + x]);
        for (int32_t a = 0; a <= 0xFFFF; ++a)
            mix(static_cast<uint64_t>(c64->getRAM().peek(a)));
        for (int32_t a = 0xD800; a <= 0xDBFF; ++a)
            mix(static_cast<uint64_t>(c64->getColorRAM().peek(a)));
        const MOS6502& cpu = *c64->getCPU();
        for (int32_t r : {cpu.ProgramCount, cpu.RegA, cpu.RegX, cpu.RegY, cpu.RegS})
            mix(static_cast<uint64_t>(r));
        for (DiscDrive1541* drive : {drive8.get(), drive9.get()})
            if (drive)
                for (int32_t a = 0; a < 0x800; ++a)
                    mix(static_cast<uint64_t>(drive->getRAM().peek(a)));
        return h;
    }

    // Everything the machine saves into a snapshot, as text: equal texts mean equal
    // machines (and a difference names the key).
    std::string stateText()
    {
        ConfigurationMap tree;
        SaveSnapshot(clock, tree, c64.get(), drive8.get(), drive9.get());
        std::string text;
        // The text runs to megabytes (the frame ring): grown step by step, it would be
        // copied over and over.
        text.reserve(stateTextSize + stateTextSize / 8);
        tree.Write(text, 0);
        stateTextSize = text.size();
        return text;
    }
    size_t stateTextSize = 0;

    // Types a text and runs until the keyboard's queue has played it.
    void type(const std::string& text)
    {
        c64->typeText(text.c_str());
        while (c64->getKeyboard().isTyping())
            run(10000);
        run(40000);
    }

    std::filesystem::path folder = scratchDir();  // the test's scratch folder, made once
    PlaybackRecorder recorder{nullptr};
    SystemClock clock{&recorder};
    SerialBus bus;
    SerialBusPort port;
    std::unique_ptr<Computer> c64;
    RomStatus status;
    std::unique_ptr<DiscDrive1541> drive8, drive9;
};

// The first line on which two texts differ, for messages.
inline std::string FirstDifference(const std::string& a, const std::string& b)
{
    size_t line = 0, start = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) {
            const size_t endA = a.find('\n', i), endB = b.find('\n', i);
            return "line " + std::to_string(line + 1) + ":\n  " + a.substr(start, std::min<size_t>(endA - start, 200)) +
                   "\n  " + b.substr(start, std::min<size_t>(endB - start, 200));
        }
        if (a[i] == '\n') {
            ++line;
            start = i + 1;
        }
    }
    return a.size() == b.size() ? "no difference" : "one text is longer";
}

constexpr uint64_t PromptCycles = 2600000;  // the BASIC prompt is up

}  // namespace zarn::test

// Skips the running test when the drive ROMs are missing too.
#define ZARN_REQUIRE_DRIVE_ROMS()                                                               \
    if (::zarn::test::sharedFile(::zarn::test::DriveRomC000).empty() ||                         \
        ::zarn::test::sharedFile(::zarn::test::DriveRomE000).empty())                           \
    GTEST_SKIP() << "drive ROM images missing in " << (::zarn::test::sharedDir() / "roms")
