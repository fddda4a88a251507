// The MIDI port between a host input thread and a C64 running on the system clock's
// thread: notes become SID register writes in MIDI-to-SID mode, and in cartridge
// mode a C64 program reads every byte from the 6850 and sends it back out. The
// machine is only looked at with the clock parked (run under the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/SystemClock.h"
#include "hostio/MIDIReceiver.h"
#include "machine/ComputerTestSupport.h"
#include "machine/MidiPortsSetup.h"
#include "platform/InProcessMidiHost.h"

using ZARNRuntime::MIDIReceiver;
using zarn::platform::InProcessMidiHost;
using Bytes = std::vector<uint8_t>;

namespace {

struct RunningMachine {
    explicit RunningMachine(const Bytes& program = {}) : c64(zarn::test::makeComputer({}, nullptr, program))
    {
        c64->getTrace().SetConsoleOutput(nullptr);
        host.addInput("Keys");
        host.addOutput("Synth");
        clock.SetSpeed(20.0f);
        clock.AttachSystem(c64.get(), 0);
    }
    ~RunningMachine()
    {
        clock.Stop();
        clock.Join();
        clock.DetachSystem(0);
        port.SetReceiver(nullptr);
        if (cartridge)
            c64->getIO1().setDevice(nullptr);
    }
    // Polls `done` with the clock parked until it holds; false once the C64 has run
    // 20 seconds of its own time without it (the machine, not the wall clock, tells
    // what came too late), or after a safety net for a clock that stopped.
    template <typename Check>
    bool waitFor(Check done)
    {
        constexpr uint64_t Patience = 20 * 985248;
        uint64_t start = 0;
        bool started = false;
        zarn::test::ProgressWatch watch(std::chrono::seconds(300));
        while (!watch.Expired()) {
            bool ok = false, late = false;
            if (clock.Pause()) {
                const uint64_t cycle = clock.GetCycle();
                if (!started)
                    start = cycle;
                started = true;
                ok = done();
                late = cycle - start > Patience;
                clock.Resume();
            }
            if (ok)
                return true;
            if (late)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    InProcessMidiHost host;
    SystemClock clock{nullptr};
    std::unique_ptr<Computer> c64;
    MIDIReceiver port{host, &c64->getMidiSID()};
    std::unique_ptr<MIDI6850> cartridge;
};

// Echoes what the 6850 receives: master reset, 256 cycles per byte, then for each
// byte: wait for RDRF, read it, keep it at $0400+X, wait for TDRE, transmit it.
// Registers at the default offsets: control 4, status 6, transmit 5, receive 7.
const Bytes EchoProgram = {
    0x78,                    // E000 SEI
    0xA9, 0x03,              // E001 LDA #$03     master reset
    0x8D, 0x04, 0xDE,        // E003 STA $DE04
    0xA9, 0x16,              // E006 LDA #$16     /64, 8 bits, no interrupts
    0x8D, 0x04, 0xDE,        // E008 STA $DE04
    0xA2, 0x00,              // E00B LDX #0
    0xAD, 0x06, 0xDE,        // E00D LDA $DE06    status
    0x4A,                    // E010 LSR A        RDRF into carry
    0x90, 0xFA,              // E011 BCC $E00D
    0xAD, 0x07, 0xDE,        // E013 LDA $DE07
    0x9D, 0x00, 0x04,        // E016 STA $0400,X
    0xE8,                    // E019 INX
    0xA8,                    // E01A TAY
    0xAD, 0x06, 0xDE,        // E01B LDA $DE06
    0x29, 0x02,              // E01E AND #$02     TDRE
    0xF0, 0xF9,              // E020 BEQ $E01B
    0x98,                    // E022 TYA
    0x8D, 0x05, 0xDE,        // E023 STA $DE05
    0x4C, 0x0D, 0xE0,        // E026 JMP $E00D
};

}  // namespace

TEST(MIDIReceiverThread, NotesPlayTheSidOfARunningMachine)
{
    RunningMachine m;
    MidiSettings settings;
    settings.midiMode = "SID";
    settings.playChannels = {1, -1, -1};
    ASSERT_EQ(ApplyMidiMode(settings, nullptr, m.c64->getMidiSID(), m.port.GetInputRoute()), MidiMode::SID);
    ASSERT_EQ(m.port.OpenInput(0), 0);
    m.clock.Start();

    std::thread input([&] { EXPECT_TRUE(m.host.deliver(0, {0x90, 69, 100})); });
    input.join();
    EXPECT_TRUE(m.waitFor([&] {
        const int32_t frequency = m.c64->readSIDRegister(0) | m.c64->readSIDRegister(1) << 8;
        return (m.c64->readSIDRegister(4) & 1) && frequency != 0;
    })) << "the note-on reached the SID";

    std::thread release([&] { EXPECT_TRUE(m.host.deliver(0, {0x80, 69, 0})); });
    release.join();
    EXPECT_TRUE(m.waitFor([&] { return (m.c64->readSIDRegister(4) & 1) == 0; })) << "the note-off too";
    EXPECT_EQ(m.port.TakeStatus() & MIDIReceiver::StatusReceived, MIDIReceiver::StatusReceived);
}

TEST(MIDIReceiverThread, CartridgeBytesReachTheProgramAndGoBackOut)
{
    RunningMachine m(EchoProgram);
    MidiSettings settings;
    settings.midiMode = "Cartridge";
    m.cartridge = CreateMidiCartridge(
        settings, {&m.c64->getTrace(), m.c64->getCPU(), m.c64.get(), &m.c64->getMidiSID()}, &m.port);
    m.c64->getIO1().setDevice(m.cartridge.get(), MIDI6850::ClassName);
    ASSERT_EQ(ApplyMidiMode(settings, m.cartridge.get(), m.c64->getMidiSID(), m.port.GetInputRoute()),
              MidiMode::Cartridge);
    ASSERT_EQ(m.port.OpenInput(0), 0);
    ASSERT_EQ(m.port.OpenOutput(0), 0);
    m.clock.Start();

    std::vector<Bytes> sent;
    for (uint8_t i = 0; i < 40; ++i)
        sent.push_back({static_cast<uint8_t>(0x90 | (i & 0x0F)), i, static_cast<uint8_t>(127 - i)});
    sent.push_back({0xF0, 0x7D, 0x01, 0x02, 0xF7});
    sent.push_back({0xC2, 0x11});
    // The program has set the 6850 up (a master reset empties its queue) once it
    // polls the status register.
    ASSERT_TRUE(m.waitFor([&] { return m.c64->getCPU()->ProgramCount >= 0xE00D; }));
    // The host thread delivers while the machine runs, a message once the one before
    // has come back: the 6850 sends no faster than it receives, so the echo of an
    // unbroken stream would fall behind by the program's own cycles until bytes
    // were overrun.
    std::thread input([&] {
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_TRUE(m.host.deliver(0, sent[i]));
            if (!m.waitFor([&] { return m.host.received(0).size() > i; })) {
                ADD_FAILURE() << "message " << i << " did not come back";
                return;
            }
        }
    });
    input.join();
    EXPECT_TRUE(m.waitFor([&] { return m.host.received(0).size() == sent.size(); }))
        << m.host.received(0).size() << " of " << sent.size() << " messages came back";
    EXPECT_EQ(m.host.received(0), sent);
    ASSERT_TRUE(m.clock.Pause());
    for (size_t i = 0, at = 0; i < sent.size(); ++i)
        for (uint8_t b : sent[i])
            ASSERT_EQ(m.c64->getRAM().peek(0x0400 + static_cast<int32_t>(at++)), b) << "byte " << at - 1;
    m.clock.Resume();
}
