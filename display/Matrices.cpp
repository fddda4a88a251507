/*
 * Builds the world, view and projection matrices and applies them to points. The builders fill
 * plain Matrix4 values and share no state; compound transforms go through Multiply, whose left
 * operand acts first. Reversing the operands or transposing a matrix changes the result, because
 * translation sits in row 3.
 */
#include "display/Matrices.h"

#include <cmath>
#include <cstdint>

#include <glm/geometric.hpp>

Matrix4 Matrix4::Identity()
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        r.m[i][i] = 1.0f;
    return r;
}

// The sums go into a separate result, so a caller may assign it to a variable that is also an
// operand.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b)
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a.m[i][k] * b.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

// Takes the point as (x, y, z, 1) and does not divide by w; a caller that projects has to ask for
// w and divide itself.
glm::vec3 TransformPoint(const glm::vec3& p, const Matrix4& m, float* w)
{
    float out[4];
    for (int j = 0; j < 4; ++j)
        out[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
    if (w)
        *w = out[3];
    return {out[0], out[1], out[2]};
}

Matrix4 MatrixTranslation(float x, float y, float z)
{
    Matrix4 r = Matrix4::Identity();
    r.m[3][0] = x;
    r.m[3][1] = y;
    r.m[3][2] = z;
    return r;
}

// With a positive yaw the forward point (0, 0, 1) moves to (sin yaw, 0, cos yaw), to the right; a
// positive pitch moves it to (0, -sin pitch, cos pitch), downward.
Matrix4 MatrixRotationRollPitchYaw(float pitch, float yaw, float roll)
{
    const float cp = std::cos(pitch), sp = std::sin(pitch);
    const float cy = std::cos(yaw), sy = std::sin(yaw);
    const float cr = std::cos(roll), sr = std::sin(roll);
    Matrix4 rz = Matrix4::Identity();
    rz.m[0][0] = cr;
    rz.m[0][1] = sr;
    rz.m[1][0] = -sr;
    rz.m[1][1] = cr;
    Matrix4 rx = Matrix4::Identity();
    rx.m[1][1] = cp;
    rx.m[1][2] = sp;
    rx.m[2][1] = -sp;
    rx.m[2][2] = cp;
    Matrix4 ry = Matrix4::Identity();
    ry.m[0][0] = cy;
    ry.m[0][2] = -sy;
    ry.m[2][0] = sy;
    ry.m[2][2] = cy;
    return Multiply(Multiply(rz, rx), ry);
}

// The focus must differ from the eye and up must not be parallel to the view direction, or a zero
// vector would be normalized.
Matrix4 MatrixLookAtLH(const glm::vec3& eye, const glm::vec3& focus, const glm::vec3& up)
{
    const glm::vec3 z = glm::normalize(focus - eye);
    const glm::vec3 x = glm::normalize(glm::cross(up, z));
    const glm::vec3 y = glm::cross(z, x);
    Matrix4 r = Matrix4::Identity();
    r.m[0][0] = x.x;
    r.m[1][0] = x.y;
    r.m[2][0] = x.z;
    r.m[0][1] = y.x;
    r.m[1][1] = y.y;
    r.m[2][1] = y.z;
    r.m[0][2] = z.x;
    r.m[1][2] = z.y;
    r.m[2][2] = z.z;
    r.m[3][0] = -glm::dot(x, eye);
    r.m[3][1] = -glm::dot(y, eye);
    r.m[3][2] = -glm::dot(z, eye);
    return r;
}

// Depth after the division by w is range * (z - nearZ) / z: 0 at nearZ and 1 at farZ. The two
// distances must differ.
Matrix4 MatrixPerspectiveFovLH(float fovY, float aspect, float nearZ, float farZ)
{
    const float yScale = 1.0f / std::tan(fovY * 0.5f);
    const float range = farZ / (farZ - nearZ);
    Matrix4 r;
    r.m[0][0] = yScale / aspect;
    r.m[1][1] = yScale;
    r.m[2][2] = range;
    r.m[2][3] = 1.0f;
    r.m[3][2] = -range * nearZ;
    return r;
}

Matrix4 DefaultViewMatrix()
{
    return MatrixLookAtLH({0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
}

Matrix4 MonoProjection(float aspect)
{
    return MatrixPerspectiveFovLH(0.5235988f, aspect, 0.001f, 100.0f);
}

Matrix4 StereoProjection(const StereoParameters& p, int32_t eye)
{
    // Near 0.1 and far 25 give the depth terms far/(far - near) and -near*far/(far - near).
    constexpr float Near = 0.1f, Far = 25.0f;
    // With the default parameters this is 2.54 * 30 / (100 * 20) = 0.0381.
    const float shift = p.EyeDistance * p.Strength / (100.0f * p.ScreenWidth);
    const float s = eye == 0 ? shift : -shift;
    Matrix4 r;
    r.m[0][0] = 2.0f * p.ModelScale / 100.0f;
    r.m[1][1] = 2.0f * p.ModelScale * p.ScreenWidth / (100.0f * p.ScreenHeight);
    r.m[2][0] = s;
    r.m[2][2] = Far / (Far - Near);
    r.m[2][3] = 1.0f;
    // Together with m[2][0] this shifts x by s * (z - ViewerDistance / WorldScale), so both eyes'
    // images coincide at z = 18.3 / 20 = 0.915 with the defaults and part in opposite directions
    // before and behind it.
    r.m[3][0] = -s * p.ViewerDistance / p.WorldScale;
    r.m[3][2] = -Near * Far / (Far - Near);
    return r;
}

Matrix4 WorldMatrix(const glm::vec3& orientation, const glm::vec3& position)
{
    return Multiply(MatrixRotationRollPitchYaw(orientation.x, orientation.y, orientation.z),
                    MatrixTranslation(position.x, position.y, position.z));
}
