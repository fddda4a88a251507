#include "display/ComputerModel.h"

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

namespace {

// One quad facing `normal`: corners in clockwise order as seen from outside, so the
// two triangles (0, 1, 2) and (0, 2, 3) are front faces.
void addQuad(ModelMesh& mesh, const glm::vec3 corners[4], const glm::vec3& normal, const float uv[4][2])
{
    const auto base = static_cast<uint16_t>(mesh.vertices.size());
    for (int i = 0; i < 4; ++i)
        mesh.vertices.push_back(
            {corners[i].x, corners[i].y, corners[i].z, uv[i][0], uv[i][1], normal.x, normal.y, normal.z});
    for (uint16_t i : {0, 1, 2, 0, 2, 3})
        mesh.indices.push_back(static_cast<uint16_t>(base + i));
}

// A face of a box through its centre: `up` is the face's upward direction as seen
// from outside, so `right` = up x (the direction the viewer looks in).
void addFace(ModelMesh& mesh, const glm::vec3& centre, const glm::vec3& normal, const glm::vec3& up, float halfRight,
             float halfUp, const float uv[4][2])
{
    const glm::vec3 right = glm::cross(up, -normal) * halfRight;
    const glm::vec3 u = up * halfUp;
    const glm::vec3 corners[4] = {centre - right + u, centre + right + u, centre + right - u, centre - right - u};
    addQuad(mesh, corners, normal, uv);
}

constexpr float PlainUv[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
constexpr float FullUv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// An axis-aligned box from `low` to `high`, all six faces.
void addBox(ModelMesh& mesh, glm::vec3 low, glm::vec3 high)
{
    const glm::vec3 c = (low + high) * 0.5f;
    const glm::vec3 h = (high - low) * 0.5f;
    const glm::vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
    addFace(mesh, c - Z * h.z, -Z, Y, h.x, h.y, PlainUv);  // front, towards the viewer
    addFace(mesh, c + Z * h.z, Z, Y, h.x, h.y, PlainUv);   // back
    addFace(mesh, c - X * h.x, -X, Y, h.z, h.y, PlainUv);  // left
    addFace(mesh, c + X * h.x, X, Y, h.z, h.y, PlainUv);   // right
    addFace(mesh, c + Y * h.y, Y, Z, h.x, h.z, PlainUv);   // top, its far edge up
    addFace(mesh, c - Y * h.y, -Y, -Z, h.x, h.z, PlainUv);  // bottom
}

// A picture facing the viewer (normal -z) at depth z.
void addFrontPicture(ModelMesh& mesh, float left, float bottom, float right, float top, float z)
{
    const glm::vec3 corners[4] = {{left, top, z}, {right, top, z}, {right, bottom, z}, {left, bottom, z}};
    addQuad(mesh, corners, {0, 0, -1}, FullUv);
}

// A picture lying on a top surface (normal +y) at height y, its top edge far away.
void addTopPicture(ModelMesh& mesh, float left, float nearZ, float right, float farZ, float y)
{
    const glm::vec3 corners[4] = {{left, y, farZ}, {right, y, farZ}, {right, y, nearZ}, {left, y, nearZ}};
    addQuad(mesh, corners, {0, 1, 0}, FullUv);
}

}  // namespace

std::array<ModelMesh, ModelCount> MakeComputerModels()
{
    std::array<ModelMesh, ModelCount> m;
    // 0: the computer's case: the low body, the raised back behind the top key row,
    // and the rims left, right and in front of the keyboard.
    addBox(m[0], {-0.45f, -0.445f, -0.875f}, {0.45f, -0.395f, -0.52f});
    addBox(m[0], {-0.45f, -0.395f, -0.59f}, {0.45f, -0.335f, -0.52f});
    addBox(m[0], {-0.45f, -0.395f, -0.875f}, {-0.412f, -0.35f, -0.59f});
    addBox(m[0], {0.417f, -0.395f, -0.875f}, {0.45f, -0.35f, -0.59f});
    addBox(m[0], {-0.412f, -0.395f, -0.875f}, {0.417f, -0.385f, -0.832f});
    // 1: the dark well the keys stand in.
    addBox(m[1], {-0.412f, -0.41f, -0.832f}, {0.417f, -0.392f, -0.59f});
    // 2: the monitor's housing behind the screen and the frame round it.
    addBox(m[2], {-0.49f, -0.445f, -0.15f}, {0.49f, 0.38f, 0.3f});
    addBox(m[2], {-0.49f, 0.31f, -0.2f}, {0.49f, 0.38f, -0.15f});
    addBox(m[2], {-0.49f, -0.40f, -0.2f}, {0.49f, -0.31f, -0.15f});
    addBox(m[2], {-0.49f, -0.31f, -0.2f}, {-0.405f, 0.31f, -0.15f});
    addBox(m[2], {0.405f, -0.31f, -0.2f}, {0.49f, 0.31f, -0.15f});
    // 3: the dark surround of the tube, just behind the screen plane's edges.
    addBox(m[3], {-0.405f, 0.296f, -0.185f}, {0.405f, 0.31f, -0.16f});
    addBox(m[3], {-0.405f, -0.31f, -0.185f}, {0.405f, -0.296f, -0.16f});
    addBox(m[3], {-0.405f, -0.296f, -0.185f}, {-0.39f, 0.296f, -0.16f});
    addBox(m[3], {0.39f, -0.296f, -0.185f}, {0.405f, 0.296f, -0.16f});
    // 4, 5: the monitor's name plate and its power label, on the lower frame.
    addFrontPicture(m[4], -0.1f, -0.385f, 0.1f, -0.325f, -0.2015f);
    addFrontPicture(m[5], 0.28f, -0.38f, 0.4f, -0.33f, -0.2015f);
    // 6: the drive's body to the right of the monitor.
    addBox(m[6], {0.53f, -0.445f, -0.5f}, {0.93f, -0.27f, 0.1f});
    // 7: the drive's slot and its door lever on the front.
    addBox(m[7], {0.57f, -0.35f, -0.505f}, {0.89f, -0.335f, -0.5f});
    addBox(m[7], {0.71f, -0.375f, -0.515f}, {0.75f, -0.33f, -0.5f});
    // 8, 9: the activity lamp and the power lamp.
    addBox(m[8], {0.59f, -0.425f, -0.51f}, {0.62f, -0.41f, -0.5f});
    addBox(m[9], {0.84f, -0.425f, -0.51f}, {0.87f, -0.41f, -0.5f});
    // 10: the drive's label on its top.
    addTopPicture(m[10], 0.57f, -0.45f, 0.89f, -0.25f, -0.2695f);
    return m;
}

ModelMesh MakeKeyCapMesh()
{
    ModelMesh mesh;
    // The side faces take their colour from the picture's corner.
    constexpr float SideUv[4][2] = {{0.02f, 0.02f}, {0.02f, 0.02f}, {0.02f, 0.02f}, {0.02f, 0.02f}};
    const glm::vec3 c{0.5f, 0.5f, 0.5f};
    const glm::vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
    // The fixed index list winds faces 0, 1 and 3 the other way round from 2 and 4:
    // their corners are stored counter-clockwise so that all five face outwards.
    struct Face {
        glm::vec3 normal, up;
        const float (*uv)[2];
        bool reversed;
    };
    const Face faces[5] = {
        {Y, Z, FullUv, true},     // top, the picture's top edge far away
        {-Z, Y, SideUv, true},    // front
        {Z, Y, SideUv, false},    // back
        {-X, Y, SideUv, true},    // left
        {X, Y, SideUv, false},    // right
    };
    for (const Face& f : faces) {
        const glm::vec3 centre = c + f.normal * 0.5f;
        const glm::vec3 right = glm::cross(f.up, -f.normal) * 0.5f;
        const glm::vec3 up = f.up * 0.5f;
        glm::vec3 corners[4] = {centre - right + up, centre + right + up, centre + right - up, centre - right - up};
        float uv[4][2];
        for (int i = 0; i < 4; ++i) {
            uv[i][0] = f.uv[i][0];
            uv[i][1] = f.uv[i][1];
        }
        if (f.reversed) {
            std::swap(corners[1], corners[3]);
            std::swap(uv[1], uv[3]);
        }
        for (int i = 0; i < 4; ++i)
            mesh.vertices.push_back({corners[i].x, corners[i].y, corners[i].z, uv[i][0], uv[i][1], f.normal.x,
                                     f.normal.y, f.normal.z});
    }
    mesh.indices = {0, 3, 2, 0, 2, 1, 4, 7, 6, 4, 6, 5, 8, 10, 11, 8, 9, 10, 12, 15, 14, 12, 14, 13, 16, 18, 19, 16, 17, 18};
    return mesh;
}
