#include "display/ScreenPlane.h"

std::vector<ScreenVertex> MakeScreenPlaneVertices()
{
    // 0.7788 x 0.59 world units: the visible picture's 392 x 280 pixels at about 4:3,
    // a little in front of the origin.
    std::vector<ScreenVertex> vertices;
    vertices.reserve(ScreenPlaneVertexCount);
    for (int32_t i = 0; i < ScreenPlaneRows; ++i)
        for (int32_t n = 0; n < ScreenPlaneColumns; ++n)
            vertices.push_back({-0.3894f + static_cast<float>(n) * 0.7788f / 40.0f,
                                -0.295f + static_cast<float>(i) * 0.59f / 30.0f, -0.18f,
                                static_cast<float>(n) / 40.0f, 1.0f - static_cast<float>(i) / 30.0f});
    return vertices;
}

std::vector<uint32_t> MakeScreenPlaneIndices()
{
    std::vector<uint32_t> indices;
    indices.reserve(ScreenPlaneIndexCount);
    for (uint32_t j = 0; j + 1 < static_cast<uint32_t>(ScreenPlaneRows); ++j) {
        const uint32_t row = j * ScreenPlaneColumns;
        const uint32_t next = row + ScreenPlaneColumns;
        for (uint32_t n = 0; n < static_cast<uint32_t>(ScreenPlaneColumns); ++n) {
            indices.push_back(row + n);
            indices.push_back(next + n);
        }
        // Two repeated indices make empty triangles that carry the strip to the next row.
        if (j + 2 < static_cast<uint32_t>(ScreenPlaneRows)) {
            indices.push_back(indices.back());
            indices.push_back(next);
        }
    }
    return indices;
}
