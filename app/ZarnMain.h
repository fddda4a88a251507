// The program's entry: banner, command line, start-up steps in their fixed order,
// the wait for the emulation, tear-down in reverse, and the exit code.
#pragma once

#include <cstdint>

// Exit codes of a start-up that could not complete. A test result (0-255 from
// $D7FF) and the index of a bad argument share the range; these stand apart from
// the codes a test bench reads (0 passed, 1 cycle limit, 255 failed).
inline constexpr int32_t ExitNoDataFolder = 250;
inline constexpr int32_t ExitNoMenuDefinition = 251;
inline constexpr int32_t ExitNoSettingsFile = 252;

int32_t RunZarn(int32_t argc, const char* const* argv);
