/*
 * Stateless arithmetic on the scene's matrices and vectors; the vector helpers compute with x, y
 * and z alone.
 */
#include "vr/SceneMath.h"

#include <cmath>

Matrix4 MatrixTranspose(const Matrix4& m)
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m.m[j][i];
    return r;
}

Matrix4 MatrixScaling(float x, float y, float z)
{
    Matrix4 r = Matrix4::Identity();
    r.m[0][0] = x;
    r.m[1][1] = y;
    r.m[2][2] = z;
    return r;
}

// The fourth stored column is the translation, added in full because p counts as having a w of 1;
// p.w is not read and the result's w stays 0.
SceneFloat4 TransformByRows(const Matrix4& m, const SceneFloat4& p)
{
    SceneFloat4 r;
    float* out[3] = {&r.x, &r.y, &r.z};
    for (int i = 0; i < 3; ++i)
        *out[i] = m.m[i][0] * p.x + m.m[i][1] * p.y + m.m[i][2] * p.z + m.m[i][3];
    return r;
}

SceneFloat4 Subtract3(const SceneFloat4& a, const SceneFloat4& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f};
}

SceneFloat4 Cross3(const SceneFloat4& a, const SceneFloat4& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

float Dot3(const SceneFloat4& a, const SceneFloat4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

SceneFloat4 Normalize3(const SceneFloat4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    if (length == 0.0f)
        return {0.0f, 0.0f, 0.0f, v.w};
    // Dividing by an infinite length would turn finite parts into 0, so all four parts become
    // not-a-number instead.
    if (std::isinf(length))
        return {NAN, NAN, NAN, NAN};
    return {v.x / length, v.y / length, v.z / length, v.w};
}
