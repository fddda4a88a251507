// Pointing in the scene: a CollisionRay takes its origin and direction from the
// transform it stands under (the negative Y axis of that transform), a CollisionPlane
// is a rectangle that tests a named ray at each "CheckCollision", tells the window
// about hits and about a ray leaving it, and can draw itself as a translucent quad
// with a marker at the hit point.
#pragma once

#include <map>
#include <memory>

#include "vr/DXSceneObject.h"
#include "vr/HitTester.h"
#include "vr/SceneGpu.h"

class DXSceneModel;
class DXScenePixelShader;
class DXSceneVertexShader;
class DXSceneBuffer;

// The pixel shader's cbCollisionResult.
struct CollisionResult {
    float CollisionOccured = 0.0f;
    float CollisionDist = 0.0f;
    float CollisionU = 0.0f;
    float CollisionV = 0.0f;
};

class DXSceneCollisionRay : public DXSceneObject {
public:
    DXSceneCollisionRay(DXWindow* window, std::string id);

    // "draw" (true when empty) and "model", which drawing needs.
    HRESULT Create(const XmlConfigNodePtr& node) override;
    // "UpdateRay": origin and direction from the matrix; drawn with the model when asked.
    HRESULT Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                   const DXSceneObjectPtr& parent, DXSceneGraph& graph) override;
    int GetType() const override { return SceneKind::CollisionRay; }

    const SceneFloat4& Origin() const { return origin_; }
    const SceneFloat4& Direction() const { return direction_; }
    bool IsDrawn() const { return draw_; }
    // Sets the ray directly (the window's own pointers).
    void SetRay(const SceneFloat4& origin, const SceneFloat4& direction)
    {
        origin_ = origin;
        direction_ = direction;
    }

private:
    bool draw_ = true;
    std::string modelId_;
    XmlConfigNodePtr arguments_[4];
    SceneFloat4 origin_;
    SceneFloat4 direction_;
};

class DXSceneCollisionPlane : public DXSceneObject {
public:
    DXSceneCollisionPlane(DXWindow* window, std::string id);

    // "width" and "height" (halved), "draw" (true when empty).
    HRESULT Create(const XmlConfigNodePtr& node) override;
    // "CheckCollision" (with "ray", "frontDirectionOnly" and, when drawn, the Buffer ids
    // "world", "view", "projection") and "Draw" (the second half only).
    HRESULT Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                   const DXSceneObjectPtr& parent, DXSceneGraph& graph) override;
    int GetType() const override { return SceneKind::CollisionPlane; }

    HRESULT Build(float halfWidth, float halfHeight, bool draw);
    // Tests the ray (a CollisionRay; anything else is no ray) and notifies the window.
    void CheckCollision(const Matrix4* matrix, const std::string& rayId, DXSceneGraph& graph, bool frontOnly);

    const CollisionResult& Result() const { return result_; }
    const HitTester& Tester() const { return tester_; }
    bool IsDrawn() const { return draw_; }

private:
    HRESULT draw(const XmlConfigNodePtr& node, DXSceneGraph& graph);

    std::shared_ptr<DXSceneModel> model_;
    std::shared_ptr<DXSceneVertexShader> vertexShader_;
    std::shared_ptr<DXScenePixelShader> pixelShader_;
    GpuBufferPtr buffer_;
    HitTester tester_;
    bool draw_ = true;
    CollisionResult result_;
    std::map<std::string, bool> colliding_;
};
