/*
 * Carries MIDI both ways between the emulated cartridge and the host's devices. Outgoing bytes
 * pass one at a time through the assembler, and a completed message goes to the open output within
 * the same call. Incoming messages are tested against the open flag and handed to the input route.
 * Both directions add bits to one atomic status word and then signal one event, which wakes the
 * thread that takes the word. Input and output have separate mutexes, so opening or closing the
 * input does not wait for a send.
 */
#include "hostio/MIDIReceiver.h"

#include <algorithm>
#include <string>

#include "core/Log.h"

using zarn::platform::MidiOk;

namespace ZARNRuntime {

namespace {

constexpr uint8_t SysExStart = 0xF0;

}  // namespace

MIDIReceiver::MIDIReceiver(zarn::platform::IMidiHost& host, MidiSID* player) : host_(host), route_(this)
{
    route_.setPlayer(player);
}

MIDIReceiver::~MIDIReceiver()
{
    // The input goes first, so that no callback can arrive while the rest is taken down.
    CloseInput();
    CloseOutput();
    // A cartridge still attached must not keep sending into a port that is gone.
    route_.setCartridge(nullptr);
    SetClosing();
}

int32_t MIDIReceiver::OpenInput(int32_t deviceId)
{
    std::lock_guard<std::mutex> lock(inputMutex_);
    // An open port ignores deviceId: changing the device needs CloseInput first.
    if (input_)
        return MidiOk;
    std::string error;
    const int32_t result = host_.openInput(deviceId, *this, input_, error);
    if (result != MidiOk) {
        input_.reset();
        LogFormat("MIDI", "Open MIDI input %d failed (%d): %s\n", deviceId, result, error.c_str());
        return result;
    }
    // Set only after the host has succeeded; a message that arrives before this store is dropped
    // by the callbacks.
    inputOpen_.store(true, std::memory_order_release);
    return MidiOk;
}

int32_t MIDIReceiver::OpenOutput(int32_t deviceId)
{
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (output_)
        return MidiOk;
    std::string error;
    const int32_t result = host_.openOutput(deviceId, output_, error);
    if (result != MidiOk) {
        output_.reset();
        LogFormat("MIDI", "Open MIDI output %d failed (%d): %s\n", deviceId, result, error.c_str());
        return result;
    }
    return MidiOk;
}

void MIDIReceiver::CloseInput()
{
    std::lock_guard<std::mutex> lock(inputMutex_);
    // Cleared before the reset, so that callbacks starting during the wait return at once. They
    // must not take inputMutex_, which is held here while their thread finishes.
    inputOpen_.store(false, std::memory_order_release);
    input_.reset();  // returns once the host's input thread has left the callback
}

void MIDIReceiver::CloseOutput()
{
    std::lock_guard<std::mutex> lock(outputMutex_);
    output_.reset();
}

bool MIDIReceiver::IsOutputOpen() const
{
    std::lock_guard<std::mutex> lock(outputMutex_);
    return output_ != nullptr;
}

void MIDIReceiver::SetReceiver(MIDI6850* cartridge)
{
    route_.setCartridge(cartridge);
}

void MIDIReceiver::SetClosing()
{
    // The flag is stored before the signal, so that a thread woken by it already sees the port
    // closing.
    closing_.store(true, std::memory_order_release);
    event_.set();
}

// ---- Output ----

int32_t MIDIReceiver::SendBytes(const uint8_t* bytes, int32_t count)
{
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (!output_)
        return NoDevice;
    int32_t result = 0;
    uint32_t status = 0;
    for (int32_t i = 0; bytes && i < count; ++i) {
        switch (assembler_.feed(bytes[i])) {
        case MidiOutputAssembler::Result::ShortMessage: {
            // The status byte lies lowest: 0x90 0x3C 0x7F is packed as 0x7F3C90 and unpacked in
            // that order. The length then follows from the status byte alone.
            const uint32_t message = assembler_.shortMessage();
            const uint8_t wire[3] = {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                                     static_cast<uint8_t>(message >> 16)};
            const size_t length = static_cast<size_t>(MidiOutputAssembler::shortMessageLength(wire[0]));
            // Set before the send, so a failed one leaves both the sent and the error bit.
            status |= StatusSent;
            if (output_->send(wire, length) != MidiOk) {
                result |= ShortMessageFailed;
                status |= StatusError;
            }
            break;
        }
        case MidiOutputAssembler::Result::SysEx: {
            const std::vector<uint8_t>& block = assembler_.sysEx();
            status |= StatusSent;
            if (output_->send(block.data(), block.size()) != MidiOk) {
                result |= SysExFailed;
                status |= StatusError;
            }
            break;
        }
        case MidiOutputAssembler::Result::SysExDropped:
            result |= SysExFailed;
            status |= StatusError;
            LogFormat("MIDI", "System exclusive block longer than %zu bytes dropped\n",
                      MidiOutputAssembler::SysExLimit);
            break;
        case MidiOutputAssembler::Result::None: break;
        }
    }
    if (status != 0)
        addStatus(status);
    // The whole word counts, not just this call's bits: an untaken input error also gives
    // ErrorPending.
    const uint32_t word = status_.load(std::memory_order_acquire);
    if (word & StatusError)
        result |= ErrorPending;
    if (word != 0)
        event_.set();
    return result;
}

// ---- Input ----

void MIDIReceiver::onMidiMessage(const uint8_t* bytes, size_t count)
{
    if (!inputOpen_.load(std::memory_order_acquire) || !bytes || count == 0 || bytes[0] < 0x80)
        return;
    if (bytes[0] != SysExStart) {
        // Data bytes the host left out are passed as 0.
        OnShortMessage(bytes[0], count > 1 ? bytes[1] : 0, count > 2 ? bytes[2] : 0);
        return;
    }
    // Nobody but the cartridge takes system exclusive: the player has no use for it.
    if (route_.getCartridge()) {
        // A block of 600 bytes goes out as 256, 256 and 88.
        for (size_t offset = 0; offset < count; offset += InputBufferSize) {
            const size_t piece = std::min(InputBufferSize, count - offset);
            route_.onSysEx(bytes + offset, static_cast<int32_t>(piece));
        }
    }
    addStatus(StatusReceived);
    event_.set();
}

void MIDIReceiver::onMidiError()
{
    if (!inputOpen_.load(std::memory_order_acquire))
        return;
    addStatus(StatusError);
    event_.set();
}

void MIDIReceiver::OnShortMessage(uint8_t status, uint8_t data1, uint8_t data2)
{
    if (!inputOpen_.load(std::memory_order_acquire))
        return;
    route_.onShortMessage(status, data1, data2);
    if (status >= SysExStart) {
        // System messages have no channel: the last channel shown stays.
        addStatus(StatusReceived);
    } else {
        // The channel field holds the last channel, not a mix of all since the last look.
        const uint32_t channel = static_cast<uint32_t>((status & 0x0F) + 1) << StatusChannelShift;
        // Clearing the old channel and setting the new one must be one atomic step, since the
        // sending thread changes the same word. Status 0x93 stores channel 4 as 0x0400; a plain OR
        // of channels 1 and 2 would read as 3. A failed exchange reloads the word and tries again.
        uint32_t word = status_.load(std::memory_order_relaxed);
        while (!status_.compare_exchange_weak(word, (word & ~StatusChannelMask) | StatusReceived | channel,
                                              std::memory_order_acq_rel, std::memory_order_relaxed)) {
        }
    }
    event_.set();
}

}  // namespace ZARNRuntime
