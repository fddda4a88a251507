/*
 * Shows the headset camera's live picture in a scene texture. Start opens the video stream, builds
 * the GL objects and launches a thread that polls for frames; that thread makes no GL calls but
 * packs each new frame into a command list. The render thread takes the list under listLock_ and
 * hands it to Execute, which uploads the pixels and draws one quad into the target. A finished
 * list replaces one not yet taken, so slow rendering skips frames instead of queueing them. Stop
 * joins the thread before it releases the stream the thread reads.
 */
#include "vr/TrackedCamera.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "vr/DXWindow.h"

using namespace zarn::vr;

namespace {

// The scene keeps alpha out of its eye pictures (the colour mask); the camera's target
// is a picture of its own whose alpha the scene's planes blend with, so its clears and
// its pass write all four channels, and the scene's mask comes back after.
class AllChannels {
public:
    AllChannels()
    {
        glGetBooleani_v(GL_COLOR_WRITEMASK, 0, mask_);
        glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    ~AllChannels() { glColorMaski(0, mask_[0], mask_[1], mask_[2], mask_[3]); }
    AllChannels(const AllChannels&) = delete;
    AllChannels& operator=(const AllChannels&) = delete;

private:
    GLboolean mask_[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
};

// A texture unit and uniform binding above those the scene's stages use.
constexpr GLuint CameraUnit = 63;
constexpr auto FramePoll = std::chrono::milliseconds(5);
constexpr float DegreesPerRadian = 57.296f;

// Positions are already clip coordinates. Locations 0 and 3 are the fixed position and texcoord
// locations, and Start sets up its vertex array with the same numbers.
const char* const CameraVertexShader = R"(#version 450
layout(location = 0) in vec3 POSITION;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 0) out vec2 uv;
void main()
{
    gl_Position = vec4(POSITION, 1.0);
    uv = TEXCOORD;
}
)";

// rect holds the left, top, right and bottom edges of the picture in target coordinates and size
// its width and height, in the order threadMain writes them. std140 packs the two vec4 into 32
// bytes, the same as float cameraData[8]. Binding 63 must equal CameraUnit, which lies above the
// scene's points 0 to 47 (3 stages of 16 slots).
const char* const CameraPixelShader = R"(#version 450
layout(std140, binding = 63) uniform CameraData { vec4 rect; vec4 size; };
layout(binding = 63) uniform sampler2D picture;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main()
{
    if (uv.x < rect.x || uv.x > rect.z || uv.y < rect.y || uv.y > rect.w) {
        color = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec2 p = vec2((uv.x - rect.x) / size.x, (uv.y - rect.y) / size.y);
    // The camera looks the other way: its picture is mirrored left to right.
    vec4 c = texture(picture, vec2(1.0 - p.x, p.y));
    color = vec4(sqrt(c.rgb), 1.0);
}
)";

struct QuadVertex {
    float position[3];
    float texcoord[2];
};
// Two triangles over the whole clip square. Clip y of 1 carries v of 0, so the picture's top lands
// at texture row 0 under the scene's upper-left clip origin.
const QuadVertex Quad[6] = {{{-1, -1, 0}, {0, 1}}, {{1, -1, 0}, {1, 1}}, {{1, 1, 0}, {1, 0}},
                            {{1, 1, 0}, {1, 0}},   {{-1, 1, 0}, {0, 0}}, {{-1, -1, 0}, {0, 1}}};
// Six vertices of 20 bytes: padding could move texcoord away from the byte offset of 12 that Start
// passes as a plain number.
static_assert(sizeof(Quad) == 120);

}  // namespace

TrackedCamera::TrackedCamera(DXWindow* window) : window_(window) {}

TrackedCamera::~TrackedCamera()
{
    Stop();
}

void TrackedCamera::releaseResources()
{
    constantBuffer_.reset();
    vertexBuffer_.reset();
    vertexArray_.reset();
    sampler_.reset();
    picture_.reset();
    pictureWidth_ = pictureHeight_ = 0;
    framebuffer_.reset();
    target_.reset();
    program_.reset();
}

// Begins with Stop, so a restart drops the old stream and objects. A failure ends in Stop as well,
// which copes with a half-built state.
bool TrackedCamera::Start(const GpuTexturePtr& target)
{
    Stop();
    target_ = target;
    int32_t error = 0;
    camera_ = VRInterface<IVRTrackedCamera>(VRTrackedCameraVersion, &error);
    bool has = false;
    uint32_t width = 0, height = 0, size = 0;
    // The chain ends at the first failure, so the stream is acquired only after the checks before
    // it have passed; a handle of 0 counts as failure.
    bool ok = camera_ && target_ && target_->targetView && camera_->HasCamera(VRHeadsetIndex, &has) == VRCameraNone &&
              has && camera_->GetCameraFrameSize(VRHeadsetIndex, VRFrameUndistorted, &width, &height, &size) ==
                         VRCameraNone &&
              camera_->AcquireVideoStreamingService(VRHeadsetIndex, &streaming_) == VRCameraNone && streaming_ != 0;
    if (ok) {
        std::string log;
        const GLuint vs = zarn::platform::CompileGlShader(GL_VERTEX_SHADER, CameraVertexShader, &log);
        const GLuint ps = zarn::platform::CompileGlShader(GL_FRAGMENT_SHADER, CameraPixelShader, &log);
        program_.reset(vs && ps ? zarn::platform::LinkGlProgram(vs, ps, &log) : 0);
        if (vs)
            glDeleteShader(vs);
        if (ps)
            glDeleteShader(ps);
        ok = static_cast<bool>(program_);
    }
    if (ok) {
        GLuint name = 0;
        glCreateSamplers(1, &name);
        sampler_.reset(name);
        glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        for (const GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            glSamplerParameteri(name, wrap, GL_REPEAT);
        glCreateFramebuffers(1, &name);
        framebuffer_.reset(name);
        glNamedFramebufferTexture(name, GL_COLOR_ATTACHMENT0, target_->name.get(), 0);
        targetWidth_ = static_cast<uint32_t>(target_->width);
        targetHeight_ = static_cast<uint32_t>(target_->height);
        glCreateBuffers(1, &name);
        vertexBuffer_.reset(name);
        glNamedBufferStorage(name, sizeof Quad, Quad, 0);
        glCreateVertexArrays(1, &name);
        vertexArray_.reset(name);
        glVertexArrayVertexBuffer(name, 0, vertexBuffer_.get(), 0, sizeof(QuadVertex));
        glEnableVertexArrayAttrib(name, 0);
        glVertexArrayAttribFormat(name, 0, 3, GL_FLOAT, GL_FALSE, 0);
        glVertexArrayAttribBinding(name, 0, 0);
        glEnableVertexArrayAttrib(name, 3);
        glVertexArrayAttribFormat(name, 3, 2, GL_FLOAT, GL_FALSE, 12);
        glVertexArrayAttribBinding(name, 3, 0);
        glCreateBuffers(1, &name);
        constantBuffer_.reset(name);
        // Execute rewrites this buffer with glNamedBufferSubData, which needs the dynamic storage
        // flag; the quad's data stays fixed and its storage has no flags.
        glNamedBufferStorage(name, sizeof cameraData, cameraData, GL_DYNAMIC_STORAGE_BIT);
        ok = glCheckNamedFramebufferStatus(framebuffer_.get(), GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    if (!ok) {
        Stop();
        return false;
    }
    const float waiting[4] = {0.7f, 0.125f, 0.3f, 1.0f};
    {
        const AllChannels all;
        glClearNamedFramebufferfv(framebuffer_.get(), GL_COLOR, 0, waiting);
    }
    // Set before the thread starts, because threadMain leaves its loop as soon as it reads false.
    running_.store(true);
    thread_ = std::thread(&TrackedCamera::threadMain, this);
    return true;
}

// Must not be called with listLock_ held: the function takes that lock itself, and the camera
// thread may be waiting for it while join waits for the thread.
void TrackedCamera::Stop()
{
    if (thread_.joinable()) {
        running_.store(false);
        thread_.join();
    }
    running_.store(false);
    {
        std::lock_guard<std::mutex> guard(listLock_);
        commandList_.reset();
    }
    releaseResources();
    // Comes after the join, since threadMain uses camera_ and streaming_ until it ends.
    if (camera_) {
        if (streaming_)
            camera_->ReleaseVideoStreamingService(streaming_);
        streaming_ = 0;
        camera_ = nullptr;
    }
}

void TrackedCamera::threadMain()
{
    // The first list carries the black clear of the whole target.
    auto pending = std::make_unique<CommandList>();
    pending->clear = true;
    // If the intrinsics call leaves them alone, these starting values give a field of 0 degrees
    // and keep the divisor off 0.
    float focal[2] = {1.0f, 1.0f}, centre[2] = {0.0f, 0.0f};
    camera_->GetCameraIntrinsics(VRHeadsetIndex, 0, VRFrameMaximumUndistorted, focal, centre);
    // Twice the angle from the optical axis to the picture's edge, taking the centre point as half
    // the picture. A centre of 300 with a focal length of 300 gives atan(1) = 45 degrees, so a
    // field of 90.
    const float fovX = 2.0f * std::atan(centre[0] / focal[0]) * DegreesPerRadian;
    const float fovY = 2.0f * std::atan(centre[1] / focal[1]) * DegreesPerRadian;
    std::vector<uint8_t> buffer;
    uint32_t lastSequence = 0;
    bool drawnOnce = false;
    while (running_.load()) {
        uint32_t width = 0, height = 0, sequence = 0;
        int32_t error = camera_->GetVideoStreamFrame(streaming_, VRFrameDistorted, buffer.data(),
                                                     static_cast<uint32_t>(buffer.size()), &width, &height, &sequence);
        // The buffer starts empty, so the first frame is expected to come this way: width and
        // height from the refused call size the buffer at four bytes a pixel, and the fetch is
        // repeated. A larger frame later takes the same path.
        if (error == VRCameraBufferTooSmall) {
            buffer.resize(static_cast<size_t>(width) * height * 4);
            error = camera_->GetVideoStreamFrame(streaming_, VRFrameDistorted, buffer.data(),
                                                 static_cast<uint32_t>(buffer.size()), &width, &height, &sequence);
        }
        // Without drawnOnce, a first frame numbered 0 would equal the starting lastSequence and be
        // skipped.
        if (error == VRCameraNone && (!drawnOnce || sequence != lastSequence)) {
            drawnOnce = true;
            lastSequence = sequence;
            // The target spans 360 by 180 degrees. A field of 90 by 90 gives uSize 0.25 and vSize
            // 0.5, so the rectangle runs from 0.375 to 0.625 across and from 0.25 to 0.75 down.
            const float uSize = fovX / 360.0f, vSize = fovY / 180.0f;
            const float data[8] = {0.5f - uSize * 0.5f, 0.5f - vSize * 0.5f, 0.5f + uSize * 0.5f,
                                   0.5f + vSize * 0.5f, uSize, vSize, 0.0f, 0.0f};
            std::memcpy(cameraData, data, sizeof data);
            pending->draw = true;
            // Copies this frame's bytes alone, as buffer keeps its length when a smaller frame
            // follows. The list's own copy leaves buffer free for the next fetch.
            pending->rgba.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(width) * height * 4);
            pending->width = width;
            pending->height = height;
            std::memcpy(pending->cameraData, data, sizeof data);
            // The render thread holds the lock from taking a list to the end of its
            // frame: no new list is finished meanwhile.
            std::lock_guard<std::mutex> guard(listLock_);
            commandList_ = std::move(pending);
            pending = std::make_unique<CommandList>();
        }
        std::this_thread::sleep_for(FramePoll);
    }
}

void TrackedCamera::Execute(const CommandList& list)
{
    if (!framebuffer_ || !program_)
        return;
    const AllChannels all;
    if (list.clear) {
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glClearNamedFramebufferfv(framebuffer_.get(), GL_COLOR, 0, black);
    }
    if (!list.draw || list.rgba.empty())
        return;
    // glTextureStorage2D fixes a texture's size for good, so a frame of another size needs a new
    // texture.
    if (!picture_ || pictureWidth_ != list.width || pictureHeight_ != list.height) {
        GLuint name = 0;
        glCreateTextures(GL_TEXTURE_2D, 1, &name);
        picture_.reset(name);
        glTextureStorage2D(name, 1, GL_RGBA8, static_cast<GLsizei>(list.width), static_cast<GLsizei>(list.height));
        pictureWidth_ = list.width;
        pictureHeight_ = list.height;
    }
    glTextureSubImage2D(picture_.get(), 0, 0, 0, static_cast<GLsizei>(list.width), static_cast<GLsizei>(list.height),
                        GL_RGBA, GL_UNSIGNED_BYTE, list.rgba.data());
    glNamedBufferSubData(constantBuffer_.get(), 0, sizeof list.cameraData, list.cameraData);
    // The pass changes GL state that the scene's drawing relies on: keep it.
    GLint framebuffer = 0, program = 0, vertexArray = 0, pipeline = 0;
    GLfloat viewport[4] = {};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glGetIntegerv(GL_PROGRAM_PIPELINE_BINDING, &pipeline);
    glGetFloati_v(GL_VIEWPORT, 0, viewport);
    const GLboolean cull = glIsEnabled(GL_CULL_FACE), blend = glIsEnabled(GL_BLEND),
                    depth = glIsEnabled(GL_DEPTH_TEST), stencil = glIsEnabled(GL_STENCIL_TEST);
    // With blending off, the shader's colours and its alpha of 1 replace the target's content
    // instead of mixing with it.
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_.get());
    glViewportIndexedf(0, 0.0f, 0.0f, static_cast<float>(targetWidth_), static_cast<float>(targetHeight_));
    glUseProgram(program_.get());
    glBindVertexArray(vertexArray_.get());
    glBindBufferBase(GL_UNIFORM_BUFFER, CameraUnit, constantBuffer_.get());
    glBindTextureUnit(CameraUnit, picture_.get());
    glBindSampler(CameraUnit, sampler_.get());
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindTextureUnit(CameraUnit, 0);
    glBindSampler(CameraUnit, 0);
    // A current program takes precedence over a bound pipeline, so the saved program, even if it
    // is 0, has to return before a pipeline bound earlier takes effect again.
    glUseProgram(static_cast<GLuint>(program));
    glBindProgramPipeline(static_cast<GLuint>(pipeline));
    glBindVertexArray(static_cast<GLuint>(vertexArray));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    glViewportIndexedf(0, viewport[0], viewport[1], viewport[2], viewport[3]);
    const std::pair<GLenum, GLboolean> states[] = {
        {GL_CULL_FACE, cull}, {GL_BLEND, blend}, {GL_DEPTH_TEST, depth}, {GL_STENCIL_TEST, stencil}};
    for (const auto& [state, on] : states) {
        if (on)
            glEnable(state);
        else
            glDisable(state);
    }
}
