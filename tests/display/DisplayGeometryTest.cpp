// The display's arithmetic without a window: the choice of a full-screen mode, the
// world, view and projection matrices, and the screen plane's mesh.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "display/DisplayModes.h"
#include "display/Matrices.h"
#include "display/ScreenPlane.h"

namespace {

DisplayModeDesc mode(int32_t w, int32_t h, uint32_t num, uint32_t den, bool stereo = false)
{
    DisplayModeDesc d;
    d.Width = w;
    d.Height = h;
    d.RefreshNumerator = num;
    d.RefreshDenominator = den;
    d.Stereo = stereo;
    return d;
}

TEST(FindDisplayModeTest, ChoosesByTheTableRules)
{
    const std::vector<DisplayModeDesc> table = {
        mode(1920, 1080, 50, 1),                               // 0
        mode(1920, 1080, 60000, 1001),                         // 1
        mode(1920, 1080, 60, 1),                               // 2
        mode(1920, 1080, 60, 1, true),                         // 3
        mode(1280, 1024, 75, 1),                               // 4
        mode(1280, 1024, 85, 1),                               // 5
        mode(800, 600, 161, 1),                                // 6
        mode(640, 480, 0, 0),                                  // 7: no rate
    };
    const MonitorInfo monitor{true, 1920, 1080, 60};
    const MonitorInfo none{false, 1280, 1024, 0};
    struct Case {
        const char* name;
        const MonitorInfo& monitor;
        int32_t w, h, num, den;
        bool stereo;
        int32_t expected;
    };
    const Case cases[] = {
        {"the monitor's size and rate when nothing is asked", monitor, -1, -1, -1, -1, false, 2},
        {"an exact fraction wins over a nearer plain rate", monitor, 1920, 1080, 60000, 1001, false, 1},
        {"59.94 as another fraction is nearest to 60000/1001", monitor, 1920, 1080, 5994, 100, false, 1},
        {"61 Hz takes the nearest rate", monitor, 1920, 1080, 61, 1, false, 2},
        {"the stereo flag must match", monitor, 1920, 1080, 60, 1, true, 3},
        {"a tie goes to the earlier entry", monitor, 1280, 1024, 80, 1, false, 4},
        {"a rate 101 Hz away is never chosen", monitor, 800, 600, 60, 1, false, -1},
        {"no size match", monitor, 1024, 768, 60, 1, false, -1},
        {"a given size without a rate matches only an exact fraction", monitor, 1280, 1024, -1, -1, false, -1},
        {"an entry without a rate is matched only exactly", monitor, 640, 480, 0, 0, false, 7},
        {"without a monitor: the desktop's size at 60 Hz, not the asked 82", none, -1, -1, 82, 1, false, 4},
        {"an exact fraction still wins without a monitor", none, -1, -1, 85, 1, false, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindDisplayModeIn(table, c.monitor, c.w, c.h, c.num, c.den, c.stereo), c.expected) << c.name;
    EXPECT_EQ(FindDisplayModeIn({}, monitor, -1, -1, -1, -1, false), -1);
}

TEST(MatricesTest, StereoProjectionAtTheStartValues)
{
    StereoParameters p;  // 2.54, 18.3, 30, 20, 100, 20 x 15 inches
    const Matrix4 left = StereoProjection(p, 0);
    const float s = 2.54f * 30.0f / (100.0f * 20.0f);
    EXPECT_NEAR(s, 0.0381f, 1e-6f);
    const float third[4] = {0.0381f, 0.0f, 1.004016f, 1.0f};
    const float fourth[4] = {-0.0381f * 18.3f / 20.0f, 0.0f, -0.1004016f, 0.0f};
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(left.m[2][c], third[c], 1e-5f) << c;
        EXPECT_NEAR(left.m[3][c], fourth[c], 1e-5f) << c;
    }
    EXPECT_NEAR(left.m[0][0], 2.0f, 1e-6f);
    EXPECT_NEAR(left.m[1][1], 2.0f * 20.0f / 15.0f, 1e-5f);
    const Matrix4 right = StereoProjection(p, 1);
    EXPECT_NEAR(right.m[2][0], -0.0381f, 1e-6f);
    EXPECT_NEAR(right.m[3][0], 0.0381f * 18.3f / 20.0f, 1e-6f);
}

TEST(MatricesTest, MonoProjectionOfAFourByThreeWindow)
{
    const Matrix4 p = MonoProjection(4.0f / 3.0f);
    EXPECT_NEAR(p.m[1][1], 3.7320508f, 1e-5f);
    EXPECT_NEAR(p.m[0][0], 3.7320508f / 1.3333333f, 1e-5f);
    // Depth 0 at the near plane (0.001), 1 at the far plane (100).
    float w = 0;
    glm::vec3 nearPoint = TransformPoint({0.0f, 0.0f, 0.001f}, p, &w);
    EXPECT_NEAR(nearPoint.z / w, 0.0f, 1e-4f);
    glm::vec3 farPoint = TransformPoint({0.0f, 0.0f, 100.0f}, p, &w);
    EXPECT_NEAR(farPoint.z / w, 1.0f, 1e-4f);
}

TEST(MatricesTest, WorldRotatesThenTranslatesAndTheViewLooksFromMinusOne)
{
    // A quarter turn of yaw takes +z to +x; the translation follows the rotation.
    const Matrix4 world = WorldMatrix({0.0f, 1.5707963f, 0.0f}, {0.0f, 0.0f, 2.0f});
    const glm::vec3 p = TransformPoint({0.0f, 0.0f, 1.0f}, world);
    EXPECT_NEAR(p.x, 1.0f, 1e-5f);
    EXPECT_NEAR(p.z, 2.0f, 1e-5f);
    // A positive pitch turns +y towards +z; roll comes first, then pitch: roll takes
    // +x to +y, pitch then takes it on to +z.
    const glm::vec3 q = TransformPoint({0.0f, 1.0f, 0.0f}, WorldMatrix({1.5707963f, 0.0f, 0.0f}, {}));
    EXPECT_NEAR(q.z, 1.0f, 1e-5f);
    const glm::vec3 r = TransformPoint({1.0f, 0.0f, 0.0f}, WorldMatrix({1.5707963f, 0.0f, 1.5707963f}, {}));
    EXPECT_NEAR(r.z, 1.0f, 1e-5f);
    // The view puts the eye at the origin looking along +z.
    const Matrix4 view = DefaultViewMatrix();
    const glm::vec3 origin = TransformPoint({0.0f, 0.0f, 0.0f}, view);
    EXPECT_NEAR(origin.z, 1.0f, 1e-6f);
    const glm::vec3 eye = TransformPoint({0.0f, 0.0f, -1.0f}, view);
    EXPECT_NEAR(glm::length(eye), 0.0f, 1e-6f);
}

TEST(ScreenPlaneTest, GridCountsCornersAndCentre)
{
    const std::vector<ScreenVertex> v = MakeScreenPlaneVertices();
    const std::vector<uint32_t> idx = MakeScreenPlaneIndices();
    ASSERT_EQ(v.size(), 1271u);
    ASSERT_EQ(idx.size(), 2518u);
    EXPECT_EQ(v.size() * sizeof(ScreenVertex), 25420u);
    struct Corner {
        size_t index;
        float x, y, u, v;
    };
    const Corner corners[] = {
        {0, -0.3894f, -0.295f, 0.0f, 1.0f},      // bottom left
        {40, 0.3894f, -0.295f, 1.0f, 1.0f},      // bottom right
        {30 * 41, -0.3894f, 0.295f, 0.0f, 0.0f}, // top left
        {30 * 41 + 40, 0.3894f, 0.295f, 1.0f, 0.0f},
        {15 * 41 + 20, 0.0f, 0.0f, 0.5f, 0.5f},  // centre
    };
    for (const Corner& c : corners) {
        EXPECT_NEAR(v[c.index].x, c.x, 1e-5f) << c.index;
        EXPECT_NEAR(v[c.index].y, c.y, 1e-5f) << c.index;
        EXPECT_FLOAT_EQ(v[c.index].z, -0.18f);
        EXPECT_NEAR(v[c.index].u, c.u, 1e-6f) << c.index;
        EXPECT_NEAR(v[c.index].v, c.v, 1e-6f) << c.index;
    }
}

// The plain screen view's camera sees the whole curved picture, centred, filling the
// window one way, and with the same proportions in every window shape.
TEST(ScreenPlaneTest, ThePlainViewProjectionFitsTheWholePictureIntoEveryWindowShape)
{
    struct Case {
        float width, height;
    };
    std::vector<float> proportions;
    for (const Case& c : {Case{1600, 1000}, Case{1600, 1200}, Case{1280, 1024}, Case{1000, 1000}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const float aspect = c.width / c.height;
        const Matrix4 transform =
            Multiply(Multiply(WorldMatrix({0.0f, 0.0f, 0.0f}, {PlainViewPosition[0], PlainViewPosition[1],
                                                               PlainViewPosition[2]}),
                              DefaultViewMatrix()),
                     PlainViewProjection(aspect));
        float minX = 9, maxX = -9, minY = 9, maxY = -9;
        for (const ScreenVertex& vertex : MakeScreenPlaneVertices()) {
            float w = 1;
            const glm::vec3 p = TransformPoint(CurvedScreenPoint(vertex), transform, &w);
            minX = std::min(minX, p.x / w);
            maxX = std::max(maxX, p.x / w);
            minY = std::min(minY, p.y / w);
            maxY = std::max(maxY, p.y / w);
        }
        EXPECT_GE(minX, -1.0001f);
        EXPECT_LE(maxX, 1.0001f);
        EXPECT_GE(minY, -1.0001f);
        EXPECT_LE(maxY, 1.0001f);
        EXPECT_NEAR(minX + maxX, 0.0f, 1e-4f) << "centred";
        EXPECT_NEAR(minY + maxY, 0.0f, 1e-4f) << "centred";
        EXPECT_NEAR(std::max(maxX - minX, maxY - minY), 2.0f, 1e-4f) << "as large as fits";
        proportions.push_back((maxX - minX) * c.width / ((maxY - minY) * c.height));
    }
    for (float proportion : proportions)
        EXPECT_NEAR(proportion, proportions.front(), 1e-3f);
}

TEST(ScreenPlaneTest, EveryStripTriangleFacesTheViewerAndDegeneratesJoinTheRows)
{
    // With clockwise front faces and back faces culled, a triangle facing away would
    // leave a hole in the picture.
    const std::vector<ScreenVertex> v = MakeScreenPlaneVertices();
    const std::vector<uint32_t> idx = MakeScreenPlaneIndices();
    int32_t drawn = 0;
    for (size_t i = 2; i < idx.size(); ++i) {
        ASSERT_LT(idx[i], v.size());
        const ScreenVertex& a = v[idx[i - 2]];
        const ScreenVertex& b = v[idx[i - 1]];
        const ScreenVertex& c = v[idx[i]];
        const float cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (std::fabs(cross) < 1e-9f)
            continue;  // degenerate: the jump between two rows
        // A strip flips the winding of every second triangle; seen from -z, y up,
        // clockwise means a negative cross product for even triangles.
        const bool even = (i - 2) % 2 == 0;
        EXPECT_LT(even ? cross : -cross, 0.0f) << "triangle " << i - 2;
        ++drawn;
    }
    EXPECT_EQ(drawn, 30 * 40 * 2);
}

}  // namespace
