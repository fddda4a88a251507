// MIDI6850: a MIDI interface cartridge built on a Motorola 6850 ACIA, plugged into
// the IO1 expansion window ($DE00-$DEFF).
//
//              +---------------------+
//   RS (A0-A3)-| control  (write)    |- IRQ or NMI (IInterruptLines, "UART6850",
//         R/W -| status   (read)     |              the slot's id as source)
//     D0-D7   -| transmit (write)    |- TX -> host MIDI output (IMIDIReceiver)
//             -| receive  (read)     |<- RX <- host MIDI input (receiveData)
//              +---------------------+
//
// Cartridges differ in where the four registers sit among the 16 offsets (the offsets
// repeat through the window), which clock feeds the ACIA and which interrupt line it
// drives, so all three are settings. Two registers may share an offset as on the chip:
// writes test control, status, transmit, receive in that order, reads status, control,
// receive, transmit; control + status on one offset is the chip's write-control,
// read-status register, transmit + receive on one offset its data register.
//
// Serial timing is one byte per DelayCycles machine cycles in each direction, picked
// by the clock selection (Frequ) and the counter divide bits CR0-CR1:
//   Frequ 0: /1 16, /16 256, /64 1024 cycles;  Frequ 1: /1 4, /16 64, /64 256 cycles;
//   CR1-CR0 = 11 is the master reset.
//
// Threads: receiveData runs on the host's MIDI input thread and fills the receive
// queue under the device mutex; the emulation thread takes one byte out every
// DelayCycles + 1 cycles, testing an atomic count first so that an empty queue costs
// no lock. The output port is swapped under the output mutex, which is held across
// Send. The settings (offsets, Frequ, IrqLine) may be rewritten by the application
// while the machine runs: they are relaxed atomics. Everything else belongs to the
// emulation thread.
//
// NOT MODELLED
// - Word select (CR2-CR4) and the divide ratio only change the byte time: no parity,
//   framing or start/stop bits; the transmitter sends whole bytes.
// - RTS, CTS and DCD: status bits 2 and 3 are only stored; bit 4 (framing error) and
//   bit 6 (parity error) always read 0.
// - The transmit-break setting (CR5-CR6 = 11) sends no break.
//
// References: Motorola MC6850 ACIA datasheet (register select, control and status bits,
// master reset).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/NativeDevice.h"
#include "core/Relaxed.h"
#include "core/SystemTrace.h"
#include "machine/IMIDIReceiver.h"

class ConfigurationMap;
class PlaybackRecorder;

class MIDI6850 final : public NativeDevice {
public:
    static constexpr int32_t Start = 0xDE00;  // IO1
    static constexpr int32_t End = 0xDEFF;
    static constexpr int32_t SlotId = 4;  // IO1's device id, also the interrupt source bit
    static constexpr int32_t TraceModuleMidiExt = 13;  // the C64's "MIDI-EXT" trace module
    static constexpr const char* InterruptName = "UART6850";
    static constexpr const char* ClassName = "MIDI6850";

    // The interrupt line the cartridge drives (any other value: none).
    static constexpr int32_t LineIRQ = 0;
    static constexpr int32_t LineNMI = 1;

    // A full queue drops its oldest byte for every new one once it holds more than
    // QueueLimit bytes; QueueCapacity bounds it even against one huge call.
    static constexpr uint32_t QueueLimit = 10000;
    static constexpr uint32_t QueueCapacity = 16384;
    static_assert((QueueCapacity & (QueueCapacity - 1)) == 0 && QueueCapacity > QueueLimit);

    // Control register (write).
    static constexpr uint8_t CrCounterDivide = 0x03;  // CR0-CR1; 11 = master reset
    static constexpr uint8_t CrWordSelect = 0x1C;     // CR2-CR4
    static constexpr uint8_t CrTransmitControl = 0x60;  // CR5-CR6; 01 = RTS low, TX IRQ on
    static constexpr uint8_t CrReceiveInterrupt = 0x80;  // CR7
    static constexpr int32_t DivideMasterReset = 3;
    static constexpr int32_t TransmitIrqOn = 1;

    // Status register (read).
    static constexpr uint8_t SrRDRF = 0x01;  // receive data register full
    static constexpr uint8_t SrTDRE = 0x02;  // transmit data register empty
    static constexpr uint8_t SrDCD = 0x04;
    static constexpr uint8_t SrCTS = 0x08;
    static constexpr uint8_t SrOVRN = 0x20;  // receiver overrun
    static constexpr uint8_t SrIRQ = 0x80;

    static constexpr int32_t DefaultDelayCycles = 256;
    static constexpr size_t ChunkPayloadSize = 60;  // "6850" chunk after its 9-byte header
    using ChunkPayload = std::array<uint8_t, ChunkPayloadSize>;

    // ---- State; default values are the power-on values ----
    struct Status {
        bool ready = true;  // the VIC-II's BA level; stored only
        bool irqSet = false;
        bool clearToSend = false;
        bool carrierDetected = false;
        bool txReady = true;  // transmit data register empty
        bool rxReady = false;  // receive data register full
        bool receiverOverrun = false;
        bool operator==(const Status&) const = default;
    };
    struct Control {
        bool enableTransmitInterrupt = false;
        bool enableReceiveInterrupt = false;
        int32_t transmitControl = 0;  // CR5-CR6
        int32_t transmitType = 0;     // CR2-CR4
        int32_t counterDivider = 0;   // CR0-CR1
        bool operator==(const Control&) const = default;
    };
    struct Timing {
        bool transmitting = false;
        int32_t receiveDelay = 0;   // cycles until the next byte may be received
        int32_t transmitDelay = 0;  // cycles until the byte being sent is done
        int32_t delayCycles = DefaultDelayCycles;
        bool operator==(const Timing&) const = default;
    };
    struct Data {
        uint8_t receiveData = 0;   // RDR
        uint8_t transmitData = 0;  // TDR
        bool operator==(const Data&) const = default;
    };
    struct State {
        Status status;
        Control control;
        Timing timing;
        Data data;
        bool operator==(const State&) const = default;
    };
    // Where the cartridge puts its registers, its clock and its interrupt line.
    struct Layout {
        int32_t controlRegister = 0;
        int32_t statusRegister = 0;
        int32_t receiveDataRegister = 1;
        int32_t transmitDataRegister = 1;
        int32_t frequ = 0;
        int32_t irqLine = LineIRQ;
        bool operator==(const Layout&) const = default;
    };

    MIDI6850(const char* name, int32_t controlOffset, int32_t statusOffset, int32_t receiveOffset,
             int32_t transmitOffset, int32_t frequ, int32_t irqLine, SystemTrace* trace);

    // The application's settings, rewritten while the machine may run; then releases
    // both interrupt lines so that a changed line choice leaves nothing held.
    void applyLayout(const Layout& layout);
    Layout getLayout() const;

    // ---- Bus side: the 16 offsets repeat through $DE00-$DEFF ----
    int32_t read(int32_t address) override { return readStatus(offsetOf(address)); }
    void write(int32_t address, int32_t value) override;
    void poke(int32_t address, int32_t value) override { write(address, value); }
    // As read, but without side effects and without trace lines.
    int32_t peek(int32_t address) override;

    // ---- Per cycle ----
    void clock(uint64_t cycle) override;
    void setBusAvailable(bool available) override { state_.status.ready = available; }
    void setPins(int32_t, uint32_t, uint32_t) override {}
    uint32_t getPins(int32_t) override { return 255; }
    void setNTSC(bool) override {}

    // ---- Host side ----
    // Any thread: the port the transmitted bytes go to (null: none, bytes are dropped).
    void setMIDIReceiver(IMIDIReceiver* receiver);
    // Host MIDI input thread: queues the bytes of one message or SysEx buffer.
    void receiveData(const uint8_t* bytes, int32_t count);
    size_t queuedBytes() const { return queued_.load(std::memory_order_acquire); }

    // CR1-CR0 = 11: empties the receive queue, clears the receiver and both interrupt
    // enables, empties the transmitter.
    void masterReset();
    void updateIRQ();

    // ---- Saved state (MIDI6850_State.cpp) ----
    // Configuration: the memory's keys, then one key per field. Loading empties the
    // receive queue and does not drive the interrupt line.
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;
    // The memory chunk "MEM" + index, then "6850". Restoring keeps the receive queue.
    void saveState(PlaybackRecorder& recorder, int32_t index) override;
    bool restoreState(PlaybackRecorder& recorder, int32_t index) override;
    // Decoding checks every field and changes nothing when one does not fit.
    void encodeChunkPayload(ChunkPayload& out) const;
    bool decodeChunkPayload(const ChunkPayload& in);

    const char* className() const { return ClassName; }
    const State& getState() const { return state_; }

private:
    static int32_t offsetOf(int32_t address) { return (address - Start) & 0x0F; }

    void writeControl(int32_t offset, uint8_t value);
    void setControl(uint8_t value);
    int32_t readStatus(int32_t offset);
    uint8_t statusValue() const;
    void receiveNext();
    void clockTransmit();
    void startTransmit();

    bool traceOn(TraceLevel level) const { return trace_ && trace_->IsTraceOn(TraceModuleMidiExt, level); }
    [[gnu::cold]] void traceControl() const;
    [[gnu::cold]] void traceStatus(uint8_t status) const;

    // One (key, field) list for both directions, for each saved form.
    template <typename Visitor>
    void visitConfiguration(State& state, Layout& layout, Visitor& visitor);
    template <typename Visitor>
    static void visitChunk(State& state, Layout& layout, Visitor& visitor);
    void storeLayout(const Layout& layout);

    State state_;
    Relaxed<int32_t> controlRegister_;
    Relaxed<int32_t> statusRegister_;
    Relaxed<int32_t> receiveDataRegister_;
    Relaxed<int32_t> transmitDataRegister_;
    Relaxed<int32_t> frequ_;
    Relaxed<int32_t> irqLine_;

    // not state: the host links
    std::mutex deviceMutex_;  // guards the receive queue
    std::array<uint8_t, QueueCapacity> queue_{};
    uint32_t queueHead_ = 0;  // oldest byte
    std::atomic<uint32_t> queued_{0};
    std::mutex outputMutex_;  // guards output_, held across Send
    IMIDIReceiver* output_ = nullptr;
};
