/*
 * Turns pending OpenGL errors into status codes, builds shaders and programs, creates buffers and
 * renderbuffers, and reads pixels back. The creation helpers empty the GL error queue first, so
 * the code they return concerns their own calls. Shader and link failures travel by another path:
 * a 0 name plus the driver's text. The delete functions are what the owning name holders call, and
 * they ask SDL for a current context before touching GL.
 */
#include "platform/GlContext.h"

#include <cstring>
#include <vector>

#include "platform/SdlLibrary.h"

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer build: Mesa's software driver synchronises its own worker
// threads in ways the sanitizer cannot see into; its reports are the driver's.
extern "C" const char* __tsan_default_suppressions()
{
    // The sanitizer runtime finds this hook by its exact name, hence the C linkage. Each line
    // gives a kind of report, a colon and a text matched against the report's stacks.
    return "race:swrast_dri.so\nrace:libgallium\nrace:libLLVM\nmutex:swrast_dri.so\n"
           "deadlock:swrast_dri.so\ndeadlock:libLLVM\n";
}
#endif

namespace zarn::platform {

HRESULT GlTakeError()
{
    HRESULT first = GlOk;
    // glGetError hands out one recorded error per call, so the loop runs until none is left. Later
    // errors are dropped: GL_INVALID_ENUM followed by GL_OUT_OF_MEMORY gives GlInvalidArgument.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        if (first != GlOk)
            continue;
        switch (error) {
        case GL_OUT_OF_MEMORY:
            first = GlOutOfMemory;
            break;
        case GL_INVALID_ENUM:
        case GL_INVALID_VALUE:
            first = GlInvalidArgument;
            break;
        // GL_INVALID_OPERATION, among others, ends here.
        default:
            first = GlFail;
            break;
        }
    }
    return first;
}

void GlVersion(int32_t& major, int32_t& minor)
{
    const int version = epoxy_gl_version();  // 45 for 4.5
    major = version / 10;
    minor = version % 10;
}

std::string GlDescription()
{
    // glGetString gives null on an error, and building a std::string from null is undefined, hence
    // the "?".
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return std::string(renderer ? renderer : "?") + " (" + (version ? version : "?") + ")";
}

bool GlContextIsCurrent()
{
    // Asked without SDL's video, SDL would leave an error text in the thread's storage.
    const SdlLibrary* sdl = OpenedSdl();
    return sdl && sdl->SDL_WasInit(SDL_INIT_VIDEO) != 0 && sdl->SDL_GL_GetCurrentContext() != nullptr;
}

// A name let go on a thread without a context belongs to a context that is gone (its
// objects went with it): there is nothing left to delete.
void DeleteGlTexture(GLuint name) { if (GlContextIsCurrent()) glDeleteTextures(1, &name); }
void DeleteGlBuffer(GLuint name) { if (GlContextIsCurrent()) glDeleteBuffers(1, &name); }
void DeleteGlVertexArray(GLuint name) { if (GlContextIsCurrent()) glDeleteVertexArrays(1, &name); }
void DeleteGlFramebuffer(GLuint name) { if (GlContextIsCurrent()) glDeleteFramebuffers(1, &name); }
void DeleteGlRenderbuffer(GLuint name) { if (GlContextIsCurrent()) glDeleteRenderbuffers(1, &name); }
void DeleteGlProgram(GLuint name) { if (GlContextIsCurrent()) glDeleteProgram(name); }
// GL only marks a shader that is still attached to a program and frees it once it is detached.
void DeleteGlShader(GLuint name) { if (GlContextIsCurrent()) glDeleteShader(name); }
void DeleteGlSampler(GLuint name) { if (GlContextIsCurrent()) glDeleteSamplers(1, &name); }
void DeleteGlProgramPipeline(GLuint name) { if (GlContextIsCurrent()) glDeleteProgramPipelines(1, &name); }

GLuint CompileGlShader(GLenum stage, const std::string& source, std::string* log)
{
    GLuint shader = glCreateShader(stage);
    if (!shader) {
        if (log)
            *log = "glCreateShader failed";
        return 0;
    }
    const char* text = source.c_str();
    // The null length array makes GL read up to the terminating zero, so a zero byte inside
    // `source` would end the text there.
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE)
        return shader;
    if (log) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // The reported length counts the terminator and is 0 when there is no log; one zeroed byte
        // then still yields a valid empty string.
        std::vector<char> text(static_cast<size_t>(length > 0 ? length : 1), '\0');
        glGetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), nullptr, text.data());
        *log = text.data();
    }
    glDeleteShader(shader);
    return 0;
}

namespace {

// The program when its link succeeded; otherwise 0, with the driver's log in `log`
// and the program deleted.
GLuint linkedProgram(GLuint program, std::string* log)
{
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE)
        return program;
    if (log) {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::vector<char> text(static_cast<size_t>(length > 0 ? length : 1), '\0');
        glGetProgramInfoLog(program, static_cast<GLsizei>(text.size()), nullptr, text.data());
        *log = text.data();
    }
    // Deleted only after the log was read, since the name is invalid afterwards.
    glDeleteProgram(program);
    return 0;
}

}  // namespace

GLuint LinkGlProgram(GLuint vertex, GLuint fragment, std::string* log)
{
    GLuint program = glCreateProgram();
    if (!program) {
        if (log)
            *log = "glCreateProgram failed";
        return 0;
    }
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // The linked program keeps its executable without the shaders. Detaching lets the caller's
    // later deletion free them; this function does not delete them itself.
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    return linkedProgram(program, log);
}

GLuint LinkGlProgram(GLuint vertex, GLuint geometry, GLuint fragment, std::string* log)
{
    GLuint program = glCreateProgram();
    if (!program) {
        if (log)
            *log = "glCreateProgram failed";
        return 0;
    }
    for (GLuint stage : {vertex, geometry, fragment})
        glAttachShader(program, stage);
    glLinkProgram(program);
    for (GLuint stage : {vertex, geometry, fragment})
        glDetachShader(program, stage);
    return linkedProgram(program, log);
}

GLuint CompileGlSeparableProgram(GLenum stage, const std::string& source, std::string* log)
{
    const GLuint shader = CompileGlShader(stage, source, log);
    if (!shader)
        return 0;
    GLuint program = glCreateProgram();
    if (!program) {
        glDeleteShader(shader);
        if (log)
            *log = "glCreateProgram failed";
        return 0;
    }
    // Must precede the link, because GL applies this parameter at link time.
    glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDetachShader(program, shader);
    glDeleteShader(shader);
    return linkedProgram(program, log);
}

HRESULT CreateGlBuffer(GLenum target, size_t bytes, const void* data, GlBuffer& out)
{
    // Errors left by earlier calls are discarded here, so a caller who wants them must take them
    // before.
    GlTakeError();
    GLuint name = 0;
    glGenBuffers(1, &name);
    // Ownership passes to `out` before the allocation can fail; whatever `out` held is deleted
    // here, even if the new buffer fails.
    out.reset(name);
    glBindBuffer(target, name);
    glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    const HRESULT hr = GlTakeError();
    // The failure codes have the top bit set and are negative as int32_t, while GlOk is 0.
    if (hr < 0)
        out.reset();
    return hr;
}

HRESULT CreateGlRenderbuffer(GLenum format, int32_t width, int32_t height, int32_t samples, GlRenderbuffer& out)
{
    GlTakeError();
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    out.reset(name);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    if (samples > 0)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, width, height);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    // Leaves no renderbuffer bound, unlike CreateGlBuffer, which keeps its buffer bound.
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    const HRESULT hr = GlTakeError();
    if (hr < 0)
        out.reset();
    return hr;
}

// `rgba` must hold width * height * 4 bytes; an empty area leaves it untouched.
void ReadGlPixelsTopDown(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* rgba)
{
    if (width <= 0 || height <= 0)
        return;
    // Rows must be tightly packed for the swap below: with an alignment of 8, a width of 3 would
    // pad 12 bytes to 16. The setting stays changed afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> swap(row);
    // Swaps rows from the outside in: a height of 5 swaps 0 with 4 and 1 with 3, and row 2 stays.
    for (int32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = rgba + static_cast<size_t>(top) * row;
        uint8_t* b = rgba + static_cast<size_t>(bottom) * row;
        std::memcpy(swap.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, swap.data(), row);
    }
}

}  // namespace zarn::platform
