// How an eye's finished picture reaches the back buffer, and the VR headset's view
// shown in its place.
//
// How an eye's finished picture reaches the back buffer. Mono: the whole buffer.
// Stereo side by side: the left eye into the left half, the right eye into the right
// half. Stereo anaglyph: both eyes over the whole buffer, the left eye in the red
// channel and the right eye in green and blue, for red-cyan glasses.
#include "display/DisplayLog.h"
#include "display/RenderWindow.h"
#include "display/ShaderPrograms.h"

using namespace zarn::platform;

namespace {

const char* const ComposeVertexShader = R"(#version 330 core
out vec2 vTex;
void main()
{
    vec2 p = vec2((gl_VertexID & 1) != 0 ? 1.0 : -1.0, (gl_VertexID & 2) != 0 ? 1.0 : -1.0);
    vTex = (p + 1.0) * 0.5;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Each eye's colours made grey first, so that a red or cyan object is not lost to
// one eye.
const char* const ComposeFragmentShader = R"(#version 330 core
uniform sampler2D eyePicture;
in vec2 vTex;
out vec4 colour;
void main()
{
    vec3 c = texture(eyePicture, vTex).rgb;
    float grey = dot(c, vec3(0.299, 0.587, 0.114));
    colour = vec4(grey, grey, grey, 1.0);
}
)";

// The VR view: its picture as it is, as large as the target holds it at the picture's
// own aspect (Fit shrinks one side), centred.
const char* const VRVertexShader = R"(#version 330 core
layout(location = 0) in vec3 Pos;
layout(location = 1) in vec2 Tex;
uniform vec2 Fit;
out vec2 vTex;
void main()
{
    gl_Position = vec4(Pos.xy * Fit, Pos.z, 1.0);
    vTex = Tex;
}
)";

const char* const VRFragmentShader = R"(#version 330 core
uniform sampler2D tex0;
in vec2 vTex;
out vec4 colour;
void main()
{
    colour = texture(tex0, vTex);
}
)";

struct QuadVertex {
    float x, y, z, u, v;
};
constexpr QuadVertex VRQuad[4] = {
    {-1, -1, 0.1f, 0, 1}, {-1, 1, 0.1f, 0, 0}, {1, 1, 0.1f, 1, 0}, {1, -1, 0.1f, 1, 1}};
constexpr uint32_t VRQuadIndices[4] = {0, 1, 3, 2};

}  // namespace

HRESULT RenderWindow::CreateVRStuff()
{
    HRESULT hr = BuildGlProgram(VRVertexShader, VRFragmentShader, "CreateVRStuff.CreatePixelShader(Single)",
                                vrProgram_);
    if (hr < 0)
        return hr;
    glUseProgram(vrProgram_.get());
    glUniform1i(glGetUniformLocation(vrProgram_.get(), "tex0"), 0);
    glUniform2f(glGetUniformLocation(vrProgram_.get(), "Fit"), 1.0f, 1.0f);
    glUseProgram(0);
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    vrVertexArray_.reset(vertexArray);
    glBindVertexArray(vertexArray);
    hr = CreateGlBuffer(GL_ARRAY_BUFFER, sizeof VRQuad, VRQuad, vrVertices_);
    if (LogFailure(hr, "CreateVRStuff.CreateBuffer(VR-Vertex)")) {
        glBindVertexArray(0);
        return hr;
    }
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(QuadVertex), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(QuadVertex), reinterpret_cast<const void*>(12));
    hr = CreateGlBuffer(GL_ELEMENT_ARRAY_BUFFER, sizeof VRQuadIndices, VRQuadIndices, vrIndices_);
    glBindVertexArray(0);
    if (LogFailure(hr, "CreateVRStuff.CreateBuffer(VR-Index)"))
        return hr;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    vrTexture_.reset(texture);
    return GlTakeError();
}

void RenderWindow::OpenVRView(IVRViewSource* source)
{
    std::lock_guard<std::mutex> guard(vrLock_);
    vrSource_ = source;
}

bool RenderWindow::IsVRViewShowing() const
{
    std::lock_guard<std::mutex> guard(vrLock_);
    return vrSource_ && vrSource_->HasPicture();
}

void RenderWindow::DrawVRView(int32_t eye)
{
    std::lock_guard<std::mutex> guard(vrLock_);
    if (!vrSource_ || !vrProgram_)
        return;
    // The left picture for the left eye and in mono, the right one for the right eye.
    const int32_t source = stereoActive_ && eye == 1 ? 1 : 0;
    const uint8_t* rgba = nullptr;
    int32_t width = 0, height = 0;
    if (!vrSource_->AcquireEye(source, std::chrono::milliseconds(50), &rgba, &width, &height))
        return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, vrTexture_.get());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (rgba && width > 0 && height > 0) {
        if (width != vrTextureWidth_ || height != vrTextureHeight_) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            vrTextureWidth_ = width;
            vrTextureHeight_ = height;
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        }
    }
    vrSource_->ReleaseEye(source);
    glBindSampler(0, sampler_.get());
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(vrProgram_.get());
    // The headset's eyes keep their aspect in the desktop's eye, with bars beside or
    // above them.
    float fitX = 1.0f, fitY = 1.0f;
    if (vrTextureWidth_ > 0 && vrTextureHeight_ > 0 && eyeWidth_ > 0 && eyeHeight_ > 0) {
        const float picture = static_cast<float>(vrTextureWidth_) / static_cast<float>(vrTextureHeight_);
        const float target = static_cast<float>(eyeWidth_) / static_cast<float>(eyeHeight_);
        if (picture > target)
            fitY = target / picture;
        else
            fitX = picture / target;
    }
    glUniform2f(glGetUniformLocation(vrProgram_.get(), "Fit"), fitX, fitY);
    glBindVertexArray(vrVertexArray_.get());
    glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
}

HRESULT RenderWindow::CreateComposeProgram()
{
    const HRESULT hr =
        BuildGlProgram(ComposeVertexShader, ComposeFragmentShader, "CreateComposeProgram()", composeProgram_);
    if (hr < 0)
        return hr;
    glUseProgram(composeProgram_.get());
    glUniform1i(glGetUniformLocation(composeProgram_.get(), "eyePicture"), 0);
    glUseProgram(0);
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    composeVertexArray_.reset(vertexArray);
    return GlTakeError();
}

void RenderWindow::ComposeEye(int32_t eye)
{
    EyeTarget& target = eyes_[static_cast<size_t>(eye & 1)];
    // Resolve the samples at the eye's size first.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.msaaFramebuffer.get());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.resolveFramebuffer.get());
    glBlitFramebuffer(0, 0, eyeWidth_, eyeHeight_, 0, 0, eyeWidth_, eyeHeight_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (stereoActive_ && anaglyph_ && composeProgram_) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, backWidth_, backHeight_);
        if (eye == 0)
            glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
        else
            glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_FALSE);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glUseProgram(composeProgram_.get());
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, target.resolved.get());
        glBindVertexArray(composeVertexArray_.get());
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glEnable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        return;
    }
    int32_t x = 0, width = 0;
    eyeRegion(eye, x, width);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.resolveFramebuffer.get());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, eyeWidth_, eyeHeight_, x, 0, x + width, backHeight_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
