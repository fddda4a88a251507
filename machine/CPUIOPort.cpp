#include "machine/CPUIOPort.h"

#include "core/Configuration.h"

namespace {
const uint8_t PowerOnCells[2] = {CPUIOPort::PowerOnDirection, CPUIOPort::PowerOnData};
}

CPUIOPort::CPUIOPort(SystemTrace* trace) : NativeMemory(true, "CPU-IO", 0x0000, 0x0001, PowerOnCells, 2, trace)
{
    cells_[Data] = readBack();
}

uint8_t CPUIOPort::readBack() const
{
    uint8_t value = static_cast<uint8_t>((data_ | ~direction_) & (driven_ | PullUps));
    if (!(direction_ & Motor))
        value &= static_cast<uint8_t>(~Motor);
    return value;
}

void CPUIOPort::updatePins()
{
    driven_ = static_cast<uint8_t>((driven_ & ~direction_) | (data_ & direction_));
    cells_[Direction] = direction_;
    cells_[Data] = readBack();
}

void CPUIOPort::write(int32_t address, int32_t value)
{
    if (address == Direction)
        direction_ = static_cast<uint8_t>(value);
    else if (address == Data)
        data_ = static_cast<uint8_t>(value);
    else
        return;
    updatePins();
    if (writeCallback_)
        writeCallback_->onWrite(this, address, cells_[address]);
}

void CPUIOPort::setLatches(int32_t direction, int32_t data)
{
    direction_ = static_cast<uint8_t>(direction);
    data_ = static_cast<uint8_t>(data);
    updatePins();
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
