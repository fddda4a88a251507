/*
 * Turns an OBJ file into model parts and draws them with one pair of shaders. Create reads the
 * element, compiles both shaders, converts the file and gives each part a texture and a colour
 * buffer, kept in maps under the part's id. DrawParts looks up the same ids to bind a part's
 * buffer and texture before drawing it, and a texture named by the scene file takes precedence
 * over the part's own. Action starts that drawing for "Draw" and hands "SetBuffer" to one of the
 * two shaders.
 */
#include "vr/DXSceneObjModel.h"

#include "display/DisplayLog.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXSceneModel.h"
#include "vr/DXSceneSampler.h"
#include "vr/DXSceneShaders.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/DXWindow.h"
#include "vr/ObjModelConverter.h"

DXSceneObjModel::DXSceneObjModel(DXWindow* window, std::string id, std::shared_ptr<DXSceneSampler> sampler,
                                 std::string baseFolder)
    : DXSceneObject(window, std::move(id)), baseFolder_(std::move(baseFolder)), sampler_(std::move(sampler))
{
}

DXSceneObjModel::~DXSceneObjModel() = default;

HRESULT DXSceneObjModel::Create(const XmlConfigNodePtr& node)
{
    // Without an element nothing is built and the shaders stay none, which makes DrawParts return
    // at once.
    if (!node)
        return SceneOk;
    std::string file;
    if (!TryGetAttribute(node, "file", file))
        return SceneInvalidArg;
    // The built-in shader names and the "PNT" layout are set beforehand and serve for attributes
    // the element does not give.
    std::string flipText, pixelFile = "ObjModelPixelShader.hlsl", pixelFunc = "ObjModelPixelShader";
    std::string vertexFile = "ObjModelVertexShader.hlsl", vertexFunc = "ObjModelVertexShader", layout = "PNT";
    TryGetAttribute(node, "flipCulling", flipText);
    TryGetAttribute(node, "PixelShaderFile", pixelFile);
    TryGetAttribute(node, "PixelShaderFunc", pixelFunc);
    TryGetAttribute(node, "VertexShaderFile", vertexFile);
    TryGetAttribute(node, "VertexShaderFunc", vertexFunc);
    TryGetAttribute(node, "Layout", layout);
    const bool flip = ParseSceneBool(flipText);
    // Each axis is replaced on its own, so the starting values are the neutral ones: a Scale
    // element with only x="2" gives 2, 1, 1.
    float offset[3] = {0, 0, 0};
    float scale[3] = {1, 1, 1};
    static constexpr const char* axes[3] = {"x", "y", "z"};
    if (const XmlConfigNodePtr offsetNode = node->FindChild("Offset"))
        for (int i = 0; i < 3; ++i)
            if (offsetNode->HasAttribute(axes[i]))
                offset[i] = ReadSceneFloat(offsetNode->GetAttribute(axes[i]));
    if (const XmlConfigNodePtr scaleNode = node->FindChild("Scale"))
        for (int i = 0; i < 3; ++i)
            if (scaleNode->HasAttribute(axes[i]))
                scale[i] = ReadSceneFloat(scaleNode->GetAttribute(axes[i]));
    // Only the texture's resource id is noted here; the resource itself is looked up when drawing,
    // so it need not be in the graph yet. If a material id occurs twice, the later entry wins.
    if (const XmlConfigNodePtr textures = node->FindChild("Textures"))
        for (const XmlConfigNodePtr& child : textures->GetChildren()) {
            if (child->GetName() != "Texture") {
                LogFormat("DXSceneObjModel",
                          "Warning: Scene Node [%s\\Textures] has an invalid node [%s], only 'Texture' is allowed\n",
                          id_.c_str(), child->GetName().c_str());
                continue;
            }
            std::string material;
            if (TryGetAttribute(child, "objMaterialId", material))
                textureOverrides_[material] = child->GetId();
            else
                LogFormat("DXSceneObjModel",
                          "Warning: Referenced texture [%s] needs a material id (attribute 'objMaterialId') of the "
                          "obj file\n",
                          child->GetId().c_str());
        }

    pixelShader_ = std::make_shared<DXScenePixelShader>(window_, id_ + "-PixelShader");
    HRESULT hr = pixelShader_->Compile(pixelFile, pixelFunc);
    if (LogDXResult(hr, "DXSceneObjModel::Create()->Create(ObjModelPixelShader)")) {
        LogHResultFormat("DXSceneObjModel", hr, "Error: Failed to create the pixel-shader[%s]\n", pixelFile.c_str());
        return hr;
    }
    // Compiled before the conversion, because the converter is handed this shader and a
    // DXSceneModel takes its vertex size from one.
    vertexShader_ = std::make_shared<DXSceneVertexShader>(window_, id_ + "-VertexShader");
    hr = vertexShader_->Compile(vertexFile, vertexFunc, layout);
    if (LogDXResult(hr, "DXSceneObjModel::Create()->Create(ObjModelVertexShader)")) {
        LogHResultFormat("DXSceneObjModel", hr, "Error: Failed to create the vertex-shader[%s]\n", vertexFile.c_str());
        return hr;
    }
    ObjModelConversion::ObjModelConverter converter;
    // The two strings are joined as they are, so the separator has to come from the end of the
    // folder or the start of the file name.
    const std::string path = baseFolder_ + file;
    if (const int error = converter.Convert(path, window_, id_, vertexShader_, scale, offset, flip); error != 0) {
        LogFormat("DXSceneObjModel", "Error: Obj file [%s] can not be converted, error %d\n", path.c_str(), error);
        return SceneFail;
    }
    parts_ = converter.Parts();
    for (const auto& part : parts_) {
        // A part with no entry among the materials gets a default record, so it still receives a
        // texture and a colour buffer.
        const auto material = converter.PartMaterials().find(part->GetId());
        const ObjModelConversion::ObjMaterial record =
            material == converter.PartMaterials().end() ? ObjModelConversion::ObjMaterial{} : material->second;
        hr = AddMaterialTexture(part->GetId(), record.texturePath);
        // The buffer is made only if the texture succeeded; otherwise hr keeps the texture's error
        // for the check below.
        if (hr >= 0)
            hr = AddMaterialBuffer(part->GetId(), record.Kd);
        if (LogDXResult(hr, "DXSceneObjModel::Create()->Create(ObjModelPixelShader)"))
            return hr;
    }
    return SceneOk;
}

HRESULT DXSceneObjModel::AddMaterialTexture(const std::string& partId, const std::string& path)
{
    std::shared_ptr<DXSceneTexture2D> texture;
    HRESULT hr;
    if (!path.empty()) {
        texture = std::make_shared<DXSceneTexture2D>(window_, id_ + "-Texture-" + partId, baseFolder_);
        hr = texture->LoadFromFile(path, SceneFormat::R8G8B8A8_UNORM, 1, SceneCpu::Write, SceneBind::Shader,
                                   SceneUsage::Dynamic, false);
        if (LogDXResult(hr, "DXSceneObjModel::AddMaterialTexture"))
            return hr;
    } else {
        // Every part without a texture path gets its own 8 x 8 texture, though all of them carry
        // the same id.
        texture = std::make_shared<DXSceneTexture2D>(window_, id_ + "-Texture-Empty", baseFolder_);
        hr = window_->CreateTexture(texture->GetId(), SceneFormat::R8G8B8A8_UNORM, 8, 8, texture->TextureHandle(), true,
                                    false, false, 1, SceneCpu::Write, SceneBind::Shader, SceneUsage::Dynamic);
        if (LogDXResult(hr, "DXSceneObjModel::AddMaterialTexture"))
            return hr;
        // Transparent black: a part without a texture shows its diffuse colour.
        static constexpr uint8_t transparent[8 * 8 * 4] = {};
        // Takes any GL error left by earlier calls, so that the one read after the upload belongs
        // to the upload.
        zarn::platform::GlTakeError();
        // Unpack settings are context-wide and may hold another upload's values. A row length
        // above 8 would make GL read beyond the 256 bytes of the array.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTextureSubImage2D(texture->Texture()->name.get(), 0, 0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, transparent);
        hr = zarn::platform::GlTakeError();
        if (LogDXResult(hr, "DXSceneObjModel::AddMaterialTexture::UpdateTexture(Empty)"))
            return hr;
    }
    // Stored only after success; a second call for the same part replaces its texture.
    materialTextures_[partId] = texture;
    return SceneOk;
}

HRESULT DXSceneObjModel::AddMaterialBuffer(const std::string& partId, const SceneFloat4& colour)
{
    auto buffer = std::make_shared<DXSceneBuffer>(window_, id_ + "-Material-" + partId);
    // Four floats make 16 bytes, one full shader constant; the colour's fourth component is fixed
    // at 1.
    const float content[4] = {colour.x, colour.y, colour.z, 1.0f};
    const HRESULT hr = buffer->CreateBuffer(SceneBind::Constant, content, sizeof content, false);
    if (LogDXResult(hr, "DXSceneObjModel::AddMaterialBuffer"))
        return hr;
    materialBuffers_[partId] = buffer;
    return SceneOk;
}

void DXSceneObjModel::DrawParts(DXSceneGraph& graph)
{
    if (!pixelShader_ || !vertexShader_)
        return;
    SceneContext& context = window_->Context();
    pixelShader_->SetShader();
    vertexShader_->SetShader();
    // One sampler serves all parts; 0 is bound when the element has none.
    context.SetSampler(ShaderStage::Pixel, 0, sampler_ ? sampler_->Sampler() : 0);
    for (const auto& part : parts_) {
        const std::string& partId = part->GetId();
        // Slot 5 for the colour and slot 0 for the texture are what a pixel shader named by the
        // element has to read from.
        if (const auto buffer = materialBuffers_.find(partId); buffer != materialBuffers_.end())
            context.SetConstantBuffer(ShaderStage::Pixel, 5, buffer->second->Buffer().get());
        if (const auto replacement = textureOverrides_.find(partId); replacement != textureOverrides_.end()) {
            // Guards the search of the graph's resources, which loading changes on another thread.
            // The mutex is recursive, so a render thread that already holds it for the frame can
            // take it again.
            std::lock_guard<std::recursive_mutex> guard(window_->Lock());
            if (auto texture = graph.FindResourceAs<DXSceneTexture2D>(replacement->second, SceneKind::Texture2D))
                context.SetShaderResource(ShaderStage::Pixel, 0, texture->Texture().get());
        } else if (const auto texture = materialTextures_.find(partId); texture != materialTextures_.end()) {
            context.SetShaderResource(ShaderStage::Pixel, 0, texture->second->Texture().get());
        }
        part->Draw();
    }
}

HRESULT DXSceneObjModel::Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                                const DXSceneObjectPtr& parent, DXSceneGraph& graph)
{
    if (name == "Draw") {
        DrawParts(graph);
        return SceneOk;
    }
    // Other action words are accepted without effect, before the element is touched; from here on
    // the node must not be none.
    if (name != "SetBuffer")
        return SceneOk;
    const std::string& shader = node->GetAttribute("shader");
    if (shader.empty()) {
        LogDXResult(SceneFail, " DXSceneObjModel::Action(): Shader attribut not set");
        return SceneFail;
    }
    DXSceneShaderBase* target = nullptr;
    // Only the first letter counts, and in upper case: "PixelShader" and "P" both choose the pixel
    // shader, "pixel" chooses none.
    if (shader[0] == 'P')
        target = pixelShader_.get();
    else if (shader[0] == 'V')
        target = vertexShader_.get();
    // Also reached with a valid letter when Create has not made that shader.
    if (!target) {
        LogDXResult(SceneFail, " DXSceneObjModel::Action(): Invalid shader attribute");
        return SceneFail;
    }
    // The shader gets the arguments unchanged, and its result becomes the result of this action.
    const HRESULT hr = target->Action(world, name, node, parent, graph);
    LogDXResult(hr, " DXSceneObjModel::Action(): Shader attribut not set");
    return hr;
}
