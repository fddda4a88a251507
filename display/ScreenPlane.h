// The mesh of the C64 screen: a flat grid of 41 x 31 vertices that the screen's
// vertex shader bends into a slightly curved tube face, drawn as one triangle strip.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "display/Matrices.h"

struct ScreenVertex {
    float x, y, z;  // position
    float u, v;     // texture coordinate: u 0 left .. 1 right, v 0 top .. 1 bottom
};

inline constexpr int32_t ScreenPlaneColumns = 41;
inline constexpr int32_t ScreenPlaneRows = 31;
inline constexpr int32_t ScreenPlaneVertexCount = ScreenPlaneColumns * ScreenPlaneRows;  // 1271
// 30 row pairs of 82 indices, joined by 29 degenerate pairs.
inline constexpr int32_t ScreenPlaneIndexCount = 30 * 82 + 29 * 2;  // 2518

// Row i (0 bottom .. 30 top) outer, column n (0 left .. 40 right) inner.
std::vector<ScreenVertex> MakeScreenPlaneVertices();
ScreenVertex ScreenPlaneVertex(int32_t row, int32_t column);
std::vector<uint32_t> MakeScreenPlaneIndices();

// The tube face the screen's vertex shader makes (its kZ and kXY): a point at squared
// distance r2 from the picture's centre, in texture units, moves r2 x ScreenCurveDepth
// away from the viewer and r2 x ScreenCurveShrink of its way towards the centre.
inline constexpr float ScreenCurveDepth = 0.04f;
inline constexpr float ScreenCurveShrink = 0.06f;
glm::vec3 CurvedScreenPoint(const ScreenVertex& vertex);

// The plain screen view's camera (mono): no turn, this position.
inline constexpr float PlainViewPosition[3] = {0.005f, -0.01f, 0.12f};
// The plain screen view's projection for an eye of this width / height: the mono
// projection, scaled and moved so that the whole curved picture of the plain view's
// camera, its border included, fills the eye in one direction and is centred in the
// other. The picture keeps its proportions in every window shape.
Matrix4 PlainViewProjection(float aspect);
