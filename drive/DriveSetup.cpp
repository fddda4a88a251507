/*
 * Builds a 1541 drive from two ROM files and takes it down again. A ROM that cannot be read is
 * replaced, so a drive is built either way; it then gets the clock, joins the bus if there is one
 * and starts without a disc. Removal goes the other way round, with the clock paused while the
 * drive is unhooked and destroyed.
 */
#include "drive/DriveSetup.h"

#include <vector>

#include "core/String.h"
#include "core/SystemClock.h"
#include "drive/DiscDrive1541.h"
#include "drive/MediaImage.h"
#include "drive/SerialBus.h"

namespace {

// A ROM half with nothing but a loop: JMP $E000 at $E000 and the reset vector
// ($FFFC/$FFFD) pointing there.
std::vector<uint8_t> LoopingHighROM()
{
    // The ROM starts at $E000, so index 0x1FFD is $FFFD, the vector's high byte. Its low byte at
    // 0x1FFC stays 0, giving $E000.
    std::vector<uint8_t> rom(DiscDrive1541::RomBytes, 0);
    rom[0] = 0x4C;
    rom[1] = 0x00;
    rom[2] = 0xE0;
    rom[0x1FFD] = 0xE0;
    return rom;
}

}  // namespace

std::unique_ptr<DiscDrive1541> CreateDiscDrive(RomStatus& status, SerialBus* bus, uint8_t deviceNumber,
                                               const std::string& romC000Path, const std::string& romE000Path,
                                               PlaybackRecorder* recorder)
{
    std::vector<uint8_t> low, high;
    status.c000Found = ReadFileToMemory(romC000Path, low);
    if (!status.c000Found) {
        low.assign(DiscDrive1541::RomBytes, 0);
        status.allFound = false;
    }
    status.e000Found = ReadFileToMemory(romE000Path, high);
    if (!status.e000Found)
        high = LoopingHighROM();

    const std::string name = FormatString("1541-%d", deviceNumber);
    auto drive = std::make_unique<DiscDrive1541>(low.data(), low.size(), high.data(), high.size(), deviceNumber, bus,
                                                 status.logFolder, name.c_str(), recorder);
    drive->setClock(status.clock);
    if (bus)
        bus->connectDevice(drive.get());
    drive->insertDisc(nullptr, nullptr, 0);
    return drive;
}

void RemoveDiscDrive(SerialBus* bus, std::unique_ptr<DiscDrive1541>& drive)
{
    if (!drive)
        return;
    SystemClock* clock = drive->getClock();
    // The emulation thread must be off the drive before it goes.
    const bool parked = clock && clock->IsThreadAlive() && !clock->IsPaused() && clock->Pause();
    if (clock) {
        // Every slot is searched, so no entry is left pointing at the destroyed drive.
        for (int32_t slot = 0; slot < SystemClock::SlotCount; ++slot)
            if (clock->GetSystem(slot) == drive.get())
                clock->DetachSystem(slot);
    }
    if (bus)
        bus->disconnectDevice(drive.get());
    drive->detachSerialBus();
    drive.reset();
    // Only a pause made here is undone; a clock that was already paused stays so.
    if (parked)
        clock->Resume();
}
