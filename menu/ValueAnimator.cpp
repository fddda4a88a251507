/*
 * Moves a value by elapsed steady-clock time, each update measuring from the time stored by the
 * one before.
 */
#include "menu/ValueAnimator.h"

#include <chrono>

namespace ZARNMenu {

ValueAnimator::ValueAnimator() : lastTime(Now()) {}

int64_t ValueAnimator::Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ValueAnimator::Update()
{
    UpdateAt(Now());
}

void ValueAnimator::UpdateAt(int64_t nowNanoseconds)
{
    const int64_t elapsed = (nowNanoseconds - lastTime) / 1000000;
    const float step = static_cast<float>(elapsed) * speed;
    value = rising ? value + step : value - step;
    if (value < minimum) {
        value = minimum;
        if (bounce)
            rising = !rising;
    } else if (value > maximum) {
        if (bounce) {
            value = maximum;
            rising = !rising;
        } else {
            // The restart ignores the size of the overshoot: at the default speed and range, 990
            // plus 30 ms makes 1020, which becomes 0, not 20.
            value = minimum;  // wraps round
        }
    }
    lastTime = nowNanoseconds;
}

}  // namespace ZARNMenu
