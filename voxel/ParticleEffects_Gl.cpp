// The GL side of the particle effects: a compute pass steps every particle's state
// (left eye), a point draw expands the living ones into textured squares.
#include <cstring>

#include "platform/GlContext.h"
#include "voxel/GlPrograms.h"
#include "voxel/ParticleEffects.h"

using namespace zarn::platform;

namespace {

// Each particle owns five vec4s in state and three in drawn: particle 2 starts at state[10] and
// drawn[6]. An expired age goes back to 0, and age 0 means birth unless StopNew is set. The values
// are copied to drawn before the move, so a newborn appears at its birth point. Ages count in
// milliseconds, while motion uses dt in seconds. Neighbours share random texels, as each reads
// four starting at its own index. The uniform block must keep the field order of
// ParticleConfigData.
const char* const StepProgram = R"(#version 430
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer StateBuffer { vec4 state[]; };
layout(std430, binding = 1) buffer DrawBuffer { vec4 drawn[]; };
layout(std430, binding = 2) readonly buffer RandomBuffer { vec4 randomTexels[]; };
layout(std140, binding = 1) uniform ParticleConfigData {
    float TimeSpan; float TimeNow; float SizeAcceleration; float ParticleSize;
    vec4 DirectionAcceleration; vec4 Gravity; vec4 ColorAcceleration; vec4 RandomDirection; vec4 RandomColor;
    vec4 RandomPosition; float RandomSize; int StopNew; int Restart; float MaxTextures;
    vec4 EmitterPosition; vec4 ParticleDirection; vec4 ParticleColor;
};
uniform int particleCount;
void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= uint(particleCount))
        return;
    uint b = i * 5u;
    vec4 position = state[b], direction = state[b + 1u], sizes = state[b + 2u], colour = state[b + 3u], age = state[b + 4u];
    if (age.x >= age.y)
        age.x = 0.0;
    if (Restart == 1) {
        age.x = 0.0;
        age.z = 0.0;
    }
    if (age.x <= 0.0 && StopNew == 0) {
        vec4 r0 = randomTexels[i], r1 = randomTexels[i + 1u], r2 = randomTexels[i + 2u], r3 = randomTexels[i + 3u];
        position = RandomPosition * r0 + EmitterPosition;
        direction = RandomDirection * r1 + ParticleDirection;
        sizes.x = RandomSize * r2.x + ParticleSize;
        colour = RandomColor * r3 + ParticleColor;
        age.w = abs(r2.y) * MaxTextures;
    }
    drawn[i * 3u] = position;
    drawn[i * 3u + 1u] = colour;
    drawn[i * 3u + 2u] = vec4(sizes.x, age.w, 0.0, 0.0);
    float dt = TimeSpan * 0.001;
    position += direction * dt;
    direction = (direction + Gravity * dt) * ((1.0 - DirectionAcceleration) * dt + DirectionAcceleration);
    colour = clamp(colour + ColorAcceleration * dt, 0.0, 1.0);
    sizes.x = clamp(sizes.x + SizeAcceleration * dt, 0.0, 1.0);
    age.x += TimeSpan;
    age.z += 1.0;
    state[b] = position;
    state[b + 1u] = direction;
    state[b + 2u] = sizes;
    state[b + 3u] = colour;
    state[b + 4u] = age;
}
)";

// There are no vertex attributes: the vertex number picks the particle's three vec4s from the
// buffer the compute pass filled. The position set here is replaced in the geometry stage.
const char* const DrawVertex = R"(#version 430
layout(std430, binding = 1) readonly buffer DrawBuffer { vec4 drawn[]; };
out vec4 vPosition;
out vec4 vColour;
out vec2 vSize;
void main()
{
    int i = gl_VertexID;
    vPosition = drawn[i * 3];
    vColour = drawn[i * 3 + 1];
    vSize = drawn[i * 3 + 2].xy;
    gl_Position = vPosition;
}
)";

// A particle with no size or no alpha emits nothing, so dead points cost no pixels. Size is half
// the edge: 0.025 gives a square 0.05 wide. The corners are added after World and before View, so
// the square lies in the world's x-y plane and World does not scale it.
const char* const DrawGeometry = R"(#version 430
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;
layout(std140, binding = 0) uniform cbWorldViewProjection {
    mat4 World; mat4 View; mat4 Projection; mat4 DummyMatrix1; int UpdateParticleStates;
};
in vec4 vPosition[];
in vec4 vColour[];
in vec2 vSize[];
out vec2 uv;
out vec4 colour;
out vec3 normal;
flat out float selector;
void main()
{
    float size = vSize[0].x;
    if (size <= 0.0 || vColour[0].a <= 0.0)
        return;
    vec4 p = World * vec4(vPosition[0].xyz, 1.0);
    const vec2 corners[4] = vec2[4](vec2(-1, 1), vec2(-1, -1), vec2(1, 1), vec2(1, -1));
    const vec2 uvs[4] = vec2[4](vec2(0, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1));
    for (int k = 0; k < 4; ++k) {
        gl_Position = Projection * (View * (p + vec4(corners[k] * size, 0.0, 0.0)));
        uv = uvs[k];
        colour = vColour[0];
        normal = vec3(0, 0, -1);
        selector = vSize[0].y;
        EmitVertex();
    }
    EndPrimitive();
}
)";

// The selector is compared in steps of 1, so 1.2 reads texture1. Pixels with alpha below 0.01 are
// discarded because depth writing is on while drawing; otherwise a square's empty corners would
// hide what is drawn behind them later.
const char* const DrawPixel = R"(#version 430
layout(binding = 0) uniform sampler2D texture0;
layout(binding = 1) uniform sampler2D texture1;
layout(binding = 2) uniform sampler2D texture2;
layout(binding = 3) uniform sampler2D texture3;
in vec2 uv;
in vec4 colour;
in vec3 normal;
flat in float selector;
out vec4 result;
void main()
{
    vec4 c;
    if (selector < 1.0)
        c = texture(texture0, uv);
    else if (selector < 2.0)
        c = texture(texture1, uv);
    else if (selector < 3.0)
        c = texture(texture2, uv);
    else
        c = texture(texture3, uv);
    result = c * colour;
    if (result.a < 0.01)
        discard;
}
)";

// Matches the geometry shader's uniform block: four matrices of 64 bytes, then one int padded to
// 16 bytes, 272 in total. A change here needs the same change in the shader.
struct Matrices {
    float World[16], View[16], Projection[16], Dummy[16];
    int32_t UpdateParticleStates, Dummy2, Dummy3, Dummy4;
};
static_assert(sizeof(Matrices) == 272);

}  // namespace

class ParticleGpu {
public:
    struct Slot {
        // Weak, so this map does not keep a deleted effect's particle data alive. Render drops
        // entries whose owner has expired.
        std::weak_ptr<ParticleGpuSlot> owner;
        GlBuffer state, drawn, random, config;
    };
    GlProgram step, draw;
    GLint countLocation = -1;
    GlBuffer matrices;
    GlSampler sampler;
    GlVertexArray empty;
    std::array<GlTexture, ParticleTextureCount> textures;
    GlTexture transparent;
    std::map<const ParticleGpuSlot*, Slot> slots;

    // Creates an effect's buffers at its first use, which puts the GL work on the render thread
    // instead of the thread that created the effect.
    Slot& Get(const std::shared_ptr<ParticleGpuSlot>& owner)
    {
        Slot& slot = slots[owner.get()];
        // The key is a bare address, which a new slot may get after an old one was freed.
        // Comparing the owner catches that, and a fresh entry also fails the test, so both get new
        // buffers below.
        if (slot.owner.lock() == owner)
            return slot;
        slot = Slot{};
        slot.owner = owner;
        CreateGlBuffer(GL_SHADER_STORAGE_BUFFER, owner->initialState.size() * sizeof(float), owner->initialState.data(),
                       slot.state);
        // Twelve floats are the three vec4s per particle that the shaders expect. Zeros mean size
        // 0, so nothing shows if this buffer is drawn before a compute pass has filled it.
        std::vector<float> zeros(static_cast<size_t>(owner->count) * 12, 0.0f);
        CreateGlBuffer(GL_SHADER_STORAGE_BUFFER, zeros.size() * sizeof(float), zeros.data(), slot.drawn);
        CreateGlBuffer(GL_SHADER_STORAGE_BUFFER, owner->initialRandom.size() * sizeof(float),
                       owner->initialRandom.data(), slot.random);
        CreateGlBuffer(GL_UNIFORM_BUFFER, sizeof(ParticleConfigData), nullptr, slot.config);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        return slot;
    }
};

// With gpu false no GL call is made: the worker still records and Render still paces it, but
// nothing is drawn. With gpu true a context must be current. A failure returns before the worker
// starts.
HRESULT ParticleEffectManager::Init(bool gpu)
{
    if (gpu) {
        int32_t major = 0, minor = 0;
        GlVersion(major, minor);
        auto objects = std::make_shared<ParticleGpu>();
        std::string log;
        // Turns the version into one number: 4.2 becomes 42 and is refused, 4.3 becomes 43 and
        // passes. Compute shaders and storage buffers are core from 4.3.
        if (major * 10 + minor < 43) {
            LogHResultFormat("ParticleEffectManager", GlFail, "Particles need OpenGL 4.3, the driver has %d.%d\n", major,
                             minor);
            return GlFail;
        }
        objects->step.reset(LinkGlStages({{GL_COMPUTE_SHADER, StepProgram}}, log));
        objects->draw.reset(
            LinkGlStages({{GL_VERTEX_SHADER, DrawVertex}, {GL_GEOMETRY_SHADER, DrawGeometry}, {GL_FRAGMENT_SHADER, DrawPixel}},
                       log));
        if (!objects->step || !objects->draw) {
            LogFormat("ParticleEffectManager", "%s", log.c_str());
            LogHResultFormat("ParticleEffectManager", GlFail, "Failed to create particle shaders\n");
            return GlFail;
        }
        objects->countLocation = glGetUniformLocation(objects->step.get(), "particleCount");
        if (CreateGlBuffer(GL_UNIFORM_BUFFER, sizeof(Matrices), nullptr, objects->matrices) < 0)
            return GlFail;
        objects->sampler.reset(MakeLinearClampSampler());
        GLuint name = 0;
        glGenVertexArrays(1, &name);
        objects->empty.reset(name);
        // One round more than there are pictures: 0 to 15 fill the textures, and 16 makes the
        // single transparent pixel. Texture entries from 16 up stay empty, and Render uses the
        // transparent one for them.
        for (int32_t i = 0; i <= ParticleShapeCount; ++i) {
            const ParticleShape shape = i < ParticleShapeCount ? DrawParticleShape(i) : ParticleShape{1, {0, 0, 0, 0}};
            glGenTextures(1, &name);
            (i < ParticleShapeCount ? objects->textures[static_cast<size_t>(i)] : objects->transparent).reset(name);
            glBindTexture(GL_TEXTURE_2D, name);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, shape.size, shape.size, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         shape.rgba.data());
            // Only level 0 is uploaded. Ending the range there keeps the texture complete even
            // under GL's default minifying filter, which expects mipmaps.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        if (const HRESULT hr = GlTakeError(); hr < 0) {
            LogHResultFormat("ParticleEffectManager", hr, "Failed to LoadTextureFromResource for ParticleEffectManager\n");
            return hr;
        }
        gpu_ = std::move(objects);
    }
    {
        std::lock_guard<std::mutex> lock(signalLock_);
        // Cleared before the thread starts, because a stop_ left from an earlier Stop would end
        // the new worker at once.
        stop_ = start_ = done_ = false;
    }
    firstEye_ = true;
    // Assigning over a thread that is still joinable terminates the program, so call Stop before a
    // second Init.
    worker_ = std::thread([this] { WorkerLoop(); });
    return 0;
}

// Call it for the left eye first in each frame. The left call steps the particles and, at its end,
// asks for the next recording; the right call draws from what the left one left in the buffers.
void ParticleEffectManager::Render(const float* projection, const float* view, const float* world, bool rightEye)
{
    if (!worker_.joinable())
        return;
    const bool hasEffects = GetEffectCount() > 0;
    if (!rightEye) {
        // Nothing has been recorded yet, so this left call just starts the worker and returns. The
        // left call of the next frame is the first to step the particles.
        if (firstEye_) {
            if (hasEffects) {
                {
                    std::lock_guard<std::mutex> lock(signalLock_);
                    start_ = true;
                }
                signalCv_.notify_all();
                firstEye_ = false;
            }
            return;
        }
        if (!hasEffects) {
            // With no effects left no new recording is requested, so the worker sleeps. The next
            // effect goes through the first-frame path again.
            firstEye_ = true;
            return;
        }
    } else if (firstEye_) {
        return;  // nothing recorded is in flight
    }
    {
        std::unique_lock<std::mutex> lock(signalLock_);
        // Counts the calls that found the worker still busy, before the wait itself.
        if (!done_ && !stop_)
            ++waits_;
        // stop_ is part of the condition so that a Stop during the wait releases the render
        // thread.
        signalCv_.wait(lock, [this] { return done_ || stop_; });
        if (stop_)
            return;
    }
    std::shared_ptr<const ParticleList> list;
    {
        std::lock_guard<std::mutex> lock(listLock_);
        // Copying the pointer under the lock keeps this list alive while it is drawn, even if the
        // worker publishes a new one.
        list = lists_[rightEye ? 1 : 0];
    }
    if (gpu_ && list && !list->empty()) {
        ParticleGpu& g = *gpu_;
        // Frees the buffers of effects that neither the manager nor a recorded list holds any
        // more. erase returns the next position, so the walk stays valid.
        for (auto it = g.slots.begin(); it != g.slots.end();)
            it = it->second.owner.expired() ? g.slots.erase(it) : std::next(it);
        Matrices m{};
        // The matrices come in row-major for row vectors and are copied unchanged. GLSL reads the
        // same bytes column by column, which transposes them, so the shader can multiply with the
        // vector on the right.
        std::memcpy(m.World, world, sizeof(m.World));
        std::memcpy(m.View, view, sizeof(m.View));
        std::memcpy(m.Projection, projection, sizeof(m.Projection));
        m.UpdateParticleStates = rightEye ? 0 : 1;
        glBindBuffer(GL_UNIFORM_BUFFER, g.matrices.get());
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(m), &m);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);

        // The window draws other things in the same context, so the program, vertex array, blend,
        // depth and cull settings read here are put back after the loop.
        GLint oldProgram = 0, oldVertexArray = 0, oldBlendSrc = 0, oldBlendDst = 0, oldDepthFunc = 0;
        GLboolean oldDepthMask = GL_TRUE;
        glGetIntegerv(GL_CURRENT_PROGRAM, &oldProgram);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &oldVertexArray);
        glGetIntegerv(GL_BLEND_SRC_RGB, &oldBlendSrc);
        glGetIntegerv(GL_BLEND_DST_RGB, &oldBlendDst);
        glGetIntegerv(GL_DEPTH_FUNC, &oldDepthFunc);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &oldDepthMask);
        const GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST), cull = glIsEnabled(GL_CULL_FACE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        glDisable(GL_CULL_FACE);
        // A core profile refuses to draw without a vertex array bound, even when the shader takes
        // no attributes.
        glBindVertexArray(g.empty.get());
        for (const ParticlePacket& packet : *list) {
            ParticleGpu::Slot& slot = g.Get(packet.slot);
            if (!packet.random.empty()) {
                // Both eyes' lists pass through here, so texels are uploaded whichever eye's
                // packet carries them. The size is capped at the buffer's original length.
                glBindBuffer(GL_SHADER_STORAGE_BUFFER, slot.random.get());
                glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0,
                                static_cast<GLsizeiptr>(std::min(packet.random.size(), packet.slot->initialRandom.size()) *
                                                        sizeof(float)),
                                packet.random.data());
                glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
            }
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, slot.state.get());
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, slot.drawn.get());
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, slot.random.get());
            // The packet's active count may be below the number created, so a lower intensity
            // steps and draws just the first particles of the buffer.
            const int32_t count = std::min(packet.activeCount, packet.slot->count);
            // Stepping in the left call alone keeps both eyes at the same moment; a second pass
            // would move the particles twice per frame.
            if (!rightEye && count > 0) {
                glBindBuffer(GL_UNIFORM_BUFFER, slot.config.get());
                glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(ParticleConfigData), &packet.config);
                glBindBuffer(GL_UNIFORM_BUFFER, 0);
                // Binding 1 is the step constants and binding 0 the matrices, as the shaders
                // declare. Uniform and storage buffers number their bindings separately, so these
                // do not clash with the storage buffers at 0 to 2.
                glBindBufferBase(GL_UNIFORM_BUFFER, 1, slot.config.get());
                glUseProgram(g.step.get());
                glUniform1i(g.countLocation, count);
                // Rounds up to whole groups of 64: 50 particles need 1 group, 65 need 2. The
                // shader returns early for the surplus invocations.
                glDispatchCompute(static_cast<GLuint>((count + 63) / 64), 1, 1);
                // Without the barrier the vertex shader could read drawn before the compute writes
                // are visible; the next dispatch reads state under the same rule.
                glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
            }
            glUseProgram(g.draw.get());
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, g.matrices.get());
            for (int32_t t = 0; t < 4; ++t) {
                const int32_t index = packet.textures[static_cast<size_t>(t)];
                // Index -1 and numbers without a picture both end at the transparent texture,
                // whose pixels the fragment shader discards.
                const GLuint texture = index >= 0 && index < ParticleTextureCount && g.textures[static_cast<size_t>(index)]
                                           ? g.textures[static_cast<size_t>(index)].get()
                                           : g.transparent.get();
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(t));
                glBindTexture(GL_TEXTURE_2D, texture);
                // The sampler object overrides the texture's own filter and wrap settings on this
                // unit.
                glBindSampler(static_cast<GLuint>(t), g.sampler.get());
            }
            if (count > 0)
                glDrawArrays(GL_POINTS, 0, count);
        }
        // These units are emptied, not restored, so later code must bind its own textures. A
        // sampler left bound would override the settings of whatever texture is bound there next.
        for (GLuint t = 0; t < 4; ++t) {
            glActiveTexture(GL_TEXTURE0 + t);
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindSampler(t, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindVertexArray(static_cast<GLuint>(oldVertexArray));
        glUseProgram(static_cast<GLuint>(oldProgram));
        glBlendFunc(static_cast<GLenum>(oldBlendSrc), static_cast<GLenum>(oldBlendDst));
        glDepthFunc(static_cast<GLenum>(oldDepthFunc));
        glDepthMask(oldDepthMask);
        if (!blend)
            glDisable(GL_BLEND);
        if (!depth)
            glDisable(GL_DEPTH_TEST);
        if (cull)
            glEnable(GL_CULL_FACE);
    }
    // One request per frame, made after this eye is drawn. It also runs when the list was null or
    // empty, so recording goes on until an effect has something to show.
    if (!rightEye) {
        {
            std::lock_guard<std::mutex> lock(signalLock_);
            start_ = true;
        }
        signalCv_.notify_all();
    }
}

// Needs the GL context, so call it on the render thread. It returns false until a packet of the
// effect has been through Render, as that is what creates the buffers.
bool ParticleEffectManager::ReadState(ParticleEffectHandle handle, std::vector<float>& state)
{
    if (!gpu_)
        return false;
    const ParticleGpuSlot* key = nullptr;
    {
        std::lock_guard<std::mutex> lock(effectsLock_);
        ParticleEffect* e = Find(handle);
        if (!e)
            return false;
        // After the lock is released this pointer serves only as a map key and is not
        // dereferenced, so a Delete in between does no harm.
        key = e->GetSlot().get();
    }
    const auto found = gpu_->slots.find(key);
    if (found == gpu_->slots.end())
        return false;
    // Holding the owner keeps the particle data alive while its size is read, and the check
    // refuses an entry whose effect is already gone.
    auto owner = found->second.owner.lock();
    if (!owner)
        return false;
    // Twenty floats per particle: 50 particles give 1000 floats, in the order of the initial
    // state.
    state.resize(owner->initialState.size());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, found->second.state.get());
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(state.size() * sizeof(float)), state.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return true;
}
