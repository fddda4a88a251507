// The mesh of the C64 screen: a flat grid of 41 x 31 vertices that the screen's
// vertex shader bends into a slightly curved tube face, drawn as one triangle strip.
#pragma once

#include <cstdint>
#include <vector>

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
std::vector<uint32_t> MakeScreenPlaneIndices();
