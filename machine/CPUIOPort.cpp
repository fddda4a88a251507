#include "machine/CPUIOPort.h"

#include "core/Configuration.h"

namespace {
const uint8_t PowerOnCells[2] = {CPUIOPort::PowerOnDirection, CPUIOPort::PowerOnData};
}

CPUIOPort::CPUIOPort(SystemTrace* trace) : NativeMemory(true, "CPU-IO", 0x0000, 0x0001, PowerOnCells, 2, trace) {}

void CPUIOPort::write(int32_t address, int32_t value)
{
    int32_t stored;
    if (address == Direction) {
        direction_ = value & 0xFF;
        stored = direction_;
    } else if (address == Data) {
        data_ = (value & direction_) | (data_ & ~direction_ & 0xFF);
        stored = data_;
    } else {
        return;
    }
    NativeMemory::write(address, stored);
}

const char* CPUIOPort::getRegisterName(int32_t address)
{
    if (address == Direction)
        return "CPU-IO Port Direction";
    if (address == Data)
        return "CPU-IO Port Data [0-2?RAM/ROM 3-5?Datasette]";
    return nullptr;
}

bool CPUIOPort::loadConfiguration(ConfigurationMap& map)
{
    int32_t direction = direction_;
    int32_t data = data_;
    map.GetInt("PortDirection", direction);
    map.GetInt("PortData", data);
    write(Direction, direction);
    write(Data, data);
    return true;
}

void CPUIOPort::saveConfiguration(ConfigurationMap& map)
{
    map.SetInt("PortDirection", direction_);
    map.SetInt("PortData", data_);
}
