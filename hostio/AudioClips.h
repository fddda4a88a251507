// The sound clips built into the program, by resource id: raw mono 16-bit samples
// at 44100 Hz. They are made here (not recorded): a key going down gives a sharp
// click with a short knock, a key coming up a softer, higher tick.
#pragma once

#include <cstdint>
#include <span>

inline constexpr int32_t KeyUpClipId = 432;
inline constexpr int32_t KeyDownClipId = 433;
inline constexpr uint32_t ClipSampleRate = 44100;

// The clip of that id, empty for an id the program does not have.
std::span<const int16_t> ProgramSoundResource(int32_t id);
