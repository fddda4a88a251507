#include "machine/MidiPorts.h"

int32_t TestMIDIPort::Send(const uint8_t* bytes, int32_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes && count > 0)
        sent_.insert(sent_.end(), bytes, bytes + count);
    return result_;
}

void TestMIDIPort::setResult(int32_t result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
}

std::vector<uint8_t> TestMIDIPort::sentBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

void TestMIDIPort::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
}
