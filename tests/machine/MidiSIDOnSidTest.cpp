#include <gtest/gtest.h>

#include "machine/MidiSID.h"
#include "machine/SID6581.h"

TEST(MidiSIDOnSid, NoteAndControllersThroughTheChip)
{
    SID6581 sid("SID", nullptr, nullptr);
    MidiSID midi(&sid, nullptr);
    midi.setPlayChannel(0, 1);
    midi.setControllerChannel(1);
    midi.setControlChannel(0, 1);
    midi.onMIDIMessage(0, MidiSID::NoteOn, 60, 100);
    midi.onMIDIMessage(0, MidiSID::ControlChange, 74, 127);
    midi.onMIDIMessage(0, MidiSID::ControlChange, 71, 127);
    midi.onMIDIMessage(0, MidiSID::ProgramChange, 3, 0);
    midi.onMIDIMessage(0, MidiSID::ControlChange, 7, 127);
    midi.applyPendingMessages();
    EXPECT_EQ(sid.peek(0xD400), 0xD0);
    EXPECT_EQ(sid.peek(0xD401), 0x22);
    EXPECT_EQ(sid.peek(0xD404), 0x41);
    EXPECT_EQ(sid.peek(0xD416), 0xFE);
    EXPECT_EQ(sid.peek(0xD417) & 0xF0, 0xF0);
    EXPECT_EQ(sid.peek(0xD418) & 0x0F, 0x0F);
    midi.setNTSC(true);
    midi.onMIDIMessage(0, MidiSID::NoteOff, 60, 0);
    midi.applyPendingMessages();
    // The note-off writes the frequency of index 60 as well, now 8584 from the NTSC table instead
    // of 8912.
    EXPECT_EQ(sid.peek(0xD400) | sid.peek(0xD401) << 8, 8584);
    EXPECT_EQ(sid.peek(0xD404), 0x40);
}
