// The ALSA sequencer host's names, and the host on a machine without a sequencer.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/RtMidiHost.h"

using namespace zarn::platform;

// The ending that goes is a space, digits, a colon and digits, as in " 14:0". If a part is
// missing, as in "24:" or ":0", or is not a number, as in "1a:0", the name is kept whole.
TEST(RtMidiHost, DeviceNamesDropTheClientAndPortNumbers)
{
    struct Case {
        const char* port;
        const char* device;
    };
    const Case cases[] = {
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
        {"USB Keys:USB Keys MIDI 1 24:0", "USB Keys:USB Keys MIDI 1"},
        {"ZARN:MIDI out 130:1", "ZARN:MIDI out"},
        // Anything that does not end in numbers of the sequencer stays as it is.
        {"Synth:Port 2", "Synth:Port 2"},
        {"Synth:Port 24:", "Synth:Port 24:"},
        {"Synth:Port :0", "Synth:Port :0"},
        {"Synth 1a:0", "Synth 1a:0"},
        {"Keys", "Keys"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AlsaDeviceName(c.port), c.device) << c.port;
}

TEST(RtMidiHost, WithoutASequencerThereAreNoDevices)
{
    std::error_code ec;
    // The overload with an error code does not throw, so a failing lookup counts as no sequencer.
    if (std::filesystem::exists(AlsaSequencerDevice, ec))
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    std::string problem;
    const std::unique_ptr<IMidiHost> host = CreateRtMidiHost(problem);
    // A host is made even without a sequencer. The reason goes into problem, and callers can use
    // the host without a null check.
    ASSERT_TRUE(host);
    EXPECT_NE(problem.find("no ALSA sequencer"), std::string::npos) << problem;
    EXPECT_EQ(host->inputCount(), 0);
    EXPECT_EQ(host->outputCount(), 0);
    // A failed lookup must leave the caller's string alone, which an empty start value could not
    // show.
    std::string name = "unchanged";
    EXPECT_FALSE(host->inputName(0, name));
    EXPECT_EQ(name, "unchanged");
    std::unique_ptr<IMidiOutput> output;
    std::string error;
    EXPECT_EQ(host->openOutput(0, output, error), MidiNoHost);
    EXPECT_FALSE(output);
    EXPECT_FALSE(error.empty());
}
