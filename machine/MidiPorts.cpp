/*
 * Cuts an outgoing byte stream into MIDI messages and passes incoming messages on to the machine.
 * The assembler takes one byte per call and keeps its state between calls, so a message may be
 * spread over several sends; its result says what can be fetched before the next byte. The input
 * route prefers an attached cartridge and turns to the player only without one. The test port
 * joins both: it records and assembles what it is sent under a mutex, and its route hands that
 * same port to the cartridge as output.
 */
#include "machine/MidiPorts.h"

#include <algorithm>

#include "machine/MIDI6850.h"
#include "machine/MidiSID.h"

// ---- MidiOutputAssembler ----

int32_t MidiOutputAssembler::messageLength(uint8_t status)
{
    if (status < 0x80)
        return 0;
    if (status < 0xF0) {
        const uint8_t kind = status >> 4;
        return kind == 0xC || kind == 0xD ? 2 : 3;
    }
    switch (status) {
    case 0xF0: return -1;
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF7: return 0;
    default: return 1;  // 0xF4-0xF6, 0xF8-0xFF
    }
}

int32_t MidiOutputAssembler::shortMessageLength(uint8_t status)
{
    // The clamp makes the lengths -1 and 0, for 0xF0, 0xF7 and data bytes, into 1, so the result
    // can be used as a byte count.
    return std::clamp(messageLength(status), 1, 3);
}

MidiOutputAssembler::Result MidiOutputAssembler::feed(uint8_t byte)
{
    // Inside a block every byte belongs to it, real-time and other status bytes included, so this
    // test comes before all others.
    if (collecting_) {
        if (!dropping_) {
            // The limit counts 0xF0 and 0xF7: a block of 65536 bytes is kept, and one more byte
            // drops it, even if that byte is the closing 0xF7.
            if (sysEx_.size() < SysExLimit) {
                sysEx_.push_back(byte);
            } else {
                dropping_ = true;
                sysEx_.clear();
                sysEx_.shrink_to_fit();
            }
        }
        if (byte != SysExEnd)
            return Result::None;
        collecting_ = false;
        // Data bytes after the block can go on with the channel status that held before it.
        returnToRunningStatus();
        if (dropping_) {
            dropping_ = false;
            return Result::SysExDropped;
        }
        return Result::SysEx;
    }
    // A clock or other real-time byte in the middle of a note must not cut the note:
    // receivers take it between any two bytes.
    if (byte >= FirstRealTime) {
        // The open message's status and data count stay untouched: 90 3C F8 64 gives first 0xF8,
        // then 0x643C90.
        shortMessage_ = byte;
        return Result::ShortMessage;
    }
    if (byte >= 0x80) {
        currentStatus_ = byte;
        dataCount_ = 0;
        // Data bytes still to come: 2 for 0x90, 0 for 0xF6 and -1 for 0xF7. The last two therefore
        // complete at once below.
        expected_ = messageLength(byte) - 1;
        if (byte < SysExStart)
            runningStatus_ = byte;
        if (byte == SysExStart) {
            sysEx_.clear();
            sysEx_.push_back(byte);
            collecting_ = true;
            return Result::None;
        }
    } else {
        // A data byte belongs to the open message only while it still lacks one;
        // any other is a stray and goes nowhere.
        if (dataCount_ >= expected_)
            return Result::None;
        // expected_ is at most 2 here, so the index stays inside data_.
        data_[dataCount_++] = byte;
    }
    // Status bytes of length 0 or 1 go out at once.
    if (dataCount_ >= expected_)
        return completeShort();
    return Result::None;
}

MidiOutputAssembler::Result MidiOutputAssembler::completeShort()
{
    // Must be put together before the state is reset below, which clears the data. 90 3C 64 gives
    // 0x643C90.
    shortMessage_ = currentStatus_ | (dataCount_ > 0 ? uint32_t{data_[0]} << 8 : 0) |
                    (dataCount_ > 1 ? uint32_t{data_[1]} << 16 : 0);
    returnToRunningStatus();
    return Result::ShortMessage;
}

// After a message further data bytes use the running status (a channel status, or
// none: system messages never become it).
void MidiOutputAssembler::returnToRunningStatus()
{
    currentStatus_ = runningStatus_;
    dataCount_ = 0;
    data_[0] = data_[1] = 0;
    // With 0x90 as running status the next two data bytes form another note message. NoStatus lies
    // above SysExStart, so before the first channel status nothing is expected and data bytes are
    // dropped.
    expected_ = runningStatus_ < SysExStart ? messageLength(runningStatus_) - 1 : 0;
}

// ---- MidiInputRoute ----

void MidiInputRoute::setCartridge(MIDI6850* cartridge)
{
    // The exchange yields the old cartridge in the same step, so it can be disconnected. Attaching
    // the same one again must not take its port away, hence the comparison.
    MIDI6850* previous = cartridge_.exchange(cartridge, std::memory_order_acq_rel);
    if (previous && previous != cartridge)
        previous->setMIDIReceiver(nullptr);
    if (cartridge)
        cartridge->setMIDIReceiver(port_);
}

void MidiInputRoute::onShortMessage(uint8_t status, uint8_t data1, uint8_t data2)
{
    // Loaded once into a local, so a swap by the other thread cannot change the target between the
    // test and the call. The route does not own it.
    if (MIDI6850* cartridge = getCartridge()) {
        const uint8_t bytes[3] = {status, data1, data2};
        // Only the bytes this status calls for are queued: a program change passes 2, and data2 is
        // left out.
        cartridge->receiveData(bytes, MidiOutputAssembler::shortMessageLength(status));
        return;
    }
    if (MidiSID* player = player_.load(std::memory_order_acquire))
        player->onMIDIMessage(status & 0x0F, status >> 4, data1, data2);
}

void MidiInputRoute::onSysEx(const uint8_t* bytes, int32_t count)
{
    // Without a cartridge the block is discarded; the player gets only short messages.
    if (MIDI6850* cartridge = getCartridge())
        cartridge->receiveData(bytes, count);
}

// ---- TestMIDIPort ----

int32_t TestMIDIPort::Send(const uint8_t* bytes, int32_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A null buffer or a count of zero or less records nothing, but the set result is still
    // returned.
    for (int32_t i = 0; bytes && i < count; ++i) {
        sent_.push_back(bytes[i]);
        // The message must be copied out now, since feeding further bytes may overwrite it.
        switch (assembler_.feed(bytes[i])) {
        case MidiOutputAssembler::Result::ShortMessage: shortMessages_.push_back(assembler_.shortMessage()); break;
        case MidiOutputAssembler::Result::SysEx: sysExBlocks_.push_back(assembler_.sysEx()); break;
        case MidiOutputAssembler::Result::SysExDropped: ++droppedSysEx_; break;
        case MidiOutputAssembler::Result::None: break;
        }
    }
    return result_;
}

void TestMIDIPort::setResult(int32_t result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
}

std::vector<uint8_t> TestMIDIPort::sentBytes() const
{
    // The return value is copied while the lock is held, so the caller's list is unaffected by
    // later sends.
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

std::vector<uint32_t> TestMIDIPort::shortMessages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return shortMessages_;
}

std::vector<std::vector<uint8_t>> TestMIDIPort::sysExBlocks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sysExBlocks_;
}

uint32_t TestMIDIPort::droppedSysEx() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return droppedSysEx_;
}

void TestMIDIPort::clear()
{
    // The assembler and the set result are kept: a message half sent before the call can still
    // complete after it.
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
    shortMessages_.clear();
    sysExBlocks_.clear();
    droppedSysEx_ = 0;
}
