// The layered 3D views: the template's layer blocks in four float textures, the layer
// pictures from the layer pool, and one point per layer pixel that the geometry stage
// turns into the pixel's block.
#include <string>

#include "display/DisplayLog.h"
#include "display/LayerShaders.h"
#include "display/RenderWindow.h"
#include "platform/Memory.h"

using namespace zarn::platform;

namespace {

constexpr GLuint BindingView = 0;
constexpr GLuint BindingProjection = 1;
constexpr GLuint BindingWorld = 2;
constexpr GLuint BindingSelection = 3;
constexpr GLint LayerImageUnit = 0;     // t0
constexpr GLint PositionLayerUnit = 2;  // t2
constexpr int32_t PositionWidth = LayerGeometry::Width * LayerGeometry::VerticesPerRecord;  // 9600

HRESULT buildLayerProgram(bool smooth, GlProgram& out)
{
    std::string log;
    const std::string geometryText =
        std::string("#version 330 core\n#define SMOOTH ") + (smooth ? "1" : "0") + "\n" + LayerGeometryInputs +
        LayerBlockBuilder + LayerGeometryMain;
    GlShader vertex(CompileGlShader(GL_VERTEX_SHADER, LayerVertexShader, &log));
    GlShader geometry(vertex ? CompileGlShader(GL_GEOMETRY_SHADER, geometryText, &log) : 0);
    GlShader fragment(geometry ? CompileGlShader(GL_FRAGMENT_SHADER, LayerFragmentShader, &log) : 0);
    if (fragment)
        out.reset(LinkGlProgram(vertex.get(), geometry.get(), fragment.get(), &log));
    if (!out) {
        DebugPrintA("%s\n", log.c_str());
        LogFormat("Error", "Create3DGeometrie.CreateGeometryShader(): %s\n", log.c_str());
        return GlFail;
    }
    const GLuint program = out.get();
    glUniformBlockBinding(program, glGetUniformBlockIndex(program, "cbNeverChanges"), BindingView);
    glUniformBlockBinding(program, glGetUniformBlockIndex(program, "cbChangeOnResize"), BindingProjection);
    glUniformBlockBinding(program, glGetUniformBlockIndex(program, "cbChangesEveryFrame"), BindingWorld);
    glUniformBlockBinding(program, glGetUniformBlockIndex(program, "cbSelectionRange"), BindingSelection);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "tex0"), LayerImageUnit);
    glUniform1i(glGetUniformLocation(program, "tex2"), PositionLayerUnit);
    glUseProgram(0);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- template (any thread)

const float* RenderWindow::LoadTemplate(const std::string& path, std::vector<int32_t>* colours, std::string* error)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    template_->SetTemplatePath(path);
    const float* blocks = template_->LoadTemplate(colours, error);
    if (blocks) {
        const Template3D::World world = template_->GetWorld();
        SetSceneOrientation(world.rotation[0], world.rotation[1], world.rotation[2]);
        SetScenePosition(world.translation[0], world.translation[1], world.translation[2]);
    }
    return blocks;
}

bool RenderWindow::SaveTemplate(const std::string& path, std::string* error)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const glm::vec3 rotation = GetSceneOrientation();
    const glm::vec3 translation = GetScenePosition();
    template_->SetWorld({{rotation.x, rotation.y, rotation.z}, {translation.x, translation.y, translation.z}});
    template_->SetTemplatePath(path);
    return template_->SaveTemplate(error);
}

void RenderWindow::ResetTemplate(std::vector<int32_t>* colours)
{
    template_->ResetTemplate(colours);
}

void RenderWindow::UploadLayerData(int32_t layer)
{
    // Called under the renderer's lock; the drawing takes the block under the same lock.
    layerDirty_[static_cast<size_t>(layer & 3)].store(true, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- window thread

ScreenTextureBufferPtr RenderWindow::TakeLayerPicture(bool& newFrame)
{
    layerPicture_ = layerPool_->TakeReady(newFrame);
    return layerPicture_;
}

HRESULT RenderWindow::Create3DGeometrie()
{
    LayerGeometry::InitLayerTables();
    GlTakeError();
    // One point per layer pixel: (column, row, 0), rows outer.
    std::vector<float> points;
    points.reserve(static_cast<size_t>(LayerGeometry::Width) * LayerGeometry::Height * 3);
    for (int32_t row = 0; row < LayerGeometry::Height; ++row)
        for (int32_t column = 0; column < LayerGeometry::Width; ++column) {
            points.push_back(static_cast<float>(column));
            points.push_back(static_cast<float>(row));
            points.push_back(0.0f);
        }
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    layerVertexArray_.reset(vertexArray);
    glBindVertexArray(vertexArray);
    HRESULT hr = CreateGlBuffer(GL_ARRAY_BUFFER, points.size() * sizeof(float), points.data(), layerPoints_);
    if (!LogFailure(hr, "Create3DGeometrie.CreateBuffer(Position3D)")) {
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    }
    glBindVertexArray(0);
    if (hr < 0)
        return hr;

    hr = buildLayerProgram(true, layerPrograms_[0]);
    if (hr < 0)
        return hr;
    hr = buildLayerProgram(false, layerPrograms_[1]);
    if (hr < 0)
        return hr;

    for (int32_t layer = 0; layer < Template3D::LayerCount; ++layer) {
        hr = newPositionTexture(layer);
        if (LogFailure(hr, "Create3DGeometrie.CreateTextureArray(PositionLayer)"))
            return hr;
    }
    return 0;
}

HRESULT RenderWindow::newPositionTexture(int32_t layer)
{
    GlTakeError();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    positionTextures_[static_cast<size_t>(layer)].reset(texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The storage (38.4 MB, which the driver would clear) comes with the first drawing.
    positionStorage_[static_cast<size_t>(layer)] = false;
    layerDirty_[static_cast<size_t>(layer)].store(true, std::memory_order_relaxed);
    return GlTakeError();
}

void RenderWindow::ReleaseHiddenViews()
{
    if (!deviceReady_)
        return;
    const ViewFlags flags = GetViewFlags();
    bool released = false;
    // The voxel view takes layer pictures as well. The pool takes its own lock before
    // the renderer's (a picture is handed over under both), so it is released outside
    // the renderer's lock; the picture is the window thread's alone.
    if (!flags.layers3D && !flags.extended3D) {
        layerPicture_.reset();
        layerPool_->Release();
        released = true;
    }
    if (!flags.layers3D) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The driver keeps a texture's storage in host memory (38.4 MB a layer): a new
        // name without storage lets it go; the block is uploaded again when drawn.
        for (int32_t layer = 0; layer < Template3D::LayerCount; ++layer)
            if (positionStorage_[static_cast<size_t>(layer)]) {
                LogFailure(newPositionTexture(layer), "ReleaseHiddenViews.CreateTexture(PositionLayer)");
                released = true;
            }
        released = template_->ReleaseBlocks() || released;
    }
    if (released)
        zarn::platform::TrimHeap();
}

void RenderWindow::ReleaseLayerResources()
{
    layerPicture_.reset();
    for (GlProgram& program : layerPrograms_)
        program.reset();
    layerVertexArray_.reset();
    layerPoints_.reset();
    for (GlTexture& texture : positionTextures_)
        texture.reset();
}

bool RenderWindow::DrawLayers(int32_t eye)
{
    const GLuint program = layerPrograms_[smoothingOff_.load(std::memory_order_relaxed) ? 1 : 0].get();
    if (!layerPicture_ || !program || !layerVertexArray_)
        return false;
    const ViewFlags flags = GetViewFlags();

    // Blocks changed by the template editor go into their textures first.
    bool uploaded = false;
    for (int32_t layer = 0; layer < Template3D::LayerCount; ++layer) {
        if (!layerDirty_[static_cast<size_t>(layer)].exchange(false, std::memory_order_relaxed))
            continue;
        uploaded = true;
        glBindTexture(GL_TEXTURE_2D, positionTextures_[static_cast<size_t>(layer)].get());
        if (positionStorage_[static_cast<size_t>(layer)]) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, PositionWidth, LayerGeometry::Height, GL_RGBA, GL_FLOAT,
                            template_->GetBlock(layer));
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, PositionWidth, LayerGeometry::Height, 0, GL_RGBA, GL_FLOAT,
                         template_->GetBlock(layer));
            positionStorage_[static_cast<size_t>(layer)] =
                !LogFailure(GlTakeError(), "DrawLayers.CreateTexture(PositionLayer)");
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Outside the editor the textures are all that is drawn from: the blocks (154 MB)
    // are built again from the groups when an edit or an upload next reads them.
    if (uploaded && !flags.edit && template_->ReleaseBlocks())
        zarn::platform::TrimHeap();

    glEnable(GL_DEPTH_TEST);
    // Both sides of every face: the blocks are closed, so depth alone hides the far ones.
    glDisable(GL_CULL_FACE);
    glUseProgram(program);
    glBindBufferBase(GL_UNIFORM_BUFFER, BindingView, viewBuffer_.get());
    glBindBufferBase(GL_UNIFORM_BUFFER, BindingProjection, projectionBuffers_[static_cast<size_t>(eye & 1)].get());
    glBindBufferBase(GL_UNIFORM_BUFFER, BindingWorld, worldBuffer_.get());
    glBindBufferBase(GL_UNIFORM_BUFFER, BindingSelection, selectionBuffer_.get());
    glActiveTexture(GL_TEXTURE0 + LayerImageUnit);
    glBindTexture(GL_TEXTURE_2D, layerPicture_->view);
    glBindVertexArray(layerVertexArray_.get());
    const GLint layerRow = glGetUniformLocation(program, "LayerRow");
    for (int32_t layer = 0; layer < Template3D::LayerCount; ++layer) {
        const Template3D::DrawState state = template_->GetDrawState(layer, flags.edit);
        // A layer without a coloured pixel shows nothing but its selection: its 100,000
        // points would only fill the geometry stage's output with empty primitives.
        if (!(layerPicture_->colouredLayers & (1u << layer)) && !state.selection)
            continue;
        const int32_t selection[8] = {state.left,        state.top,         state.right, state.bottom,
                                      state.transColor1, state.transColor2, 0,           0};
        glBindBuffer(GL_UNIFORM_BUFFER, selectionBuffer_.get());
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(selection), selection);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        glUniform1i(layerRow, layer * LayerGeometry::Height);
        glActiveTexture(GL_TEXTURE0 + PositionLayerUnit);
        glBindTexture(GL_TEXTURE_2D, positionTextures_[static_cast<size_t>(layer)].get());
        glDrawArrays(GL_POINTS, 0, LayerGeometry::Width * LayerGeometry::Height);
    }
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0 + LayerImageUnit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glEnable(GL_CULL_FACE);
    return true;
}
