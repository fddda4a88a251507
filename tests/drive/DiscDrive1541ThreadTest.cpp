// Disc changes, power and saving from another thread while the system clock runs
// the drive on its own thread: each parks the clock around the part that touches
// the machine, so nothing races the emulation (run under the thread sanitizer).
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "DriveTestSupport.h"
#include "core/SystemClock.h"

using namespace zarn::test;

// Waits until the clock passes a cycle (the bound is for a clock that stopped).
static bool cyclesPassBeyond(const SystemClock& clock, uint64_t cycle)
{
    return WaitUntil([&] { return clock.GetCycle() > cycle; });
}

TEST(DiscDrive1541Thread, DiscChangesFromAnotherThreadWhileTheClockRuns)
{
    SystemClock clock(nullptr);
    clock.SetSpeed(50.0f);
    SerialBus bus(nullptr);
    RomStatus status;
    status.clock = &clock;
    status.logFolder = scratchDir().string() + "/";
    const std::filesystem::path c000 = sharedFile(DriveRomC000);
    const std::filesystem::path e000 = sharedFile(DriveRomE000);
    auto drive = CreateDiscDrive(status, &bus, 8, c000.string(), e000.string(), nullptr);
    drive->getTrace().SetConsoleOutput(nullptr);
    DriveListener listener;
    drive->AddShortInfoCallback(&listener);
    clock.AttachSystem(drive.get(), 1);
    clock.Start();

    D64Builder disc("THREADS", "01");
    disc.addFile({"FILE", Pattern(2000, 1)});
    const auto g64 = disc.gcr();
    for (int round = 0; round < 20; ++round) {
        drive->insertDisc("threads.d64", g64.data(), g64.size());
        drive->setWriteProtection(round & 1);
        if (round % 5 == 0) {
            drive->powerOff();
            drive->powerOn();
        }
        // Job for the controller through the paused clock, as a monitor would poke it.
        if (clock.Pause()) {
            drive->getRAM().poke(0x06, 18);
            drive->getRAM().poke(0x07, 0);
            drive->getRAM().poke(0x00, 0xB0);
            clock.Resume();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(drive->getDiscName(), "threads.d64");
        drive->ejectDisc();
        EXPECT_EQ(drive->saveDisc((scratchDir() / "empty.g64").string()), 0);
    }
    EXPECT_TRUE(cyclesPassBeyond(clock, 0));
    EXPECT_FALSE(clock.IsPaused()) << "every pause was undone";

    // Removing the drive takes it off the running clock first.
    drive->RemoveShortInfoCallback(&listener);
    RemoveDiscDrive(&bus, drive);
    EXPECT_EQ(clock.GetSystem(1), nullptr);
    EXPECT_TRUE(cyclesPassBeyond(clock, clock.GetCycle())) << "the clock runs on without the drive";
    clock.Stop();
    clock.Join();
    EXPECT_EQ(listener.shortInfo.empty(), false);
}
