// The MIDI port on the real ALSA sequencer: the test opens two virtual ports of its
// own, the port reads from one and writes to the other, and messages cross in both
// directions through the sequencer's threads. Runs only where the sequencer exists
// (not in containers without sound modules).
#include <gtest/gtest.h>

#include <RtMidi.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "hostio/MIDIReceiver.h"
#include "machine/MIDI6850.h"
#include "machine/MidiSID.h"
#include "machine/MidiTestSupport.h"
#include "platform/RtMidiHost.h"

using ZARNRuntime::MIDIReceiver;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* TestClient = "ZARN loop-back";

// What arrives at the test's own virtual input, on RtMidi's thread.
struct Collected {
    static void onMessage(double, std::vector<unsigned char>* message, void* user)
    {
        auto* self = static_cast<Collected*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->messages.emplace_back(message->begin(), message->end());
    }
    std::vector<Bytes> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    std::mutex mutex;
    std::vector<Bytes> messages;
};

// The device id whose name is `name`, or -1.
int32_t findDevice(zarn::platform::IMidiHost& host, bool input, const std::string& name)
{
    const int32_t count = input ? host.inputCount() : host.outputCount();
    for (int32_t id = 0; id < count; ++id) {
        std::string found;
        if ((input ? host.inputName(id, found) : host.outputName(id, found)) && found == name)
            return id;
    }
    return -1;
}

template <typename Check>
bool eventually(Check check)
{
    return zarn::test::WaitUntil(check);
}

}  // namespace

TEST(AlsaMidiLoopbackThread, MessagesCrossTheSequencerBothWays)
{
    std::error_code ec;
    if (!std::filesystem::exists(zarn::platform::AlsaSequencerDevice, ec))
        GTEST_SKIP() << "no ALSA sequencer on this machine (" << zarn::platform::AlsaSequencerDevice << ")";

    RtMidiOut keys(RtMidi::LINUX_ALSA, TestClient);
    keys.openVirtualPort("Keys");
    Collected synthGot;
    RtMidiIn synth(RtMidi::LINUX_ALSA, TestClient);
    synth.ignoreTypes(false, false, false);
    synth.setCallback(&Collected::onMessage, &synthGot);
    synth.openVirtualPort("Synth");

    std::string problem;
    const std::unique_ptr<zarn::platform::IMidiHost> host = zarn::platform::CreateRtMidiHost(problem);
    ASSERT_TRUE(problem.empty()) << problem;
    const int32_t in = findDevice(*host, true, std::string(TestClient) + ":Keys");
    const int32_t out = findDevice(*host, false, std::string(TestClient) + ":Synth");
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);

    zarn::test::SidImage sid;
    MidiSID player(&sid, nullptr);
    MIDI6850 cartridge("MIDI6850", 0, 0, 1, 1, 0, 0, nullptr);
    MIDIReceiver port(*host, &player);
    ASSERT_EQ(port.OpenInput(in), 0);
    ASSERT_EQ(port.OpenOutput(out), 0);
    port.SetReceiver(&cartridge);

    // In: a note and a system-exclusive block longer than one input buffer.
    Bytes block(300, 0x35);
    block.front() = 0xF0;
    block.back() = 0xF7;
    const Bytes note{0x92, 0x3C, 0x64};
    keys.sendMessage(&note);
    keys.sendMessage(&block);
    EXPECT_TRUE(eventually([&] { return cartridge.queuedBytes() == note.size() + block.size(); }))
        << cartridge.queuedBytes() << " bytes queued";
    EXPECT_EQ(port.TakeStatus() & ~MIDIReceiver::StatusChannelMask, MIDIReceiver::StatusReceived);

    // Out: what the cartridge would send, byte by byte.
    const Bytes stream{0x91, 0x3C, 0x64, 0x3E, 0x00, 0xF0, 0x7D, 0x01, 0xF7};
    for (uint8_t b : stream)
        EXPECT_EQ(port.Send(&b, 1), 0);
    const std::vector<Bytes> expected{{0x91, 0x3C, 0x64}, {0x91, 0x3E, 0x00}, {0xF0, 0x7D, 0x01, 0xF7}};
    EXPECT_TRUE(eventually([&] { return synthGot.take().size() >= expected.size(); }));
    EXPECT_EQ(synthGot.take(), expected);

    port.SetReceiver(nullptr);
    port.CloseInput();
    port.CloseOutput();
}
