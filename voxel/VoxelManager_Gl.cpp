// The GL side of the voxel view: objects made by Init on the render thread, and
// Render, which uploads the newest packets once and replays them per eye. A list is
// drawn in as few draws as its blocks allow: each point carries its block's index and
// the geometry stage reads that block's constants from a buffer texture, so blocks in
// a row that share the program, the colour map, the depth map and the light shares go
// in one draw.
#include <algorithm>
#include <cstring>

#include "voxel/GlPrograms.h"
#include "voxel/VoxelManager.h"
#include "voxel/VoxelShaders.h"

using namespace zarn::platform;

namespace {
enum Binding : GLuint { BindProjection = 0, BindView = 1, BindWorld = 2, BindEnvironment = 4, BindColor = 5 };
// Texture units: the depth map, the grids and the block constants.
enum Unit : GLint { UnitDepth = 0, UnitGrid = 1, UnitBlocks = 2 };
// Block indices go to the GL as 16 bits: a list holds one worker's blocks of a frame,
// two layers of 1000 cells or the finished sprites.
static_assert(VoxelManager::FinishedSpriteCapacity <= 65535 && 2 * 1000 <= 65535);
}

// The GL objects behind RenderGpu. Making, filling and destroying them are GL calls, so the
// context has to be current in CreateGpuObjects, RenderGpu and ReleaseGpuObjects alike.
class VoxelGpu {
public:
    // The GL copy of one worker's list: the points of its blocks in one buffer, a parallel buffer
    // with a block index per point, the grids in one texture and the block constants behind a
    // buffer texture.
    struct Uploaded {
        const VoxelDrawList* list = nullptr;
        GlBuffer points, blockIndices, blocks;
        GlTexture grid, blockTexture;
        GlVertexArray vertexArray;
        // The staging of the last upload, kept for the next (render thread only): a
        // list comes every frame, and fresh buffers of this size are mapped anew.
        std::vector<uint8_t> atlas, blocksStaging;
        std::vector<uint16_t> indexStaging;
    };
    GLint maxTextureSize = 2048;
    GlProgram programs[4];
    GLint ambientLocation[4] = {}, reflectiveLocation[4] = {};
    GlTexture defaultDepth;
    GlSampler depthSampler;
    GlBuffer environment, view, world;
    GlBuffer colorMaps[16];
    Uploaded uploaded[2];  // characters, sprites
    // The weak pointer lets a map die while its texture is cached; RenderGpu erases the entry on a
    // later pass.
    struct DepthTexture {
        std::weak_ptr<const VoxelDepthMap> owner;
        GlTexture texture;
    };
    std::map<uint64_t, DepthTexture> depthTextures;
    voxelobj::ObjFileRendererManager objects;
};

namespace {

HRESULT Fail(const char* message)
{
    LogHResultFormat("VoxelManager", GlFail, "%s", message);
    return GlFail;
}

GLuint LinkVoxelProgram(int32_t mode, std::string& log)
{
    const std::string geometry = voxelshaders::Geometry(mode);
    const GLuint program = LinkGlStages(
        {{GL_VERTEX_SHADER, voxelshaders::Vertex}, {GL_GEOMETRY_SHADER, geometry.c_str()}, {GL_FRAGMENT_SHADER, voxelshaders::Pixel}},
        log);
    if (!program)
        return 0;
    BindGlUniformBlocks(program, {{"cbProjection", BindProjection},
                                  {"cbView", BindView},
                                  {"cbWorld", BindWorld},
                                  {"cbEnvironmentData", BindEnvironment},
                                  {"cbColorData", BindColor}});
    // glUniform1i acts on the program in use. The units stay with the program, so setting them
    // once after linking is enough.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "depthMap"), UnitDepth);
    glUniform1i(glGetUniformLocation(program, "grid"), UnitGrid);
    glUniform1i(glGetUniformLocation(program, "blocks"), UnitBlocks);
    glUseProgram(0);
    return program;
}

// The texture of a script's depth map, made on first use; the default map for none.
GLuint DepthTexture(VoxelGpu& gpu, const std::shared_ptr<const VoxelDepthMap>& map)
{
    if (!map)
        return gpu.defaultDepth.get();
    // operator[] adds an empty entry for a new serial, and the empty texture name is the sign that
    // it still has to be filled. Filling leaves the new texture bound to the active unit, so a
    // caller has to bind what it wants afterwards.
    auto& entry = gpu.depthTextures[map->serial];
    if (!entry.texture) {
        GLuint name = 0;
        glGenTextures(1, &name);
        entry.texture.reset(name);
        entry.owner = map;
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RG32F, map->width, map->height, 0, GL_RG, GL_FLOAT, map->texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    return entry.texture.get();
}

// One upload per frame's list: points with their block's index, the grids (stacked
// into one texture) and the block constants.
void Upload(VoxelGpu& gpu, VoxelGpu::Uploaded& up, const VoxelDrawList& list)
{
    // Needs at least one draw, since the grid size is read from the first; RenderGpu skips empty
    // lists before it gets here.
    up.list = &list;
    GLuint name = 0;
    // The names and the attribute layout are made on the first upload. The vertex array remembers
    // the buffers by name, so glBufferData can replace their storage later without setting the
    // attributes again.
    if (!up.vertexArray) {
        glGenVertexArrays(1, &name);
        up.vertexArray.reset(name);
        for (GlBuffer* buffer : {&up.points, &up.blockIndices, &up.blocks}) {
            glGenBuffers(1, &name);
            buffer->reset(name);
        }
        for (GlTexture* texture : {&up.grid, &up.blockTexture}) {
            glGenTextures(1, &name);
            texture->reset(name);
        }
        glBindVertexArray(up.vertexArray.get());
        glBindBuffer(GL_ARRAY_BUFFER, up.points.get());
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glBindBuffer(GL_ARRAY_BUFFER, up.blockIndices.get());
        glEnableVertexAttribArray(1);
        glVertexAttribIPointer(1, 1, GL_UNSIGNED_SHORT, 2, nullptr);
        glBindVertexArray(0);
    }
    glBindBuffer(GL_ARRAY_BUFFER, up.points.get());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list.pixels.size() * sizeof(float)), list.pixels.data(),
                 GL_STREAM_DRAW);
    // The grids are tiled into one texture: tile i at column i % across, row i / across.
    const int32_t pitch = list.draws.front().gridPitch, rows = list.draws.front().gridRows;
    const size_t count = list.draws.size();
    // As many tiles side by side as the texture limit allows: with 1000 draws, a pitch of 8 and a
    // limit of 2048 there are 256 across and (1000 + 255) / 256 = 4 rows down. The pitch must not
    // be 0, and the grids of one list have to share the first draw's size.
    const size_t across = std::max<size_t>(1, std::min<size_t>(count, static_cast<size_t>(gpu.maxTextureSize / pitch)));
    const size_t down = (count + across - 1) / across;
    std::vector<uint8_t>& atlas = up.atlas;
    atlas.assign(across * down * static_cast<size_t>(pitch * rows), 0);
    std::vector<uint8_t>& blocks = up.blocksStaging;
    blocks.resize(count * sizeof(VoxelBlockData));
    std::vector<uint16_t>& indices = up.indexStaging;
    indices.resize(list.pixels.size() / 3);
    for (size_t i = 0; i < count; ++i) {
        const VoxelDraw& draw = list.draws[i];
        // With 256 tiles of 8 by 8 across, draw 300 is tile 44 of row 1 and starts at texel (352,
        // 8).
        const size_t tileX = (i % across) * static_cast<size_t>(pitch), tileY = (i / across) * static_cast<size_t>(rows);
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(&atlas[(tileY + static_cast<size_t>(r)) * across * static_cast<size_t>(pitch) + tileX],
                        &list.grids[draw.gridOffset + static_cast<size_t>(r * pitch)], static_cast<size_t>(pitch));
        // The list is shared and const, so the tile's origin goes into a copy of the constants, in
        // the fields dummy and padding[0]; that is how it travels to the GL with the block.
        VoxelBlockData data = draw.block;
        data.dummy = static_cast<int32_t>(tileX);
        data.padding[0] = static_cast<int32_t>(tileY);
        std::memcpy(&blocks[i * sizeof(VoxelBlockData)], &data, sizeof(data));
        // pixelOffset counts points, not floats. The points of a block get its position in the
        // list, which the static_assert above keeps within 16 bits.
        std::fill_n(indices.begin() + draw.pixelOffset, draw.pixelCount, static_cast<uint16_t>(i));
    }
    glBindBuffer(GL_ARRAY_BUFFER, up.blockIndices.get());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)), indices.data(),
                 GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_TEXTURE_BUFFER, up.blocks.get());
    glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(blocks.size()), blocks.data(), GL_STREAM_DRAW);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0 + UnitBlocks);
    glBindTexture(GL_TEXTURE_BUFFER, up.blockTexture.get());
    // The block constants go over bit for bit, seen as texels of four 32-bit integers; float
    // fields keep their bit pattern and are not converted.
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32I, up.blocks.get());
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, up.grid.get());
    // With the default alignment of 4, GL would expect a row of 30 bytes to take up 32; the atlas
    // has no such padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // An integer texture with a linear filter counts as incomplete, so both filters are set to
    // nearest.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8UI, static_cast<GLsizei>(across) * pitch, static_cast<GLsizei>(down) * rows, 0,
                 GL_RED_INTEGER, GL_UNSIGNED_BYTE, atlas.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

}  // namespace

HRESULT VoxelManager::CreateGpuObjects()
{
    // Built in a local object and moved to gpu_ at the very end, so a step that fails leaves gpu_
    // as it was and the objects made so far go with the local.
    auto gpu = std::make_shared<VoxelGpu>();
    GlTakeError();
    static const char* const Messages[4] = {"Can not create voxel geo-shader\n", "Can not create voxel edge geo-shader\n",
                                            "Can not create voxel smooth geo-shader\n",
                                            "Can not create voxel smooth geo-shader\n"};
    for (int32_t mode : {0, 2, 3, 1}) {
        std::string log;
        gpu->programs[mode].reset(LinkVoxelProgram(mode, log));
        if (!gpu->programs[mode]) {
            LogFormat("VoxelManager", "%s", log.c_str());
            return Fail(Messages[mode]);
        }
        gpu->ambientLocation[mode] = glGetUniformLocation(gpu->programs[mode].get(), "ambientProportion");
        gpu->reflectiveLocation[mode] = glGetUniformLocation(gpu->programs[mode].get(), "reflectiveProportion");
    }
    // The map for blocks without a script's depth map: 8 by 8 texels with front and back at 1.
    const float one[8 * 8 * 2] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    GLuint name = 0;
    glGenTextures(1, &name);
    gpu->defaultDepth.reset(name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RG32F, 8, 8, 0, GL_RG, GL_FLOAT, one);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (GlTakeError())
        return Fail("Can not create default depth texture\n");
    gpu->depthSampler.reset(MakeLinearClampSampler());
    if (GlTakeError())
        return Fail("Can not create sampler\n");
    if (CreateGlBuffer(GL_UNIFORM_BUFFER, 64, environment_, gpu->environment) < 0)
        return Fail("Can not create VoxelEnvironment buffer\n");
    if (CreateGlBuffer(GL_UNIFORM_BUFFER, 64, nullptr, gpu->view) < 0 ||
        CreateGlBuffer(GL_UNIFORM_BUFFER, 64, nullptr, gpu->world) < 0)
        return Fail("Can not create view buffer\n");
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &gpu->maxTextureSize);
    if (gpu->objects.Init() < 0)
        return Fail("Can not init obj-file renderer\n");
    // 16 colours of four floats are 256 bytes. Map 0 gets its contents here for good, as the later
    // uploads start at map 1.
    for (int32_t map = 0; map < 16; ++map)
        if (CreateGlBuffer(GL_UNIFORM_BUFFER, 256, colorMaps_[map], gpu->colorMaps[map]) < 0)
            return Fail("Can not create color-map-buffer");
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    gpu_ = std::move(gpu);
    return 0;
}

void VoxelManager::ReleaseGpuObjects()
{
    gpu_.reset();
}

VoxelMatrix VoxelManager::Render(const VoxelMatrix& view, const VoxelMatrix& base, bool rightEye)
{
    // Packets are taken on the left eye's call, so a right eye drawn after it shows the same
    // frame; drawn first, it would show the older one. An empty queue leaves the current lists in
    // place to be drawn again.
    if (!rightEye) {
        for (int32_t w = 0; w < WorkerCount; ++w) {
            WorkerState& state = workers_[static_cast<size_t>(w)];
            std::lock_guard<std::mutex> lock(state.queueLock);
            if (state.queue.empty())
                continue;
            FrameCommandLists& lists = state.queue.front();
            {
                std::lock_guard<std::mutex> current(currentLock_);
                current_[static_cast<size_t>(w)] = {lists.left, lists.right};
            }
            // The workers are visited in index order, so if both bring a world matrix the sprite
            // worker's replaces the characters'. Without one the last matrix stays.
            if (lists.hasWorld && w != ModelWorker)
                world_ = lists.world;
            state.queue.pop_front();
        }
    }
    if (gpu_)
        RenderGpu(view, base, rightEye);
    return world_;
}

void VoxelManager::RenderGpu(const VoxelMatrix& view, const VoxelMatrix& base, bool rightEye)
{
    VoxelGpu& gpu = *gpu_;
    {
        std::lock_guard<std::mutex> lock(lightLock_);
        if (colorMapsDirty_) {
            colorMapsDirty_ = false;
            for (int32_t map = 1; map < 16; ++map)
                if (colorMapDirty_[static_cast<size_t>(map)]) {
                    colorMapDirty_[static_cast<size_t>(map)] = false;
                    glBindBuffer(GL_UNIFORM_BUFFER, gpu.colorMaps[map].get());
                    glBufferSubData(GL_UNIFORM_BUFFER, 0, 256, colorMaps_[map]);
                }
        }
    }
    // Drop the textures of depth maps no cache or packet holds any more.
    for (auto it = gpu.depthTextures.begin(); it != gpu.depthTextures.end();)
        it = it->second.owner.expired() ? gpu.depthTextures.erase(it) : std::next(it);
    gpu.objects.PruneExpired();

    uint32_t camera = 0;
    {
        std::lock_guard<std::mutex> lock(managerLock_);
        camera = resources_.camera[rightEye ? 1 : 0];
    }
    const VoxelMatrix world = VoxelMultiply(base, world_);
    glBindBuffer(GL_UNIFORM_BUFFER, gpu.view.get());
    // Fresh storage per call, so draws of the other eye still in flight keep their matrix.
    glBufferData(GL_UNIFORM_BUFFER, 64, view.data(), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, gpu.world.get());
    glBufferData(GL_UNIFORM_BUFFER, 64, world.data(), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);

    // The caller's program, vertex array and cull state are put back at the end; the texture units
    // used here are left with nothing bound.
    GLint oldProgram = 0, oldVertexArray = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &oldProgram);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &oldVertexArray);
    const GLboolean cull = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    glBindBufferBase(GL_UNIFORM_BUFFER, BindProjection, camera);
    glBindBufferBase(GL_UNIFORM_BUFFER, BindView, gpu.view.get());
    glBindBufferBase(GL_UNIFORM_BUFFER, BindWorld, gpu.world.get());
    // The sampler replaces the texture's own filter settings on the depth unit. The grid unit has
    // none, so the nearest filter set in Upload counts there.
    glBindSampler(0, gpu.depthSampler.get());
    glBindSampler(1, 0);

    for (int32_t w : {CharWorker, SpriteWorker}) {
        std::shared_ptr<const VoxelDrawList> list;
        {
            std::lock_guard<std::mutex> lock(currentLock_);
            // Holding a reference keeps the worker from reusing the list during the draw, since
            // its Prepare looks for a count of 1.
            list = current_[static_cast<size_t>(w)][rightEye ? 1 : 0];
        }
        if (!list || list->draws.empty())
            continue;
        VoxelGpu::Uploaded& up = gpu.uploaded[w];
        // Both eyes of a packet share one list, so the right eye finds the left eye's upload.
        if (up.list != list.get())
            Upload(gpu, up, *list);
        glBindBuffer(GL_UNIFORM_BUFFER, gpu.environment.get());
        glBufferSubData(GL_UNIFORM_BUFFER, 0, 64, list->environment);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        glBindBufferBase(GL_UNIFORM_BUFFER, BindEnvironment, gpu.environment.get());
        glBindVertexArray(up.vertexArray.get());
        glActiveTexture(GL_TEXTURE0 + UnitBlocks);
        glBindTexture(GL_TEXTURE_BUFFER, up.blockTexture.get());
        glActiveTexture(GL_TEXTURE0 + UnitGrid);
        glBindTexture(GL_TEXTURE_2D, up.grid.get());
        // The depth unit stays active through the loop, as DepthTexture and the bind before the
        // draw work on the active unit.
        glActiveTexture(GL_TEXTURE0 + UnitDepth);
        // Blocks in a row with the same program, colour map, depth map and light shares
        // are one draw: their points follow each other, and the GL keeps their order
        // within it.
        const std::vector<VoxelDraw>& draws = list->draws;
        // Kept from block to block, starting at program 0: modes 2, -1, 0 draw with programs 2, 2
        // and 0.
        int32_t mode = 0;
        for (size_t i = 0; i < draws.size();) {
            const VoxelDraw& draw = draws[i];
            if (draw.voxelMode >= 0 && draw.voxelMode <= 3)
                mode = draw.voxelMode;  // other values keep the previous block's program
            const GLuint depth = DepthTexture(gpu, draw.depth);
            size_t end = i + 1;
            uint32_t count = draw.pixelCount;
            for (; end < draws.size(); ++end) {
                const VoxelDraw& next = draws[end];
                const bool sameMode = next.voxelMode == mode || next.voxelMode < 0 || next.voxelMode > 3;
                // The points must follow on without a gap: a draw at offset 0 with 64 points can
                // take in one at offset 64. Colour maps wrap at 16, so 17 means 1. For depth maps
                // the pointer of the neighbour, which already matched, is compared first and saves
                // the texture lookup.
                if (!sameMode || next.pixelOffset != draw.pixelOffset + count ||
                    (next.colorMap & 15) != (draw.colorMap & 15) ||
                    next.block.ambientProportion != draw.block.ambientProportion ||
                    next.block.reflectiveProportion != draw.block.reflectiveProportion ||
                    (next.depth != draws[end - 1].depth && DepthTexture(gpu, next.depth) != depth))
                    break;
                count += next.pixelCount;
            }
            glUseProgram(gpu.programs[mode].get());
            glUniform1f(gpu.ambientLocation[mode], draw.block.ambientProportion);
            glUniform1f(gpu.reflectiveLocation[mode], draw.block.reflectiveProportion);
            glBindBufferBase(GL_UNIFORM_BUFFER, BindColor, gpu.colorMaps[draw.colorMap & 15].get());
            // Bound again here, because looking up a neighbour's depth map may have left another
            // texture on this unit.
            glBindTexture(GL_TEXTURE_2D, depth);
            glDrawArrays(GL_POINTS, static_cast<GLint>(draw.pixelOffset), static_cast<GLsizei>(count));
            i = end;
        }
    }
    glActiveTexture(GL_TEXTURE0 + UnitBlocks);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(0, 0);

    std::shared_ptr<const VoxelDrawList> models;
    {
        std::lock_guard<std::mutex> lock(currentLock_);
        models = current_[ModelWorker][rightEye ? 1 : 0];
    }
    if (models && !models->models.empty()) {
        // Models follow the script's light at once, even while an old packet is drawn again. The
        // copy frees the lock before the draws, so the script thread need not wait for them; the
        // direction is at the front and the ambient colour at index 4.
        float environment[16];
        {
            std::lock_guard<std::mutex> lock(lightLock_);
            std::memcpy(environment, environment_, sizeof(environment));
        }
        for (const VoxelModelDraw& draw : models->models)
            gpu.objects.Draw(draw.model, draw.transform.data(), environment, environment + 4);
    }
    glBindVertexArray(static_cast<GLuint>(oldVertexArray));
    glUseProgram(static_cast<GLuint>(oldProgram));
    if (cull)
        glEnable(GL_CULL_FACE);
}
