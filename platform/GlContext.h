// The OpenGL layer of the desktop renderer: functions loaded through libepoxy, owned
// GL object names, shader compilation with the compiler's log, and GL errors as the
// status codes the application log shows.
//
// Every call needs the thread's current context (the window thread's); the holders
// delete their names there too.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <string>
#include <utility>

// The platform layer names the status codes itself (core uses the same type).
using HRESULT = int32_t;

namespace zarn::platform {

// Status codes of the layer (the values the log knows by name).
inline constexpr HRESULT GlOk = 0;
inline constexpr HRESULT GlFail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT GlInvalidArgument = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT GlOutOfMemory = static_cast<HRESULT>(0x8007000Eu);

// The first pending GL error as a status code (0 when there is none); clears them all.
HRESULT GlTakeError();

// True when this thread has a current context.
bool GlContextIsCurrent();

// Version of the current context, e.g. 4 and 5.
void GlVersion(int32_t& major, int32_t& minor);
// "renderer (version)" of the current context.
std::string GlDescription();

// Owns one GL object name; deletes it with the matching glDelete call.
template <void (*Delete)(GLuint)>
class GlName {
public:
    GlName() = default;
    explicit GlName(GLuint name) : name_(name) {}
    ~GlName() { reset(); }
    GlName(GlName&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
    GlName& operator=(GlName&& other) noexcept
    {
        if (this != &other) {
            reset();
            name_ = std::exchange(other.name_, 0);
        }
        return *this;
    }
    GlName(const GlName&) = delete;
    GlName& operator=(const GlName&) = delete;

    GLuint get() const { return name_; }
    explicit operator bool() const { return name_ != 0; }
    void reset(GLuint name = 0)
    {
        if (name_)
            Delete(name_);
        name_ = name;
    }
    GLuint release() { return std::exchange(name_, 0); }

private:
    GLuint name_ = 0;
};

void DeleteGlTexture(GLuint name);
void DeleteGlBuffer(GLuint name);
void DeleteGlVertexArray(GLuint name);
void DeleteGlFramebuffer(GLuint name);
void DeleteGlRenderbuffer(GLuint name);
void DeleteGlProgram(GLuint name);
void DeleteGlShader(GLuint name);
void DeleteGlSampler(GLuint name);
void DeleteGlProgramPipeline(GLuint name);

using GlTexture = GlName<DeleteGlTexture>;
using GlBuffer = GlName<DeleteGlBuffer>;
using GlVertexArray = GlName<DeleteGlVertexArray>;
using GlFramebuffer = GlName<DeleteGlFramebuffer>;
using GlRenderbuffer = GlName<DeleteGlRenderbuffer>;
using GlProgram = GlName<DeleteGlProgram>;
using GlShader = GlName<DeleteGlShader>;
using GlSampler = GlName<DeleteGlSampler>;
using GlProgramPipeline = GlName<DeleteGlProgramPipeline>;

// Compiles one stage from GLSL text; on failure 0 and the compiler's log in `log`.
GLuint CompileGlShader(GLenum stage, const std::string& source, std::string* log);
// Links a vertex and a fragment stage; on failure 0 and the linker's log in `log`.
GLuint LinkGlProgram(GLuint vertex, GLuint fragment, std::string* log);
// The same with a geometry stage between them.
GLuint LinkGlProgram(GLuint vertex, GLuint geometry, GLuint fragment, std::string* log);

// One stage as a separable program (for program pipelines); on failure 0 and the
// compiler's or linker's log in `log`.
GLuint CompileGlSeparableProgram(GLenum stage, const std::string& source, std::string* log);

// A buffer of `bytes` bytes (static draw) with the given content, bound to `target`.
HRESULT CreateGlBuffer(GLenum target, size_t bytes, const void* data, GlBuffer& out);

// A multisampled renderbuffer of the format; `samples` 0 makes a plain one.
HRESULT CreateGlRenderbuffer(GLenum format, int32_t width, int32_t height, int32_t samples, GlRenderbuffer& out);

// Reads the bound read framebuffer's (x, y, width, height) as rows of RGBA bytes, top
// row first (GL's rows run bottom-up).
void ReadGlPixelsTopDown(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* rgba);

}  // namespace zarn::platform
