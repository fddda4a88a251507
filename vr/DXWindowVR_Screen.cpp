// The emulator's pictures in the headset: the screen model's two fields and the four
// layer tiles of the 3D scene, carried from the emulation thread through the pools.
#include <algorithm>
#include <cstring>

#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXSceneModel.h"
#include "vr/DXSceneSampler.h"
#include "vr/DXSceneShaders.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/DXWindowVR.h"

void DXWindowVR::SetScreen(int32_t width, int32_t height, const uint8_t* pixels)
{
    SetScreen(width, height, width, pixels, nullptr);
}

void DXWindowVR::SetScreen(int32_t width, int32_t height, int32_t pitch, const uint8_t* screen, const uint8_t* layers,
                           int32_t planeRows)
{
    const uint64_t counter = screenFrameCounter_.fetch_add(1) + 1;
    const uint8_t parity = static_cast<uint8_t>(counter & 1);
    if (!open_.load() || !screen || width <= 0 || height <= 0 || pitch < width)
        return;
    uint8_t tag = parity;
    if (vrMode_.load() == 1) {
        if (parity)
            return;
        // Only what the picture holds is copied: a narrow or short picture fills the
        // tiles partly instead of reading past its end.
        const int32_t columns = std::clamp(width - LayerLeft, 0, LayerWidth);
        const int32_t rows = std::clamp(height - LayerTop, 0, LayerHeight);
        if (planeRows < height)
            planeRows = height;
        std::lock_guard<std::mutex> guard(layerPoolLock_);
        for (int32_t i = 0; i < LayerCount; ++i) {
            const ScreenTexturePoolBufferPtr buffer = layerPools_[i].Acquire(LayerWidth, LayerHeight, 0);
            if (!buffer)
                continue;
            if (uint8_t* out = buffer->MappedData(); out && layers)
                for (int32_t row = 0; row < rows; ++row)
                    std::memcpy(out + static_cast<size_t>(row) * buffer->RowPitch(),
                                layers + static_cast<size_t>(i * planeRows + LayerTop + row) * pitch + LayerLeft,
                                static_cast<size_t>(columns));
            layerPools_[i].Publish(buffer);
        }
        tag = 0;
    }
    const ScreenTexturePoolBufferPtr buffer = screenPool_.Acquire(width, 2 * height, tag);
    if (!buffer)
        return;
    if (uint8_t* out = buffer->MappedData()) {
        // Rows this field does not hold carry the index the screen shader skips.
        std::memset(out, MissingRowIndex, static_cast<size_t>(buffer->RowPitch()) * buffer->Height());
        const int32_t rows = std::min(buffer->Height(), height);
        // The high bits of the VIC's colour bytes belong to its other pipelines: only
        // the colour index goes to the shader, which knows 16 colours and its markers.
        for (int32_t row = 0; row < rows && tag + 2 * row < buffer->Height(); ++row) {
            uint8_t* to = out + static_cast<size_t>(tag + 2 * row) * buffer->RowPitch();
            const uint8_t* from = screen + static_cast<size_t>(row) * pitch;
            for (int32_t x = 0; x < width; ++x)
                to[x] = from[x] & 0x0F;
        }
    }
    screenPool_.Publish(buffer);
}

void DXWindowVR::setScreenTexture()
{
    SceneContext& context = Context();
    const auto install = [this](const ScreenTexturePoolBufferPtr& buffer) {
        ScreenTexturePoolBufferPtr& field = buffer->Tag() == 1 ? oddFieldBuffer_ : evenFieldBuffer_;
        if (field)
            screenPool_.Recycle(this, field);
        field = buffer;
    };
    if (const ScreenTexturePoolBufferPtr buffer = screenPool_.TakeNewest(this)) {
        // Pictures published before the newest are not shown later, newest first, as
        // stale pictures: the newest of the other field joins it, the rest go back.
        bool otherField = false;
        while (const ScreenTexturePoolBufferPtr older = screenPool_.TakeNewest(this)) {
            if (!otherField && older->Tag() != buffer->Tag()) {
                install(older);
                otherField = true;
            } else {
                screenPool_.Recycle(this, older);
            }
        }
        install(buffer);
        screenTextureState_[0] = buffer->Tag() == 1 ? 1u : 0u;
        if (screenTextureStateBuffer_) {
            screenTextureStateBuffer_->Update(screenTextureState_);
            context.SetConstantBuffer(ShaderStage::Pixel, 1, screenTextureStateBuffer_->Buffer().get());
        }
    }
    // Before the first picture the slots are emptied, so that the screen shows black
    // rather than a texture another step left bound.
    context.SetShaderResource(ShaderStage::Pixel, 0, oddFieldBuffer_ ? oddFieldBuffer_->Texture().get() : nullptr);
    context.SetShaderResource(ShaderStage::Pixel, 1, evenFieldBuffer_ ? evenFieldBuffer_->Texture().get() : nullptr);
}

namespace {

// The colour indices 0 to 15 that occur in a layer picture (bit n for index n).
uint16_t ColoursInLayer(const uint8_t* cells, size_t count)
{
    bool seen[256] = {};
    for (size_t k = 0; k < count; ++k)
        seen[cells[k]] = true;
    uint16_t colours = 0;
    for (uint32_t n = 0; n < 16; ++n)
        colours |= seen[n] ? static_cast<uint16_t>(1u << n) : 0;
    return colours;
}

uint16_t ColourBit(int32_t index) { return index >= 0 && index < 16 ? static_cast<uint16_t>(1u << index) : 0; }

}  // namespace

void DXWindowVR::render3DScene()
{
    if (vrMode_.load() != 1)
        return;
    auto* model = dynamic_cast<DXSceneModel*>(getSceneResource("3DSceneModel"));
    auto* pixel = dynamic_cast<DXScenePixelShader*>(getSceneResource("3DScenePS"));
    auto* vertex = dynamic_cast<DXSceneVertexShader*>(getSceneResource("3DSceneVS"));
    const bool smooth = smooth3D_.load();
    auto* geometry = dynamic_cast<DXSceneGeoShader*>(getSceneResource(smooth ? "3DSceneSmoothGS" : "3DSceneGS"));
    auto* sampler = dynamic_cast<DXSceneSampler*>(getSceneResource("ScreenSampler"));
    if (!model || !pixel || !vertex || !geometry || !sampler || !projectionBuffer_ || !viewBuffer_ || !worldBuffer_)
        return;
    SceneContext& context = Context();
    vertex->SetShader();
    geometry->SetShader();
    context.SetConstantBuffer(ShaderStage::Geometry, 0, projectionBuffer_->Buffer().get());
    context.SetConstantBuffer(ShaderStage::Geometry, 1, viewBuffer_->Buffer().get());
    context.SetConstantBuffer(ShaderStage::Geometry, 2, worldBuffer_->Buffer().get());
    pixel->SetShader();
    context.SetSampler(ShaderStage::Pixel, 0, sampler->Sampler());
    context.SetConstantBuffer(ShaderStage::Pixel, 2, worldBuffer_->Buffer().get());
    // A template handed over now sets the pairs on its own thread, under the lock.
    std::array<std::array<int32_t, 2>, LayerCount> pairs{};
    {
        std::lock_guard<std::mutex> guard(positionLock_);
        pairs = transparentColorPairs_;
    }
    uint32_t drawn = 0;
    for (int32_t i = 0; i < LayerCount; ++i) {
        if (selectionBuffer_) {
            uint32_t record[8] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                  static_cast<uint32_t>(pairs[i][0]), static_cast<uint32_t>(pairs[i][1]), 0, 0};
            selectionBuffer_->Update(record);
        }
        if (const ScreenTexturePoolBufferPtr buffer = layerPools_[i].TakeNewest(this)) {
            // Tiles published before the newest go back unseen: left in the pool they
            // would come out one a frame, oldest last, once the emulation stops.
            while (const ScreenTexturePoolBufferPtr older = layerPools_[i].TakeNewest(this))
                layerPools_[i].Recycle(this, older);
            if (layerBuffers_[i])
                layerPools_[i].Recycle(this, layerBuffers_[i]);
            layerBuffers_[i] = buffer;
            const uint8_t* cells = buffer->UploadedData();
            layerColours_[i] = cells ? ColoursInLayer(cells, static_cast<size_t>(buffer->Width()) * buffer->Height())
                                     : 0xFFFF;
        }
        if (!layerBuffers_[i] || !positionTextures_[i])
            continue;
        // The geometry shader draws a cell only in a colour below 16 that is not one
        // of the layer's two transparent ones: a layer without such a cell is skipped
        // whole, which spares a software renderer the shader's output for every cell.
        if (!(layerColours_[i] & ~(ColourBit(pairs[i][0]) | ColourBit(pairs[i][1]))))
            continue;
        if (selectionBuffer_)
            context.SetConstantBuffer(ShaderStage::Geometry, 4, selectionBuffer_->Buffer().get());
        context.SetShaderResource(ShaderStage::Geometry, 0, layerBuffers_[i]->Texture().get());
        context.SetShaderResource(ShaderStage::Geometry, 2, positionTextures_[i]->Texture().get());
        model->Draw();
        drawn += positionsUploaded_[i] ? 1 : 0;
    }
    context.SetShader(ShaderStage::Geometry, 0);
    sceneDrawn_.store(drawn << 1 | (smooth ? 1u : 0u));
}

void DXWindowVR::Set3DSceneBlocks(std::unique_ptr<float[]> blocks, const std::vector<int32_t>& colours)
{
    if (!open_.load() || !blocks)
        return;
    // The headset's units: the template's halved and its z axis reversed.
    float* const end = blocks.get() + LayerCount * LayerBlockFloats;
    for (float* vertex = blocks.get(); vertex != end; vertex += 4) {
        vertex[0] *= 0.5f;
        vertex[1] *= 0.5f;
        vertex[2] *= -0.5f;
    }
    std::lock_guard<std::mutex> guard(positionLock_);
    // The blocks held before go with the caller's pointer, outside the lock.
    sceneVertices_.swap(blocks);
    size_t next = 0;
    for (int32_t i = 0; i < LayerCount; ++i) {
        if (!positionTextures_[i])
            continue;
        if (next < colours.size())
            transparentColorPairs_[i][0] = colours[next++];
        if (next < colours.size())
            transparentColorPairs_[i][1] = colours[next++];
        positionsDirty_[i] = true;
    }
}

void DXWindowVR::Set3DSceneVertices(const uint8_t* corners, const std::vector<int32_t>& colours)
{
    if (!open_.load() || !corners)
        return;
    std::unique_ptr<float[]> blocks(new float[LayerCount * LayerBlockFloats]);
    std::memcpy(blocks.get(), corners, LayerCount * LayerBlockBytes);
    Set3DSceneBlocks(std::move(blocks), colours);
}

void DXWindowVR::uploadScenePositions()
{
    // The textures are written on the render thread, whose context owns them.
    std::lock_guard<std::mutex> guard(positionLock_);
    for (int32_t i = 0; i < LayerCount; ++i) {
        if (!positionsDirty_[i])
            continue;
        positionsDirty_[i] = false;
        if (!positionTextures_[i] || !positionTextures_[i]->Texture())
            continue;
        glTextureSubImage2D(positionTextures_[i]->Texture()->name.get(), 0, 0, 0, LayerWidth * CellVertices,
                            LayerHeight, GL_RGBA, GL_FLOAT, sceneVertices_.get() + i * LayerBlockFloats);
        positionsUploaded_[i] = true;
    }
}
