// How an eye's finished picture reaches the back buffer. Mono: the whole buffer.
// Stereo side by side: the left eye into the left half, the right eye into the right
// half. Stereo anaglyph: both eyes over the whole buffer, the left eye in the red
// channel and the right eye in green and blue, for red-cyan glasses.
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

}  // namespace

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
