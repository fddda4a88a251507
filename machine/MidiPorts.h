// The parts of a MIDI port that need no host device: the byte-stream assembler of
// the output side, the routing of the input side, the null port (nothing open) and
// an in-process port that keeps what the machine sends, for tests and headless runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "machine/IMIDIReceiver.h"

class MIDI6850;
class MidiSID;

// Turns the bytes a C64 program transmits into MIDI messages for an output device:
// short messages (status and up to two data bytes, with running status) and
// system-exclusive blocks (0xF0 up to and with 0xF7; other status bytes do not end
// one). Real-time bytes (0xF8-0xFF) may fall between the bytes of a short message:
// they go out at once and the message goes on. Data bytes without an open message
// are dropped, and a block that grows past SysExLimit is dropped up to its 0xF7, so
// no input can grow the assembler's memory or run past a message.
class MidiOutputAssembler {
public:
    static constexpr size_t SysExLimit = 65536;
    enum class Result : uint8_t { None, ShortMessage, SysEx, SysExDropped };

    // Bytes of a message by status byte: 3 for note, key pressure, controller and
    // pitch bend, 2 for program change and channel pressure, -1 for 0xF0 (variable),
    // 2 for 0xF1 and 0xF3, 3 for 0xF2, 1 for 0xF4-0xF6 and 0xF8-0xFF, 0 for 0xF7 and
    // for data bytes.
    static int32_t messageLength(uint8_t status);
    // Bytes of a short message with this status as it goes over the wire: 1 to 3.
    static int32_t shortMessageLength(uint8_t status);

    // One byte; tells what it completed.
    Result feed(uint8_t byte);
    // The last short message, lowest byte first: status | data1 << 8 | data2 << 16.
    uint32_t shortMessage() const { return shortMessage_; }
    // The last complete block, 0xF0 to 0xF7.
    const std::vector<uint8_t>& sysEx() const { return sysEx_; }
    uint8_t runningStatus() const { return runningStatus_; }

private:
    static constexpr uint8_t SysExStart = 0xF0;
    static constexpr uint8_t SysExEnd = 0xF7;
    static constexpr uint8_t FirstRealTime = 0xF8;
    static constexpr uint8_t NoStatus = 0xFE;

    Result completeShort();
    void returnToRunningStatus();

    uint8_t runningStatus_ = NoStatus;
    uint8_t currentStatus_ = NoStatus;
    uint8_t data_[2] = {};
    int32_t dataCount_ = 0;
    int32_t expected_ = 0;
    bool collecting_ = false;  // inside 0xF0 ... 0xF7
    bool dropping_ = false;    // the block outgrew the limit: skip to its 0xF7
    uint32_t shortMessage_ = 0;
    std::vector<uint8_t> sysEx_;
};

// Where host MIDI input goes: with a cartridge attached every message's bytes and
// every SysEx buffer into its receive queue, otherwise the channel messages to the
// MIDI-to-SID player. Runs on the host's MIDI input thread; the targets are swapped
// by the application's thread.
class MidiInputRoute {
public:
    // The port the cartridge transmits through, given to it when it is attached.
    explicit MidiInputRoute(IMIDIReceiver* port) : port_(port) {}

    void setPlayer(MidiSID* player) { player_.store(player, std::memory_order_release); }
    // Attaching also makes the port the cartridge's output; detaching (null) takes the
    // port from the cartridge that had it.
    void setCartridge(MIDI6850* cartridge);
    MIDI6850* getCartridge() const { return cartridge_.load(std::memory_order_acquire); }

    void onShortMessage(uint8_t status, uint8_t data1, uint8_t data2);
    void onSysEx(const uint8_t* bytes, int32_t count);

private:
    IMIDIReceiver* port_;
    std::atomic<MIDI6850*> cartridge_{nullptr};
    std::atomic<MidiSID*> player_{nullptr};
};

// No output device is open: every send fails with NoDevice.
class NullMIDIPort final : public IMIDIReceiver {
public:
    int32_t Send(const uint8_t*, int32_t) override { return NoDevice; }
};

// A port inside the process: keeps the bytes it is sent and the messages they make,
// and feeds input to the machine as a host port's input thread would. Any thread may
// send and read.
class TestMIDIPort final : public IMIDIReceiver {
public:
    TestMIDIPort() : route_(this) {}

    int32_t Send(const uint8_t* bytes, int32_t count) override;

    // What the next sends return (0: sent); the bytes are kept whatever it is.
    void setResult(int32_t result);
    std::vector<uint8_t> sentBytes() const;
    std::vector<uint32_t> shortMessages() const;
    std::vector<std::vector<uint8_t>> sysExBlocks() const;
    uint32_t droppedSysEx() const;
    void clear();

    MidiInputRoute& input() { return route_; }

private:
    mutable std::mutex mutex_;
    MidiOutputAssembler assembler_;
    std::vector<uint8_t> sent_;
    std::vector<uint32_t> shortMessages_;
    std::vector<std::vector<uint8_t>> sysExBlocks_;
    uint32_t droppedSysEx_ = 0;
    int32_t result_ = Sent;
    MidiInputRoute route_;
};
