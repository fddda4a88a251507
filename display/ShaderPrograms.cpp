/*
 * Compiles and links GLSL texts into a program, with one shared path that logs a failure, and ties
 * uniform blocks to binding points.
 */
#include "display/ShaderPrograms.h"

#include <string>

#include "display/DisplayLog.h"

using namespace zarn::platform;

namespace {

// The log goes through "%s" because compiler text may itself contain percent signs.
HRESULT fail(const char* step, const std::string& log)
{
    DebugPrintA("%s\n", log.c_str());
    LogFormat("Error", "%s: %s\n", step, log.c_str());
    LogFailure(GlFail, step);
    return GlFail;
}

}  // namespace

HRESULT BuildGlProgram(const char* vertexText, const char* fragmentText, const char* step, GlProgram& out)
{
    std::string log;
    GlShader vertex(CompileGlShader(GL_VERTEX_SHADER, vertexText, &log));
    if (!vertex)
        return fail(step, log);
    GlShader fragment(CompileGlShader(GL_FRAGMENT_SHADER, fragmentText, &log));
    if (!fragment)
        return fail(step, log);
    // out is replaced only here, so a failed compile leaves the caller's old program in place.
    out.reset(LinkGlProgram(vertex.get(), fragment.get(), &log));
    if (!out)
        return fail(step, log);
    return 0;
}

void BindUniformBlock(GLuint program, const char* name, GLuint binding)
{
    const GLuint index = glGetUniformBlockIndex(program, name);
    if (index != GL_INVALID_INDEX)
        glUniformBlockBinding(program, index, binding);
}
