// The menu's speed list (element 1218) and the clock's speed factor.
#pragma once

#include <cstdint>

// Index 0..8 of the list: 2 %, 10 %, 25 %, 50 %, 75 %, 90 %, 100 %, 125 %, warp (100 x).
// Any other index gives real time (1.0).
float SpeedIndexToFactor(int32_t index);

// The list entry for a factor; every factor of the list maps back to its own index,
// and a factor between two entries goes to the nearer one by the list's bounds
// (a script may set any factor). Factors below 0.1 give 0.
int32_t SpeedFactorToIndex(float factor);
