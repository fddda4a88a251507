/*
 * Builds a matrix from scene attributes and applies it while the scene is walked. Create computes
 * the matrix and makes one constant buffer; Action passes the matrix to PushTransform, which
 * stacks the incoming world before changing it, and Done pops that entry again. Pushes and pops
 * have to pair up, last in first out, because nested uses of one transform share its single
 * buffer. Buffer writes go through the window's context, so they belong on the render thread.
 */
#include "vr/DXSceneTransform.h"

#include "display/DisplayLog.h"
#include "vr/DXWindow.h"
#include "vr/SceneMath.h"

namespace {

constexpr float RadiansPerDegree = 0.0174533f;

// Leaves value alone when the child element or the attribute is missing, so the caller's starting
// number acts as the default.
void readIfPresent(const XmlConfigNodePtr& node, const char* name, float& value)
{
    if (node && node->HasAttribute(name))
        value = ReadSceneFloat(node->GetAttribute(name));
}

}  // namespace

DXSceneTransform::DXSceneTransform(DXWindow* window, std::string id) : DXSceneObject(window, std::move(id)) {}

// Matrix products depend on order: scale times translation is transposed first, then the rotation
// is multiplied on the right untransposed. Angles arrive in degrees, so a yaw of 90 becomes 90 x
// 0.0174533 = 1.570797 radians. The rotation call takes pitch before yaw, unlike this parameter
// list.
Matrix4 DXSceneTransform::ComposeMatrix(float x, float y, float z, float yaw, float pitch, float roll, float sx,
                                        float sy, float sz)
{
    const Matrix4 s = MatrixScaling(sx, sy, sz);
    const Matrix4 t = MatrixTranslation(x, y, z);
    const Matrix4 r = MatrixRotationRollPitchYawFromVector(pitch * RadiansPerDegree, yaw * RadiansPerDegree,
                                                           roll * RadiansPerDegree);
    return Multiply(MatrixTranspose(Multiply(s, t)), r);
}

HRESULT DXSceneTransform::Create(const XmlConfigNodePtr& node)
{
    // Without an element (a transform the window makes itself) the matrix is the identity.
    extern_ = node && node->GetAttribute("extern") == "true";
    if (node && !extern_) {
        float x = 0, y = 0, z = 0, yaw = 0, pitch = 0, roll = 0, sx = 1, sy = 1, sz = 1;
        const XmlConfigNodePtr translation = node->FindChild("Transpose");
        readIfPresent(translation, "x", x);
        readIfPresent(translation, "y", y);
        readIfPresent(translation, "z", z);
        const XmlConfigNodePtr rotation = node->FindChild("Rotation");
        readIfPresent(rotation, "yaw", yaw);
        readIfPresent(rotation, "pitch", pitch);
        readIfPresent(rotation, "roll", roll);
        const XmlConfigNodePtr scale = node->FindChild("Scale");
        readIfPresent(scale, "x", sx);
        readIfPresent(scale, "y", sy);
        readIfPresent(scale, "z", sz);
        matrix_ = ComposeMatrix(x, y, z, yaw, pitch, roll, sx, sy, sz);
    }
    // An extern transform needs the buffer too; it holds the identity until the first SetTransform
    // writes a product into it.
    const HRESULT hr = window_->CreateBuffer(id_ + "PositionMatrix", sizeof(Matrix4), SceneBind::Constant,
                                             matrix_.data(), buffer_);
    LogDXResult(hr, "DXScenePosition::CreateBuffer");
    return hr;
}

HRESULT DXSceneTransform::Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                                 const DXSceneObjectPtr&, DXSceneGraph&)
{
    if (name != "SetTransform")
        return SceneOk;
    const std::string& slot = node->GetAttribute("slot");
    const std::string& shader = node->GetAttribute("shader");
    if (slot.empty() || shader.empty())
        return SceneInvalidArg;
    if (extern_) {
        // Fetched into a local, so a failed query returns before anything is pushed and matrix_
        // keeps its last value.
        Matrix4 supplied;
        const HRESULT hr = window_->GetExternalTransform(node->GetId(), supplied);
        if (LogDXResult(hr, "DXSceneTransform:Action()->Unknown external position matrix"))
            return hr;
        matrix_ = supplied;
    }
    // Only the first letter of the shader attribute counts: "Vertex" selects the same stage as
    // "V".
    return PushTransform(matrix_, world, ReadSceneInt32(slot), shader[0]);
}

HRESULT DXSceneTransform::Done(const Matrix4&, const std::string& name, const XmlConfigNodePtr&,
                               const DXSceneObjectPtr&, DXSceneGraph&)
{
    if (name == "SetTransform")
        PopTransform(nullptr);
    return SceneOk;
}

HRESULT DXSceneTransform::PushTransform(const Matrix4& matrix, Matrix4& world, int32_t slot, char stage)
{
    // A stack, because a transform can be used inside itself: from world W, two pushes of M give W
    // x M and then W x M x M, and the two pops write back W x M and then W.
    saved_.push_back(world);
    world = Multiply(world, matrix);
    if (buffer_)
        window_->Context().UpdateBuffer(*buffer_, world.data());
    ShaderStage target;
    switch (stage) {
    case 'V':
        target = ShaderStage::Vertex;
        break;
    case 'P':
        target = ShaderStage::Pixel;
        break;
    case 'G':
        target = ShaderStage::Geometry;
        break;
    default:
        return SceneInvalidArg;
    }
    window_->Context().SetConstantBuffer(target, slot, buffer_.get());
    return SceneOk;
}

void DXSceneTransform::PopTransform(Matrix4* out)
{
    // A pop without a matching push changes neither the buffer nor out.
    if (saved_.empty())
        return;
    const Matrix4 top = saved_.back();
    if (out)
        *out = top;
    if (buffer_)
        window_->Context().UpdateBuffer(*buffer_, top.data());
    saved_.pop_back();
}
