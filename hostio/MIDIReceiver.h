// MIDIReceiver: the emulator's MIDI port on the host. Bytes the C64 program sends
// through the MIDI cartridge are assembled into messages for the host's output
// device; messages from the host's input device go to the cartridge's receive queue
// or, with no cartridge attached, to the machine's MIDI-to-SID player queue. Neither
// path writes a chip register: the emulation thread drains both queues.
//
//   cartridge TX --Send--> assembler --> host output device
//   host input device --(host thread)--> cartridge RX queue | MIDI-to-SID queue
//                       \--> status word + activity event --> MIDI event thread
//
// Threads: Send runs on the emulation thread, the input on the host's input
// thread, opening, closing and attaching on the application's thread. The output
// lock keeps a send and a close apart; destroying the host input waits for its
// thread, so no message arrives after CloseInput returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "machine/IMIDIReceiver.h"
#include "machine/MidiPorts.h"
#include "platform/AutoResetEvent.h"
#include "platform/MidiHost.h"

class MIDI6850;
class MidiSID;

namespace ZARNRuntime {

class MIDIReceiver final : public IMIDIReceiver, private zarn::platform::IMidiInputCallback {
public:
    // Status word: what happened since the MIDI event thread last took it.
    static constexpr uint32_t StatusSent = 0x01;
    static constexpr uint32_t StatusReceived = 0x02;
    static constexpr uint32_t StatusError = 0x04;
    static constexpr int32_t StatusChannelShift = 8;  // channel 1..16 of the last channel message received
    static constexpr uint32_t StatusChannelMask = 0xFF00;

    // Send results: IMIDIReceiver::NoDevice with no output open, else these bits.
    static constexpr int32_t ShortMessageFailed = 0x01;
    static constexpr int32_t SysExFailed = 0x04;     // not taken, or too long to keep
    static constexpr int32_t ErrorPending = 0x100;   // the status word holds an error not yet taken

    // A system-exclusive block from the host reaches the cartridge in pieces of at
    // most this many bytes, one queue call each.
    static constexpr size_t InputBufferSize = 256;

    // `player` takes the input while no cartridge is attached (null: nobody).
    MIDIReceiver(zarn::platform::IMidiHost& host, MidiSID* player);
    ~MIDIReceiver() override;
    MIDIReceiver(const MIDIReceiver&) = delete;
    MIDIReceiver& operator=(const MIDIReceiver&) = delete;

    // ---- Devices (application thread) ----
    // 0 when open (also when it already was), else the host's result; the reason is
    // logged under "MIDI".
    int32_t OpenInput(int32_t deviceId);
    int32_t OpenOutput(int32_t deviceId);
    void CloseInput();
    void CloseOutput();
    bool IsInputOpen() const { return inputOpen_.load(std::memory_order_acquire); }
    bool IsOutputOpen() const;

    // Attaching makes the cartridge the target of the input and gives it this port
    // as its output; null detaches the cartridge that was attached (which loses its
    // output). Not owned: an attached cartridge outlives the port, whose destructor
    // detaches it.
    void SetReceiver(MIDI6850* cartridge);
    MIDI6850* GetReceiver() const { return route_.getCartridge(); }
    // Where the input goes: the cartridge or the MIDI-to-SID player.
    MidiInputRoute& GetInputRoute() { return route_; }

    // ---- Output (emulation thread) ----
    int32_t Send(const uint8_t* bytes, int32_t count) override { return SendBytes(bytes, count); }
    int32_t SendBytes(const uint8_t* bytes, int32_t count);

    // ---- Input (host input thread) ----
    void OnShortMessage(uint8_t status, uint8_t data1, uint8_t data2);
    static int32_t GetMessageLength(uint8_t status) { return MidiOutputAssembler::messageLength(status); }

    // ---- The MIDI event thread ----
    // True when the activity event was signalled within the time.
    bool WaitForEvent(std::chrono::milliseconds timeout) { return event_.wait(timeout); }
    // The status word, which is cleared.
    uint32_t TakeStatus() { return status_.exchange(0, std::memory_order_acq_rel); }
    // Marks the port closing and signals the event, so that the event thread ends.
    void SetClosing();
    bool IsClosing() const { return closing_.load(std::memory_order_acquire); }

private:
    void onMidiMessage(const uint8_t* bytes, size_t count) override;
    void onMidiError() override;
    void addStatus(uint32_t bits) { status_.fetch_or(bits, std::memory_order_acq_rel); }
    void signalIfActive();

    zarn::platform::IMidiHost& host_;
    MidiInputRoute route_;
    zarn::platform::AutoResetEvent event_;
    std::atomic<uint32_t> status_{0};
    std::atomic<bool> closing_{false};

    std::mutex inputMutex_;  // guards input_
    std::unique_ptr<zarn::platform::IMidiInput> input_;
    std::atomic<bool> inputOpen_{false};

    mutable std::mutex outputMutex_;  // guards output_ and the assembler
    std::unique_ptr<zarn::platform::IMidiOutput> output_;
    MidiOutputAssembler assembler_;
};

}  // namespace ZARNRuntime
