// Matrix and vector helpers of the scene. Matrices are the renderer's Matrix4: row
// vectors (p' = p x M), left-handed, stored row by row, and shaders receive the
// stored rows as they are (a shader's M * v is the dot product of each stored row
// with v). The scene's own transforms are built on top of that (see DXSceneTransform).
#pragma once

#include "display/Matrices.h"

struct SceneFloat4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

Matrix4 MatrixTranspose(const Matrix4& m);
Matrix4 MatrixScaling(float x, float y, float z);
// Angles in radians: roll about z first, then pitch about x, then yaw about y.
inline Matrix4 MatrixRotationRollPitchYawFromVector(float pitch, float yaw, float roll)
{
    return MatrixRotationRollPitchYaw(pitch, yaw, roll);
}

// (r0 . p, r1 . p, r2 . p) for the stored rows of m and p = (x, y, z, 1): a point
// placed the way the shaders place it.
SceneFloat4 TransformByRows(const Matrix4& m, const SceneFloat4& p);

SceneFloat4 Subtract3(const SceneFloat4& a, const SceneFloat4& b);
SceneFloat4 Cross3(const SceneFloat4& a, const SceneFloat4& b);
float Dot3(const SceneFloat4& a, const SceneFloat4& b);
// Unit length; a zero vector stays zero, an infinite one gives not-a-number parts.
SceneFloat4 Normalize3(const SceneFloat4& v);
