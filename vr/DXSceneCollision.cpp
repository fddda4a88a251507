/*
 * Finds where pointing rays hit rectangles and shows the result. A ray stores origin and direction
 * when its "UpdateRay" runs, and a plane reads them by the ray's id in CheckCollision, so the
 * ray's node has to be rendered before the plane's for the plane to see the current position. The
 * plane keeps the last result for its pixel shader and, for each ray, whether it was hitting,
 * which is how it notices a ray leaving. Both can draw themselves, the ray through a model
 * resource and the plane with its own quad.
 */
#include "vr/DXSceneCollision.h"

#include "display/DisplayLog.h"
#include "vr/DXSceneBillboard.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXSceneModel.h"
#include "vr/DXSceneShaders.h"
#include "vr/DXWindow.h"

// --- ray ---

DXSceneCollisionRay::DXSceneCollisionRay(DXWindow* window, std::string id) : DXSceneObject(window, std::move(id)) {}

// Prepares one "SetBuffer" argument node for each constant buffer, in the order projection, view,
// world, light that Action uses. Slot and shader stay fixed; only the "buffer" id is replaced at
// each drawing.
HRESULT DXSceneCollisionRay::Create(const XmlConfigNodePtr& node)
{
    static constexpr const char* slots[4] = {"0", "1", "2", "4"};
    static constexpr const char* shaders[4] = {"VS", "VS", "VS", "PS"};
    for (int i = 0; i < 4; ++i) {
        arguments_[i] = std::make_shared<XmlConfigNode>(id_);
        arguments_[i]->AddAttribute("buffer", "");
        arguments_[i]->AddAttribute("slot", slots[i]);
        arguments_[i]->AddAttribute("shader", shaders[i]);
    }
    const std::string& draw = node->GetAttribute("draw");
    draw_ = draw.empty() ? true : ParseSceneBool(draw);
    // The model is required only for a drawn ray. The failure also ends the creation of the
    // scene's remaining resources.
    if (draw_ && !TryGetAttribute(node, "model", modelId_)) {
        draw_ = false;
        LogDXResult(SceneInvalidArg,
                    "DXSceneCollisionRay::Create() -> 'model' attribute is needed when setting 'draw' attribute");
        return SceneInvalidArg;
    }
    return SceneOk;
}

HRESULT DXSceneCollisionRay::Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                                    const DXSceneObjectPtr& parent, DXSceneGraph& graph)
{
    if (name != "UpdateRay")
        return SceneOk;
    const Matrix4& m = world;
    // The second column of the matrix is where it sends the Y axis. The identity gives (0, -1, 0),
    // and so does a matrix that scales Y by 2, because the length is normalized away.
    direction_ = Normalize3({-m.m[0][1], -m.m[1][1], -m.m[2][1], 0.0f});
    direction_.w = 0.0f;
    // The fourth column is the translation, so the ray starts at the transform's own origin.
    origin_ = {m.m[0][3], m.m[1][3], m.m[2][3], 0.0f};
    // The ray is already stored here, so planes can test a ray that is not drawn.
    if (!draw_)
        return SceneOk;
    // The beam is drawn by a model: a plain Model or an ObjModel, nothing else.
    DXSceneObject* model = graph.FindResource(modelId_);
    if (model && model->GetType() != SceneKind::Model && model->GetType() != SceneKind::ObjModel)
        model = nullptr;
    if (!model) {
        // Only Create turns drawing on again. The pass fails and logs this once; later passes just
        // update the ray.
        draw_ = false;
        LogDXResult(SceneInvalidArg, "DXSceneCollisionRay::Action(Draw) -> valid 'model' attribute is needed when "
                                     "setting 'draw' attribute");
        return SceneInvalidArg;
    }
    static constexpr const char* names[4] = {"projection", "view", "world", "light"};
    static constexpr const char* missing[4] = {
        "DXSceneCollisionRay::Action(Draw) -> valid 'projection' attribute is needed when setting 'draw' attribute",
        "DXSceneCollisionRay::Action(Draw) -> valid 'view' attribute is needed when setting 'draw' attribute",
        "DXSceneCollisionRay::Action(Draw) -> valid 'world' attribute is needed when setting 'draw' attribute",
        "DXSceneCollisionRay::Action(Draw) -> valid 'light' attribute is needed when setting 'draw' attribute"};
    static constexpr const char* steps[4] = {"DXSceneCollisionRay::Action(Draw)::SetBuffer(Projection)",
                                             "DXSceneCollisionRay::Action(Draw)::SetBuffer(View)",
                                             "DXSceneCollisionRay::Action(Draw)::SetBuffer(World)",
                                             "DXSceneCollisionRay::Action(Draw)::SetBuffer(Light)"};
    std::string ids[4];
    // All four ids are collected before any is written, so a missing one leaves the argument nodes
    // as they were.
    for (int i = 0; i < 4; ++i)
        if (!TryGetAttribute(node, names[i], ids[i])) {
            draw_ = false;
            LogDXResult(SceneInvalidArg, missing[i]);
            return SceneInvalidArg;
        }
    for (int i = 0; i < 4; ++i)
        arguments_[i]->ReplaceAttribute("buffer", ids[i]);
    for (int i = 0; i < 4; ++i) {
        // The model itself handles the buffer ids, since it receives them as if a "SetBuffer" node
        // of the scene had named them. This has to come before its "Draw".
        const HRESULT hr = model->Action(world, "SetBuffer", arguments_[i], parent, graph);
        if (LogDXResult(hr, steps[i]))
            return hr;
    }
    const HRESULT hr = model->Action(world, "Draw", node, parent, graph);
    LogDXResult(hr, "DXSceneCollisionRay::Action(Draw)");
    return hr;
}

// --- plane ---

DXSceneCollisionPlane::DXSceneCollisionPlane(DXWindow* window, std::string id)
    : DXSceneObject(window, std::move(id))
{
}

// Build takes half sizes: a width of 2 and a height of 1 give 1 and 0.5, so the plane reaches from
// -1 to 1 in X and from -0.5 to 0.5 in Z.
HRESULT DXSceneCollisionPlane::Create(const XmlConfigNodePtr& node)
{
    const float halfWidth = ReadSceneFloat(node->GetAttribute("width")) / 2.0f;
    const float halfHeight = ReadSceneFloat(node->GetAttribute("height")) / 2.0f;
    const std::string& drawText = node->GetAttribute("draw");
    return Build(halfWidth, halfHeight, drawText.empty() ? true : ParseSceneBool(drawText));
}

// Prepares the drawing parts only for a drawn plane, but hands the shape to the tester in either
// case. If a drawing step returns early, the tester is not given the shape.
HRESULT DXSceneCollisionPlane::Build(float a, float b, bool drawn)
{
    draw_ = drawn;
    if (draw_) {
        vertexShader_ = window_->GetVertexShader("CollisionPlaneVertexShader.hlsl", "CollisionPlaneVertexShader", "PT");
        pixelShader_ = window_->GetPixelShader("CollisionPlanePixelShader.hlsl", "CollisionPlanePixelShader");
        // Without its shaders the plane cannot be drawn.
        if (!vertexShader_ || !pixelShader_) {
            LogDXResult(SceneFail, "DXScenePlane::Create(DXSceneCollisionPlane)");
            return SceneFail;
        }
        static constexpr uint8_t zeros[16] = {};
        // The 16 bytes are the four floats of CollisionResult. A failure here is only logged, and
        // draw checks for the buffer before writing to it.
        LogDXResult(window_->CreateBuffer(id_ + "-Collision-Buffer", 16, SceneBind::Constant, zeros, buffer_),
                    "DXSceneBuffer::CreateBuffer");
        model_ = std::make_shared<DXSceneModel>(window_, id_ + "-Collision-Plane", vertexShader_);
        // Two triangles in the plane Y = 0 that share the diagonal from (-a, b) to (a, -b). U runs
        // from 0 at X = a to 1 at X = -a, V from 0 at Z = b to 1 at Z = -b.
        const float corners[6][5] = {{a, 0, -b, 0, 1}, {a, 0, b, 0, 0},   {-a, 0, b, 1, 0},
                                     {-a, 0, b, 1, 0}, {-a, 0, -b, 1, 1}, {a, 0, -b, 0, 1}};
        for (const auto& c : corners) {
            model_->AddFloat4(c[0], c[1], c[2], 0.0f);
            model_->AddFloat2(c[3], c[4]);
            model_->EndVertex(false);
        }
        for (uint32_t i = 0; i < 6; ++i)
            model_->AddIndex(i);
        const HRESULT hr = model_->Create(nullptr);
        if (LogDXResult(hr, "DXScenePlane::Create(DXSceneCollisionPlane)"))
            return hr;
    }
    // The same three corners, in the same order, as the first drawn triangle.
    const SceneFloat4 shape[3] = {{a, 0, -b, 0}, {a, 0, b, 0}, {-a, 0, b, 0}};
    tester_.SetTriangles(shape, 3);
    return SceneOk;
}

// Reports a hit at every check but a ray's leaving only once. A null matrix keeps the one the
// tester already has. An unknown ray id changes nothing and reports nothing. The result_ is shared
// by the rays tested against this plane, while colliding_ is kept for each ray id.
void DXSceneCollisionPlane::CheckCollision(const Matrix4* matrix, const std::string& rayId, DXSceneGraph& graph,
                                           bool frontOnly)
{
    if (!tester_.HasPoints())
        return;
    if (matrix)
        tester_.SetMatrix(*matrix);
    auto ray = graph.FindResourceAs<DXSceneCollisionRay>(rayId, SceneKind::CollisionRay);
    if (!ray)
        return;
    if (tester_.TestRay(ray->Origin(), ray->Direction(), frontOnly, result_.CollisionDist, result_.CollisionU,
                        result_.CollisionV)) {
        window_->OnCollision(id_, rayId, result_.CollisionDist, result_.CollisionU, result_.CollisionV, true);
        result_.CollisionOccured = 1.0f;
        colliding_[rayId] = true;
        return;
    }
    // A ray not seen before gets a new entry of false here, so a first miss is not reported as
    // leaving.
    bool& wasColliding = colliding_[rayId];
    if (wasColliding) {
        // Zeroing the result clears the hit flag that the next draw uploads.
        result_ = CollisionResult{};
        wasColliding = false;
        window_->OnCollision(id_, rayId, 0.0f, 0.0f, 0.0f, false);
    }
}

HRESULT DXSceneCollisionPlane::Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                                      const DXSceneObjectPtr&, DXSceneGraph& graph)
{
    if (name == "CheckCollision") {
        if (tester_.HasPoints()) {
            const std::string& front = node->GetAttribute("frontDirectionOnly");
            // Without the attribute only the front direction counts.
            CheckCollision(&world, node->GetAttribute("ray"), graph, front.empty() ? true : ParseSceneBool(front));
        }
        // Drawing follows the test, so the quad shows the result of this check; a plain "Draw"
        // shows the latest one.
        return draw_ ? draw(node, graph) : SceneOk;
    }
    if (name == "Draw")
        return draw_ ? draw(node, graph) : SceneOk;
    return SceneOk;
}

HRESULT DXSceneCollisionPlane::draw(const XmlConfigNodePtr& node, DXSceneGraph& graph)
{
    static constexpr const char* names[] = {"world", "view", "projection"};
    DXSceneBuffer* buffers[3] = {};
    if (!FindDrawBuffers(node, graph, names, 3, buffers))
        return SceneInvalidArg;
    if (!model_)
        return SceneOk;
    SceneContext& context = window_->Context();
    // The result is uploaded at each draw, since CheckCollision changes only the main-memory copy.
    if (buffer_)
        context.UpdateBuffer(*buffer_, &result_);
    vertexShader_->SetShader();
    // Projection goes to slot 0, view to 1 and world to 2, the reverse of names.
    context.SetConstantBuffer(ShaderStage::Vertex, 0, buffers[2]->Buffer().get());
    context.SetConstantBuffer(ShaderStage::Vertex, 1, buffers[1]->Buffer().get());
    context.SetConstantBuffer(ShaderStage::Vertex, 2, buffers[0]->Buffer().get());
    pixelShader_->SetShader();
    context.SetConstantBuffer(ShaderStage::Pixel, 0, buffer_.get());
    model_->Draw();
    return SceneOk;
}
