// The host MIDI system on the ALSA sequencer, through RtMidi. Every ALSA port that
// can be read is an input device and every port that can be written an output
// device, in the sequencer's order (hardware ports, "Midi Through", programs'
// virtual ports).
#pragma once

#include <memory>
#include <string>

#include "platform/MidiHost.h"

namespace zarn::platform {

// The device file the ALSA sequencer is reached through.
inline constexpr const char* AlsaSequencerDevice = "/dev/snd/seq";

// A host on the ALSA sequencer. Without a sequencer (no sound modules, a container)
// the host has no devices, opening fails with MidiNoHost and `problem` says why;
// nothing is printed and nothing throws.
std::unique_ptr<IMidiHost> CreateRtMidiHost(std::string& problem);

// The name a device is listed and matched by: the sequencer's "client:port" name
// without the trailing client and port numbers ("USB Keys:USB Keys MIDI 1 24:0"
// becomes "USB Keys:USB Keys MIDI 1"), since a program's client number changes from
// run to run while the saved device name must still match.
std::string AlsaDeviceName(const std::string& portName);

}  // namespace zarn::platform
