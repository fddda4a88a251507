/*
 * Finds the first stored shape a ray meets, solving for v, u and distance from cross and dot
 * products with one division per shape.
 */
#include "vr/HitTester.h"

#include <cmath>

void HitTester::SetTriangles(const SceneFloat4* points, size_t count)
{
    points_.assign(points, points + count);
    // Leftover points are ignored: 7 points make 2 shapes.
    shapes_ = count / 3;
    given_ = true;
}

bool HitTester::TestRay(const SceneFloat4& origin, const SceneFloat4& direction, bool frontOnly, float& distance,
                        float& u, float& v) const
{
    for (size_t k = 0; k < shapes_; ++k) {
        const SceneFloat4 p0 = TransformByRows(matrix_, points_[3 * k]);
        const SceneFloat4 p1 = TransformByRows(matrix_, points_[3 * k + 1]);
        const SceneFloat4 p2 = TransformByRows(matrix_, points_[3 * k + 2]);
        const SceneFloat4 e1 = Subtract3(p0, p1);
        const SceneFloat4 e2 = Subtract3(p2, p1);
        const SceneFloat4 pv = Cross3(direction, e2);
        const float det = Dot3(e1, pv);
        // The ray runs almost parallel to the shape, or the shape is tiny; dividing by det would
        // blow up.
        if (std::fabs(det) < 0.01f)
            continue;
        const float inv = 1.0f / det;
        const SceneFloat4 tv = Subtract3(origin, p1);
        v = Dot3(tv, pv) * inv;
        if (v < 0.0f || v >= 1.0f)
            continue;
        const SceneFloat4 qv = Cross3(tv, e1);
        u = Dot3(direction, qv) * inv;
        if (u < 0.0f || u >= 1.0f)
            continue;
        distance = Dot3(e2, qv) * inv;
        // A negative distance lies behind the origin and counts only without frontOnly.
        if (distance >= 0.0f || !frontOnly)
            return true;
    }
    return false;
}
