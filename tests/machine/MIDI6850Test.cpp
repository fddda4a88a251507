// The MIDI cartridge alone, cycle by cycle: a bench owns the ACIA, plays the
// processor's interrupt inputs and the host MIDI port, and keeps the trace lines of
// the "MIDI-EXT" module.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "drive/TraceLines.h"
#include "machine/MIDI6850.h"
#include "machine/MidiPorts.h"

namespace {

struct LineEvent {
    uint64_t cycle;
    std::string what;  // "IRQ+", "IRQ-", "NMI+", "NMI-"
    uint32_t source;
    bool operator==(const LineEvent&) const = default;
};

class Bench : public IInterruptLines {
public:
    // Register offsets as the ACIA has them on the usual cartridges: control and
    // status at 0, transmit and receive data at 1.
    explicit Bench(int32_t frequ = 0, int32_t irqLine = MIDI6850::LineIRQ, int32_t control = 0, int32_t status = 0,
                   int32_t receive = 1, int32_t transmit = 1, TraceLevel level = TraceLevel::Warning)
        : log(MIDI6850::TraceModuleMidiExt, "MIDI-EXT", level),
          acia("MIDI6850", control, status, receive, transmit, frequ, irqLine, &log.trace)
    {
        acia.setInterruptLines(this);
        acia.setMIDIReceiver(&port);
    }

    void run(int32_t cycles = 1)
    {
        for (int32_t i = 0; i < cycles; ++i)
            acia.clock(++now);
    }
    void write(int32_t offset, uint8_t value) { acia.write(MIDI6850::Start + offset, value); }
    uint8_t read(int32_t offset) { return static_cast<uint8_t>(acia.read(MIDI6850::Start + offset)); }
    void queue(std::vector<uint8_t> bytes) { acia.receiveData(bytes.data(), static_cast<int32_t>(bytes.size())); }
    bool traced(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }

    void setIRQ(uint32_t source, const char* name) override { line("IRQ+", source, name); }
    void clearIRQ(uint32_t source, const char* name) override { line("IRQ-", source, name); }
    void setNMI(uint32_t source, const char* name) override { line("NMI+", source, name); }
    void clearNMI(uint32_t source, const char* name) override { line("NMI-", source, name); }

    zarn::test::TraceLines log;
    TestMIDIPort port;
    MIDI6850 acia;
    uint64_t now = 0;
    std::vector<LineEvent> events;
    std::vector<std::string>& lines = log.lines;

private:
    void line(const char* what, uint32_t source, const char* name)
    {
        EXPECT_STREQ(name, MIDI6850::InterruptName);
        events.push_back({now, what, source});
    }
};

}  // namespace

// ---- Register select ----

// Control and status share offset 0, transmit and receive offset 1: the chip's own
// register pairs. The 16 offsets repeat through the window.
TEST(MIDI6850Registers, SharedOffsetsActAsTheChipsRegisterPairs)
{
    Bench b;
    b.write(0, 0x95);  // control: receive IRQ on, 8N1, /16
    EXPECT_TRUE(b.acia.getState().control.enableReceiveInterrupt);
    EXPECT_EQ(b.read(0), MIDI6850::SrTDRE);  // the status, not 255

    b.write(1, 0x90);  // transmit
    EXPECT_EQ(b.read(0), 0x00);
    b.run();
    EXPECT_EQ(b.port.sentBytes(), std::vector<uint8_t>{0x90});

    b.queue({0x3C});
    b.run(300);
    EXPECT_EQ(b.read(0x10) & MIDI6850::SrRDRF, MIDI6850::SrRDRF);  // $DE10 is $DE00
    EXPECT_EQ(b.read(0xF1), 0x3C);                                   // $DEF1 is $DE01: receive
    EXPECT_EQ(b.read(0) & MIDI6850::SrRDRF, 0);

    b.write(0x10, 0x03);  // master reset through the mirror
    EXPECT_EQ(b.read(0), MIDI6850::SrTDRE);
    EXPECT_EQ(b.acia.getCells()[0], 0x03);  // the offset's cell keeps the byte written
    EXPECT_EQ(b.acia.peek(MIDI6850::Start + 0x20), MIDI6850::SrTDRE);
}

// Separate offsets (the settings' default layout: control 4, status 6, transmit 5,
// receive 7): the write-only and read-only
// registers and the unmapped offsets answer 255 or ignore the write, with a warning.
TEST(MIDI6850Registers, MisuseIsAnsweredAndTraced)
{
    Bench b(0, MIDI6850::LineIRQ, 4, 6, 7, 5);
    struct Case {
        const char* name;
        bool isWrite;
        int32_t offset;
        int32_t expect;  // read value
        const char* line;
    };
    const Case cases[] = {
        {"read control", false, 4, 255, "W MIDI-EXT Control Register[0x04] can not be read"},
        {"read transmit", false, 5, 255, "W MIDI-EXT TransmitData Register[0x05] can not be read"},
        {"read unmapped", false, 0, 255, "W MIDI-EXT Register[0x00] not mapped for reading"},
        {"write status", true, 6, 0, "W MIDI-EXT Status Register[0x06] can not be written[0x11]"},
        {"write receive", true, 7, 0, "W MIDI-EXT ReceiveData Register[0x07] can not be written[0x11]"},
        {"write unmapped", true, 9, 0, "W MIDI-EXT Register[0x09] not mapped for writing[0x11]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.lines.clear();
        const MIDI6850::State before = b.acia.getState();
        if (c.isWrite)
            b.write(c.offset, 0x11);
        else
            EXPECT_EQ(b.read(c.offset), c.expect);
        EXPECT_EQ(b.lines, std::vector<std::string>{c.line});
        EXPECT_EQ(b.acia.getState(), before);
    }
    EXPECT_EQ(b.read(6), MIDI6850::SrTDRE);  // status at 6
}

// Control writes by clock selection and divide bits; the master reset code and an
// unknown clock selection.
TEST(MIDI6850Registers, ControlWritesAndTheDelayTable)
{
    struct Case {
        int32_t frequ;
        uint8_t value;
        int32_t delay;
        bool rxIrq, txIrq;
        int32_t transmitControl, transmitType, divider;
    };
    const Case cases[] = {
        {0, 0x95, 256, true, false, 0, 5, 1},   // the usual 31250 baud set-up
        {0, 0x14, 16, false, false, 0, 5, 0},
        {0, 0x16, 1024, false, false, 0, 5, 2},
        {1, 0x14, 4, false, false, 0, 5, 0},
        {1, 0x35, 64, false, true, 1, 5, 1},    // RTS low, transmit IRQ on
        {1, 0x56, 256, false, false, 2, 5, 2},
        {1, 0x7E, 256, false, false, 3, 7, 2},  // break: no transmit IRQ
        {2, 0x14, 256, false, false, 0, 5, 0},  // other clock selection: timing kept
        {2, 0x97, 256, true, false, 0, 5, 3},   // ... and no master reset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Frequ " << c.frequ << " control " << int{c.value});
        Bench b(c.frequ);
        b.write(0, c.value);
        const MIDI6850::State& s = b.acia.getState();
        EXPECT_EQ(s.timing.delayCycles, c.delay);
        EXPECT_EQ(s.control.enableReceiveInterrupt, c.rxIrq);
        EXPECT_EQ(s.control.enableTransmitInterrupt, c.txIrq);
        EXPECT_EQ(s.control.transmitControl, c.transmitControl);
        EXPECT_EQ(s.control.transmitType, c.transmitType);
        EXPECT_EQ(s.control.counterDivider, c.divider);
    }
}

TEST(MIDI6850Registers, ControlTraceNamesTheSettings)
{
    Bench b(0, MIDI6850::LineIRQ, 0, 0, 1, 1, TraceLevel::Verbose);
    b.write(0, 0xB5);
    EXPECT_TRUE(b.traced("V MIDI-EXT Set Control: ReceiveIRQ[Enabled] TransmitIRQ[Enabled] Control[RTS-Low  IRQ-On ] "
                         "Protocol[8bit none 1stop] Counter[Div16]"));
}

// ---- Master reset ----

TEST(MIDI6850Reset, EmptiesTheQueueAndLeavesOnlyTransmitReady)
{
    Bench b;
    b.write(0, 0xB5);  // both interrupts on
    b.queue({1, 2, 3, 4});
    b.run(300);  // two bytes in, the second an overrun
    b.write(1, 0x55);
    ASSERT_EQ(b.read(0) & (MIDI6850::SrRDRF | MIDI6850::SrOVRN), MIDI6850::SrRDRF | MIDI6850::SrOVRN);

    b.write(0, 0x03);
    EXPECT_EQ(b.acia.queuedBytes(), 0u);
    EXPECT_EQ(b.read(0), MIDI6850::SrTDRE);  // no interrupt: both enables cleared
    const MIDI6850::State& s = b.acia.getState();
    EXPECT_FALSE(s.control.enableReceiveInterrupt);
    EXPECT_FALSE(s.control.enableTransmitInterrupt);
    EXPECT_FALSE(s.timing.transmitting);
    ASSERT_FALSE(b.events.empty());
    EXPECT_EQ(b.events.back().what, "IRQ-");
    b.run(2000);
    EXPECT_EQ(b.read(0) & MIDI6850::SrRDRF, 0);  // nothing left to receive
}

// ---- Receiver ----

// One byte per DelayCycles + 1 cycles; an unread byte is overwritten and flags the
// overrun once.
TEST(MIDI6850Receive, BytesArriveEveryDelayPlusOneCyclesWithOverrun)
{
    Bench b;
    b.write(0, 0x15);  // Frequ 0, /16: 256 cycles per byte
    b.queue({0xA1, 0xA2, 0xA3});
    b.run();
    EXPECT_EQ(b.acia.getState().data.receiveData, 0xA1);
    EXPECT_EQ(b.read(0) & (MIDI6850::SrRDRF | MIDI6850::SrOVRN), MIDI6850::SrRDRF);
    b.run(256);
    EXPECT_EQ(b.acia.getState().data.receiveData, 0xA1);
    b.run();  // 257 cycles after the first
    EXPECT_EQ(b.acia.getState().data.receiveData, 0xA2);
    EXPECT_EQ(b.read(0) & MIDI6850::SrOVRN, MIDI6850::SrOVRN);
    b.run(257);  // 514 cycles after the first
    EXPECT_EQ(b.acia.getState().data.receiveData, 0xA3);
    EXPECT_EQ(b.read(1), 0xA3);
    EXPECT_EQ(b.read(0) & (MIDI6850::SrRDRF | MIDI6850::SrOVRN), MIDI6850::SrOVRN);  // overrun stays until reset
}

TEST(MIDI6850Receive, ReadingInTimeAvoidsTheOverrun)
{
    Bench b;
    b.write(0, 0x15);
    b.queue({0x01, 0x02});
    std::vector<uint8_t> got;
    for (int32_t i = 0; i < 600; ++i) {
        b.run();
        if (b.read(0) & MIDI6850::SrRDRF)
            got.push_back(b.read(1));
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{0x01, 0x02}));
    EXPECT_EQ(b.read(0) & MIDI6850::SrOVRN, 0);
}

// Past 10000 queued bytes each new byte pushes out the oldest.
TEST(MIDI6850Receive, QueueCap)
{
    Bench b;
    std::vector<uint8_t> many(10001, 0x11);
    many[0] = 0x01;
    many[1] = 0x02;
    b.queue(many);
    EXPECT_FALSE(b.traced("W MIDI-EXT Receive buffer full. C64 program doesn't read data fast enough."));
    b.queue({0x90, 0x3C, 0x64});
    EXPECT_TRUE(b.traced("W MIDI-EXT Receive buffer full. C64 program doesn't read data fast enough."));
    EXPECT_EQ(b.acia.queuedBytes(), 10001u);
    b.run();
    EXPECT_EQ(b.acia.getState().data.receiveData, 0x11);  // 0x01, 0x02 and one 0x11 were dropped

    // One call can overfill the queue only up to its capacity, keeping the newest bytes.
    Bench c;
    std::vector<uint8_t> flood(MIDI6850::QueueCapacity + 100);
    for (size_t i = 0; i < flood.size(); ++i)
        flood[i] = static_cast<uint8_t>(i);
    c.queue(flood);
    EXPECT_EQ(c.acia.queuedBytes(), MIDI6850::QueueCapacity);
    c.run();
    EXPECT_EQ(c.acia.getState().data.receiveData, static_cast<uint8_t>(100));

    c.queue({});
    c.acia.receiveData(nullptr, 5);
    EXPECT_EQ(c.acia.queuedBytes(), MIDI6850::QueueCapacity - 1);
}

// ---- Transmitter ----

TEST(MIDI6850Transmit, SentOnTheFirstClockReadyAgainDelayPlusOneLater)
{
    Bench b(1);
    b.write(0, 0x15);  // Frequ 1, /16: 64 cycles per byte
    b.write(1, 0xF8);
    EXPECT_TRUE(b.port.sentBytes().empty());
    b.run();
    EXPECT_EQ(b.port.sentBytes(), std::vector<uint8_t>{0xF8});
    EXPECT_EQ(b.read(0) & MIDI6850::SrTDRE, 0);
    b.run(64);
    EXPECT_EQ(b.read(0) & MIDI6850::SrTDRE, 0);
    b.run();  // 65 clocks after the first
    EXPECT_EQ(b.read(0) & MIDI6850::SrTDRE, MIDI6850::SrTDRE);
}

TEST(MIDI6850Transmit, SecondWriteBeforeTheStartIsDropped)
{
    Bench b;
    b.write(1, 0x90);
    b.write(1, 0x80);
    EXPECT_TRUE(b.traced("W MIDI-EXT Can not set TransmitData[0x80], because not ready"));
    b.run(2000);
    EXPECT_EQ(b.port.sentBytes(), std::vector<uint8_t>{0x90});
}

// Without a port the byte is dropped; a failing port is traced; either way the
// program sees the byte go.
TEST(MIDI6850Transmit, FailedOrMissingOutput)
{
    Bench b;
    b.port.setResult(IMIDIReceiver::NoDevice);
    b.write(1, 0x42);
    b.run();
    EXPECT_TRUE(b.traced("E MIDI-EXT Transmit[0x42] Error[0x0200]"));
    b.run(300);
    EXPECT_EQ(b.read(0) & MIDI6850::SrTDRE, MIDI6850::SrTDRE);

    NullMIDIPort none;
    b.acia.setMIDIReceiver(&none);
    b.write(1, 0x43);
    b.run(300);
    b.acia.setMIDIReceiver(nullptr);
    b.write(1, 0x44);
    b.run(300);
    EXPECT_EQ(b.read(0) & MIDI6850::SrTDRE, MIDI6850::SrTDRE);
    EXPECT_EQ(b.port.sentBytes(), std::vector<uint8_t>{0x42});
}

// ---- Interrupts ----

TEST(MIDI6850Interrupts, ReceiveInterruptOnTheChosenLine)
{
    struct Case {
        int32_t irqLine;
        const char* set;
        const char* clear;
    };
    const Case cases[] = {{MIDI6850::LineIRQ, "IRQ+", "IRQ-"}, {MIDI6850::LineNMI, "NMI+", "NMI-"}, {2, "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.irqLine);
        Bench b(0, c.irqLine);
        b.write(0, 0x95);
        b.events.clear();
        b.queue({0xFE});
        b.run(2);
        EXPECT_EQ(b.read(0), MIDI6850::SrIRQ | MIDI6850::SrTDRE | MIDI6850::SrRDRF);
        b.read(1);
        EXPECT_EQ(b.read(0), MIDI6850::SrTDRE);
        if (*c.set) {
            EXPECT_EQ(b.events, (std::vector<LineEvent>{{1, c.set, 4}, {2, c.clear, 4}}));
        } else {
            EXPECT_TRUE(b.events.empty());
        }
    }
}

TEST(MIDI6850Interrupts, TransmitInterruptWhileTheRegisterIsEmpty)
{
    Bench b(1);
    b.write(0, 0x34);  // transmit IRQ on, /1: 4 cycles per byte
    EXPECT_EQ(b.events.back(), (LineEvent{0, "IRQ+", 4}));
    b.write(1, 0x01);
    EXPECT_EQ(b.events.back(), (LineEvent{0, "IRQ-", 4}));
    b.run(6);
    EXPECT_EQ(b.events.back(), (LineEvent{6, "IRQ+", 4}));
}

// The application's settings change: both lines are released.
TEST(MIDI6850Interrupts, ApplyingALayoutReleasesBothLines)
{
    Bench b;
    b.write(0, 0x95);
    b.events.clear();
    b.acia.applyLayout({4, 6, 7, 5, 1, 1});
    EXPECT_EQ(b.events, (std::vector<LineEvent>{{0, "IRQ-", 4}, {0, "NMI-", 4}}));
    EXPECT_EQ(b.acia.getLayout(), (MIDI6850::Layout{4, 6, 7, 5, 1, 1}));
    b.write(4, 0x15);
    EXPECT_EQ(b.acia.getState().timing.delayCycles, 64);
}

// ---- Saved state ----

namespace {

// A busy cartridge: a byte being sent, bytes being received, interrupts on.
void makeBusy(Bench& b)
{
    b.write(0, 0xB5);
    b.queue({1, 2, 3, 4, 5});
    b.run(100);
    b.write(1, 0x77);
    b.run(30);
}

void expectSameFuture(Bench& a, Bench& b)
{
    for (int32_t i = 0; i < 1200; ++i) {
        a.run();
        b.run();
        ASSERT_EQ(a.acia.getState(), b.acia.getState()) << "cycle " << i;
    }
}

}  // namespace

TEST(MIDI6850State, ConfigurationRoundTrip)
{
    Bench a;
    makeBusy(a);
    ConfigurationMap map;
    a.acia.saveConfiguration(map);
    int32_t delay = 0;
    EXPECT_TRUE(map.GetInt("DelayCycles", delay));
    EXPECT_EQ(delay, 256);

    Bench b(1, 1, 4, 6, 7, 5);
    b.queue({9, 9});
    b.acia.loadConfiguration(map);
    EXPECT_EQ(b.acia.queuedBytes(), 0u);  // loading empties the queue
    EXPECT_EQ(b.acia.getState(), a.acia.getState());
    EXPECT_EQ(b.acia.getLayout(), a.acia.getLayout());
    ASSERT_EQ(a.acia.queuedBytes(), 4u);
    b.queue({2, 3, 4, 5});  // what a's queue still holds
    expectSameFuture(a, b);
}

TEST(MIDI6850State, ConfigurationRefusesValuesTheFieldsCannotHold)
{
    Bench b;
    ConfigurationMap map;
    map.SetInt("DelayCycles", -5);
    map.SetInt("ReceiveDelay", -1);
    map.SetInt("TransmitType", 8);
    map.SetInt("CounterDivider", 17);
    map.SetInt("TransmitControl", 1);
    b.acia.loadConfiguration(map);
    const MIDI6850::State& s = b.acia.getState();
    EXPECT_EQ(s.timing.delayCycles, 256);
    EXPECT_EQ(s.timing.receiveDelay, 0);
    EXPECT_EQ(s.control.transmitType, 0);
    EXPECT_EQ(s.control.counterDivider, 0);
    EXPECT_EQ(s.control.transmitControl, 1);
}

TEST(MIDI6850State, ChunkRoundTripKeepsTheQueue)
{
    Bench a;
    makeBusy(a);
    PlaybackRecorder recorder(nullptr);
    a.acia.saveState(recorder, 1);

    Bench b;
    b.queue({2, 3, 4, 5});
    recorder.SetReadOffset(0);
    ASSERT_TRUE(b.acia.restoreState(recorder, 1));
    EXPECT_EQ(b.acia.queuedBytes(), 4u);
    EXPECT_EQ(b.acia.getState(), a.acia.getState());
    expectSameFuture(a, b);
}

TEST(MIDI6850State, ChunkLayout)
{
    Bench b(1, 1, 4, 6, 7, 5);
    b.write(4, 0xB5);  // rx + tx interrupt, 8N1, /16
    b.write(5, 0x9A);
    b.run();
    MIDI6850::ChunkPayload p;
    b.acia.encodeChunkPayload(p);
    const MIDI6850::ChunkPayload expected = {
        0x01,                    // Ready; TxReady clear while sending
        0x07,                    // both interrupts enabled, transmitting
        1,    0, 0, 0,           // IrqLine
        1,    0, 0, 0,           // Frequ
        4,    0, 0, 0,           // control
        6,    0, 0, 0,           // status
        5,    0, 0, 0,           // transmit
        7,    0, 0, 0,           // receive
        64,   0, 0, 0,           // ReceiveDelay (set at the first clock)
        64,   0, 0, 0,           // TransmitDelay
        64,   0, 0, 0,           // DelayCycles
        0,                       // ReceiveData
        0x9A,                    // TransmitData
        1,    0, 0, 0,           // TransmitControl
        5,    0, 0, 0,           // TransmitType
        1,    0, 0, 0,           // CounterDivider
        0,    0, 0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(p, expected);
}

TEST(MIDI6850State, BadChunksChangeNothing)
{
    Bench a;
    makeBusy(a);
    MIDI6850::ChunkPayload good;
    a.acia.encodeChunkPayload(good);

    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {
        {"negative delay", 37, 0x80},
        {"transmit type", 44, 8},
        {"divider", 48, 4},
        {"end marker", 55, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MIDI6850::ChunkPayload bad = good;
        bad[c.at] = c.value;
        Bench b;
        const MIDI6850::State before = b.acia.getState();
        EXPECT_FALSE(b.acia.decodeChunkPayload(bad));
        EXPECT_EQ(b.acia.getState(), before);
    }

    // Another tag where "6850" belongs.
    Bench b;
    PlaybackRecorder recorder(nullptr);
    b.acia.NativeMemory::saveState(recorder, 1);
    recorder.BeginChunk(MakeChunkTag("6526"));
    recorder.WriteEnd();
    recorder.EndChunk();
    recorder.SetReadOffset(0);
    EXPECT_FALSE(b.acia.restoreState(recorder, 1));
    EXPECT_TRUE(b.traced("E Global restoreState(6850)"));
}

// ---- Threads ----

// The host's MIDI input thread queues while the emulation thread clocks and the C64
// program reads: every byte arrives once, in order.
TEST(MIDI6850Thread, InputThreadQueuesWhileTheMachineReceives)
{
    Bench b(1);
    b.write(0, 0x14);  // 4 cycles per byte
    constexpr int32_t Messages = 2000;
    std::atomic<bool> done{false};
    std::thread input([&] {
        for (int32_t i = 0; i < Messages; ++i) {
            const uint8_t message[3] = {0x90, static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>(i >> 7)};
            b.acia.receiveData(message, 3);
            if (i % 64 == 0)
                std::this_thread::yield();
        }
        done = true;
    });
    std::vector<uint8_t> got;
    while (!done || b.acia.queuedBytes() != 0 || (b.read(0) & MIDI6850::SrRDRF)) {
        b.run();
        if (b.read(0) & MIDI6850::SrRDRF)
            got.push_back(b.read(1));
    }
    input.join();
    ASSERT_EQ(got.size(), 3u * Messages);
    for (int32_t i = 0; i < Messages; ++i) {
        ASSERT_EQ(got[3 * i], 0x90);
        ASSERT_EQ(got[3 * i + 1], i & 0x7F);
        ASSERT_EQ(got[3 * i + 2], i >> 7);
    }
    EXPECT_EQ(b.read(0) & MIDI6850::SrOVRN, 0);
}
