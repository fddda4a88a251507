// The host-independent parts of the MIDI ports (output assembler, input routing,
// null and test ports) and the MIDI set-up from the settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Configuration.h"
#include "machine/MIDI6850.h"
#include "machine/MidiPorts.h"
#include "machine/MidiPortsSetup.h"
#include "machine/MidiSID.h"
#include "machine/MidiTestSupport.h"

namespace {

// Holds its own copies of what the port gathered, so they can be checked after the port is gone.
struct Sent {
    std::vector<uint32_t> shorts;
    std::vector<std::vector<uint8_t>> blocks;
    uint32_t dropped = 0;
};

// Each call uses a new port, so no running status or half-finished message carries over from one
// case to the next.
Sent send(const std::vector<uint8_t>& bytes)
{
    TestMIDIPort port;
    EXPECT_EQ(port.Send(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    return {port.shortMessages(), port.sysExBlocks(), port.droppedSysEx()};
}

using zarn::test::SidImage;

// Logs the calls in order and ignores which device made them, so a test sees only which line was
// set or cleared and when.
class Lines : public IInterruptLines {
public:
    void setIRQ(uint32_t, const char*) override { calls.push_back("IRQ+"); }
    void clearIRQ(uint32_t, const char*) override { calls.push_back("IRQ-"); }
    void setNMI(uint32_t, const char*) override { calls.push_back("NMI+"); }
    void clearNMI(uint32_t, const char*) override { calls.push_back("NMI-"); }
    std::vector<std::string> calls;
};

}  // namespace

// ---- Output assembler ----

TEST(MidiOutputAssembler, MessagesFromTheByteStream)
{
    // A short message is packed with the status in the low byte, then the first and second data
    // byte: 0x91 0x3C 0x64 becomes 0x643C91. The blocks field is the number of complete system
    // exclusive blocks.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> shorts;
        size_t blocks;
    };
    // In the first row 0x3E 0x00 has no status of its own and reuses 0x91, giving 0x003E91. In the
    // rows with a clock inside a message, the clock comes out first because the open message is
    // still waiting for its last byte.
    const Case cases[] = {
        {"note on, then by running status", {0x91, 0x3C, 0x64, 0x3E, 0x00}, {0x643C91, 0x003E91}, 0},
        {"program change", {0xC5, 0x07}, {0x0007C5}, 0},
        {"clock keeps the running status", {0x90, 0x3C, 0x40, 0xF8, 0x3E, 0x41}, {0x403C90, 0xF8, 0x413E90}, 0},
        // Real-time bytes may come between the bytes of a message; they used to cut it.
        {"clock inside a note", {0x90, 0x3C, 0xF8, 0x40}, {0xF8, 0x403C90}, 0},
        {"active sensing inside a controller", {0xB2, 0xFE, 0x07, 0xFF, 0x64}, {0xFE, 0xFF, 0x6407B2}, 0},
        {"song position", {0xF2, 0x01, 0x02}, {0x0201F2}, 0},
        {"system common leaves the running status", {0xB0, 0x07, 0x7F, 0xF3, 0x05, 0x0A, 0x40},
         {0x7F07B0, 0x05F3, 0x400AB0}, 0},
        {"sysex", {0xF0, 0x43, 0x10, 0xF7}, {}, 1},
        // Data bytes with no message open go nowhere (they used to be counted on past
        // the message's two data bytes).
        {"data before any status", {0x3C, 0x40, 0x41, 0x42, 0x43}, {}, 0},
        {"data after a lone end of block", {0xF7, 0x01, 0x02, 0x03, 0x04, 0x05}, {0xF7}, 0},
        {"data after a tune request", {0xF6, 0x01, 0x02, 0x03}, {0xF6}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sent sent = send(c.bytes);
        EXPECT_EQ(sent.shorts, c.shorts);
        EXPECT_EQ(sent.blocks.size(), c.blocks);
    }
    const Sent sysex = send({0xF0, 0x43, 0x90, 0x10, 0xF7});  // status bytes inside do not end it
    ASSERT_EQ(sysex.blocks.size(), 1u);
    EXPECT_EQ(sysex.blocks[0], (std::vector<uint8_t>{0xF0, 0x43, 0x90, 0x10, 0xF7}));
}

TEST(MidiOutputAssembler, MessageLengthTable)
{
    // The two lengths differ for bytes that start no message of fixed size: data bytes and 0xF7
    // give 0, and 0xF0 gives -1 as its block runs to an end byte. The short length is 1 for all of
    // these.
    struct Case {
        uint8_t status;
        int32_t length;
        int32_t shortLength;  // on the wire
    };
    // Most rows sit at the first or last status of a range, where a wrong bound would show.
    const Case cases[] = {
        {0x00, 0, 1}, {0x7F, 0, 1},  {0x80, 3, 3}, {0x9F, 3, 3},  {0xA0, 3, 3}, {0xBF, 3, 3}, {0xC0, 2, 2},
        {0xCF, 2, 2}, {0xD5, 2, 2},  {0xDF, 2, 2}, {0xE0, 3, 3},  {0xEF, 3, 3}, {0xF0, -1, 1}, {0xF1, 2, 2},
        {0xF2, 3, 3}, {0xF3, 2, 2},  {0xF4, 1, 1}, {0xF5, 1, 1},  {0xF6, 1, 1}, {0xF7, 0, 1}, {0xF8, 1, 1},
        {0xFA, 1, 1}, {0xFE, 1, 1},  {0xFF, 1, 1},
    };
    for (const Case& c : cases) {
        // The cast to int makes a failure print the status as a number, since a uint8_t would
        // print as a character.
        EXPECT_EQ(MidiOutputAssembler::messageLength(c.status), c.length) << std::hex << int{c.status};
        EXPECT_EQ(MidiOutputAssembler::shortMessageLength(c.status), c.shortLength) << std::hex << int{c.status};
    }
}

TEST(MidiOutputAssembler, OverlongSysExIsDroppedUpToItsEnd)
{
    std::vector<uint8_t> bytes{0xF0};
    // The resize counts the leading 0xF0, so with the closing 0xF7 the block is SysExLimit + 11
    // bytes long.
    bytes.resize(MidiOutputAssembler::SysExLimit + 10, 0x11);
    bytes.push_back(0xF7);
    bytes.insert(bytes.end(), {0x92, 0x30, 0x31});
    bytes.insert(bytes.end(), {0xF0, 0x7E, 0xF7});
    const Sent sent = send(bytes);
    // The whole block counts as one drop and none of its data bytes turn up as short messages. The
    // note and the small block behind it arrive as usual, so the assembler has recovered at the
    // 0xF7.
    EXPECT_EQ(sent.dropped, 1u);
    EXPECT_EQ(sent.shorts, std::vector<uint32_t>{0x313092});
    ASSERT_EQ(sent.blocks.size(), 1u);
    EXPECT_EQ(sent.blocks[0], (std::vector<uint8_t>{0xF0, 0x7E, 0xF7}));

    // The limit counts the whole block, 0xF0 and 0xF7 included.
    struct Case {
        size_t size;
        bool fits;
    };
    const Case cases[] = {
        {MidiOutputAssembler::SysExLimit, true},
        {MidiOutputAssembler::SysExLimit + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> block{0xF0};
        // Resizing to one less than the size leaves room for the 0xF7, so the block has exactly
        // the size under test.
        block.resize(c.size - 1, 0x22);
        block.push_back(0xF7);
        const Sent edge = send(block);
        EXPECT_EQ(edge.dropped, c.fits ? 0u : 1u);
        // Stops here on a mismatch, because the next check reads the first block.
        ASSERT_EQ(edge.blocks.size(), c.fits ? 1u : 0u);
        if (c.fits) {
            EXPECT_EQ(edge.blocks[0], block);
        }
    }
}

TEST(MidiPorts, NullPortHasNoDevice)
{
    NullMIDIPort port;
    const uint8_t byte = 0x90;
    EXPECT_EQ(port.Send(&byte, 1), IMIDIReceiver::NoDevice);
    EXPECT_EQ(IMIDIReceiver::NoDevice, 512);
}

// ---- Input routing ----

TEST(MidiInputRoute, CartridgeOrPlayer)
{
    SidImage sid;
    MidiSID player(&sid, nullptr);
    // Voice index 0 listens to channel 2. Channels count from 1 here, while the low nibble of a
    // status byte counts from 0, so 0x91 matches.
    player.setPlayChannel(0, 2);
    MIDI6850 cartridge("MIDI6850", 0, 0, 1, 1, 0, 0, nullptr);
    TestMIDIPort port;
    MidiInputRoute& route = port.input();
    route.setPlayer(&player);

    route.onShortMessage(0x91, 60, 100);  // channel 2, no cartridge: the player
    // The route only queues the message in the player. The gate bit is not written until the queue
    // is applied.
    player.applyPendingMessages();
    EXPECT_EQ(sid.reg[4] & 1, 1);
    const uint8_t sysex[] = {0xF0, 0x01, 0xF7};
    route.onSysEx(sysex, 3);  // nobody takes it

    route.setCartridge(&cartridge);
    // Velocity 0 makes this a note-off. Had it still gone to the player, the gate checked below
    // would be cleared.
    route.onShortMessage(0x91, 60, 0);
    route.onShortMessage(0xC0, 5, 0);
    route.onShortMessage(0xF8, 0, 0);
    route.onSysEx(sysex, 3);
    // The cartridge queues raw bytes and just as many as each message has: 3 for the note, 2 for
    // the program change, 1 for the clock and 3 for the block. The unused data arguments are left
    // out.
    EXPECT_EQ(cartridge.queuedBytes(), 3u + 2u + 1u + 3u);
    player.applyPendingMessages();
    EXPECT_EQ(sid.reg[4] & 1, 1);  // the note-off went to the cartridge

    // The cartridge transmits through the port while attached, and not after.
    cartridge.write(MIDI6850::Start + 1, 0xFE);
    cartridge.clock(0);
    // Detaching also cuts the way out: 0xFE was sent before this line, while 0xFA is written after
    // it and does not reach the port.
    route.setCartridge(nullptr);
    cartridge.clock(0);
    for (int32_t i = 0; i < 300; ++i)
        cartridge.clock(0);
    cartridge.write(MIDI6850::Start + 1, 0xFA);
    cartridge.clock(0);
    EXPECT_EQ(port.sentBytes(), std::vector<uint8_t>{0xFE});
}

// ---- Set-up from the settings ----

TEST(MidiSetup, SettingsKeysAndDefaults)
{
    MidiSettings defaults;
    ConfigurationMap empty;
    MidiSettings s = defaults;
    ReadMidiSettings(empty, s);
    // With no keys the defaults stay. The layout lists the four register offsets first, then the
    // MidiCartFreq and MidiCartIRQ values.
    EXPECT_EQ(s.cartridgeLayout(), (MIDI6850::Layout{4, 6, 7, 5, 1, 0}));

    ConfigurationMap section;
    section.SetString("MidiMode", "SID");
    section.SetInt("MidiCartRegControl", 8);
    section.SetInt("MidiCartRegStatus", 8);
    section.SetInt("MidiCartRegTx", 9);
    section.SetInt("MidiCartRegRx", 9);
    section.SetInt("MidiCartFreq", 0);
    section.SetInt("MidiCartIRQ", 1);
    section.SetInt("ChannelConfig", 16);
    section.SetInt("Osc3Transpose", -12);
    section.SetInt("ChannelOsc2Control", 4);
    section.SetInt("ChannelOsc1Play", 0);
    section.SetInt("ChannelOsc2Velocity", 5);
    ReadMidiSettings(section, s);
    EXPECT_EQ(s.midiMode, "SID");
    EXPECT_EQ(s.cartridgeLayout(), (MIDI6850::Layout{8, 8, 9, 9, 0, 1}));
    EXPECT_EQ(s.channelConfig, 16);
    // The key names number the oscillators from 1 and the arrays from 0, so Osc3Transpose lands at
    // index 2.
    EXPECT_EQ(s.transposes, (std::array<int32_t, 3>{0, 0, -12}));
    EXPECT_EQ(s.controlChannels, (std::array<int32_t, 3>{-1, 4, -1}));
    // A stored 0 is a channel setting of its own and must stay distinct from -1, which an absent
    // key leaves.
    EXPECT_EQ(s.playChannels, (std::array<int32_t, 3>{0, -1, -1}));
    EXPECT_EQ(s.velocities, (std::array<int32_t, 3>{0, 5, 0}));
}

TEST(MidiSetup, ModesRouteTheInput)
{
    SidImage sid;
    MidiSID player(&sid, nullptr);
    Lines lines;
    TestMIDIPort port;
    MidiSettings s;
    s.playChannels = {1, 2, 3};
    s.transposes = {12, 0, 0};
    s.velocities = {1, 0, 0};
    s.cartFreq = 0;
    s.cartIRQ = 1;
    // The settings and the port are handed over here, but the input is not routed to the cartridge
    // until ApplyMidiMode runs.
    const std::unique_ptr<MIDI6850> cartridge = CreateMidiCartridge(s, {nullptr, &lines, nullptr, &player}, &port);
    EXPECT_STREQ(cartridge->getName(), "MIDI6850");
    EXPECT_EQ(cartridge->getDeviceId(), MIDI6850::SlotId);
    EXPECT_EQ(cartridge->getLayout(), s.cartridgeLayout());

    s.midiMode = "Cartridge";
    EXPECT_EQ(ApplyMidiMode(s, cartridge.get(), player, port.input()), MidiMode::Cartridge);
    // The log also covers the creation above, so creating the cartridge and entering the mode
    // together touch the lines just twice, clearing both.
    EXPECT_EQ(lines.calls, (std::vector<std::string>{"IRQ-", "NMI-"}));
    EXPECT_EQ(port.input().getCartridge(), cartridge.get());

    s.midiMode = "SID";
    // Changing to this mode takes the cartridge off the route and copies the channels, transposes
    // and velocity options to the player.
    EXPECT_EQ(ApplyMidiMode(s, cartridge.get(), player, port.input()), MidiMode::SID);
    EXPECT_EQ(port.input().getCartridge(), nullptr);
    EXPECT_EQ(player.getPlayChannel(2), 3);
    EXPECT_EQ(player.getTranspose(0), 12);
    EXPECT_EQ(player.getVelocityOptions(0), 1);
    port.input().onShortMessage(0x90, 48, 127);
    player.applyPendingMessages();
    // Note 48 + 12 gives index 60, whose PAL frequency is 8912. Velocity 127 >> 3 = 15 gives the
    // volume below.
    EXPECT_EQ(sid.reg[0] | sid.reg[1] << 8, 8912);  // transposed up an octave
    EXPECT_EQ(sid.reg[0x18], 0x0F);                   // velocity sets the volume

    s.midiMode = "cartridge";  // the mode names are exact
    // An unknown name counts as no mode and undoes the player's settings from the step before, so
    // no voice keeps a channel or transpose.
    EXPECT_EQ(ApplyMidiMode(s, cartridge.get(), player, port.input()), MidiMode::None);
    for (int32_t v = 0; v < MidiSID::Voices; ++v) {
        EXPECT_EQ(player.getPlayChannel(v), MidiSID::NoChannel);
        EXPECT_EQ(player.getControlChannel(v), MidiSID::NoChannel);
        EXPECT_EQ(player.getTranspose(v), 0);
    }
    EXPECT_EQ(player.getControllerChannel(), MidiSID::NoChannel);
    // The gate is still on from the note above, so a note-off that got through would change this
    // value.
    const uint8_t before = sid.reg[4];
    port.input().onShortMessage(0x80, 48, 0);  // no mode: the note-off plays nothing
    player.applyPendingMessages();
    EXPECT_EQ(sid.reg[4], before);
}
