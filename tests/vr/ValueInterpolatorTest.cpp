/*
 * Drives two kinds of interpolator by hand and checks the value after the steps that matter.
 * ValueInterpolator counts in steps: SetTarget estimates how many steps a change takes, and Step
 * moves the value by one share of the way. TimedValueInterpolator counts in milliseconds: the
 * tests fill in target, rate, active and lastTick and pass StepAt its tick, so no clock is
 * involved. Either one has to stop on the target itself and clear active there.
 */
#include <gtest/gtest.h>

#include "vr/ValueInterpolator.h"

namespace {

TEST(ValueInterpolatorTest, TargetsSetEveryTwoStepsAreReachedInTwoHalves)
{
    ValueInterpolator value;
    value.stepsPerChange = 2.0;  // as the headset window starts it
    // Two steps before the first target keep steps per change at 2 / 1, 4 / 2, 6 / 3 and so on
    // through the rounds, so the estimate stays 2.0.
    value.Step();
    value.Step();
    for (int round = 1; round <= 5; ++round) {
        const double from = value.current;
        value.SetTarget(round * 10.0);
        EXPECT_DOUBLE_EQ(value.stepsPerChange, 2.0);
        EXPECT_DOUBLE_EQ(value.Step(), from + (round * 10.0 - from) / 2.0) << "round " << round;
        EXPECT_DOUBLE_EQ(value.Step(), round * 10.0) << "round " << round;
    }
}

TEST(ValueInterpolatorTest, PresentTargetOnlyCountsAndOvershootStopsAtTheTarget)
{
    ValueInterpolator value;
    value.stepsPerChange = 2.0;
    value.SetTarget(0.0);
    EXPECT_EQ(value.changeCount, 1u);
    EXPECT_FALSE(value.active);
    // Four steps a change, then a change after one: the smoothed count drops below one
    // step and the value would pass the target; it stops there.
    for (int i = 0; i < 4; ++i)
        value.Step();
    value.SetTarget(-1.0);
    EXPECT_DOUBLE_EQ(value.stepsPerChange, (4.0 / 2.0 + 2.0) * 0.5);
    EXPECT_DOUBLE_EQ(value.Step(), -0.5);
    value.SetTarget(-3.0);
    // 5 / 3 is an integer division giving 1, so the estimate is 1.5. The next step goes from -0.5
    // to about -2.17, and another full one would reach about -3.83, past -3.
    EXPECT_DOUBLE_EQ(value.stepsPerChange, (5 / 3 + 2.0) * 0.5);
    EXPECT_DOUBLE_EQ(value.Step(), -0.5 - 2.5 / 1.5);
    EXPECT_DOUBLE_EQ(value.Step(), -3.0);
    EXPECT_FALSE(value.active);
    EXPECT_DOUBLE_EQ(value.Step(), -3.0);
}

TEST(TimedValueInterpolatorTest, RateTwoReachesOneAfterHalfASecond)
{
    TimedValueInterpolator value;
    value.target = 1.0;
    value.rate = 2.0;
    value.active = true;
    value.lastTick = 1000;
    EXPECT_DOUBLE_EQ(value.StepAt(1250), 0.5);
    EXPECT_DOUBLE_EQ(value.StepAt(1250), 0.5) << "the same millisecond changes nothing";
    EXPECT_DOUBLE_EQ(value.StepAt(1500), 1.0);
    EXPECT_FALSE(value.active);
    EXPECT_DOUBLE_EQ(value.StepAt(3000), 1.0);
}

TEST(TimedValueInterpolatorTest, NegativeRateStopsAtTheTargetBelow)
{
    TimedValueInterpolator value;
    value.target = -1.0;
    value.rate = -2.0;
    value.active = true;
    value.lastTick = 0;
    EXPECT_DOUBLE_EQ(value.StepAt(400), -0.8);
    // The 500 ms since the last step would add -1.0 and give -1.8; the target cuts it to -1.0.
    EXPECT_DOUBLE_EQ(value.StepAt(900), -1.0);
    EXPECT_FALSE(value.active);
}

}  // namespace
