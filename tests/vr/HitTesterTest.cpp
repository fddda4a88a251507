// Ray tests against the parallelogram of a collision plane 2 wide and 2 deep lying in
// the x-z plane: u runs from x = 1 to x = -1, v from z = 1 to z = -1.
#include <cmath>

#include <gtest/gtest.h>

#include "vr/DXSceneTransform.h"
#include "vr/HitTester.h"

namespace {

// Sends single rays at flat shapes and compares the hit, distance, u and v with values worked out
// by hand. A shape is three points, the middle one being the corner u = v = 0: here (a, 0, b),
// with u running towards the third point and v towards the first. A tester is filled by
// SetTriangles, may be moved by SetMatrix, and is then asked by TestRay.
HitTester plane(float a = 1.0f, float b = 1.0f)
{
    HitTester tester;
    const SceneFloat4 shape[3] = {{a, 0, -b, 0}, {a, 0, b, 0}, {-a, 0, b, 0}};
    tester.SetTriangles(shape, 3);
    return tester;
}

SceneFloat4 unit(float x, float y, float z)
{
    return Normalize3({x, y, z, 0});
}

TEST(HitTesterTest, Rays)
{
    // With det as the direction dotted with the cross product of the two edges of length 2, its
    // size is 4 times the direction's y. Slope 0.002 gives 0.008, a miss although the line meets
    // the plane's centre; slope 0.003 gives 0.012 and counts.
    const struct {
        const char* what;
        SceneFloat4 origin, direction;
        bool frontOnly, hit;
        float distance, u, v;
    } cases[] = {
        {"centre from above", {0, 1, 0, 0}, {0, -1, 0, 0}, true, true, 1, 0.5f, 0.5f},
        {"corner u = v = 0", {1, 1, 1, 0}, {0, -1, 0, 0}, true, true, 1, 0, 0},
        {"far edge u = 1", {-1, 1, 0, 0}, {0, -1, 0, 0}, true, false, 0, 0, 0},
        {"far edge v = 1", {0, 1, -1, 0}, {0, -1, 0, 0}, true, false, 0, 0, 0},
        {"parallel", {-5, 0, 0, 0}, {1, 0, 0, 0}, true, false, 0, 0, 0},
        {"edge-on, |det| < 0.01", {-5, -0.01f, 0, 0}, unit(1, 0.002f, 0), true, false, 0, 0, 0},
        {"steeper, |det| > 0.01", {-0.1f, -0.0003f, 0, 0}, unit(1, 0.003f, 0), true, true, NAN, NAN, NAN},
        {"behind, front only", {0, -1, 0, 0}, {0, -1, 0, 0}, true, false, 0, 0, 0},
        {"behind, both ways", {0, -1, 0, 0}, {0, -1, 0, 0}, false, true, -1, 0.5f, 0.5f},
    };
    const HitTester tester = plane();
    for (const auto& c : cases) {
        float distance = 0, u = 0, v = 0;
        EXPECT_EQ(tester.TestRay(c.origin, c.direction, c.frontOnly, distance, u, v), c.hit) << c.what;
        // A NAN distance marks a row that checks the hit alone.
        if (!c.hit || std::isnan(c.distance))
            continue;
        EXPECT_NEAR(distance, c.distance, 1e-5f) << c.what;
        EXPECT_NEAR(u, c.u, 1e-5f) << c.what;
        EXPECT_NEAR(v, c.v, 1e-5f) << c.what;
    }
}

TEST(HitTesterTest, SmallPlaneHitAtItsCentreGivesHalfAndHalf)
{
    // "width" 0.4 and "height" 0.2 are halved into the shape.
    float distance = 0, u = 0, v = 0;
    ASSERT_TRUE(plane(0.2f, 0.1f).TestRay({0, 2, 0, 0}, {0, -1, 0, 0}, true, distance, u, v));
    EXPECT_NEAR(u, 0.5f, 1e-6f);
    EXPECT_NEAR(v, 0.5f, 1e-6f);
    EXPECT_NEAR(distance, 2.0f, 1e-6f);
}

TEST(HitTesterTest, MatrixPlacesTheShapesAndTheFirstShapeInListOrderWins)
{
    HitTester tester;
    // Two planes under each other: the lower one (y = -3) comes first in the list.
    const SceneFloat4 shapes[6] = {{1, -3, -1, 0}, {1, -3, 1, 0}, {-1, -3, 1, 0},
                                   {1, 0, -1, 0},  {1, 0, 1, 0},  {-1, 0, 1, 0}};
    tester.SetTriangles(shapes, 6);
    // Raised by 5, the planes lie at y = 2 and y = 5, so they are 4 and 1 away from the ray's
    // start at y = 6.
    tester.SetMatrix(DXSceneTransform::ComposeMatrix(0, 5, 0, 0, 0, 0, 1, 1, 1));
    float distance = 0, u = 0, v = 0;
    ASSERT_TRUE(tester.TestRay({0, 6, 0, 0}, {0, -1, 0, 0}, true, distance, u, v));
    EXPECT_NEAR(distance, 4.0f, 1e-5f) << "the first shape, not the nearest";
}

TEST(HitTesterTest, NoPointsNoShapes)
{
    HitTester tester;
    EXPECT_FALSE(tester.HasPoints());
    float distance = 0, u = 0, v = 0;
    EXPECT_FALSE(tester.TestRay({0, 1, 0, 0}, {0, -1, 0, 0}, false, distance, u, v));
}

}  // namespace
