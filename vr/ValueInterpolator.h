// Smooth movement for values that scripts change at their own pace while the headset
// draws at a higher rate: ValueInterpolator spreads each change of target over the
// number of frames that usually pass between two changes; TimedValueInterpolator moves
// towards its target at a rate in units per second. Plain values: the owner locks.
#pragma once

#include <cstdint>

class ValueInterpolator {
public:
    void SetTarget(double value);
    double Step();

    double current = 0.0;
    double target = 0.0;
    double distance = 0.0;
    bool active = false;
    double stepsPerChange = 0.0;
    uint64_t stepCount = 0;
    uint64_t changeCount = 0;
};

class TimedValueInterpolator {
public:
    // Moves by the milliseconds passed since the last step (the system's tick count).
    double Step();
    // The same with the tick given, for owners that read the clock once per frame.
    double StepAt(uint64_t nowMs);

    bool active = false;
    double current = 0.0;
    double target = 0.0;
    double rate = 0.0;  // units per second, signed towards the target
    uint64_t lastTick = 0;
};

// Milliseconds since system start.
uint64_t TickCount64();
