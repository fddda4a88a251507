/*
 * Turns four corner vectors into a textured, lit quad and draws it on request. Create fetches the
 * plane shaders, copies the corners out of the graph, derives a normal per corner and fills a
 * DXSceneModel with four vertices and two triangles. Action later looks up the buffers, sampler
 * and texture by id, binds them to fixed slots and draws that model. Create has to succeed first,
 * because Action refuses to draw without a model.
 */
#include "vr/DXScenePlane.h"

#include "display/DisplayLog.h"
#include "vr/DXSceneBillboard.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXSceneModel.h"
#include "vr/DXSceneSampler.h"
#include "vr/DXSceneShaders.h"
#include "vr/DXSceneStaticVector.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/DXWindow.h"

// The argument order decides which way the normal points. With corner (0,1,0), previous (0,0,0)
// and next (1,1,0), the edges are (0,-1,0) and (1,0,0), and their cross product is (0,0,1).
// Swapping previous and next would flip it.
SceneFloat4 DXScenePlane::CornerNormal(const SceneFloat4& corner, const SceneFloat4& previous, const SceneFloat4& next)
{
    return Normalize3(Cross3(Subtract3(previous, corner), Subtract3(next, corner)));
}

HRESULT DXScenePlane::Create(const XmlConfigNodePtr& node)
{
    vertexShader_ = window_->GetVertexShader("PlaneVertexShader.hlsl", "PlaneVertexShader", "PNT");
    pixelShader_ = window_->GetPixelShader("PlanePixelShader.hlsl", "PlanePixelShader");
    if (!vertexShader_ || !pixelShader_)
        return SceneFail;
    DXSceneGraph* graph = window_->GetSceneGraph();
    static constexpr const char* names[4] = {"edgeLeftTop", "edgeLeftBottom", "edgeRightTop", "edgeRightBottom"};
    SceneFloat4 corners[4];
    {
        // The lock covers only the lookups. Value() returns a copy, so the corners stay usable
        // after the lock is released and later changes to a vector do not move the plane.
        std::lock_guard<std::recursive_mutex> guard(window_->Lock());
        for (int i = 0; i < 4; ++i) {
            // A plane needs four vectors: a corner that names nothing else is refused.
            auto vector = graph ? graph->FindResourceAs<DXSceneStaticVector>(node->GetAttribute(names[i]),
                                                                              SceneKind::StaticVector)
                                : nullptr;
            if (!vector)
                return SceneInvalidArg;
            corners[i] = vector->Value();
        }
    }
    const SceneFloat4& lt = corners[0];
    const SceneFloat4& lb = corners[1];
    const SceneFloat4& rt = corners[2];
    const SceneFloat4& rb = corners[3];
    // Attributes that are absent keep the full 0 to 1 range. A u1 of 2 shows the picture twice
    // across the plane when the sampler repeats.
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    if (const XmlConfigNodePtr scale = node->FindChild("TextureScale")) {
        float* values[] = {&u0, &v0, &u1, &v1};
        static constexpr const char* keys[] = {"u0", "v0", "u1", "v1"};
        for (int i = 0; i < 4; ++i)
            if (scale->HasAttribute(keys[i]))
                *values[i] = ReadSceneFloat(scale->GetAttribute(keys[i]));
    }
    // Each call walks the outline in the same direction (lt, rt, rb, lb), so a flat plane gets
    // four equal normals, while a bent one gets a different normal at each corner.
    const SceneFloat4 nLT = CornerNormal(lt, lb, rt);
    const SceneFloat4 nRT = CornerNormal(rt, lt, rb);
    const SceneFloat4 nRB = CornerNormal(rb, rt, lb);
    const SceneFloat4 nLB = CornerNormal(lb, rb, lt);
    model_ = std::make_shared<DXSceneModel>(window_, id_ + "-Model-Plane", vertexShader_);
    const struct {
        const SceneFloat4& p;
        const SceneFloat4& n;
        float u, v;
    } vertices[4] = {{lb, nLB, u0, v1}, {lt, nLT, u0, v0}, {rt, nRT, u1, v0}, {rb, nRB, u1, v1}};
    for (const auto& vertex : vertices) {
        // The order of these calls has to match the "PNT" layout requested above: 4 + 3 + 2
        // floats, 36 bytes a vertex.
        model_->AddFloat4(vertex.p.x, vertex.p.y, vertex.p.z, vertex.p.w);
        model_->AddFloat3(vertex.n.x, vertex.n.y, vertex.n.z);
        model_->AddFloat2(vertex.u, vertex.v);
        model_->EndVertex(false);
    }
    // Both triangles share the lb-rt diagonal and wind the same way: lb, lt, rt and then rt, rb,
    // lb.
    for (uint32_t index : {0u, 1u, 2u, 2u, 3u, 0u})
        model_->AddIndex(index);
    const HRESULT hr = model_->Create(nullptr);
    LogDXResult(hr, "DXScenePlane::Create(DXScenePlane)");
    return hr;
}

HRESULT DXScenePlane::Action(Matrix4&, const std::string& name, const XmlConfigNodePtr& node,
                             const DXSceneObjectPtr&, DXSceneGraph& graph)
{
    if (name != "Draw")
        return SceneOk;
    static constexpr const char* names[] = {"world", "view", "projection", "light"};
    DXSceneBuffer* buffers[4] = {};
    if (!FindDrawBuffers(node, graph, names, 4, buffers))
        return SceneInvalidArg;
    std::string samplerId, textureId;
    if (!TryGetAttribute(node, "sampler", samplerId) || !TryGetAttribute(node, "texture", textureId))
        return SceneInvalidArg;
    auto sampler = graph.FindResourceAs<DXSceneSampler>(samplerId, SceneKind::Sampler);
    auto texture = graph.FindResourceAs<DXSceneTexture2D>(textureId, SceneKind::Texture2D);
    // All lookups end before the first binding below, so a missing resource leaves the context's
    // shaders and slots as they were.
    if (!sampler || !texture || !model_)
        return SceneInvalidArg;
    SceneContext& context = window_->Context();
    vertexShader_->SetShader();
    // The slots run opposite to the names array: projection (index 2) goes to slot 0, view to 1
    // and world to 2.
    context.SetConstantBuffer(ShaderStage::Vertex, 0, buffers[2]->Buffer().get());
    context.SetConstantBuffer(ShaderStage::Vertex, 1, buffers[1]->Buffer().get());
    context.SetConstantBuffer(ShaderStage::Vertex, 2, buffers[0]->Buffer().get());
    pixelShader_->SetShader();
    context.SetConstantBuffer(ShaderStage::Pixel, 4, buffers[3]->Buffer().get());
    context.SetShaderResource(ShaderStage::Pixel, 0, texture->Texture().get());
    context.SetSampler(ShaderStage::Pixel, 0, sampler->Sampler());
    model_->Draw();
    return SceneOk;
}
