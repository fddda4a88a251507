// An ObjModel element: an OBJ file (with its MTL libraries) turned into one model per
// material group, each with a diffuse-colour constant buffer and a texture, drawn with
// a pair of shaders (the built-in ObjModel shaders unless the element names others)
// and the element's Sampler. "SetBuffer" passes a constant buffer on to its shaders.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "vr/DXSceneObject.h"
#include "vr/SceneMath.h"

class DXSceneBuffer;
class DXSceneModel;
class DXScenePixelShader;
class DXSceneSampler;
class DXSceneTexture2D;
class DXSceneVertexShader;

class DXSceneObjModel : public DXSceneObject {
public:
    DXSceneObjModel(DXWindow* window, std::string id, std::shared_ptr<DXSceneSampler> sampler,
                    std::string baseFolder);
    ~DXSceneObjModel() override;

    HRESULT Create(const XmlConfigNodePtr& node) override;
    HRESULT Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                   const DXSceneObjectPtr& parent, DXSceneGraph& graph) override;
    int GetType() const override { return SceneKind::ObjModel; }

    HRESULT AddMaterialTexture(const std::string& partId, const std::string& path);
    HRESULT AddMaterialBuffer(const std::string& partId, const SceneFloat4& colour);
    void DrawParts(DXSceneGraph& graph);

    const std::vector<std::shared_ptr<DXSceneModel>>& Parts() const { return parts_; }
    const std::map<std::string, std::shared_ptr<DXSceneBuffer>>& MaterialBuffers() const { return materialBuffers_; }
    const std::map<std::string, std::shared_ptr<DXSceneTexture2D>>& MaterialTextures() const
    {
        return materialTextures_;
    }
    const std::map<std::string, std::string>& TextureOverrides() const { return textureOverrides_; }

private:
    std::string baseFolder_;
    std::shared_ptr<DXSceneSampler> sampler_;
    std::vector<std::shared_ptr<DXSceneModel>> parts_;
    std::shared_ptr<DXScenePixelShader> pixelShader_;
    std::shared_ptr<DXSceneVertexShader> vertexShader_;
    std::map<std::string, std::shared_ptr<DXSceneBuffer>> materialBuffers_;
    std::map<std::string, std::shared_ptr<DXSceneTexture2D>> materialTextures_;
    std::map<std::string, std::string> textureOverrides_;
};
