// The scene window's drawing state on OpenGL, set piece by piece the way the scene
// kinds set it (shader per stage, constant buffers, textures and samplers per stage
// and slot, vertex and index buffer, topology, render targets) and applied to GL at
// each draw. Shaders are separable programs in one program pipeline; constant buffer
// slot s of a stage is uniform-buffer binding (stage * 16 + s), texture and sampler
// slot s the texture unit of the same number. Render thread only.
#pragma once

#include <array>
#include <cstdint>

#include "vr/SceneGpu.h"

class SceneContext {
public:
    // Needs the window's current GL context (4.5: clip control, direct state access).
    HRESULT Init();
    void Release();

    void SetInputLayout(const InputLayout* layout);
    void SetShader(ShaderStage stage, GLuint program);
    void SetConstantBuffer(ShaderStage stage, int32_t slot, const GpuBuffer* buffer);
    void SetShaderResource(ShaderStage stage, int32_t slot, const GpuTexture* texture);
    void SetSampler(ShaderStage stage, int32_t slot, GLuint sampler);
    void SetVertexBuffer(const GpuBuffer* buffer, uint32_t stride);
    void SetIndexBuffer(const GpuBuffer* buffer);
    void SetTopology(SceneTopology topology) { topology_ = topology; }
    void SetBlendState(const SceneBlendState& state);

    // A colour target and a depth target (either may be none); the viewport is set
    // separately.
    void SetRenderTargets(const GpuTexture* color, const GpuTexture* depth);
    void SetViewport(float x, float y, float width, float height, float minDepth, float maxDepth);
    void ClearRenderTarget(const GpuTexture& texture, const float rgba[4]);
    void ClearDepthStencil(const GpuTexture& texture, float depth, uint8_t stencil);

    void Draw(uint32_t vertexCount, uint32_t startVertex);
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex);

    // Replaces a buffer's whole content.
    void UpdateBuffer(const GpuBuffer& buffer, const void* data);
    void Flush();

    // The GL texture that is the colour target now, 0 for none.
    GLuint CurrentColorTarget() const { return color_; }

private:
    static constexpr int32_t Units = SceneSlotsPerStage * SceneStageCount;
    static int32_t unit(ShaderStage stage, int32_t slot)
    {
        return static_cast<int32_t>(stage) * SceneSlotsPerStage + slot;
    }
    bool prepareDraw();

    zarn::platform::GlProgramPipeline pipeline_;
    zarn::platform::GlFramebuffer drawTarget_;
    zarn::platform::GlFramebuffer clearTarget_;
    const InputLayout* layout_ = nullptr;
    GLuint vertexBuffer_ = 0;
    uint32_t stride_ = 0;
    GLuint indexBuffer_ = 0;
    SceneTopology topology_ = SceneTopology::TriangleList;
    struct BoundTexture {
        GLuint name = 0;
        bool integer = false;
    };
    std::array<BoundTexture, Units> textures_{};
    std::array<GLuint, Units> samplers_{};
    GLuint color_ = 0;
    GLuint depth_ = 0;
};
