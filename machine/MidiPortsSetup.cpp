/*
 * Carries MIDI settings from a configuration section to the cartridge, the player and the input
 * route. ReadMidiSettings fills the plain settings, and the Apply functions push them into
 * existing objects, so they can be called again after a change. ApplyMidiMode ties them together:
 * it decides which target gets host input and returns the mode that really took effect.
 */
#include "machine/MidiPortsSetup.h"

#include "core/Configuration.h"
#include "machine/MidiPorts.h"
#include "machine/MidiSID.h"

void ReadMidiSettings(const ConfigurationMap& section, MidiSettings& s)
{
    section.GetString("MidiMode", s.midiMode);
    section.GetInt("MidiCartRegControl", s.cartRegControl);
    section.GetInt("MidiCartRegStatus", s.cartRegStatus);
    section.GetInt("MidiCartRegTx", s.cartRegTx);
    section.GetInt("MidiCartRegRx", s.cartRegRx);
    section.GetInt("MidiCartFreq", s.cartFreq);
    section.GetInt("MidiCartIRQ", s.cartIRQ);
    section.GetInt("ChannelConfig", s.channelConfig);
    for (int32_t v = 0; v < MidiSID::Voices; ++v) {
        // Keys count voices from 1, the arrays from 0: v = 0 reads "Osc1Transpose" into
        // transposes[0].
        const std::string n = std::to_string(v + 1);
        section.GetInt("Osc" + n + "Transpose", s.transposes[v]);
        section.GetInt("ChannelOsc" + n + "Control", s.controlChannels[v]);
        section.GetInt("ChannelOsc" + n + "Play", s.playChannels[v]);
        section.GetInt("ChannelOsc" + n + "Velocity", s.velocities[v]);
    }
}

std::unique_ptr<MIDI6850> CreateMidiCartridge(const MidiSettings& s, const MidiMachineParts& parts, IMIDIReceiver* port)
{
    // cartRegRx goes before cartRegTx here, the reverse of the order in which they are read above.
    auto cartridge = std::make_unique<MIDI6850>("MIDI6850", s.cartRegControl, s.cartRegStatus, s.cartRegRx,
                                                s.cartRegTx, s.cartFreq, s.cartIRQ, parts.trace);
    cartridge->setDeviceCallback(parts.deviceCallback);
    cartridge->setInterruptLines(parts.interruptLines);
    // Attaching the cartridge to a MidiInputRoute later replaces this port with the route's own.
    cartridge->setMIDIReceiver(port);
    return cartridge;
}

void ApplyMidiCartridgeSettings(const MidiSettings& s, MIDI6850& cartridge)
{
    cartridge.applyLayout(s.cartridgeLayout());
}

void ApplyMidiSIDSettings(const MidiSettings& s, MidiSID& player)
{
    player.setControllerChannel(s.channelConfig);
    for (int32_t v = 0; v < MidiSID::Voices; ++v) {
        player.setPlayChannel(v, s.playChannels[v]);
        player.setControlChannel(v, s.controlChannels[v]);
        player.setTranspose(v, s.transposes[v]);
    }
}

// ApplyMidiSIDSettings leaves the velocity options alone, so a full setup needs both calls, as in
// ApplyMidiMode.
void ApplyMidiSIDVelocities(const MidiSettings& s, MidiSID& player)
{
    for (int32_t v = 0; v < MidiSID::Voices; ++v)
        player.setVelocityOptions(v, s.velocities[v]);
}

MidiMode ApplyMidiMode(const MidiSettings& s, MIDI6850* cartridge, MidiSID& player, MidiInputRoute& route)
{
    // Set in every mode, but reached only while no cartridge is attached. The route keeps the bare
    // pointer, so the player must outlive that use.
    route.setPlayer(&player);
    // Asking for the cartridge without having one falls through to the end: the route is detached,
    // the player silenced and None returned.
    if (s.midiMode == "Cartridge" && cartridge) {
        // The layout is applied before the route can deliver input to the cartridge.
        ApplyMidiCartridgeSettings(s, *cartridge);
        route.setCartridge(cartridge);
        return MidiMode::Cartridge;
    }
    // Needed for SID mode too, since the route would otherwise go on sending everything to the
    // cartridge.
    route.setCartridge(nullptr);
    if (s.midiMode == "SID") {
        ApplyMidiSIDSettings(s, player);
        ApplyMidiSIDVelocities(s, player);
        return MidiMode::SID;
    }
    // Channel 0 would mean "every channel": with no mode the player must not play.
    player.setControllerChannel(MidiSID::NoChannel);
    // Clears the voices' channels and transposition, so settings from an earlier SID mode do not
    // linger; the velocity options remain as they were.
    for (int32_t v = 0; v < MidiSID::Voices; ++v) {
        player.setPlayChannel(v, MidiSID::NoChannel);
        player.setControlChannel(v, MidiSID::NoChannel);
        player.setTranspose(v, 0);
    }
    return MidiMode::None;
}
