// Value texts: how a number element of the menu shows its value when the application
// gives it a text of its own (frequencies, percentages, times, lengths, colour names,
// MIDI register and channel names). MainApplication::GetValueText picks the element's
// value and calls FormatValueText; the MIDI panel uses the same register, channel,
// transpose, clock and interrupt names.
#pragma once

#include <cstdint>
#include <string>

namespace zarn::valuetext {

// What some formulas need besides the element's value.
struct Context {
    bool ntsc = false;
    float monitorWidthInches = 0.0f;  // the desktop window at the chosen density
    float monitorHeightInches = 0.0f;
};

// The text of element `id` for its value (integer elements pass intValue, decimal
// elements floatValue); "Unknown Element" for an element without a formula.
std::string FormatValueText(int32_t id, int32_t intValue, float floatValue, const Context& context);

// "0xDE00" .. "0xDE0F" for register offset 0 .. 15 of the MIDI cartridge.
std::string MidiRegisterText(int32_t offset);
// -1 "Off", 0 "All", 1 .. 16 right-aligned in three characters.
std::string MidiChannelText(int32_t channel);
// -12 .. +12 with its sign, three characters ("  0" for none).
std::string TransposeText(int32_t semitones);
// The cartridge's clock (0 "1Mhz+Divider", 1 "2Mhz") and interrupt (0 "IRQ", 1 "NMI").
std::string CartridgeClockText(int32_t clock);
std::string CartridgeInterruptText(int32_t line);

}  // namespace zarn::valuetext
