/*
 * Moves a value towards its target by small steps, either a share of the distance per call or an
 * amount worked out from elapsed milliseconds. Both kinds stop on the target itself and clear
 * their active flag, after which a step just returns the current value.
 */
#include "vr/ValueInterpolator.h"

#include <chrono>

uint64_t TickCount64()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void ValueInterpolator::SetTarget(double value)
{
    // Counted even when the target stays the same, because the step average is taken over calls.
    ++changeCount;
    if (value == target)
        return;
    target = value;
    active = true;
    distance = value - current;
    // Whole-number quotient averaged with the old estimate: 90 steps over 30 changes give 3, and
    // with an old estimate of 1 the result is 2.
    stepsPerChange = (static_cast<double>(stepCount / changeCount) + stepsPerChange) * 0.5;
}

double ValueInterpolator::Step()
{
    ++stepCount;
    if (!active)
        return current;
    if (distance == 0.0) {
        active = false;
        return current;
    }
    // An estimate of 0 makes this infinite, so the test below lands on the target at once.
    current += distance / stepsPerChange;
    if ((distance > 0.0 && current > target) || (distance < 0.0 && current < target)) {
        current = target;
        active = false;
    }
    return current;
}

double TimedValueInterpolator::Step()
{
    return StepAt(TickCount64());
}

double TimedValueInterpolator::StepAt(uint64_t now)
{
    if (!active)
        return current;
    if (lastTick < now) {
        // At a rate of 2.0, 500 ms move the value by 1.0.
        const double change = static_cast<double>(now - lastTick) / 1000.0 * rate;
        lastTick = now;
        current += change;
        if ((change >= 0.0 && current >= target) || (change < 0.0 && current <= target)) {
            current = target;
            active = false;
        }
    }
    return current;
}
