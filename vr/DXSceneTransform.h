// A Transform element: a matrix from translation, rotation and scale, or asked from
// the window at every use ("extern"). "SetTransform" multiplies the current world by
// it, writes the product into the transform's constant buffer and binds that to a
// stage; after the children the buffer gets back the world it replaced.
#pragma once

#include <deque>

#include "vr/DXSceneObject.h"
#include "vr/SceneGpu.h"

class DXSceneTransform : public DXSceneObject {
public:
    DXSceneTransform(DXWindow* window, std::string id);

    HRESULT Create(const XmlConfigNodePtr& node) override;
    HRESULT Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                   const DXSceneObjectPtr& parent, DXSceneGraph& graph) override;
    HRESULT Done(const Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                 const DXSceneObjectPtr& parent, DXSceneGraph& graph) override;
    int GetType() const override { return SceneKind::Transform; }

    // Saves world, world = world x matrix, writes and binds the buffer at the slot of
    // the stage ('V', 'P' or 'G'; another letter fails after the other steps).
    HRESULT PushTransform(const Matrix4& matrix, Matrix4& world, int32_t slot, char stage);
    // Writes the saved matrix back into the buffer and drops it; `out` gets it.
    void PopTransform(Matrix4* out);

    const Matrix4& GetMatrix() const { return matrix_; }
    bool IsExtern() const { return extern_; }
    size_t SavedCount() const { return saved_.size(); }
    const GpuBufferPtr& Buffer() const { return buffer_; }

    // transpose(S x T) x R of the element's Transpose, Rotation and Scale children.
    static Matrix4 ComposeMatrix(float x, float y, float z, float yaw, float pitch, float roll, float sx, float sy,
                                 float sz);

private:
    Matrix4 matrix_ = Matrix4::Identity();
    GpuBufferPtr buffer_;
    std::deque<Matrix4> saved_;
    bool extern_ = false;
};
