#include "vr/VRVoxelEngines.h"

#include <cstring>

#include "vr/DXWindow.h"

using namespace zarn::platform;

namespace {

VoxelMatrix TurnedForEngines(const Matrix4& m)
{
    VoxelMatrix out;
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c)
            out[static_cast<size_t>(r * 4 + c)] = m.m[c][r];
    return out;
}

}  // namespace

VRVoxelEngines::VRVoxelEngines(IVoxelManagerCallback* callback) : callback_(callback)
{
    particleWorld_[0] = particleWorld_[1] = VoxelIdentity();
}

VRVoxelEngines::~VRVoxelEngines()
{
    StopThreads();
    Stop();
}

HRESULT VRVoxelEngines::Init(const std::string& dataFolder, int32_t mode, DXWindow*)
{
    return voxels_.Init(dataFolder, mode, callback_);
}

void VRVoxelEngines::SetResources(const VREyeTargets& targets, const SceneBlendState*)
{
    // The window's projection buffers hold the transposed matrix its shaders read;
    // the voxel shaders read the rows as they are, so each eye gets a turned copy.
    VoxelWindowResources resources;
    for (int32_t eye = 0; eye < 2; ++eye) {
        resources.target[static_cast<size_t>(eye)] = targets.colour[eye] != nullptr;
        cameras_[eye].reset();
        const GpuBuffer* source = targets.projection[eye];
        if (!source || !source->name || source->size < 64)
            continue;
        float transposed[16];
        glGetNamedBufferSubData(source->name.get(), 0, sizeof transposed, transposed);
        float rows[16];
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t c = 0; c < 4; ++c)
                rows[r * 4 + c] = transposed[c * 4 + r];
        GLuint name = 0;
        glCreateBuffers(1, &name);
        glNamedBufferData(name, sizeof rows, rows, GL_STATIC_DRAW);
        cameras_[eye].reset(name);
        resources.camera[static_cast<size_t>(eye)] = name;
    }
    // No rasterizer state: the window never resizes its eyes, so the workers need not
    // be asked to let go of them.
    resources.rasterizer = false;
    voxels_.SetResources(resources);
}

Matrix4 VRVoxelEngines::Render(const Matrix4& view, const Matrix4& world, int32_t eye)
{
    const size_t e = eye ? 1 : 0;
    const VoxelMatrix base = TurnedForEngines(world);
    const VoxelMatrix voxelWorld = voxels_.Render(TurnedForEngines(view), base, e == 1);
    particleWorld_[e] = VoxelMultiply(base, voxelWorld);
    glBindVertexArray(0);
    glUseProgram(0);
    Matrix4 out;
    std::memcpy(out.m, voxelWorld.data(), sizeof out.m);
    return out;
}

void VRVoxelEngines::ReleaseResources()
{
    voxels_.ReleaseResources();
}

void VRVoxelEngines::StopThreads()
{
    voxels_.StopThreads();
    for (GlBuffer& camera : cameras_)
        camera.reset();
}

HRESULT VRVoxelEngines::Init(DXWindow*)
{
    return particles_.Init();
}

void VRVoxelEngines::SetResources(const VREyeTargets& targets)
{
    particles_.SetResources(targets.colour[0] != nullptr, targets.colour[1] != nullptr);
}

void VRVoxelEngines::Render(const Matrix4& projection, const Matrix4& view, const Matrix4&, int32_t eye)
{
    const size_t e = eye ? 1 : 0;
    particles_.Render(TurnedForEngines(projection).data(), TurnedForEngines(view).data(), particleWorld_[e].data(),
                      e == 1);
    glBindVertexArray(0);
    glUseProgram(0);
}

void VRVoxelEngines::WaitIdle()
{
    // The effects' worker records between frames only; Stop, which the window calls
    // next, joins it.
}

void VRVoxelEngines::Stop()
{
    particles_.Stop();
}
