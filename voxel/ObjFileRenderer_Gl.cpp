// The GL side of the OBJ models: the shared pipeline and the models' buffers and
// images, made on the render thread the first time a model is drawn.
#include <cstdio>

#include "voxel/GlPrograms.h"
#include "voxel/ObjFileRenderer.h"

using namespace zarn::platform;

namespace voxelobj {

namespace {

// The vector stands on the left of Transform, so each result component is the dot product with
// four consecutive floats of the buffer. Translation therefore sits in floats 3, 7 and 11: with an
// identity matrix whose float 3 is 10, x = 1 becomes 11. The camera matrices are applied the other
// way round, so their layout is the transposed one. mat3 leaves out the translation for the normal
// and tangents.
const char* const ObjVertex = R"(#version 330 core
layout(std140) uniform Projection_ { mat4 Projection; };
layout(std140) uniform View_ { mat4 View; };
layout(std140) uniform World_ { mat4 World; };
layout(std140) uniform Transform_ { mat4 Transform; };
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 texcoord;
layout(location = 2) in vec3 normalIn;
layout(location = 3) in vec3 tangentIn;
layout(location = 4) in vec3 binormalIn;
out vec2 uv;
out vec3 normal;
out vec3 tangent;
out vec3 binormal;
void main()
{
    vec4 p = vec4(position, 1.0) * Transform;
    gl_Position = Projection * (View * (World * p));
    uv = texcoord;
    mat3 m = mat3(Transform);
    normal = normalize(normalIn * m);
    tangent = normalize(tangentIn * m);
    binormal = normalize(binormalIn * m);
}
)";

// Adds ambient, diffuse and half-vector specular light. LightDir points away from the light, hence
// the minus sign. A bump texel of (0.5, 0.5, 1) decodes to (0, 0, 1) and leaves the interpolated
// normal as it is. NormalBackFace is applied after the bump step, so it turns the finished normal.
// Alpha comes from Dissolve alone; the textures' alpha has no effect.
const char* const ObjPixel = R"(#version 330 core
layout(std140) uniform World_ { mat4 World; };
layout(std140) uniform cbMaterialData {
    vec4 AmbientColor; vec4 DiffuseColor; vec4 SpecularColor; float SpecularExponent; float Dissolve; int UseBump;
};
layout(std140) uniform cbEnvironmentData { vec4 AmbientLight; vec4 EyeDir; vec4 LightDir; float NormalBackFace; };
uniform sampler2D texDiffuse;
uniform sampler2D texAmbient;
uniform sampler2D texSpecular;
uniform sampler2D texBump;
in vec2 uv;
in vec3 normal;
in vec3 tangent;
in vec3 binormal;
out vec4 result;
void main()
{
    vec4 D = texture(texDiffuse, uv) * DiffuseColor;
    vec4 A = texture(texAmbient, uv) * AmbientColor;
    vec3 S = texture(texSpecular, uv).rgb * SpecularColor.rgb;
    vec3 L = normalize(-LightDir.xyz);
    vec3 E = normalize(World * normalize(EyeDir)).xyz;
    vec3 H = normalize((E + L) * 0.5);
    vec3 N = normalize(normal);
    if (UseBump != 0) {
        vec3 n = texture(texBump, uv).rgb * 2.0 - 1.0;
        N = normalize(n.x * tangent + n.y * binormal + n.z * normal);
    }
    N *= NormalBackFace;
    float I = max(dot(N, L), 0.0);
    float s = pow(max(dot(N, H), 0.0), SpecularExponent);
    result = vec4(clamp(S * s + A.rgb * AmbientLight.rgb + D.rgb * I, 0.0, 1.0), Dissolve);
}
)";

// Draw binds the transform, environment and material blocks itself; the first three must already
// be bound by its caller.
enum : GLuint { BindProjection = 0, BindView = 1, BindWorld = 2, BindTransform = 3, BindMaterial = 6, BindEnvironment = 7 };

// Must match the std140 layout of cbEnvironmentData: three vec4 take 48 bytes, the float follows
// at 48, and the padding fills the block to 64.
struct Environment {
    float AmbientLight[4];
    float EyeDir[4];
    float LightDir[4];
    float NormalBackFace;
    float dummy3[3];
};

}  // namespace

// Builds the program first, then the sampler, the two uniform buffers and the default texture. The
// shader objects are deleted whether or not the link worked, since a linked program no longer
// needs them.
HRESULT ObjFileRendererManager::Init()
{
    std::string log;
    const GLuint vs = CompileGlShader(GL_VERTEX_SHADER, ObjVertex, &log);
    const GLuint fs = vs ? CompileGlShader(GL_FRAGMENT_SHADER, ObjPixel, &log) : 0;
    const GLuint program = fs ? LinkGlProgram(vs, fs, &log) : 0;
    if (vs)
        glDeleteShader(vs);
    if (fs)
        glDeleteShader(fs);
    if (!program) {
        std::printf("CreatePixelShader(ObjFiles) failed: 0x%08X\n", static_cast<uint32_t>(GlFail));
        return GlFail;
    }
    program_.reset(program);
    BindGlUniformBlocks(program, {{"Projection_", BindProjection},
                                  {"View_", BindView},
                                  {"World_", BindWorld},
                                  {"Transform_", BindTransform},
                                  {"cbMaterialData", BindMaterial},
                                  {"cbEnvironmentData", BindEnvironment}});
    // glUniform1i writes to the program in use, so it has to be bound here. The unit numbers are
    // stored in the program and need no repeating in Draw.
    glUseProgram(program);
    const char* const samplers[4] = {"texDiffuse", "texAmbient", "texSpecular", "texBump"};
    for (int32_t i = 0; i < 4; ++i)
        glUniform1i(glGetUniformLocation(program, samplers[i]), i);
    glUseProgram(0);

    sampler_.reset(MakeLinearClampSampler());
    GLuint name = 0;
    // Created without data; Draw writes the 64 bytes, a 4x4 float matrix, before each use.
    if (CreateGlBuffer(GL_UNIFORM_BUFFER, 64, nullptr, transformBuffer_) < 0) {
        std::printf("CreateBuffer(TransformMatrix) failed: 0x%08X\n", static_cast<uint32_t>(GlFail));
        return GlFail;
    }
    if (CreateGlBuffer(GL_UNIFORM_BUFFER, sizeof(Environment), nullptr, environmentBuffer_) < 0) {
        std::printf("CreateBuffer(Environment) failed: 0x%08X\n", static_cast<uint32_t>(GlFail));
        return GlFail;
    }
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // White is neutral in the shader's multiplications, so a slot without an image shows the plain
    // material colour.
    const uint8_t white[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    glGenTextures(1, &name);
    defaultTexture_.reset(name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    // Only level 0 is supplied, so the mipmap chain is declared to end there.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return GlTakeError() ? GlFail : 0;
}

// Deletes GL objects, so the context must still be current. With the program gone IsReady turns
// false and Draw returns at once.
void ObjFileRendererManager::Release()
{
    models_.clear();
    program_.reset();
    sampler_.reset();
    defaultTexture_.reset();
    transformBuffer_.reset();
    environmentBuffer_.reset();
}

void ObjFileRendererManager::PruneExpired()
{
    // The cache holds only a weak reference and never keeps a model alive. Erasing an entry
    // destroys its wrappers, and erase returns the next iterator, which keeps the loop valid.
    for (auto it = models_.begin(); it != models_.end();)
        it = it->second.owner.expired() ? models_.erase(it) : std::next(it);
}

ObjFileRendererManager::GpuModel& ObjFileRendererManager::Upload(const std::shared_ptr<const ObjFileRenderer>& model)
{
    // A new serial gets an empty entry here, and its unset weak_ptr counts as expired, so the
    // first call goes on to upload. Later calls return early while the model lives. The reference
    // stays valid as other models are added, because std::map doesn't move its elements.
    GpuModel& gpu = models_[model->GetSerial()];
    if (!gpu.owner.expired())
        return gpu;
    gpu.owner = model;
    for (const ObjRenderPart& part : model->GetParts()) {
        GpuPart out;
        GLuint name = 0;
        glGenVertexArrays(1, &name);
        out.vertexArray.reset(name);
        CreateGlBuffer(GL_ARRAY_BUFFER, part.vertices.size() * sizeof(float), part.vertices.data(), out.vertices);
        glBindVertexArray(name);
        glBindBuffer(GL_ARRAY_BUFFER, out.vertices.get());
        const GLint sizes[5] = {3, 2, 3, 3, 3};
        size_t offset = 0;
        for (GLuint a = 0; a < 5; ++a) {
            glEnableVertexAttribArray(a);
            // The byte offsets come to 0, 12, 20, 32 and 44 in a 56-byte vertex. Each call records
            // the currently bound array buffer in the vertex array, so the buffer must be bound
            // first and may be unbound afterwards.
            glVertexAttribPointer(a, sizes[a], GL_FLOAT, GL_FALSE, VertexFloats * sizeof(float),
                                  reinterpret_cast<const void*>(offset));
            offset += static_cast<size_t>(sizes[a]) * sizeof(float);
        }
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        if (part.hasMaterial)
            CreateGlBuffer(GL_UNIFORM_BUFFER, sizeof(MaterialData), &part.material, out.material);
        for (size_t t = 0; t < 4; ++t) {
            // Part slots hold plain names because the default texture is shared by all models.
            // Textures made here are owned by gpu.textures and go with the model's entry.
            out.textures[t] = defaultTexture_.get();
            if (const auto& image = part.images[t]) {
                glGenTextures(1, &name);
                glBindTexture(GL_TEXTURE_2D, name);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image->width, image->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                             image->rgba.data());
                glGenerateMipmap(GL_TEXTURE_2D);
                gpu.textures.emplace_back(name);
                out.textures[t] = name;
            }
        }
        out.count = part.VertexCount();
        gpu.parts.push_back(std::move(out));
    }
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return gpu;
}

// Reads 16 floats from transform and 4 each from lightDir and ambient. Blending is left as the
// caller set it, which decides whether Dissolve shows. The program and the last vertex array stay
// bound on return.
void ObjFileRendererManager::Draw(const std::shared_ptr<const ObjFileRenderer>& model, const float* transform,
                                  const float* lightDir, const float* ambient)
{
    if (!IsReady() || !model)
        return;
    GpuModel& gpu = Upload(model);
    // EyeDir has w = 0, so World's translation doesn't move it. NormalBackFace is only a
    // placeholder until the pass loop sets it.
    Environment environment{{ambient[0], ambient[1], ambient[2], ambient[3]},
                            {0, 0, 1, 0},
                            {lightDir[0], lightDir[1], lightDir[2], lightDir[3]},
                            0.0f,
                            {0, 0, 0}};
    glBindBuffer(GL_UNIFORM_BUFFER, transformBuffer_.get());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, 64, transform);
    glUseProgram(program_.get());
    glBindBufferBase(GL_UNIFORM_BUFFER, BindTransform, transformBuffer_.get());
    glBindBufferBase(GL_UNIFORM_BUFFER, BindEnvironment, environmentBuffer_.get());
    for (GLuint unit = 0; unit < 4; ++unit)
        glBindSampler(unit, sampler_.get());
    // Culling is switched per pass below, so the caller's settings are kept here and put back at
    // the end.
    const GLboolean cull = glIsEnabled(GL_CULL_FACE);
    GLint cullFace = GL_BACK, frontFace = GL_CCW;
    glGetIntegerv(GL_CULL_FACE_MODE, &cullFace);
    glGetIntegerv(GL_FRONT_FACE, &frontFace);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    for (int32_t side = 0; side < 2; ++side) {
        // Bit 0 asks for front faces and bit 1 for back faces: 1 draws only the first pass, 2 only
        // the second and 3 both.
        if (!(model->GetRenderSides() & (1 << side)))
            continue;
        // Back faces are drawn by culling the front ones, with normals reversed so that they are
        // lit from the side being seen. The buffer must be rewritten before the pass's draws, as
        // they read the sign from it.
        environment.NormalBackFace = side == 0 ? 1.0f : -1.0f;
        glBindBuffer(GL_UNIFORM_BUFFER, environmentBuffer_.get());
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(environment), &environment);
        glCullFace(side == 0 ? GL_BACK : GL_FRONT);
        for (const GpuPart& part : gpu.parts) {
            glBindBufferBase(GL_UNIFORM_BUFFER, BindMaterial, part.material.get());
            for (GLuint t = 0; t < 4; ++t) {
                glActiveTexture(GL_TEXTURE0 + t);
                glBindTexture(GL_TEXTURE_2D, part.textures[t]);
            }
            glBindVertexArray(part.vertexArray.get());
            glDrawArrays(GL_TRIANGLES, 0, part.count);
        }
    }
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glCullFace(static_cast<GLenum>(cullFace));
    glFrontFace(static_cast<GLenum>(frontFace));
    if (!cull)
        glDisable(GL_CULL_FACE);
    // A bound sampler object overrides a texture's own filtering and wrapping, so leaving it in
    // place would change whatever is drawn next with these units.
    for (GLuint unit = 0; unit < 4; ++unit) {
        glBindSampler(unit, 0);
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace voxelobj
