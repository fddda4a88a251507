/*
 * Turns the port's two latches into the pin levels the processor reads back. A write stores a
 * latch, updatePins derives the driven levels and both cells from it, and the write callback then
 * lets the owner remap. Floating inputs lose their charge lazily: updatePins notes a deadline for
 * each bit, and a later read of $0001 applies it through discharge.
 */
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
    // Latches $2F/$37 give $F7 & $37 = $37.
    uint8_t value = static_cast<uint8_t>((data_ | ~direction_) & (driven_ | PullUps));
    if (!(direction_ & Motor))
        value &= static_cast<uint8_t>(~Motor);
    return value;
}

void CPUIOPort::updatePins()
{
    // A floating one that has just become an input starts to lose its charge.
    const uint8_t charged = static_cast<uint8_t>(driven_ & ~direction_ & Floating & ~fading_);
    // Bits already fading are left out of charged, so rewriting the port does not extend their
    // deadline.
    for (int32_t bit = 0; bit < 8; ++bit)
        if (charged & (1 << bit))
            fadeAt_[bit] = (cycle_ ? *cycle_ : 0) + FalloffCycles;
    driven_ = static_cast<uint8_t>((driven_ & ~direction_) | (data_ & direction_));
    // Without a cycle source nothing fades, which also keeps discharge from dereferencing a null
    // cycle_.
    fading_ = static_cast<uint8_t>(cycle_ ? driven_ & ~direction_ & Floating : 0);
    cells_[Direction] = direction_;
    cells_[Data] = readBack();
}

void CPUIOPort::discharge()
{
    const uint64_t now = *cycle_;
    for (int32_t bit = 0; bit < 8; ++bit) {
        if ((fading_ & (1 << bit)) && now >= fadeAt_[bit]) {
            driven_ = static_cast<uint8_t>(driven_ & ~(1 << bit));
            fading_ = static_cast<uint8_t>(fading_ & ~(1 << bit));
        }
    }
    cells_[Data] = readBack();
}

void CPUIOPort::powerOn()
{
    direction_ = PowerOnDirection;
    data_ = PowerOnData;
    // Set before updatePins, which would otherwise carry old charge over on the input bits.
    driven_ = PowerOnData & PowerOnDirection;
    fading_ = 0;
    updatePins();
}

void CPUIOPort::write(int32_t address, int32_t value)
{
    if (address == Direction)
        direction_ = static_cast<uint8_t>(value);
    else if (address == Data)
        data_ = static_cast<uint8_t>(value);
    else
        return;
    // The cells must be current before the callback, which passes the read-back value.
    updatePins();
    if (writeCallback_)
        writeCallback_->onWrite(this, address, cells_[address]);
}

void CPUIOPort::setLatches(int32_t direction, int32_t data)
{
    direction_ = static_cast<uint8_t>(direction);
    data_ = static_cast<uint8_t>(data);
    // No callback here: the caller has to remap memory itself.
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
    // Both are 8-bit latches.
    map.GetIntIn("PortDirection", direction, 0, 0xFF);
    map.GetIntIn("PortData", data, 0, 0xFF);
    write(Direction, direction);
    write(Data, data);
    return true;
}

void CPUIOPort::saveConfiguration(ConfigurationMap& map)
{
    map.SetInt("PortDirection", direction_);
    map.SetInt("PortData", data_);
}
