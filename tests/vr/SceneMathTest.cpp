// The matrix layer of the scene against values worked by hand: points are rows
// (p x M), rotations roll about z, then pitch about x, then yaw about y, and the
// scene's transforms reach the shaders as stored rows (M . p).
#include <cmath>

#include <gtest/gtest.h>

#include "vr/DXSceneTransform.h"
#include "vr/SceneMath.h"

namespace {

void expectPoint(const glm::vec3& p, float x, float y, float z)
{
    EXPECT_NEAR(p.x, x, 1e-5f);
    EXPECT_NEAR(p.y, y, 1e-5f);
    EXPECT_NEAR(p.z, z, 1e-5f);
}

constexpr float Quarter = 1.5707963f;

TEST(SceneMathTest, RotationsTurnRollThenPitchThenYaw)
{
    // (1, 0, 0): roll 90 gives (0, 1, 0), pitch 90 then (0, 0, 1), yaw 90 then (1, 0, 0).
    expectPoint(TransformPoint({1, 0, 0}, MatrixRotationRollPitchYawFromVector(0, 0, Quarter)), 0, 1, 0);
    expectPoint(TransformPoint({1, 0, 0}, MatrixRotationRollPitchYawFromVector(Quarter, 0, Quarter)), 0, 0, 1);
    expectPoint(TransformPoint({1, 0, 0}, MatrixRotationRollPitchYawFromVector(Quarter, Quarter, Quarter)), 1, 0,
                0);
    // Left-handed: yaw 90 turns +z towards +x.
    expectPoint(TransformPoint({0, 0, 1}, MatrixRotationRollPitchYawFromVector(0, Quarter, 0)), 1, 0, 0);
}

TEST(SceneMathTest, MultiplyAppliesTheLeftMatrixFirst)
{
    const Matrix4 m = Multiply(MatrixTranslation(1, 0, 0), MatrixScaling(2, 3, 4));
    expectPoint(TransformPoint({0, 1, 1}, m), 2, 3, 4);
    expectPoint(TransformPoint({0, 0, 0}, MatrixTranspose(MatrixTranspose(m))), 2, 0, 0);
}

TEST(SceneMathTest, TransformTranslationLandsInTheLastColumn)
{
    const Matrix4 m = DXSceneTransform::ComposeMatrix(1, 2, 3, 0, 0, 0, 1, 1, 1);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            float expected = row == column ? 1.0f : 0.0f;
            if (column == 3 && row < 3)
                expected = static_cast<float>(row + 1);
            EXPECT_FLOAT_EQ(m.m[row][column], expected) << row << ", " << column;
        }
}

TEST(SceneMathTest, TransformScalesThenTranslatesThenRotatesAsTheShadersSeeIt)
{
    // transpose(S x T) x R, applied as stored rows: first R, then scale, then translate.
    const Matrix4 scaled = DXSceneTransform::ComposeMatrix(1, 2, 3, 0, 0, 0, 2, 2, 2);
    const SceneFloat4 p = TransformByRows(scaled, {1, 1, 1, 1});
    EXPECT_FLOAT_EQ(p.x, 3);
    EXPECT_FLOAT_EQ(p.y, 4);
    EXPECT_FLOAT_EQ(p.z, 5);
    // Pitch -90 degrees (0.0174533 a degree): (x, y, z) becomes (x, -z, y), then z + 0.5.
    const Matrix4 turned = DXSceneTransform::ComposeMatrix(0, 0, 0.5f, 0, -90, 0, 1, 1, 1);
    const SceneFloat4 q = TransformByRows(turned, {0.25f, 0, -0.25f, 1});
    EXPECT_NEAR(q.x, 0.25f, 1e-5f);
    EXPECT_NEAR(q.y, 0.25f, 1e-5f);
    EXPECT_NEAR(q.z, 0.5f, 1e-5f);
}

TEST(SceneMathTest, VectorHelpers)
{
    const SceneFloat4 n = Normalize3({3, 4, 0, 7});
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.y, 0.8f);
    EXPECT_FLOAT_EQ(n.z, 0.0f);
    const SceneFloat4 zero = Normalize3({0, 0, 0, 0});
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);
    EXPECT_TRUE(std::isnan(Normalize3({INFINITY, 1, 0, 0}).y));
    const SceneFloat4 c = Cross3({1, 0, 0, 0}, {0, 1, 0, 0});
    EXPECT_EQ(c.z, 1.0f);
}

}  // namespace
