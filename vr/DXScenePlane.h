// A Plane element: a textured, lit quadrilateral whose corners are StaticVector
// resources read once at creation, drawn with the built-in plane shaders.
#pragma once

#include <memory>

#include "vr/DXSceneObject.h"
#include "vr/SceneMath.h"

class DXSceneModel;
class DXScenePixelShader;
class DXSceneVertexShader;

class DXScenePlane : public DXSceneObject {
public:
    DXScenePlane(DXWindow* window, std::string id) : DXSceneObject(window, std::move(id)) {}

    // "edgeLeftTop", "edgeLeftBottom", "edgeRightTop", "edgeRightBottom" (StaticVector
    // ids) and an optional TextureScale child (u0, v0, u1, v1).
    HRESULT Create(const XmlConfigNodePtr& node) override;
    // "Draw" with the ids "world", "view", "projection", "light", "sampler", "texture".
    HRESULT Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                   const DXSceneObjectPtr& parent, DXSceneGraph& graph) override;
    int GetType() const override { return SceneKind::Plane; }

    const std::shared_ptr<DXSceneModel>& Model() const { return model_; }
    // n(corner) = normalise((previous - corner) x (next - corner)).
    static SceneFloat4 CornerNormal(const SceneFloat4& corner, const SceneFloat4& previous, const SceneFloat4& next);

private:
    std::shared_ptr<DXSceneModel> model_;
    std::shared_ptr<DXSceneVertexShader> vertexShader_;
    std::shared_ptr<DXScenePixelShader> pixelShader_;
};
