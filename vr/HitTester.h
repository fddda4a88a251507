// Ray tests against parallelograms, each given by three points (P0, P1, P2: the shape
// P1 + u (P2 - P1) + v (P0 - P1), 0 <= u, v < 1), placed in the world by a matrix in
// the layout the shaders receive. The first shape hit in list order wins.
#pragma once

#include <vector>

#include "display/Matrices.h"
#include "vr/SceneMath.h"

class HitTester {
public:
    void SetMatrix(const Matrix4& matrix) { matrix_ = matrix; }
    const Matrix4& GetMatrix() const { return matrix_; }
    void SetTriangles(const SceneFloat4* points, size_t count);
    bool HasPoints() const { return given_; }

    // Hit or not; distance, u and v are written as they are computed, also for shapes
    // that are then rejected.
    bool TestRay(const SceneFloat4& origin, const SceneFloat4& direction, bool frontOnly, float& distance, float& u,
                 float& v) const;

private:
    Matrix4 matrix_ = Matrix4::Identity();
    std::vector<SceneFloat4> points_;
    size_t shapes_ = 0;
    bool given_ = false;
};
