// The renderer's matrices: world, view and the mono and stereo projections.
//
// Matrices use the row-vector convention (a point is a row, p' = p x M, translation
// in the last row) of a left-handed space: x right, y up, z into the screen. Stored
// row by row, the same sixteen floats are what GLSL reads as a column-major `mat4`,
// so the shaders write `Projection * (View * (World * p))`. Depth maps to 0..1.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

struct Matrix4 {
    float m[4][4] = {};  // m[row][column]

    static Matrix4 Identity();
    const float* data() const { return &m[0][0]; }
};

// a x b: first a's transformation, then b's.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b);
glm::vec3 TransformPoint(const glm::vec3& p, const Matrix4& m, float* w = nullptr);

Matrix4 MatrixTranslation(float x, float y, float z);
// Roll about z first, then pitch about x, then yaw about y (angles in radians).
Matrix4 MatrixRotationRollPitchYaw(float pitch, float yaw, float roll);
Matrix4 MatrixLookAtLH(const glm::vec3& eye, const glm::vec3& focus, const glm::vec3& up);
Matrix4 MatrixPerspectiveFovLH(float fovY, float aspect, float nearZ, float farZ);

// The parameters of the stereo projection (inches, percent, scale factors).
struct StereoParameters {
    float EyeDistance = 2.54f;
    float ViewerDistance = 18.3f;
    float Strength = 30.0f;
    float WorldScale = 20.0f;
    float ModelScale = 100.0f;
    float ScreenWidth = 20.0f;   // inches
    float ScreenHeight = 15.0f;  // inches
};

// The camera's view: from (0, 0, -1) towards the origin, y up.
Matrix4 DefaultViewMatrix();
// Vertical field of view pi/6, near 0.001, far 100.
Matrix4 MonoProjection(float aspect);
// Eye 0 is the left eye; the right eye mirrors the horizontal shift.
Matrix4 StereoProjection(const StereoParameters& p, int32_t eye);
// The world matrix of a camera: rotation, then translation by the position.
Matrix4 WorldMatrix(const glm::vec3& orientation, const glm::vec3& position);
