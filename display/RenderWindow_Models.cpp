// The computer view's model: the case, monitor and drive round the screen plane, and
// the keyboard whose caps the mouse presses. The hit test uses the matrices the caps
// are drawn with, in the same loop, so no picking pass is needed.
#include <cairo.h>

#include "display/ComputerModel.h"
#include "display/DisplayLog.h"
#include "display/KeyTextures.h"
#include "display/RenderWindow.h"
#include "display/ShaderPrograms.h"
#include "hostio/KeyboardManager.h"

using namespace zarn::platform;

namespace {

// Builds the OpenGL buffers, textures and two shader programs for the machine's models and key
// caps, then draws them for one eye and settles the mouse's work on the keys. The two create
// methods must succeed before DrawKeyboardModel does anything, since it returns at once while
// either program is missing. The pictures are made at the first draw after that. SetPointer and
// PushPointerButton just store what the mouse did; the draw turns it into a hovered cap and key
// presses with that frame's matrices. The numbers below tie the uniform blocks of both programs to
// the buffers bound in the draw.
constexpr GLuint BindingView = 0;
constexpr GLuint BindingProjection = 1;
constexpr GLuint BindingWorld = 2;
constexpr GLuint BindingModelLight = 4;
constexpr GLuint BindingModelMaterial = 5;
constexpr GLuint BindingKey = 6;
// The sampler uniform, the texture binds and the sampler object must agree on this unit.
constexpr GLint PictureUnit = 1;  // the shaders' t1
constexpr int32_t BlankTextureSize = 128;

// Goes first in both stages, because #version must open a shader. LightAt negates the direction,
// so a face turned against it is brightest. With the direction (1, 1, 1) set in the draw, a normal
// of (-1, 0, 0) gives 1.0, and (0, 0, 1) gives -1.0, clamped to 0. The direction is not unit
// length, so the clamp also cuts values above 1.
const char* const CommonPrelude = R"(#version 330 core
layout(std140) uniform cbNeverChanges { mat4 View; };
layout(std140) uniform cbChangeOnResize { mat4 Projection; };
layout(std140) uniform cbChangesEveryFrame { mat4 World; };
layout(std140) uniform cbModelLight { vec4 LightColor; vec3 LightDirection; float DummyModelMaterial; };
layout(std140) uniform cbModelMaterial { vec4 ModelColor; };
layout(std140) uniform cbKey {
    vec3 KeyPosition;
    float KeyWidthFactor;
    float KeyNumber;
    float KeySizeFactor;
    float KeyFlash;
    float KeyDummy;
};
uniform sampler2D tex1;
vec4 LightAt(vec3 normal)
{
    float lightIntensity = clamp(dot(normalize(normal), -LightDirection), 0.0, 1.0);
    return clamp(LightColor * lightIntensity, 0.0, 1.0);
}
)";

// Both vertex stages place a point of the scene and pass its picture coordinate and
// its normal turned with the world.
const char* const VertexInputs = R"(
layout(location = 0) in vec3 Pos;
layout(location = 1) in vec2 Tex;
layout(location = 2) in vec3 Normal;
out vec2 vTex;
out vec3 vNormal;
void place(vec3 p)
{
    gl_Position = Projection * (View * (World * vec4(p, 1.0)));
    vNormal = normalize(mat3(World) * Normal);
    vTex = Tex;
}
)";

const char* const ModelVertexBody = R"(
void main()
{
    place(Pos);
}
)";

// One mesh serves for the caps: the width factor stretches x alone and the size factor scales the
// three axes. KeyPosition is added after the scaling, so it is in the units of the model and not
// of the cap.
const char* const KeyVertexBody = R"(
void main()
{
    place(vec3(Pos.x * KeyWidthFactor * KeySizeFactor, Pos.y * KeySizeFactor, Pos.z * KeySizeFactor)
          + KeyPosition);
}
)";

// A model takes its picture where the picture has one, else its colour; both half
// lit, half their own.
const char* const ModelFragmentBody = R"(
in vec2 vTex;
in vec3 vNormal;
out vec4 colour;
void main()
{
    vec4 light = LightAt(vNormal);
    vec4 s = texture(tex1, vTex);
    vec4 c = s.w > 0.1 ? light * s * 0.5 + s * 0.5 : light * ModelColor * 0.5 + ModelColor * 0.5;
    colour = vec4(c.rgb, 1.0);
}
)";

// Red, not alpha, decides here whether the key's picture shows: a texel with red of 0.05 or less
// takes ModelColor. The flash comes last and is clamped, so 0.8 at a flash of 1.5 gives 1.0 and
// not 1.2.
const char* const KeyFragmentBody = R"(
in vec2 vTex;
in vec3 vNormal;
out vec4 colour;
void main()
{
    vec4 light = LightAt(vNormal);
    vec4 k = texture(tex1, vTex);
    vec4 c = k.x > 0.05 ? light * k * 0.4 + k * 0.6 : light * ModelColor * 0.5 + ModelColor * 0.5;
    colour = vec4(clamp(c.rgb * KeyFlash, 0.0, 1.0), 1.0);
}
)";

// Copied byte for byte into cbKey, so the order must follow the block. In std140 a float after a
// vec3 fills its fourth slot: widthFactor lies at 12 and number at 16.
struct KeyConstants {
    float position[3];
    float widthFactor;
    float number;
    float sizeFactor;
    float flash;
    float dummy;
};
// Eight floats of 4 bytes. This catches a change of size, but not two fields swapped.
static_assert(sizeof(KeyConstants) == 32, "cbKey is 32 bytes");

// Overwrites the buffer from its start, so it must already have been created with at least this
// many bytes. Unbinding the general target at the end leaves the indexed binding points alone, so
// draws go on reading the buffer.
void updateBuffer(const GlBuffer& buffer, const void* data, size_t bytes)
{
    glBindBuffer(GL_UNIFORM_BUFFER, buffer.get());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

HRESULT buildModelProgram(const char* vertexBody, const char* fragmentBody, const char* step, GlProgram& out)
{
    const std::string vertex = std::string(CommonPrelude) + VertexInputs + vertexBody;
    const std::string fragment = std::string(CommonPrelude) + fragmentBody;
    const HRESULT hr = BuildGlProgram(vertex.c_str(), fragment.c_str(), step, out);
    if (hr < 0)
        return hr;
    const GLuint program = out.get();
    // GLSL 3.30 cannot name a binding point in the shader, so the blocks are tied to their numbers
    // after the program is built.
    BindUniformBlock(program, "cbNeverChanges", BindingView);
    BindUniformBlock(program, "cbChangeOnResize", BindingProjection);
    BindUniformBlock(program, "cbChangesEveryFrame", BindingWorld);
    BindUniformBlock(program, "cbModelLight", BindingModelLight);
    BindUniformBlock(program, "cbModelMaterial", BindingModelMaterial);
    BindUniformBlock(program, "cbKey", BindingKey);
    // glUniform1i writes to the program in use, so it has to be made current first.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "tex1"), PictureUnit);
    glUseProgram(0);
    return GlTakeError();
}

// A mip-mapped texture of a Cairo picture (bytes B, G, R, A in memory).
HRESULT textureFromPicture(cairo_surface_t* picture, GlTexture& out)
{
    // Without a picture the texture is left as it was.
    if (!picture)
        return GlFail;
    // Drops an error left by earlier calls, so that the result at the end speaks for this texture.
    GlTakeError();
    GLuint name = 0;
    glGenTextures(1, &name);
    out.reset(name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Cairo gives the row length in bytes and OpenGL wants pixels: a stride of 512 bytes is 128
    // pixels.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, cairo_image_surface_get_stride(picture) / 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cairo_image_surface_get_width(picture),
                 cairo_image_surface_get_height(picture), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 cairo_image_surface_get_data(picture));
    // The row length is global state. Left set, it would skew later uploads that do not set it,
    // such as the blank picture's.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    // This function takes over the caller's reference. OpenGL has copied the pixels by now, so the
    // surface can go.
    cairo_surface_destroy(picture);
    return GlTakeError();
}

// Leaves the buffers and vertex layout in one vertex array, so that a draw needs to bind nothing
// else of the mesh. A failure is logged under the step's name and leaves indexCount unset.
HRESULT createMeshBuffers(const ModelMesh& mesh, RenderWindow::MeshBuffers& out, const char* vertexStep,
                          const char* indexStep)
{
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    out.vertexArray.reset(vertexArray);
    glBindVertexArray(vertexArray);
    HRESULT hr = CreateGlBuffer(GL_ARRAY_BUFFER, mesh.vertices.size() * sizeof(ModelVertex), mesh.vertices.data(),
                                out.vertices);
    if (LogFailure(hr, vertexStep)) {
        glBindVertexArray(0);
        return hr;
    }
    // POSITION three floats at 0, TEXCOORD two at 12, NORMAL three at 20; stride 32.
    glEnableVertexAttribArray(0);
    // The call records the array buffer bound at this moment, so the vertex buffer must still be
    // bound from its creation.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(ModelVertex), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ModelVertex), reinterpret_cast<const void*>(12));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, sizeof(ModelVertex), reinterpret_cast<const void*>(20));
    // Made while the vertex array is bound, because the array remembers its index buffer. The
    // 16-bit indices match GL_UNSIGNED_SHORT in the draws.
    hr = CreateGlBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indices.size() * sizeof(uint16_t), mesh.indices.data(),
                        out.indices);
    glBindVertexArray(0);
    if (LogFailure(hr, indexStep))
        return hr;
    out.indexCount = static_cast<int32_t>(mesh.indices.size());
    return 0;
}

}  // namespace

// Stops at the first failure and keeps what was made until then; ReleaseModelBuffers clears it.
HRESULT RenderWindow::CreateContentResoucesModels()
{
    // The meshes are made once per process; a second renderer reuses them.
    static const std::array<ModelMesh, ModelCount> meshes = MakeComputerModels();
    for (int32_t i = 0; i < ModelCount; ++i) {
        const HRESULT hr = createMeshBuffers(meshes[static_cast<size_t>(i)], models_[static_cast<size_t>(i)],
                                             "CreateModelBuffers.CreateBuffer(Vertex)",
                                             "CreateModelBuffers.CreateBuffer(Index)");
        if (hr < 0) {
            LogFailure(hr, "CreateContentResoucesModels.CreateModelBuffers()");
            return hr;
        }
    }
    // Room for one vec4, the colour, which the draw fills in before each model.
    HRESULT hr = CreateGlBuffer(GL_UNIFORM_BUFFER, 16, nullptr, modelMaterialBuffer_);
    if (LogFailure(hr, "CreateContentResoucesModels.CreateBuffer(ModelMaterial)"))
        return hr;
    // A vec4 colour, a vec3 direction and a padding float: 32 bytes, as in cbModelLight.
    hr = CreateGlBuffer(GL_UNIFORM_BUFFER, 32, nullptr, modelLightBuffer_);
    if (LogFailure(hr, "CreateContentResoucesModels.CreateBuffer(ModelLight)"))
        return hr;
    // The blank picture: transparent black, so that a model takes its own colour.
    {
        GlTakeError();
        std::vector<uint8_t> zero(static_cast<size_t>(BlankTextureSize) * BlankTextureSize * 4, 0);
        GLuint name = 0;
        glGenTextures(1, &name);
        blankModelTexture_.reset(name);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, BlankTextureSize, BlankTextureSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     zero.data());
        // There is just level 0. Without this limit a mip-mapping filter would find the texture
        // incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        hr = GlTakeError();
        if (LogFailure(hr, "InitDevice.CreateTexture(Model)"))
            return hr;
    }
    return buildModelProgram(ModelVertexBody, ModelFragmentBody, "CreateContentResoucesModels.CreatePixelShader()",
                             modelProgram_);
}

HRESULT RenderWindow::CreateContentResoucesKeys()
{
    HRESULT hr = createMeshBuffers(MakeKeyCapMesh(), keyCap_, "CreateContentResoucesKeys.CreateBuffer(Vertex)",
                                   "CreateContentResoucesKeys.CreateBuffer(Index)");
    if (hr < 0)
        return hr;
    hr = CreateGlBuffer(GL_UNIFORM_BUFFER, sizeof(KeyConstants), nullptr, keyBuffer_);
    if (LogFailure(hr, "CreateContentResoucesKeys.CreateBuffer(Key)"))
        return hr;
    // Makes the next draw build the pictures anew.
    modelPicturesMade_ = false;
    return buildModelProgram(KeyVertexBody, KeyFragmentBody, "CreateContentResoucesKeys.CompileShaderFromText()",
                             keyProgram_);
}

void RenderWindow::MakeModelPictures()
{
    // A key top that cannot be made shows the key's plain colour.
    for (int32_t i = 0; i < KeyCapCount; ++i)
        textureFromPicture(MakeKeyTopPicture(i), keyTextures_[static_cast<size_t>(i)]);
    for (size_t i = 0; i < modelPictures_.size(); ++i)
        textureFromPicture(MakeModelPicture(PicturedModels[i]), modelPictures_[i]);
    // Set even if some pictures failed, so that they are not tried again at each draw.
    modelPicturesMade_ = true;
}

// After this both programs are empty, so DrawKeyboardModel does nothing until the create methods
// have run again.
void RenderWindow::ReleaseModelBuffers()
{
    modelPicturesMade_ = false;
    for (MeshBuffers& model : models_)
        model = MeshBuffers{};
    keyCap_ = MeshBuffers{};
    for (GlTexture& texture : keyTextures_)
        texture.reset();
    for (GlTexture& texture : modelPictures_)
        texture.reset();
    blankModelTexture_.reset();
    modelProgram_.reset();
    keyProgram_.reset();
    modelLightBuffer_.reset();
    modelMaterialBuffer_.reset();
    keyBuffer_.reset();
}

void RenderWindow::SetPointer(int32_t x, int32_t y, float normalX, float normalY)
{
    pointer_.x = x;
    pointer_.y = y;
    pointer_.normalX = normalX;
    pointer_.normalY = normalY;
}

// The position is stored with the button, so a press is tested where it happened even if the
// pointer has moved on before the draw.
void RenderWindow::PushPointerButton(int32_t x, int32_t y, float normalX, float normalY, bool down)
{
    SetPointer(x, y, normalX, normalY);
    pointerButtons_.push_back({normalX, normalY, down});
}

glm::vec2 RenderWindow::eyeMouse(int32_t eye, float normalX, float normalY) const
{
    // Side by side, each eye sees its half of the window.
    if (!stereoActive_ || anaglyph_)
        return {normalX, normalY};
    // For normalX 0.5 this is 1.5. The right eye takes off 1 and gets 0.5, which becomes 0, the
    // middle of its half. The left eye gets 2.0, outside its -1..1 range.
    const float half = (normalX + 1.0f) * 0.5f * 2.0f;  // 0..2 across both halves
    const float local = eye == 0 ? half : half - 1.0f;
    return {local * 2.0f - 1.0f, normalY};
}

void RenderWindow::DrawKeyboardModel(int32_t eye)
{
    if (!modelProgram_ || !keyProgram_)
        return;
    if (!modelPicturesMade_)
        MakeModelPictures();
    const size_t e = static_cast<size_t>(eye & 1);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    // Four floats of colour, three of direction and one of padding, in the block's order.
    const float light[8] = {0.8f, 0.76f, 0.7f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
    updateBuffer(modelLightBuffer_, light, sizeof light);
    glBindBufferBase(GL_UNIFORM_BUFFER, BindingView, viewBuffer_.get());
    glBindBufferBase(GL_UNIFORM_BUFFER, BindingProjection, projectionBuffers_[e].get());
    glBindBufferBase(GL_UNIFORM_BUFFER, BindingWorld, worldBuffer_.get());
    glBindBufferBase(GL_UNIFORM_BUFFER, BindingModelLight, modelLightBuffer_.get());
    glBindBufferBase(GL_UNIFORM_BUFFER, BindingModelMaterial, modelMaterialBuffer_.get());
    glBindBufferBase(GL_UNIFORM_BUFFER, BindingKey, keyBuffer_.get());
    // The texture binds in both loops below act on the active unit, so this must come before them.
    glActiveTexture(GL_TEXTURE0 + PictureUnit);
    glBindSampler(PictureUnit, sampler_.get());

    glUseProgram(modelProgram_.get());
    for (int32_t i = 0; i < ModelCount; ++i) {
        // Stays in use if the model has no picture or its picture could not be made.
        GLuint picture = blankModelTexture_.get();
        for (size_t p = 0; p < modelPictures_.size(); ++p)
            if (PicturedModels[p] == i && modelPictures_[p])
                picture = modelPictures_[p].get();
        glBindTexture(GL_TEXTURE_2D, picture);
        float colour[4];
        GetModelColour(i, colour);
        updateBuffer(modelMaterialBuffer_, colour, sizeof colour);
        const MeshBuffers& model = models_[static_cast<size_t>(i)];
        glBindVertexArray(model.vertexArray.get());
        glDrawElements(GL_TRIANGLES, model.indexCount, GL_UNSIGNED_SHORT, nullptr);
    }

    glUseProgram(keyProgram_.get());
    const float keyColour[4] = {0.2f, 0.18f, 0.12f, 1.0f};
    // Replaces the last model's colour, which would otherwise show on the caps.
    updateBuffer(modelMaterialBuffer_, keyColour, sizeof keyColour);
    glBindVertexArray(keyCap_.vertexArray.get());
    // Follows the shader's order: world, then view, then projection. If the two differed, the
    // mouse would hit caps beside the drawn ones.
    const Matrix4 transform = Multiply(Multiply(world_, view_), projection_[e]);
    const glm::vec2 mouse = eyeMouse(eye, pointer_.normalX, pointer_.normalY);
    // One cap at most is lit and clicked: the one whose drawn top is under the mouse.
    hoveredKey_ = FindHoveredKey(transform, mouse, keyboard_);
    // A negative index means that no cap is under the mouse.
    keyHover_ = hoveredKey_ >= 0;
    for (int32_t i = 0; i < KeyCapCount; ++i) {
        const KeyCapRecord& key = KeyCaps[static_cast<size_t>(i)];
        const bool hovered = i == hoveredKey_;
        const bool pressed = keyboard_ && keyboard_->IsKeyPressed(static_cast<int32_t>(key.code));
        // A pressed cap is drawn lower by KeyPressDepth, whether the mouse or something else holds
        // the key down. The hovered cap is half as bright again.
        const KeyConstants constants{{key.x, pressed ? key.y - KeyPressDepth : key.y, key.z},
                                     key.widthFactor,
                                     KeyNumber(i),
                                     KeyCapSize,
                                     hovered ? 1.5f : 1.0f,
                                     0.0f};
        updateBuffer(keyBuffer_, &constants, sizeof constants);
        const GlTexture& picture = keyTextures_[static_cast<size_t>(i)];
        glBindTexture(GL_TEXTURE_2D, picture ? picture.get() : blankModelTexture_.get());
        glDrawElements(GL_TRIANGLES, keyCap_.indexCount, GL_UNSIGNED_SHORT, nullptr);
    }
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // A sampler left on the unit would override the settings of textures bound there later.
    glBindSampler(PictureUnit, 0);
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);

    // Every press and release since the last frame, in order, each with the cap under
    // the pointer where it happened.
    for (const PointerButton& button : pointerButtons_) {
        if (!keyboard_)
            break;
        // A release needs no hit test and passes -1, so it does not depend on where the pointer is
        // by then.
        const int32_t key =
            button.down ? FindHoveredKey(transform, eyeMouse(eye, button.normalX, button.normalY), keyboard_) : -1;
        mouseKeys_.OnButton(*keyboard_, button.down, key);
    }
    // Also drops the buttons when there is no keyboard, so that they do not pile up or act later.
    pointerButtons_.clear();
}
