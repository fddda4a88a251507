/*
 * Builds a textured box and draws it on each "Draw" of the scene. Build makes the parts in order
 * of need: texture with its 2D canvas, shaders, sampler, appearance buffer and, last, the model
 * laid out for the vertex shader. Action looks up the frame's constant buffers in the graph, lets
 * the window refuse the draw, then binds everything and draws. The appearance_ struct is the
 * main-memory side of the highlight; SetHighlight copies it to the GPU.
 */
#include "vr/DXSceneBillboard.h"

#include <cmath>

#include "display/DisplayLog.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXSceneModel.h"
#include "vr/DXSceneSampler.h"
#include "vr/DXSceneShaders.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/DXWindow.h"

namespace {

constexpr int32_t DefaultPixels = 256;

struct BoxVertex {
    float x, y, z;     // in half sizes: -1 or 1
    float nx, ny, nz;
    float u, v;        // 0, Q (one twelfth), R (eleven twelfths) or 1
};

// Q is 1/12 and R is 11/12. On a picture 240 pixels wide, the large faces show pixels 20 to 220
// and each side face gets a strip of 20.
constexpr float Q = 0.0833333f;
constexpr float R = 0.9166667f;

// Each face shows the inner part of the picture; the outer twelfth on every side wraps
// round the edges onto the narrow faces.
constexpr BoxVertex Box[36] = {
    {-1, -1, 1, 0, 0, -1, Q, R}, {-1, 1, 1, 0, 0, -1, Q, Q},  {1, 1, 1, 0, 0, -1, R, Q},
    {1, 1, 1, 0, 0, -1, R, Q},   {1, -1, 1, 0, 0, -1, R, R},  {-1, -1, 1, 0, 0, -1, Q, R},
    {1, -1, -1, 0, 0, 1, Q, R},  {1, 1, -1, 0, 0, 1, Q, Q},   {-1, 1, -1, 0, 0, 1, R, Q},
    {-1, 1, -1, 0, 0, 1, R, Q},  {-1, -1, -1, 0, 0, 1, R, R}, {1, -1, -1, 0, 0, 1, Q, R},
    {-1, 1, 1, 0, 1, 0, Q, Q},   {-1, 1, -1, 0, 1, 0, Q, 0},  {1, 1, -1, 0, 1, 0, R, 0},
    {1, 1, -1, 0, 1, 0, R, 0},   {1, 1, 1, 0, 1, 0, R, Q},    {-1, 1, 1, 0, 1, 0, Q, Q},
    {-1, -1, -1, 0, -1, 0, Q, 1}, {-1, -1, 1, 0, -1, 0, Q, R}, {1, -1, 1, 0, -1, 0, R, R},
    {1, -1, 1, 0, -1, 0, R, R},  {1, -1, -1, 0, -1, 0, R, 1}, {-1, -1, -1, 0, -1, 0, Q, 1},
    {-1, -1, -1, -1, 0, 0, 0, R}, {-1, 1, -1, -1, 0, 0, 0, Q}, {-1, 1, 1, -1, 0, 0, Q, Q},
    {-1, 1, 1, -1, 0, 0, Q, Q},  {-1, -1, 1, -1, 0, 0, Q, R}, {-1, -1, -1, -1, 0, 0, 0, R},
    {1, -1, 1, 1, 0, 0, R, R},   {1, 1, 1, 1, 0, 0, R, Q},    {1, 1, -1, 1, 0, 0, 1, Q},
    {1, 1, -1, 1, 0, 0, 1, Q},   {1, -1, -1, 1, 0, 0, 1, R},  {1, -1, 1, 1, 0, 0, R, R},
};

int32_t pixelsOf(const XmlConfigNodePtr& node, const char* name)
{
    // The conditional yields a temporary string, which the reference keeps alive until the
    // function returns. A null node reads as empty text and so gets the default.
    const std::string& text = node ? node->GetAttribute(name) : std::string();
    // Only empty text means the default; a written "0" stays 0 and is refused by Build.
    return text.empty() ? DefaultPixels : ReadSceneInt32(text);
}

}  // namespace

// Fills out in the order of names and stops at the first id that fails, so out may be partly
// written when the result is false. A Buffer resource without a GPU buffer fails too, which lets
// callers use Buffer() unchecked. The pointers are borrowed: the graph's resource map keeps the
// objects alive.
bool FindDrawBuffers(const XmlConfigNodePtr& node, DXSceneGraph& graph, const char* const* names, size_t count,
                     DXSceneBuffer** out)
{
    for (size_t i = 0; i < count; ++i) {
        std::string id;
        if (!TryGetAttribute(node, names[i], id))
            return false;
        auto buffer = graph.FindResourceAs<DXSceneBuffer>(id, SceneKind::Buffer);
        if (!buffer || !buffer->Buffer())
            return false;
        out[i] = buffer.get();
    }
    return true;
}

DXSceneBillboard::DXSceneBillboard(DXWindow* window, std::string id, std::string baseFolder)
    : DXSceneObject(window, std::move(id)), baseFolder_(std::move(baseFolder))
{
}

DXSceneBillboard::~DXSceneBillboard() = default;

HRESULT DXSceneBillboard::Create(const XmlConfigNodePtr& node)
{
    return Build(pixelsOf(node, "width"), pixelsOf(node, "height"), 1.0f, 0.1f);
}

// Each failing step before the model is logged and returned at once. On a first build model_ is
// then still null, and Action draws nothing without it.
HRESULT DXSceneBillboard::Build(int32_t pixelWidth, int32_t pixelHeight, float worldWidth, float depth)
{
    // The height follows from the aspect: a picture without width or height has none.
    if (pixelWidth <= 0 || pixelHeight <= 0) {
        LogDXResult(SceneInvalidArg, "DXSceneBillboard::Create(DXTexture)");
        return SceneInvalidArg;
    }
    texture_ = std::make_shared<DXSceneTexture2D>(window_, id_ + "-Texture", baseFolder_);
    HRESULT hr = window_->CreateTexture(texture_->GetId(), SceneFormat::B8G8R8A8_UNORM, pixelWidth, pixelHeight,
                                        texture_->TextureHandle(), true, true, false, 1, 0,
                                        SceneBind::Shader | SceneBind::Target, SceneUsage::Default);
    // The canvas is made on the texture just created, so it is tried only if that worked; the
    // check below covers both steps.
    if (hr >= 0)
        hr = window_->CreateRenderTarget2D(texture_->Texture(), texture_->CanvasHandle());
    if (LogDXResult(hr, "DXSceneBillboard::Create(DXTexture)"))
        return hr;

    vertexShader_ = std::make_shared<DXSceneVertexShader>(window_, id_ + "-VertexShader");
    // The layout text has to agree with the order in which the vertices are written below:
    // position, normal, texture coordinates.
    hr = vertexShader_->Compile("BillboardVertexShader.hlsl", "BillboardVertexShader", "PNT");
    if (LogDXResult(hr, "DXSceneBillboard::Create(DXSceneVertexShader)"))
        return hr;
    pixelShader_ = std::make_shared<DXScenePixelShader>(window_, id_ + "-PixelShader");
    hr = pixelShader_->Compile("BillboardPixelShader.hlsl", "BillboardPixelShader");
    if (LogDXResult(hr, "DXSceneBillboard::Create(BillboardPixelShader)"))
        return hr;
    sampler_ = std::make_shared<DXSceneSampler>(window_, id_ + "-Sampler");
    hr = sampler_->CreateSampler(1, 1, nullptr);
    if (LogDXResult(hr, "DXSceneBillboard::Create(DXSceneSampler)"))
        return hr;
    appearanceBuffer_ = std::make_shared<DXSceneBuffer>(window_, id_ + "-Appearence");
    // The buffer starts with the current appearance_, so a highlight set before Build is not lost.
    // The three unused floats bring the struct to 16 bytes.
    hr = appearanceBuffer_->CreateBuffer(SceneBind::Constant, &appearance_, sizeof appearance_, true);
    if (LogDXResult(hr, "DXSceneBillboard::Create(DXSceneBuffer)"))
        return hr;

    // The casts matter: integer division would turn 256 / 512 into 0. For 512 x 256 pixels, width
    // 1.0 and depth 0.1, the aspect is 2, hx 0.5, hy 0.25 and hd 0.05, a box of 1.0 x 0.5 x 0.1.
    const float aspect = static_cast<float>(pixelWidth) / static_cast<float>(pixelHeight);
    const float hx = worldWidth / 2.0f;
    const float hy = hx / aspect;
    const float hd = depth / 2.0f;
    // The reported sizes are positive even if a negative width or depth was given; the vertices
    // below keep the sign.
    worldWidth_ = std::fabs(2.0f * hx);
    worldHeight_ = std::fabs(2.0f * hy);
    worldDepth_ = std::fabs(2.0f * hd);
    pixelWidth_ = pixelWidth;
    pixelHeight_ = pixelHeight;

    model_ = std::make_shared<DXSceneModel>(window_, id_ + "-Model", vertexShader_);
    for (const BoxVertex& v : Box) {
        // With the sizes of the example above, the corner (-1, 1, 1) becomes (-0.5, 0.25, 0.05).
        model_->AddFloat4(v.x * hx, v.y * hy, v.z * hd, 1.0f);
        model_->AddFloat3(v.nx, v.ny, v.nz);
        model_->AddFloat2(v.u, v.v);
        model_->EndVertex(true);
    }
    hr = model_->Create(nullptr);
    LogDXResult(hr, "DXSceneBillboard::Create(DXSceneModel)");
    return hr;
}

void DXSceneBillboard::SetHighlight(float highlight)
{
    // The value is stored first, so that without a buffer it still reaches the GPU when Build
    // makes one.
    appearance_.Highlight = highlight;
    if (appearanceBuffer_)
        appearanceBuffer_->Update(&appearance_);
}

HRESULT DXSceneBillboard::Action(Matrix4&, const std::string& name, const XmlConfigNodePtr& node,
                                 const DXSceneObjectPtr&, DXSceneGraph& graph)
{
    if (name != "Draw")
        return SceneOk;
    static constexpr const char* names[] = {"world", "view", "projection", "light"};
    DXSceneBuffer* buffers[4] = {};
    // A missing buffer is an error even when there is no model yet, and the error ends the render
    // pass of the graph.
    if (!FindDrawBuffers(node, graph, names, 4, buffers))
        return SceneInvalidArg;
    if (!model_)
        return SceneOk;
    // The window sees the world and view buffers before anything is bound; a negative answer skips
    // this draw without failing the pass.
    if (window_->OnDrawBillboard(*this, buffers[0], buffers[1]) < 0)
        return SceneOk;
    SceneContext& context = window_->Context();
    vertexShader_->SetShader();
    // The slots run against the order of names: projection in 0, view in 1, world in 2. The pixel
    // stage takes light in 4 and the appearance in 5.
    context.SetConstantBuffer(ShaderStage::Vertex, 0, buffers[2]->Buffer().get());
    context.SetConstantBuffer(ShaderStage::Vertex, 1, buffers[1]->Buffer().get());
    context.SetConstantBuffer(ShaderStage::Vertex, 2, buffers[0]->Buffer().get());
    pixelShader_->SetShader();
    context.SetConstantBuffer(ShaderStage::Pixel, 4, buffers[3]->Buffer().get());
    context.SetConstantBuffer(ShaderStage::Pixel, 5, appearanceBuffer_->Buffer().get());
    context.SetShaderResource(ShaderStage::Pixel, 0, texture_->Texture().get());
    context.SetSampler(ShaderStage::Pixel, 0, sampler_->Sampler());
    model_->Draw();
    return SceneOk;
}
