// Building and removing the 1541 drives of the machine from their ROM files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "drive/SerialBus.h"
#include "machine/ISerialBusPort.h"

class DiscDrive1541;
class PlaybackRecorder;
class SystemClock;

// Which ROM files could be read at start-up, the log folder of the trace contexts
// and the clock the machine runs on.
struct RomStatus {
    SystemClock* clock = nullptr;  // parked around disc changes from other threads; not owned
    std::string logFolder;         // empty: trace logs go to the working directory
    bool kernalFound = false;
    bool basicFound = false;
    bool charFound = false;
    bool c000Found = false;
    bool e000Found = false;
    bool allFound = true;  // cleared by any ROM file that could not be read
};

// Builds drive `deviceNumber` from the two ROM files and attaches it to the bus
// (a bus with four drives leaves it unconnected, connection id -1). A file that
// cannot be read is replaced: $C000 by zeros, $E000 by a stub whose reset vector
// points at a JMP $E000; the status flags tell which.
std::unique_ptr<DiscDrive1541> CreateDiscDrive(RomStatus& status, SerialBus* bus, uint8_t deviceNumber,
                                               const std::string& romC000Path, const std::string& romE000Path,
                                               PlaybackRecorder* recorder);

// Takes the drive off its clock and off the bus (its lines released, never called
// again) and destroys it; the pointer becomes null. With a null bus (the C64 is
// gone already) the bus is not touched.
void RemoveDiscDrive(SerialBus* bus, std::unique_ptr<DiscDrive1541>& drive);

// The C64's side of the drives' IEC bus: CIA2 port A drives and reads it through
// this (Computer::setSerialBus); the bus's state travels with the C64's.
class SerialBusPort final : public ISerialBusPort {
public:
    explicit SerialBusPort(SerialBus& bus) : bus_(bus) {}

    void setCPULines(uint32_t bits) override { bus_.setCPULines(bits); }
    void writeCPULines(uint32_t bits, uint64_t cycle) override { bus_.writeCPULines(bits, cycle); }
    // The bus is the C64's to read: a write of its own still pending goes first.
    uint8_t getClockLevel() const override { return bus_.cpuClockLevel(); }
    uint8_t getDataLevel() const override { return bus_.cpuDataLevel(); }
    bool loadConfiguration(ConfigurationMap& map) override { return bus_.loadConfiguration(map); }
    void saveConfiguration(ConfigurationMap& map) override { bus_.saveConfiguration(map); }
    void saveState(PlaybackRecorder& recorder) override { bus_.saveState(recorder); }
    bool restoreState(PlaybackRecorder& recorder) override { return bus_.restoreState(recorder); }

private:
    SerialBus& bus_;
};
