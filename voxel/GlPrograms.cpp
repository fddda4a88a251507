/*
 * Builds GL programs from a list of shader stages, ties their uniform blocks to binding points and
 * makes sampler objects. The caller owns each returned name, while the intermediate shaders are
 * deleted here on success and failure alike.
 */
#include "voxel/GlPrograms.h"

#include <vector>

using namespace zarn::platform;

GLuint LinkGlStages(std::initializer_list<std::pair<GLenum, const char*>> stages, std::string& log)
{
    std::vector<GLuint> shaders;
    for (const auto& [stage, source] : stages) {
        const GLuint shader = CompileGlShader(stage, source, &log);
        if (!shader) {
            for (GLuint s : shaders)
                glDeleteShader(s);
            return 0;
        }
        shaders.push_back(shader);
    }
    GLuint program = glCreateProgram();
    for (GLuint s : shaders)
        glAttachShader(program, s);
    glLinkProgram(program);
    // Deleting an attached shader only marks it; GL frees it when the program goes, so the caller
    // is left with one name to manage.
    for (GLuint s : shaders)
        glDeleteShader(s);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char text[1024] = {};
        glGetProgramInfoLog(program, sizeof(text), nullptr, text);
        log = text;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

void BindGlUniformBlocks(GLuint program, std::initializer_list<std::pair<const char*, GLuint>> blocks)
{
    for (const auto& [name, binding] : blocks) {
        const GLuint index = glGetUniformBlockIndex(program, name);
        // A block the linker dropped as unused has no index, so callers may list blocks that a
        // program doesn't use.
        if (index != GL_INVALID_INDEX)
            glUniformBlockBinding(program, index, binding);
    }
}

GLuint MakeLinearClampSampler()
{
    GLuint name = 0;
    glGenSamplers(1, &name);
    glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glSamplerParameteri(name, wrap, GL_CLAMP_TO_EDGE);
    return name;
}
