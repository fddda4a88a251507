/*
 * Keeps an expansion port slot's link to the device plugged into it and supplies the byte an empty
 * slot reads. Plugging a device in records its type name, which loading and restoring compare with
 * the saved one before handing the data on to the device. Through a shared demand word the slot
 * also shows the machine whether there is a device to clock.
 */
#include "machine/NativeDeviceIO.h"

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "machine/OpenBusView.h"

namespace {

// A slot outside a machine, without the VIC-II's fetch to read: the pull-ups, or
// bytes a VIC-II often leaves on the lines.
constexpr int32_t OpenBusValues[7] = {255, 255, 255, 255, 32, 132, 66};

}  // namespace

NativeDeviceIO::NativeDeviceIO(const char* name, int32_t start, int32_t end, int32_t deviceId, SystemTrace* trace)
    : NativeDevice(name, start, end, deviceId, trace)
{
}

void NativeDeviceIO::setDevice(NativeDevice* device, const char* className, IClockedOnDemand* onDemand)
{
    // The outgoing device loses the demand word before its pointer is replaced, so it must still
    // exist when the slot is emptied or refilled.
    if (onDemand_)
        onDemand_->lendClockDemand(nullptr, 0);
    device_ = device;
    onDemand_ = device ? onDemand : nullptr;
    if (!device)
        deviceType_.clear();
    else
        deviceType_ = std::string("class ") + (className && *className ? className : device->getName());
    showDemand();
}

void NativeDeviceIO::setClockDemand(ClockDemand* demand, uint32_t bit)
{
    demand_ = demand;
    demandBit_ = bit;
    showDemand();
}

// Both setters end here, so device and demand word may be set in either order. Without a word
// nothing happens; a plain device keeps the bit set, and an empty slot clears it.
void NativeDeviceIO::showDemand()
{
    if (!demand_)
        return;
    if (onDemand_)
        onDemand_->lendClockDemand(demand_, demandBit_);
    else
        demand_->set(demandBit_, device_ != nullptr);
}

int32_t NativeDeviceIO::openBus()
{
    if (openBusView_)
        return openBusView_->lastVicByte();
    if (!trace_)
        return 255;
    return OpenBusValues[trace_->GetRandom().next() % 7];
}

bool NativeDeviceIO::loadConfiguration(ConfigurationMap& map)
{
    NativeMemory::loadConfiguration(map);
    std::string type;
    if (!map.GetString("IODeviceType", type) || type.empty())
        return true;
    // A missing or different device is reported but does not fail the load, unlike in
    // restoreState.
    if (!device_) {
        if (trace_)
            trace_->TraceError(0, "Load Configuration of[%s] failed, because the device is not instanciated",
                               type.c_str());
        return true;
    }
    if (type != deviceType_) {
        if (trace_)
            trace_->TraceError(0,
                               "Load Configuration of[%s] failed, because the instanciated device is of wrong type[%s]",
                               type.c_str(), deviceType_.c_str());
        return true;
    }
    if (ConfigurationMap* child = map.FindMap("IODevice"))
        return device_->loadConfiguration(*child);
    return true;
}

void NativeDeviceIO::saveConfiguration(ConfigurationMap& map)
{
    NativeMemory::saveConfiguration(map);
    map.SetString("IODeviceType", deviceType_);
    if (device_)
        device_->saveConfiguration(*map.AddMap("IODevice"));
}

void NativeDeviceIO::saveState(PlaybackRecorder& recorder, int32_t n)
{
    NativeMemory::saveState(recorder, n);
    // The tag carries the slot number as one digit, so n must be 0..9: n = 1 gives IO01. The type
    // is written even when empty, so that restoring can tell an empty slot from a filled one.
    recorder.BeginChunk(MakeChunkTag('I', 'O', '0', static_cast<char>('0' + n)));
    recorder.WriteString(deviceType_);
    recorder.WriteEnd();
    recorder.EndChunk();
    if (device_)
        device_->saveState(recorder, n);
}

bool NativeDeviceIO::restoreState(PlaybackRecorder& recorder, int32_t n)
{
    const auto fail = [&] {
        if (trace_)
            trace_->TraceError(0, "restoreState(IO0%d)", n);
        return false;
    };
    // Reads must follow the order of saveState: the slot's memory, the type chunk, then the
    // device's blocks.
    if (!NativeMemory::restoreState(recorder, n))
        return fail();
    if (recorder.ReadChunkHeader() != MakeChunkTag('I', 'O', '0', static_cast<char>('0' + n)))
        return fail();
    const std::string type = recorder.ReadString();
    recorder.ReadUInt64();
    // An empty slot accepts only a state saved from an empty slot.
    if (!device_) {
        if (type.empty())
            return true;
        if (trace_)
            trace_->TraceError(0, "Restore state of[%s] failed, because the device is not instanciated", type.c_str());
        return false;
    }
    if (type != deviceType_) {
        if (trace_)
            trace_->TraceError(0, "Restore state of[%s] failed, because the instanciated device is of wrong type[%s]",
                               type.c_str(), deviceType_.c_str());
        return false;
    }
    return device_->restoreState(recorder, n);
}
