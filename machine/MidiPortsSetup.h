// Setting up MIDI when the program starts, and again when the user changes the MIDI
// settings: the "MIDI" section of the settings, the cartridge made from it, and the
// mode that decides where host MIDI input goes.
//
// Start-up order: ReadMidiSettings, CreateMidiCartridge, plug the cartridge into the
// C64's IO1 slot (class name MIDI6850::ClassName), then ApplyMidiMode. The cartridge
// and the port are the application's; the slot and the player do not own them.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "machine/MIDI6850.h"

class ConfigurationMap;
class IDeviceCallback;
class IInterruptLines;
class MidiInputRoute;
class MidiSID;
class SystemTrace;

// The section's values; the defaults are those of a fresh settings file.
struct MidiSettings {
    std::string midiMode;  // "Cartridge", "SID" or anything else (none)
    int32_t cartRegControl = 4;
    int32_t cartRegStatus = 6;
    int32_t cartRegTx = 5;
    int32_t cartRegRx = 7;
    int32_t cartFreq = 1;
    int32_t cartIRQ = 0;
    int32_t channelConfig = -1;
    std::array<int32_t, 3> transposes{0, 0, 0};
    std::array<int32_t, 3> controlChannels{-1, -1, -1};
    std::array<int32_t, 3> playChannels{-1, -1, -1};
    std::array<int32_t, 3> velocities{0, 0, 0};

    MIDI6850::Layout cartridgeLayout() const
    {
        return {cartRegControl, cartRegStatus, cartRegRx, cartRegTx, cartFreq, cartIRQ};
    }
};

enum class MidiMode : uint8_t { None = 0, SID = 1, Cartridge = 2 };

// The machine's parts the cartridge is wired to.
struct MidiMachineParts {
    SystemTrace* trace = nullptr;               // the C64's trace context
    IInterruptLines* interruptLines = nullptr;  // the processor's
    IDeviceCallback* deviceCallback = nullptr;  // the C64
    MidiSID* player = nullptr;                  // the C64's MIDI-to-SID player
};

// Keys missing from the section keep the values of `settings`.
void ReadMidiSettings(const ConfigurationMap& section, MidiSettings& settings);

// The cartridge "MIDI6850" with the settings' register offsets, clock and interrupt
// line, wired to the machine, transmitting through `port` (null: nothing).
std::unique_ptr<MIDI6850> CreateMidiCartridge(const MidiSettings& settings, const MidiMachineParts& parts,
                                              IMIDIReceiver* port);

// "Cartridge": the cartridge takes its settings again and receives the host input.
// "SID": the player takes its channels, transposes and velocities and receives the
// input. Anything else: no target; the player's channels are unset (-1), so that
// input reaching it plays nothing, and its transposes are 0.
MidiMode ApplyMidiMode(const MidiSettings& settings, MIDI6850* cartridge, MidiSID& player, MidiInputRoute& route);

// Writes the six cartridge settings and releases both interrupt lines.
void ApplyMidiCartridgeSettings(const MidiSettings& settings, MIDI6850& cartridge);
// Controller, play and control channels and transposes.
void ApplyMidiSIDSettings(const MidiSettings& settings, MidiSID& player);
void ApplyMidiSIDVelocities(const MidiSettings& settings, MidiSID& player);
