// The blocks of the voxel view: the drawn pixels of one character cell layer
// (VoxelCharBlock, 8 x 8) or of one display of a hardware sprite (SpriteDataVR, up to
// 49 x 43 with expansion). Both keep the pixels twice: a byte grid with a one-cell
// border (pixel (x, y) at grid position (x + 1, y + 1); bit 7 = drawn, low nibble =
// colour) for the geometry stage's neighbour tests, and a list of (x, y, value) float
// triples in arrival order, one per drawn pixel, which is the draw's point list.
//
// Blocks are reset and refilled by the capture on the emulation thread and never
// allocate per pixel.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

// The 96-byte block constants of the voxel programs (std140 compatible).
struct VoxelBlockData {
    float TransformGroup[16];  // stored transposed
    float MaxSize[2];
    float ambientProportion;
    float reflectiveProportion;
    int32_t smoothVoxels;
    int32_t dummy;
    int32_t padding[2];
};
static_assert(sizeof(VoxelBlockData) == 96);

class IVoxelBlock {
public:
    virtual const uint8_t* GetGrid() const = 0;
    virtual const float* GetPixelList() const = 0;
    virtual uint32_t GetPixelCount() const = 0;
    virtual int32_t GetCode() const = 0;
    virtual int32_t GetX() const = 0;
    virtual int32_t GetY() const = 0;
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    virtual int32_t GetPitch() const = 0;

protected:
    ~IVoxelBlock() = default;
};

class IVoxelCharBlock : public IVoxelBlock {
public:
    virtual VoxelBlockData& GetTransform() = 0;
    virtual int32_t GetGridSize() const = 0;
    virtual uint8_t GetLayer() const = 0;
    virtual int32_t GetColumn() const = 0;
    virtual int32_t GetRow() const = 0;
    virtual int32_t GetColor() const = 0;
    // Overlays every drawn grid cell of `other` (same grid size) on this grid.
    virtual void CopyFrom(const IVoxelCharBlock& other) = 0;
    virtual ~IVoxelCharBlock() = default;
};

inline constexpr int32_t CharGridPitch = 10;
inline constexpr int32_t CharGridSize = 100;
inline constexpr int32_t CharMaxPixels = 64;
inline constexpr int32_t SpriteGridPitch = 50;
inline constexpr int32_t SpriteGridRows = 44;
inline constexpr int32_t SpriteMaxPixels = 2016;
inline constexpr int32_t ColorNone = 128;

class VoxelCharBlock final : public IVoxelCharBlock {
public:
    VoxelCharBlock();

    // Start of the cell's capture (its pixel (0, 0)).
    void Reset(int32_t base, int32_t cell, int32_t screenX, int32_t screenY);
    // Called for every pixel of the display window in a captured frame: kept inline.
    void AddPixel(uint8_t value, int32_t x, int32_t y)
    {
        if (!(value & 0x80) || count_ >= CharMaxPixels)
            return;
        grid_[(y + 1) * CharGridPitch + x + 1] = value;
        color_ = value & 15;
        pixels_[count_][0] = static_cast<float>(x);
        pixels_[count_][1] = static_cast<float>(y);
        pixels_[count_][2] = static_cast<float>(value);
        ++count_;
    }
    void SetLayer(uint8_t layer) { layer_ = layer; }
    void WriteDump(std::FILE* file) const;
    void OverlayGrid(const uint8_t* grid);

    const uint8_t* GetGrid() const override { return grid_.data(); }
    uint8_t* MutableGrid() { return grid_.data(); }
    const float* GetPixelList() const override { return &pixels_[0][0]; }
    uint32_t GetPixelCount() const override { return count_; }
    int32_t GetCode() const override { return base_; }
    int32_t GetX() const override { return screenX_; }
    int32_t GetY() const override { return screenY_; }
    int32_t GetWidth() const override { return 8; }
    int32_t GetHeight() const override { return 8; }
    int32_t GetPitch() const override { return CharGridPitch; }
    VoxelBlockData& GetTransform() override { return data_; }
    const VoxelBlockData& GetTransform() const { return data_; }
    int32_t GetGridSize() const override { return CharGridSize; }
    uint8_t GetLayer() const override { return layer_; }
    int32_t GetColumn() const override { return column_; }
    int32_t GetRow() const override { return row_; }
    int32_t GetColor() const override { return color_; }
    void CopyFrom(const IVoxelCharBlock& other) override;
    bool IsUsed() const { return used_ != 0; }

private:
    uint8_t layer_ = 0;
    int32_t base_ = 0;
    int32_t color_ = ColorNone;
    std::array<uint8_t, CharGridSize> grid_{};
    float pixels_[CharMaxPixels][3] = {};
    uint32_t count_ = 0;
    int32_t column_ = 0, row_ = 0;
    uint8_t used_ = 0;
    int32_t screenX_ = 0, screenY_ = 0;
    VoxelBlockData data_{};
};

class SpriteDataVR final : public IVoxelBlock {
public:
    SpriteDataVR() { Reset(); }

    // Back to a fresh, unclaimed record.
    void Reset();
    // One reported pixel position of the sprite (the capture's OnSpritePixel).
    void AddPixel(int32_t sprite, uint8_t value, int32_t base, bool behind, int32_t frameX, int32_t rasterLine);
    void SetColors(const uint8_t* colours);
    void WriteDump(std::FILE* file) const;

    const uint8_t* GetGrid() const override { return grid_.data(); }
    const float* GetPixelList() const override { return &pixels_[0][0]; }
    uint32_t GetPixelCount() const override { return count_; }
    int32_t GetCode() const override { return base_; }
    int32_t GetX() const override { return originX_; }
    int32_t GetY() const override { return originY_; }
    int32_t GetWidth() const override { return maxX_ - originX_ + 1; }
    int32_t GetHeight() const override { return maxY_ - originY_ + 1; }
    int32_t GetPitch() const override { return SpriteGridPitch; }

    int32_t GetSprite() const { return sprite_; }
    bool HasOrigin() const { return hasOrigin_ != 0; }
    bool IsBehind() const { return behind_ != 0; }
    bool IsEmpty() const { return empty_ != 0; }
    // Multicolour 1, sprite colour, multicolour 2.
    uint8_t GetColor(int32_t which) const { return colors_[which]; }

private:
    uint8_t behind_ = 0, hasOrigin_ = 0, empty_ = 1;
    int32_t base_ = 0;
    int32_t sprite_ = -1;
    int32_t maxX_ = 0, maxY_ = 0;
    int32_t originX_ = 0, originY_ = 0;
    float pixels_[SpriteMaxPixels][3];
    uint32_t count_ = 0;
    std::array<uint8_t, SpriteGridPitch * SpriteGridRows> grid_{};
    std::array<uint8_t, 3> colors_{};
};
