// What the headset window supplies to the scene: the play area's corners, the matrix
// buffers, its own textures, the built-in models and the transforms asked at each use.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/DisplayLog.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneModel.h"
#include "vr/DXSceneStaticVector.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/DXWindowVR.h"
#include "vr/InputAction.h"

namespace {

constexpr float Pi = 3.14159265358979f;

// The 3D template's VR world is laid out with +z ahead of the user (the desktop's 3D
// scene's ahead); the room's ahead is -z, where the flat screen stands. A half turn
// about the vertical axis through the room's origin brings the one into the other, so
// that a saved template's values keep their meaning.
const Matrix4 TemplateWorldToRoom{{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}};

struct TableVertex {
    float px, py, pz, tu, tv, nx, ny, nz;
};

const TableVertex KeyVertices[20] = {
    {0, 1, 0, 0, 0.5f, 0.1f, 1, 0.1f},          {1, 1, 0, 1, 0.5f, -0.1f, 1, 0.1f},
    {1, 1, 1, 1, 0, -0.1f, 1, -0.1f},           {0, 1, 1, 0, 0, 0.1f, 1, -0.1f},
    {-0.1f, 0, -0.1f, 0, 1, 0.1f, 0.1f, -1},    {1.1f, 0, -0.1f, 1, 1, -0.1f, 0.1f, -1},
    {1, 1, 0, 1, 0.5f, -0.1f, -0.1f, -1},       {0, 1, 0, 0, 0.5f, 0.1f, -0.1f, -1},
    {1, 1, 1, 0, 0, -0.1f, -0.1f, 1},           {0, 1, 1, 0, 0, 0.1f, -0.1f, 1},
    {-0.1f, 0, 1.1f, 0, 0, 0.1f, 0.1f, 1},      {1.1f, 0, 1.1f, 0, 0, -0.1f, 0.1f, 1},
    {1.1f, 0, -0.1f, 0, 0, 1, 0.1f, 0.1f},      {1.1f, 0, 1.1f, 0, 0, 1, 0.1f, -0.1f},
    {1, 1, 1, 0, 0, 1, -0.1f, -0.1f},           {1, 1, 0, 0, 0, 1, -0.1f, 1},
    {-0.1f, 0, -0.1f, 0, 0, -1, 0.1f, 0.1f},    {-0.1f, 0, 1.1f, 0, 0, -1, 0.1f, -0.1f},
    {0, 1, 1, 0, 0, -1, -0.1f, -1},             {0, 1, 0, 0, 0, -1, -0.1f, 1},
};
const uint16_t KeyIndices[30] = {0,  3,  2,  0,  2,  1,  4,  7,  6,  4,  6,  5,  8,  10, 11,
                                 8,  9,  10, 12, 15, 14, 12, 14, 13, 16, 18, 19, 16, 17, 18};

const TableVertex Computer3Vertices[6] = {
    {-18556.1f, -3751.94f, -8669.43f, 1, 1, 0, -0.999546f, 0.030121f},
    {-17114.1f, -3772.46f, -9350.12f, 0, 0, 0, -0.999546f, 0.030121f},
    {-17114.1f, -3751.94f, -8669.43f, 0, 1, 0, -0.999546f, 0.030121f},
    {-17114.1f, -3772.46f, -9350.12f, 0, 0, 0, -0.999546f, 0.030121f},
    {-18556.1f, -3751.94f, -8669.43f, 1, 1, 0, -0.999546f, 0.030121f},
    {-18556.1f, -3772.46f, -9350.12f, 1, 0, 0, -0.999546f, 0.030121f},
};
const TableVertex Computer4Vertices[6] = {
    {-6656.35f, -3776.12f, -9471.86f, 1, 0, 0, -0.999546f, 0.030121f},
    {-1140.35f, -3754.17f, -8743.19f, 0, 1, 0, -0.999546f, 0.030121f},
    {-6656.35f, -3754.17f, -8743.19f, 1, 1, 0, -0.999546f, 0.030121f},
    {-1140.35f, -3754.17f, -8743.19f, 0, 1, 0, -0.999546f, 0.030121f},
    {-6656.35f, -3776.12f, -9471.86f, 1, 0, 0, -0.999546f, 0.030121f},
    {-1140.35f, -3776.12f, -9471.86f, 0, 0, 0, -0.999546f, 0.030121f},
};
const TableVertex Drive5Vertices[6] = {
    {0, 2473.15f, -8680.27f, 1, 1, 1, 0, 0}, {0, 3315.15f, -382.271f, 0, 0, 1, 0, 0},
    {0, 2473.15f, -382.271f, 0, 1, 1, 0, 0}, {0, 3315.15f, -382.271f, 0, 0, 1, 0, 0},
    {0, 2473.15f, -8680.27f, 1, 1, 1, 0, 0}, {0, 3315.15f, -8680.27f, 1, 0, 1, 0, 0},
};

// The large cases of the computer, the drive and the monitors: nested boxes of our own
// within each model's bounds, made of rectangles of two triangles.
struct BoxModel {
    const char* id;
    int32_t vertices;
    float min[3];
    float max[3];
};
const BoxModel BoxModels[] = {
    {"Monitor1Model", 270, {0, -10, -168}, {317.154f, 298.237f, 0}},
    {"Monitor2Model", 588, {5.706f, 29.531f, -241}, {310.706f, 291.576f, 2}},
    {"Computer1Model", 888, {-20621, -3795.67f, -10982}, {0, 0, 0}},
    {"Computer2Model", 150, {-20621, -1654.38f, -10982}, {-6919.33f, -377.381f, -4811.28f}},
    {"Drive1Model", 714, {-16831, 0, -8999}, {0, 3728, 0}},
    {"Drive2Model", 240, {-1271, 320.976f, -7924.23f}, {299, 2296.98f, -1163.23f}},
    {"Drive3Model", 102, {39, 675.386f, -2413.15f}, {120, 1033.39f, -2055.15f}},
    {"Drive4Model", 102, {0, 713.525f, -843.694f}, {178, 1041.52f, -515.694f}},
};

const BoxModel* FindBox(const std::string& id)
{
    for (const BoxModel& box : BoxModels)
        if (id == box.id)
            return &box;
    return nullptr;
}

// One rectangle of two triangles on the face of the box lo..hi that is normal to
// `axis`, on its high or low side, its front turned outwards.
void AppendFace(std::vector<TableVertex>& out, int axis, bool high, const float lo[3], const float hi[3])
{
    const float fixed = high ? hi[axis] : lo[axis];
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    // The tables are mirrored in z when they are built, so the faces on the high side
    // keep this order and those on the low side take the reverse one.
    static const float outer[6][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 1}, {0, 0}, {1, 0}};
    static const float inner[6][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 1}, {1, 0}, {0, 0}};
    // The normal points outwards once built (which turns y over and mirrors z).
    const float outwards = high ? 1.0f : -1.0f;
    for (const auto& c : high ? outer : inner) {
        float p[3], n[3] = {0, 0, 0};
        p[axis] = fixed;
        p[u] = lo[u] + (hi[u] - lo[u]) * c[0];
        p[v] = lo[v] + (hi[v] - lo[v]) * c[1];
        n[axis] = axis == 0 ? outwards : -outwards;
        out.push_back({p[0], p[1], p[2], c[0], c[1], n[0], n[1], n[2]});
    }
}

// Shells of the box shrunk towards its centre, from shell `first` on, until the model
// has its vertex count; no shell reaches in front of `frontLimit` (x).
void AppendShells(std::vector<TableVertex>& out, const BoxModel& model, int32_t first, float frontLimit)
{
    const int32_t rectangles = model.vertices / 6;
    const int32_t shells = (rectangles + 5) / 6;
    for (int32_t r = first * 6; static_cast<int32_t>(out.size()) < model.vertices; ++r) {
        const float shrink = 0.45f * static_cast<float>(r / 6) / static_cast<float>(shells);
        float lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            const float inset = (model.max[a] - model.min[a]) * shrink;
            lo[a] = model.min[a] + inset;
            hi[a] = model.max[a] - inset;
        }
        hi[0] = std::min(hi[0], frontLimit);
        const int face = r % 6;
        AppendFace(out, face / 2, face % 2 != 0, lo, hi);
    }
}

std::vector<TableVertex> MakeBoxes(const BoxModel& model)
{
    // Rectangle r lies on face r % 6 of a box shrunk by r / 6 steps towards the
    // centre; the first faces reach the bounds.
    std::vector<TableVertex> out;
    AppendShells(out, model, 0, model.max[0]);
    return out;
}

// The drive's front panel with the red lamp in a recess: the lamp lies within the
// panel's bounds, so the panel's front opens around it down to the lamp's back, where
// the lamp stands out of the recess floor.
std::vector<TableVertex> MakeLampPanel(const BoxModel& panel, const BoxModel& lamp)
{
    constexpr float Margin = 60.0f;
    const float* pLo = panel.min;
    const float* pHi = panel.max;
    // The recess: from the lamp's back to the panel's front, a margin around the lamp.
    const float rLo[3] = {lamp.min[0], lamp.min[1] - Margin, lamp.min[2] - Margin};
    const float rHi[3] = {pHi[0], lamp.max[1] + Margin, lamp.max[2] + Margin};
    std::vector<TableVertex> out;
    // The back, the bottom, the top and the sides.
    AppendFace(out, 0, false, pLo, pHi);
    for (int axis = 1; axis < 3; ++axis) {
        AppendFace(out, axis, false, pLo, pHi);
        AppendFace(out, axis, true, pLo, pHi);
    }
    // The front around the recess: below, above, and on either side of it.
    const float strips[4][2][3] = {
        {{pLo[0], pLo[1], pLo[2]}, {pHi[0], rLo[1], pHi[2]}},
        {{pLo[0], rHi[1], pLo[2]}, {pHi[0], pHi[1], pHi[2]}},
        {{pLo[0], rLo[1], pLo[2]}, {pHi[0], rHi[1], rLo[2]}},
        {{pLo[0], rLo[1], rHi[2]}, {pHi[0], rHi[1], pHi[2]}},
    };
    for (const auto& strip : strips)
        AppendFace(out, 0, true, strip[0], strip[1]);
    // The recess's floor and its four walls, facing into it.
    const float floorHi[3] = {rLo[0], rHi[1], rHi[2]};
    AppendFace(out, 0, true, rLo, floorHi);
    for (int axis = 1; axis < 3; ++axis) {
        float lowWallHi[3] = {rHi[0], rHi[1], rHi[2]};
        lowWallHi[axis] = rLo[axis];
        AppendFace(out, axis, true, rLo, lowWallHi);
        float highWallLo[3] = {rLo[0], rLo[1], rLo[2]};
        highWallLo[axis] = rHi[axis];
        AppendFace(out, axis, false, highWallLo, rHi);
    }
    // The inner shells stay behind the recess.
    AppendShells(out, panel, 1, rLo[0] - 9.0f);
    return out;
}

// Small pictures of our own for the logos: a dark plate with coloured bands.
std::vector<uint8_t> LogoPicture(int32_t width, int32_t height, uint32_t colour)
{
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            const bool band = (y / (height / 8)) % 2 == 1 && x > width / 8 && x < width - width / 8;
            p[0] = band ? static_cast<uint8_t>(colour >> 16) : 40;
            p[1] = band ? static_cast<uint8_t>(colour >> 8) : 40;
            p[2] = band ? static_cast<uint8_t>(colour) : 44;
            p[3] = 255;
        }
    return rgba;
}

}  // namespace

std::shared_ptr<DXSceneStaticVector> DXWindowVR::OnCreateStaticVector(const std::string& id)
{
    static const char* const ids[8] = {"RoomEdgeLeftTopFront", "RoomEdgeLeftBottomFront", "RoomEdgeRightTopFront",
                                       "RoomEdgeRightBottomFront", "RoomEdgeLeftTopBack", "RoomEdgeLeftBottomBack",
                                       "RoomEdgeRightTopBack", "RoomEdgeRightBottomBack"};
    for (int i = 0; i < 8; ++i)
        if (id == ids[i]) {
            auto vector = std::make_shared<DXSceneStaticVector>(this, id);
            vector->x = roomCorners_[i].x;
            vector->y = roomCorners_[i].y;
            vector->z = roomCorners_[i].z;
            vector->w = roomCorners_[i].w;
            return vector;
        }
    return nullptr;
}

std::shared_ptr<DXSceneBuffer> DXWindowVR::OnCreateBuffer(const std::string& id)
{
    if (id == "World")
        return worldBuffer_;
    if (id == "Projection")
        return projectionBuffer_;
    if (id == "View")
        return viewBuffer_;
    return nullptr;
}

std::shared_ptr<DXSceneTexture2D> DXWindowVR::OnCreateTexture2D(const std::string& id)
{
    auto texture = std::make_shared<DXSceneTexture2D>(this, id, "");
    if (id == "PlasicTexture") {
        HRESULT hr = CreateTexture(id, SceneFormat::R8G8B8A8_UNORM, 128, 128, texture->TextureHandle(), true, false,
                                   false, 1, SceneCpu::Write, SceneBind::Shader, SceneUsage::Dynamic);
        if (hr >= 0) {
            const std::vector<uint8_t> zero(128 * 128 * 4, 0);
            zarn::platform::GlTakeError();
            glTextureSubImage2D(texture->Texture()->name.get(), 0, 0, 0, 128, 128, GL_RGBA, GL_UNSIGNED_BYTE,
                                zero.data());
            hr = zarn::platform::GlTakeError();
        }
        if (LogDXResult(hr, "DXWindowVR::OnCreateTexture2D(PlasicTexture)"))
            return nullptr;
        return texture;
    }
    struct Logo {
        const char* id;
        uint32_t colour;
    };
    for (const Logo& logo : {Logo{"DriveLogoTexture", 0x3C6EC8}, Logo{"ComputerLogoTexture1", 0xC83C3C},
                             Logo{"ComputerLogoTexture2", 0xE0B43C}})
        if (id == logo.id) {
            const auto picture = LogoPicture(128, 32, logo.colour);
            const std::string step = "DXWindowVR::OnCreateTexture2D(" + id + ")";
            if (LogDXResult(texture->LoadFromPixels(picture.data(), 128, 32), step.c_str()))
                return nullptr;
            return texture;
        }
    if (id == "ARTexture") {
        const HRESULT hr = CreateTexture(id, SceneFormat::R8G8B8A8_UNORM, 2048, 1024, texture->TextureHandle(), true,
                                         true, false, 1, 0, SceneBind::Shader | SceneBind::Target,
                                         SceneUsage::Default);
        if (LogDXResult(hr, "DXWindowVR::OnCreateTexture2D(ARTexture)"))
            return nullptr;
        return texture;
    }
    return nullptr;
}

namespace {

void BuildModelFromTable(DXSceneModel& model, const TableVertex* vertices, size_t vertexCount,
                         const uint16_t* indices, size_t indexCount)
{
    for (size_t i = 0; i < vertexCount; ++i) {
        const TableVertex& v = vertices[i];
        model.AddFloat4(v.px * 0.47f, v.py * 0.47f, v.pz * -0.47f, 1.0f);
        model.AddFloat3(v.nx, -v.ny, v.nz);
        model.AddFloat2(v.tu, v.tv);
        model.EndVertex(false);
    }
    for (size_t i = 0; i < indexCount; ++i)
        model.AddIndex(indices ? indices[i] : static_cast<uint32_t>(i));
    model.SetTopology(SceneTopology::TriangleList);
    model.Create(nullptr);
}

}  // namespace

std::shared_ptr<DXSceneModel> DXWindowVR::OnCreateModel(const std::string& id,
                                                        const std::shared_ptr<DXSceneVertexShader>& layoutShader)
{
    if (id == "ScreenModel")
        return buildScreenModel(id, layoutShader);
    auto model = std::make_shared<DXSceneModel>(this, id, layoutShader);
    if (id == "3DSceneModel") {
        model->SetTopology(SceneTopology::PointList);
        model->ReserveVertices(static_cast<size_t>(LayerWidth) * LayerHeight);
        for (int32_t i = 0; i < LayerHeight; ++i)
            for (int32_t j = 0; j < LayerWidth; ++j) {
                model->AddFloat4(static_cast<float>(j), static_cast<float>(i), 0.0f, 0.0f);
                model->EndVertex(false);
            }
        model->Create(nullptr);
        return model;
    }
    if (id == "KeyModel") {
        BuildModelFromTable(*model, KeyVertices, 20, KeyIndices, 30);
        return model;
    }
    struct Fixed {
        const char* id;
        const TableVertex* table;
    };
    for (const Fixed& f : {Fixed{"Computer3Model", Computer3Vertices}, Fixed{"Computer4Model", Computer4Vertices},
                           Fixed{"Drive5Model", Drive5Vertices}})
        if (id == f.id) {
            BuildModelFromTable(*model, f.table, 6, nullptr, 6);
            return model;
        }
    if (const BoxModel* box = FindBox(id)) {
        const auto table = id == "Drive2Model" ? MakeLampPanel(*box, *FindBox("Drive3Model")) : MakeBoxes(*box);
        BuildModelFromTable(*model, table.data(), table.size(), nullptr, table.size());
        return model;
    }
    return nullptr;
}

std::shared_ptr<DXSceneModel> DXWindowVR::buildScreenModel(const std::string& id,
                                                           const std::shared_ptr<DXSceneVertexShader>& shader)
{
    auto model = std::make_shared<DXSceneModel>(this, id, shader);
    constexpr int32_t Rows = 31, Columns = 41;
    float y = -0.1075f, v = 0.92f;
    for (int32_t r = 0; r < Rows; ++r) {
        float x = -0.1425f, u = 0.18f;
        for (int32_t k = 0; k < Columns; ++k) {
            model->AddFloat4(x, y, 0.0f, 1.0f);
            model->AddFloat2(u, v);
            model->EndVertex(false);
            x += 0.0069512194f;
            u += 0.018780487f;
        }
        y += 0.0069354838f;
        v -= 0.027741935f;
    }
    for (int32_t s = 0; s < Rows - 1; ++s) {
        for (int32_t k = 0; k < Columns; ++k) {
            model->AddIndex(static_cast<uint32_t>(Columns * s + k));
            model->AddIndex(static_cast<uint32_t>(Columns * (s + 1) + k));
        }
        if (s < Rows - 2) {
            // Two repeated indices join the strips of neighbouring row pairs.
            model->AddIndex(static_cast<uint32_t>(Columns * (s + 1) + Columns - 1));
            model->AddIndex(static_cast<uint32_t>(Columns * (s + 1)));
        }
    }
    model->SetTopology(SceneTopology::TriangleStrip);
    model->Create(nullptr);
    return model;
}

HRESULT DXWindowVR::GetExternalTransform(const std::string& id, Matrix4& matrix)
{
    const auto copyPose = [&matrix](const float pose[4][4]) { std::memcpy(matrix.m, pose, sizeof matrix.m); };
    // A hand's pose as the input actions read it (its tip is where the controller
    // points from); without the hand's pose actions, the controller's own pose.
    const auto handPose = [this](int32_t hand, bool tip) -> const float(*)[4] {
        if (inputAction_ && inputAction_->SourceHandle(hand) != 0 && inputAction_->HasPoses(hand)) {
            if (tip)
                return hand == 0 ? inputAction_->leftTip : inputAction_->rightTip;
            return hand == 0 ? inputAction_->leftCenter : inputAction_->rightCenter;
        }
        if (!hands_[hand].available)
            return nullptr;
        return tip ? hands_[hand].tip : hands_[hand].centre;
    };
    const auto joystickPos = [&](int32_t hand) {
        const float(*pose)[4] = handPose(hand, false);
        if (!pose)
            return SceneFalse;
        Matrix4 p;
        copyPose(pose);
        std::memcpy(p.m, matrix.m, sizeof p.m);
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                p.m[row][column] = row == column ? 1.0f : 0.0f;
        matrix = Multiply(p, MatrixTranspose(MatrixRotationRollPitchYaw(0.0f, joysticks_[hand].yaw, 0.0f)));
        return SceneOk;
    };
    const auto buttonPos = [&](int32_t port) {
        const bool fire = joystickContacts && (joystickContacts(port) & 0x10);
        matrix = fire ? MatrixTranspose(MatrixTranslation(0.0f, -0.005f, 0.0f)) : Matrix4::Identity();
        return SceneOk;
    };
    const auto stickPos = [&](int32_t hand) {
        matrix = MatrixTranspose(
            MatrixRotationRollPitchYaw(joysticks_[hand].stickAngleB, joysticks_[hand].stickAngleA, Pi));
        return SceneOk;
    };
    if (id == "LeftControllerPos" || id == "RightControllerPos") {
        const float(*pose)[4] = handPose(id[0] == 'L' ? 0 : 1, true);
        if (!pose)
            return SceneFalse;
        copyPose(pose);
        return SceneOk;
    }
    if (id == "SpherePos") {
        matrix = MatrixTranspose(Multiply(
            Multiply(MatrixRotationRollPitchYaw(0.0f, Pi, 0.0f), MatrixRotationRollPitchYaw(-0.2f, 0.0f, 0.0f)),
            deviceMatrices_[0]));
        return SceneOk;
    }
    if (id == "MenuPos") {
        matrix = menuMatrix_;
        return SceneOk;
    }
    if (id == "LeftJoystickPos")
        return joystickPos(0);
    if (id == "RightJoystickPos")
        return joystickPos(1);
    if (id == "LeftJoystickButtonPos")
        return buttonPos(controllerInput_.Port(0));
    if (id == "RightJoystickButtonPos")
        return buttonPos(controllerInput_.Port(1));
    if (id == "LeftJoystickStickPos")
        return stickPos(0);
    if (id == "RightJoystickStickPos")
        return stickPos(1);
    if (id == "3DScenePos") {
        std::lock_guard<std::mutex> guard(sceneLock_);
        if (!worldTransformSource_)
            return SceneFalse;
        if (interpolatePosition_)
            currentScenePosition_ = {static_cast<float>(positionInterpolators_[0].Step()),
                                     static_cast<float>(positionInterpolators_[1].Step()),
                                     static_cast<float>(positionInterpolators_[2].Step()), 0.0f};
        else
            currentScenePosition_ = scenePosition_;
        const float* s = worldTransformSource_;
        const Matrix4 scale = MatrixScaling(s[6] * sceneScale_.x, s[7] * sceneScale_.y, s[8] * sceneScale_.z);
        const float o0 = static_cast<float>(orientationInterpolators_[0].Step());
        const float o1 = static_cast<float>(orientationInterpolators_[1].Step());
        const float o2 = static_cast<float>(orientationInterpolators_[2].Step());
        const Matrix4 rotation = MatrixRotationRollPitchYaw(o0 + s[1], o1 + s[0], o2 + s[2]);
        const Matrix4 translation = MatrixTranslation(s[3] + currentScenePosition_.x, s[4] + currentScenePosition_.y,
                                                      s[5] + currentScenePosition_.z);
        matrix = MatrixTranspose(Multiply(Multiply(Multiply(scale, rotation), translation), TemplateWorldToRoom));
        return SceneOk;
    }
    return SceneInvalidArg;
}

void DXWindowVR::SetWorldTransformSource(const float* source)
{
    std::lock_guard<std::mutex> guard(sceneLock_);
    worldTransformSource_ = source;
}
