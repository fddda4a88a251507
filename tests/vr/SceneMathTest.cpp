#include <gtest/gtest.h>

#include "vr/SceneMath.h"

TEST(SceneMath, placeholder) { EXPECT_EQ(MatrixScaling(2, 3, 4).m[1][1], 3.0f); }
