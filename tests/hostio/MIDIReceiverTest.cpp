// The MIDI port against an in-process host: whole messages out with the send
// results and the status word, input to the cartridge or the MIDI-to-SID player,
// opening and closing the devices.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "hostio/MIDIReceiver.h"
#include "machine/MIDI6850.h"
#include "machine/MidiSID.h"
#include "machine/MidiTestSupport.h"
#include "platform/InProcessMidiHost.h"

using ZARNRuntime::MIDIReceiver;
using zarn::platform::InProcessMidiHost;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

// Members are destroyed in reverse order: the port goes first, while the host, the player and the
// cartridge it refers to still exist. Keep the port last.
struct Rig {
    Rig()
    {
        host.addInput("Keys");
        host.addOutput("Synth");
        // Voice index 0 listens to MIDI channel 2, counted from one, so its notes have status 0x91
        // and its gate is bit 0 of SID register 4.
        player.setPlayChannel(0, 2);
    }
    // As the cartridge sends: one byte per call; the result of the last.
    int32_t send(const Bytes& bytes)
    {
        int32_t result = 0;
        // Results of earlier bytes are overwritten, so a failure that a message reports before its
        // last byte would be lost here.
        for (uint8_t b : bytes)
            result = port.Send(&b, 1);
        return result;
    }

    InProcessMidiHost host;
    zarn::test::SidImage sid;
    MidiSID player{&sid, nullptr};
    MIDI6850 cartridge{"MIDI6850", 0, 0, 1, 1, 0, 0, nullptr};  // outlives the port it is attached to
    MIDIReceiver port{host, &player};
};

constexpr uint32_t Sent = MIDIReceiver::StatusSent;
constexpr uint32_t Received = MIDIReceiver::StatusReceived;
constexpr uint32_t Error = MIDIReceiver::StatusError;
// Channels count from one, which leaves a field of 0 to mean that no channel was seen.
constexpr uint32_t channelBits(uint32_t channel) { return channel << MIDIReceiver::StatusChannelShift; }

}  // namespace

// ---- Output ----

TEST(MIDIReceiver, SendWithoutAnOutputReturnsNoDeviceAndChangesNothing)
{
    Rig rig;
    EXPECT_EQ(rig.send({0x90}), 0x200);
    EXPECT_EQ(rig.port.TakeStatus(), 0u);
    // A zero timeout polls: it tells whether the event is set without blocking the test.
    EXPECT_FALSE(rig.port.WaitForEvent(0ms));
    // Had the 0x90 been parsed, these would finish a note now.
    ASSERT_EQ(rig.port.OpenOutput(0), 0);
    EXPECT_EQ(rig.send({0x3C, 0x40}), 0);
    EXPECT_TRUE(rig.host.received(0).empty());
    EXPECT_EQ(rig.port.TakeStatus(), 0u);
}

TEST(MIDIReceiver, MessagesGoOutWhole)
{
    struct Case {
        const char* name;
        Bytes bytes;
        // One entry per message the host got, so the comparison checks the grouping and order of
        // the bytes as well as their values.
        std::vector<Bytes> wire;
    };
    // The first case takes in five bytes and sends six, as the running status 0x91 is written out
    // again for the second note. In the third, 0xF8 overtakes the unfinished note without breaking
    // it.
    const Case cases[] = {
        {"note on, then one by running status", {0x91, 0x3C, 0x64, 0x3E, 0x00}, {{0x91, 0x3C, 0x64}, {0x91, 0x3E, 0x00}}},
        {"program change", {0xC5, 0x07}, {{0xC5, 0x07}}},
        {"clock inside a note", {0x90, 0x3C, 0xF8, 0x40}, {{0xF8}, {0x90, 0x3C, 0x40}}},
        {"system exclusive", {0xF0, 0x43, 0x10, 0xF7}, {{0xF0, 0x43, 0x10, 0xF7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new port for each case, so that no running status or half message carries over from
        // the one before.
        Rig rig;
        ASSERT_EQ(rig.port.OpenOutput(0), 0);
        EXPECT_EQ(rig.send(c.bytes), 0);
        EXPECT_EQ(rig.host.received(0), c.wire);
        EXPECT_EQ(rig.port.TakeStatus(), Sent);
        // Taking the status did not reset the event; only a wait does that.
        EXPECT_TRUE(rig.port.WaitForEvent(0ms));
    }
}

TEST(MIDIReceiver, FailedSendsSetTheirResultBitsAndTheErrorBit)
{
    Rig rig;
    ASSERT_EQ(rig.port.OpenOutput(0), 0);
    rig.host.setSendResult(0, zarn::platform::MidiFailed);
    // Two of three bytes complete nothing, so the host is not asked yet and its failure does not
    // show.
    EXPECT_EQ(rig.send({0x90, 0x3C}), 0);
    EXPECT_EQ(rig.send({0x40}), MIDIReceiver::ShortMessageFailed | MIDIReceiver::ErrorPending);
    // While the error is not taken, every send says so.
    EXPECT_EQ(rig.send({0xF0, 0x01}), MIDIReceiver::ErrorPending);
    EXPECT_EQ(rig.send({0xF7}), MIDIReceiver::SysExFailed | MIDIReceiver::ErrorPending);
    // Sent is set even though the host refused both messages. Taking the word also clears it, or
    // Sent would turn up again in the next check.
    EXPECT_EQ(rig.port.TakeStatus(), Sent | Error);

    // A block too long to keep is dropped and reported; what follows goes out.
    rig.host.setSendResult(0, zarn::platform::MidiOk);
    // With the 0xF7 appended below, the block is SysExLimit + 2 bytes long.
    Bytes overlong(MidiOutputAssembler::SysExLimit + 1, 0x11);
    overlong.front() = 0xF0;
    overlong.push_back(0xF7);
    // Passed in one call, so that the result covers the whole block and not just its last byte.
    EXPECT_EQ(rig.port.Send(overlong.data(), static_cast<int32_t>(overlong.size())),
              MIDIReceiver::SysExFailed | MIDIReceiver::ErrorPending);
    // No Sent bit this time: the block was dropped before it reached the host.
    EXPECT_EQ(rig.port.TakeStatus(), Error);
    EXPECT_EQ(rig.send({0xC0, 0x05}), 0);
    EXPECT_EQ(rig.host.received(0), (std::vector<Bytes>{{0xC0, 0x05}}));
}

// ---- Input ----

TEST(MIDIReceiver, ChannelMessagesGoToTheCartridgeOrThePlayer)
{
    Rig rig;
    ASSERT_EQ(rig.port.OpenInput(0), 0);
    EXPECT_EQ(rig.port.OpenInput(0), 0) << "already open";

    ASSERT_TRUE(rig.host.deliver(0, {0x91, 0x3C, 0x64}));  // channel 2: voice 1 plays
    // The register is looked at only after the player has applied what the input delivered.
    rig.player.applyPendingMessages();
    EXPECT_EQ(rig.sid.reg[4] & 1, 1);
    // The low nibble of 0x91 is 1, which is reported as channel 2.
    EXPECT_EQ(rig.port.TakeStatus(), Received | channelBits(2));

    rig.port.SetReceiver(&rig.cartridge);
    // A note-on with velocity 0 is a note-off; had the player got it, the gate bit would fall.
    ASSERT_TRUE(rig.host.deliver(0, {0x91, 0x3C, 0x00}));
    ASSERT_TRUE(rig.host.deliver(0, {0xC3, 0x05}));
    EXPECT_EQ(rig.cartridge.queuedBytes(), 3u + 2u);
    rig.player.applyPendingMessages();
    EXPECT_EQ(rig.sid.reg[4] & 1, 1) << "the note-off went to the cartridge";
    // The last channel, not a mix of 2 and 4.
    EXPECT_EQ(rig.port.TakeStatus(), Received | channelBits(4));

    // A clock has no channel: the field says nothing.
    ASSERT_TRUE(rig.host.deliver(0, {0xF8}));
    // Nothing clocks the cartridge here, so its queue only grows: the five bytes from before and
    // the clock.
    EXPECT_EQ(rig.cartridge.queuedBytes(), 6u);
    EXPECT_EQ(rig.port.TakeStatus(), Received);

    ASSERT_TRUE(rig.host.deliverError(0));
    EXPECT_EQ(rig.port.TakeStatus(), Error);
    EXPECT_TRUE(rig.port.WaitForEvent(0ms));
}

TEST(MIDIReceiver, SystemExclusiveReachesOnlyTheCartridge)
{
    Rig rig;
    ASSERT_EQ(rig.port.OpenInput(0), 0);
    Bytes block(600, 0x22);
    block.front() = 0xF0;
    block.back() = 0xF7;
    ASSERT_TRUE(rig.host.deliver(0, block));
    EXPECT_EQ(rig.port.TakeStatus(), Received);
    // The player is never offered the block, so it does not count it as dropped, while the port
    // still reports input.
    EXPECT_EQ(rig.player.droppedMessages(), 0u);

    rig.port.SetReceiver(&rig.cartridge);
    ASSERT_TRUE(rig.host.deliver(0, block));
    EXPECT_EQ(rig.cartridge.queuedBytes(), block.size());
    EXPECT_EQ(rig.port.TakeStatus(), Received);
}

TEST(MIDIReceiver, OpeningAndClosingTheDevices)
{
    Rig rig;
    rig.host.addInput("Pads");
    // Shares the host with the rig's port, and is destroyed before it because it is declared
    // later.
    MIDIReceiver second(rig.host, nullptr);
    EXPECT_EQ(rig.port.OpenInput(5), zarn::platform::MidiBadDevice);
    EXPECT_EQ(rig.port.OpenOutput(-1), zarn::platform::MidiBadDevice);
    EXPECT_FALSE(rig.port.IsInputOpen());
    ASSERT_EQ(rig.port.OpenInput(1), 0);
    // The index is valid but in use, hence MidiFailed and not MidiBadDevice. The first port keeps
    // its device.
    EXPECT_EQ(second.OpenInput(1), zarn::platform::MidiFailed) << "the device is taken";
    EXPECT_TRUE(rig.host.isInputOpen(1));

    rig.port.CloseInput();
    EXPECT_FALSE(rig.port.IsInputOpen());
    EXPECT_FALSE(rig.host.isInputOpen(1));
    EXPECT_FALSE(rig.host.deliver(1, {0x90, 0x3C, 0x64}));
    // Neither the refused opens nor the input after closing left a bit in the status word.
    EXPECT_EQ(rig.port.TakeStatus(), 0u);

    ASSERT_EQ(rig.port.OpenOutput(0), 0);
    rig.port.CloseOutput();
    EXPECT_FALSE(rig.host.isOutputOpen(0));
    // 0xF8 is a complete message by itself, so the result comes from the closed output and not
    // from a message still being assembled.
    EXPECT_EQ(rig.send({0xF8}), 0x200);
}

// A cartridge attached to a port that goes away must not send into it.
TEST(MIDIReceiver, DestroyingThePortTakesItFromTheCartridge)
{
    InProcessMidiHost host;
    host.addOutput("Synth");
    MIDI6850 cartridge("MIDI6850", 0, 0, 1, 1, 0, 0, nullptr);
    {
        // The inner scope ends the port's life while the cartridge and the host go on.
        MIDIReceiver port(host, nullptr);
        ASSERT_EQ(port.OpenOutput(0), 0);
        port.SetReceiver(&cartridge);
        EXPECT_EQ(port.GetReceiver(), &cartridge);
    }
    // A single-byte message, so one byte getting through would be enough to show up at the host.
    cartridge.write(MIDI6850::Start + 1, 0xF8);
    for (int32_t i = 0; i < 4; ++i)
        cartridge.clock(0);
    EXPECT_TRUE(host.received(0).empty());
}

TEST(MIDIReceiver, ClosingSignalsTheEvent)
{
    Rig rig;
    EXPECT_FALSE(rig.port.IsClosing());
    rig.port.SetClosing();
    EXPECT_TRUE(rig.port.IsClosing());
    // This wait uses the signal up, which is why the next one finds nothing.
    EXPECT_TRUE(rig.port.WaitForEvent(0ms));
    EXPECT_FALSE(rig.port.WaitForEvent(0ms)) << "the event resets itself";
}
