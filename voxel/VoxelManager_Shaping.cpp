// What the workers do with one finished block: ask the script, fetch depth maps and
// models, and record the block's draw.
#include <atomic>
#include <cstring>

#include "voxel/VoxelManager.h"

namespace {
// Shared by the workers, so each map gets its own number even when several are built at once; the
// first gets 1.
std::atomic<uint64_t> nextDepthSerial{1};
}

// Interleaves the two depth arrays into front/back pairs and turns the rows upside down, so the
// last input row comes first. Both arrays must hold width * height floats. On bad arguments it
// returns the invalid-argument code and leaves `out` as it was.
HRESULT CreateVoxelDepthMap(int32_t width, int32_t height, const float* front, const float* back,
                            VoxelDepthMap& out)
{
    // GetDepthMap stops only negative sizes itself; a zero size from the script is caught here.
    if (width < 1 || height < 1 || !front || !back)
        return static_cast<HRESULT>(0x80070057u);
    out.width = width;
    out.height = height;
    out.texels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 2, 0.0f);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t from = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            // In a 2 x 3 map the value at x 0, y 0 goes from index 0 to (2 * 2 + 0) * 2 = 8, and
            // its back value to 9.
            const size_t to = (static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) +
                               static_cast<size_t>(x)) * 2;
            out.texels[to] = front[from];
            out.texels[to + 1] = back[from];
        }
    out.serial = nextDepthSerial.fetch_add(1);
    return 0;
}

// `cell` indexes both layers without a range check, so the caller must pass a valid one.
void VoxelManager::ProcessCell(int32_t cell)
{
    VoxelCharBlock& back = background_[static_cast<size_t>(cell)];
    VoxelCharBlock& front = foreground_[static_cast<size_t>(cell)];
    if (!back.IsUsed())
        return;  // never captured: nothing to show or ask about
    BlockManipulation backM, frontM;
    const int32_t flags = ShapeChar(callback_, viewId_, xzDefault_.load(std::memory_order_relaxed), back, front,
                                    backM, frontM);
    // 4 is compared as a whole value, while 1 and 2 are bits: 3 draws both blocks, background
    // first, but 4 makes one draw from the background block with the foreground's settings. The
    // copy must come before that draw.
    if (flags == 4)
        back.CopyFrom(front);
    // Models are loaded before any drawing because DrawBlock only looks them up; one that is
    // absent by then is drawn as voxels. Index 0 means no model.
    if (backM.modelIndex != 0)
        LoadModel(backM.modelIndex);
    if (frontM.modelIndex != 0)
        LoadModel(frontM.modelIndex);
    if (flags == 4) {
        DrawCharBlock(back, frontM);
    } else {
        if (flags & 1)
            DrawCharBlock(back, backM);
        if (flags & 2)
            DrawCharBlock(front, frontM);
    }
}

// Writes into the block's own data through the reference, so the values stay there after the draw.
// MaxSize is left as the block already has it, unlike in ProcessSprite.
void VoxelManager::DrawCharBlock(VoxelCharBlock& block, const BlockManipulation& m)
{
    VoxelBlockData& data = block.GetTransform();
    const VoxelMatrix transform = BuildBlockTransform(m);
    std::memcpy(data.TransformGroup, transform.data(), sizeof(data.TransformGroup));
    data.ambientProportion = m.ambient;
    data.reflectiveProportion = m.reflective;
    data.smoothVoxels = m.voxelMode;
    DrawBlock(block, data, m, CharWorker);
}

void VoxelManager::ProcessSprite(SpriteDataVR& sprite)
{
    BlockManipulation m;
    bool loadModel = false;
    if (!ShapeSprite(callback_, viewId_, xzDefault_.load(std::memory_order_relaxed), sprite, m, loadModel))
        return;
    if (loadModel)
        LoadModel(m.modelIndex);
    // Starts zeroed, since the sprite's data is built here from nothing and fields not set below
    // must not hold leftovers.
    VoxelBlockData data{};
    const VoxelMatrix transform = BuildBlockTransform(m);
    std::memcpy(data.TransformGroup, transform.data(), sizeof(data.TransformGroup));
    // The largest pixel index, not the count: a sprite 16 wide gives 15, and the shaders add the 1
    // back.
    data.MaxSize[0] = static_cast<float>(sprite.GetWidth() - 1);
    data.MaxSize[1] = static_cast<float>(sprite.GetHeight() - 1);
    data.ambientProportion = m.ambient;
    data.reflectiveProportion = m.reflective;
    data.smoothVoxels = m.voxelMode;
    DrawBlock(sprite, data, m, SpriteWorker);
}

// Sends the block to one of two places: the model queue if its model is loaded, otherwise the
// voxel list of `worker`. That argument also sets the number of grid rows, so it has to match the
// kind of block.
void VoxelManager::DrawBlock(const IVoxelBlock& block, const VoxelBlockData& data, const BlockManipulation& m,
                             int32_t worker)
{
    if (m.modelIndex != 0) {
        // The request shares ownership, so the model outlives a ClearModels() that runs before it
        // is drawn.
        if (auto model = FindModel(m.modelIndex)) {
            ModelDrawRequest request;
            request.model = std::move(model);
            std::memcpy(request.transform.data(), data.TransformGroup, sizeof(data.TransformGroup));
            {
                std::lock_guard<std::mutex> lock(modelLock_);
                modelQueue_.push_back(std::move(request));
            }
            // Signalled after the lock is released, so the woken worker need not wait for it.
            // Without running workers the request just stays queued for DrainModels.
            if (running_)
                SetEvent(&WorkerState::ready, ModelWorker);
            return;
        }
    }
    VoxelDrawList* list = workers_[static_cast<size_t>(worker)].recording.get();
    if (!list)
        return;
    VoxelDraw draw;
    draw.block = data;
    draw.gridPitch = block.GetPitch();
    draw.gridRows = worker == CharWorker ? CharGridPitch : SpriteGridRows;
    // Both offsets are taken before their data is appended, as they mark where this block begins.
    // Pixels are three floats each, so a list already holding 300 floats gives pixelOffset 100.
    draw.gridOffset = static_cast<uint32_t>(list->grids.size());
    const uint8_t* grid = block.GetGrid();
    list->grids.insert(list->grids.end(), grid, grid + draw.gridPitch * draw.gridRows);
    draw.pixelOffset = static_cast<uint32_t>(list->pixels.size() / 3);
    draw.pixelCount = block.GetPixelCount();
    const float* pixels = block.GetPixelList();
    list->pixels.insert(list->pixels.end(), pixels, pixels + draw.pixelCount * 3);
    draw.colorMap = m.colorMap;
    draw.voxelMode = m.voxelMode;
    // May call into the script when the map is not cached yet; null means the draw has no depth
    // map.
    draw.depth = GetDepthMap(m.depthMapIndex);
    list->draws.push_back(std::move(draw));
}

void VoxelManager::DrainModels()
{
    std::list<ModelDrawRequest> requests;
    {
        std::lock_guard<std::mutex> lock(modelLock_);
        // Swapping empties the queue in one short step, so other workers can add requests while
        // these are recorded. They keep their order.
        requests.swap(modelQueue_);
    }
    VoxelDrawList* list = workers_[ModelWorker].recording.get();
    if (!list)
        return;
    for (ModelDrawRequest& request : requests)
        list->models.push_back({std::move(request.model), request.transform});
}

// Does nothing for a known id. Failures are not remembered, so the script is asked again the next
// time the id is wanted.
void VoxelManager::LoadModel(int32_t id)
{
    {
        std::lock_guard<std::mutex> lock(modelLock_);
        if (models_.count(id))
            return;
    }
    // The script and the file are asked without the model lock: a script handler
    // that clears the models while a worker waits for the script lock must not block.
    ModelDescription description;
    // Set before the call, so it holds if the handler leaves the field alone.
    description.renderSides = 1;
    if (!callback_ || !callback_->OnGetModel(viewId_, id, &description)) {
        LogFormat("VoxelManager", "No model for id[%d] returned by OnGetModel()\n", id);
        return;
    }
    auto model = std::make_shared<voxelobj::ObjFileRenderer>();
    const int32_t error = model->Load(description.objFile, description.renderSides, description.xOffset,
                                      description.yOffset, description.zOffset);
    if (error != 0) {
        LogFormat("VoxelManager", "Failed to load model[%s] for id[%d] with error[%d]\n", description.objFile.c_str(),
                  id, error);
        return;
    }
    // Built before it enters the map, so FindModel never returns a half-finished model.
    const HRESULT hr = model->Build();
    if (hr < 0) {
        LogHResultFormat("VoxelManager", hr, "Failed to build model[%s] for id[%d]\n", description.objFile.c_str(),
                         id);
        return;
    }
    // Two workers may have loaded the same id meanwhile; the later copy is discarded.
    std::lock_guard<std::mutex> lock(modelLock_);
    models_.emplace(id, std::move(model));  // the first one inserted stays
}

std::shared_ptr<const voxelobj::ObjFileRenderer> VoxelManager::FindModel(int32_t id)
{
    std::lock_guard<std::mutex> lock(modelLock_);
    const auto found = models_.find(id);
    return found == models_.end() ? nullptr : found->second;
}

bool VoxelManager::HasModel(int32_t id)
{
    return FindModel(id) != nullptr;
}

void VoxelManager::ClearModels()
{
    std::lock_guard<std::mutex> lock(modelLock_);
    models_.clear();
}

// Asks the script twice, for front and then back, and caches the pair under its index. Failures
// return null and are not cached.
std::shared_ptr<const VoxelDepthMap> VoxelManager::GetDepthMap(int32_t index)
{
    if (index == 0 || !callback_)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(depthLock_);
        const auto found = depthMaps_.find(index);
        if (found != depthMaps_.end())
            return found->second;
    }
    int32_t width = 0, height = 0;
    float* data = nullptr;
    if (!callback_->OnGetDepthMap(viewId_, index, true, width, height, data) || !data)
        return nullptr;
    // Kept because the second call writes to the same variables, and both halves must agree in
    // size.
    const int32_t frontWidth = width, frontHeight = height;
    if (frontWidth < 0 || frontHeight < 0)
        return nullptr;
    // Copied so the front values survive if the second call reuses the buffer. Clearing `data`
    // afterwards exposes a call that sets no pointer.
    std::vector<float> front(data, data + static_cast<size_t>(frontWidth) * static_cast<size_t>(frontHeight));
    data = nullptr;
    if (!callback_->OnGetDepthMap(viewId_, index, false, width, height, data) || !data || width != frontWidth ||
        height != frontHeight)
        return nullptr;
    auto map = std::make_shared<VoxelDepthMap>();
    const HRESULT hr = CreateVoxelDepthMap(width, height, front.data(), data, *map);
    if (hr < 0) {
        LogHResultFormat("VoxelManager", hr, "Can not create depth texture\n");
        LogFormat("VoxelManager", "Can not create depth map for index[%d]\n", index);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(depthLock_);
    // If another worker stored this index first, its map is returned, so all users share one
    // serial.
    return depthMaps_.emplace(index, std::move(map)).first->second;
}

bool VoxelManager::HasDepthMap(int32_t index)
{
    std::lock_guard<std::mutex> lock(depthLock_);
    return depthMaps_.count(index) != 0;
}

void VoxelManager::ClearDepthMaps()
{
    std::lock_guard<std::mutex> lock(depthLock_);
    // Maps already handed out live on with their holders; the next request builds a new one with a
    // new serial.
    depthMaps_.clear();
}
