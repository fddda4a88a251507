// A Billboard element: a thin textured box like a canvas on a stretcher, whose texture
// is drawn with Cairo. It owns its texture (with a 2D canvas), the built-in billboard
// shaders, a wrapping sampler, its appearance constant buffer and a 36-vertex model.
#pragma once

#include <memory>

#include "vr/DXSceneObject.h"

class DXSceneBuffer;
class DXSceneModel;
class DXScenePixelShader;
class DXSceneSampler;
class DXSceneTexture2D;
class DXSceneVertexShader;

class DXSceneBillboard : public DXSceneObject {
public:
    DXSceneBillboard(DXWindow* window, std::string id, std::string baseFolder);
    ~DXSceneBillboard() override;

    // "width" and "height" in pixels (256 when empty); 1.0 wide, 0.1 deep.
    HRESULT Create(const XmlConfigNodePtr& node) override;
    // "Draw" with the Buffer ids "world", "view", "projection" and "light".
    HRESULT Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                   const DXSceneObjectPtr& parent, DXSceneGraph& graph) override;
    int GetType() const override { return SceneKind::Billboard; }

    // Pixel size, world width and depth; the height follows the picture's aspect.
    HRESULT Build(int32_t pixelWidth, int32_t pixelHeight, float worldWidth, float depth);

    struct Appearance {
        float Highlight = 0.0f;
        float unused[3] = {0, 0, 0};
    };
    // Changes the highlight the pixel shader reads; render thread.
    void SetHighlight(float highlight);

    float WorldWidth() const { return worldWidth_; }
    float WorldHeight() const { return worldHeight_; }
    float WorldDepth() const { return worldDepth_; }
    int32_t PixelWidth() const { return pixelWidth_; }
    int32_t PixelHeight() const { return pixelHeight_; }
    const std::shared_ptr<DXSceneTexture2D>& Texture() const { return texture_; }
    const std::shared_ptr<DXSceneModel>& Model() const { return model_; }

private:
    std::string baseFolder_;
    std::shared_ptr<DXSceneTexture2D> texture_;
    std::shared_ptr<DXSceneVertexShader> vertexShader_;
    std::shared_ptr<DXScenePixelShader> pixelShader_;
    std::shared_ptr<DXSceneSampler> sampler_;
    std::shared_ptr<DXSceneBuffer> appearanceBuffer_;
    std::shared_ptr<DXSceneModel> model_;
    float worldWidth_ = 0.0f, worldHeight_ = 0.0f, worldDepth_ = 0.0f;
    int32_t pixelWidth_ = 0, pixelHeight_ = 0;
    Appearance appearance_;
};

// Looks up the Buffer resources named by the attributes; false when one is missing,
// empty or names something else.
bool FindDrawBuffers(const XmlConfigNodePtr& node, DXSceneGraph& graph, const char* const* names, size_t count,
                     DXSceneBuffer** out);
