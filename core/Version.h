// The program's version, four numbers: the console banner shows it and the version
// check compares it with the one the server announces.
#pragma once

inline constexpr const char ZarnVersion[] = "1.0.0.1";
