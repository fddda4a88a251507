// NativeDeviceIO: one of the expansion port's two I/O areas, IO1 ($DE00-$DEFF) or
// IO2 ($DF00-$DFFF), as a permanent slot on the C64's bus. The application plugs a
// device into it (the MIDI cartridge, the RAM expansion unit, a cartridge's bank
// register); the slot forwards bus accesses, the clock and BA to that device, which
// receives the full address and decodes it itself.
//
// An empty slot is an open bus: nothing drives the data lines in the processor's
// half of the cycle, so a read returns the byte the VIC-II fetched in the first half
// (the machine's OpenBusView); writes go nowhere. A slot without that view (alone,
// outside a machine) reads one of 255, 255, 255, 255, 32, 132, 66 drawn from the
// generator.
#pragma once

#include <cstdint>
#include <string>

#include "core/NativeDevice.h"
#include "machine/ClockDemand.h"

class OpenBusView;

class PlaybackRecorder;

class NativeDeviceIO final : public NativeDevice {
public:
    NativeDeviceIO(const char* name, int32_t start, int32_t end, int32_t deviceId, SystemTrace* trace);

    // Not owned; null empties the slot. The class name ("REU1750") is what saved
    // states record of the device, as "class REU1750"; without one the device's own
    // name stands in. A device given as `onDemand` too holds the slot's demand bit
    // itself; any other is clocked in every cycle.
    void setDevice(NativeDevice* device, const char* className = nullptr, IClockedOnDemand* onDemand = nullptr);
    NativeDevice* getDevice() const { return device_; }
    // The machine's word of port devices with work: `bit` is held while a device is in.
    void setClockDemand(ClockDemand* demand, uint32_t bit);
    // What the empty slot reads (not owned; null: the drawn values).
    void setOpenBus(OpenBusView* view) { openBusView_ = view; }
    // "class " and the device's class name; empty without a device.
    const std::string& getDeviceType() const { return deviceType_; }

    int32_t read(int32_t address) override { return device_ ? device_->read(address) : openBus(); }
    int32_t readWord(int32_t address) override { return read(address) | (read(address + 1) << 8); }
    void write(int32_t address, int32_t value) override
    {
        if (device_)
            device_->write(address, value);
    }
    int32_t peek(int32_t address) override { return device_ ? device_->peek(address) : openBus(); }
    void poke(int32_t address, int32_t value) override
    {
        if (device_)
            device_->poke(address, value);
    }
    void clock(uint64_t cycle) override
    {
        if (device_)
            device_->clock(cycle);
    }
    void setBusAvailable(bool available) override
    {
        if (device_)
            device_->setBusAvailable(available);
    }
    void busRequestedLate() override
    {
        if (device_)
            device_->busRequestedLate();
    }
    void resetLine() override
    {
        if (device_)
            device_->resetLine();
    }

    // The slot's own cells with "Data", "Start", "End", then "IODeviceType" and the
    // device's child map "IODevice".
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;
    // The slot's "MEM" + n chunk, the "IO0" + digit chunk naming the device's class,
    // then the device's own blocks.
    void saveState(PlaybackRecorder& recorder, int32_t n) override;
    bool restoreState(PlaybackRecorder& recorder, int32_t n) override;

private:
    int32_t openBus();
    // Sets the demand bit, or lends it to the device that holds it itself.
    void showDemand();

    NativeDevice* device_ = nullptr;
    OpenBusView* openBusView_ = nullptr;
    IClockedOnDemand* onDemand_ = nullptr;
    std::string deviceType_;
    ClockDemand* demand_ = nullptr;
    uint32_t demandBit_ = 0;
};
