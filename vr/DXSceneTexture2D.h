// A Texture2D element: a 2D texture loaded from a PNG file in the program folder or
// made empty at a size, with the views its "binding" asks for and optionally a 2D
// canvas ("d2d"). Render words: "ClearRenderTarget", "SetRenderTarget",
// "BeginDraw2D" and "EndDraw2D" (which uploads the canvas).
#pragma once

#include "vr/DXSceneObject.h"
#include "vr/SceneGpu.h"

class DXSceneTexture2D : public DXSceneObject {
public:
    DXSceneTexture2D(DXWindow* window, std::string id, std::string baseFolder);

    HRESULT Create(const XmlConfigNodePtr& node) override;
    HRESULT Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                   const DXSceneObjectPtr& parent, DXSceneGraph& graph) override;
    int GetType() const override { return SceneKind::Texture2D; }

    HRESULT LoadFromFile(const std::string& path, SceneFormat format, int32_t mipLevels, uint32_t cpuAccess,
                         uint32_t bindFlags, SceneUsage usage, bool canvas);
    HRESULT CreateEmpty(SceneFormat format, int32_t width, int32_t height, int32_t mipLevels, uint32_t cpuAccess,
                        uint32_t bindFlags, SceneUsage usage, bool canvas);
    // A texture from RGBA pixels the program holds (top row first): the window's own
    // textures.
    HRESULT LoadFromPixels(const uint8_t* rgba, int32_t width, int32_t height);

    const GpuTexturePtr& Texture() const { return texture_; }
    const Canvas2DPtr& Canvas() const { return canvas_; }
    // For the billboard, which makes its texture through the window directly.
    GpuTexturePtr& TextureHandle() { return texture_; }
    Canvas2DPtr& CanvasHandle() { return canvas_; }

    struct Settings {
        SceneFormat format = SceneFormat::R8G8B8A8_UNORM;
        uint32_t bindFlags = SceneBind::Shader;
        bool canvas = false;
        uint32_t cpuAccess = 0;
        SceneUsage usage = SceneUsage::Default;
        int32_t mipLevels = 1;
        int32_t width = 0;
        int32_t height = 0;
    };
    // The attributes of a Texture2D element.
    static Settings ReadSettings(const XmlConfigNodePtr& node);

private:
    const GpuTexture* depthStencilOf(const XmlConfigNodePtr& node, DXSceneGraph& graph) const;

    std::string baseFolder_;
    GpuTexturePtr texture_;
    Canvas2DPtr canvas_;
};
