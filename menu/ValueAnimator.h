// ValueAnimator: a value that moves with time between a minimum and a maximum, at a
// speed per millisecond; at an end it turns round (bounce) or starts again at the
// minimum. The text caret blinks with one: a saw tooth of 0..1000 at 1 per
// millisecond, the caret shown in the upper half of each second.
#pragma once

#include <cstdint>

namespace ZARNMenu {

class ValueAnimator {
public:
    ValueAnimator();
    virtual ~ValueAnimator() = default;

    // Advances the value by the whole milliseconds since the last update.
    void Update();
    void UpdateAt(int64_t nowNanoseconds);
    // A steady clock in nanoseconds.
    static int64_t Now();

    float value = 0.0f;
    float minimum = 0.0f;
    float maximum = 1000.0f;
    float speed = 1.0f;  // per millisecond
    bool bounce = false;
    bool rising = true;
    int64_t lastTime;  // nanoseconds of Now()
};

}  // namespace ZARNMenu
