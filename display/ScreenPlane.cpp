#include "display/ScreenPlane.h"

#include <algorithm>
#include <limits>

ScreenVertex ScreenPlaneVertex(int32_t row, int32_t column)
{
    // 0.7788 x 0.59 world units: the visible picture's 392 x 280 pixels at about 4:3,
    // a little in front of the origin.
    return {-0.3894f + static_cast<float>(column) * 0.7788f / 40.0f, -0.295f + static_cast<float>(row) * 0.59f / 30.0f,
            -0.18f, static_cast<float>(column) / 40.0f, 1.0f - static_cast<float>(row) / 30.0f};
}

std::vector<ScreenVertex> MakeScreenPlaneVertices()
{
    std::vector<ScreenVertex> vertices;
    vertices.reserve(ScreenPlaneVertexCount);
    for (int32_t i = 0; i < ScreenPlaneRows; ++i)
        for (int32_t n = 0; n < ScreenPlaneColumns; ++n)
            vertices.push_back(ScreenPlaneVertex(i, n));
    return vertices;
}

glm::vec3 CurvedScreenPoint(const ScreenVertex& vertex)
{
    const float cu = vertex.u - 0.5f, cv = vertex.v - 0.5f;
    const float r2 = cu * cu + cv * cv;
    const float shrink = 1.0f - ScreenCurveShrink * r2;
    return {vertex.x * shrink, vertex.y * shrink, vertex.z + ScreenCurveDepth * r2};
}

Matrix4 PlainViewProjection(float aspect)
{
    const Matrix4 projection = MonoProjection(aspect);
    const Matrix4 transform =
        Multiply(Multiply(WorldMatrix({0.0f, 0.0f, 0.0f}, {PlainViewPosition[0], PlainViewPosition[1],
                                                           PlainViewPosition[2]}),
                          DefaultViewMatrix()),
                 projection);
    // The picture's edge bounds it: the curve only pulls inner points further in.
    float minX = std::numeric_limits<float>::max(), maxX = -minX, minY = minX, maxY = -minX;
    const auto take = [&](int32_t row, int32_t column) {
        float w = 1.0f;
        const glm::vec3 p = TransformPoint(CurvedScreenPoint(ScreenPlaneVertex(row, column)), transform, &w);
        minX = std::min(minX, p.x / w);
        maxX = std::max(maxX, p.x / w);
        minY = std::min(minY, p.y / w);
        maxY = std::max(maxY, p.y / w);
    };
    for (int32_t n = 0; n < ScreenPlaneColumns; ++n) {
        take(0, n);
        take(ScreenPlaneRows - 1, n);
    }
    for (int32_t i = 1; i + 1 < ScreenPlaneRows; ++i) {
        take(i, 0);
        take(i, ScreenPlaneColumns - 1);
    }
    if (!(maxX > minX && maxY > minY))
        return projection;
    // One scale for both directions keeps the proportions; the picture's centre goes
    // to the eye's centre. Clip x' = s x - s cx w, likewise y.
    const float scale = std::min(2.0f / (maxX - minX), 2.0f / (maxY - minY));
    Matrix4 fit = Matrix4::Identity();
    fit.m[0][0] = scale;
    fit.m[1][1] = scale;
    fit.m[3][0] = -scale * (minX + maxX) * 0.5f;
    fit.m[3][1] = -scale * (minY + maxY) * 0.5f;
    return Multiply(projection, fit);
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
