/*
 * Carries the scene's drawing state to OpenGL in two ways. Shaders, constant buffers, textures,
 * blending and targets reach GL as soon as they are set, while the layout, vertex and index
 * buffers, samplers and topology are only remembered. prepareDraw joins both halves before a draw
 * and turns the draw down if something essential is absent. Init must come first, because the
 * pipeline and the two framebuffers it creates are used by the setters and clears. Clears go
 * through a framebuffer of their own, so they leave the draw targets attached.
 */
#include "vr/SceneContext.h"

namespace {

GLenum glMode(SceneTopology topology)
{
    switch (topology) {
    case SceneTopology::PointList:
        return GL_POINTS;
    case SceneTopology::TriangleStrip:
        return GL_TRIANGLE_STRIP;
    default:
        return GL_TRIANGLES;
    }
}

}  // namespace

HRESULT SceneContext::Init()
{
    zarn::platform::GlTakeError();
    GLuint name = 0;
    glCreateProgramPipelines(1, &name);
    pipeline_.reset(name);
    glCreateFramebuffers(1, &name);
    drawTarget_.reset(name);
    glCreateFramebuffers(1, &name);
    clearTarget_.reset(name);
    // A program made current with glUseProgram takes precedence over a bound pipeline, so it has
    // to be 0 for the pipeline's stages to run.
    glUseProgram(0);
    glBindProgramPipeline(pipeline_.get());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawTarget_.get());
    // Direct3D's conventions: depth 0..1, the first texture row at the top of the
    // picture, clockwise triangles in front and back faces culled, less-than depth.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    return zarn::platform::GlTakeError();
}

// The GL objects are deleted here, so the context they belong to must still be current. With the
// layout gone, prepareDraw refuses to draw until a new one is set.
void SceneContext::Release()
{
    pipeline_.reset();
    drawTarget_.reset();
    clearTarget_.reset();
    layout_ = nullptr;
    textures_ = {};
    samplers_ = {};
    color_ = depth_ = 0;
}

// Only the pointer is kept; the layout must outlive the draws that use it.
void SceneContext::SetInputLayout(const InputLayout* layout)
{
    layout_ = layout;
}

void SceneContext::SetShader(ShaderStage stage, GLuint program)
{
    // Indexed by the stage's value, so the order must follow ShaderStage: vertex, fragment,
    // geometry.
    static constexpr GLbitfield bits[] = {GL_VERTEX_SHADER_BIT, GL_FRAGMENT_SHADER_BIT, GL_GEOMETRY_SHADER_BIT};
    glUseProgramStages(pipeline_.get(), bits[static_cast<int>(stage)], program);
}

void SceneContext::SetConstantBuffer(ShaderStage stage, int32_t slot, const GpuBuffer* buffer)
{
    if (slot < 0 || slot >= SceneSlotsPerStage)
        return;
    // Stages share GL's one range of binding points. With 16 slots per stage, slot 2 of the stage
    // with value 1 is binding 18. A null buffer unbinds the slot.
    glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(unit(stage, slot)), buffer ? buffer->name.get() : 0);
}

void SceneContext::SetShaderResource(ShaderStage stage, int32_t slot, const GpuTexture* texture)
{
    if (slot < 0 || slot >= SceneSlotsPerStage)
        return;
    BoundTexture& bound = textures_[static_cast<size_t>(unit(stage, slot))];
    // A texture without a shader view counts as none, and the unit is emptied.
    bound.name = texture && texture->shaderView ? texture->name.get() : 0;
    bound.integer = texture && texture->IsInteger();
    glBindTextureUnit(static_cast<GLuint>(unit(stage, slot)), bound.name);
}

void SceneContext::SetSampler(ShaderStage stage, int32_t slot, GLuint sampler)
{
    if (slot < 0 || slot >= SceneSlotsPerStage)
        return;
    // Bound only at the draw, when it is known whether the unit's texture is an integer one.
    // Texture and sampler can therefore be set in either order.
    samplers_[static_cast<size_t>(unit(stage, slot))] = sampler;
}

// The buffer's GL name is stored, not the object, so a buffer that is created anew has to be set
// again.
void SceneContext::SetVertexBuffer(const GpuBuffer* buffer, uint32_t stride)
{
    vertexBuffer_ = buffer ? buffer->name.get() : 0;
    stride_ = stride;
}

void SceneContext::SetIndexBuffer(const GpuBuffer* buffer)
{
    indexBuffer_ = buffer ? buffer->name.get() : 0;
}

void SceneContext::SetBlendState(const SceneBlendState& state)
{
    if (state.enable) {
        glEnablei(GL_BLEND, 0);
        // Colour is mixed by source alpha: source 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 =
        // 0.5.
        glBlendFuncSeparatei(0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
        glBlendEquationSeparatei(0, GL_FUNC_ADD, GL_FUNC_ADD);
    } else {
        glDisablei(GL_BLEND, 0);
    }
    // Target alpha is never written by draws, with blending on or off; ClearRenderTarget puts this
    // same mask back after its clear.
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
}

void SceneContext::SetRenderTargets(const GpuTexture* color, const GpuTexture* depth)
{
    // A texture lacking the needed view is treated as no target, and the name 0 detaches whatever
    // was attached before.
    color_ = color && color->targetView ? color->name.get() : 0;
    depth_ = depth && depth->depthView ? depth->name.get() : 0;
    glNamedFramebufferTexture(drawTarget_.get(), GL_COLOR_ATTACHMENT0, color_, 0);
    glNamedFramebufferTexture(drawTarget_.get(), GL_DEPTH_STENCIL_ATTACHMENT, depth_, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawTarget_.get());
}

void SceneContext::SetViewport(float x, float y, float width, float height, float minDepth, float maxDepth)
{
    glViewportIndexedf(0, x, y, width, height);
    glDepthRangeIndexed(0, minDepth, maxDepth);
}

void SceneContext::ClearRenderTarget(const GpuTexture& texture, const float rgba[4])
{
    if (!texture.targetView)
        return;
    // The depth attachment of an earlier clear is removed first, since a clear covers only the
    // area common to all attachments.
    glNamedFramebufferTexture(clearTarget_.get(), GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    glNamedFramebufferTexture(clearTarget_.get(), GL_COLOR_ATTACHMENT0, texture.name.get(), 0);
    // Clears are not limited by the colour mask in the other API: write all four.
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearNamedFramebufferfv(clearTarget_.get(), GL_COLOR, 0, rgba);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
}

void SceneContext::ClearDepthStencil(const GpuTexture& texture, float depth, uint8_t stencil)
{
    if (!texture.depthView)
        return;
    glNamedFramebufferTexture(clearTarget_.get(), GL_COLOR_ATTACHMENT0, 0, 0);
    glNamedFramebufferTexture(clearTarget_.get(), GL_DEPTH_STENCIL_ATTACHMENT, texture.name.get(), 0);
    // The depth mask limits clears too, so it must be on for the depth value to be written.
    glDepthMask(GL_TRUE);
    glClearNamedFramebufferfi(clearTarget_.get(), GL_DEPTH_STENCIL, 0, depth, stencil);
}

// One target is enough, so a pass that writes only depth is accepted. False means the draw is
// skipped silently.
bool SceneContext::prepareDraw()
{
    if (!layout_ || !vertexBuffer_ || (color_ == 0 && depth_ == 0))
        return false;
    if (glCheckNamedFramebufferStatus(drawTarget_.get(), GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return false;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawTarget_.get());
    glBindProgramPipeline(pipeline_.get());
    glBindVertexArray(layout_->vao.get());
    // Buffer bindings belong to the vertex array object, not to the context. They are written at
    // each draw because the same layout may be used with different buffers.
    glVertexArrayVertexBuffer(layout_->vao.get(), 0, vertexBuffer_, 0, static_cast<GLsizei>(stride_));
    glVertexArrayElementBuffer(layout_->vao.get(), indexBuffer_);
    // Integer textures are read texel by texel: a filtering sampler on their unit
    // would make them unreadable, so they keep their own (nearest) filtering.
    for (size_t i = 0; i < textures_.size(); ++i)
        glBindSampler(static_cast<GLuint>(i), textures_[i].integer ? 0 : samplers_[i]);
    return true;
}

void SceneContext::Draw(uint32_t vertexCount, uint32_t startVertex)
{
    if (!prepareDraw())
        return;
    glDrawArrays(glMode(topology_),
                 static_cast<GLint>(startVertex), static_cast<GLsizei>(vertexCount));
}

void SceneContext::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex)
{
    if (!prepareDraw() || !indexBuffer_)
        return;
    // GL takes the start as a byte offset, so index 6 becomes 24 with 4-byte indices. The value is
    // widened before the multiplication to keep large starts from wrapping at 32 bits. baseVertex
    // is added to each index after it is read.
    glDrawElementsBaseVertex(glMode(topology_),
                             static_cast<GLsizei>(indexCount), GL_UNSIGNED_INT,
                             reinterpret_cast<const void*>(static_cast<uintptr_t>(startIndex) * 4), baseVertex);
}

// Reads buffer.size bytes from data, so the source must be at least that long. A missing buffer,
// null data or zero size does nothing.
void SceneContext::UpdateBuffer(const GpuBuffer& buffer, const void* data)
{
    if (buffer.name && data && buffer.size)
        glNamedBufferSubData(buffer.name.get(), 0, buffer.size, data);
}

void SceneContext::Flush()
{
    glFlush();
}
